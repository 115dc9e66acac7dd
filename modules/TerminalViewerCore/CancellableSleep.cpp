#include "CancellableSleep.h"

#include <ControlPlaneCore/ResumeOnce.h>

#include <QTimer>

#include <memory>

namespace TerminalViewerCore {

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return false;
    const auto latch = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
    // The timer lives on this thread; the stop may come from any thread, and the latch
    // resumes this coroutine on its own thread either way.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &timer, [latch] { latch->resume(true); });
    timer.start(std::max(duration, std::chrono::milliseconds(0)));
    const std::stop_callback onStop(stop, [latch] { latch->resume(false); });
    const bool ranOut = co_await latch->wait();
    co_return ranOut;
}

QCoro::Task<> pauseFor(std::chrono::milliseconds duration)
{
    auto pause = sleepFor(duration, {});
    co_await std::move(pause);
}

} // namespace TerminalViewerCore
