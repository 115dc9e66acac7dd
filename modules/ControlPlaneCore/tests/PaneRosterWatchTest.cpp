/*
 * Runs the client's roster watch against a fake daemon and checks the events a consumer reads, the
 * connection states published and the time between reconnect cycles. Most tests hand
 * PaneRosterWatch::start an opener that stamps a shared CycleClock and then returns either the
 * client's real watch or a scripted stream. startReading moves the resulting stream into a shared
 * Received, which the consume coroutine fills while the test polls it with QTRY macros, so
 * progress depends on the test's event loop turning. The StateRecorder has to exist before the
 * watch starts, because it sees changes only from its construction on. Cancelling received->stream
 * is how a test stops a loop that would otherwise go on reconnecting.
 */
#include "FakeDaemon.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/PaneRosterWatch.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTest>

#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;

namespace {

using State = ConnectionState;

/// Every state the client publishes, in order, as seen on the test's thread.
class StateRecorder : public QObject
{
public:
    explicit StateRecorder(const ControlPlaneClient &client)
    {
        // With `this` as context, a change emitted on another thread is queued to the recorder's
        // thread. The list therefore needs no lock, but it fills only while that thread's event
        // loop turns.
        connect(client.connectionState().get(), &ConnectionStateSubject::changed, this,
                [this](ConnectionState state) { states.append(state); });
    }

    QList<ConnectionState> states;
};

/// The moments each watch cycle opened its stream, counted from the watch's start.
class CycleClock
{
public:
    CycleClock() { m_clock.start(); }

