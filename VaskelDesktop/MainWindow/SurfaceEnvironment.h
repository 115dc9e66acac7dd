#pragma once

#include "MainWindow/DesktopOfflineReason.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// What the main window tells the page it shows: why it is offline (absent: online), whether the
/// local daemon was last seen reachable (absent: not known), and the retry its offline state
/// runs. Written by the main window only. Main thread.
class SurfaceEnvironment : public QObject
{
    Q_OBJECT

public:
    using Retry = std::function<QCoro::Task<>()>;

    explicit SurfaceEnvironment(QObject *parent = nullptr);

    std::optional<DesktopOfflineReason> offlineReason() const { return m_offlineReason; }
    std::optional<bool> localReachability() const { return m_localReachability; }
    void setOfflineReason(std::optional<DesktopOfflineReason> reason);
    void setLocalReachability(std::optional<bool> reachable);

    Retry retry;

signals:
    void offlineReasonChanged();
    void localReachabilityChanged();

private:
    std::optional<DesktopOfflineReason> m_offlineReason;
    std::optional<bool> m_localReachability;
};

} // namespace VaskelDesktop
