/*
 * Captures an agent pane's text from the daemon's history stream, or from the fallback source when
 * the stream yields none. `captureContent` brings the work to the application's thread,
 * `captureOnThisThread` chooses the source, and `readHistory` waits for the deciding event, whose
 * batch `renderBatch` turns into text. For a caller on another thread, a shared latch carries the
 * outcome back. The coroutines hold `Parts` through a shared pointer, so a capture in flight does
 * not need the source object to stay alive.
 */
#include "ClaudeHistoryPaneContentSource.h"

#include <ControlPlaneCore/ResumeOnce.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;
using ControlPlaneCore::ClaudeHistoryBatch;
using ControlPlaneCore::ClaudeHistoryLiveFrame;
using ControlPlaneCore::ClaudeHistoryStreamEvent;

struct ClaudeHistoryPaneContentSource::Parts
{
    ControlPlaneCore::ControlPlaneClient client;
    std::shared_ptr<PaneContentSource> fallback;
    std::function<bool()> enabled;
    std::function<int()> width;
};

namespace {

using Parts = ClaudeHistoryPaneContentSource::Parts;
using Latch = ControlPlaneCore::ResumeOnce<PaneSourceResult<QString>>;

PaneSourceError cancelled()
{
    return ControlPlaneCore::ControlError(ControlPlaneCore::RequestCancelled{});
}

QCoro::Task<PaneSourceResult<QString>> askFallback(std::shared_ptr<const Parts> parts,
                                                   QString paneId, std::stop_token stop)
{
    auto task = parts->fallback->captureContent(std::move(paneId), std::move(stop));
    co_return co_await std::move(task);
}

// `Disabled` is the daemon's explicit refusal and earns the fallback a second try. `NoAnswer`
// covers a stream that ended, failed or was cancelled without text, after which the fallback is
// asked once.
enum class HistoryVerdict { Text, Disabled, NoAnswer };

struct HistoryAnswer
{
    HistoryVerdict verdict = HistoryVerdict::NoAnswer;
    QString text;
};

/// Reads the stream until the first deciding event; the stream is dropped on return.
QCoro::Task<HistoryAnswer> readHistory(std::shared_ptr<const Parts> parts, QString paneId,
                                       std::stop_token stop)
{
    auto stream = parts->client.claudeHistoryStream(paneId, parts->width ? parts->width() : 1);
    // Must be declared after `stream`: it is then destroyed first, and its destructor unregisters
    // the callback, or waits for one running on another thread, before the stream it refers to
    // goes away.
    std::stop_callback onStop(stop, [&stream] { stream.cancel(); });
    for (;;) {
        auto next = stream.next();
        const auto item = co_await std::move(next);
        if (!item || !*item)
            co_return HistoryAnswer{}; // ended, cancelled or failed
        const ClaudeHistoryStreamEvent &event = **item;
        if (event.type == "disabled"_L1)
            co_return HistoryAnswer{HistoryVerdict::Disabled, {}};
        // Other event types, and a "replace" without a batch, decide nothing and lead to the next
        // read.
        if (event.type == "replace"_L1 && event.batch)
            co_return HistoryAnswer{HistoryVerdict::Text,
                                    ClaudeHistoryPaneContentSource::renderBatch(*event.batch)};
    }
}

QCoro::Task<PaneSourceResult<QString>> captureOnThisThread(std::shared_ptr<const Parts> parts,
                                                           QString paneId, std::stop_token stop)
{
    if (stop.stop_requested())
        co_return std::unexpected(cancelled());
    // A missing `enabled` function counts as switched on.
    if (!parts->enabled || parts->enabled()) {
        auto history = readHistory(parts, paneId, stop);
        const HistoryAnswer answer = co_await std::move(history);
        if (answer.verdict == HistoryVerdict::Text)
            co_return answer.text;
        // A cancelled stream also comes back as `NoAnswer`, so without this test a stopped capture
        // would go on to ask the fallback.
        if (stop.stop_requested())
            co_return std::unexpected(cancelled());
        if (answer.verdict == HistoryVerdict::Disabled) {
            auto first = askFallback(parts, paneId, stop);
            PaneSourceResult<QString> text = co_await std::move(first);
            // Success and cancellation are final. Any other error is discarded, and the second
            // try's result is returned whatever it is.
            if (text || isCancellation(text.error()))
                co_return text;
            // After a refusal the fallback gets a second try.
            auto second = askFallback(parts, paneId, stop);
            co_return co_await std::move(second);
        }
    }
    auto fallback = askFallback(parts, std::move(paneId), std::move(stop));
    co_return co_await std::move(fallback);
}

// Takes everything by value, since the lambda that starts it returns while this coroutine may
// still be suspended; references into the lambda would then dangle.
QCoro::Task<> captureAndResume(std::shared_ptr<const Parts> parts, QString paneId,
                               std::stop_token stop, std::shared_ptr<Latch> latch)
{
    auto task = captureOnThisThread(std::move(parts), std::move(paneId), std::move(stop));
    latch->resume(co_await std::move(task));
}

} // namespace