    // Takes the lock so that an opener may stamp from another thread while the test reads the
    // list.
    void stamp()
    {
        const std::lock_guard lock(m_mutex);
        // Divides nanoseconds as a double to keep fractions of a millisecond: 100'400'000 ns is
        // stored as 100.4, so gaps are not distorted by rounding.
        m_openedAt.append(m_clock.nsecsElapsed() / 1'000'000.0);
    }
    // Returns a copy made under the lock; the caller can walk it while further cycles are being
    // stamped.
    QList<double> openedAtMs() const
    {
        const std::lock_guard lock(m_mutex);
        return m_openedAt;
    }
    qsizetype count() const { return openedAtMs().size(); }

private:
    mutable std::mutex m_mutex;
    QElapsedTimer m_clock;
    QList<double> m_openedAt;
};

/// What the consumer of a reconnecting watch read.
struct Received
{
    // Lives here rather than inside the coroutine so that the test can cancel it while consume
    // waits for the next event.
    AsyncStream<WatchEvent> stream;
    QList<WatchEvent> events;
    // Set only when the stream delivered an error. `ended` is set in that case too, so ended
    // without failed means a normal end or a cancellation.
    bool failed = false;
    bool ended = false;
};

// Takes the shared pointer by value: the coroutine frame holds its own reference, so Received
// stays alive until the loop is left, even if the test has already dropped it.
QCoro::Task<> consume(std::shared_ptr<Received> received)
{
    for (;;) {
        QCoro::Task<std::optional<ControlResult<WatchEvent>>> next = received->stream.next();
        // The result has two levels: an empty optional is the end of the stream, while a filled
        // one may still hold an error instead of an event.
        std::optional<ControlResult<WatchEvent>> item = co_await next;
        if (!item)
            break;
        if (!*item) {
            received->failed = true;
            break;
        }
        received->events.append(std::move(**item));
    }
    received->ended = true;
}

/// Reads `stream` on this thread until it ends or the consumer cancels it.
std::shared_ptr<Received> startReading(AsyncStream<WatchEvent> stream)
{
    auto received = std::make_shared<Received>();
    received->stream = std::move(stream);
    // A QCoro task starts at once and runs on after its handle is destroyed, so `reader` may go
    // out of scope here. From then on the outcome shows only in `received`.
    QCoro::Task<> reader = consume(received);
    return received;
}

/// A watch whose cycles open the client's real watch and are timed by `clock`.
PaneRosterWatch::WatchOpener timedWatch(const ControlPlaneClient &client,
                                        std::shared_ptr<CycleClock> clock)
{
    // Captures the client by value, so the opener does not depend on the lifetime of the caller's
    // reference.
    return [client, clock] {
        // Stamped before the stream is opened, so whatever opening it takes does not shift the
        // measured start of the cycle.
        clock->stamp();
        return client.watch();
    };
}

/// A watch whose cycles get the scripted streams in turn; later cycles never end.
PaneRosterWatch::WatchOpener
scriptedWatch(QList<std::function<void(AsyncStream<WatchEvent>::Continuation &)>> cycles,
              std::shared_ptr<CycleClock> clock)
{
    using Continuation = AsyncStream<WatchEvent>::Continuation;
    // Holds the continuations as long as the opener exists, so a stream that its script left
    // unfinished keeps its producer.
    auto keep = std::make_shared<std::vector<std::shared_ptr<Continuation>>>();
    // Shared because the captures of a non-mutable lambda are const: through the pointer it can
    // still take steps off the list, and copies of the opener use up the same script.
    auto script = std::make_shared<decltype(cycles)>(std::move(cycles));
    return [script, keep, clock] {
        clock->stamp();
        auto [stream, continuation] = AsyncStream<WatchEvent>::make();
        // Each opening uses up one step. With {lost, undecodable, oneEvent} the third stream
        // yields its event and stays open, so no fourth cycle follows and the opening count rests
        // at 3.
        if (!script->isEmpty())
            script->takeFirst()(*continuation);
        keep->push_back(continuation);
        // A structured binding is not moved implicitly on return; without std::move the stream
        // would be copied.
        return std::move(stream);
    };
}

// Sets just the id and leaves the other fields at their defaults. snapshotPayload encodes this
// same entry, which lets tests compare a decoded event with snapshot() directly.
WatchEvent snapshot(const QString &paneId)
{
    PaneEntry pane;
    pane.paneId = paneId;
    return WatchEvent{WatchEvent::Snapshot{{pane}}};
}

WatchEvent unknownEvent(const QString &type)
{
    return WatchEvent{WatchEvent::Unknown{type}};
}

// Repeats the id of the request, which ties the event to the watch that asked for it.
QJsonObject eventLine(const QJsonObject &request, const QJsonObject &event)
{
    return {{u"id"_s, request.value(u"id"_s)}, {u"ok"_s, true}, {u"event"_s, event}};
}

QJsonObject doneLine(const QJsonObject &request)
{
    return {{u"id"_s, request.value(u"id"_s)}, {u"done"_s, true}};
}

// Builds the wire form from snapshot() and the library's own encoder, so the sent panes and the
// expected event cannot drift apart.
QJsonObject snapshotPayload(const QString &paneId)
{
    const WatchEvent event = snapshot(paneId);
    const QList<PaneEntry> &panes = std::get<WatchEvent::Snapshot>(event.value).panes;
    return {{u"type"_s, u"snapshot"_s}, {u"panes"_s, BrivaneCore::toJsonArray(panes)}};
}

/// Checks that consecutive cycles opened `expectedMs` apart: never early, and late by less than
/// the next step of the schedule would be.
void compareSpacing(const QList<double> &openedAtMs, const QList<double> &expectedMs)
{
    // n waits need n + 1 openings, hence the strict comparison. A failing check leaves only this
    // helper; the calling test is marked as failed but runs on.
    QVERIFY2(openedAtMs.size() > expectedMs.size(), "too few cycles");
    for (qsizetype i = 0; i < expectedMs.size(); ++i) {
        const double gap = openedAtMs.at(i + 1) - openedAtMs.at(i);
        const QByteArray what = QByteArray("wait ") + QByteArray::number(i + 1) + ": " +
                                QByteArray::number(gap) + " ms, expected " +
                                QByteArray::number(expectedMs.at(i));
        // Allows 2 ms of timer inaccuracy, so an expected wait of 100 ms passes from 98 ms.
        QVERIFY2(gap >= expectedMs.at(i) - 2, what.constData());
        // For 100 ms the limit is 150 ms and for 800 ms it is 1130 ms, so a wait that was doubled
        // once too often (200 or 1600 ms) fails.
        QVERIFY2(gap < expectedMs.at(i) * 1.4 + 10, what.constData());
    }
}

// First wait and longest wait in seconds: the tests below expect 100, 200, 400, 800 and then 800
// ms again.
constexpr BackoffSchedule kFast{0.1, 0.8};

/// What one scripted watch cycle does with its stream.
using Cycle = std::function<void(AsyncStream<WatchEvent>::Continuation &)>;

} // namespace

