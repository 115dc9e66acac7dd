#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

/// Where the terminal wallpaper is stored, which depends on the kind of instance: a test host,
/// an instance pointed at a scratch folder, or the installed production copy. Deciding it is
/// also a start-up safety check: any other instance refuses to run, so a stray development copy
/// never writes into the user's real data.
namespace VaskelDesktop::MacTerminalWallpaperStorage {

Q_DECLARE_LOGGING_CATEGORY(lcWallpaperStorage)

/// Names the state folder itself.
inline constexpr auto kStateDirKey = "VASKEL_DESKTOP_STATE_DIR";
/// The title of the refusal alert.
inline constexpr auto kCannotStartSafelyKey =
    "macos.mac_terminal_wallpaper_storage.vaskel_cannot_start_safely";
/// The exit status of a refused instance.
inline constexpr int kBlockedExitStatus = 1;

/// Variables naming a folder that gets "desktop-state" appended, in the order they are tried.
QStringList aliasKeys();

struct Scope
{
    enum class Kind { Isolated, Test, Production };

    Kind kind = Kind::Production;
    QString directory; ///< the storage folder; empty for `Production`, which uses the data home

    friend bool operator==(const Scope &, const Scope &) = default;
};

/// The decision: a scope, or the refusal's message.
struct ScopeResolution
{
    std::optional<Scope> scope; ///< set when allowed
    QString blockedMessage;     ///< set when blocked

    static ScopeResolution allowed(const Scope &scope) { return {scope, {}}; }
    static ScopeResolution blocked(const QString &message) { return {std::nullopt, message}; }
    bool isBlocked() const { return !scope.has_value(); }

    friend bool operator==(const ScopeResolution &, const ScopeResolution &) = default;
};

/// The pure decision; a variable counts only when it is set and not empty. First rule wins: a
/// test host gets a per-process temporary folder, then `kStateDirKey`, then the first alias,
/// then a production instance; anything else is blocked.
ScopeResolution resolve(const DesktopIsolationCore::Environment &environment, bool isRunningTests,
                        qint64 processIdentifier, bool isProductionInstance);

/// The refusal text of a blocked instance.
QString blockedMessage();

/// Whether this process is a test host.
bool isRunningTests();
/// A release build, or one running from the install prefix compiled in.
bool isProductionInstance();

/// The scope of this process. A blocked instance does not return: see `enforce`.
Scope current();

/// The scope of an allowed resolution. A blocked one writes its message as a critical log entry,
/// to standard error and to the terminal diagnostic log, shows the refusal alert (main thread
/// only) and ends the process with `kBlockedExitStatus`.
Scope enforce(const ScopeResolution &resolution);

/// Shows the refusal alert with its title, the message and the one button's text, and returns
/// once it is dismissed.
using BlockedAlertPresenter =
    std::function<void(const QString &title, const QString &message, const QString &button)>;
/// Replaces the alert (tests); an empty function restores the message box.
void setBlockedAlertPresenter(BlockedAlertPresenter presenter);

} // namespace VaskelDesktop::MacTerminalWallpaperStorage
