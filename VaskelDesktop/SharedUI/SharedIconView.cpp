/*
 * Shows one icon in a fixed-size square, and pairs such an icon with a title in a row. The view
 * stores only what to draw and leaves the drawing to SharedIcon at paint time. The label resolves
 * the symbol name once, at construction, and passes on both the result and the name.
 */
#include "SharedUI/SharedIconView.h"

#include "SharedUI/AccessibilityHiding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace VaskelDesktop {

SharedIconView::SharedIconView(std::optional<SharedIcon::Icon> icon,
                               const std::optional<QString> &systemName, qreal size,
                               QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_systemName(systemName)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hideFromAccessibility(this);
}

QSize SharedIconView::sizeHint() const
{
    const int side = int(std::lround(m_size));
    return {side, side};
}

void SharedIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A widget smaller than the requested size shrinks the icon: size 14 in 20 by 10 gives side
    // 10, placed at x 5, y 0.
    const qreal side = std::min<qreal>({m_size, qreal(width()), qreal(height())});
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    // A shared icon ends the painting here even if its artwork is missing; the symbol is not tried
    // as a substitute.
    if (m_icon) {
        SharedIcon::paintArtwork(painter, square, *m_icon);
        return;
    }
    // The colour is read on each paint, so a palette change shows at the next repaint.
    if (m_systemName)
        SharedIcon::paint(painter, square, *m_systemName, palette().color(foregroundRole()));
}

SharedIconLabel::SharedIconLabel(const QString &title, const QString &systemName, QWidget *parent)
    : QWidget(parent)
    , m_icon(new SharedIconView(SharedIcon::fromSystemName(systemName), systemName, kIconSize,
                                this))
    , m_title(new QLabel(title, this))
{
    // Without this, QLabel would detect markup in the title and render it as rich text.
    m_title->setTextFormat(Qt::PlainText);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_icon);
    row->addWidget(m_title);
    // Takes up spare width, keeping icon and title together at the leading edge.
    row->addStretch();
}

} // namespace VaskelDesktop

#include "moc_SharedIconView.cpp"
