/*
 * Condenses launch records into percentiles of the time to first frame and the slowest phase.
 * summarize() passes each record through integerPhases(), gathers one first-frame time and the
 * per-phase maxima from those that survive, then ranks the times with percentiles().
 */
#include "App/LaunchLatencySummary.h"

#include "App/LaunchLatency.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The record's phases when every one is an integer number of milliseconds; absent otherwise.
std::optional<QMap<QString, int>> integerPhases(const QJsonObject &record)
{
    const QJsonValue value = record.value(u"phasesMs"_s);
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, int> phases;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One bad value rejects the whole record: 12.5 fails the truncation test, a string the
        // type test. The range test must precede the cast, since converting an out-of-range double
        // to int is undefined.
        const double ms = it.value().toDouble(std::numeric_limits<double>::quiet_NaN());
        if (!it.value().isDouble() || std::trunc(ms) != ms ||
            ms < std::numeric_limits<int>::min() || ms > std::numeric_limits<int>::max())
            return std::nullopt;
        phases.insert(it.key(), int(ms));
    }
    return phases;
}

} // namespace

std::optional<int> LaunchLatencySummary::percentiles(QList<int> values, double p)
{
    if (values.isEmpty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto last = values.size() - 1;
    // Nearest rank, made zero-based: for 10 values p = 0.95 gives ceil(9.5) - 1 = 9, the largest.
    // The clamp covers p = 0, which would give -1.
    const auto index = qsizetype(std::ceil(p * double(values.size()))) - 1;
    return values.at(std::clamp<qsizetype>(index, 0, last));
}

LaunchLatencySummary LaunchLatencySummary::summarize(const QList<QJsonObject> &records)
{
    LaunchLatencySummary summary;
    summary.count = int(records.size());
    QList<int> firstFrames;
    QMap<QString, int> slowest;
    for (const QJsonObject &record : records) {
        const auto phases = integerPhases(record);
        if (!phases)
            continue;
        if (phases->contains(QLatin1String(LaunchLatency::kFirstUpdate)))
            firstFrames << phases->value(QLatin1String(LaunchLatency::kFirstUpdate));
        else if (phases->contains(QLatin1String(LaunchLatency::kFirstKeyWindow)))
            firstFrames << phases->value(QLatin1String(LaunchLatency::kFirstKeyWindow));
        // Maxima start at 0, so a negative time counts as 0.
        for (auto it = phases->begin(); it != phases->end(); ++it)
            slowest[it.key()] = std::max(slowest.value(it.key(), 0), it.value());
    }
    summary.p50 = percentiles(firstFrames, 0.5);
    summary.p95 = percentiles(firstFrames, 0.95);
    for (auto it = slowest.begin(); it != slowest.end(); ++it) {
        // The map iterates in key order and the test is strict, so a tie goes to the name that
        // sorts first.
        if (!summary.slowestPhaseMs || it.value() > *summary.slowestPhaseMs) {
            summary.slowestPhase = it.key();
            summary.slowestPhaseMs = it.value();
        }
    }
    return summary;
}

} // namespace VaskelDesktop
