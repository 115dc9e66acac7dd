/*
 * Drives the client end to end against a fake daemon on a Unix socket. A typical test installs a
 * handler on the daemon, builds a client for its socket path, waits for the returned coroutine,
 * and then checks the result together with the lines and connections the daemon recorded. Handlers
 * either answer at once or hold a request back, which lets a test stage deadlines, cancellation
 * and late replies. The tests at the end need no daemon: they check where the default socket lies
 * and how a long socket path is replaced by a short link in a private folder.
 */
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/ControlQueue.h>
#include <ControlPlaneCore/tests/FakeDaemon.h>
#include <ControlPlaneCore/tests/WireTestSupport.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <random>
#include <stop_token>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;
using namespace ControlPlaneCore::Testing;
using BrivaneCore::Decoded;

namespace {

/// Answers every request with `lines` in one write ("{id}" becomes the request's id), then
/// closes the connection unless told to stay.
FakeDaemon::Handler replyWith(QStringList lines, bool close = true)
{
    // Captured by value, because the handler runs after replyWith has returned and its parameters
    // are gone.
    return [lines, close](FakeDaemon::Peer &peer, const QJsonObject &request) {
        QByteArray bytes;
        // `line` is a copy since QString::replace works in place; the templates stay intact for
        // the next request. Joining the lines before sending lets the client find several of them
        // in one read.
        for (QString line : lines)
            bytes += line.replace(u"{id}"_s, request.value(u"id"_s).toString()).toUtf8() + '\n';
        peer.send(bytes);
        if (close)
            peer.close();
    };
}

/// The latest request a silent daemon received and the connection it came on, for a test to
/// answer late or never.
struct HeldRequest
{
    // Null until a request has arrived. A later request overwrites both fields, so this suits
    // tests that hold one request at a time.
    FakeDaemon::Peer *peer = nullptr;
    QJsonObject request;
};

/// Answers nothing; keeps the latest request in `held`.
FakeDaemon::Handler holdInto(HeldRequest &held)
{
    // `held` is captured by reference and has to stay alive as long as requests can come in.
    return [&held](FakeDaemon::Peer &peer, const QJsonObject &request) {
        held.peer = &peer;
        held.request = request;
    };
}

/// Reads `stream` to its end: "event <n>" per element, then "end" or "error: <description>".
QCoro::Task<QStringList> drain(AsyncStream<Sample> &stream)
{
    // The stream is held by reference and has to outlive this coroutine. An empty item is the
    // normal end and an error is a final element, so the list is a run of events followed by one
    // closing entry, and nothing is read after that entry.
    QStringList seen;
    for (;;) {
        auto next = stream.next();
        const std::optional<ControlResult<Sample>> item = co_await next;
        if (!item) {
            seen.append(u"end"_s);
            co_return seen;
        }
        if (!*item) {
            seen.append(u"error: "_s + describe(item->error()));
            co_return seen;
        }
        seen.append(u"event %1"_s.arg((*item)->n));
    }
}

/// Awaits `task` and counts how often it came back, with which outcome.
QCoro::Task<> countOutcome(QCoro::Task<ControlResult<QJsonObject>> task, std::atomic<int> &ends,
                           std::atomic<int> &unexpected)
{
    // The counters are references and have to outlive the task. Four outcomes are accepted: the
    // reply with data 1, a cancellation, the time-out of "race", and a connection closed before
    // the response. Anything else, such as a protocol error, raises `unexpected`.
    const ControlResult<QJsonObject> result = co_await task;
    ++ends;
    const bool known =
        result
            ? result->value(u"data"_s) == QJsonValue(1)
            : (result.error() == ControlError(RequestCancelled{}) ||
               result.error() == ControlError(ControlPlaneError::timeout(u"race"_s)) ||
               result.error() ==
                   ControlError(DaemonUnavailable{u"connection closed before response"_s, true}));
    if (!known)
        ++unexpected;
}

// Kept as a std::function, the form in which the stream tests hand their decoder to streamRequest.
const std::function<Decoded<Sample>(const QJsonObject &)> kSampleEvent = decodeEvent<Sample>;

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(ControlPlaneCore::ControlError)

class ControlPlaneClientTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sendsOneFramePerRequest_data();
    void sendsOneFramePerRequest();
    void endsWithTheReplyOrItsFailure_data();
    void endsWithTheReplyOrItsFailure();
    void decodesTheData();
    void failsBeforeOpeningAnything_data();
    void failsBeforeOpeningAnything();
    void unreachableDaemon_data();
    void unreachableDaemon();
    void deadlineEndsTheCallAndDropsALateReply();
    void concurrentRequestsAnsweredInReverseOrder();
    void cancellationEndsAWaitingCall();
    void endsExactlyOnceUnderRaces();
    void clientMayGoWhileARequestRuns();
    void requestsLeaveTheConnectionStateAlone();
    void ping();
    void spawnPlainTerminal_data();
    void spawnPlainTerminal();

    void streamRunsToItsEnd_data();
    void streamRunsToItsEnd();
    void streamWithoutDaemonFailsAtOnce();
    void streamCancelSendsTheCancelFrame();
    void streamEndedByDoneSendsNoCancelFrame();

    void shortSocketPath_data();
    void shortSocketPath();
    void shortSocketPathKeepsOrReplacesTheLink();
    void shortSocketPathLeavesALongRuntimeFolder();
    void shortSocketPathDistrustsAForeignFolder_data();
    void shortSocketPathDistrustsAForeignFolder();
    void defaultSocketPathIsUnderTheDataHome();

private:
    // Has to be short: its path, "/vaskel-sock/" and a link name of 21 characters must fit into a
    // socket address together.
    std::unique_ptr<TestSupport::ShortSocketFolder> m_dir;
};

