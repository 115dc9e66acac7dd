#pragma once

#include <QLoggingCategory>
#include <QString>

#include <expected>

namespace Daemon {

Q_DECLARE_LOGGING_CATEGORY(lcDaemon)

/// The daemon's log file: every Qt message of the process becomes one line
/// "<UTC time, ISO 8601 with milliseconds> <level> <category>: <message>" appended to it.
/// Messages are the components' own; none carries a token or typed text.
namespace DaemonLog {

/// Creates the file's folder (0700) when missing, opens the file for appending (0600 when
/// new) and installs the message handler. Also copies the lines to standard error when that is
/// a terminal. Fails with a text when the file cannot be opened; messages then keep their
/// default handling.
std::expected<void, QString> open(const QString &path);

/// Restores the default message handling and closes the file.
void close();

/// One log line for a message, without the line feed.
QString formatLine(QtMsgType type, const QString &category, const QString &message);

} // namespace DaemonLog

} // namespace Daemon
