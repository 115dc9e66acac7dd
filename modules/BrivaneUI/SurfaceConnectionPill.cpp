/*
 * Shows a small capsule with a symbol and a short text while a connection is degraded, and hides
 * itself otherwise. setInputs() stores the facts, and refresh() derives accessible name,
 * visibility and size from them; the status is not stored but computed by statusFor() whenever it
 * is needed. Text and symbol hang on that status, and painting combines them with the palette, the
 * font and the transparency setting. Changes of locale, font or palette run refresh() again.
 */
#include "SurfaceConnectionPill.h"

#include "BrivaneUICopy.h"

#include <QEvent>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

namespace {

constexpr int kHorizontalPadding = 12;
constexpr int kVerticalPadding = 4;
constexpr int kIconGap = 5;
constexpr auto kTable = "ConnectionStatus";

QString iconResource(const QString &symbol)
{
    return u":/BrivaneUI/icons/"_s + symbol + u".svg"_s;
}

// Renders the symbol into an image of its own first, so that the tint can replace its colours
// without touching what the painter has already drawn. An icon that cannot be loaded draws
// nothing.
void paintSymbol(QPainter &painter, const QRectF &bounds, const QString &symbol, const QColor &tint)
{
    QSvgRenderer renderer(iconResource(symbol));
    if (!renderer.isValid())
        return;
    const qreal scale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    QImage image((bounds.size() * scale).toSize().expandedTo({1, 1}),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter inner(&image);
        inner.setRenderHint(QPainter::Antialiasing);
        renderer.render(&inner, QRectF(QPointF(), QSizeF(image.size())));
        // Works on the alpha left by the render: pixels the symbol left clear stay clear.
        inner.setCompositionMode(QPainter::CompositionMode_SourceIn);
        inner.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(scale);
    painter.drawImage(bounds.topLeft(), image);
}

} // namespace

SurfaceConnectionPill::Status SurfaceConnectionPill::statusFor(const Inputs &inputs)
{
    // The order of the tests is the priority. With the network up, a restart running and the
    // daemon unreachable, the second test answers daemonRestarting before the third could answer
    // offline.
    if (!inputs.networkAvailable)
        return Status::offline;
    if (inputs.restartInProgress)
        return Status::daemonRestarting;
    // True for a stored false alone: an empty optional differs from false. Writing
    // !inputs.daemonReachable would instead test whether a value is present.
    if (inputs.daemonReachable == false)
        return Status::offline;
    if (inputs.feedReconnecting)
        return Status::reconnecting;
    return Status::hidden;
}

QString SurfaceConnectionPill::textKey(Status status)
{
    // A visible status needs a case here, in defaultText() and in symbolName(); hidden leaves the
    // switch and gives a null string.
    switch (status) {
    case Status::daemonRestarting: return u"surface.connection.daemon_restarting"_s;
    case Status::reconnecting: return u"surface.connection.reconnecting"_s;
    case Status::offline: return u"surface.connection.offline"_s;
    case Status::hidden: break;
    }
    return {};
}

QString SurfaceConnectionPill::defaultText(Status status)
{
    switch (status) {
    case Status::daemonRestarting: return u"Mac reconnecting\u2026"_s;
    case Status::reconnecting: return u"Reconnecting\u2026"_s;
    case Status::offline: return u"Offline"_s;
    case Status::hidden: break;
    }
    return {};
}

QString SurfaceConnectionPill::symbolName(Status status)
{
    switch (status) {
    case Status::daemonRestarting:
    case Status::reconnecting: return u"arrow.clockwise"_s;
    case Status::offline: return u"wifi.slash"_s;
    case Status::hidden: break;
    }
    return {};
}

SurfaceConnectionPill::SurfaceConnectionPill(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(u"surfaceConnectionPill"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont caption = font();
    // A 13-point base font becomes 11 points.
    caption.setPointSizeF(caption.pointSizeF() * 11.0 / 13.0);
    caption.setWeight(QFont::Medium);
    setFont(caption);
    // Default inputs mean hidden, so a new pill is explicitly hidden and does not appear along
    // with its parent.
    refresh();
}

void SurfaceConnectionPill::setInputs(const Inputs &inputs)
{
    m_inputs = inputs;
    refresh();
}

QString SurfaceConnectionPill::text() const
{
    const Status current = status();
    if (current == Status::hidden)
        return {};
    return BrivaneUICopy::text(textKey(current), QLatin1StringView(kTable), defaultText(current),
                               locale());
}

void SurfaceConnectionPill::setDark(bool dark)
{
    if (m_dark == dark)
        return;
    m_dark = dark;
    update();
}

bool SurfaceConnectionPill::isDark() const
{
    return m_dark.value_or(palette().color(QPalette::Window).lightness() < 128);
}

void SurfaceConnectionPill::setReduceTransparency(bool reduce)
{
    if (reduce == m_reduceTransparency)
        return;
    m_reduceTransparency = reduce;
    update();
}

QColor SurfaceConnectionPill::capsuleColor() const
{
    const bool dark = isDark();
    if (m_reduceTransparency)
        return dark ? QColor(Qt::black) : QColor(Qt::white);
    // The regular background material: the appearance's window colour, mostly opaque.
    QColor material = dark ? QColor(40, 40, 44) : QColor(246, 246, 248);
    material.setAlphaF(0.86);
    return material;
}

QSize SurfaceConnectionPill::sizeHint() const
{
    if (status() == Status::hidden)
        return {0, 0};
    const QFontMetrics metrics = fontMetrics();
    // The icon is a square as high as the text line. With a height of 14 and a text 70 wide the
    // hint is 24 + 14 + 5 + 70 = 113 by 8 + 14 = 22; paintEvent() lays out with the same figures.
    const int icon = metrics.height();
    return {kHorizontalPadding * 2 + icon + kIconGap + metrics.horizontalAdvance(text()),
            kVerticalPadding * 2 + metrics.height()};
}

void SurfaceConnectionPill::refresh()
{
    const Status current = status();
    setAccessibleName(text());
    updateGeometry();
    // Shown, changed and hidden at once: nothing here animates.
    setVisible(current != Status::hidden);
    // A pill laid over a page outside a layout has nothing else here to size it, and a new text
    // needs a new width.
    if (current != Status::hidden)
        resize(sizeHint());
    update();
}

void SurfaceConnectionPill::paintEvent(QPaintEvent *)
{
    const Status current = status();
    if (current == Status::hidden)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, capsuleColor());
    // No colour of its own: the text takes its surroundings' foreground.
    const QColor ink = palette().color(QPalette::WindowText);
    const QFontMetrics metrics = fontMetrics();
    const qreal iconSide = metrics.height();
    const QRectF iconBounds(kHorizontalPadding, (height() - iconSide) / 2, iconSide, iconSide);
    paintSymbol(painter, iconBounds, symbolName(current), ink);
    painter.setPen(ink);
    painter.setFont(font());
    const QRectF textArea(iconBounds.right() + kIconGap, 0,
                          width() - iconBounds.right() - kIconGap - kHorizontalPadding, height());
    // The spare pixel keeps a text that just fits from being cut after the width is truncated to
    // an integer.
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, int(textArea.width()) + 1));
}

void SurfaceConnectionPill::changeEvent(QEvent *event)
{
    // Locale decides the text, font its measures, and palette the ink and, until setDark() is
    // called, the scheme. refresh() changes none of the three, so this does not loop.
    if (event->type() == QEvent::LocaleChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace BrivaneUI

#include "moc_SurfaceConnectionPill.cpp"