// Qt Test calls this before each test function and each data row, so files and links of an earlier
// row are not seen by the next. If the check fails, the test function itself is not run.
void ControlPlaneClientTest::init()
{
    m_dir = std::make_unique<TestSupport::ShortSocketFolder>();
    QVERIFY(m_dir->isValid());
}

void ControlPlaneClientTest::sendsOneFramePerRequest_data()
{
    QTest::addColumn<std::optional<QString>>("token");
    QTest::addRow("without token") << std::optional<QString>();
    QTest::addRow("with empty token") << std::optional<QString>(u""_s);
    QTest::addRow("with token") << std::optional<QString>(u"tok"_s);
}

void ControlPlaneClientTest::sendsOneFramePerRequest()
{
    QFETCH(std::optional<QString>, token);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":true,"data":{}})"_s}));
    const ControlPlaneClient client(daemon.socketPath(), token, 2s);

    // requestLine returns the whole reply object without decoding its data, so an empty data
    // object is enough for success.
    QVERIFY(QCoro::waitFor(client.requestLine(u"list-panes"_s)).has_value());
    QVERIFY(QCoro::waitFor(client.requestLine(u"capture"_s, {{u"paneId"_s, u"%1"_s}})));

    QCOMPARE(daemon.peers().size(), 2); // a connection of its own for each request
    QCOMPARE(daemon.peers().at(0)->receivedLines().size(), 1);
    const QList<QByteArray> raw = daemon.receivedRawLines();
    // Checked on the raw bytes, because parsing would hide spaces between the members.
    QVERIFY(!raw.at(0).contains(' '));
    const QJsonObject first = daemon.receivedLines().at(0);
    QCOMPARE(first.value(u"cmd"_s).toString(), u"list-panes"_s);
    // args is sent even when the call has none. A missing member would read as undefined, which
    // differs from an empty object.
    QCOMPARE(first.value(u"args"_s), QJsonValue(QJsonObject()));
    QCOMPARE(first.contains(u"token"_s), token.has_value());
    if (token)
        QCOMPARE(first.value(u"token"_s), QJsonValue(*token));
    const QJsonObject second = daemon.receivedLines().at(1);
    QCOMPARE(second.value(u"args"_s), QJsonValue(QJsonObject{{u"paneId"_s, u"%1"_s}}));
    // A UUID written with hyphens has 32 hex digits and 4 hyphens. The ids of the two requests
    // have to differ although they come from the same client.
    QCOMPARE(first.value(u"id"_s).toString().size(), 36);
    QVERIFY(first.value(u"id"_s) != second.value(u"id"_s));
}

// Each row lists what the daemon writes before it closes the connection, so the call ends even
// when none of the lines answers it. Succeeding rows leave the error column unused, and failing
// rows the data column.
void ControlPlaneClientTest::endsWithTheReplyOrItsFailure_data()
{
    QTest::addColumn<QStringList>("replies");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QJsonValue>("data");
    QTest::addColumn<ControlError>("error");

    const ControlError none;
    // The flag is true because the request had already gone out when the connection closed, so the
    // caller cannot know whether the daemon acted on it.
    const ControlError closed(DaemonUnavailable{u"connection closed before response"_s, true});
    QTest::addRow("the line with its id")
        << QStringList{uR"({"id":"{id}","ok":true,"data":5})"_s} << true << QJsonValue(5) << none;
    QTest::addRow("lines of other requests and without id are skipped")
        << QStringList{uR"({"id":"OTHER","ok":true,"data":1})"_s, uR"({"ok":false})"_s,
                       u"not json"_s, uR"({"id":"{id}","ok":true,"data":3})"_s}
        << true << QJsonValue(3) << none;
    // Both lines carry the request's id and are written together. The second must neither change
    // the result nor end the call again.
    QTest::addRow("only the first matching line of a read decides")
        << QStringList{uR"({"id":"{id}","ok":true,"data":1})"_s,
                       uR"({"id":"{id}","ok":false,"error":"late"})"_s}
        << true << QJsonValue(1) << none;
    QTest::addRow("failure text of the daemon")
        << QStringList{uR"({"id":"{id}","ok":false,"error":"no such pane"})"_s} << false
        << QJsonValue() << ControlError(ControlPlaneError::requestFailed(u"no such pane"_s));
    QTest::addRow("failure without text")
        << QStringList{uR"({"id":"{id}","ok":false})"_s} << false << QJsonValue()
        << ControlError(ControlPlaneError::requestFailed(u"unknown error"_s));
    QTest::addRow("closed before an answer") << QStringList{} << false << QJsonValue() << closed;
    // ok is a string, so the head does not decode and the line is skipped although its id fits.
    // What ends the call is the close that follows.
    QTest::addRow("unreadable head, then closed")
        << QStringList{uR"({"id":"{id}","ok":"true","data":1})"_s} << false << QJsonValue()
        << closed;
}

void ControlPlaneClientTest::endsWithTheReplyOrItsFailure()
{
    QFETCH(QStringList, replies);
    QFETCH(bool, succeeds);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith(replies));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);

    const auto result = QCoro::waitFor(client.requestLine(u"capture"_s));

    QCOMPARE(daemon.receivedLines().size(), 1);
    // QCOMPARE leaves the function on a mismatch, so the branches below read the side of the
    // result that is really there.
    QCOMPARE(result.has_value(), succeeds);
    if (succeeds)
        QTEST(result->value(u"data"_s), "data");
    else
        QTEST(result.error(), "error");
}

