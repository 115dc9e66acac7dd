#pragma once

#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/UninstallItem.h>
#include <DesktopIsolationCore/Environment.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace Daemon {

using BrivaneCore::UninstallItem;

/// What an uninstall will do, as the dry run prints it. There are no privacy grants to remove
/// by hand on this platform, so "manualTCC" is always empty.
struct UninstallPlan
{
    /// A digest of everything below: a plan whose entries or their state changed gets another.
    QString planId;
    bool removeLocalData = false;
    QList<UninstallItem> willRemove;
    QList<UninstallItem> retained;
    QString notice;

    QJsonObject toJson() const;
    static BrivaneCore::Decoded<UninstallPlan> fromJson(const QJsonValue &value);

    bool operator==(const UninstallPlan &) const = default;
};

/// Where the uninstall looks. It removes nothing outside these paths.
struct UninstallScope
{
    DesktopIsolationCore::Environment environment;
    QString dataHome;
    /// The daemon's systemd user unit and its name.
    QString unitFile;
    QString unitName;
    /// The console's start-at-login entry.
    QString autostartFile;
    /// Records an execution in progress, so that a retry with the same plan id resumes it;
    /// outside the data home, which the execution may remove.
    QString journalFile;
    QString lockFile;
    QString pidFile;

    /// The scope for the data home and account of `environment`; `home` is the account
    /// directory without `HOME`.
    static UninstallScope resolve(const DesktopIsolationCore::Environment &environment,
                                  const QString &home);
};

/// What an execution reports when it ran to its end.
struct UninstallExecution
{
    UninstallPlan plan;
    /// Everything was removed and nothing retained.
    bool fullyClean = false;
    QString completion;

    QJsonObject toJson() const;

    bool operator==(const UninstallExecution &) const = default;
};

namespace Uninstall {

/// The plan for `scope` as the file system stands now. Only what is proven to be this
/// installation's goes under "willRemove": a real folder or regular file of this user, a unit
/// that starts the daemon of this data home, the console's own login entry. Symbolic links are
/// retained and never followed.
UninstallPlan plan(const UninstallScope &scope, bool removeLocalData);

/// Carries out the plan whose id is `planId`: the one a dry run would print now, or the one an
/// interrupted execution recorded in the journal. Stops the daemon, then removes each entry
/// of "willRemove" and nothing else, recording progress in the journal. Fails with the text
/// for the user when the plan changed, the daemon does not stop, or a removal fails (the
/// journal then stays for a retry).
std::expected<UninstallExecution, QString> execute(const UninstallScope &scope,
                                                   const QString &planId, bool removeLocalData);

/// Removes `path` and, when it is a real folder, everything in it, without following a
/// symbolic link anywhere (a link is removed as a link) or crossing into another file system.
/// Fails when `path` itself is a link.
std::expected<void, QString> removeTree(const QString &path);

} // namespace Uninstall

} // namespace Daemon
