/*
 * Drives NDJSONConnection over real Unix sockets, from the path check in create() to the final
 * close report. A test usually sets up a FakeDaemon or a raw listener, starts the connection
 * through Harness, then polls a Recorder until the close has been noted. The connection's
 * callbacks run on the control queue while the assertions run on the test's own thread, so the
 * Recorder's mutex guards what the two share. To act on a running connection, a test hands work to
 * the queue with Harness::onQueue(), which blocks until that work has run.
 */
#include <ControlPlaneCore/ControlQueue.h>
#include <ControlPlaneCore/NDJSONConnection.h>
#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <cstring>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;

namespace {

const QString kQueueLabel = u"com.bremaldoun.vaskel-status.control-plane"_s;
const QString kRequestLine = uR"({"id":"R1","cmd":"ping"})"_s;

/// What one connection reported, written on its queue and read by the test: "ready",
/// "line:<text>" and "close" or "close:<description>", in order.
class Recorder
{
public:
    void add(const QString &event, bool onQueue)
    {
        const std::lock_guard lock(m_mutex);
        m_events.append(event);
        // The flag is sticky: one event reported off the queue keeps it set, so a single check at
        // the end of a test covers the whole run.
        m_offQueue |= !onQueue;
    }
    void addClose(const std::optional<ControlError> &error, bool onQueue)
    {
        // add() takes the same non-recursive mutex, so it has to finish before the lock below is
        // taken.
        add(error ? u"close:"_s + describe(*error) : u"close"_s, onQueue);
        const std::lock_guard lock(m_mutex);
        m_closeErrors.push_back(error);
    }
    QStringList events() const
    {
        const std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::optional<ControlError>> closeErrors() const
    {
        const std::lock_guard lock(m_mutex);
        return m_closeErrors;
    }
    // Turns true only after the close event is in m_events, because addClose() fills that list
    // first. A test that has waited for this can compare events() at once.
    bool closed() const { return !closeErrors().empty(); }
    bool everOffQueue() const
    {
        const std::lock_guard lock(m_mutex);
        return m_offQueue;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_events;
    // One entry per close report, nullopt when it carried no error. Keeping the values lets a test
    // check the kind of error as well as its text.
    std::vector<std::optional<ControlError>> m_closeErrors;
    bool m_offQueue = false;
};

/// One connection under test on a queue of its own, recording what it reports. By default it
/// sends the request line once ready; `onLine` runs on the queue after each line is recorded.
struct Harness
{
    std::shared_ptr<ControlQueue> queue = ControlQueue::create(kQueueLabel);
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<NDJSONConnection> connection;
    // begin() copies this flag and onLine into the callbacks, so both must be set before the
    // connection is started.
    bool sendOnReady = true;
    std::function<void(NDJSONConnection &, const QString &)> onLine;

    // Closes on the queue and waits, so close() has run before the members go away. The check
    // covers a harness that never started a connection and one whose test has already let go of
    // it.
    ~Harness()
    {
        if (connection)
            onQueue([](NDJSONConnection &c) { c.close(); });
    }

    // Returns the error from create(), or nullopt once the connection has been started. Nullopt
    // does not mean the socket connected; that outcome reaches the recorder later.
    std::optional<DaemonUnavailable> start(const QString &path)
    {
        auto made = NDJSONConnection::create(path, queue);
        if (!made)
            return made.error();
        begin(*made);
        return std::nullopt;
    }

    /// Starts `made`, a connection on `queue`.
    void begin(std::shared_ptr<NDJSONConnection> made)
    {
        connection = std::move(made);
        // The callbacks hold the connection weakly so that they don't keep it alive themselves;
        // lettingGoClosesTheSocketWithoutAReport() depends on this. The recorder and queue are
        // held strongly, so a callback that runs late still has somewhere to write.
        const std::weak_ptr<NDJSONConnection> weak = connection;
        const auto rec = recorder;
        const auto q = queue;
        const bool send = sendOnReady;
        const auto lineHook = onLine;
        connection->start(
            [weak, rec, q, send] {
                // Recorded before the request goes out, so that "ready" precedes any line sent in
                // answer.
                rec->add(u"ready"_s, q->isCurrent());
                if (const auto c = weak.lock(); c && send)
                    c->send(kRequestLine);
            },
            [weak, rec, q, lineHook](const QString &line) {
                // Recorded before the hook runs, so a close made by the hook is listed after the
                // line that led to it.
                rec->add(u"line:"_s + line, q->isCurrent());
                if (const auto c = weak.lock(); c && lineHook)
                    lineHook(*c, line);
            },
            [rec, q](std::optional<ControlError> error) { rec->addClose(error, q->isCurrent()); });
    }

    /// Runs `work` with the connection on the queue and waits for it.
    void onQueue(std::function<void(NDJSONConnection &)> work)
    {
        // The posted closure refers to these locals by reference, so this function must not return
        // before the closure has finished with them.
        std::mutex mutex;
        std::condition_variable ran;
        bool done = false;
        queue->post([&] {
            work(*connection);
            // Notifying with the lock held stops the waiter from returning, and destroying the
            // condition variable, while notify_one() is still using it.
            const std::lock_guard lock(mutex);
            done = true;
            ran.notify_one();
        });
        std::unique_lock lock(mutex);
        // The predicate covers spurious wakeups and the case where the work has finished before
        // the wait begins.
        ran.wait(lock, [&] { return done; });
    }
};

// The path must leave room in sun_path for a terminating zero, which the zero-initialised struct
// supplies. Callers build theirs inside the short socket folder.
sockaddr_un unixAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), native.size());
    return address;
}

} // namespace

