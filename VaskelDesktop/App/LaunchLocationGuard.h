#pragma once

#include <LaunchLocationCore/ApplicationBundleReplacement.h>
#include <LaunchLocationCore/LaunchLocation.h>

#include <QCoro/QCoroTask>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QMessageBox;

/// Keeps the console running from its installed copy under the install prefix: at start-up a
/// release build older than the installed copy hands over to it, and a copy started from the
/// Downloads folder or an AppImage offers to move itself into the install prefix and relaunch
/// from there. Main thread; the alerts are modal.
namespace VaskelDesktop::LaunchLocationGuard {

inline constexpr auto kRedirectTitleKey = "macos.launch_redirect.title";
inline constexpr auto kRedirectMessageKey = "macos.launch_redirect.message";
inline constexpr auto kRedirectOpenKey = "macos.launch_redirect.open_current";
inline constexpr auto kRedirectQuitKey = "macos.launch_redirect.quit";
/// Its text takes the install prefix as %1.
inline constexpr auto kMoveTitleKey = "macos.launch_location_guard.move_vaskel_to_applications";
inline constexpr auto kMoveFailedKey = "macos.launch_location_guard.couldn_t_move_vaskel";

/// The shell that runs the relaunch script, and the script's name (its $0).
inline constexpr auto kShell = "/bin/sh";
inline constexpr auto kRelaunchScriptName = "vaskel-relaunch";
/// What the relaunch script waits for: this many checks of the old process, this far apart.
inline constexpr int kRelaunchChecks = 100;
/// How long the Downloads folder lookup may take.
inline constexpr std::chrono::seconds kDownloadsToolTimeout{2};

/// A modal alert: its texts and its buttons in order (none: a single OK).
struct Alert
{
    enum class Style { Informational, Warning };

    QString messageText;
    QString informativeText;
    QStringList buttons;
    Style style = Style::Informational;

    friend bool operator==(const Alert &, const Alert &) = default;
};

/// What the guard reads and does outside itself. `liveHost()` is this process; tests script it.
struct Host
{
    /// The install tree this process runs from.
    QString bundlePath;
    /// Where a relocated copy came from; absent (nothing relocates a copy here).
    std::optional<QString> originalBundlePath;
    /// The installed copy: the install prefix compiled in.
    QString canonicalPath;
    LaunchLocationCore::LaunchPlaces places;
    /// The account's freedesktop trash, where a replaced installed copy goes.
    QString trashDirectory;
    qint64 processId = 0;
    /// A key of this build's information dictionary (`AppBuildInfo`); empty when missing.
    std::function<QString(const QString &key)> info;
    /// Shows the alert modally; the index of the button chosen, -1 for none.
    std::function<int(const Alert &)> presentAlert;
    /// Starts a program detached, its input and output on the null device; true when it started.
    std::function<bool(const QString &program, const QStringList &arguments)> startDetached;
    /// Asks the application to quit; takes effect once its event loop runs.
    std::function<void()> terminate;
    std::shared_ptr<LaunchLocationCore::ApplicationBundleReplacement::FileManager> fileManager;
};

/// This process: its tree, the install prefix, the trash of the account it was started by,
/// modal message boxes and `startDetachedAsLaunched`. `places` is left empty; `launchPlaces`
/// finds them. Needs the application object.
Host liveHost();

/// Starts `program` detached, its input and output on the null device, with the environment
/// this process was started with and none of its descriptors beyond the standard three. For the
/// way out only: from then on no program this process starts inherits a descriptor.
bool startDetachedAsLaunched(const QString &program, const QStringList &arguments);

/// The environment this process was started with, before start-up rewrote its own, from the
/// NUL-separated bytes of /proc/self/environ; `fallback` when they hold no variable.
QProcessEnvironment launchEnvironment(const QByteArray &environ,
                                      const QProcessEnvironment &fallback);
QProcessEnvironment launchEnvironment();

/// The Downloads folder (asked of `downloadsTool` with "DOWNLOAD", as the account of
/// `environment`) and the AppImage mount of `environment`. Waits at most
/// `kDownloadsToolTimeout` for the tool without blocking the event loop.
QCoro::Task<LaunchLocationCore::LaunchPlaces>
launchPlaces(QProcessEnvironment environment,
             QString downloadsTool = QStringLiteral("xdg-user-dir"));

Alert redirectAlert();
/// The move offer for a copy at `location`, naming the install prefix `canonicalPath`.
Alert moveOfferAlert(LaunchLocationCore::LaunchLocation location, const QString &canonicalPath);
Alert moveFailureAlert(const QString &description);

/// The arguments of `kShell` that relaunch the console at `destination` once the process
/// `processId` has ended: "-c", the script, `kRelaunchScriptName`, the process id, the
/// executable. The script exits 0 once it started the executable, 1 when the process did not
/// end within `kRelaunchChecks` tenths of a second or there is no executable to start.
QStringList relaunchArguments(qint64 processId, const QString &destination);

/// A message box for `alert`, its texts shown as plain text; each button carries its index in
/// the property "alertButtonIndex". The first button is the default, a second one the escape.
std::unique_ptr<QMessageBox> messageBox(const Alert &alert);
/// Shows `messageBox(alert)` modally; the index of the button chosen, -1 for none.
int presentAlertModally(const Alert &alert);

/// The start-up redirect: a release build running from elsewhere than the installed copy, with
/// a lower build number than it, shows the redirect alert, starts the installed copy when asked
/// and asks the application to quit either way. True when the alert was shown: start-up must
/// then skip its remaining steps.
bool redirectToInstalledCopyIfNeeded(const Host &host);
bool redirectToInstalledCopyIfNeeded();

/// Offers to move a copy that is not installed into the install prefix. True when it was moved
/// and the relaunch started (the application is then quitting); false otherwise, after showing
/// why when the move failed.
bool offerMoveToApplications(const QString &bundlePath,
                             const std::optional<QString> &originalBundlePath, const Host &host);

/// Replaces the installed copy with the tree at `sourcePath`, starts the relaunch and asks the
/// application to quit. The error is the description to show; a replacement that succeeded
/// stays when only the relaunch could not start.
std::expected<void, QString> moveToApplicationsAndRelaunch(const QString &sourcePath,
                                                           const Host &host);

/// The launch-location offer of the window bootstrap: `provision` (the daemon ping) first in a
/// release build, then `offerMoveToApplications` for a copy that is not installed.
QCoro::Task<> offerAtStartup(std::function<QCoro::Task<>()> provision);
/// The same with `host`, whose `places` are used as given.
QCoro::Task<> offerAtStartup(std::function<QCoro::Task<>()> provision, Host host);

} // namespace VaskelDesktop::LaunchLocationGuard