// QTest keeps data columns through Qt's meta-type system, so the list types used with addColumn
// and QFETCH have to be declared.
Q_DECLARE_METATYPE(QList<Cycle>)
Q_DECLARE_METATYPE(QList<ConnectionState>)

class PaneRosterWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void watchStreamsRosterEvents();
    void aDaemonDownFromTheStartStaysUnavailableAndIsFoundAgain();
    void aClosedWatchReconnectsAndConnectsOnTheFirstEvent();
    void failedCyclesWaitLongerUntilAnEventResetsThem();
    void publishesPerFailureKind_data();
    void publishesPerFailureKind();
    void reportsTheDaemonGenerationBeforeEveryCycle();
    void cancellingDuringAWaitStopsPromptly();

private:
    // Makes a new client without a token on each call. Tests that record states keep one instance
    // and use it for both the recorder and the watch.
    ControlPlaneClient client() const
    {
        return ControlPlaneClient(m_daemon->socketPath(), std::nullopt, 5s);
    }

    std::unique_ptr<FakeDaemon> m_daemon;
};

// QTest calls this before each test function and each data row, so received lines and connection
// counts start afresh. If the check fails, the test function is not run.
void PaneRosterWatchTest::init()
{
    m_daemon = std::make_unique<FakeDaemon>();
    QVERIFY(m_daemon->isListening());
}

void PaneRosterWatchTest::cleanup()
{
    m_daemon.reset();
}

// Uses the plain watch without the reconnect loop: one request is answered with five event lines,
// of which three become events, the fourth fails the stream and the fifth must not arrive.
void PaneRosterWatchTest::watchStreamsRosterEvents()
{
    m_daemon->setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
        peer.send(eventLine(request, snapshotPayload(u"%1"_s)));
        peer.send(eventLine(request, {{u"type"_s, u"snapshot"_s}}));
        peer.send(eventLine(request, {{u"type"_s, u"hello"_s}, {u"panes"_s, QJsonArray()}}));
        peer.send(eventLine(request, {{u"panes"_s, QJsonArray()}}));
        // Well formed, but sent after the line that fails the stream; its absence from the
        // expected events shows that nothing is delivered after a failure.
        peer.send(eventLine(request, {{u"type"_s, u"late"_s}}));
    });

    const auto received = startReading(client().watch());

    QTRY_VERIFY_WITH_TIMEOUT(received->ended, 5000);
    const QList<QJsonObject> lines = m_daemon->receivedLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first().value(u"cmd"_s).toString(), u"watch"_s);
    // toObject() gives an empty object for a missing value too, so this holds whether `args` is
    // absent or empty.
    QCOMPARE(lines.first().value(u"args"_s).toObject(), QJsonObject());
    // A snapshot without panes is not a roster; the event without a type ends the stream.
    QCOMPARE(received->events, (QList<WatchEvent>{snapshot(u"%1"_s), unknownEvent(u"snapshot"_s),
                                                  unknownEvent(u"hello"_s)}));
    QVERIFY(received->failed);
}

