/*
 * Holds writes while a composition is in flight and lets them go in order afterwards. begin()
 * starts the hold and a 2 s limit, observeEnd() adds a 50 ms grace timer, and whichever fires
 * first calls release(). If the end is seen 1990 ms after the start, the limit releases at 2000
 * ms, before the grace would at 2040 ms.
 */
#include "Terminal/CompositionOrderingFence.h"

#include <QPointer>
#include <QTimer>

namespace VaskelDesktop {

namespace {

std::function<void()> mainThreadTimer(std::chrono::milliseconds delay, std::function<void()> action)
{
    // The timer has no parent and deletes itself after firing or on cancel. deleteLater() waits
    // for the event loop, so the lambda outlives the action it runs. The guard turns a cancel
    // after deletion into a no-op.
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, action = std::move(action)] {
        timer->deleteLater();
        action();
    });
    timer->start(delay);
    const QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace

CompositionOrderingFence::CompositionOrderingFence(Send send, ScheduleAfter schedule)
    : m_send(std::move(send)),
      m_schedule(schedule ? std::move(schedule) : ScheduleAfter(&mainThreadTimer)),
      m_alive(std::make_shared<CompositionOrderingFence *>(this))
{}

CompositionOrderingFence::~CompositionOrderingFence()
{
    cancelTimers();
}

std::function<void()> CompositionOrderingFence::after(std::chrono::milliseconds delay)
{
    return m_schedule(delay, [alive = std::weak_ptr(m_alive)] {
        if (const auto fence = alive.lock(); fence && (*fence)->m_inFlight)
            (*fence)->release();
    });
}

void CompositionOrderingFence::begin()
{
    m_inFlight = true;
    m_held.clear();
    // The member is emptied before the call, so the same cancel function is not run twice.
    if (m_cancelBound)
        std::exchange(m_cancelBound, {})();
    m_cancelBound = after(kBound);
}

void CompositionOrderingFence::send(const QByteArray &bytes, const Trace &trace)
{
    if (m_inFlight)
        m_held.append({bytes, trace});
    else
        sendNow(bytes, trace);
}

void CompositionOrderingFence::sendNow(const QByteArray &bytes, const Trace &trace)
{
    if (m_send)
        m_send(bytes, trace);
}

void CompositionOrderingFence::observeEnd()
{
    if (m_cancelGrace)
        std::exchange(m_cancelGrace, {})();
    m_cancelGrace = after(kGrace);
}

void CompositionOrderingFence::release()
{
    m_inFlight = false;
    cancelTimers();
    // The list is taken out before writing, so a send callback that calls begin() can't change
    // what is being looped over.
    const auto held = std::exchange(m_held, {});
    for (const auto &[bytes, trace] : held)
        sendNow(bytes, trace);
}

void CompositionOrderingFence::reset()
{
    m_inFlight = false;
    cancelTimers();
    m_held.clear();
}

void CompositionOrderingFence::cancelTimers()
{
    if (m_cancelBound)
        std::exchange(m_cancelBound, {})();
    if (m_cancelGrace)
        std::exchange(m_cancelGrace, {})();
}

} // namespace VaskelDesktop
