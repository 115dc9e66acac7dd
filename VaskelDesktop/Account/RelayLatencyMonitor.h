#pragma once

#include <QObject>

namespace VaskelDesktop {

/// The relay latency of the status poller; measures nothing yet. Main thread only.
class RelayLatencyMonitor : public QObject
{
    Q_OBJECT

public:
    explicit RelayLatencyMonitor(QObject *parent = nullptr);
};

} // namespace VaskelDesktop