Q_DECLARE_METATYPE(ControlPlaneCore::ControlError)

class NDJSONConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void createChecksThePath_data();
    void createChecksThePath();
    void deliversLinesThenTheOrderlyEnd_data();
    void deliversLinesThenTheOrderlyEnd();
    void closingFromALineHandlerStopsDelivery();
    void reportsTheCloseOnce_data();
    void reportsTheCloseOnce();
    void failsBeforeReady_data();
    void failsBeforeReady();
    void timesOutWhileConnecting();
    void refusesAPeerOfAnotherUser();
    void reportsFailuresAfterReadyAsConnectionErrors();
    void lettingGoClosesTheSocketWithoutAReport();

private:
    std::unique_ptr<TestSupport::ShortSocketFolder> m_dir;
};

// Qt Test calls this before each test function and each data row, so no row sees files left by the
// one before.
void NDJSONConnectionTest::init()
{
    m_dir = std::make_unique<TestSupport::ShortSocketFolder>();
    QVERIFY(m_dir->isValid());
}

// The byte count is for the whole path, folder included. The 103 and 104 rows sit on either side
// of the limit, and the 200-byte row expects ENOENT, which shows that existence is checked before
// length.
void NDJSONConnectionTest::createChecksThePath_data()
{
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("reason"); // "%1" is the path; empty when accepted

    QTest::addRow("no file") << 90 << false << u"socket not reachable (ENOENT): %1"_s;
    QTest::addRow("103 bytes are accepted") << 103 << true << QString();
    QTest::addRow("104 bytes are too long")
        << 104 << true << u"socket path too long for AF_UNIX (104 bytes, max 103): %1"_s;
    QTest::addRow("a missing file is reported whatever the length")
        << 200 << false << u"socket not reachable (ENOENT): %1"_s;
}

void NDJSONConnectionTest::createChecksThePath()
{
    QFETCH(int, bytes);
    QFETCH(bool, exists);
    QFETCH(QString, reason);
    QString path = m_dir->path() + u"/"_s;
    // At least one byte must be left for the file name, so a folder path that already fills the
    // row's length cannot be used.
    if (path.toUtf8().size() >= bytes)
        QSKIP("the temporary folder's path is too long for this row");
    // Pads with a one-byte character to reach the exact length: if the folder and slash take 30
    // bytes, the 103 row adds 73.
    path += QString(bytes - path.toUtf8().size(), u'p');
    QCOMPARE(path.toUtf8().size(), bytes);
    if (exists) {
        // An ordinary file is enough, since create() is expected to accept it without trying to
        // connect.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const auto made = NDJSONConnection::create(path, ControlQueue::create(kQueueLabel));

    if (reason.isEmpty()) {
        QVERIFY(made.has_value());
        QVERIFY(!(*made)->isFinished());
    } else {
        QVERIFY(!made);
        QCOMPARE(made.error(), (DaemonUnavailable{reason.arg(path), false}));
    }
}

void NDJSONConnectionTest::deliversLinesThenTheOrderlyEnd_data()
{
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("two lines in one write")
        << QList<QByteArray>{"a\nb\n"} << QStringList{u"a"_s, u"b"_s};
    // The three writes join into {"id":1} and a line feed, so a line must be held back until its
    // end arrives.
    QTest::addRow("a line split over three writes")
        << QList<QByteArray>{"{\"i", "d\":", "1}\n"} << QStringList{u"{\"id\":1}"_s};
    // An empty line, a line of two spaces and a line holding byte 0xff, which never occurs in
    // UTF-8, are all skipped, and the z after them still arrives.
    QTest::addRow("blank and undecodable lines never arrive")
        << QList<QByteArray>{"\n  \n\xff\nz\n"} << QStringList{u"z"_s};
    QTest::addRow("a last line without line feed is dropped at the end")
        << QList<QByteArray>{"a\nb"} << QStringList{u"a"_s};
}

void NDJSONConnectionTest::deliversLinesThenTheOrderlyEnd()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, lines);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler([writes](FakeDaemon::Peer &peer, const QJsonObject &) {
        for (const QByteArray &bytes : writes)
            peer.send(bytes);
        peer.close();
    });
    Harness harness;

    QCOMPARE(harness.start(daemon.socketPath()), std::nullopt);

    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);
    QStringList expected{u"ready"_s};
    for (const QString &line : std::as_const(lines))
        expected.append(u"line:"_s + line);
    expected.append(u"close"_s);
    QCOMPARE(harness.recorder->events(), expected);
    QCOMPARE(daemon.receivedRawLines(), QList<QByteArray>{kRequestLine.toUtf8()});
    QVERIFY(!harness.recorder->everOffQueue());
    QVERIFY(harness.connection->isFinished());
}

