#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>

/// The terminal diagnostic log: "logs/cmd-diag.log" under the data home, appended on a serial
/// background queue of its own. Any thread may call these.
namespace VaskelDesktop {

Q_DECLARE_LOGGING_CATEGORY(lcTerminalDiag)

/// Queues `line` for the log file, stamped with the current UTC time; when verbose diagnostics
/// are on it also goes to `lcTerminalDiag`. Never fails: a file that cannot be written loses the
/// line silently.
void terminalDiagLog(const QString &line);

/// Blocks until every line queued so far has reached the file (tests, and a clean exit).
void flushTerminalDiagLog();

/// Whether verbose diagnostics are on: `VASKEL_VERBOSE_DIAG` exactly "1", or the marker file
/// "cmd-diag.enabled" present in the data home. The process decides once, at its first line.
bool terminalDiagVerbose(const QByteArray &verboseVariable, bool markerFileExists);

/// One entry of the file: "[" ISO 8601 UTC time with milliseconds "] " line, and a newline.
QString terminalDiagEntry(const QDateTime &at, const QString &line);

} // namespace VaskelDesktop
