#pragma once

#include "Setup/EnvComponentProbe.h"

#include <DesktopIsolationCore/Environment.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

/// Finding a usable tmux, an agent tool and a running agent on this machine. Every function
/// blocks and may run a child process: call them away from the main thread. None throws; a tool
/// that cannot start or an unreadable file reads as "not found".
namespace VaskelDesktop::TmuxDiscovery {

/// The file name of the console's own tmux copy in its resource folder.
inline constexpr auto kResourceTmuxName = "tmux-bundled";
/// The minimum minor version of tmux 3 for a copy in the search folders, and for the data-home
/// and the console's own copies.
inline constexpr int kSystemMinimumMinor = 2;
inline constexpr int kManagedMinimumMinor = 4;
inline constexpr std::chrono::milliseconds kVersionTimeout{2'000};
inline constexpr std::chrono::milliseconds kWhichTimeout{2'000};
/// How long the pane listing may run before it counts as "no agent".
inline constexpr std::chrono::milliseconds kListPanesTimeout{5'000};

/// The command names of the coding-agent tools, in the order they are looked for.
QStringList agentCommandNames();

/// Where the tmux search looks, worked out from the home folder and the environment.
struct TmuxSearchPlan
{
    /// Folders in search order, duplicates kept.
    QStringList directories;
    /// `<data home>/bin/tmux`.
    QString managedPath;
    /// `<data home>/tools/tmux` with links resolved, followed by "/".
    QString toolsPrefix;
    /// The console's own copy; absent when the console has no resource folder.
    std::optional<QString> resourceTmuxPath;

    friend bool operator==(const TmuxSearchPlan &, const TmuxSearchPlan &) = default;
};

/// The fixed system folders, then the tool folders of `home`, then the entries of PATH.
TmuxSearchPlan searchPlan(const QString &home, const std::optional<QString> &resourceTmuxPath,
                          const DesktopIsolationCore::Environment &environment);

/// Whether `path` runs as tmux of at least version 3.<minimumMinor>.
using VersionTest = std::function<bool(const QString &path, int minimumMinor)>;

/// A search-folder tmux of 3.2 or later as written (never one inside the tools prefix, never the
/// managed path); else the managed copy of 3.4 or later with links resolved; else the console's
/// own copy of 3.4 or later as given; else absent.
std::optional<QString> resolveTmuxExecutable(const TmuxSearchPlan &plan,
                                             const VersionTest &meetsMinimumVersion);
/// As above for the process environment and the real version test.
std::optional<QString> resolveTmuxExecutable(const QString &home,
                                             const std::optional<QString> &resourceTmuxPath);

/// Whether `output` of "tmux -V" is one version line naming at least 3.<minimumMinor>.
bool versionOutputMeets(const QByteArray &output, int minimumMinor);
/// Runs `path -V` and tests its output; false when it is not an executable file, fails to start,
/// exits non-zero or outlives `timeout` (it is then killed).
bool tmuxMeetsMinimumVersion(const QString &path, int minimumMinor,
                             std::chrono::milliseconds timeout = kVersionTimeout);

/// The executable that "agent-cli.json" names as the user's own agent tool: the "binary" of the
/// first "agents" element whose "id" is "custom". Absent for an unreadable or malformed file.
std::optional<QString> customAgentBinary(const QString &agentCliJsonPath);

/// The user's own agent tool from "agent-cli.json" in `dataHome` when it is executable; else
/// any agent command name in the candidate folders or on the search path.
bool hasAgentBinary(const QString &dataHome, const QString &home,
                    const EnvComponentProbe::Tests &tests);
/// As above in the resolved data home, with the real tests.
bool hasAgentBinary(const QString &home);

/// Whether one line of a "#{pane_current_command}" listing names an agent tool.
bool panesShowAgent(const QByteArray &listing);

/// Runs a program with exactly `environment`, output captured, for at most `timeout`: its
/// standard output, or absent when it could not start or outlived the time.
using CommandRunner = std::function<std::optional<QByteArray>(
    const QString &program, const QStringList &arguments,
    const DesktopIsolationCore::Environment &environment, std::chrono::milliseconds timeout)>;
/// The real runner: both outputs drained while the child runs, a child past its time killed.
std::optional<QByteArray> runCapturingOutput(const QString &program, const QStringList &arguments,
                                             const DesktopIsolationCore::Environment &environment,
                                             std::chrono::milliseconds timeout);

/// The child environment of the tmux and daemon commands here: only HOME and PATH, as the
/// instance's isolation rewrites them.
DesktopIsolationCore::Environment childEnvironment(const QString &home, const QString &path);

/// Whether any pane of the tmux server behind `tmuxPath` runs an agent tool.
bool hasRunningAgentPane(const QString &tmuxPath, const QString &home, const CommandRunner &run);
bool hasRunningAgentPane(const QString &tmuxPath, const QString &home);

} // namespace VaskelDesktop::TmuxDiscovery
