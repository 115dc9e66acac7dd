#pragma once

#include "App/SingleInstanceClaimer.h"

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/Environment.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QApplication;

namespace VaskelDesktop {

class SingleInstanceGuard;

/// What the launch-safety step leaves the application: a status to stop with, or the
/// single-instance guard to keep for the life of the process.
struct LaunchSafetyOutcome
{
    /// Set when the process must stop now with this status (refusals are already on standard
    /// error).
    std::optional<int> exitStatus;
    /// The application object, when the data-home migration had to open a window before the
    /// application made its own; the application then uses this one.
    std::unique_ptr<QApplication> application;
    /// Set whenever the launch goes on. Once the application object exists, `listen()` starts
    /// taking the arguments of later launches (`argumentsReceived`).
    std::unique_ptr<SingleInstanceGuard> guard;

    LaunchSafetyOutcome();
    LaunchSafetyOutcome(LaunchSafetyOutcome &&) noexcept;
    LaunchSafetyOutcome &operator=(LaunchSafetyOutcome &&) noexcept;
    ~LaunchSafetyOutcome();
};

/// Decides, once per process and before the application object exists, in which data home this
/// copy may run: refuses a production build outside its install location, re-executes a
/// development build inside a private home, gives other non-production builds an isolated home,
/// seals the isolation state, runs the data-home migration gate and takes the single-instance
/// lock. The only place besides sealing that changes the process environment.
namespace LaunchSafety {

inline constexpr int kRefusalStatus = 78;
inline constexpr int kLostClaimStatus = 1;
inline constexpr int kHandedOffStatus = 0;
inline constexpr int kClaimAttempts = 5;
/// The executable below the install prefix.
inline constexpr auto kInstalledExecutable = "bin/vaskel-desktop";
inline constexpr auto kAccountHomeName = "account-home";
inline constexpr auto kBootstrappedKey = "BRIVANE_DEV_HOME_BOOTSTRAPPED";
inline constexpr auto kBuildSmokeKey = "VASKEL_DESKTOP_BUILD_SMOKE";
inline constexpr auto kProvisionLogDirKey = "VASKEL_DESKTOP_PROVISION_LOG_DIR";
inline constexpr auto kTemporaryHomePrefix = "vaskel-desktop-move-";
inline constexpr auto kReleaseChannel = "release";

/// What the step reads of this process and does to it. `processHost()` is the real one.
struct Host
{
    /// The running executable, symbolic links resolved; stands in for the bundle path.
    QString bundlePath;
    std::optional<QString> bundleIdentifier;
    QString buildChannel;
    /// The install prefix; its `kInstalledExecutable` is the expected location.
    QString installPrefix;
    QString processHome;
    /// The account's real home from the user database.
    QString passwdHome;
    QString temporaryDirectory;
    uint uid = 0;
    /// The user's Downloads folder.
    std::function<QString()> downloadsDirectory;

    std::function<DesktopIsolationCore::Environment()> environment;
    std::function<void(const QString &name, const QString &value)> setVariable;
    std::function<void(const QString &name)> removeVariable;
    std::function<void(const QString &text)> writeError;
    /// Replaces the process image with `bundlePath` and the same arguments; returns only when
    /// that failed.
    std::function<void()> exec;
    /// Boots out the service units test runs left behind (an installed release build's repair).
    std::function<void()> repairLaunchAgents;
    std::function<DesktopIsolationCore::DesktopIsolation::SealOutcome(
        const DesktopIsolationCore::Environment &)>
        seal;
    std::function<void()> runMigrationGate;
    std::function<SingleInstanceClaimer::Result()> claim;
};

/// How `run` ended.
struct Verdict
{
    /// Absent when the launch goes on.
    std::optional<int> exitStatus;
    SingleInstanceClaimer::Result claim = SingleInstanceClaimer::Result::Unclaimed;
    bool launchedIntoTemporaryHome = false;

    friend bool operator==(const Verdict &, const Verdict &) = default;
};

/// The whole step over `host`, in its fixed order.
Verdict run(const Host &host);

/// The development bootstrap: absent when the process may go on, else the exit status after a
/// refusal (or after a failed re-execution).
std::optional<int> bootstrapDevelopmentHome(const Host &host);

/// Sets how `claimer` (its lock path set) treats a live holder, on every channel: a holder that
/// runs the same `executable` is handed `arguments` over the socket next to the lock.
void configureHandOff(SingleInstanceClaimer &claimer, const QString &executable,
                      const QStringList &arguments);

/// The expected location of the installed executable for `installPrefix`.
QString expectedLocation(const QString &installPrefix);
/// The production identifier and either the release channel or an executable inside the
/// install prefix.
bool isInstalledProduction(const std::optional<QString> &bundleIdentifier,
                           const QString &buildChannel, const QString &bundlePath,
                           const QString &installPrefix);
/// An identifier of the production one followed by "." and a channel other than release.
bool isDevelopmentIdentity(const std::optional<QString> &bundleIdentifier);
/// The refusal line (without newline) for a production identity whose resolved location is not
/// the resolved expected one; absent otherwise.
std::optional<QString> misplacedProductionRefusal(const QString &bundlePath,
                                                  const std::optional<QString> &bundleIdentifier,
                                                  const QString &expectedPath);
/// The private home of a development build at `bundlePath`: the development home root of `base`
/// (`DevHomeMigration::devHomeRoot`) followed by 24 hex digits of SHA-256 of the path.
QString developmentPrivateHome(const QString &bundlePath, const QString &base,
                               const DesktopIsolationCore::Environment &environment);
/// `path`, or absent when it is or lies inside one of the account's product homes.
std::optional<QString> nonProductionHome(const QString &path, const QString &accountHome);
/// The standardized candidate unless it is absent, empty, or the real data home or inside it;
/// else `fallback`.
QString chooseIsolatedHome(const std::optional<QString> &candidate, const QString &realHome,
                           const QString &fallback);
/// Whether the executable runs from an AppImage mount (the disk-image launch here).
bool launchedFromDiskImage(const DesktopIsolationCore::Environment &environment);
/// `xdg-user-dir DOWNLOAD`, or `<home>/Downloads` when it names nothing but the home.
QString userDownloadsDirectory(const QString &processHome);

/// This process as a host. `argv` is what a re-execution passes on; it must stay valid.
Host processHost(char **argv);

/// Runs the step for this process. `argc` and `argv` must outlive the returned application.
/// Call once, before the application object exists.
LaunchSafetyOutcome enforceLaunchSafety(int &argc, char **argv);

/// Whether the step created a temporary home for a launch from an AppImage or Downloads.
bool launchedIntoTemporaryHome();

} // namespace LaunchSafety

} // namespace VaskelDesktop
