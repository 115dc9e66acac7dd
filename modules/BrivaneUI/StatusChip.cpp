/*
 * Draws one line of text in a capsule whose colours and measures come from a style value. Text and
 * style feed the size policy, the width bounds and the size hints, from which a parent layout
 * chooses a width; painting then cuts the text to that width. The constructor and setStyle() both
 * go through applySizePolicy(), so the widget's own limits follow the current style.
 */
#include "StatusChip.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace BrivaneUI {

namespace {

constexpr int kUnbounded = QWIDGETSIZE_MAX;

int ceilInt(qreal value)
{
    return int(std::ceil(value - 1e-9));
}

} // namespace

StatusChip::StatusChip(const QString &text, const StatusChipStyle &style, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_style(style)
{
    setAccessibleName(text);
    applySizePolicy();
}

void StatusChip::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void StatusChip::setStyle(const StatusChipStyle &style)
{
    m_style = style;
    applySizePolicy();
    updateGeometry();
    update();
}

void StatusChip::applySizePolicy()
{
    const auto horizontal = m_style.compressible ? QSizePolicy::Preferred : QSizePolicy::Fixed;
    const auto vertical = m_style.fixedVerticalSize || m_style.height ? QSizePolicy::Fixed
                                                                      : QSizePolicy::Preferred;
    setSizePolicy(horizontal, vertical);
    // Both limits are set again on each call, so a style without bounds clears those of the one
    // before. The minimum goes first because the maximum is raised to it: a minWidth of 40 with a
    // maxWidth of 30 gives 40 for both.
    setMinimumWidth(m_style.minWidth ? ceilInt(*m_style.minWidth) : 0);
    setMaximumWidth(m_style.maxWidth ? std::max(ceilInt(*m_style.maxWidth), minimumWidth())
                                     : kUnbounded);
}

int StatusChip::idealWidth() const
{
    const qreal text = fontMetrics().horizontalAdvance(m_text);
    return ceilInt(text + 2 * m_style.inset);
}

int StatusChip::idealHeight() const
{
    if (m_style.height)
        return ceilInt(*m_style.height);
    return ceilInt(fontMetrics().height() + 2 * m_style.verticalInset);
}

QSize StatusChip::sizeHint() const
{
    int width = idealWidth();
    if (m_style.minWidth)
        width = std::max(width, ceilInt(*m_style.minWidth));
    if (m_style.maxWidth)
        width = std::min(width, std::max(ceilInt(*m_style.maxWidth), minimumWidth()));
    return {width, idealHeight()};
}

QSize StatusChip::minimumSizeHint() const
{
    if (!m_style.compressible)
        return sizeHint();
    // A compressible chip may shrink to its two insets, leaving no room for text, unless minWidth
    // asks for more.
    const int width = std::max(ceilInt(2 * m_style.inset),
                               m_style.minWidth ? ceilInt(*m_style.minWidth) : 0);
    return {width, idealHeight()};
}

QString StatusChip::visibleText() const
{
    // Rounded down, so the text cannot reach into the insets: a width of 66 with insets of 8
    // leaves 50. The allowance keeps a result such as 49.9999999999 at 50.
    const int room = std::max(0, int(std::floor(width() - 2 * m_style.inset + 1e-9)));
    if (fontMetrics().horizontalAdvance(m_text) <= room)
        return m_text;
    return fontMetrics().elidedText(m_text, m_style.truncation, room);
}

void StatusChip::paintEvent(QPaintEvent *)
{
    // Runs before the style is read, so the colours a subclass sets here apply to this same
    // drawing.
    prepareStyle();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const qreal radius = bounds.height() / 2;
    if (m_style.fill) {
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, radius, radius);
        painter.fillPath(capsule, *m_style.fill);
    }
    if (m_style.border) {
        // The stroke lies inside the edge, so the outline does not grow the chip.
        const QRectF inner = bounds.adjusted(0.5, 0.5, -0.5, -0.5);
        QPen pen(*m_style.border, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
    }
    painter.setPen(m_style.tint);
    painter.setFont(font());
    const QRectF textArea = bounds.adjusted(m_style.inset, 0, -m_style.inset, 0);
    painter.drawText(textArea, Qt::AlignCenter | Qt::TextSingleLine, visibleText());
}

void StatusChip::changeEvent(QEvent *event)
{
    // The size hints are measured from the font, so the layout must ask for them again.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace BrivaneUI

#include "moc_StatusChip.cpp"
