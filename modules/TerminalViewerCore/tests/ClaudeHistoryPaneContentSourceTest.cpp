/*
 * Runs the history-backed pane source against an in-process fake daemon and a scripted fallback,
 * and checks which of the two supplies the text. A test scripts the daemon's replies to the stream
 * request, builds the source with `sourceOn`, starts a coroutine through `capture` and waits for
 * it with `finishWithin`. The outer result says whether the capture ended at all, the inner one
 * whether it gave text or an error. The fallback's call count then shows which path was taken. The
 * fallback and the switch counters are members shared by the tests, so `init` has to renew them
 * each time.
 */
#include <ControlPlaneCore/tests/FakeDaemon.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <TerminalViewerCore/ClaudeHistoryPaneContentSource.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;
using namespace TerminalViewerCore;

Q_DECLARE_METATYPE(QVariant)

namespace {

/// The fallback: answers from a script (the last entry repeats) and counts its calls.
class ScriptedFallback : public PaneContentSource
{
public:
    using PaneContentSource::captureContent;
    // The id is taken by value because a coroutine keeps its parameters in its own frame; a
    // reference could dangle once the caller moves on.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token) override
    {
        ++calls;
        lastPaneId = paneId;
        // With the script {A, B} the first call returns A and removes it, and later calls find one
        // entry left and repeat B. The script must hold at least one entry, since `back()` on an
        // empty deque is undefined.
        PaneSourceResult<QString> answer = script.size() > 1 ? script.front() : script.back();
        if (script.size() > 1)
            script.pop_front();
        co_return answer;
    }

    // Tests that set no script recognise the fallback's answer by the text "screen", which no
    // daemon reply here contains.
    std::deque<PaneSourceResult<QString>> script{PaneSourceResult<QString>(u"screen"_s)};
    int calls = 0;
    QString lastPaneId;
};

ClaudeHistoryEntry entry(QList<QString> lines)
{
    ClaudeHistoryEntry e;
    e.lines = std::move(lines);
    return e;
}

ClaudeHistoryLiveFrame frame(qint64 sequence, QList<QString> lines)
{
    ClaudeHistoryLiveFrame f;
    f.sequence = sequence;
    f.lines = std::move(lines);
    return f;
}

/// Two segments of history, then frames out of order.
ClaudeHistoryBatch sampleBatch()
{
    ClaudeHistoryBatch batch;
    ClaudeHistorySegment first;
    first.entries = {entry({u"> hello"_s}), entry({u"hi"_s, u"there"_s})};
    ClaudeHistorySegment second;
    // The entry without lines must add nothing, not even a blank line: the expected text goes
    // straight from "there" to "done".
    second.entries = {entry({}), entry({u"done"_s})};
    batch.history.segments = {first, second};
    // The frames arrive as 3, 1, 2, 1 and are expected in ascending sequence. The two with
    // sequence 1 must keep their arrival order, f1a and f1b before f1c, so an unstable sort would
    // not be enough.
    batch.liveFrames = {frame(3, {u"f3"_s}), frame(1, {u"f1a"_s, u"f1b"_s}),
                        frame(2, {u"f2"_s}), frame(1, {u"f1c"_s})};
    return batch;
}

// One newline between lines, none at the end, and no separator where a segment or the live frames
// begin.
const QString kSampleText = u"> hello\nhi\nthere\ndone\nf1a\nf1b\nf1c\nf2\nf3"_s;

// Turns an event into a reply line by adding the request's own id and an ok flag to the event's
// JSON. The pane id is read back from the request's arguments, so the event names whichever pane
// the client asked for. Without a batch the event carries only its type and pane.
QJsonObject eventLine(const QJsonObject &request, const QString &type,
                      std::optional<ClaudeHistoryBatch> batch = std::nullopt)
{
    ClaudeHistoryStreamEvent event;
    event.type = type;
    event.paneId = request.value(u"args"_s).toObject().value(u"paneId"_s).toString();
    event.batch = std::move(batch);
    QJsonObject line = event.toJson();
    line.insert(u"id"_s, request.value(u"id"_s));
    line.insert(u"ok"_s, true);
    return line;
}

// Ends a stream: the line repeats the request's id and holds no event.
QJsonObject doneLine(const QJsonObject &request)
{
    return QJsonObject{{u"id"_s, request.value(u"id"_s)}, {u"done"_s, true}};
}

// Holds the source by reference across the suspension, so the source must outlive the returned
// task. The default token has no stop state, so a stop can never be requested through it.
QCoro::Task<PaneSourceResult<QString>> capture(PaneContentSource &source, QString paneId,
                                               std::stop_token stop = {})
{
    auto task = source.captureContent(std::move(paneId), std::move(stop));
    co_return co_await std::move(task);
}

// Passing a double instead of a stop token selects the overload with a timeout.
QCoro::Task<PaneSourceResult<QString>> captureBounded(PaneContentSource &source, QString paneId,
                                                      double timeout)
{
    auto task = source.captureContent(std::move(paneId), timeout);
    co_return co_await std::move(task);
}

struct WorkerOutcome
{
    std::optional<PaneSourceResult<QString>> result;
    QThread *resumedOn = nullptr;
};

// The shared pointer is a by-value parameter and so lives in the coroutine frame. That keeps the
// outcome alive after the posted lambda that started this coroutine has returned.
QCoro::Task<> captureOnWorker(PaneContentSource *source, std::shared_ptr<WorkerOutcome> into)
{
    auto task = source->captureContent(u"%1"_s);
    auto result = co_await std::move(task);
    // Read after the `co_await`, so it names the thread the continuation runs on, not the one the
    // call began on.
    into->resumedOn = QThread::currentThread();
    into->result = std::move(result);
}

} // namespace

class ClaudeHistoryPaneContentSourceTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ClaudeHistoryPaneContentSource> sourceOn(FakeDaemon &daemon,
                                                             bool *enabled = nullptr,
                                                             int width = 80)
    {
        // The switch is read through the pointer at call time, so a test can flip its bool between
        // two captures; that bool must outlive the source. A null pointer means switched on. The
        // width is copied into its callback and stays fixed for the source's life.
        return std::make_unique<ClaudeHistoryPaneContentSource>(
            ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s), m_fallback,
            [this, enabled] {
                ++m_enabledCalls;
                // Lets the worker-thread test prove where the switch was read.
                m_enabledThread = QThread::currentThread();
                return enabled ? *enabled : true;
            },
            [width] { return width; });
    }

    // Shared with the source, so a test can change the script and read the counters while the
    // source is using the same object.
    std::shared_ptr<ScriptedFallback> m_fallback;
    int m_enabledCalls = 0;
    QThread *m_enabledThread = nullptr;

private slots:
    // QtTest calls this before each test function and, for data-driven ones, before each row, so
    // every row starts with a fresh script and zero counts.
    void init()
    {
        m_fallback = std::make_shared<ScriptedFallback>();
        m_enabledCalls = 0;
        m_enabledThread = nullptr;
    }

    // Of the stored values tried here only a real boolean false switches the source off; a missing
    // key or a value of another type leaves it on.
    void pilotSwitch_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("absent: on") << QVariant() << true;
        QTest::newRow("false: off") << QVariant(false) << false;
        QTest::newRow("true: on") << QVariant(true) << true;
        QTest::newRow("a string: on") << QVariant(u"no thanks"_s) << true;
        // `QVariant(0).toBool()` is false, so this row fails if the switch is reduced to a plain
        // conversion to bool.
        QTest::newRow("a number: on") << QVariant(0) << true;
    }
    void pilotSwitch()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, enabled);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"defaults.ini"_s);
        {
            // The scope ends this object's life before the file is opened again, so the second
            // check reads what `sync` wrote and not values held in memory here.
            DesktopIsolationCore::Defaults defaults(file);
            // An invalid variant stands for "never stored": the key is left out instead of being
            // written with an empty value.
            if (stored.isValid())
                defaults.setValue(QString(ClaudeHistoryPaneContentSource::kPilotDefaultsKey),
                                  stored);
            QCOMPARE(ClaudeHistoryPaneContentSource::pilotEnabled(defaults), enabled);
            defaults.sync();
        }
        // The same answer once the value has been through the file.
        const DesktopIsolationCore::Defaults reread(file);
        QCOMPARE(ClaudeHistoryPaneContentSource::pilotEnabled(reread), enabled);
    }

    void batchRendering()
    {
        QCOMPARE(ClaudeHistoryPaneContentSource::renderBatch(sampleBatch()), kSampleText);
        QCOMPARE(ClaudeHistoryPaneContentSource::renderBatch(ClaudeHistoryBatch{}), QString());
    }

    void firstReplaceWithABatchIsTheAnswer()
    {
        FakeDaemon daemon;
        QVERIFY(daemon.isListening());
        // The first two events must be passed over and the third must end the capture. The
        // "disabled" event comes after the answer and must no longer reach the fallback, which the
        // call count of 0 confirms.
        daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(eventLine(request, u"live"_s));
            peer.send(eventLine(request, u"replace"_s)); // no batch: skipped
            peer.send(eventLine(request, u"replace"_s, sampleBatch()));
            peer.send(eventLine(request, u"disabled"_s));
        });
        // 132 differs from the helper's default of 80, so the argument check below shows that the
        // callback's value reaches the request.
        const auto source = sourceOn(daemon, nullptr, 132);
        const auto text = finishWithin(capture(*source, u"%4"_s));
        QVERIFY(text && *text);
        QCOMPARE(**text, kSampleText);
        QCOMPARE(m_fallback->calls, 0);
        const QList<QJsonObject> lines = daemon.receivedLines();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines[0].value(u"cmd"_s).toString(), u"claude-history"_s);
        const QJsonObject expectedArgs{{u"paneId"_s, u"%4"_s}, {u"width"_s, 132}};
        // Compares the whole object, so an additional argument would fail as well as a wrong one.
        QCOMPARE(lines[0].value(u"args"_s).toObject(), expectedArgs);
        // The stream is given up once answered.
        QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000);
    }

    void switchedOffGoesStraightToTheFallback()
    {
        FakeDaemon daemon;
        bool enabled = false;
        const auto source = sourceOn(daemon, &enabled);
        // The fallback's error must come back unchanged, not wrapped or replaced by an error about
        // the history.
        m_fallback->script = {std::unexpected(
            PaneSourceError(TransportError{QNetworkReply::TimeoutError, u"late"_s}))};
        const auto text = finishWithin(capture(*source, u"%4"_s));
        QVERIFY(text && !*text);
        QCOMPARE(text->error(),
                 PaneSourceError(TransportError{QNetworkReply::TimeoutError, u"late"_s}));
        // One call although it failed: the second try belongs to the "disabled" event, not to the
        // switch being off.
        QCOMPARE(m_fallback->calls, 1);
        QCOMPARE(m_fallback->lastPaneId, u"%4"_s);
        // No connection may be opened at all while the switch is off.
        QCOMPARE(daemon.peers().size(), 0);

        // Read at every capture: turned on again, the next one opens a stream.
        enabled = true;
        daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(eventLine(request, u"replace"_s, sampleBatch()));
        });
        const auto again = finishWithin(capture(*source, u"%4"_s));
        QVERIFY(again && *again);
        QCOMPARE(**again, kSampleText);
        // One reading for each of the two captures.
        QCOMPARE(m_enabledCalls, 2);
    }

    void noHistoryAnswerFallsBack_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("stream ends at once") << u"done"_s;
        QTest::newRow("stream fails") << u"error"_s;
        QTest::newRow("connection closes") << u"close"_s;
        QTest::newRow("only other events, then the end") << u"other"_s;
    }
    // However the stream ends without a batch, the fallback is asked exactly once and its text is
    // the answer.
    void noHistoryAnswerFallsBack()
    {
        QFETCH(QString, ending);
        FakeDaemon daemon;
        daemon.setHandler([ending](FakeDaemon::Peer &peer, const QJsonObject &request) {
            if (ending == u"done"_s) {
                peer.send(doneLine(request));
            } else if (ending == u"error"_s) {
                peer.send(FakeDaemon::errorReply(request, u"history unavailable"_s));
            } else if (ending == u"close"_s) {
                peer.close();
            } else {
                // An event of another type neither answers nor ends the capture; the following
                // done line does the latter.
                peer.send(eventLine(request, u"frame"_s));
                peer.send(doneLine(request));
            }
        });
        const auto source = sourceOn(daemon);
        const auto text = finishWithin(capture(*source, u"%4"_s));
        QVERIFY(text && *text);
        QCOMPARE(**text, u"screen"_s);
        QCOMPARE(m_fallback->calls, 1);
    }

    void disabledAsksTheFallbackOnceMoreAfterAFailure_data()
    {
        QTest::addColumn<bool>("firstFails");
        QTest::addColumn<bool>("secondFails");
        QTest::addColumn<int>("calls");
        QTest::newRow("first answer is kept") << false << false << 1;
        QTest::newRow("failure, then text") << true << false << 2;
        QTest::newRow("failure twice: the second is the answer") << true << true << 2;
    }
    // A "disabled" event hands over to the fallback, and a failed answer is retried once. For the
    // row "failure, then text" the first call gives the error and the second "two", so the count
    // is 2 and "two" is the result.
    void disabledAsksTheFallbackOnceMoreAfterAFailure()
    {
        QFETCH(bool, firstFails);
        QFETCH(bool, secondFails);
        QFETCH(int, calls);
        const PaneSourceError first = RemoteError::http(500, u"first"_s);
        const PaneSourceError second = RemoteError::http(500, u"second"_s);
        // Two entries are always scripted; when the first succeeds, the second must stay unused
        // and the count at 1.
        m_fallback->script = {
            firstFails ? PaneSourceResult<QString>(std::unexpected(first)) : u"one"_s,
            secondFails ? PaneSourceResult<QString>(std::unexpected(second)) : u"two"_s};
        FakeDaemon daemon;
        daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
            peer.send(eventLine(request, u"disabled"_s));
        });
        const auto source = sourceOn(daemon);
        const auto text = finishWithin(capture(*source, u"%4"_s));
        QVERIFY(text);
        QCOMPARE(m_fallback->calls, calls);
        if (secondFails)
            QCOMPARE(*text, PaneSourceResult<QString>(std::unexpected(second)));
        else
            QCOMPARE(*text, PaneSourceResult<QString>(firstFails ? u"two"_s : u"one"_s));
    }

    void timeOutBoundsNeitherStreamNorFallback()
    {
        FakeDaemon daemon;
        daemon.setHandler([&daemon](FakeDaemon::Peer &peer, const QJsonObject &request) {
            // The daemon is the timer's context object, so the callback is dropped if the daemon
            // goes first. The request is copied because the handler's reference ends when the
            // handler returns.
            QTimer::singleShot(300ms, &daemon, [&peer, request] {
                peer.send(eventLine(request, u"replace"_s, sampleBatch()));
            });
        });
        const auto source = sourceOn(daemon);
        // The reply comes 300 ms after the request, six times later than a bound of 0.05 seconds
        // would allow, and must still be the answer.
        const auto text = finishWithin(captureBounded(*source, u"%4"_s, 0.05));
        QVERIFY(text && *text);
        QCOMPARE(**text, kSampleText);
    }

    void stopEndsTheCaptureWithoutTheFallback()
    {
        FakeDaemon daemon; // accepts and stays silent
        const auto source = sourceOn(daemon);
        std::stop_source stop;
        // Stopping only once the daemon has a line ensures that the capture is already waiting on
        // the stream, not still before its request.
        connect(&daemon, &FakeDaemon::lineReceived, this, [&] { stop.request_stop(); });
        const auto text = finishWithin(capture(*source, u"%4"_s, stop.get_token()), 3s);
        QVERIFY(text && !*text);
        QVERIFY(isCancellation(text->error()));
        // A cancelled capture is not a missing history, so it must not be answered from the
        // fallback.
        QCOMPARE(m_fallback->calls, 0);
    }

    void callerOnAnotherThreadIsServedOnTheMainThread()
    {
        FakeDaemon daemon;
        bool enabled = false;
        const auto source = sourceOn(daemon, &enabled);
        QThread worker;
        worker.start();
        QObject anchor;
        // Moving works only for an object without a parent. Calls queued to the anchor then run in
        // the worker's event loop, which is how the capture gets started on that thread.
        anchor.moveToThread(&worker);
        const auto outcome = std::make_shared<WorkerOutcome>();
        PaneContentSource *raw = source.get();
        QMetaObject::invokeMethod(&anchor, [raw, outcome] { captureOnWorker(raw, outcome); });
        // Waits by turning the main event loop. The source reads its switch on this thread, so a
        // blocking wait here would keep the capture from ever finishing.
        QTRY_VERIFY_WITH_TIMEOUT(outcome->result.has_value(), 3000);
        QVERIFY(*outcome->result);
        QCOMPARE(**outcome->result, u"screen"_s);
        QCOMPARE(m_enabledThread, QThread::currentThread());
        // The work is done on the main thread, but the caller must continue on the thread it
        // awaited from.
        QCOMPARE(outcome->resumedOn, &worker);
        worker.quit();
        QVERIFY(worker.wait(3000));
    }
};

QTEST_GUILESS_MAIN(ClaudeHistoryPaneContentSourceTest)
#include "ClaudeHistoryPaneContentSourceTest.moc"
