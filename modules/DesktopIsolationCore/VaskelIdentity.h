#pragma once

#include "Environment.h"

#include <optional>

/// Which data home the application uses, whether this process is an isolated or test instance,
/// and whether it may provision into a given data home. Any thread may call these.
namespace DesktopIsolationCore::VaskelIdentity {

/// The daemon identity file, written by the daemon into the account's home.
struct Record
{
    QString home;
    std::optional<QString> installId;
    /// Absent as well when "pid" is not a whole number from 1 to the largest process id.
    std::optional<qint64> pid;
    std::optional<double> startedAtMs;

    /// Absent when "home" is missing, empty or not text, or any known key has the wrong type.
    static std::optional<Record> fromJson(const QByteArray &json);
};

/// What the answers depend on. `current()` reads this process; tests build their own.
struct ProcessFacts
{
    Environment environment;
    QString platformHome;
    bool testHost = false;

    static ProcessFacts current();
};

/// The data-home path of the application, computed afresh at every call: the env-derived home,
/// or the home published by a live daemon that disagrees with it.
QString resolvedDataHome();
QString resolvedDataHome(const ProcessFacts &facts);

/// True in a test host: an XCTest marker in the environment, or the Qt Test library loaded.
bool isRunningUnderXCTest();
/// True in a test host, or when `VASKEL_DESKTOP_ISOLATED` is exactly "1".
bool isIsolatedProcess();
bool isIsolatedProcess(const ProcessFacts &facts);

/// The first identity file under `platformHome` that qualifies, or absent.
std::optional<Record> readDaemonIdentity();
std::optional<Record> readDaemonIdentity(const QString &platformHome);

/// Whether a daemon with this pid counts as alive: signal 0 must be accepted. A pid that signal 0
/// is refused for (another user's process) does not count, so it cannot redirect the data home.
bool isDaemonAlive(qint64 pid);

/// Whether this process may install into `home`; `defaultHome` is the account's default data home.
bool permitsProvisioning(const QString &home, const QString &defaultHome);
bool permitsProvisioning(const QString &home, const QString &defaultHome,
                         const ProcessFacts &facts);

/// True when an explicit home variable is set and names another directory than `resolvedHome`.
bool explicitHomeWasRedirected(const QString &resolvedHome);
bool explicitHomeWasRedirected(const QString &resolvedHome, const ProcessFacts &facts);

} // namespace DesktopIsolationCore::VaskelIdentity