void PaneRosterWatchTest::aDaemonDownFromTheStartStaysUnavailableAndIsFoundAgain()
{
    // A link that points nowhere yet: connecting fails until it is made to point at the daemon.
    const QString link = m_daemon->folder() + u"/later.sock"_s;
    const ControlPlaneClient watcher(link, std::nullopt, 5s);
    StateRecorder recorder(watcher);
    const auto clock = std::make_shared<CycleClock>();
    m_daemon->setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
        peer.send(eventLine(request, snapshotPayload(u"%1"_s)));
    });

    const auto received =
        startReading(PaneRosterWatch::start(watcher, kFast, {}, timedWatch(watcher, clock)));

    // Six openings give the five waits compared below; the fifth is the one that shows the wait no
    // longer grows at 800 ms.
    QTRY_VERIFY_WITH_TIMEOUT(clock->count() >= 6, 8000);
    // Six failed cycles leave a single unavailable(): the state is not published again while it
    // stays the same.
    QCOMPARE(recorder.states, (QList<State>{State::connecting(), State::unavailable()}));
    compareSpacing(clock->openedAtMs(), {100, 200, 400, 800, 800});

    // Creates the link at the path the client has been trying all along. Nothing tells the watch;
    // the next cycle, at most one 800 ms wait away, finds the daemon.
    QVERIFY(QFile::link(m_daemon->socketPath(), link));
    QTRY_COMPARE_WITH_TIMEOUT(received->events.size(), 1, 5000);
    QCOMPARE(received->events.first(), snapshot(u"%1"_s));
    QCOMPARE(recorder.states,
             (QList<State>{State::connecting(), State::unavailable(), State::connected()}));

    received->stream.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(received->ended, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states.last(), State::idle(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon->openConnectionCount(), 0, 5000);
}

void PaneRosterWatchTest::aClosedWatchReconnectsAndConnectsOnTheFirstEvent()
{
    const ControlPlaneClient watcher = client();
    StateRecorder recorder(watcher);
    const auto clock = std::make_shared<CycleClock>();
    int watches = 0;
    m_daemon->setHandler([&watches](FakeDaemon::Peer &peer, const QJsonObject &request) {
        // The cancel frame sent when the test stops the watch reaches this handler too and must
        // not count as another watch.
        if (request.value(u"cmd"_s) != u"watch"_s)
            return;
        if (++watches == 1) {
            peer.send(eventLine(request, snapshotPayload(u"%1"_s)));
            peer.send(eventLine(request, snapshotPayload(u"%2"_s)));
            peer.send(doneLine(request));
        } else {
            // Sends no done line, so the second watch is still open when the test cancels it. An
            // event of unknown type is enough to publish connected().
            peer.send(eventLine(request, {{u"type"_s, u"hello"_s}}));
        }
    });

    const auto received =
        startReading(PaneRosterWatch::start(watcher, kFast, {}, timedWatch(watcher, clock)));

    QTRY_COMPARE_WITH_TIMEOUT(received->events.size(), 3, 5000);
    QCOMPARE(received->events,
             (QList<WatchEvent>{snapshot(u"%1"_s), snapshot(u"%2"_s), unknownEvent(u"hello"_s)}));
    QCOMPARE(recorder.states, (QList<State>{State::connecting(), State::connected(),
                                            State::reconnecting(1), State::connected()}));
    // The first cycle delivered events before it ended, so the wait after it is the first step of
    // the schedule.
    compareSpacing(clock->openedAtMs(), {100});

    // Stopping ends the open watch too: its connection closes after the cancel frame.
    received->stream.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states.last(), State::idle(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon->openConnectionCount(), 0, 5000);
    QCOMPARE(m_daemon->receivedLines().last().value(u"cmd"_s).toString(), u"cancel"_s);
    // Still the two openings from before: the cancel did not lead to another cycle.
    QCOMPARE(clock->count(), 2);
}