void NDJSONConnectionTest::closingFromALineHandlerStopsDelivery()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler([](FakeDaemon::Peer &peer, const QJsonObject &) { peer.send("1\n2\n3\n"); });
    Harness harness;
    harness.onLine = [](NDJSONConnection &connection, const QString &) { connection.close(); };

    QCOMPARE(harness.start(daemon.socketPath()), std::nullopt);

    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);
    QCOMPARE(harness.recorder->events(), QStringList({u"ready"_s, u"line:1"_s, u"close"_s}));
    // The daemon sees its connection end.
    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000);
}

void NDJSONConnectionTest::reportsTheCloseOnce_data()
{
    QTest::addColumn<bool>("daemonEndsFirst");
    QTest::addColumn<QString>("close");
    // The first close decides the report: the timeout is recorded and the plain close after it
    // adds nothing.
    QTest::addRow("closed twice by the owner") << false << u"close:request timed out: ping"_s;
    // Here the daemon's orderly end is reported first, so the timeout passed in later must leave
    // no trace.
    QTest::addRow("closed by the owner after the daemon ended") << true << u"close"_s;
}

void NDJSONConnectionTest::reportsTheCloseOnce()
{
    QFETCH(bool, daemonEndsFirst);
    QFETCH(QString, close);
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    daemon.setHandler([daemonEndsFirst](FakeDaemon::Peer &peer, const QJsonObject &) {
        if (daemonEndsFirst)
            peer.close();
    });
    Harness harness;
    QCOMPARE(harness.start(daemon.socketPath()), std::nullopt);
    QVERIFY(daemon.waitForRequests(1, 2s));
    // Without this wait, the owner's close could overtake the daemon's and the row would record
    // the timeout instead.
    if (daemonEndsFirst)
        QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);

    harness.onQueue([](NDJSONConnection &connection) {
        connection.close(ControlPlaneError::timeout(u"ping"_s));
        connection.close();
    });

    QCOMPARE(harness.recorder->events(), QStringList({u"ready"_s, close}));
}

void NDJSONConnectionTest::failsBeforeReady_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reason");
    QTest::addRow("nobody listening")
        << u"refusing"_s << u"socket not reachable (ECONNREFUSED): dial failed"_s;
    QTest::addRow("socket removed after the check")
        << u"removed"_s << u"socket not reachable (ENOENT): dial failed"_s;
}

void NDJSONConnectionTest::failsBeforeReady()
{
    QFETCH(QString, setup);
    QFETCH(QString, reason);
    FakeDaemon daemon;
    const QString path = daemon.refusingSocketPath();
    QVERIFY(!path.isEmpty());
    Harness harness;
    auto made = NDJSONConnection::create(path, harness.queue);
    QVERIFY(made.has_value());
    // The file existed when create() looked, so removing it now moves the failure to the connect
    // step and changes ECONNREFUSED to ENOENT.
    if (setup == u"removed"_s)
        QVERIFY(QFile::remove(path));

    harness.begin(*made);

    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);
    // The close is the sole event: a connection that fails to connect must not report "ready"
    // first.
    QCOMPARE(harness.recorder->events(), QStringList{u"close:"_s + reason});
    QCOMPARE(harness.recorder->closeErrors().front(),
             std::optional<ControlError>(DaemonUnavailable{reason, false}));
    QVERIFY(!harness.recorder->everOffQueue());
}

