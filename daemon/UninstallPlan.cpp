#include "UninstallPlan.h"

#include "DaemonFiles.h"
#include "DaemonInstance.h"
#include "DaemonPaths.h"
#include "ServiceUnit.h"

#include <BrivaneCore/BrandKit.h>
#include <BrivaneCore/JsonObject.h>
#include <DesktopIsolationCore/Environment.h>
#include <HostPlatform/ServiceControl.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Daemon {

namespace {

using DesktopIsolationCore::joinPath;

constexpr auto kUnitKey = "service-unit";
constexpr auto kLoginItemKey = "login-item";
constexpr auto kProgramsKey = "daemon-programs";
constexpr auto kLocalDataKey = "local-data";
/// The console's start-at-login entry is named after its desktop file.
constexpr auto kConsoleAppId = "dev.nelvar.desktop";
constexpr std::chrono::milliseconds kStopWait = 10s;
constexpr std::chrono::milliseconds kStopPoll = 50ms;

using Result = std::expected<void, QString>;

/// What is at a path, links not followed.
struct Entry
{
    enum class Kind { Missing, Link, File, Folder, Other };
    Kind kind = Kind::Missing;
    bool ownedByUser = false;
};

Entry entryAt(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    Entry entry;
    entry.ownedByUser = info.st_uid == ::getuid();
    if (S_ISLNK(info.st_mode))
        entry.kind = Entry::Kind::Link;
    else if (S_ISREG(info.st_mode))
        entry.kind = Entry::Kind::File;
    else if (S_ISDIR(info.st_mode))
        entry.kind = Entry::Kind::Folder;
    else
        entry.kind = Entry::Kind::Other;
    return entry;
}

/// Why an entry of `expected` kind at `path` cannot be proven ours; absent when it can.
std::optional<QString> refusal(const QString &path, const Entry &entry, Entry::Kind expected)
{
    if (entry.kind == Entry::Kind::Link) {
        return u"a symbolic link to "_s + QFile::symLinkTarget(path) +
               u"; links are not followed"_s;
    }
    if (entry.kind != expected)
        return expected == Entry::Kind::Folder ? u"not a folder"_s : u"not a regular file"_s;
    if (!entry.ownedByUser)
        return u"owned by another user"_s;
    return std::nullopt;
}

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n');
}

struct Planned
{
    QList<UninstallItem> willRemove;
    QList<UninstallItem> retained;

    void add(UninstallItem item, const std::optional<QString> &why)
    {
        item.reason = why;
        (why ? retained : willRemove).append(std::move(item));
    }
};

void planUnit(Planned &planned, const UninstallScope &scope)
{
    const Entry entry = entryAt(scope.unitFile);
    if (entry.kind == Entry::Kind::Missing)
        return;
    std::optional<QString> why = refusal(scope.unitFile, entry, Entry::Kind::File);
    const QString ours = ServiceUnit::environmentLine(u"VASKEL_HOME"_s, scope.dataHome);
    if (!why && !linesOf(scope.unitFile).contains(ours))
        why = u"does not start the daemon of this data home"_s;
    planned.add({QString::fromLatin1(kUnitKey), u"unit"_s, scope.unitFile, u"Daemon service"_s, {}},
                why);
}

void planLoginItem(Planned &planned, const UninstallScope &scope)
{
    const Entry entry = entryAt(scope.autostartFile);
    if (entry.kind == Entry::Kind::Missing)
        return;
    std::optional<QString> why = refusal(scope.autostartFile, entry, Entry::Kind::File);
    const QStringList lines = linesOf(scope.autostartFile);
    if (!why && (!lines.contains(u"[Desktop Entry]"_s) ||
                 !lines.contains(u"Name="_s + QString(BrivaneCore::BrandKit::displayName))))
        why = u"not the console's start-at-login entry"_s;
    planned.add({QString::fromLatin1(kLoginItemKey),
                 u"file"_s,
                 scope.autostartFile,
                 u"Start at login"_s,
                 {}},
                why);
}

