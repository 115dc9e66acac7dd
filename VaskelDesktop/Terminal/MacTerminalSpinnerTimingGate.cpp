#include "Terminal/MacTerminalSpinnerTimingGate.h"

#include <QPointer>
#include <QTimer>

#include <map>
#include <memory>

namespace VaskelDesktop {

namespace {

/// Timers on `context`, numbered so they can be cancelled.
struct EventLoopTimers
{
    QPointer<QObject> context;
    int next = 0;
    std::map<int, QPointer<QTimer>> timers;
};

} // namespace

MacTerminalSpinnerTimingGate::MacTerminalSpinnerTimingGate(QObject *context)
    : m_self(std::make_shared<MacTerminalSpinnerTimingGate *>(this))
{
    auto timers = std::make_shared<EventLoopTimers>();
    timers->context = context;
    m_schedule = [timers](std::chrono::milliseconds delay, std::function<void()> callback) {
        const int token = ++timers->next;
        auto *timer = new QTimer(timers->context.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timers, token, timer, callback] {
            timers->timers.erase(token);
            timer->deleteLater();
            callback();
        });
        timers->timers.emplace(token, timer);
        timer->start(delay);
        return token;
    };
    m_cancel = [timers](int token) {
        const auto found = timers->timers.find(token);
        if (found == timers->timers.end())
            return;
        if (QTimer *timer = found->second.data()) {
            timer->stop();
            timer->deleteLater();
        }
        timers->timers.erase(found);
    };
}

MacTerminalSpinnerTimingGate::MacTerminalSpinnerTimingGate(Schedule schedule, Cancel cancel)
    : m_schedule(std::move(schedule))
    , m_cancel(std::move(cancel))
    , m_self(std::make_shared<MacTerminalSpinnerTimingGate *>(this))
{}

MacTerminalSpinnerTimingGate::~MacTerminalSpinnerTimingGate()
{
    *m_self = nullptr;
    if (m_pending && m_cancel)
        m_cancel(*m_pending);
}

void MacTerminalSpinnerTimingGate::prologue()
{
    if (const std::optional<int> pending = std::exchange(m_pending, std::nullopt); pending && m_cancel)
        m_cancel(*pending);
    ++m_generation;
}

void MacTerminalSpinnerTimingGate::scheduleConnecting(std::function<void()> onShow)
{
    prologue();
    const quint64 generation = m_generation;
    const std::weak_ptr<MacTerminalSpinnerTimingGate *> weak = m_self;
    m_pending = m_schedule(kConnectingDelay, [weak, generation, onShow = std::move(onShow)] {
        const std::shared_ptr<MacTerminalSpinnerTimingGate *> held = weak.lock();
        MacTerminalSpinnerTimingGate *gate = held ? *held : nullptr;
        // A show already on its way when anything else happened is stale.
        if (!gate || gate->m_generation != generation || gate->m_phase.kind == Phase::Kind::Stopped)
            return;
        gate->m_pending.reset();
        gate->m_phase = Phase{Phase::Kind::Connecting, 0};
        if (onShow)
            onShow();
    });
}

bool MacTerminalSpinnerTimingGate::markRendered()
{
    prologue();
    const bool showing = m_phase.kind == Phase::Kind::Connecting ||
                         m_phase.kind == Phase::Kind::Reconnecting;
    m_phase = Phase{Phase::Kind::Live, 0};
    return showing;
}

void MacTerminalSpinnerTimingGate::markReconnecting(int attempt)
{
    prologue();
    m_phase = Phase{Phase::Kind::Reconnecting, attempt};
}

void MacTerminalSpinnerTimingGate::stop()
{
    prologue();
    m_phase = Phase{Phase::Kind::Stopped, 0};
}

} // namespace VaskelDesktop
