#include "PaneRosterWatch.h"

#include "ControlPlaneCommands.h"
#include "ControlQueue.h"
#include "ResumeOnce.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stop_token>
#include <variant>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace ControlPlaneCore {

namespace {

/// Waits longer than this are cut to it: the timer counts milliseconds in an int.
constexpr std::chrono::hours kLongestWait{24};

/// Everything one reconnecting watch keeps for its life.
struct Loop
{
    ControlPlaneClient client;
    BackoffSchedule backoff;
    std::function<void(std::optional<QString>)> onDaemonGeneration;
    PaneRosterWatch::WatchOpener openWatch;
    std::shared_ptr<AsyncStream<WatchEvent>::Continuation> output;
    /// The watch's own thread: the loop runs and waits there.
    std::shared_ptr<ControlQueue> queue;
    std::stop_token stop;
    /// Cycles ended since the last delivered event.
    qint64 attempt = 0;
};

/// `seconds` as whole nanoseconds, rounded up to the timer's milliseconds.
std::chrono::milliseconds timerDelay(double seconds)
{
    if (!(seconds > 0)) // not a number, or nothing to wait
        return 0ms;
    const double longest = std::chrono::duration<double>(kLongestWait).count();
    const auto exact = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(seconds, longest)));
    return std::chrono::ceil<std::chrono::milliseconds>(exact);
}

/// Waits `delay` on `queue`'s timer; a stop ends the wait early.
QCoro::Task<> sleepFor(std::shared_ptr<ControlQueue> queue, std::chrono::milliseconds delay,
                       std::stop_token stop)
{
    const auto latch = std::make_shared<ResumeOnce<bool>>();
    queue->postAfter(delay, [latch] { latch->resume(true); });
    const std::stop_callback onStop(stop, [latch] { latch->resume(false); });
    co_await latch->wait();
}

/// Hands the daemon's session id to the generation callback; a failed request skips it.
QCoro::Task<> reportGeneration(std::shared_ptr<Loop> loop)
{
    // The relay status is asked with the watch's stop token, so a stop does not wait for it.
    QCoro::Task<ControlResult<LocalRelayStatus>> task =
        loop->client.request<LocalRelayStatus>(u"relay-status"_s, {}, std::nullopt, loop->stop);
    const ControlResult<LocalRelayStatus> status = co_await task;
    if (status)
        loop->onDaemonGeneration(status->daemonSessionId);
}

/// Reads one cycle's stream to its end; false when it failed with a cancellation.
QCoro::Task<bool> watchCycle(std::shared_ptr<Loop> loop)
{
    const std::shared_ptr<ConnectionStateSubject> state = loop->client.connectionState();
    AsyncStream<WatchEvent> events = loop->openWatch();
    // Cancelling from the stopping thread ends a pending next() with nothing.
    const std::stop_callback onStop(loop->stop, [&events] { events.cancel(); });
    for (;;) {
        QCoro::Task<std::optional<ControlResult<WatchEvent>>> next = events.next();
        std::optional<ControlResult<WatchEvent>> item = co_await next;
        if (!item)
            co_return true;
        if (!*item) {
            const ControlError &failure = item->error();
            if (std::holds_alternative<DaemonUnavailable>(failure))
                state->send(ConnectionState::unavailable());
            co_return !std::holds_alternative<RequestCancelled>(failure);
        }
        if (loop->attempt > 0 || state->value() != ConnectionState::connected()) {
            state->send(ConnectionState::connected());
            loop->attempt = 0;
        }
        loop->output->yield(std::move(**item));
    }
}

QCoro::Task<> runLoop(std::shared_ptr<Loop> loop)
{
    const std::shared_ptr<ConnectionStateSubject> state = loop->client.connectionState();
    state->send(ConnectionState::connecting());
    loop->attempt = 0;
    while (!loop->stop.stop_requested()) {
        if (loop->onDaemonGeneration) {
            QCoro::Task<> report = reportGeneration(loop);
            co_await report;
            if (loop->stop.stop_requested())
                break;
        }
        QCoro::Task<bool> cycle = watchCycle(loop);
        const bool carryOn = co_await cycle;
        if (!carryOn || loop->stop.stop_requested())
            break;
        ++loop->attempt;
        if (state->value() != ConnectionState::unavailable())
            state->send(ConnectionState::reconnecting(int(loop->attempt)));
        const auto delay = timerDelay(loop->backoff.delay(int(loop->attempt - 1)));
        QCoro::Task<> wait = sleepFor(loop->queue, delay, loop->stop);
        co_await wait;
    }
    state->send(ConnectionState::idle());
    loop->output->finish();
}

} // namespace

AsyncStream<WatchEvent>
PaneRosterWatch::start(ControlPlaneClient client, BackoffSchedule backoff,
                       std::function<void(std::optional<QString>)> onDaemonGeneration,
                       WatchOpener openWatch)
{
    auto [events, output] = AsyncStream<WatchEvent>::make();
    std::stop_source stopSource;
    auto loop = std::make_shared<Loop>(
        Loop{std::move(client), backoff, std::move(onDaemonGeneration), std::move(openWatch),
             output, ControlQueue::create(QString(kQueueLabel)), stopSource.get_token()});
    output->onTermination([stopSource](Termination reason) mutable {
        if (reason == Termination::Cancelled)
            stopSource.request_stop();
    });
    loop->queue->post([loop] {
        // The coroutine frees itself when it ends; the task handle need not outlive this.
        QCoro::Task<> task = runLoop(loop);
    });
    return std::move(events);
}

AsyncStream<WatchEvent> ControlPlaneClient::watch() const
{
    return streamRequest<WatchEvent>(
        u"watch"_s, {}, [](const QJsonObject &line) -> BrivaneCore::Decoded<WatchEvent> {
            BrivaneCore::Decoded<WatchEventPayload> payload = decodeEvent<WatchEventPayload>(line);
            if (!payload)
                return std::unexpected(payload.error());
            return WatchEvent::fromPayload(std::move(*payload));
        });
}

AsyncStream<WatchEvent> ControlPlaneClient::watchPanesReconnecting(
    BackoffSchedule backoff, std::function<void(std::optional<QString>)> onDaemonGeneration) const
{
    const ControlPlaneClient client = *this;
    return PaneRosterWatch::start(client, backoff, std::move(onDaemonGeneration),
                                  [client] { return client.watch(); });
}

} // namespace ControlPlaneCore
