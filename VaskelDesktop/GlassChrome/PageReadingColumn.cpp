/*
 * Holds two independent layout helpers. The reading column recomputes on every resize: columnWidth
 * gives the width, the content is placed by alignment, and measure stores and signals the result,
 * which reportedWidth later collects over a widget tree. The proportional bar layout tells its
 * items apart purely by insertion order, the first being the track and the second the bar.
 */
#include "GlassChrome/PageReadingColumn.h"

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

namespace {
constexpr int kPadding = 24;
}

PageReadingColumn::PageReadingColumn(QWidget *content, int maxWidth, Qt::Alignment alignment,
                                     QWidget *parent)
    : QWidget(parent), m_content(content), m_maxWidth(maxWidth), m_alignment(alignment)
{
    // Reparenting makes this widget the owner of the content, which must not be null.
    content->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int PageReadingColumn::columnWidth(double available, int maxWidth)
{
    // With maxWidth 760, 1000 available leaves 952 and is capped to 760; 40 available would leave
    // -8 and becomes 0. maxWidth must not be negative, since std::clamp needs ordered bounds.
    const double width = std::clamp(available - 2 * kPadding, 0.0, double(maxWidth));
    return int(std::round(width));
}

int PageReadingColumn::reportedWidth(const QWidget *root)
{
    int widest = 0;
    // findChildren searches only below the root, so a root that is itself a column is checked
    // separately.
    if (const auto *self = qobject_cast<const PageReadingColumn *>(root))
        widest = self->measuredWidth();
    for (const auto *column : root->findChildren<PageReadingColumn *>())
        widest = std::max(widest, column->measuredWidth());
    return widest;
}

void PageReadingColumn::measure(double width)
{
    const int rounded = int(std::round(width));
    if (rounded == m_measuredWidth)
        return;
    // Stored before the signal, so a slot calling measuredWidth() sees the new value.
    m_measuredWidth = rounded;
    emit measuredWidthChanged(rounded);
}

void PageReadingColumn::resizeEvent(QResizeEvent *)
{
    const int width = columnWidth(this->width(), m_maxWidth);
    // What the cap leaves over is shared out by alignment. At 1000 wide with a 760 column, 192 is
    // free: x is 24 on the left, 120 centred and 216 on the right.
    const int free = std::max(0, this->width() - 2 * kPadding - width);
    int x = kPadding;
    if (m_alignment & Qt::AlignHCenter)
        x += free / 2;
    else if (m_alignment & Qt::AlignRight)
        x += free;
    // heightForWidth returns -1 for content without such a rule, and the size hint then wins.
    // Content taller than this widget keeps its height and is cut off at the bottom.
    const int height = std::max(m_content->heightForWidth(width), m_content->sizeHint().height());
    m_content->setGeometry(x, 0, width, std::min(height, this->height()) > 0 ? std::max(height, 0) : 0);
    measure(width);
}

ProportionalBarLayout::ProportionalBarLayout(double fraction, QWidget *parent)
    : QLayout(parent), m_fraction(fraction)
{
    setContentsMargins(0, 0, 0, 0);
}

ProportionalBarLayout::~ProportionalBarLayout()
{
    qDeleteAll(m_items);
}

double ProportionalBarLayout::clampedFraction(double fraction)
{
    if (fraction <= 0)
        return 0;
    return std::min(fraction, 1.0);
}

void ProportionalBarLayout::setFraction(double fraction)
{
    m_fraction = fraction;
    // The new fraction takes effect in the next setGeometry pass, which this requests.
    invalidate();
}

void ProportionalBarLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int ProportionalBarLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem *ProportionalBarLayout::itemAt(int index) const
{
    // QList::value gives null for an index out of range, which is how Qt's loops over a layout
    // find the end.
    return m_items.value(index);
}

QLayoutItem *ProportionalBarLayout::takeAt(int index)
{
    // The caller owns the item taken out; the destructor deletes only those still listed.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize ProportionalBarLayout::sizeHint() const
{
    return {0, 4};
}

void ProportionalBarLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (m_items.isEmpty())
        return;
    m_items[0]->setGeometry(rect);
    if (m_items.size() < 2)
        return;
    // A 200 wide track at fraction 0.25 gets a bar of 50.
    const int barWidth = int(std::round(rect.width() * clampedFraction(m_fraction)));
    m_items[1]->setGeometry(QRect(rect.topLeft(), QSize(barWidth, rect.height())));
}

} // namespace VaskelDesktop

#include "moc_PageReadingColumn.cpp"
