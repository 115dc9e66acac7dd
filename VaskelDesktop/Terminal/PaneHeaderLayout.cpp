/*
 * Fits a pane header's row into the width it has by shrinking, leaving out or merging items in a
 * fixed order of priority. Each layout pass measures the items, lets decide pick a plan by
 * comparing totalWidth with the space, then places the plan's items from both edges and gives the
 * title what remains. The items are known by position alone, so they must be added in Slot order,
 * and the layout stays inert until kItems are present. Beside it are a viewport that signals when
 * a width threshold is crossed, and a count of working crew members with the badge that shows it.
 */
#include "Terminal/PaneHeaderLayout.h"

#include "GlassChrome/GlassObservation.h"

#include <BrivaneUI/DesignTokens.h>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// The values index both the item list and Widths::natural, so they must match the order in which
// items are added. The order on screen is set separately in setGeometry.
enum Slot {
    Mark = 0,
    Role = 1,
    Accessory = 2,
    Title = 3,
    Usage = 4,
    AttachFiles = 5,
    AttachImages = 6,
    AttachMenu = 7,
    Switcher = 8
};

/// The plan's members in the order they are totalled.
QList<int> members(const PaneHeaderPriorityPlan &plan)
{
    QList<int> order;
    if (plan.showsRole)
        order << Role;
    order << Mark;
    if (plan.showsAccessory)
        order << Accessory;
    order << Title;
    if (plan.showsUsage)
        order << Usage;
    // The menu stands in for the two attachment buttons, so a plan counts either the one or the
    // other pair.
    if (plan.mergedAttachments)
        order << AttachMenu;
    else
        order << AttachFiles << AttachImages;
    order << Switcher;
    return order;
}

// Only the accessory and the switcher have a compact width; other slots use their natural one
// under any plan.
int widthOf(int slot, const PaneHeaderPriorityPlan &plan,
            const PaneHeaderPriorityLayout::Widths &widths)
{
    if (slot == Accessory && plan.compactAccessory)
        return widths.compactAccessory;
    if (slot == Switcher && plan.compactSwitcher)
        return widths.compactSwitcher;
    return widths.natural[size_t(slot)];
}

bool compactAt(int slot, const PaneHeaderPriorityPlan &plan)
{
    return (slot == Accessory && plan.compactAccessory) ||
           (slot == Switcher && plan.compactSwitcher);
}

// A hidden widget makes its item empty and so measures zero, which takes it out of the row. The
// compact size is the widget's minimumSizeHint, raised to zero because a plain QWidget returns an
// invalid negative one.
QSize measured(QLayoutItem *item, bool compact)
{
    if (item->isEmpty())
        return QSize(0, 0);
    if (compact && item->widget())
        return item->widget()->minimumSizeHint().expandedTo(QSize(0, 0));
    return item->sizeHint();
}

// Items left out are moved far outside the header instead of being hidden. A hidden widget would
// measure zero in the next pass, and the layout could not tell when there is room for it again.
const QRect kParked(-10000, -10000, 0, 0);

/// Gives `item` exactly `rect`: a widget's own minimum would widen a parked or narrowed item.
void put(QLayoutItem *item, const QRect &rect)
{
    if (QWidget *widget = item->widget())
        widget->setGeometry(rect);
    else
        item->setGeometry(rect);
}

} // namespace

