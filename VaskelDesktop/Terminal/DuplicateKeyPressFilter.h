#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

/// The two filters every typed write passes before it reaches the pane: accidental duplicates
/// (the same bytes twice within a few milliseconds, from a key or an input-method commit) and
/// auto-repeats faster than the held-key interval. Plain values; times are milliseconds on the
/// monotonic clock.
namespace VaskelDesktop {

class DuplicateKeyPressFilter
{
public:
    struct LastEmission
    {
        QByteArray bytes;
        double atMs = 0;
        QString sender; ///< "rawEncoder" or "domComposition"
        bool wasOSRepeat = false;
    };

    /// Half the system's key repeat interval, kept within 8 to 20 ms.
    static double thresholdFor(double repeatIntervalSeconds);

    explicit DuplicateKeyPressFilter(double repeatIntervalSeconds)
        : m_thresholdMs(thresholdFor(repeatIntervalSeconds))
    {}

    double thresholdMs() const { return m_thresholdMs; }
    const std::optional<LastEmission> &last() const { return m_last; }
    /// The gap to the last emission when `bytes` repeat it within the threshold (a gap of 0 up
    /// to, not including, the threshold); none when they pass.
    std::optional<double> duplicateGap(const QByteArray &bytes, double nowMs) const;
    void record(LastEmission emission) { m_last = std::move(emission); }

private:
    double m_thresholdMs;
    std::optional<LastEmission> m_last;
};

class HeldKeyRepeatThrottle
{
public:
    /// The stored "plimsor.heldKeyRepeatIntervalMs" when above 0, else 80; within 1 to 500.
    static double intervalFor(const QVariant &stored);

    explicit HeldKeyRepeatThrottle(double minIntervalMs) : m_minIntervalMs(minIntervalMs) {}

    double minIntervalMs() const { return m_minIntervalMs; }
    /// For an auto-repeat at `nowMs`: the gap when it comes too soon after the last repeat
    /// that went out (and is dropped), else none and it becomes the last. Any other key
    /// clears the last repeat and passes.
    std::optional<double> admit(bool autoRepeat, double nowMs);

private:
    double m_minIntervalMs;
    std::optional<double> m_lastRepeatEmissionMs;
};

} // namespace VaskelDesktop
