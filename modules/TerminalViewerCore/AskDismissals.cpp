/*
 * Keeps the dismissed questions as one list of texts in the preferences store. `record` and
 * `contains` both form the text with `entry` and fetch the list through `stored`, so the two must
 * agree on that form for a dismissal to be found again.
 */
#include "AskDismissals.h"

#include <QVariant>

namespace TerminalViewerCore {

AskDismissals::AskDismissals(std::shared_ptr<DesktopIsolationCore::Defaults> defaults)
    : m_defaults(std::move(defaults))
{}

QString AskDismissals::entry(const QString &id, const QString &scope)
{
    // The length marks where the scope ends: scope "a" with id "bc" gives "1:abc", scope "ab" with
    // id "c" gives "2:abc".
    return QString::number(scope.toUtf8().size()) + u':' + scope + id;
}

QStringList AskDismissals::stored() const
{
    if (!m_defaults)
        return {};
    const QVariant value = m_defaults->value(kKey);
    // A list that is not one of texts reads as empty.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    QStringList entries;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return {};
        entries.append(item.toString());
    }
    return entries;
}

bool AskDismissals::contains(const QString &id, const QString &scope) const
{
    return stored().contains(entry(id, scope));
}

void AskDismissals::record(const QString &id, const QString &scope)
{
    if (!m_defaults)
        return;
    const QString added = entry(id, scope);
    QStringList entries = stored();
    entries.removeAll(added);
    entries.append(added);
    // The oldest entries are at the front, so a 501st entry pushes out the first.
    if (entries.size() > kCapacity)
        entries = entries.mid(entries.size() - kCapacity);
    m_defaults->setValue(kKey, entries);
    m_defaults->sync();
}

} // namespace TerminalViewerCore
