#pragma once

#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Developer and test homes, and the user service units that test runs leave behind pointing
/// into them. Units live in `<home>/.config/systemd/user/`; a unit's label is its file name
/// without ".service", and what it points into is read from its ExecStart= and Environment=
/// lines. Neither function throws nor ends the process.
namespace DaemonProvisionCore::DevHomeMigration {

/// The file that marks a developer or test home.
inline constexpr auto creatorMarkerName = ".vaskel-creator";
/// Where development private homes live below an account's home when XDG_DATA_HOME is unset.
inline constexpr auto devHomeRootComponent = ".local/share/VaskelDesktopDev";

/// Runs a service-manager call (launchd-style verbs) with its output captured.
using LaunchctlRunner = std::function<DesktopIsolationCore::DesktopIsolation::LaunchctlResult(
    const QStringList &arguments)>;
/// The text of a directory's creator marker file; absent when it cannot be read.
using CreatorMarkerReader = std::function<std::optional<QString>(const QString &directory)>;

/// A test unit found pointing into a development home.
struct Poisoned
{
    QString label;
    QString devHome;

    friend bool operator==(const Poisoned &, const Poisoned &) = default;
};

/// The folder holding development private homes: `$XDG_DATA_HOME/VaskelDesktopDev` when
/// `environment` sets XDG_DATA_HOME to an absolute path, else `homeDirectory` joined with
/// `devHomeRootComponent`.
QString devHomeRoot(const QString &homeDirectory,
                    const DesktopIsolationCore::Environment &environment);

/// The first unit (by file name) whose label begins with "com.vaskel.daemon.test." and that
/// points into a development home under `devHomeRoot`; it is booted out through `runLaunchctl`
/// ("bootout gui/<uid>/<label>") and returned. Absent when there is none.
std::optional<Poisoned> migrateIfPoisoned(const QString &homeDirectory, uint uid,
                                          const DesktopIsolationCore::Environment &environment,
                                          const LaunchctlRunner &runLaunchctl);

/// Boots out every test unit that points into a directory marked by a creator marker (the
/// directory itself or one of its ancestors, as `creatorMarker` reads them). Returns the labels
/// whose bootout succeeded, in file-name order.
QStringList bootoutStaleTestJobs(const QString &homeDirectory, uint uid,
                                 const CreatorMarkerReader &creatorMarker,
                                 const LaunchctlRunner &runLaunchctl);

} // namespace DaemonProvisionCore::DevHomeMigration