// request<Sample> adds decoding on top of the reply. The number 2 gives a Sample, while the string
// "2" gives a protocol error that names the path to the member, even though the daemon said ok.
void ControlPlaneClientTest::decodesTheData()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
        const QString cmd = request.value(u"cmd"_s).toString();
        peer.send(cmd == u"good"_s ? FakeDaemon::okReply(request, QJsonObject{{u"n"_s, 2}})
                                   : FakeDaemon::okReply(request, QJsonObject{{u"n"_s, u"2"_s}}));
    });
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);

    const auto good = QCoro::waitFor(client.request<Sample>(u"good"_s));
    const auto bad = QCoro::waitFor(client.request<Sample>(u"bad"_s));

    QVERIFY(good.has_value());
    QCOMPARE(good->n, 2.0);
    QVERIFY(!bad);
    QCOMPARE(describe(bad.error()), u"protocol error: data: Sample.n is not a number"_s);
}

void ControlPlaneClientTest::failsBeforeOpeningAnything_data()
{
    // Picks the branch that prepares the failure. The last row leaves the description empty,
    // because for it only the type of the error is checked.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("description"); // "<path>" stands for the socket path
    QTest::addRow("no socket file") << u"missing"_s << u"socket not reachable (ENOENT): <path>"_s;
    QTest::addRow("path too long for a socket address")
        << u"long"_s << u"socket path too long for AF_UNIX (<bytes> bytes, max 103): <path>"_s;
    QTest::addRow("token already stopped") << u"stopped"_s << u"cancelled"_s;
    QTest::addRow("argument that does not encode") << u"infinite"_s << QString();
}

// Each of these failures has to be found before a connection is made. That is why the task must be
// ready as soon as it is returned, and why the daemon, which is listening all the time, must see
// no peer.
void ControlPlaneClientTest::failsBeforeOpeningAnything()
{
    QFETCH(QString, setup);
    QFETCH(QString, description);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    QString path = daemon.socketPath();
    std::stop_source stop;
    JSONObject args;
    if (setup == u"missing"_s) {
        path = m_dir->filePath(u"none.sock"_s);
    } else if (setup == u"long"_s) {
        // The folder name alone has 100 bytes and "/d.sock" adds 7, so the path exceeds 103 bytes
        // wherever the test folder lies.
        const QString folder = m_dir->filePath(QString(100, u'f'));
        QVERIFY(QDir().mkpath(folder));
        path = folder + u"/d.sock"_s;
        // Making a socket at such a path may fail as well, so a plain file will do. Something has
        // to exist there, or a missing file could be the reason for the failure instead of the
        // length.
        QVERIFY(FakeDaemon::makeRefusingSocket(path) || QFile(path).open(QIODevice::WriteOnly));
    } else if (setup == u"stopped"_s) {
        stop.request_stop();
    } else {
        args.emplace(u"x"_s, std::numeric_limits<double>::infinity());
    }
    const ControlPlaneClient client(path, u"tok"_s, 5s);

    auto task = client.requestLine(u"ping"_s, args, std::nullopt, stop.get_token());

    QVERIFY(task.isReady()); // ended without waiting for anything
    const auto result = QCoro::waitFor(std::move(task));
    QVERIFY(!result);
    // The text of the encoding error is left open. The other rows put the real path and its length
    // in UTF-8 bytes into the expected text.
    if (setup == u"infinite"_s)
        QVERIFY(std::holds_alternative<EncodingError>(result.error()));
    else
        QCOMPARE(describe(result.error()),
                 QString(description)
                     .replace(u"<path>"_s, path)
                     .replace(u"<bytes>"_s, QString::number(path.toUtf8().size())));
    // Cancellation and encoding errors have no such flag, hence the test of the alternative first.
    // False tells the caller that the daemon cannot have seen the request.
    if (std::holds_alternative<DaemonUnavailable>(result.error()))
        QCOMPARE(std::get<DaemonUnavailable>(result.error()).requestMayHaveBeenSent, false);
    QCOMPARE(daemon.peers().size(), 0);
}

// On a socket that never accepts, two limits compete: the deadline of the request and a connect
// limit of 5000 ms. With 300 ms the deadline comes first and the error is a time-out of the
// command. With 20 s the connect limit comes first and the daemon counts as unavailable, with
// nothing sent.
void ControlPlaneClientTest::unreachableDaemon_data()
{
    QTest::addColumn<QString>("socket");
    QTest::addColumn<std::chrono::milliseconds>("timeout");
    QTest::addColumn<ControlError>("error");

    QTest::addRow("nobody listening")
        << u"refusing"_s << std::chrono::milliseconds(5s)
        << ControlError(
               DaemonUnavailable{u"socket not reachable (ECONNREFUSED): dial failed"_s, false});
    QTest::addRow("never accepted, deadline first")
        << u"stalled"_s << std::chrono::milliseconds(300ms)
        << ControlError(ControlPlaneError::timeout(u"ping"_s));
    QTest::addRow("never accepted, connect time-out first")
        << u"stalled"_s << std::chrono::milliseconds(20s)
        << ControlError(DaemonUnavailable{u"connect timeout after 5000ms"_s, false});
}

