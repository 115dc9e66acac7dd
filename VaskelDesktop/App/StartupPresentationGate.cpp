#include "App/StartupPresentationGate.h"

#include "App/StartupPhase.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace VaskelDesktop {

/// Suspends the awaiting coroutine into the gate's waiter list.
struct StartupPresentationGate::Waiter
{
    StartupPresentationGate *gate;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { gate->m_waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

StartupPresentationGate::StartupPresentationGate(QObject *parent) : QObject(parent) {}

StartupPresentationGate &StartupPresentationGate::shared()
{
    static StartupPresentationGate gate;
    return gate;
}

void StartupPresentationGate::raise()
{
    m_waitingForPresentation = true;
}

void StartupPresentationGate::armCommitObserver()
{
    if (!m_waitingForPresentation || m_observer)
        return;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // Connected last, so whatever else listens for the loop going idle runs first.
    m_observer = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         &StartupPresentationGate::open, Qt::SingleShotConnection);
}

QCoro::Task<> StartupPresentationGate::wait()
{
    if (!m_waitingForPresentation)
        co_return;
    co_await Waiter{this};
}

void StartupPresentationGate::open()
{
    Q_ASSERT(QCoreApplication::instance() &&
             QThread::currentThread() == QCoreApplication::instance()->thread());
    m_waitingForPresentation = false;
    m_observer = {};
    markStartupPhase(QStringLiteral("presentation-commit-boundary"));
    // A resumed waiter may await the gate again; it finds it open and the list empty.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

} // namespace VaskelDesktop

#include "moc_StartupPresentationGate.cpp"
