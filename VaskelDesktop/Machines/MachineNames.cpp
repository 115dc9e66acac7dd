/*
 * Replaces machine names that tell the user nothing with a fallback text, for remote machines and
 * this computer alike.
 */
#include "Machines/MachineNames.h"

#include "SharedUI/LanguageManager.h"

#include <QRegularExpression>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::MachineNames {

QString normalized(const std::optional<QString> &name, const QString &fallback)
{
    const QString trimmed = name.value_or(QString()).trimmed();
    static const QRegularExpression generic(u"^Mac #[0-9]+$"_s);
    // "Studio.LOCAL" falls back because the ending is compared in lower case; "mac #12" is kept
    // because the pattern is case-sensitive.
    if (trimmed.isEmpty() || trimmed.toLower().endsWith(u".local"_s) ||
        generic.match(trimmed).hasMatch())
        return fallback;
    return trimmed;
}

QString thisMachineDisplayName()
{
    return normalized(QSysInfo::machineHostName(),
                      LanguageManager::localized("macos.machine.unnamed"));
}

} // namespace VaskelDesktop::MachineNames
