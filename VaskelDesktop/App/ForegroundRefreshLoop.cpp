#include "App/ForegroundRefreshLoop.h"

namespace VaskelDesktop {

ForegroundRefreshLoop::ForegroundRefreshLoop(std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), m_interval(interval)
{
    m_pause.setSingleShot(true);
    // About 5% slack: within a second for the ten-second refresh.
    m_pause.setTimerType(Qt::CoarseTimer);
    connect(&m_pause, &QTimer::timeout, this, &ForegroundRefreshLoop::runOnce);
}

ForegroundRefreshLoop::~ForegroundRefreshLoop() = default;

void ForegroundRefreshLoop::setActive(bool active, Action action)
{
    if (!active) {
        m_running = false;
        ++m_generation;
        m_pause.stop();
        return;
    }
    if (m_running || !action)
        return;
    m_running = true;
    ++m_generation;
    m_action = std::make_shared<const Action>(std::move(action));
    runOnce();
}

void ForegroundRefreshLoop::runOnce()
{
    const quint64 generation = m_generation;
    const std::shared_ptr<const Action> action = m_action;
    QCoro::connect((*action)(), this, [this, generation, action] {
        // A loop stopped (or restarted) during the run does not go on from it.
        if (m_running && generation == m_generation)
            m_pause.start(m_interval);
    });
}

} // namespace VaskelDesktop

#include "moc_ForegroundRefreshLoop.cpp"