void planData(Planned &planned, const UninstallScope &scope, bool removeLocalData)
{
    const Entry home = entryAt(scope.dataHome);
    if (home.kind == Entry::Kind::Missing)
        return;
    const std::optional<QString> homeRefusal = refusal(scope.dataHome, home, Entry::Kind::Folder);
    if (removeLocalData) {
        planned.add(
            {QString::fromLatin1(kLocalDataKey), u"folder"_s, scope.dataHome, u"Local data"_s, {}},
            homeRefusal);
        // Everything inside goes with the data home.
        if (!homeRefusal)
            return;
    }
    const QString programs = joinPath(scope.dataHome, u"bin"_s);
    const Entry bin = entryAt(programs);
    if (bin.kind == Entry::Kind::Missing)
        return;
    const std::optional<QString> why = homeRefusal ? u"inside a data home that is "_s + *homeRefusal
                                                   : refusal(programs, bin, Entry::Kind::Folder);
    planned.add({QString::fromLatin1(kProgramsKey),
                 u"folder"_s,
                 programs,
                 u"Installed daemon and command-line tools"_s,
                 {}},
                why);
}

QString planDigest(const UninstallPlan &plan)
{
    QJsonObject content = plan.toJson();
    content.remove(u"planId"_s);
    const QByteArray bytes = QJsonDocument(content).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

/// The path each key may name in this scope; anything else in a journal is refused.
QString allowedPath(const UninstallScope &scope, const QString &key)
{
    if (key == QLatin1StringView(kUnitKey))
        return scope.unitFile;
    if (key == QLatin1StringView(kLoginItemKey))
        return scope.autostartFile;
    if (key == QLatin1StringView(kProgramsKey))
        return joinPath(scope.dataHome, u"bin"_s);
    if (key == QLatin1StringView(kLocalDataKey))
        return scope.dataHome;
    return {};
}

int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString errorText(const QString &path, int error)
{
    return path + u": "_s + qt_error_string(error);
}

/// Removes `name` in the folder `parentFd`; `shown` is its path for messages.
Result removeAt(int parentFd, const QByteArray &name, dev_t device, const QString &shown)
{
    struct stat info
    {
    };
    if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Result() : std::unexpected(errorText(shown, errno));
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(parentFd, name.constData(), 0) != 0 && errno != ENOENT)
            return std::unexpected(errorText(shown, errno));
        return {};
    }
    if (info.st_dev != device)
        return std::unexpected(shown + u" is on another file system"_s);
    const int fd =
        ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(errorText(shown, errno));
    DIR *folder = ::fdopendir(fd);
    if (!folder) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(errorText(shown, error));
    }
    // Names first: removing entries while reading the folder may skip some.
    QList<QByteArray> children;
    while (const dirent *child = ::readdir(folder)) {
        const QByteArray childName(child->d_name);
        if (childName != "." && childName != "..")
            children << childName;
    }
    Result removed;
    for (const QByteArray &child : std::as_const(children)) {
        removed = removeAt(::dirfd(folder), child, device, shown + u'/' + QFile::decodeName(child));
        if (!removed)
            break;
    }
    ::closedir(folder);
    if (!removed)
        return removed;
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return std::unexpected(errorText(shown, errno));
    return {};
}

/// Removes the regular file at `path`; refuses anything else that is there now.
Result removeFile(const QString &path)
{
    const int parentFd = openFolder(QFileInfo(path).absolutePath());
    if (parentFd < 0)
        return errno == ENOENT ? Result() : std::unexpected(errorText(path, errno));
    const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
    Result removed;
    struct stat info
    {
    };
    if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            removed = std::unexpected(errorText(path, errno));
    } else if (!S_ISREG(info.st_mode)) {
        removed = std::unexpected(path + u" is no longer a regular file"_s);
    } else if (::unlinkat(parentFd, name.constData(), 0) != 0 && errno != ENOENT) {
        removed = std::unexpected(errorText(path, errno));
    }
    ::close(parentFd);
    return removed;
}

struct Journal
{
    UninstallPlan plan;
    QStringList done;
};

std::optional<Journal> readJournal(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto object = BrivaneCore::parseJsonObject(file.readAll());
    if (!object)
        return std::nullopt;
    auto plan = UninstallPlan::fromJson(object->value(u"plan"_s));
    if (!plan)
        return std::nullopt;
    Journal journal{std::move(*plan), {}};
    for (const QJsonValue &key : object->value(u"done"_s).toArray())
        journal.done << key.toString();
    return journal;
}

Result writeJournal(const QString &path, const Journal &journal)
{
    if (const auto refused = makePrivateFolder(QFileInfo(path).absolutePath()))
        return std::unexpected(*refused);
    const QJsonObject object{{u"plan"_s, journal.plan.toJson()},
                             {u"done"_s, QJsonArray::fromStringList(journal.done)}};
    return writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact), 0600);
}

