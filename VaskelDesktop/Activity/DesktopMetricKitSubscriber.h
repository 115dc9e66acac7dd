#pragma once

#include <QString>

#include <mutex>

namespace VaskelDesktop {

/// Would keep the system's metric payloads under "diagnostics/metrickit" of the data home. This
/// platform has no system metric manager, so no payload ever arrives. Any thread.
class DesktopMetricKitSubscriber
{
public:
    static constexpr auto kPayloadFolder = "diagnostics/metrickit";

    /// The process-wide subscriber over the data home as resolved at first use.
    static DesktopMetricKitSubscriber &shared();

    explicit DesktopMetricKitSubscriber(QString payloadDirectory);

    QString payloadDirectory() const { return m_payloadDirectory; }
    bool isStarted() const;

    /// Marks the subscriber started, once; later calls do nothing.
    void start();

private:
    const QString m_payloadDirectory;
    mutable std::mutex m_lock;
    bool m_started = false;
};

} // namespace VaskelDesktop
