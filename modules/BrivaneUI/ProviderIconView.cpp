/*
 * Shows the icon of a provider kind in a square widget, from a picture kept in a process-wide
 * cache or, failing that, from a coloured symbol. Painting asks image(), which turns the kind into
 * an asset name, looks in the cache, then tries a PNG and an SVG under the resource root. Without
 * a picture the symbol is rendered and filled with symbolColor(), which combines the kind's tint,
 * the tinted flag and the dark setting. The cache and the root are static, unlocked and shared by
 * the widgets.
 */
#include "ProviderIconView.h"

#include "ProviderIconAsset.h"

#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

namespace {

namespace Palette = DesignTokens::Palette;

struct ToolTint
{
    const char16_t *raw;
    const char16_t *label;
    const DesignTokens::TokenColor *tint;
};

// The tool kinds in the order the label parser walks them (gemini after opencode).
const std::array<ToolTint, 11> &toolTints()
{
    static const std::array<ToolTint, 11> table{{
        {u"claude", u"claude", &Palette::agentClaude},
        {u"codex", u"codex", &Palette::agentCodex},
        {u"cursor", u"cursor", &Palette::agentCursor},
        {u"agy", u"agy", &Palette::agentAgy},
        {u"codebuddy", u"codebuddy", &Palette::agentCodebuddy},
        {u"opencode", u"opencode", &Palette::agentOpencode},
        {u"gemini", u"gemini", &Palette::agentGemini},
        {u"qwen", u"qwen code", &Palette::fgSecondary},
        {u"qodercli", u"qoder cli", &Palette::fgSecondary},
        // The palette has no colour of its own for pi: it shares codex's.
        {u"pi", u"pi", &Palette::agentCodex},
        {u"dshtui", u"deepseek tui", &Palette::agentDshtui},
    }};
    return table;
}

// Keyed by asset name, not by kind text, so "claude" and "claude code" share one entry.
QHash<QString, QImage> &imageCache()
{
    static QHash<QString, QImage> cache;
    return cache;
}

QString &root()
{
    static QString value = QString::fromLatin1(ProviderIconView::kDefaultResourceRoot);
    return value;
}

QImage loadRaster(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    QImageReader reader(path);
    QImage loaded = reader.read();
    if (loaded.width() <= 0 || loaded.height() <= 0)
        return {};
    return loaded;
}

QImage loadVector(const QString &path)
{
    if (!QFile::exists(path))
        return {};
    QSvgRenderer renderer(path);
    const QSize natural = renderer.defaultSize();
    if (!renderer.isValid() || natural.width() <= 0 || natural.height() <= 0)
        return {};
    // Drawn large once, so small icons scale down cleanly.
    const QSize target = natural.scaled(128, 128, Qt::KeepAspectRatio);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(), QSizeF(target)));
    return image;
}

} // namespace

ProviderIconView::ProviderIconView(const QString &kind, double size, bool tinted, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_size(size), m_tinted(tinted)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::NoFocus);
}

void ProviderIconView::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void ProviderIconView::setDark(bool dark)
{
    // An unset m_dark equals neither true nor false, so the first call is stored even when it
    // matches the palette's appearance, and from then on the palette no longer decides.
    if (m_dark == dark)
        return;
    m_dark = dark;
    update();
}

bool ProviderIconView::isDark() const
{
    return m_dark.value_or(palette().color(QPalette::Window).lightness() < 128);
}

QImage ProviderIconView::image(const QString &kind)
{
    const QString asset = ProviderIconAsset::name(kind);
    QHash<QString, QImage> &cache = imageCache();
    // The cache is asked before the root, so an image already loaded outlives a change of folder.
    if (const auto found = cache.constFind(asset); found != cache.constEnd())
        return *found;
    const QString folder = root();
    if (folder.isEmpty())
        return {};
    QImage loaded = loadRaster(folder + u'/' + asset + u".png"_s);
    if (loaded.isNull())
        loaded = loadVector(folder + u'/' + asset + u".imageset/"_s + asset + u".svg"_s);
    if (loaded.isNull())
        return {};
    cache.insert(asset, loaded);
    return loaded;
}

std::optional<DesignTokens::TokenColor> ProviderIconView::tintToken(const QString &kind)
{
    const QString key = kind.trimmed().toLower();
    // Neither text is a raw value, a label or a raw value plus " manager" in the table, so both
    // need this test.
    if (key == u"claude code"_s || key == u"claude code manager"_s)
        return Palette::agentClaude;
    // For "Codex Manager" the key is "codex manager", which equals the raw "codex" plus the
    // suffix. "qwen code manager" finds nothing, since the suffix goes on the raw value, not on
    // the label.
    for (const ToolTint &tool : toolTints()) {
        const QString raw = QString::fromUtf16(tool.raw);
        if (key == raw || key == QString::fromUtf16(tool.label) || key == raw + u" manager"_s)
            return *tool.tint;
    }
    return std::nullopt;
}

void ProviderIconView::setResourceRoot(const QString &folder)
{
    root() = folder;
}

QString ProviderIconView::resourceRoot()
{
    return root();
}

int ProviderIconView::cachedImageCount()
{
    return int(imageCache().size());
}

QColor ProviderIconView::symbolColor() const
{
    const bool dark = isDark();
    if (m_tinted)
        if (const auto tint = tintToken(m_kind))
            return tint->resolved(dark);
    return Palette::fgPrimary.resolved(dark);
}

QSize ProviderIconView::sizeHint() const
{
    // Rounded to whole units and at least 1: 14.4 gives 14, and 0 gives 1.
    const int side = qMax(1, qRound(m_size));
    return {side, side};
}

void ProviderIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(QPointF(), QSizeF(m_size, m_size));
    // The unrounded square is centred and clipped to the widget: size 13.6 in a 14-wide widget
    // spans 0.2 to 13.8, while 14.4 would start at -0.2 and is cut to 0 to 14.
    const QRectF box = QRectF(QPointF(), QSizeF(size())).intersected(square.translated(
        (width() - m_size) / 2, (height() - m_size) / 2));
    if (const QImage picture = image(m_kind); !picture.isNull()) {
        const QSizeF fitted = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2),
                            fitted);
        painter.drawImage(target, picture);
        return;
    }
    QSvgRenderer renderer(u":/BrivaneUI/icons/sparkles.svg"_s);
    if (!renderer.isValid())
        return;
    const qreal scale = devicePixelRatioF();
    // Sized in device pixels for sharp edges on dense screens; the 1 × 1 minimum avoids a null
    // image, on which no painter could work.
    QImage glyph((box.size() * scale).toSize().expandedTo({1, 1}),
                 QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    {
        QPainter inner(&glyph);
        inner.setRenderHint(QPainter::Antialiasing);
        renderer.render(&inner, QRectF(QPointF(), QSizeF(glyph.size())));
        // Source-in keeps the coverage already drawn and replaces its colour, so the symbol file's
        // own colours do not matter.
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(glyph.rect(), symbolColor());
    }
    // Set after rendering, so the inner painter worked in plain pixels; 28 pixels at ratio 2 now
    // cover 14 units.
    glyph.setDevicePixelRatio(scale);
    painter.drawImage(box.topLeft(), glyph);
}

} // namespace BrivaneUI

#include "moc_ProviderIconView.cpp"
