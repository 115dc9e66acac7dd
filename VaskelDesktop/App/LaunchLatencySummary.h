#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// A summary of launch latency records (the lines of "desktop-launch.jsonl"). Pure.
struct LaunchLatencySummary
{
    int count = 0;
    /// Time to first frame ("first_update", else "first_key_window"), in ms; absent when no
    /// record has one.
    std::optional<int> p50;
    std::optional<int> p95;
    /// The phase with the largest time in any record, and that time; absent when no record has
    /// usable phases.
    std::optional<QString> slowestPhase;
    std::optional<int> slowestPhaseMs;

    /// The value at rank ceil(p × count) of `values` sorted ascending; absent when empty.
    static std::optional<int> percentiles(QList<int> values, double p);
    /// Every record counts; only those whose "phasesMs" maps names to integers add times.
    static LaunchLatencySummary summarize(const QList<QJsonObject> &records);

    friend bool operator==(const LaunchLatencySummary &, const LaunchLatencySummary &) = default;
};

} // namespace VaskelDesktop
