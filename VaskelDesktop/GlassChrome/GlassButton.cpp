/*
 * Implements three custom-painted buttons: a styled push button, a text link and a clickable group
 * header. The push button derives target colours from its style, state and surroundings, then
 * fades from the shown colours to the target; painting uses only the shown set. The link picks its
 * ink directly at paint time, without a fade. The header gets its hover and active state from
 * outside through setState and computes its look when painted, over a card backing.
 */
#include "GlassChrome/GlassButton.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "GlassChrome/GlassSurfaceRules.h"
#include "GlassChrome/GlassPainting.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopSurfaceRole.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVariantAnimation>

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace G = GlassControlPalette;

QColor accentAt(bool dark, double opacity)
{
    return G::withOpacity(Palette::accent.resolved(dark), opacity);
}

QFont readingFont(double size, QFont::Weight weight)
{
    return BrivaneUI::DesktopReadingFont{size, weight, BrivaneUI::DesktopReadingFont::Design::Default}
        .font(BrivaneUI::DesktopTypography::shared().interfaceSize());
}

} // namespace

// Blends each channel in a straight line, alpha included: from 0.2 to 0.6 at t = 0.25 gives 0.2 +
// 0.4 * 0.25 = 0.3. Expects t between 0 and 1, which keeps the channels in range.
QColor mixColors(const QColor &a, const QColor &b, double t)
{
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                            mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

// A pure function of its arguments, so equal states give equal colours and animateToState can
// compare results to see whether anything changed.
GlassControlColors GlassButton::colors(Kind kind, bool enabled, bool hovering, bool pressed,
                                       bool glass, bool dark)
{
    const bool hot = pressed || hovering;
    const QColor clear = Qt::transparent;
    const QColor neutral = G::neutralFill().resolved(dark);
    const QColor restFill = glass ? G::glassFill().resolved(dark) : neutral;
    const QColor muted = G::mutedInk().resolved(dark);
    const QColor primary = G::primaryInk().resolved(dark);
    GlassControlColors c;
    switch (kind) {
    case Kind::prominent:
        // Disabled is tested first, so hovering a disabled button never brings up the strong
        // accent.
        c.fill = !enabled ? restFill
                          : (hot ? Palette::accentStrong.resolved(dark) : Palette::accent.resolved(dark));
        c.border = clear;
        c.ink = enabled ? G::designElevatedInverse().resolved(dark) : muted;
        break;
    case Kind::selected:
        // Pressing has no colour of its own here; an enabled button under the pointer goes from
        // 0.22 to 0.28 either way.
        c.fill = accentAt(dark, hovering && enabled ? 0.28 : 0.22);
        c.border = accentAt(dark, 0.45);
        c.ink = enabled ? primary : muted;
        break;
    case Kind::quiet:
        // Pressed outranks hover, and a hovered but disabled button falls through to the resting
        // fill. Without glass, hover and rest are the same neutral fill, so only a press shows.
        c.fill = pressed ? accentAt(dark, 0.22)
                 : (hovering && enabled) ? (glass ? G::glassHoverFill().resolved(dark) : neutral)
                                         : restFill;
        c.border = pressed ? accentAt(dark, 0.45)
                           : (glass ? G::glassRim().resolved(dark) : G::softBorder().resolved(dark));
        c.ink = enabled ? primary : muted;
        break;
    case Kind::outline:
    case Kind::destructiveOutline:
        // The two outline kinds share this fill and differ only in border and ink. Hover changes
        // nothing here.
        c.fill = pressed ? accentAt(dark, 0.22) : clear;
        c.border = kind == Kind::outline ? G::strongBorder().resolved(dark)
                                         : G::withOpacity(G::dangerInk().resolved(dark), 0.45);
        c.ink = !enabled ? muted
                : kind == Kind::outline ? primary
                                        : G::dangerInk().resolved(dark);
        break;
    case Kind::destructiveProminent:
        c.fill = enabled ? G::dangerFill().resolved(dark) : neutral;
        c.border = clear;
        c.ink = enabled ? G::raisedFill().resolved(dark) : muted;
        break;
    }
    return c;
}

// Used for both painting and hit testing, so the two shapes agree. A circular icon's size hint is
// 28 by 28, and a radius of 14 makes that a full circle.
double GlassButton::cornerRadius(const Style &style)
{
    return style.capsule || style.rowControl == RowControl::circularIcon ? 14 : 12;
}

GlassButton::GlassButton(const QString &text, Style style, QWidget *parent)
    : QAbstractButton(parent), m_style(style), m_animation(new QVariantAnimation(this))
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    m_animation->setDuration(kAnimationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    // Each step blends from m_from to m_to, both fixed when the fade starts, and stores the result
    // in m_shown for paintEvent.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const double t = value.toDouble();
        m_shown = {mixColors(m_from.fill, m_to.fill, t), mixColors(m_from.border, m_to.border, t),
                   mixColors(m_from.ink, m_to.ink, t)};
        update();
    });
    // QAbstractButton updates its down state before emitting these signals, so isDown() already
    // gives the new value when the target is computed.
    connect(this, &QAbstractButton::pressed, this, &GlassButton::animateToState);
    connect(this, &QAbstractButton::released, this, &GlassButton::animateToState);
    GlassObservation::follow(this);
    // Shown and target colours start out equal, so the first paint shows the resting look with no
    // fade.
    m_shown = targetColors();
    m_to = m_shown;
    // labelFont() is built on each call, so asking for new geometry is enough for a changed
    // interface size to reach the size hint.
    connect(&BrivaneUI::DesktopTypography::shared(),
            &BrivaneUI::DesktopTypography::interfaceSizeChanged, this, &QWidget::updateGeometry);
}

