#pragma once

#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Clean-up of two traces that test runs leave behind at start-up: a production user unit
/// that carries a test label and points into a test home below the development root, and idle
/// test units that point into such homes. A home the developer application created carries a
/// creator marker and is never touched; a unit with a running process is never stopped.
/// Units live in `<home>/.config/systemd/user/`; a unit's service-manager label is its file name
/// without ".service", and the label it was rendered for is its "X-Label=" line. Nothing here
/// throws or reports a failure: whatever cannot be read or proven is left alone.
namespace DaemonProvisionCore::DevHomeMigration {

/// The file that marks a home the developer application created.
inline constexpr auto creatorMarkerName = ".vaskel-creator";
/// Where development private homes live below an account's home when XDG_DATA_HOME is unset.
inline constexpr auto devHomeRootComponent = ".local/share/VaskelDesktopDev";

/// Runs a service-manager call (launchd-style verbs) with its output captured.
using LaunchctlRunner = std::function<DesktopIsolationCore::DesktopIsolation::LaunchctlResult(
    const QStringList &arguments)>;
/// The text of a directory's creator marker file; absent when it cannot be read.
using CreatorMarkerReader = std::function<std::optional<QString>(const QString &directory)>;

/// A poisoned production unit that was removed.
struct Poisoned
{
    /// The test label the unit carried.
    QString label;
    /// The standardized test home it pointed at.
    QString devHome;

    friend bool operator==(const Poisoned &, const Poisoned &) = default;
};

/// The folder holding development private homes: `$XDG_DATA_HOME/VaskelDesktopDev` when
/// `environment` sets XDG_DATA_HOME to an absolute path, else `homeDirectory` joined with
/// `devHomeRootComponent`.
QString devHomeRoot(const QString &homeDirectory,
                    const DesktopIsolationCore::Environment &environment);

/// The value of `key` in unit text: "Label" reads the "X-Label=" line, any other key the
/// variable of that name on an "Environment=" line. Absent when the text has none.
std::optional<QString> unitValue(const QString &key, const QString &unitText);

/// The development home `program` lies in: `devRoot`, "/" and the first component below it.
std::optional<QString> devHome(const QString &program, const QString &devRoot);

/// The labels of list output ("pid<TAB>status<TAB>label" lines) that begin with the test prefix.
QStringList testJobLabels(const QString &listOutput);

/// Whether print output shows no running process.
bool isIdle(const QString &printOutput);

/// The pure test: a test label, a VASKEL_HOME below `devRoot` (not the root itself), no creator
/// marker in that home and no production install give the label and the standardized home.
std::optional<Poisoned> poisoned(const QString &unitText, const QString &devRoot,
                                 const CreatorMarkerReader &creatorMarker,
                                 bool canonicalDaemonInstalled);

/// Removes the production unit file when it is poisoned and its service is either not
/// registered or registered, idle, and running a program of that same test home (then it is
/// booted out first). The file is removed only when its bytes are still the ones examined.
/// Returns what was removed.
std::optional<Poisoned> migrateIfPoisoned(const QString &homeDirectory, uint uid,
                                          const DesktopIsolationCore::Environment &environment,
                                          const LaunchctlRunner &runLaunchctl);

/// Boots out every listed test unit that is registered, idle, runs a program inside a
/// development home under the development root, and whose home has no creator marker. Returns
/// the labels whose bootout succeeded, in list order.
QStringList bootoutStaleTestJobs(const QString &homeDirectory, uint uid,
                                 const CreatorMarkerReader &creatorMarker,
                                 const LaunchctlRunner &runLaunchctl,
                                 const DesktopIsolationCore::Environment &environment =
                                     DesktopIsolationCore::processEnvironment());

} // namespace DaemonProvisionCore::DevHomeMigration
