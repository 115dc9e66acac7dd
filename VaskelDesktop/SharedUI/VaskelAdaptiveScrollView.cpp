/*
 * Two ways to bound a widget's height. The scroll view measures its content when the content asks
 * for layout, resizes or is shown, and when the view itself is resized; an accepted height becomes
 * both its size hint and its maximum, so a parent can make it smaller but not taller. The layout
 * instead caps a single child at a fixed height, cutting the heights it reports and assigns to
 * that cap.
 */
#include "SharedUI/VaskelAdaptiveScrollView.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

// With a current height of 120, a measured 120.2 rounds up to 121 and is taken; measured again, it
// equals the current 121 and gives nothing. That stops the cycle in which a new height causes a
// resize and the resize another measurement.
std::optional<int> VaskelAdaptiveScrollView::acceptMeasurement(qreal measured, int current)
{
    if (!std::isfinite(measured) || measured <= 0)
        return std::nullopt;
    const int rounded = int(std::ceil(measured));
    if (std::abs(rounded - current) < 0.5)
        return std::nullopt;
    return rounded;
}

VaskelAdaptiveScrollView::VaskelAdaptiveScrollView(bool showsIndicators, QWidget *content,
                                                   QWidget *parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(showsIndicators ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    if (content) {
        content->setAutoFillBackground(false);
        setWidget(content);
        content->installEventFilter(this);
    }
}

QSize VaskelAdaptiveScrollView::sizeHint() const
{
    QSize hint = QScrollArea::sizeHint();
    if (m_contentHeight > 0)
        hint.setHeight(m_contentHeight);
    return hint;
}

QSize VaskelAdaptiveScrollView::minimumSizeHint() const
{
    // A minimum of 0 lets the parent squeeze the view below its content, which then scrolls.
    return {QScrollArea::minimumSizeHint().width(), 0};
}

void VaskelAdaptiveScrollView::measure()
{
    QWidget *content = widget();
    if (!content)
        return;
    // Wrapped text gets taller as the width shrinks, so such content is asked for its height at
    // the viewport's width. Before the viewport has a width, the plain size hint serves.
    const int width = viewport()->width();
    const int natural = content->hasHeightForWidth() && width > 0 ? content->heightForWidth(width)
                                                                   : content->sizeHint().height();
    const qreal measured = std::max(natural, content->minimumHeight());
    if (const auto accepted = acceptMeasurement(measured, m_contentHeight)) {
        m_contentHeight = *accepted;
        setMaximumHeight(m_contentHeight);
        updateGeometry();
    }
}

bool VaskelAdaptiveScrollView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget()
        && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize
            || event->type() == QEvent::Show))
        measure();
    return QScrollArea::eventFilter(watched, event);
}

void VaskelAdaptiveScrollView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    measure();
}

VaskelMaxHeightLayout::VaskelMaxHeightLayout(qreal maxHeight, QWidget *parent)
    : QLayout(parent)
    , m_maxHeight(maxHeight)
{
    setContentsMargins(0, 0, 0, 0);
}

VaskelMaxHeightLayout::~VaskelMaxHeightLayout()
{
    // QLayout leaves its items to the subclass, so the item is freed here.
    delete m_item;
}

int VaskelMaxHeightLayout::maxHeight() const
{
    // Rounds down, so 99.7 gives 99, and a cap of -5 gives 0.
    return std::max(0, int(std::floor(m_maxHeight)));
}

void VaskelMaxHeightLayout::addItem(QLayoutItem *item)
{
    // One child: a second one replaces nothing and is dropped.
    if (m_item) {
        delete item;
        return;
    }
    m_item = item;
}

QLayoutItem *VaskelMaxHeightLayout::itemAt(int index) const
{
    return index == 0 ? m_item : nullptr;
}

QLayoutItem *VaskelMaxHeightLayout::takeAt(int index)
{
    if (index != 0 || !m_item)
        return nullptr;
    // The caller now owns the item, and clearing m_item keeps the destructor from deleting it too.
    return std::exchange(m_item, nullptr);
}

QSize VaskelMaxHeightLayout::sizeHint() const
{
    if (!m_item)
        return {0, 0};
    const QSize hint = m_item->sizeHint();
    return {hint.width(), std::min(hint.height(), maxHeight())};
}

QSize VaskelMaxHeightLayout::minimumSize() const
{
    if (!m_item)
        return {0, 0};
    const QSize minimum = m_item->minimumSize();
    return {minimum.width(), std::min(minimum.height(), maxHeight())};
}

QSize VaskelMaxHeightLayout::maximumSize() const
{
    if (!m_item)
        return {0, 0};
    return {m_item->maximumSize().width(), std::min(m_item->maximumSize().height(), maxHeight())};
}

bool VaskelMaxHeightLayout::hasHeightForWidth() const
{
    return m_item && m_item->hasHeightForWidth();
}

int VaskelMaxHeightLayout::heightForWidth(int width) const
{
    return m_item ? std::min(m_item->heightForWidth(width), maxHeight()) : 0;
}

void VaskelMaxHeightLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (!m_item)
        return;
    // In a rectangle 500 high with a cap of 200, the child gets the top 200 and the rest stays
    // empty.
    m_item->setGeometry(QRect(rect.topLeft(), QSize(rect.width(), std::min(rect.height(), maxHeight()))));
}

} // namespace VaskelDesktop

#include "moc_VaskelAdaptiveScrollView.cpp"
