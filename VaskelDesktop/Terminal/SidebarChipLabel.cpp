/*
 * Paints a label's text by hand, elided afresh to whatever width the label has, in an ink that
 * falls back to the palette's text colour until a valid one is set.
 */
#include "Terminal/SidebarChipLabel.h"

#include <QPainter>

namespace VaskelDesktop {

SidebarChipLabel::SidebarChipLabel(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Ignored keeps the text's own width out of the layout's sums, so a long text cannot widen the
    // row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void SidebarChipLabel::setInk(const QColor &ink)
{
    if (m_ink == ink)
        return;
    m_ink = ink;
    update();
}

QSize SidebarChipLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void SidebarChipLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_ink.isValid() ? m_ink : palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    painter.drawText(rect(), int(alignment()) | Qt::TextSingleLine, shown);
}

} // namespace VaskelDesktop

#include "moc_SidebarChipLabel.cpp"
