/*
 * Picks the per-user state directory from the environment and from what exists on disk. resolve
 * tries an explicit home variable, then the canonical directory, then an existing legacy one, and
 * falls back to the canonical path when none is found. Nothing is created or remembered between
 * calls.
 */
#include "DataHome.h"

#include <QFileInfo>

namespace DesktopIsolationCore::DataHome {

QStringList legacyStateDirNames()
{
    return {QStringLiteral(".brivane"), QStringLiteral(".vaskel")};
}

QStringList legacyHomeEnvVars()
{
    return {QStringLiteral("BRIVANE_HOME"), QStringLiteral("VASKEL_HOME"),
            QStringLiteral("PLIMSOR_HOME")};
}

std::optional<QString> explicitHome(const Environment &environment)
{
    const QStringList names = QStringList{QString::fromLatin1(homeEnvVar)} + legacyHomeEnvVars();
    for (const QString &name : names) {
        const auto it = environment.constFind(name);
        // A variable that is set but empty counts as unset, so the search moves on to the next
        // name.
        if (it != environment.constEnd() && !it->isEmpty())
            return *it;
    }
    return std::nullopt;
}

QString canonicalHome(const QString &account)
{
    return joinPath(account, QString::fromLatin1(stateDirName));
}

QStringList legacyHomes(const QString &account)
{
    QStringList homes;
    for (const QString &name : legacyStateDirNames())
        homes << joinPath(account, name);
    return homes;
}

std::optional<QString> existingLegacyHome(const QString &account)
{
    for (const QString &candidate : legacyHomes(account)) {
        const QFileInfo info(candidate);
        // isDir follows links, so a link to a directory has to be ruled out separately.
        if (info.isDir() && !info.isSymLink())
            return candidate;
    }
    return std::nullopt;
}

QString resolve(const Environment &environment, const QString &home)
{
    const QString account = environment.value(QStringLiteral("HOME"), home);
    const QString canonical = canonicalHome(account);
    QStringList legacy;
    for (const QString &candidate : legacyHomes(account))
        legacy << standardizedPath(candidate);

    if (const auto named = explicitHome(environment)) {
        // A variable that names a legacy home does not settle the matter: with
        // VASKEL_HOME=/home/u/.vaskel and an existing /home/u/.nelvar, the result is
        // /home/u/.nelvar.
        if (!legacy.contains(standardizedPath(*named)))
            return *named;
    }
    if (QFileInfo(canonical).isDir())
        return canonical;
    if (const auto old = existingLegacyHome(account))
        return *old;
    return canonical;
}

} // namespace DesktopIsolationCore::DataHome