bool ClaudeHistoryPaneContentSource::pilotEnabled(const DesktopIsolationCore::Defaults &defaults)
{
    return defaults.boolValue(QString(kPilotDefaultsKey)).value_or(true);
}

QString ClaudeHistoryPaneContentSource::renderBatch(const ClaudeHistoryBatch &batch)
{
    QStringList lines;
    for (const auto &segment : batch.history.segments) {
        for (const auto &entry : segment.entries)
            lines += entry.lines;
    }
    QList<ClaudeHistoryLiveFrame> frames = batch.liveFrames;
    // Frames with the sequences 2, 1, 2 come out as second, first, third; a plain sort could swap
    // the two equal ones.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const ClaudeHistoryLiveFrame &a, const ClaudeHistoryLiveFrame &b) {
                         return a.sequence < b.sequence;
                     });
    for (const auto &frame : frames)
        lines += frame.lines;
    return lines.join(u'\n');
}

ClaudeHistoryPaneContentSource::ClaudeHistoryPaneContentSource(
    ControlPlaneCore::ControlPlaneClient client, std::shared_ptr<PaneContentSource> fallback,
    std::function<bool()> enabled, std::function<int()> width)
    : m_parts(std::make_shared<const Parts>(
          Parts{std::move(client), std::move(fallback), std::move(enabled), std::move(width)}))
{
}

QCoro::Task<PaneSourceResult<QString>>
ClaudeHistoryPaneContentSource::captureContent(QString paneId, std::stop_token stop)
{
    const std::shared_ptr<const Parts> parts = m_parts;
    QCoreApplication *app = QCoreApplication::instance();
    // With no application object there is no thread to move to, so the capture runs in place.
    if (!app || QThread::currentThread() == app->thread()) {
        auto task = captureOnThisThread(parts, std::move(paneId), std::move(stop));
        co_return co_await std::move(task);
    }
    auto latch = std::make_shared<Latch>();
    // The stop token travels with the queued call. If the stop comes before that call runs,
    // `captureOnThisThread` sees it at its first test and the latch still resumes the caller, with
    // the cancellation error.
    QMetaObject::invokeMethod(
        app,
        [parts, paneId = std::move(paneId), stop = std::move(stop), latch] {
            // Runs to its end on its own; the latch brings the outcome back.
            captureAndResume(parts, paneId, stop, latch);
        },
        Qt::QueuedConnection);
    co_return co_await latch->wait();
}

QCoro::Task<PaneSourceResult<QString>>
ClaudeHistoryPaneContentSource::captureContent(QString paneId, std::optional<double>,
                                               std::stop_token stop)
{
    auto task = captureContent(std::move(paneId), std::move(stop));
    co_return co_await std::move(task);
}

} // namespace TerminalViewerCore