void ControlPlaneClientTest::unreachableDaemon()
{
    QFETCH(QString, socket);
    QFETCH(std::chrono::milliseconds, timeout);
    FakeDaemon daemon;
    const QString path =
        socket == u"refusing"_s ? daemon.refusingSocketPath() : daemon.stalledSocketPath();
    QVERIFY(!path.isEmpty());
    const ControlPlaneClient client(path, u"tok"_s, timeout);

    QElapsedTimer clock;
    clock.start();
    const auto result = QCoro::waitFor(client.requestLine(u"ping"_s));

    QVERIFY(!result);
    QTEST(result.error(), "error");
    // The slowest row should end at the connect limit after about 5 s. A bound of 10 s leaves room
    // for a busy machine and still catches a call that waits for its 20 s deadline.
    QVERIFY(clock.elapsed() < 10000);
}

void ControlPlaneClientTest::deadlineEndsTheCallAndDropsALateReply()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    HeldRequest held;
    daemon.setHandler(holdInto(held));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 10s);

    QElapsedTimer clock;
    clock.start();
    // The 150 ms given with the call take the place of the client's own 10 s.
    const auto result = QCoro::waitFor(client.requestLine(u"ping"_s, {}, 150ms));

    QVERIFY(!result);
    QCOMPARE(result.error(), ControlError(ControlPlaneError::timeout(u"ping"_s)));
    QCOMPARE(describe(result.error()), u"request timed out: ping"_s);
    // The lower bound lies 10 ms under the deadline, since a timer may fire slightly early. The
    // upper bound shows that the client's 10 s were not used.
    QVERIFY(clock.elapsed() >= 140);
    QVERIFY(clock.elapsed() < 5000);
    // Shows that the request did reach the daemon, so the time-out came while the call was waiting
    // for the reply.
    QVERIFY(held.peer);
    held.peer->send(FakeDaemon::okReply(held.request, 1)); // too late: nobody reads it
    // The client closes its end after the time-out, but the daemon notices this a little later, so
    // the count is polled.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000);

    // A deadline of zero ends the call even though the daemon answers at once.
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":true,"data":1})"_s}));
    const auto immediate = QCoro::waitFor(client.requestLine(u"ping"_s, {}, 0ms));
    QVERIFY(!immediate);
    QCOMPARE(immediate.error(), ControlError(ControlPlaneError::timeout(u"ping"_s)));
}

void ControlPlaneClientTest::concurrentRequestsAnsweredInReverseOrder()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    QList<std::pair<FakeDaemon::Peer *, QJsonObject>> waiting;
    // Holds the first request back and answers both when the second has come, the later one first.
    // Each reply echoes the n of its own request, so a result that reached the wrong call would
    // show up as a swapped number.
    daemon.setHandler([&](FakeDaemon::Peer &peer, const QJsonObject &request) {
        waiting.append({&peer, request});
        if (waiting.size() < 2)
            return;
        for (qsizetype i = waiting.size() - 1; i >= 0; --i) {
            const QJsonObject &asked = waiting.at(i).second;
            waiting.at(i).first->send(
                FakeDaemon::okReply(asked, asked.value(u"args"_s).toObject().value(u"n"_s)));
        }
    });
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);

    // Both calls are started before either is awaited. Awaiting the first one before starting the
    // second would run into the deadline, because the daemon stays silent until it has two
    // requests.
    auto first = client.request<JSONValue>(u"echo"_s, {{u"n"_s, 1}});
    auto second = client.request<JSONValue>(u"echo"_s, {{u"n"_s, 2}});
    const auto firstResult = QCoro::waitFor(std::move(first));
    const auto secondResult = QCoro::waitFor(std::move(second));

    QCOMPARE(daemon.peers().size(), 2);
    QVERIFY(firstResult && secondResult);
    QCOMPARE(*firstResult, JSONValue(1));
    QCOMPARE(*secondResult, JSONValue(2));
}

void ControlPlaneClientTest::cancellationEndsAWaitingCall()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    HeldRequest held;
    daemon.setHandler(holdInto(held));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 30s);
    std::stop_source stop;

    auto task = client.requestLine(u"capture"_s, {}, std::nullopt, stop.get_token());
    // The stop is meant to meet a call that waits for its reply. Without this wait it could come
    // before the request was sent and take a different path.
    QVERIFY(daemon.waitForRequests(1, 5s));
    QVERIFY(!task.isReady());
    QElapsedTimer clock;
    clock.start();
    // request_stop() runs the stop callbacks on the thread that calls it, so the call is ended
    // from a foreign thread while its result is awaited on this one.
    std::thread canceller([&stop] { stop.request_stop(); });
    const auto result = QCoro::waitFor(std::move(task));
    // Joined before the checks, because a failed check returns from the function, and destroying a
    // joinable std::thread terminates the program.
    canceller.join();

    QVERIFY(!result);
    QCOMPARE(result.error(), ControlError(RequestCancelled{}));
    QVERIFY(clock.elapsed() < 5000);
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000); // socket closed
    QCOMPARE(daemon.receivedLines().size(), 1);                       // no frame on cancel
    held.peer->send(FakeDaemon::okReply(held.request, 1));            // dropped
}