// Three refused watches wait 100, 200 and 400 ms and count up to reconnecting(3). The fourth
// delivers an event before its connection closes, so the count restarts at reconnecting(1) and the
// wait at 100 ms.
void PaneRosterWatchTest::failedCyclesWaitLongerUntilAnEventResetsThem()
{
    const ControlPlaneClient watcher = client();
    StateRecorder recorder(watcher);
    const auto clock = std::make_shared<CycleClock>();
    int watches = 0;
    m_daemon->setHandler([&watches](FakeDaemon::Peer &peer, const QJsonObject &request) {
        ++watches;
        if (watches <= 3) {
            peer.send(FakeDaemon::errorReply(request, u"busy"_s));
        } else if (watches == 4) {
            // The event has to go out before the close: it is what resets the count and the wait.
            peer.send(eventLine(request, snapshotPayload(u"%1"_s)));
            peer.close();
        }
    });

    const auto received =
        startReading(PaneRosterWatch::start(watcher, kFast, {}, timedWatch(watcher, clock)));

    // The fifth opening ends the fourth wait, the one after the reset. That watch gets no reply,
    // so the states stand still while they are compared.
    QTRY_VERIFY_WITH_TIMEOUT(clock->count() >= 5, 5000);
    compareSpacing(clock->openedAtMs(), {100, 200, 400, 100});
    QCOMPARE(recorder.states,
             (QList<State>{State::connecting(), State::reconnecting(1), State::reconnecting(2),
                           State::reconnecting(3), State::connected(), State::reconnecting(1)}));
    QCOMPARE(received->events, QList<WatchEvent>{snapshot(u"%1"_s)});
    received->stream.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states.last(), State::idle(), 5000);
}

void PaneRosterWatchTest::publishesPerFailureKind_data()
{
    QTest::addColumn<QList<Cycle>>("cycles");
    QTest::addColumn<QList<State>>("states");
    QTest::addColumn<int>("events");
    QTest::addColumn<int>("cycleCount");

    // These steps end their stream with an error, whereas oneEvent yields and leaves it open,
    // which stops the loop from cycling further.
    const Cycle unavailable = [](auto &c) { c.finish(DaemonUnavailable{u"gone"_s, false}); };
    const Cycle lost = [](auto &c) { c.finish(ConnectionError{u"reset"_s}); };
    const Cycle undecodable = [](auto &c) { c.finish(ControlPlaneError::protocolError(u"bad"_s)); };
    const Cycle oneEvent = [](auto &c) { c.yield(unknownEvent(u"tick"_s)); };
    const Cycle cancelled = [](auto &c) { c.finish(RequestCancelled{}); };

    // Once unavailable, the lost connection and the undecodable reply publish nothing new; only
    // the event in the fourth cycle changes the state.
    QTest::newRow("unavailable stays through other failures until an event")
        << QList<Cycle>{unavailable, lost, undecodable, oneEvent}
        << QList<State>{State::connecting(), State::unavailable(), State::connected()} << 1 << 4;
    QTest::newRow("other failures count up")
        << QList<Cycle>{lost, undecodable, oneEvent}
        << QList<State>{State::connecting(), State::reconnecting(1), State::reconnecting(2),
                        State::connected()}
        << 1 << 3;
    QTest::newRow("unavailable after other failures")
        << QList<Cycle>{lost, unavailable, oneEvent}
        << QList<State>{State::connecting(), State::reconnecting(1), State::unavailable(),
                        State::connected()}
        << 1 << 3;
    // RequestCancelled is not retried: the loop goes idle after one opening, and the oneEvent step
    // is never taken, hence 0 events and 1 cycle.
    QTest::newRow("a cancelled watch stops the loop")
        << QList<Cycle>{cancelled, oneEvent} << QList<State>{State::connecting(), State::idle()}
        << 0 << 1;
}

void PaneRosterWatchTest::publishesPerFailureKind()
{
    QFETCH(QList<Cycle>, cycles);
    QFETCH(QList<State>, states);
    QFETCH(int, events);
    QFETCH(int, cycleCount);
    const ControlPlaneClient watcher = client();
    StateRecorder recorder(watcher);
    const auto clock = std::make_shared<CycleClock>();

    const auto received =
        startReading(PaneRosterWatch::start(watcher, kFast, {}, scriptedWatch(cycles, clock)));

    QTRY_COMPARE_WITH_TIMEOUT(recorder.states, states, 5000);
    // The state may settle before the last event reaches the reader.
    QTRY_COMPARE_WITH_TIMEOUT(received->events.size(), events, 5000);
    QCOMPARE(clock->count(), cycleCount);
    // Errors of single cycles stay inside the loop; the consumer's stream must not carry them.
    QVERIFY(!received->failed);
    if (received->ended)
        return; // the loop stopped by itself
    received->stream.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states.last(), State::idle(), 5000);
}

