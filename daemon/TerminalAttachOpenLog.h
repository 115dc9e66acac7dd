#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <expected>

namespace Daemon {

/// The open trace of live terminals: one JSON line per attach that carried open-trace fields
/// and one per first-readable report, in `<data home>/logs/terminal-open.jsonl`. The file is
/// moved to "terminal-open.jsonl.1" (replacing an older one) once it holds `kRotateBytes`.
namespace TerminalAttachOpenLog {

inline constexpr qint64 kRotateBytes = 4'000'000;
/// The largest first-readable report body that is read.
inline constexpr qsizetype kMaxReportBytes = 1024;

QString path(const QString &dataHome);

/// The open-trace fields of an attach request's "openLatency": "openId", "parentOpenId",
/// "clientTapAtUtc", "clientBuild", "clientPlatform" and "reason" as texts,
/// "clientTapAtMonotonicMs" as a finite number; other members and values of other types are
/// left out, texts cut to 256 characters.
QJsonObject openTraceFields(const QJsonObject &openLatency);

/// Reads a first-readable report body: one JSON object with a non-empty text "openId";
/// keeps its known fields ("clientFirstReadableFrameMonotonicMs",
/// "clientInstrumentationOverheadMs" as finite numbers; "clientFirstReadableAtUtc",
/// "clientFirstReceiveAtUtc", "unfinishedReason", "transportRoute" as texts).
std::expected<QJsonObject, QString> parseReport(QByteArrayView body);

/// Appends `line` with "ts" (UTC, ISO 8601 with milliseconds); failures are logged.
void append(const QString &dataHome, QJsonObject line);

} // namespace TerminalAttachOpenLog

} // namespace Daemon
