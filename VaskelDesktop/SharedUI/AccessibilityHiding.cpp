#include "SharedUI/AccessibilityHiding.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace VaskelDesktop {

namespace {

// Stands in for a covered widget towards assistive technology: invisible, with no children.
class HiddenAccessible : public QAccessibleWidget
{
public:
    explicit HiddenAccessible(QWidget *widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

void dropAccessibleInterface(QWidget *widget)
{
    if (QAccessibleInterface *current = QAccessible::queryAccessibleInterface(widget))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

} // namespace

// Qt keeps one interface per object; replacing it is the only way to take a stock widget out
// of the tree.
void hideFromAccessibility(QWidget *widget)
{
    dropAccessibleInterface(widget);
    QAccessible::registerAccessibleInterface(new HiddenAccessible(widget));
    QAccessibleEvent hidden(widget, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
}

void showToAccessibility(QWidget *widget)
{
    dropAccessibleInterface(widget); // the stock interface comes back on the next query
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace VaskelDesktop
