#include "Updates/UpdateAvailableDot.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

UpdateAvailableDot::UpdateAvailableDot(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"update-available-dot"_s);
    setFixedSize(kDiameter, kDiameter);
}

QColor UpdateAvailableDot::color(bool darkAppearance)
{
    return BrivaneUI::DesignTokens::StatusInk::err.resolved(darkAppearance);
}

void UpdateAvailableDot::paint(QPainter &painter, const QRectF &bounds, bool darkAppearance)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(darkAppearance));
    painter.drawEllipse(bounds);
    painter.restore();
}

QSize UpdateAvailableDot::sizeHint() const
{
    return {kDiameter, kDiameter};
}

void UpdateAvailableDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), palette().color(QPalette::Window).lightness() < 128);
}

} // namespace VaskelDesktop

#include "moc_UpdateAvailableDot.cpp"