void GlassButton::setSymbol(const QString &systemName)
{
    m_symbol = systemName;
    updateGeometry();
    update();
}

// The style has to be stored first, since the target colours and the size hint are both derived
// from it.
void GlassButton::setStyle(Style style)
{
    m_style = style;
    animateToState();
    updateGeometry();
}

GlassControlColors GlassButton::targetColors() const
{
    return colors(m_style.kind, isEnabled(), m_hovering, isDown(),
                  GlassObservation::rendersGlass(this), GlassObservation::isDark(this));
}

void GlassButton::animateToState()
{
    const GlassControlColors target = targetColors();
    // Nothing to fade to, so the colours are set directly. The repaint is still needed: a new
    // style can change the shape while its colours stay equal.
    if (target == m_to && m_animation->state() != QAbstractAnimation::Running) {
        m_shown = target;
        update();
        return;
    }
    // Starting from the colours on screen, not the old target, avoids a jump when a fade is
    // interrupted. If the pointer leaves halfway through a hover fade, it turns back from the
    // halfway colour.
    m_from = m_shown;
    m_to = target;
    m_animation->stop();
    m_animation->start();
}

QFont GlassButton::labelFont() const
{
    return readingFont(m_style.compact ? 10 : 11, QFont::DemiBold);
}

// Icon controls have a fixed size. Otherwise, with text 40.3 wide, a font height of 14 and a
// symbol, the content is 40.3 + 14 + 4 = 58.3, rounded up to 59. The normal style gives 59 + 24 =
// 83 by 14 + 12 = 26, the compact one 71 by 20, and a normal text row control 83 by 28.
QSize GlassButton::sizeHint() const
{
    if (m_style.rowControl == RowControl::icon || m_style.rowControl == RowControl::circularIcon)
        return {28, 28};
    const QFontMetricsF metrics(labelFont());
    double width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += metrics.height() + (text().isEmpty() ? 0 : 4);
    const bool compact = m_style.compact;
    if (m_style.rowControl == RowControl::text)
        return {int(std::ceil(width)) + 2 * (compact ? 8 : 12), 28};
    return {int(std::ceil(width)) + 2 * (compact ? 6 : 12),
            int(std::ceil(metrics.height())) + 2 * (compact ? 3 : 6)};
}

QSize GlassButton::minimumSizeHint() const
{
    return sizeHint();
}