PaneHeaderPriorityLayout::PaneHeaderPriorityLayout(int gap, int minimumTitleWidth,
                                                   QWidget *parent)
    : QLayout(parent), m_gap(gap), m_minimumTitleWidth(minimumTitleWidth)
{
    // Placement uses the whole rectangle and the totals count no margins, so the margins have to
    // be zero.
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items but not the widgets in them, which belong to their parent widget.
PaneHeaderPriorityLayout::~PaneHeaderPriorityLayout()
{
    qDeleteAll(m_items);
}

// The width a plan needs with the title at its minimum. An item of zero width adds neither width
// nor gap. With gap 8, title 120, mark 8, menu 28, switcher 150 and nothing else, four items
// count: 120 + 3 * 8 + 186 = 330.
int PaneHeaderPriorityLayout::totalWidth(const PaneHeaderPriorityPlan &plan, const Widths &widths,
                                         int gap, int minimumTitleWidth)
{
    int counted = 0;
    int sum = 0;
    for (int slot : members(plan)) {
        if (slot == Title) {
            ++counted;
            continue;
        }
        const int width = widthOf(slot, plan, widths);
        if (width > 0) {
            ++counted;
            sum += width;
        }
    }
    return minimumTitleWidth + gap * std::max(counted - 1, 0) + sum;
}

// Starts from the default plan and settles one question at a time, each trial building on the
// answers before it. If a plan without the role needs 430 of 500, a role 60 wide with gap 8 makes
// 498 and is shown. An earlier refusal does not end the search, so a narrow usage item can appear
// where a wider role did not fit. The result may still be too wide when even the smallest form
// does not fit; setGeometry then takes the shortage from the title.
PaneHeaderPriorityPlan PaneHeaderPriorityLayout::decide(const Widths &widths, int gap,
                                                        int minimumTitleWidth, int available)
{
    const auto fits = [&](const PaneHeaderPriorityPlan &plan) {
        return totalWidth(plan, widths, gap, minimumTitleWidth) <= available;
    };
    PaneHeaderPriorityPlan plan;
    plan.compactAccessory = !fits(PaneHeaderPriorityPlan{});
    PaneHeaderPriorityPlan trial = plan;
    plan.compactSwitcher = !fits(trial);
    trial = plan;
    plan.showsAccessory = fits(trial);
    trial = plan;
    trial.showsRole = true;
    plan.showsRole = fits(trial);
    trial = plan;
    trial.mergedAttachments = false;
    plan.mergedAttachments = !fits(trial);
    trial = plan;
    trial.showsUsage = true;
    plan.showsUsage = fits(trial);
    return plan;
}

// Needs all kItems items, as it indexes them directly; callers check the count first.
PaneHeaderPriorityLayout::Widths PaneHeaderPriorityLayout::measure() const
{
    Widths widths;
    for (int slot = 0; slot < kItems; ++slot)
        widths.natural[size_t(slot)] = measured(m_items[slot], false).width();
    widths.compactAccessory = measured(m_items[Accessory], true).width();
    widths.compactSwitcher = measured(m_items[Switcher], true).width();
    return widths;
}

// Gives the plan setGeometry would use at this width, or the default plan while the row is
// incomplete.
PaneHeaderPriorityPlan PaneHeaderPriorityLayout::planFor(int width) const
{
    if (m_items.size() != kItems)
        return {};
    return decide(measure(), m_gap, m_minimumTitleWidth, width);
}

void PaneHeaderPriorityLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int PaneHeaderPriorityLayout::count() const
{
    return int(m_items.size());
}

// Qt walks a layout until it gets null, so an index out of range must return null.
QLayoutItem *PaneHeaderPriorityLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

// The caller becomes the owner of the item. With one item fewer the row is incomplete, and the
// layout stops placing anything.
QLayoutItem *PaneHeaderPriorityLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// The width is what the default plan needs. The height is the tallest item in the plan chosen for
// that width, so it does not change as the header is narrowed.
QSize PaneHeaderPriorityLayout::sizeHint() const
{
    if (m_items.size() != kItems)
        return QSize(0, 0);
    const Widths widths = measure();
    const int width = totalWidth({}, widths, m_gap, m_minimumTitleWidth);
    const PaneHeaderPriorityPlan plan = decide(widths, m_gap, m_minimumTitleWidth, width);
    int height = measured(m_items[Title], false).height();
    for (int slot : members(plan))
        height = std::max(height, measured(m_items[slot], compactAt(slot, plan)).height());
    return QSize(width, height);
}

QSize PaneHeaderPriorityLayout::minimumSize() const
{
    // The row narrows down to nothing; what is left out is its own decision.
    return QSize(0, m_items.size() == kItems ? sizeHint().height() : 0);
}

Qt::Orientations PaneHeaderPriorityLayout::expandingDirections() const
{
    return Qt::Horizontal;
}

// Fills the row from both ends and gives the title the middle. The plan is decided afresh from
// current measurements on each pass, so nothing has to be remembered between widths.
void PaneHeaderPriorityLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    if (m_items.size() != kItems)
        return;
    const Widths widths = measure();
    const PaneHeaderPriorityPlan plan = decide(widths, m_gap, m_minimumTitleWidth, rect.width());
    QList<bool> visible(kItems, false);
    visible[Title] = true;
    for (int slot : members(plan))
        if (slot != Title && widthOf(slot, plan, widths) > 0)
            visible[slot] = true;

    // Centres the item vertically at its own height: an item 18 high in a row of 40 starts 11
    // below the top.
    const auto place = [&](int slot, int left, int width) {
        const int height = measured(m_items[slot], compactAt(slot, plan)).height();
        put(m_items[slot], QRect(left, rect.top() + (rect.height() - height) / 2, width, height));
    };
    // QRect::right is the last pixel inside, so one is added to get the edge: a row from 0 with
    // width 500 gives 500.
    int right = rect.right() + 1;
    // Listed from the right edge inwards, so the switcher ends up nearest the title.
    for (int slot : {AttachMenu, AttachImages, AttachFiles, Usage, Switcher}) {
        if (!visible[slot])
            continue;
        const int width = widthOf(slot, plan, widths);
        place(slot, right - width, width);
        right -= width + m_gap;
    }
    int left = rect.left();
    for (int slot : {Mark, Role, Accessory}) {
        if (!visible[slot])
            continue;
        const int width = widthOf(slot, plan, widths);
        place(slot, left, width);
        left += width + m_gap;
    }
    // Both edges already have a gap taken off. With a row of 500, gap 8, a switcher of 150 and a
    // mark of 8, the title may use 16 to 342, or 326, unless kTitleCap is smaller. If the two
    // groups meet, the width is held at zero instead of going negative.
    const int room = std::clamp(right - left, 0, kTitleCap);
    put(m_items[Title], QRect(left, rect.top(), room, rect.height()));
    // Each pass parks what it does not show; otherwise an item dropped since the last pass would
    // keep its old place over the others.
    for (int slot = 0; slot < kItems; ++slot)
        if (!visible[slot])
            put(m_items[slot], kParked);
}