// Each watch is finished at once, so the loop repeats every 10 ms or so and asks for relay-status
// ahead of each watch.
void PaneRosterWatchTest::reportsTheDaemonGenerationBeforeEveryCycle()
{
    int statuses = 0;
    m_daemon->setHandler([&statuses](FakeDaemon::Peer &peer, const QJsonObject &request) {
        if (request.value(u"cmd"_s) == u"watch"_s) {
            peer.send(doneLine(request));
            return;
        }
        QJsonObject status{{u"connected"_s, true}, {u"transportState"_s, u"up"_s}};
        // The four answers are gen-1, a status without an id, an error, and gen-2. The error
        // reports nothing, so the callback sees gen-1, nullopt, gen-2.
        switch (++statuses) {
        case 1:
            status.insert(u"daemonSessionId"_s, u"gen-1"_s);
            break;
        case 2:
            break;
        case 3:
            peer.send(FakeDaemon::errorReply(request, u"not now"_s));
            return;
        default:
            status.insert(u"daemonSessionId"_s, u"gen-2"_s);
        }
        peer.send(FakeDaemon::okReply(request, status));
    });
    std::mutex mutex;
    QList<std::optional<QString>> generations;

    const auto received = startReading(client().watchPanesReconnecting(
        {0.01, 0.01}, [&mutex, &generations](std::optional<QString> generation) {
            const std::lock_guard lock(mutex);
            generations.append(generation);
        }));

    // Four cycles of two requests. More may arrive before the cancel takes effect, which is why
    // the comparisons below look only at the first 8 lines and the first 3 generations.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->receivedLines().size() >= 8, 5000);
    received->stream.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(received->ended, 5000);
    QStringList commands;
    for (const QJsonObject &line : m_daemon->receivedLines().mid(0, 8))
        commands.append(line.value(u"cmd"_s).toString());
    QCOMPARE(commands, (QStringList{u"relay-status"_s, u"watch"_s, u"relay-status"_s, u"watch"_s,
                                    u"relay-status"_s, u"watch"_s, u"relay-status"_s, u"watch"_s}));
    const std::lock_guard lock(mutex);
    QCOMPARE(generations.mid(0, 3),
             (QList<std::optional<QString>>{u"gen-1"_s, std::nullopt, u"gen-2"_s}));
}

// The 30 s wait cannot run out within the test, so going idle in under a second proves that the
// cancel interrupts the wait.
void PaneRosterWatchTest::cancellingDuringAWaitStopsPromptly()
{
    const ControlPlaneClient watcher = client();
    StateRecorder recorder(watcher);
    m_daemon->setHandler(
        [](FakeDaemon::Peer &peer, const QJsonObject &request) { peer.send(doneLine(request)); });

    // With an empty callback no relay-status is requested; the single line counted at the end is
    // the watch itself.
    const auto received = startReading(watcher.watchPanesReconnecting({30, 30}, {}));

    QTRY_COMPARE_WITH_TIMEOUT(recorder.states,
                              (QList<State>{State::connecting(), State::reconnecting(1)}), 5000);
    QElapsedTimer stopping;
    stopping.start();
    received->stream.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.states.last(), State::idle(), 5000);
    QVERIFY(stopping.elapsed() < 1000);
    QVERIFY(received->ended);
    QCOMPARE(m_daemon->receivedLines().size(), 1);
}

// Runs the tests with a QCoreApplication, which supplies the event loop that sockets, queued
// signals and QTRY waits need.
QTEST_GUILESS_MAIN(PaneRosterWatchTest)
#include "PaneRosterWatchTest.moc"