void GlassButton::paintEvent(QPaintEvent *)
{
    // A change made while the button was not shown (glass, appearance) is picked up here.
    const GlassControlColors target = targetColors();
    // Skipped while a fade runs, because its steps own m_shown. The repaint requested by the last
    // step then finds any newer target and takes it over.
    if (target != m_to && m_animation->state() != QAbstractAnimation::Running) {
        m_shown = target;
        m_to = target;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shapeRect = rect();
    const double radius = cornerRadius(m_style);
    const QPainterPath shape = GlassPainting::roundedPath(shapeRect, radius);
    painter.fillPath(shape, m_shown.fill);
    if (m_shown.border.alpha() > 0) {
        // A 1 px pen is centred on its path, so half a pixel of inset keeps the whole stroke
        // inside the widget. The radius shrinks by the same amount to stay parallel to the fill's
        // corners.
        const double inset = m_style.insetBorder ? 0.5 : 0;
        QPen pen(m_shown.border, 1);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(GlassPainting::roundedPath(
            shapeRect.adjusted(inset, inset, -inset, -inset), radius - inset));
    }
    painter.setFont(labelFont());
    painter.setPen(m_shown.ink);
    const QFontMetricsF metrics(labelFont());
    QRectF content = shapeRect;
    if (!m_symbol.isEmpty()) {
        // Keeps the symbol at least 2 px from the top and bottom edges in a low button.
        const double side = std::min(metrics.height(), shapeRect.height() - 4);
        const double textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 4;
        // Centres symbol and text as one group. In a 100 px button with a 14 px symbol and 40 px
        // text, the group is 58 wide: it starts at 50 - 29 = 21, the text starts at 39 and ends at
        // 79, leaving 21 px on both sides.
        const double left = shapeRect.center().x() - (side + textWidth) / 2;
        SharedIcon::paint(painter, QRectF(left, shapeRect.center().y() - side / 2, side, side),
                          m_symbol, m_shown.ink);
        content.setLeft(left + side + 4);
        if (!text().isEmpty())
            painter.drawText(content, Qt::AlignLeft | Qt::AlignVCenter, text());
        return;
    }
    painter.drawText(content, Qt::AlignCenter, text());
}

void GlassButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    animateToState();
    QAbstractButton::enterEvent(event);
}

void GlassButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    animateToState();
    QAbstractButton::leaveEvent(event);
}

void GlassButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        // Only hover and press ease; enabling shows its colours at once.
        m_animation->stop();
        // The fade is stopped first because its next step would otherwise overwrite these colours.
        m_shown = targetColors();
        m_to = m_shown;
        update();
    }
    QAbstractButton::changeEvent(event);
}

// Tests against the painted outline, so a press in the empty area outside a rounded corner does
// not count.
bool GlassButton::hitButton(const QPoint &pos) const
{
    return GlassPainting::roundedPath(rect(), cornerRadius(m_style)).contains(pos);
}

GlassLinkButton::GlassLinkButton(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setAttribute(Qt::WA_Hover);
    setFont(readingFont(12, QFont::Normal));
    GlassObservation::follow(this);
}

QColor GlassLinkButton::inkColor() const
{
    const bool dark = GlassObservation::isDark(this);
    if (!isEnabled())
        return G::mutedInk().resolved(dark);
    // The pressed state keeps the strong accent even when the pointer is dragged off the link
    // while held, as long as the button still counts as down.
    return (m_hovering || isDown() ? Palette::accentStrong : Palette::accent).resolved(dark);
}

QSize GlassLinkButton::sizeHint() const
{
    return QFontMetrics(font()).size(Qt::TextSingleLine, text());
}

void GlassLinkButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QFont shown = font();
    // The underline goes on a copy, so the widget's own font, from which sizeHint measures, stays
    // unchanged and painting causes no font change event.
    shown.setUnderline(underlined());
    painter.setFont(shown);
    painter.setPen(inkColor());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void GlassLinkButton::enterEvent(QEnterEvent *event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void GlassLinkButton::leaveEvent(QEvent *event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

GroupHeaderButton::GroupHeaderButton(QWidget *content, QWidget *parent) : QAbstractButton(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->addWidget(content);
    // Lets mouse events pass through the content to this button; otherwise a child widget under
    // the pointer would get the click first.
    content->setAttribute(Qt::WA_TransparentForMouseEvents);
    GlassObservation::follow(this);
}

// Works out fill, stroke and shadow separately. Hovered alone gives all three; active alone gives
// fill and stroke; hovered and pressed gives only the pressed fill; active and pressed keeps its
// stroke over the pressed fill.
GroupHeaderButton::Look GroupHeaderButton::look(bool hovered, bool active, bool pressed,
                                                bool forcedPressed, bool reduceTransparency,
                                                bool dark)
{
    const bool down = pressed || forcedPressed;
    Look result{Qt::transparent, Qt::transparent, Qt::transparent};
    if (down)
        result.fill = G::softBorder().resolved(dark);
    else if (hovered || active)
        result.fill = reduceTransparency ? Palette::accentSoft.resolved(dark) : accentAt(dark, 0.16);
    if (active || (hovered && !down))
        result.stroke = accentAt(dark, 0.45);
    if (hovered && !down)
        result.shadow = G::withOpacity(G::scrimShadow().resolved(dark), 0.12);
    return result;
}

// The caller supplies the whole state at each call, so a value it leaves out of date here stays on
// screen until the next call. The real press is not part of it; currentLook() reads that from
// isDown().
void GroupHeaderButton::setState(bool onWallpaper, bool hovered, bool active, bool forcedPressed)
{
    m_onWallpaper = onWallpaper;
    m_hovered = hovered;
    m_active = active;
    m_forcedPressed = forcedPressed;
    update();
}

GroupHeaderButton::Look GroupHeaderButton::currentLook() const
{
    return look(m_hovered, m_active, isDown(), m_forcedPressed,
                GlassEnvironment::flag(this, GlassEnvironment::Key::reduceTransparency),
                GlassObservation::isDark(this));
}

void GroupHeaderButton::paintEvent(QPaintEvent *)
{
    const Look shown = currentLook();
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shadow is drawn 4 px lower, so the body gives up 4 px at the bottom to keep it inside
    // the widget. At a height of 40 the body covers 0 to 36 and the shadow 4 to 40; with no shadow
    // the body takes the full height.
    const QRectF body = QRectF(rect()).adjusted(0, 0, 0, shown.shadow.alpha() ? -4 : 0);
    if (shown.shadow.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(shown.shadow);
        painter.drawPath(GlassPainting::roundedPath(body.translated(0, 4), 8));
    }
    const QPainterPath shape = GlassPainting::roundedPath(body, 8);
    // Back to front: the team-glass card surface the header sits on, its fill, the strokes.
    const GlassSurfaceRules::Backing card = GlassSurfaceRules::cardBacking(
        {DesignPreferences::shared().glassEnabled(),
         GlassEnvironment::flag(this, GlassEnvironment::Key::reduceTransparency), dark,
         DesignPreferences::shared().surfaceOpacity(),
         GlassEnvironment::flag(this, GlassEnvironment::Key::glassContainer),
         GlassEnvironment::flag(this, GlassEnvironment::Key::controlledBackdrop),
         GlassEnvironment::flag(this, GlassEnvironment::Key::staticRender)},
        WallpaperSurfaceTokens::DesktopCardRole::content, true);
    painter.fillPath(shape, G::withOpacity(BrivaneUI::desktopSurface(
                                               BrivaneUI::DesktopSurfaceRole::card, dark),
                                           card.fillOpacity));
    // The state fill is often translucent or fully clear, so the card colour painted just before
    // shows through it.
    painter.fillPath(shape, shown.fill);
    GlassPainting::strokeInside(painter, body, 8, G::softBorder().resolved(dark));
    // Drawn over the soft border on the same outline; when the look has no stroke this is
    // transparent and the soft border stays visible.
    GlassPainting::strokeInside(painter, body, 8, shown.stroke);
}

} // namespace VaskelDesktop

#include "moc_GlassButton.cpp"