PaneHeaderWidthViewport::PaneHeaderWidthViewport(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pane-header-viewport"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

// Signals only when the width crosses the threshold, which itself counts as fitting. The new state
// is stored before the signal, so a slot that reads it gets the current value.
void PaneHeaderWidthViewport::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool fits = event->size().width() >= kHostUsageMinimumWidth;
    if (fits == m_fitsHostUsage)
        return;
    m_fitsHostUsage = fits;
    emit fitsHostUsageChanged(fits);
}

// Gives nothing for a pane outside a crew, where a blank crew id counts as none, or when there are
// no workers to count. A team summary takes precedence, with negative counts raised to zero.
// Without one the group's rows are counted and managers skipped: a manager with two workers, one
// of them working, gives 1 of 2.
std::optional<PaneHeaderWorkerActivity>
PaneHeaderWorkerActivity::resolve(const TerminalViewerCore::PaneRow &row,
                                  const TerminalViewerCore::PaneGroup &group,
                                  const std::optional<BrivaneCore::TeamSummary> &teamSummary)
{
    if (row.crewId.value_or(QString()).trimmed().isEmpty() && !group.id.startsWith(u"crew:"_s))
        return std::nullopt;
    PaneHeaderWorkerActivity activity;
    if (teamSummary) {
        activity.workingCount = std::max<qint64>(teamSummary->workingCount, 0);
        activity.totalWorkers = std::max<qint64>(teamSummary->memberCount, 0);
    } else {
        for (const TerminalViewerCore::PaneRow &member : group.rows) {
            if (member.isManager)
                continue;
            ++activity.totalWorkers;
            if (member.resolvedDisplayState() == TerminalViewerCore::PaneDisplayState::Working)
                ++activity.workingCount;
        }
    }
    if (activity.totalWorkers == 0)
        return std::nullopt;
    return activity;
}

QString PaneHeaderWorkerActivity::text() const
{
    return u"%1/%2 working"_s.arg(workingCount).arg(totalWorkers);
}

namespace {

// Changing the colour does not repaint the dot, so whoever sets it must call update afterwards.
class Dot : public QWidget
{
public:
    Dot() { setFixedSize(4, 4); }
    QColor color;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(rect()));
    }
};

} // namespace

PaneHeaderWorkerActivityBadge::PaneHeaderWorkerActivityBadge(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"pane-header-worker-activity"_s);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_dot = new Dot;
    row->addWidget(m_dot);
    m_label = new QLabel;
    QFont font = m_label->font();
    font.setPixelSize(11);
    m_label->setFont(font);
    row->addWidget(m_label);
}

// Reads the dot's own hidden flag, so the answer holds even while the badge is not on screen.
bool PaneHeaderWorkerActivityBadge::showsDot() const
{
    return !m_dot->isHidden();
}

// One working member is enough for the dot and the primary text colour; with none, the dot gives
// up its space in the row and the text is muted.
void PaneHeaderWorkerActivityBadge::setActivity(const PaneHeaderWorkerActivity &activity,
                                                const QColor &primaryText,
                                                const QColor &mutedText, bool onWallpaper)
{
    m_activity = activity;
    const bool working = activity.workingCount >= 1;
    const bool dark = GlassObservation::isDark(this);
    // The cast holds because the constructor stores nothing but a Dot in m_dot.
    static_cast<Dot *>(m_dot)->color = BrivaneUI::DesignTokens::StatusInk::ok.resolved(dark);
    m_dot->setVisible(working);
    m_dot->update();
    m_label->setText(activity.text());
    QPalette ink = m_label->palette();
    ink.setColor(QPalette::WindowText, working ? primaryText : mutedText);
    m_label->setPalette(ink);
    setHeaderTextShadow(m_label, onWallpaper);
    setAccessibleName(activity.text());
    m_dot->setAccessibleName(QString());
}

// Can be called on each update: a shadow already in place is kept, and an effect of another kind
// is replaced. The widget owns its effect and deletes the old one when a new one or null is set.
void setHeaderTextShadow(QWidget *widget, bool onWallpaper)
{
    if (!onWallpaper) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    if (qobject_cast<QGraphicsDropShadowEffect *>(widget->graphicsEffect()))
        return;
    auto *shadow = new QGraphicsDropShadowEffect;
    shadow->setColor(QColor(0, 0, 0, 102));
    shadow->setBlurRadius(2);
    shadow->setOffset(0, 1);
    widget->setGraphicsEffect(shadow);
}

} // namespace VaskelDesktop