// Three endings compete for the calls: the reply, a short deadline, and a stop from another
// thread. Whichever comes first has to finish the call, and the later ones have to find it
// finished.
void ControlPlaneClientTest::endsExactlyOnceUnderRaces()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    constexpr int kCalls = 150;
    std::atomic<int> answered = 0;
    // The false leaves the connection open after the reply, so closing it is up to the client. The
    // count of open connections at the end therefore shows whether each ending released its
    // socket.
    daemon.setHandler([&answered, reply = replyWith({uR"({"id":"{id}","ok":true,"data":1})"_s},
                                                    false)](auto &peer, const auto &request) {
        reply(peer, request);
        ++answered;
    });
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 5s);
    // One source per call, so calls can be stopped one by one. The vector keeps its size, which
    // matters because the other thread works on its elements by reference.
    std::vector<std::stop_source> stops(kCalls);
    std::atomic<int> ends = 0;
    std::atomic<int> unexpected = 0;
    std::vector<QCoro::Task<>> tasks;

    // Every third call gets a deadline of 1 + i % 4 ms: 1 ms for i = 0, 4 ms for i = 3, 3 ms for i
    // = 6 and 2 ms for i = 9. The others have 5 s, which leaves the race to the reply and the
    // stop.
    for (int i = 0; i < kCalls; ++i) {
        // Deadlines of a few milliseconds race the reply, the stop requests race both.
        const auto timeout = std::chrono::milliseconds(i % 3 == 0 ? 1 + i % 4 : 5000);
        tasks.push_back(
            countOutcome(client.requestLine(u"race"_s, {}, timeout, stops[size_t(i)].get_token()),
                         ends, unexpected));
    }
    std::thread canceller([&stops, &answered] {
        // Start once replies are under way, so that stops meet replies in flight.
        QElapsedTimer waited;
        // Waits for 37 replies, which is 150 / 4 rounded down. The limit of 5 s lets the thread
        // finish even if the replies do not come.
        waited.start();
        while (answered.load() < kCalls / 4 && waited.elapsed() < 5000)
            std::this_thread::yield();
        // The fixed seed picks the same calls in each run, about half of them, so that only the
        // timing varies.
        std::mt19937 random(7);
        for (size_t i = 0; i < stops.size(); ++i) {
            if (random() % 2)
                stops[i].request_stop();
            // Giving way after every tenth call spreads the stops out, so that they meet calls in
            // different stages.
            if (i % 10 == 0)
                std::this_thread::yield();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(ends.load(), kCalls, 20000);
    canceller.join();

    // Every socket closed means every ending has run; still each call came back once.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 5000);
    QCOMPARE(ends.load(), kCalls);
    QCOMPARE(unexpected.load(), 0);
}

void ControlPlaneClientTest::clientMayGoWhileARequestRuns()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":true,"data":"kept"})"_s}));
    auto client = std::make_unique<ControlPlaneClient>(daemon.socketPath(), std::nullopt, 2s);
    auto task = client->request<JSONValue>(u"ping"_s);
    // The client goes before the task is awaited, so the running request must not refer back to
    // it. The reply still has to arrive and be decoded.
    client.reset();

    const auto result = QCoro::waitFor(std::move(task));

    QVERIFY(result.has_value());
    QCOMPARE(*result, JSONValue(u"kept"_s));
}

void ControlPlaneClientTest::requestsLeaveTheConnectionStateAlone()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":false})"_s}));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 2s);
    // A copy shares the connection state and the queue with its source, whereas a client built on
    // its own gets a queue of its own, as the last check of this test shows.
    const ControlPlaneClient copy = client;
    QCOMPARE(copy.connectionState(), client.connectionState());
    QCOMPARE(copy.queue(), client.queue());
    QCOMPARE(client.queue()->label(), u"com.bremaldoun.vaskel-status.control-plane"_s);
    QCOMPARE(client.connectionState()->value(), ConnectionState::idle());

    // A request that the daemon turns down and one that finds no socket both fail, and neither may
    // move the state away from idle.
    QVERIFY(!QCoro::waitFor(client.requestLine(u"ping"_s)));
    QVERIFY(!QCoro::waitFor(
        ControlPlaneClient(m_dir->filePath(u"none"_s), std::nullopt, 1s).requestLine(u"x"_s)));

    QCOMPARE(client.connectionState()->value(), ConnectionState::idle());
    QVERIFY(ControlPlaneClient(u""_s, std::nullopt, 0ms).queue() != client.queue());
}

void ControlPlaneClientTest::ping()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":true,"data":{"alive":true,"ts":1700}})"_s}));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 2s);

    const auto result = QCoro::waitFor(client.ping());

    QVERIFY(result.has_value());
    // The result comes from the data member alone, with ts read as a double. The ok of the line
    // decides whether the data is looked at.
    QCOMPARE(*result, (PingResult{true, 1700.0}));
    QCOMPARE(daemon.receivedLines().at(0).value(u"cmd"_s).toString(), u"ping"_s);
    QCOMPARE(daemon.receivedLines().at(0).value(u"args"_s), QJsonValue(QJsonObject()));
}

void ControlPlaneClientTest::spawnPlainTerminal_data()
{
    QTest::addColumn<std::optional<QString>>("windowName");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("sendsWindowName");
    QTest::addColumn<QString>("outcome"); // pane id, or the error's description

    // Expected in two rows with different causes: ok without a pane id, and a pane id without ok.
    // A pane is reported only when both are given.
    const QString noPane = u"spawn-plain-terminal returned no paneId"_s;
    QTest::addRow("no name: the new pane")
        << std::optional<QString>() << uR"({"ok":true,"paneId":"%7"})"_s << false << u"%7"_s;
    // An empty name counts as no name: the argument is left out instead of being sent as an empty
    // string.
    QTest::addRow("empty name is left out")
        << std::optional<QString>(u""_s) << uR"({"ok":true,"paneId":"%8"})"_s << false << u"%8"_s;
    QTest::addRow("a name is sent") << std::optional<QString>(u"work"_s)
                                    << uR"({"ok":true,"paneId":"%9"})"_s << true << u"%9"_s;
    QTest::addRow("ok without a pane")
        << std::optional<QString>() << uR"({"ok":true})"_s << false << noPane;
    // This ok is the one inside data. The ok of the line itself is true in each row, so the
    // request as such succeeds and the failure comes from reading the result.
    QTest::addRow("a pane but not ok")
        << std::optional<QString>() << uR"({"ok":false,"paneId":"%1"})"_s << false << noPane;
    QTest::addRow("ok of another type")
        << std::optional<QString>() << uR"({"ok":"yes","paneId":"%1"})"_s << false
        << u"protocol error: data: SpawnPlainTerminalResult.ok is not a boolean"_s;
}

