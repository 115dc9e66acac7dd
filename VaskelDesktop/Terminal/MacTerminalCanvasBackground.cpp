/*
 * Draws one wallpaper across many canvases by having each paint its own slice of a picture sized
 * to a common root widget. The root object turns size and inset changes into a rounded viewport
 * and signals when it differs; a canvas finds that object when shown and repaints on its signal.
 * Painting pulls everything afresh: the picture, the blur radius and the target rectangle, so the
 * change signals only need to schedule an update.
 */
#include "Terminal/MacTerminalCanvasBackground.h"

#include "GlassChrome/DesignPreferences.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace VaskelDesktop {

// ---- root ------------------------------------------------------------------------------------

TerminalWallpaperRoot::TerminalWallpaperRoot(QWidget *root, bool enabled, bool extendsTop)
    : QObject(root), m_root(root), m_enabled(enabled), m_extendsTop(extendsTop)
{
    setObjectName(QStringLiteral("terminal-wallpaper-root"));
    if (root)
        root->installEventFilter(this);
    // Nothing can be connected to this object yet, so the first viewport is read through
    // viewport() and not learned from the signal.
    measure();
}

TerminalWallpaperRoot *TerminalWallpaperRoot::of(const QWidget *widget)
{
    // The walk starts at the widget itself and checks direct children only, so with nested roots
    // the innermost one wins and a root in a sibling branch is not picked up.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *root = w->findChild<TerminalWallpaperRoot *>(
                QStringLiteral("terminal-wallpaper-root"), Qt::FindDirectChildrenOnly))
            return root;
    }
    return nullptr;
}

void TerminalWallpaperRoot::setTopInset(double inset)
{
    m_topInset = inset;
    measure();
}

std::optional<TerminalWallpaperViewport> TerminalWallpaperRoot::viewport() const
{
    return m_enabled ? m_viewport : std::nullopt;
}

TerminalWallpaperViewport TerminalWallpaperRoot::measured(double width, double height,
                                                          double topInset, bool extendsTop)
{
    // std::lround rounds halves away from zero.
    return {QSize(int(std::lround(width)), int(std::lround(height))),
            extendsTop ? int(std::lround(topInset)) : 0};
}

void TerminalWallpaperRoot::measure()
{
    if (!m_enabled || !m_root)
        return;
    const TerminalWallpaperViewport next =
        measured(m_root->width(), m_root->height(), m_topInset, m_extendsTop);
    // Comparison happens after rounding: with extendsTop, an inset moving from 10.2 to 10.4 stays
    // 10 and causes no repaint.
    if (m_viewport == next)
        return;
    // Stored before the signal, so a slot that reads viewport() gets the new value.
    m_viewport = next;
    emit viewportChanged();
}

bool TerminalWallpaperRoot::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_root && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        measure();
    return QObject::eventFilter(watched, event);
}

// ---- canvas ----------------------------------------------------------------------------------

