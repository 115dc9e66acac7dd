#pragma once

#include <QString>

/// The user's diagnostics choices, kept as Booleans in one JSON object in "diagnostics.json" of
/// the data home. Any thread may call these.
namespace VaskelDesktop::DiagnosticsSettingsFile {

inline constexpr auto kFileName = "diagnostics.json";
inline constexpr auto kRecordActivityKey = "recordActivity";
inline constexpr auto kShareCrashReportsKey = "shareCrashReports";

/// The file under `home`.
QString path(const QString &home);

/// The choice stored under `key`: its Boolean value (the numbers 0 and 1 count as false and
/// true); true when the file is missing, unreadable, not a JSON object, or the value is missing
/// or not a Boolean. Reads the file at every call.
bool readChoice(const QString &home, const QString &key);

} // namespace VaskelDesktop::DiagnosticsSettingsFile
