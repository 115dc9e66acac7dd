#pragma once

#include <QObject>

#include <optional>

namespace VaskelDesktop {

/// The relay's latest response time and whether the last measurement failed. Main thread only;
/// `changed` announces only real changes.
class RelayLatencyMonitor : public QObject
{
    Q_OBJECT

public:
    explicit RelayLatencyMonitor(QObject *parent = nullptr);

    /// Milliseconds of the last answered health request; none before one or after an error.
    std::optional<qint64> latencyMs() const { return m_latencyMs; }
    bool hasError() const { return m_hasError; }

    void update(std::optional<qint64> latencyMs, bool hasError);
    /// No latency and no error, as before any measurement.
    void reset() { update(std::nullopt, false); }

signals:
    void changed();

private:
    std::optional<qint64> m_latencyMs;
    bool m_hasError = false;
};

} // namespace VaskelDesktop