void NDJSONConnectionTest::timesOutWhileConnecting()
{
    FakeDaemon daemon;
    const QString path = daemon.stalledSocketPath();
    QVERIFY(!path.isEmpty());
    Harness harness;
    QElapsedTimer clock;
    clock.start();

    QCOMPARE(harness.start(path), std::nullopt);

    // Leaves three seconds beyond the 5000 ms connect timeout for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 8000);
    QCOMPARE(harness.recorder->events(), QStringList{u"close:connect timeout after 5000ms"_s});
    // Shows that the timeout was really waited out, with 10 ms of slack for timer rounding.
    QVERIFY2(clock.elapsed() >= 4990, qPrintable(QString::number(clock.elapsed())));
}

void NDJSONConnectionTest::refusesAPeerOfAnotherUser()
{
    if (::getuid() != 0)
        QSKIP("listening as another user needs root");
    const QString path = m_dir->filePath(u"other.sock"_s);
    // Built before the fork because encoding the path allocates memory, which the child must not
    // do.
    const sockaddr_un address = unixAddress(path);
    int ready[2];
    QCOMPARE(::pipe(ready), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        // Async-signal-safe calls only: the peer's credentials are taken at listen().
        const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The order matters: bind() runs while the child is still root, setgid() precedes setuid()
        // because the group can't be changed once root is given up, and listen() comes last so
        // that it records the new user.
        if (::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
            ::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listener, 8) != 0)
            ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    QVERIFY(child > 0);
    // Set up before the checks below, which can leave the function early, so the child is killed
    // and waited for on those paths too.
    const auto reap = qScopeGuard([child] {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    });
    ::close(ready[1]);
    char byte = 0;
    // The parent's write end is closed by now, so a child that exits early makes this read return
    // 0 instead of blocking. One byte means listen() succeeded.
    const bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    QVERIFY(listening);
    Harness harness;

    QCOMPARE(harness.start(path), std::nullopt);

    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);
    QCOMPARE(harness.recorder->events(),
             QStringList{u"close:socket peer is not this user: "_s + path});
    QCOMPARE(harness.recorder->closeErrors().front(),
             std::optional<ControlError>(
                 DaemonUnavailable{u"socket peer is not this user: "_s + path, false}));
}

void NDJSONConnectionTest::reportsFailuresAfterReadyAsConnectionErrors()
{
    // A listener that accepts but then drops the connection unread: the client's next read
    // fails with ECONNRESET.
    const QString path = m_dir->filePath(u"reset.sock"_s);
    const sockaddr_un address = unixAddress(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 8), 0);
    Harness harness;
    QCOMPARE(harness.start(path), std::nullopt);
    // "ready" arrives before accept() is called, because the kernel completes a connect as soon as
    // the listener's backlog takes it.
    QTRY_COMPARE_WITH_TIMEOUT(harness.recorder->events(), QStringList{u"ready"_s}, 2000);
    const int accepted = ::accept(listener, nullptr, nullptr);
    QVERIFY(accepted >= 0);
    pollfd request{accepted, POLLIN, 0};
    // Waits until the request sits unread in the accepted socket. It is the unread data that turns
    // the close below into a reset rather than an orderly end.
    QCOMPARE(::poll(&request, 1, 2000), 1);

    ::close(accepted);

    QTRY_VERIFY_WITH_TIMEOUT(harness.recorder->closed(), 2000);
    // After "ready" a failure is a ConnectionError with the system's text, not the
    // DaemonUnavailable used for failures before it.
    QCOMPARE(harness.recorder->closeErrors().front(),
             std::optional<ControlError>(ConnectionError{qt_error_string(ECONNRESET)}));
}

void NDJSONConnectionTest::lettingGoClosesTheSocketWithoutAReport()
{
    FakeDaemon daemon;
    QVERIFY(daemon.isListening());
    Harness harness;
    QCOMPARE(harness.start(daemon.socketPath()), std::nullopt);
    QVERIFY(daemon.waitForRequests(1, 2s));
    QCOMPARE(daemon.openConnectionCount(), 1);

    // Drops the harness's reference without calling close(). The harness destructor then finds no
    // connection and skips its own close.
    harness.connection.reset();

    QTRY_COMPARE_WITH_TIMEOUT(daemon.openConnectionCount(), 0, 2000);
    QCOMPARE(harness.recorder->events(), QStringList{u"ready"_s});
}

QTEST_GUILESS_MAIN(NDJSONConnectionTest)

#include "NDJSONConnectionTest.moc"