/// Ends the daemon of this data home, if one runs, and waits until it let go of its lock.
Result stopDaemon(const UninstallScope &scope)
{
    if (!InstanceLock::isHeld(scope.lockFile))
        return {};
    const std::optional<qint64> pid = readPidFile(scope.pidFile);
    if (!pid)
        return std::unexpected(u"a daemon is running but "_s + scope.pidFile +
                               u" names no process; stop it and retry"_s);
    if (::kill(pid_t(*pid), SIGTERM) != 0 && errno != ESRCH)
        return std::unexpected(u"cannot stop the daemon (pid "_s + QString::number(*pid) +
                               u"): "_s + qt_error_string(errno));
    QElapsedTimer waited;
    waited.start();
    while (InstanceLock::isHeld(scope.lockFile)) {
        if (std::chrono::milliseconds(waited.elapsed()) > kStopWait)
            return std::unexpected(u"the daemon (pid "_s + QString::number(*pid) +
                                   u") did not stop; nothing was removed"_s);
        std::this_thread::sleep_for(kStopPoll);
    }
    return {};
}

Result removeItem(const UninstallScope &scope, const UninstallItem &item)
{
    // The programs folder is reached through the data home, which must still be a real folder.
    if (item.key == QLatin1StringView(kProgramsKey) &&
        entryAt(scope.dataHome).kind != Entry::Kind::Folder)
        return std::unexpected(scope.dataHome + u" is no longer a folder"_s);
    if (item.target == u"folder"_s)
        return Uninstall::removeTree(item.locator);
    return removeFile(item.locator);
}

QString completionText(const UninstallPlan &plan)
{
    const auto count = [](qsizetype n) {
        return n == 1 ? u"1 item"_s : QString::number(n) + u" items"_s;
    };
    QString text = plan.willRemove.isEmpty() ? u"Nothing needed removing."_s
                                             : u"Removed "_s + count(plan.willRemove.size()) + u'.';
    if (!plan.retained.isEmpty())
        text += u" Left "_s + count(plan.retained.size()) + u" in place."_s;
    return text;
}

} // namespace

QJsonObject UninstallPlan::toJson() const
{
    return {{u"planId"_s, planId},
            {u"removeLocalData"_s, removeLocalData},
            {u"willRemove"_s, BrivaneCore::toJsonArray(willRemove)},
            {u"retained"_s, BrivaneCore::toJsonArray(retained)},
            {u"manualTCC"_s, QJsonArray()},
            {u"notice"_s, notice}};
}

BrivaneCore::Decoded<UninstallPlan> UninstallPlan::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("UninstallPlan"));
    UninstallPlan plan;
    plan.planId = reader.requiredString(QLatin1StringView("planId"));
    plan.removeLocalData = reader.requiredBool(QLatin1StringView("removeLocalData"));
    plan.willRemove = reader.requiredList<UninstallItem>(QLatin1StringView("willRemove"));
    plan.retained = reader.requiredList<UninstallItem>(QLatin1StringView("retained"));
    plan.notice = reader.requiredString(QLatin1StringView("notice"));
    return reader.finish(std::move(plan));
}

QJsonObject UninstallExecution::toJson() const
{
    return {
        {u"plan"_s, plan.toJson()}, {u"fullyClean"_s, fullyClean}, {u"completion"_s, completion}};
}

UninstallScope UninstallScope::resolve(const DesktopIsolationCore::Environment &environment,
                                       const QString &home)
{
    const DaemonPaths paths = DaemonPaths::resolve(environment, home);
    const QString account = environment.value(u"HOME"_s, home);
    QString config = environment.value(u"XDG_CONFIG_HOME"_s);
    if (!config.startsWith(u'/'))
        config = joinPath(account, u".config"_s);

    UninstallScope scope;
    scope.environment = environment;
    scope.dataHome = paths.dataHome;
    const QString label = daemonServiceLabel(environment, home);
    scope.unitName = label + u".service"_s;
    scope.unitFile = serviceUnitPath(environment, home, label);
    scope.autostartFile =
        joinPath(config, u"autostart/"_s + QLatin1StringView(kConsoleAppId) + u".desktop"_s);
    // Beside the log folder: <state>/Nelvar/uninstall-journal.json.
    scope.journalFile = QDir::cleanPath(paths.logFile + u"/../../uninstall-journal.json"_s);
    scope.lockFile = paths.lockFile;
    scope.pidFile = paths.pidFile;
    return scope;
}

