#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

/// How long the console took from exec to its first frame: phase marks on the boot-time clock,
/// written once per process as one JSON line to "logs/desktop-launch.jsonl" under the data home
/// and echoed to standard output. Main thread only.
namespace VaskelDesktop::LaunchLatency {

inline constexpr auto kAppInit = "app_init";
inline constexpr auto kDidFinishLaunching = "did_finish_launching";
inline constexpr auto kFirstUpdate = "first_update";
inline constexpr auto kFirstKeyWindow = "first_key_window";
inline constexpr auto kRecordFileName = "desktop-launch.jsonl";
inline constexpr int kSchema = 1;

struct Mark
{
    QString phase;
    double uptimeSeconds = 0; ///< CLOCK_BOOTTIME

    friend bool operator==(const Mark &, const Mark &) = default;
};

/// Records `name` at the current time; the first mark of a name wins, and nothing is recorded
/// once the record has been written.
void mark(const QString &name);

/// Marks "did_finish_launching" on the first turn of the event loop and, with a
/// QGuiApplication, "first_update" when a top-level window (the main window at launch) is
/// first exposed, its first frame, and "first_key_window" when a window first takes the focus;
/// writes the record after either of the last two. Only the first call registers anything;
/// needs the application object.
void observeAppKitMilestones();

/// When this process started, in seconds on CLOCK_BOOTTIME; absent when unreadable.
std::optional<double> processStartUptime();

/// Writes the record once: after "first_update" or "first_key_window" has been marked, and
/// only when the process start time is known.
void emitIfReady();

/// Appends `text` and a newline to the record file; every failure is ignored.
void appendRecordLine(const QString &text);

/// The marks recorded so far, in order.
QList<Mark> marks();

/// The record as compact JSON with sorted keys. Phases are whole milliseconds since
/// `processStart`, halves rounded away from zero; an empty build or version reads "?".
QString recordJson(const QList<Mark> &marks, double processStart, qint64 pid, const QString &build,
                   const QString &version, const QDateTime &atUtc);

} // namespace VaskelDesktop::LaunchLatency