TerminalCanvasBackground::TerminalCanvasBackground(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("terminalCanvasBackground"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_blurRadiusSource = [] {
        return DesignPreferences::shared().value(DesignPreferences::kBlurRadiusKey);
    };
    connect(&DesignPreferences::shared(), &DesignPreferences::changed, this,
            [this](const QString &key) {
                if (key == QLatin1String(DesignPreferences::kBlurRadiusKey))
                    update();
            });
}

void TerminalCanvasBackground::setWallpaperActive(bool active)
{
    if (m_wallpaperActive == active)
        return;
    m_wallpaperActive = active;
    // The shared sources are fetched on first activation, and only if no settings object is set,
    // so sources injected earlier stay in place.
    if (active && !m_settings)
        setSources(&MacTerminalWallpaperSettings::shared(),
                   &MacTerminalWallpaperSettings::BlurCache::shared());
    update();
}

void TerminalCanvasBackground::setSources(MacTerminalWallpaperSettings *settings,
                                          MacTerminalWallpaperSettings::BlurCache *blurCache)
{
    // Without this, a replaced source would go on repainting the canvas, and setting the same one
    // twice would connect it twice.
    if (m_settings)
        disconnect(m_settings, nullptr, this, nullptr);
    if (m_blurCache)
        disconnect(m_blurCache, nullptr, this, nullptr);
    m_settings = settings;
    m_blurCache = blurCache;
    if (settings)
        connect(settings, &MacTerminalWallpaperSettings::changed, this,
                qOverload<>(&QWidget::update));
    if (blurCache)
        connect(blurCache, &MacTerminalWallpaperSettings::BlurCache::renderVersionChanged, this,
                qOverload<>(&QWidget::update));
    update();
}

void TerminalCanvasBackground::setBlurRadiusSource(BlurRadiusSource source)
{
    m_blurRadiusSource = std::move(source);
    update();
}

double TerminalCanvasBackground::clampedBlurRadius(const QVariant &stored)
{
    bool numeric = false;
    const double value =
        stored.isValid() ? stored.toDouble(&numeric) : DesignPreferences::kDefaultBlurRadius;
    // A missing value gives 24, "30" gives 30, "abc" gives 24 and 250 gives 100. NaN has to be
    // caught here because std::clamp would pass it through.
    if (stored.isValid() && (!numeric || !std::isfinite(value)))
        return DesignPreferences::kDefaultBlurRadius;
    return std::clamp(value, 0.0, 100.0);
}

double TerminalCanvasBackground::blurRadius() const
{
    return clampedBlurRadius(m_blurRadiusSource ? m_blurRadiusSource() : QVariant());
}

void TerminalCanvasBackground::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    followRoot();
}

void TerminalCanvasBackground::followRoot()
{
    // The lookup waits for the show event because the parent chain may not be complete at
    // construction.
    TerminalWallpaperRoot *root = TerminalWallpaperRoot::of(this);
    if (root == m_root)
        return;
    // Harmless on the first call, when the connection is still empty.
    disconnect(m_rootConnection);
    m_root = root;
    if (root)
        m_rootConnection = connect(root, &TerminalWallpaperRoot::viewportChanged, this,
                                   qOverload<>(&QWidget::update));
}

QRectF TerminalCanvasBackground::wallpaperTarget() const
{
    TerminalWallpaperRoot *root = m_root ? m_root.data() : TerminalWallpaperRoot::of(this);
    const std::optional<TerminalWallpaperViewport> viewport =
        root ? root->viewport() : std::nullopt;
    if (!viewport || !root->rootWidget())
        return QRectF(QPointF(0, 0), QSizeF(size()));
    // mapTo needs an ancestor, which the parent walk in of() supplies. For an 800 × 600 root with
    // inset 20 and a canvas at (200, 50), the result is an 800 × 620 rectangle at (-200, -70).
    const QPoint origin = mapTo(root->rootWidget(), QPoint(0, 0));
    const QSizeF target(viewport->size.width(), viewport->size.height() + viewport->topInset);
    return QRectF(QPointF(-origin.x(), -(viewport->topInset + origin.y())), target);
}

QImage TerminalCanvasBackground::drawnImage() const
{
    if (!m_wallpaperActive || !m_settings || m_settings->image().isNull())
        return {};
    const QImage image = m_settings->image();
    const double radius = blurRadius();
    if (radius <= 0.1 || !m_blurCache)
        return image;
    // Blurring is requested for the whole target and not this canvas's slice, so canvases under
    // one root ask for the same size.
    return m_blurCache->image(image, radius, wallpaperTarget().size(), devicePixelRatioF());
}

void TerminalCanvasBackground::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_wallpaperActive) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QImage image = drawnImage();
    if (image.isNull())
        return; // active without a picture: fully transparent
    // Scaled to fill the target while keeping its aspect ratio, centred, then shifted so this
    // canvas shows the part of the root-sized picture beneath it.
    const QRectF target = wallpaperTarget();
    // A 1000 × 500 picture over an 800 × 600 target grows to 1200 × 600, and centring leaves 200
    // points overhanging on each side.
    const QSizeF scaled =
        QSizeF(image.size()).scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF placed(target.center().x() - scaled.width() / 2,
                        target.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    painter.drawImage(placed, image);
}

} // namespace VaskelDesktop

#include "moc_MacTerminalCanvasBackground.cpp"
