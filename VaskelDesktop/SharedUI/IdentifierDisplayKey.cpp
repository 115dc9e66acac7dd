/*
 * Hands an identifier shortener down a widget tree by storing it as a dynamic property on the
 * widget at the top. Reading climbs from a widget through its parents, so the nearest setting wins
 * and a widget added later finds it too.
 */
#include "SharedUI/IdentifierDisplayKey.h"

#include "SharedUI/CompactIdentifierLabel.h"

#include <QVariant>
#include <QWidget>

namespace VaskelDesktop::IdentifierDisplayKey {

namespace {

constexpr auto kProperty = "vaskelIdentifierDisplay";

} // namespace

const BrivaneCore::IdentifierDisplay &defaultValue()
{
    static const BrivaneCore::IdentifierDisplay display{QStringList{}};
    return display;
}

void setValue(QWidget *subtree, const BrivaneCore::IdentifierDisplay &display)
{
    if (!subtree)
        return;
    subtree->setProperty(kProperty, QVariant::fromValue(display));
    // findChildren leaves out the widget it is called on, so a subtree that is itself a label is
    // refreshed here.
    if (auto *view = qobject_cast<CompactIdentifierLabel *>(subtree))
        view->refresh();
    const auto views = subtree->findChildren<CompactIdentifierLabel *>();
    for (CompactIdentifierLabel *view : views)
        view->refresh();
}

BrivaneCore::IdentifierDisplay value(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant set = w->property(kProperty);
        if (set.isValid())
            return set.value<BrivaneCore::IdentifierDisplay>();
    }
    return defaultValue();
}

} // namespace VaskelDesktop::IdentifierDisplayKey
