#pragma once

#include "Environment.h"

#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

/// The isolated desktop instance: whether this process is one, where its private state lives, and
/// the one-time sealing at start-up. Any thread may call these, except `seal`, which runs once on
/// the main thread before other threads exist.
namespace DesktopIsolationCore::DesktopIsolation {

inline constexpr auto flagKey = "VASKEL_DESKTOP_ISOLATED";
inline constexpr auto requireSealedKey = "VASKEL_DESKTOP_REQUIRE_SEALED";
inline constexpr auto productionBundleIdentifier = "dev.nelvar.macos";
inline constexpr auto testLabelPrefix = "com.vaskel.daemon.test.";
/// Production variables that never reach an isolated instance's children, in order.
QStringList ambientProductionEnvKeys();
/// The XDG base folders an isolated instance and its children keep under its account home: each
/// variable with its folder relative to that home, in order.
QList<std::pair<const char *, const char *>> privateXdgFolders();

struct Context
{
    QString vaskelHome;
    QString accountHome;
    bool sealed = false;
    /// Absent when the data home lies inside one of the account's real product homes.
    std::optional<QString> launchLabel;
    QString stateDirectory;
    QString tmuxSocketDirectory;

    /// Where the instance's user service units live (its systemd user unit folder).
    QString launchAgentsDirectory() const;
    /// The unit file of the instance's own daemon service: "<launchLabel>.service" there.
    QString daemonPlistPath() const;
    QString defaultsSuitePath() const;
    QString deviceIDPath() const;

    friend bool operator==(const Context &, const Context &) = default;
};

struct SealOutcome
{
    enum class Kind { Sealed, Violation, Normal };

    Kind kind = Kind::Normal;
    std::optional<Context> context; ///< set for Sealed
    QString message;                ///< set for Violation

    static SealOutcome sealedWith(const Context &context) { return {Kind::Sealed, context, {}}; }
    static SealOutcome violation(const QString &message) { return {Kind::Violation, {}, message}; }
    static SealOutcome normal() { return {}; }

    friend bool operator==(const SealOutcome &, const SealOutcome &) = default;
};

struct EnvironmentPlan
{
    Environment set;
    QStringList unset;
};

/// The context of this process; absent when it is not isolated.
std::optional<Context> current();
bool isIsolated();

/// Derives a context without changing anything. `appHome` is the process home, `passwdHome` the
/// account's real home. Shared temporary folders go under the environment's `XDG_RUNTIME_DIR`
/// when it is set, else under /tmp.
std::optional<Context> context(const Environment &environment, const QString &appHome,
                               const QString &passwdHome);

/// The account's real home directory from the user database.
QString passwdHomeDirectory();
/// Absolute, with ".", ".." and empty components removed; no link is resolved.
QString lexicallyNormalized(const QString &path, const QString &currentDirectory);
/// `testLabelPrefix` followed by 12 hex digits of SHA-256(normalized home, 0, normalized home).
QString scopedLaunchLabel(const QString &vaskelHome, const QString &processHome);
/// The daemon's service label outside an isolated instance when its data home is a custom one:
/// `scopedLaunchLabel` of that data home and the account home (`HOME` of `environment`, else
/// `appHome`), so two data homes never share one service. Nothing for the account's own data
/// home (the canonical one or an earlier one), which the production label serves.
std::optional<QString> customHomeLaunchLabel(const Environment &environment,
                                             const QString &appHome);

std::optional<QString> sealViolation(const Context &context, const Environment &environment,
                                     const std::optional<QString> &bundleIdentifier);
/// Creates the private folders, rewrites the process environment and writes isolation.json.
SealOutcome seal(const Environment &environment);
EnvironmentPlan environmentPlan(const Context &context);

/// The identifier this build presents in place of a bundle identifier; absent until set.
std::optional<QString> mainBundleIdentifier();
void setMainBundleIdentifier(const std::optional<QString> &identifier);

/// Installs a test override: an inner value is the context to report, an inner nullopt says the
/// process is not isolated. The outer nullopt removes the override.
void setContextForTesting(const std::optional<std::optional<Context>> &override);

} // namespace DesktopIsolationCore::DesktopIsolation