void ControlPlaneClientTest::spawnPlainTerminal()
{
    QFETCH(std::optional<QString>, windowName);
    QFETCH(QString, reply);
    QFETCH(bool, sendsWindowName);
    QFETCH(QString, outcome);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    // Wraps the row's text as the data member, for example
    // {"id":"...","ok":true,"data":{"ok":true,"paneId":"%7"}}. The id is filled in by plain
    // replacement and not by QString::arg, so the "%7" survives.
    daemon.setHandler(replyWith({uR"({"id":"{id}","ok":true,"data":)"_s + reply + u"}"_s}));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 2s);

    const auto result = QCoro::waitFor(client.spawnPersistentPlainTerminal(windowName));

    // One column serves both cases: the pane id on success, and the description of the error
    // otherwise.
    QCOMPARE(result ? *result : describe(result.error()), outcome);
    const QJsonObject request = daemon.receivedLines().at(0);
    QCOMPARE(request.value(u"cmd"_s).toString(), u"spawn-plain-terminal"_s);
    const QJsonObject args = request.value(u"args"_s).toObject();
    QCOMPARE(args.contains(u"windowName"_s), sendsWindowName);
    if (sendsWindowName)
        QCOMPARE(args.value(u"windowName"_s).toString(), *windowName);
}

void ControlPlaneClientTest::streamRunsToItsEnd_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<QStringList>("seen");

    // Two of the six lines count as events. "OTHER" belongs to another request, n 8 comes without
    // ok, and n 3 comes after done.
    QTest::addRow("events, then done")
        << QStringList{uR"({"id":"{id}","ok":true,"event":{"n":1}})"_s,
                       uR"({"id":"OTHER","ok":true,"event":{"n":9}})"_s,
                       uR"({"id":"{id}","event":{"n":8}})"_s,
                       uR"({"id":"{id}","ok":true,"done":false,"event":{"n":2}})"_s,
                       uR"({"id":"{id}","done":true})"_s,
                       uR"({"id":"{id}","ok":true,"event":{"n":3}})"_s}
        << false << QStringList{u"event 1"_s, u"event 2"_s, u"end"_s};
    QTest::addRow("done with ok false ends normally")
        << QStringList{uR"({"id":"{id}","ok":false,"done":true,"error":"x"})"_s} << false
        << QStringList{u"end"_s};
    // The event behind the failure must not be delivered, since an error is the last thing a
    // stream gives.
    QTest::addRow("failure with its text")
        << QStringList{uR"({"id":"{id}","ok":true,"event":{"n":1}})"_s,
                       uR"({"id":"{id}","ok":false,"error":"pane gone"})"_s,
                       uR"({"id":"{id}","ok":true,"event":{"n":2}})"_s}
        << false << QStringList{u"event 1"_s, u"error: pane gone"_s};
    QTest::addRow("failure without text") << QStringList{uR"({"id":"{id}","ok":false})"_s} << false
                                          << QStringList{u"error: stream error"_s};
    QTest::addRow("event that does not decode")
        << QStringList{uR"({"id":"{id}","ok":true,"event":{}})"_s} << false
        << QStringList{u"error: protocol error: event: Sample.n is missing"_s};
    // For a stream, a close without done is a normal end. A one-shot request treats the same close
    // as an error, because it still lacks its answer.
    QTest::addRow("daemon closes without done")
        << QStringList{uR"({"id":"{id}","ok":true,"event":{"n":4}})"_s} << true
        << QStringList{u"event 4"_s, u"end"_s};
}

void ControlPlaneClientTest::streamRunsToItsEnd()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, closeAfter);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler(replyWith(lines, closeAfter));
    const ControlPlaneClient client(daemon.socketPath(), u"tok"_s, 2s);

    AsyncStream<Sample> stream =
        client.streamRequest<Sample>(u"watch"_s, {{u"paneId"_s, u"%1"_s}}, kSampleEvent);
    QVERIFY(daemon.waitForRequests(1, 5s)); // started before anybody reads
    // The daemon already has the request, so events may have come in before this first read. The
    // stream has to keep them in order until they are asked for.
    const QStringList seen = QCoro::waitFor(drain(stream));

    QTEST(seen, "seen");
    const QJsonObject request = daemon.receivedLines().at(0);
    QCOMPARE(request.value(u"cmd"_s).toString(), u"watch"_s);
    QCOMPARE(request.value(u"token"_s).toString(), u"tok"_s);
    QCOMPARE(request.value(u"args"_s), QJsonValue(QJsonObject{{u"paneId"_s, u"%1"_s}}));
    // In the rows where the daemon keeps the connection open, it is the client that has to close
    // it once the stream has ended.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000);
    QCOMPARE(daemon.receivedLines().size(), 1); // no cancel frame for an ended stream
}

void ControlPlaneClientTest::streamWithoutDaemonFailsAtOnce()
{
    const QString path = m_dir->filePath(u"none.sock"_s);
    const ControlPlaneClient client(path, std::nullopt, 2s);

    // A missing socket does not keep the call from returning a stream. The failure arrives as its
    // first and last element, so the consumer finds it in the same place as a later one.
    AsyncStream<Sample> stream = client.streamRequest<Sample>(u"watch"_s, {}, kSampleEvent);

    QCOMPARE(QCoro::waitFor(drain(stream)),
             QStringList{u"error: socket not reachable (ENOENT): "_s + path});
}

