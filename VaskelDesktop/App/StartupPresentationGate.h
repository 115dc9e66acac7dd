#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <vector>

namespace VaskelDesktop {

/// Holds start-up work back until the first window has been presented: the gate opens the first
/// time the main event loop is about to go idle after `armCommitObserver()`. Main thread only.
class StartupPresentationGate : public QObject
{
    Q_OBJECT

public:
    /// A gate that is not waiting. The application uses `shared()`; tests make their own.
    explicit StartupPresentationGate(QObject *parent = nullptr);

    /// The process-wide gate, created on first use.
    static StartupPresentationGate &shared();

    bool isWaitingForPresentation() const { return m_waitingForPresentation; }
    bool isCommitObserverArmed() const { return bool(m_observer); }

    /// Makes the gate wait; the application does this before anything else at start-up.
    void raise();

    /// Arms the one-shot hook on the main event loop going idle, which opens the gate. Does
    /// nothing when the gate is not waiting or the hook is already armed. A gate never armed
    /// keeps its waiters.
    void armCommitObserver();

    /// Completes at once when the gate is not waiting; otherwise when it opens. Waiters resume in
    /// the order they arrived, right after the "presentation-commit-boundary" phase mark.
    QCoro::Task<> wait();

private:
    struct Waiter;

    void open();

    bool m_waitingForPresentation = false;
    QMetaObject::Connection m_observer; ///< the armed one-shot hook
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace VaskelDesktop
