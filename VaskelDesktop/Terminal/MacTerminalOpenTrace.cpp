#include "Terminal/MacTerminalOpenTrace.h"

#include "Terminal/TerminalAppearance.h"

#include <BrivaneCore/TerminalProtocol.h>

#include <chrono>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::MacTerminalOpenTrace {

QList<std::pair<QString, QString>>
orderedOpenTraceFields(const BrivaneCore::TerminalOpenSample &sample,
                       const std::optional<QString> &reasonOverride)
{
    return {
        {u"openId"_s, sample.openId},
        {u"parentOpenId"_s, sample.openId},
        {u"tapAtMonotonicMs"_s, shortestDecimalText(sample.tapAtMonotonicMs)},
        {u"clientTapAtUtc"_s, sample.clientTapAtUtc},
        {u"clientBuild"_s, sample.clientBuild},
        {u"clientPlatform"_s, u"linux"_s},
        {u"openReason"_s, reasonOverride.value_or(sample.reason)},
    };
}

std::map<QString, QString> openTraceFields(const BrivaneCore::TerminalOpenSample &sample,
                                           const std::optional<QString> &reasonOverride)
{
    std::map<QString, QString> fields;
    for (const auto &[key, value] : orderedOpenTraceFields(sample, reasonOverride))
        fields.emplace(key, value);
    return fields;
}

QByteArray firstReadableFrameReport(const BrivaneCore::TerminalOpenSample &sample,
                                    double monotonicMs, const QString &nowUtc)
{
    BrivaneCore::TerminalProtocol::OpenLatencyPayload payload;
    payload.openId = sample.openId;
    payload.clientFirstReadableFrameMonotonicMs = monotonicMs;
    payload.clientFirstReadableAtUtc = nowUtc;
    payload.clientFirstReceiveAtUtc = sample.firstReceiveAtUtc;
    return BrivaneCore::TerminalProtocol::encodeOpenLatency(payload);
}

QByteArray firstReadableFrameReport(const BrivaneCore::TerminalOpenSample &sample)
{
    using namespace std::chrono;
    const double now = duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    return firstReadableFrameReport(sample, now, BrivaneCore::TerminalOpenSample::utcNow());
}

} // namespace VaskelDesktop::MacTerminalOpenTrace