void ControlPlaneClientTest::streamCancelSendsTheCancelFrame()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    // Sends one event and no done, so the stream is still running when it is dropped. A line with
    // any other cmd gets no answer.
    daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &request) {
        if (request.value(u"cmd"_s) == u"claude-history"_s)
            peer.send(QJsonObject{{u"id"_s, request.value(u"id"_s)},
                                  {u"ok"_s, true},
                                  {u"event"_s, QJsonObject{{u"n"_s, 1}}}});
    });
    QElapsedTimer clock;
    // Minus one means that the moment has not come yet. Both times are taken from the same clock,
    // so their difference is the time between the cancel frame and the close.
    qint64 cancelReceivedAt = -1;
    qint64 closedAt = -1;
    connect(&daemon, &FakeDaemon::lineReceived, this, [&](const QJsonObject &line) {
        if (line.value(u"cmd"_s) == u"cancel"_s)
            cancelReceivedAt = clock.elapsed();
    });
    connect(&daemon, &FakeDaemon::connectionClosed, this, [&] { closedAt = clock.elapsed(); });
    const ControlPlaneClient client(daemon.socketPath(), u"tok"_s, 2s);
    // Started before the stream, so that the clock is already running when the first signal
    // arrives.
    clock.start();

    auto stream = std::make_unique<AsyncStream<Sample>>(
        client.streamRequest<Sample>(u"claude-history"_s, {}, kSampleEvent));
    auto first = stream->next();
    // The first event proves that the daemon has read the request. Dropping the stream earlier
    // could cancel it before the frame had gone out.
    const auto item = QCoro::waitFor(std::move(first));
    QVERIFY(item && *item);
    stream.reset(); // dropping the stream cancels it

    // The close is the last step of a cancelled stream, so once it has been seen, the recorded
    // lines are complete.
    QTRY_VERIFY_WITH_TIMEOUT(closedAt >= 0, 3000);
    QCOMPARE(daemon.peers().size(), 1); // on the stream's own connection
    const QList<QByteArray> raw = daemon.receivedRawLines();
    QCOMPARE(raw.size(), 2);
    const QString requestId = daemon.receivedLines().at(0).value(u"id"_s).toString();
    // Compared as exact text: the frame repeats the id of the stream's own request and carries no
    // token, although the client has one.
    QCOMPARE(QString::fromUtf8(raw.at(1)), uR"({"id":")"_s + requestId + uR"(","cmd":"cancel"})"_s);
    QVERIFY(cancelReceivedAt >= 0);
    // The connection has to stay open for at least 150 ms after the cancel frame and be gone
    // within 2 s. A close that came together with the frame would fail here.
    QVERIFY2(closedAt - cancelReceivedAt >= 150,
             qPrintable(u"closed %1 ms after the cancel frame"_s.arg(closedAt - cancelReceivedAt)));
    QVERIFY(closedAt - cancelReceivedAt < 2000);
}

void ControlPlaneClientTest::streamEndedByDoneSendsNoCancelFrame()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    // The false keeps the daemon's side open, so the close that is waited for below has to come
    // from the client.
    daemon.setHandler(replyWith(
        {uR"({"id":"{id}","ok":true,"event":{"n":1}})"_s, uR"({"id":"{id}","done":true})"_s},
        false));
    const ControlPlaneClient client(daemon.socketPath(), std::nullopt, 2s);

    // The wait that follows also asks for a known peer, because the number of open connections is
    // zero before the client has connected, too.
    auto stream = std::make_unique<AsyncStream<Sample>>(
        client.streamRequest<Sample>(u"watch"_s, {}, kSampleEvent));
    // The client closes on "done"; the consumer drops the stream without reading it.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount() == 0 && !daemon.peers().isEmpty(), true,
                              3000);
    // The stream ended with "done" and its connection is closed, so dropping it with its event
    // unread must add no line to the request.
    stream.reset();

    QCOMPARE(daemon.receivedLines().size(), 1);
}

// 103 bytes is the longest path that is left alone, the same limit that the client names when it
// rejects a path as too long.
void ControlPlaneClientTest::shortSocketPath_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("multibyte");
    QTest::addColumn<bool>("shortened");
    QTest::addRow("103 bytes unchanged") << 103 << false << false;
    QTest::addRow("104 bytes shortened") << 104 << false << true;
    QTest::addRow("counted in UTF-8 bytes, not characters") << 104 << true << true;
}

void ControlPlaneClientTest::shortSocketPath()
{
    QFETCH(int, bytes);
    QFETCH(bool, multibyte);
    QFETCH(bool, shortened);
    QString path = u"/x/"_s;
    const QString filler = multibyte ? u"é"_s : u"a"_s; // two bytes each when multibyte
    // Adds fillers as long as a whole one fits, then single bytes. For 104 bytes of two-byte
    // fillers, "/x/" takes 3, fifty fillers bring it to 103, and one 'b' makes 104. That path has
    // 54 characters, so a limit counted in characters would wrongly leave it alone.
    while (path.toUtf8().size() + filler.toUtf8().size() <= bytes)
        path += filler;
    while (path.toUtf8().size() < bytes)
        path += u'b';
    QCOMPARE(path.toUtf8().size(), bytes);
    if (multibyte)
        QVERIFY(path.size() < 60);
    // The environment is passed in instead of being read from the process, so the link folder is
    // made inside the test's own folder.
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};

    const QString result = ControlPlaneClient::shortSocketPath(path, environment);

    if (!shortened) {
        QCOMPARE(result, path);
        return;
    }
    const QString folder = m_dir->filePath(u"vaskel-sock"_s);
    QCOMPARE(QFileInfo(result).path(), folder);
    // The link name has a fixed length of 21 characters, whatever the length of the path it stands
    // for.
    QVERIFY(QRegularExpression(u"^[0-9a-f]{16}\\.sock$"_s)
                .match(QFileInfo(result).fileName())
                .hasMatch());
    QCOMPARE(QFile::symLinkTarget(result), path);
    struct stat info
    {
    };
    // lstat does not follow links, so this is the mode of the folder entry itself. The mask also
    // covers the setuid, setgid and sticky bits, so nothing beyond 0700 is accepted.
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
}

