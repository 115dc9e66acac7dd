/*
 * Lays out and paints one clickable row of icon, wrapped title, optional subtitle and optional
 * dot. `titleRect` gives the text column that both `heightForWidth` and `paintEvent` measure in,
 * with the same fonts, so the height asked for fits the text drawn. Setters and hover events only
 * store a value and request a repaint; `paintEvent` reads everything back. Clicks and the pressed
 * state come from `QAbstractButton`.
 */
#include "Status/MenuPopoverRow.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>

namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

constexpr int kPaddingH = 12;
constexpr int kIconWidth = 16;
constexpr int kSpacing = 8;
constexpr int kMinHeight = 32;
constexpr int kMinHeightWithSubtitle = 44;
constexpr double kCornerRadius = 12;

// Only the size is fixed; family and other traits follow the widget's font.
QFont titleFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(10);
    return font;
}

QFont subtitleFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(8);
    return font;
}

} // namespace

MenuPopoverRow::MenuPopoverRow(const QString &icon, const QString &title, QWidget *parent)
    : QAbstractButton(parent), m_icon(icon)
{
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAttribute(Qt::WA_Hover);
}

void MenuPopoverRow::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle = subtitle;
    // The subtitle changes the row's height, so the layout must ask for it again; a repaint alone
    // would keep the old size.
    updateGeometry();
    update();
}

void MenuPopoverRow::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

void MenuPopoverRow::setTrailingDot(bool shown)
{
    m_trailingDot = shown;
    update();
}

QRectF MenuPopoverRow::titleRect(int width) const
{
    const qreal left = kPaddingH + kIconWidth + kSpacing;
    // The dot takes 14 points: 8 for itself and 6 of space before it. At width 276 the text runs
    // from 36 to 264, or to 250 with the dot.
    const qreal right = width - kPaddingH - (m_trailingDot ? 14 : 0);
    // At least 20 wide, so a very narrow row still has a valid column: width 40 would give 28 - 36
    // = -8. The large height leaves wrapped text room to be measured in full.
    return QRectF(left, 0, std::max<qreal>(20, right - left), 10000);
}

int MenuPopoverRow::heightForWidth(int width) const
{
    const QRectF area = titleRect(width);
    int height = QFontMetrics(titleFont(font()))
                     .boundingRect(area.toRect(), Qt::TextWordWrap, text())
                     .height();
    if (m_subtitle)
        height += 4 + QFontMetrics(subtitleFont(font()))
                          .boundingRect(area.toRect(), Qt::TextWordWrap, *m_subtitle)
                          .height();
    // The 12 is the space above and below the text together. A title 16 high gives 28, raised to
    // 32; with a subtitle 13 high it is 16 + 4 + 13 + 12 = 45, above the minimum of 44.
    return std::max(height + 12, m_subtitle ? kMinHeightWithSubtitle : kMinHeight);
}

QSize MenuPopoverRow::sizeHint() const
{
    // The hint is for this width only; a layout that gives another one gets its height from
    // `heightForWidth`.
    const int width = 276;
    return {width, heightForWidth(width)};
}

QSize MenuPopoverRow::minimumSizeHint() const
{
    return {80, m_subtitle ? kMinHeightWithSubtitle : kMinHeight};
}

void MenuPopoverRow::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuPopoverRow::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuPopoverRow::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        // Pressed: the soft border fill, scaled to 98 % around the centre.
        painter.translate(width() / 2.0, height() / 2.0);
        // The transform stays in force for the rest of the painting, so icon, text and dot shrink
        // along with the fill.
        painter.scale(0.98, 0.98);
        painter.translate(-width() / 2.0, -height() / 2.0);
    }
    // Pressed wins over hover, and a disabled row shows no hover fill.
    QColor fill = Qt::transparent;
    if (isDown())
        fill = Tokens::Palette::borderSoft.resolved(dark);
    else if (m_hovered && isEnabled())
        fill = dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.045);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), kCornerRadius, kCornerRadius);

    const QColor muted = Tokens::Palette::fgMuted.resolved(dark);
    QColor ink = Tokens::Palette::fgPrimary.resolved(dark);
    QColor secondary =
        dark ? Tokens::Palette::fgSecondary.dark : Tokens::DesktopContentInk::secondaryLight;
    // Only the texts fade when disabled; the icon and the dot keep their colours.
    if (!isEnabled()) {
        ink.setAlphaF(0.45);
        secondary.setAlphaF(0.45);
    }
    const QColor tint = m_tint.isValid() ? m_tint : muted;
    const QRectF iconRect(kPaddingH, (height() - kIconWidth) / 2.0, kIconWidth, kIconWidth);
    // When the icon cannot be painted, a ring 10 points across takes its place, so the column is
    // not left empty.
    if (!SharedIcon::paint(painter, iconRect, m_icon, tint)) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(tint, 1.4));
        painter.drawEllipse(iconRect.adjusted(3, 3, -3, -3));
    }

    const QRectF area = titleRect(width());
    const QFont title = titleFont(font());
    const QFont subtitle = subtitleFont(font());
    const int titleHeight =
        QFontMetrics(title).boundingRect(area.toRect(), Qt::TextWordWrap, text()).height();
    const int subtitleHeight = m_subtitle
                                   ? QFontMetrics(subtitle)
                                         .boundingRect(area.toRect(), Qt::TextWordWrap, *m_subtitle)
                                         .height()
                                   : 0;
    // The gap of 4 must match the one in `heightForWidth`. For the 45-point row the block is 33,
    // so the title starts at 6 and the subtitle at 6 + 16 + 4 = 26.
    const qreal blockHeight = titleHeight + (m_subtitle ? 4 + subtitleHeight : 0);
    qreal top = (height() - blockHeight) / 2.0;
    painter.setFont(title);
    painter.setPen(ink);
    painter.drawText(QRectF(area.left(), top, area.width(), titleHeight), Qt::TextWordWrap, text());
    if (m_subtitle) {
        top += titleHeight + 4;
        painter.setFont(subtitle);
        painter.setPen(secondary);
        painter.drawText(QRectF(area.left(), top, area.width(), subtitleHeight), Qt::TextWordWrap,
                         *m_subtitle);
    }
    if (m_trailingDot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Tokens::StatusInk::err.resolved(dark));
        // The centre lies 16 points from the right edge, so the dot ends at the same 12-point
        // padding as the text does without it.
        painter.drawEllipse(QPointF(width() - kPaddingH - 4, height() / 2.0), 4, 4);
    }
}

} // namespace VaskelDesktop

#include "moc_MenuPopoverRow.cpp"
