#pragma once

#include <BrivaneCore/TerminalOpenSample.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <utility>

namespace VaskelDesktop::MacTerminalOpenTrace {

/// The open-trace fields an attach request carries for `sample`: "openId", "parentOpenId" (the
/// same id), "tapAtMonotonicMs" (shortest decimal text, ".0" for whole numbers),
/// "clientTapAtUtc", "clientBuild", "clientPlatform" ("linux") and "openReason" (the override
/// when given, else the sample's reason).
std::map<QString, QString> openTraceFields(const BrivaneCore::TerminalOpenSample &sample,
                                           const std::optional<QString> &reasonOverride);
/// The same fields in the order above.
QList<std::pair<QString, QString>>
orderedOpenTraceFields(const BrivaneCore::TerminalOpenSample &sample,
                       const std::optional<QString> &reasonOverride);

/// The first-readable report: the open-latency opcode followed by one JSON object with
/// "openId", "clientFirstReadableFrameMonotonicMs" (`monotonicMs`), "clientFirstReadableAtUtc"
/// (`nowUtc`) and, when the sample has one, "clientFirstReceiveAtUtc".
QByteArray firstReadableFrameReport(const BrivaneCore::TerminalOpenSample &sample,
                                    double monotonicMs, const QString &nowUtc);
/// The report at this moment (monotonic clock, `TerminalOpenSample::utcNow()`).
QByteArray firstReadableFrameReport(const BrivaneCore::TerminalOpenSample &sample);

} // namespace VaskelDesktop::MacTerminalOpenTrace