// Goes through three things that may already lie at the link's name: the right link, which is
// kept, and a link to another target and a plain file, which are both replaced. The returned name
// stays the same throughout.
void ControlPlaneClientTest::shortSocketPathKeepsOrReplacesTheLink()
{
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    const QString path = u"/long/"_s + QString(120, u'p');
    const QString link = ControlPlaneClient::shortSocketPath(path, environment);
    struct stat before
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &before), 0);

    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    struct stat again
    {
    };
    QCOMPARE(::lstat(QFile::encodeName(link).constData(), &again), 0);
    // The same inode number shows that the link was left in place. Its target alone could not tell
    // a kept link from one that was removed and made again.
    QCOMPARE(again.st_ino, before.st_ino);

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(u"/elsewhere"_s, link));
    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    QCOMPARE(QFile::symLinkTarget(link), path);

    QVERIFY(QFile::remove(link));
    QFile plain(link);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), link);
    QCOMPARE(QFile::symLinkTarget(link), path);
}

void ControlPlaneClientTest::shortSocketPathLeavesALongRuntimeFolder()
{
    // A link below this runtime folder would itself be too long for a socket address.
    const QString runtime = m_dir->filePath(QString(90, u'r'));
    // The folder exists, so its length is the one reason to pass it over: 90 bytes for its name,
    // 13 for "/vaskel-sock/" and 21 for the link name make 124 even without the path in front.
    QVERIFY(QDir().mkpath(runtime));
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, runtime}};
    const QString path = u"/long/"_s + QString(120, u'l');

    const QString link = ControlPlaneClient::shortSocketPath(path, environment);

    // The folder used instead carries the user id, so that users who share /tmp do not meet in the
    // same one.
    QCOMPARE(QFileInfo(link).path(), u"/tmp/vaskel-sock-%1"_s.arg(::getuid()));
    QVERIFY(link.toUtf8().size() <= 107);
    QCOMPARE(QFile::symLinkTarget(link), path);
    // The runtime folder has to be ruled out before anything is created in it.
    QVERIFY(!QFileInfo::exists(runtime + u"/vaskel-sock"_s));
    // This link lies outside the test folder and would otherwise stay behind in /tmp.
    QVERIFY(QFile::remove(link));
}

void ControlPlaneClientTest::shortSocketPathDistrustsAForeignFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addRow("readable by others") << u"open"_s;
    QTest::addRow("a link to a private folder") << u"link"_s;
    QTest::addRow("a plain file") << u"file"_s;
}

// The link folder has to be a real directory that is closed to others. Each row puts something
// else at its name, and the long path must then come back unchanged, with no link made.
void ControlPlaneClientTest::shortSocketPathDistrustsAForeignFolder()
{
    QFETCH(QString, folder);
    const QString linkFolder = m_dir->filePath(u"vaskel-sock"_s);
    if (folder == u"open"_s) {
        QVERIFY(QDir().mkpath(linkFolder));
        // Set with chmod after the folder is made, so that the mode does not depend on the umask.
        QVERIFY(::chmod(QFile::encodeName(linkFolder).constData(), 0755) == 0);
    } else if (folder == u"link"_s) {
        const QString target = m_dir->filePath(u"private"_s);
        QVERIFY(QDir().mkpath(target));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);
        // The target has mode 0700, so a check that followed the link would accept it. The entry
        // itself has to be examined.
        QVERIFY(QFile::link(target, linkFolder));
    } else {
        QFile file(linkFolder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const DesktopIsolationCore::Environment environment{{u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    const QString path = u"/long/"_s + QString(120, u'q');

    QCOMPARE(ControlPlaneClient::shortSocketPath(path, environment), path);
    // isDir() follows links, so this looks into the open folder and also into the private one
    // behind the link; a plain file has no entries. QDir::System makes the listing include links
    // whose target does not exist, which is what a link to `path` would be.
    if (QFileInfo(linkFolder).isDir())
        QVERIFY(QDir(linkFolder)
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                    .isEmpty());
}

void ControlPlaneClientTest::defaultSocketPathIsUnderTheDataHome()
{
    const DesktopIsolationCore::Environment environment{{u"NELVAR_HOME"_s, u"/srv/home"_s},
                                                        {u"XDG_RUNTIME_DIR"_s, m_dir->path()}};
    // NELVAR_HOME is used ahead of the home folder passed as the second argument. The result has
    // 29 bytes, well within the limit, and comes back as it is even though a runtime folder is
    // given.
    QCOMPARE(ControlPlaneClient::defaultSocketPath(environment, u"/home/u"_s),
             u"/srv/home/daemon/control.sock"_s);
}

QTEST_GUILESS_MAIN(ControlPlaneClientTest)

#include "ControlPlaneClientTest.moc"