namespace Uninstall {

UninstallPlan plan(const UninstallScope &scope, bool removeLocalData)
{
    Planned planned;
    planUnit(planned, scope);
    planLoginItem(planned, scope);
    planData(planned, scope, removeLocalData);

    UninstallPlan plan;
    plan.removeLocalData = removeLocalData;
    plan.willRemove = planned.willRemove;
    plan.retained = planned.retained;
    plan.notice = u"The daemon is stopped before anything is removed. "_s +
                  (removeLocalData ? u"Local data in "_s + scope.dataHome + u" is deleted."_s
                                   : u"Local data in "_s + scope.dataHome + u" is kept."_s);
    plan.planId = planDigest(plan);
    return plan;
}

std::expected<UninstallExecution, QString> execute(const UninstallScope &scope,
                                                   const QString &planId, bool removeLocalData)
{
    Journal journal;
    if (auto recorded = readJournal(scope.journalFile);
        recorded && recorded->plan.planId == planId) {
        journal = std::move(*recorded);
    } else {
        journal.plan = plan(scope, removeLocalData);
        if (journal.plan.planId != planId)
            return std::unexpected(
                u"The uninstall plan changed since it was shown. Preview it again."_s);
    }
    if (journal.plan.removeLocalData != removeLocalData)
        return std::unexpected(u"This plan was made "_s +
                               (journal.plan.removeLocalData ? u"with"_s : u"without"_s) +
                               u" the local data. Preview it again."_s);
    for (const UninstallItem &item : std::as_const(journal.plan.willRemove)) {
        if (item.locator != allowedPath(scope, item.key))
            return std::unexpected(u"The uninstall journal names "_s + item.locator +
                                   u", which is not this installation's. Preview it again."_s);
    }
    if (const Result written = writeJournal(scope.journalFile, journal); !written)
        return std::unexpected(u"cannot record the uninstall: "_s + written.error());

    const auto pending = [&journal](const QLatin1StringView key) {
        return std::any_of(journal.plan.willRemove.cbegin(), journal.plan.willRemove.cend(),
                           [&](const UninstallItem &item) { return item.key == key; }) &&
               !journal.done.contains(key);
    };
    const bool unitRegistered =
        pending(QLatin1StringView(kUnitKey)) &&
        SystemdUser::managesUnit(scope.environment, scope.unitName, scope.unitFile);
    if (unitRegistered) {
        SystemdUser::run(scope.environment, {u"disable"_s, u"--now"_s, scope.unitName});
    } else {
        // Without the user's manager a supervisor would start the stopped daemon again.
        HostPlatform::ServiceControl::SupervisedChildren(QFileInfo(scope.unitFile).absolutePath())
            .stop(scope.unitName.chopped(8));
    }
    if (const Result stopped = stopDaemon(scope); !stopped)
        return std::unexpected(stopped.error());

    for (const UninstallItem &item : std::as_const(journal.plan.willRemove)) {
        if (journal.done.contains(item.key))
            continue;
        if (const Result removed = removeItem(scope, item); !removed)
            return std::unexpected(u"Could not remove "_s + removed.error() +
                                   u". Retry to continue."_s);
        journal.done << item.key;
        if (const Result written = writeJournal(scope.journalFile, journal); !written)
            return std::unexpected(u"cannot record the uninstall: "_s + written.error());
    }
    if (unitRegistered)
        SystemdUser::run(scope.environment, {u"daemon-reload"_s});
    QFile::remove(scope.journalFile);

    UninstallExecution execution;
    execution.plan = journal.plan;
    execution.fullyClean = journal.plan.retained.isEmpty();
    execution.completion = completionText(journal.plan);
    return execution;
}

std::expected<void, QString> removeTree(const QString &path)
{
    const QFileInfo info(path);
    const int parentFd = openFolder(info.absolutePath());
    if (parentFd < 0)
        return errno == ENOENT ? Result() : std::unexpected(errorText(path, errno));
    const QByteArray name = QFile::encodeName(info.fileName());
    Result removed;
    struct stat top
    {
    };
    if (::fstatat(parentFd, name.constData(), &top, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            removed = std::unexpected(errorText(path, errno));
    } else if (S_ISLNK(top.st_mode)) {
        removed = std::unexpected(path + u" is a symbolic link; it is not followed"_s);
    } else {
        removed = removeAt(parentFd, name, top.st_dev, path);
    }
    ::close(parentFd);
    return removed;
}

} // namespace Uninstall

} // namespace Daemon
