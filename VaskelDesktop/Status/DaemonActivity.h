#pragma once

#include "QuitActivity.h"

#include "ToolRunner.h"

#include <DesktopIsolationCore/Environment.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace VaskelDesktop {

/// The daemon's traces of recent use: its standard-output log and its pane list. Every failure
/// degrades to "no activity" (log) or to an unverified assessment (pane list); nothing is logged.
namespace DaemonActivity {

/// The markers of activity in the daemon's log lines.
inline constexpr QByteArrayView kStoreReadMarker = "STORE-READ";
inline constexpr QByteArrayView kFocusPaneMarker = "focus-pane";
/// A log older than this (seconds) shows no recent activity.
inline constexpr double kRecentWindowSeconds = 60;
/// How much of the log's end is read.
inline constexpr qint64 kTailBytes = 65536;
/// How many of the last lines are searched.
inline constexpr int kTailLines = 50;

/// The tool's arguments for the pane list.
QStringList panesArguments();

/// The places the daemon logs to, current first, then where earlier versions logged:
/// "<state>/Nelvar/logs", "<state>/vaskel/logs", "<state>/plimsor/logs", each with
/// "daemon-stdout.log". `<state>` is an absolute `XDG_STATE_HOME`, else "<userHome>/.local/state".
QStringList daemonStdoutLogCandidates(const DesktopIsolationCore::Environment &environment,
                                      const QString &userHome);
/// The first candidate that exists as a file; the first candidate when none does.
QString daemonStdoutLogPath(const DesktopIsolationCore::Environment &environment,
                            const QString &userHome);
/// The same for this process.
QString daemonStdoutLogPath();

/// Whether the log at `path` changed less than a minute before `now` (seconds since 1970) and
/// its last 50 lines carry a marker. Blocks on file reads: background threads only.
bool daemonLogShowsRecentActivity(const QString &path, double now);

/// The last `maxBytes` bytes of the file at `path` (all of a shorter file); nothing when it
/// cannot be opened, sought or read.
std::optional<QByteArray> logTail(const QString &path, qint64 maxBytes);

/// Whether the last `lines` lines of `bytes` contain a marker. The search starts just after the
/// `lines`-th line feed from the end (the last byte counts); fewer line feeds search everything.
bool tailShowsActivity(QByteArrayView bytes, int lines);

/// The output of a pane-list run, only when the run succeeded with exit status 0.
std::optional<QString> panesOutput(const ToolRunner::BoundedResult &result);

/// The quit assessment from the pane list's JSON (absent when it could not be read) and the two
/// other signals: known agent or remote activity, and recent log activity.
QuitActivity assessQuitActivity(const std::optional<QString> &panesOutput, bool otherActivity,
                                bool logActivity);

} // namespace DaemonActivity

} // namespace VaskelDesktop
