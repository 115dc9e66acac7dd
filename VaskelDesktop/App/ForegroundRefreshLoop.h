#pragma once

#include <QObject>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace VaskelDesktop {

/// A repeating asynchronous refresh that runs only while its owner says so (in practice while
/// the lifecycle gate reports foreground-and-visible). The action runs at once when the loop
/// starts, then `interval` after the previous run finished; runs never overlap. Main thread.
class ForegroundRefreshLoop : public QObject
{
    Q_OBJECT

public:
    /// Runs on the main thread and must not block.
    using Action = std::function<QCoro::Task<>()>;

    /// A stopped loop.
    explicit ForegroundRefreshLoop(std::chrono::milliseconds interval, QObject *parent = nullptr);
    /// Stops a running loop; a run in progress finishes without another following it.
    ~ForegroundRefreshLoop() override;

    std::chrono::milliseconds interval() const { return m_interval; }
    bool isRunning() const { return m_running; }

    /// Active and stopped: starts the loop with `action`. Active and running: nothing, the loop
    /// keeps the action it started with. Not active: stops the loop; a run in progress finishes
    /// its current await and no run follows it.
    void setActive(bool active, Action action = {});

private:
    void runOnce();

    std::chrono::milliseconds m_interval;
    /// Shared with the run in progress: a coroutine lambda's captures must outlive its run.
    std::shared_ptr<const Action> m_action;
    QTimer m_pause;
    bool m_running = false;
    quint64 m_generation = 0; ///< tells a run of an earlier loop from the current one
};

} // namespace VaskelDesktop
