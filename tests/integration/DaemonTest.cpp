#include "DaemonFixture.h"

#include <BrivaneCore/TerminalProtocol.h>
#include <ControlPlaneCore/CommandResults.h>
#include <ControlPlaneCore/PaneEntry.h>
#include <ControlPlaneCore/TerminalAttachRequest.h>
#include <ControlPlaneCore/WatchEvent.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <expected>
#include <future>
#include <memory>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

template <typename T> QString failureOf(const std::optional<ControlResult<T>> &result)
{
    if (!result)
        return u"no answer in time"_s;
    return result->has_value() ? u"none"_s : describe(result->error());
}

QString failureOf(const std::optional<ControlError> &error)
{
    return error ? describe(*error) : u"none"_s;
}

QString failureOf(const std::expected<QString, QString> &result)
{
    return result ? u"none"_s : result.error();
}

/// Whether `result` arrived and succeeded; says why not otherwise.
#define VERIFY_ANSWERED(result)                                                                    \
    QVERIFY2((result) && (result)->has_value(), qPrintable(failureOf(result)))

/// Whether a "send" arrived and was accepted.
#define VERIFY_SENT(result)                                                                        \
    do {                                                                                           \
        VERIFY_ANSWERED(result);                                                                   \
        QVERIFY2((*(result))->ok, qPrintable((*(result))->error.value_or(u"no error"_s)));         \
    } while (false)

QStringList paneIds(const QList<PaneEntry> &panes)
{
    QStringList ids;
    for (const PaneEntry &pane : panes)
        ids.append(pane.paneId);
    return ids;
}

/// The pane ids of the roster, or one entry "failed: …" when it could not be listed.
QStringList listedPaneIds(const ControlPlaneClient &client)
{
    const auto panes = awaitResult(client.listPanes());
    if (!panes || !*panes)
        return {u"failed: "_s + failureOf(panes)};
    return paneIds(**panes);
}

/// The pane's captured text, or why the capture failed.
QString capturedText(const ControlPlaneClient &client, const QString &paneId)
{
    const auto capture = awaitResult(client.capture(paneId));
    if (!capture || !*capture)
        return u"capture failed: "_s + failureOf(capture);
    return (*capture)->content;
}

/// Whether the pane shows a line that is exactly `line`; the pane's text when it does not.
#define TRY_VERIFY_SHOWN(client, paneId, line)                                                     \
    QTRY_VERIFY2_WITH_TIMEOUT(capturedText(client, paneId).split(u'\n').contains(line),            \
                              qPrintable(capturedText(client, paneId)), 5000)

/// The pane ids of the last snapshot a watch delivered; absent before the first one.
std::optional<QStringList> lastSnapshot(const StreamReader<WatchEvent> &watch)
{
    for (qsizetype i = watch.items().size() - 1; i >= 0; --i) {
        if (const auto *snapshot = std::get_if<WatchEvent::Snapshot>(&watch.items().at(i).value))
            return paneIds(snapshot->panes);
    }
    return std::nullopt;
}

/// A live attachment of the console to one pane.
struct Attachment
{
    std::shared_ptr<TerminalAttachSession> session;
    std::unique_ptr<StreamReader<TerminalAttachSession::Block>> reader;

    /// The payloads of every output frame so far, joined.
    QByteArray output() const
    {
        QByteArray bytes;
        for (const TerminalAttachSession::Block &block : reader->items()) {
            const Protocol::Frame frame = Protocol::decode(block.bytes);
            if (const auto *out = frame.as<Protocol::Frame::Output>())
                bytes += out->bytes;
        }
        return bytes;
    }

    /// The first frame of case `T`.
    template <typename T> std::optional<T> first() const
    {
        for (const TerminalAttachSession::Block &block : reader->items()) {
            const Protocol::Frame frame = Protocol::decode(block.bytes);
            if (const auto *found = frame.as<T>())
                return *found;
        }
        return std::nullopt;
    }
};

std::unique_ptr<Attachment> attach(const ControlPlaneClient &client, const QString &paneId)
{
    TerminalAttachRequest request;
    request.paneId = paneId;
    request.cols = 100;
    request.rows = 30;
    request.mode = u"owned"_s;
    auto attachment = std::make_unique<Attachment>();
    attachment->session = client.terminalAttach(request);
    attachment->reader = std::make_unique<StreamReader<TerminalAttachSession::Block>>(
        attachment->session, attachment->session->events());
    return attachment;
}

/// One reply line read from a raw connection; absent when none came in time.
std::optional<QJsonObject> readReply(QLocalSocket &socket, int timeoutMs = 10000)
{
    if (!QTest::qWaitFor([&socket] { return socket.canReadLine(); }, timeoutMs))
        return std::nullopt;
    return QJsonDocument::fromJson(socket.readLine()).object();
}

} // namespace

/// The built `vaskel` daemon with real tmux in a data home of its own, driven the way the
/// console drives it.
class DaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keepsAnsweringAfterMalformedLines_data();
    void keepsAnsweringAfterMalformedLines();
    void answersAClientThatStopsWriting();
    void spawnedShellRunsWhatIsSent();
    void windowNamesStayExact_data();
    void windowNamesStayExact();
    void watchSeesPanesComeAndGo();
    void attachmentShowsOutputAndTypesInput();
    void killingAnAttachedPaneEndsTheAttachment();
    void restartedDaemonKeepsThePanes();
    void longDataHomeKeepsItsPanesOverARestart();
    void panesAdvertiseTrueColour();

private:
    /// A new shell pane's id, or why spawning failed.
    std::expected<QString, QString> spawnShell();

    std::unique_ptr<VaskelDaemon> m_daemon;
};

void DaemonTest::initTestCase()
{
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
}

void DaemonTest::init()
{
    m_daemon = std::make_unique<VaskelDaemon>();
    QVERIFY(m_daemon->isValid());
    const std::optional<QString> failure = m_daemon->start();
    QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
}

void DaemonTest::cleanup()
{
    if (m_daemon && QTest::currentTestFailed())
        qWarning().noquote() << "daemon output:" << m_daemon->output();
    m_daemon.reset();
}

std::expected<QString, QString> DaemonTest::spawnShell()
{
    const auto spawned = awaitResult(m_daemon->client().spawnShell());
    if (!spawned || !*spawned)
        return std::unexpected(u"spawn-shell failed: "_s + failureOf(spawned));
    return **spawned;
}

void DaemonTest::keepsAnsweringAfterMalformedLines_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("closes");

    QTest::addRow("not JSON") << QByteArray("hello daemon\n")
                              << QByteArray(R"({"ok":false,"error":"invalid JSON"})") << false;
    QTest::addRow("a JSON array") << QByteArray("[\"ping\"]\n")
                                  << QByteArray(R"({"ok":false,"error":"invalid JSON"})") << false;
    QTest::addRow("invalid UTF-8")
        << QByteArray("{\"id\":\"a\",\"cmd\":\"pi\xffng\"}\n")
        << QByteArray(R"({"ok":false,"error":"invalid UTF-8"})") << false;
    QTest::addRow("an id that is a number")
        << QByteArray(R"({"id":7,"cmd":"ping"})"
                      "\n")
        << QByteArray(R"({"ok":false,"error":"id must be a string"})") << false;
    QTest::addRow("arguments that are a list")
        << QByteArray(R"({"id":"a","cmd":"ping","args":[1]})"
                      "\n")
        << QByteArray(R"({"id":"a","ok":false,"error":"args must be an object"})") << false;
    QTest::addRow("an unknown command")
        << QByteArray(R"({"id":"a","cmd":"make-coffee"})"
                      "\n")
        << QByteArray(R"({"id":"a","ok":false,"error":"unknown command: make-coffee"})") << false;
    // One byte over the limit, without a line end.
    QTest::addRow("a line over 16 MiB")
        << QByteArray(16 * 1024 * 1024 + 1, 'x')
        << QByteArray(R"({"ok":false,"error":"line too long"})") << true;
}

void DaemonTest::keepsAnsweringAfterMalformedLines()
{
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, reply);
    QFETCH(bool, closes);

    QLocalSocket socket;
    socket.connectToServer(m_daemon->socketPath());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(written);

    const std::optional<QJsonObject> answer = readReply(socket);
    QVERIFY(answer);
    QCOMPARE(*answer, QJsonDocument::fromJson(reply).object());
    if (closes) {
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QLocalSocket::UnconnectedState, 5000);
    } else {
        // The same connection still serves requests.
        socket.write(R"({"id":"after","cmd":"ping"})"
                     "\n");
        const std::optional<QJsonObject> pong = readReply(socket);
        QVERIFY(pong);
        QCOMPARE(pong->value("id"_L1).toString(), u"after"_s);
        QCOMPARE(pong->value("ok"_L1).toBool(), true);
    }

    const auto ping = awaitResult(m_daemon->client().ping());
    VERIFY_ANSWERED(ping);
    QVERIFY((*ping)->alive);
    QVERIFY(m_daemon->isRunning());
}

void DaemonTest::answersAClientThatStopsWriting()
{
    const QByteArray path = QFile::encodeName(m_daemon->socketPath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // Requests that go to tmux, one that does not, the last one without a line feed; then the
    // client shuts down its write side, as `printf … | nc -N` does.
    const QByteArray requests = R"({"id":"1","cmd":"spawn-shell"})"
                                "\n"
                                R"({"id":"2","cmd":"list-panes"})"
                                "\n"
                                R"({"id":"3","cmd":"ping"})"
                                "\n"
                                R"({"id":"4","cmd":"tmux-source-list"})";
    QCOMPARE(::write(fd, requests.constData(), size_t(requests.size())), requests.size());
    QCOMPARE(::shutdown(fd, SHUT_WR), 0);

    QByteArray received;
    for (;;) {
        pollfd watch{fd, POLLIN, 0};
        QVERIFY2(::poll(&watch, 1, 10000) == 1, received.constData());
        char buffer[4096];
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        QVERIFY(count >= 0);
        if (count == 0)
            break; // the daemon ended the connection once everything was answered
        received.append(buffer, count);
    }
    QStringList answered;
    for (const QByteArray &line : received.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject reply = QJsonDocument::fromJson(line).object();
        QVERIFY2(reply.value("ok"_L1).toBool(), line.constData());
        answered.append(reply.value("id"_L1).toString());
    }
    answered.sort();
    QCOMPARE(answered, (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
}

void DaemonTest::spawnedShellRunsWhatIsSent()
{
    const ControlPlaneClient client = m_daemon->client();
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    QVERIFY(listedPaneIds(client).contains(*pane));

    const auto sent = awaitResult(client.send(*pane, u"echo hello"_s));
    VERIFY_SENT(sent);
    TRY_VERIFY_SHOWN(client, *pane, u"hello"_s);

    const auto resized = awaitResult(client.resizeWindow(*pane, 100));
    VERIFY_ANSWERED(resized);
    QVERIFY((*resized)->ok);
    QCOMPARE((*resized)->cols, 100);
    QCOMPARE((*resized)->mode, u"manual"_s);
    QCOMPARE(m_daemon->tmux({u"display-message"_s, u"-p"_s, u"-t"_s, *pane, u"#{window_width}"_s})
                 .value_or(QString())
                 .trimmed(),
             u"100"_s);

    const auto killed = awaitResult(client.kill(*pane));
    VERIFY_ANSWERED(killed);
    QCOMPARE((*killed)->paneId, *pane);
    QVERIFY(!listedPaneIds(client).contains(*pane));
}

void DaemonTest::windowNamesStayExact_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("refusal");

    QTest::addRow("a style") << u"#[fg=red]x"_s << QString();
    QTest::addRow("doubled style marks") << u"##[bold]y###[z"_s << QString();
    QTest::addRow("a lone mark") << u"a#b"_s << QString();
    QTest::addRow("two marks") << u"##"_s << QString();
    QTest::addRow("a mark at the end") << u"end#"_s << QString();
    QTest::addRow("formats and commands") << u"#{pane_id} #S #(true) #, #}"_s << QString();
    QTest::addRow("a style holding marks") << u"#[fg=red#x]##y"_s << QString();
    QTest::addRow("a line break") << u"first\nsecond"_s << QString();
    QTest::addRow("unicode") << u"é✓ 日本 🚀"_s << QString();
    QTest::addRow("as long as taken") << QString(1024, u'n') << QString();
    QTest::addRow("too long") << QString(1025, u'n')
                              << u"windowName is longer than 1024 characters"_s;
    QTest::addRow("a NUL") << u"a"_s + QChar(u'\0') + u"b"_s
                           << u"windowName must not contain a NUL character"_s;
}

void DaemonTest::windowNamesStayExact()
{
    QFETCH(QString, name);
    QFETCH(QString, refusal);
    const ControlPlaneClient client = m_daemon->client();

    const auto spawned = awaitResult(client.request<SpawnPlainTerminalResult>(
        u"spawn-plain-terminal"_s, {{u"windowName"_s, name}}));

    QVERIFY(spawned);
    if (!refusal.isEmpty()) {
        QVERIFY(!spawned->has_value());
        QCOMPARE(spawned->error(), ControlError(ControlPlaneError::requestFailed(refusal)));
        QCOMPARE(listedPaneIds(client), QStringList{});
        return;
    }
    VERIFY_ANSWERED(spawned);
    QVERIFY((*spawned)->ok && (*spawned)->paneId);
    const auto panes = awaitResult(client.listPanes());
    VERIFY_ANSWERED(panes);
    QCOMPARE((*panes)->size(), 1);
    QCOMPARE((*panes)->first().paneId, *(*spawned)->paneId);
    QCOMPARE((*panes)->first().windowName, name);
}

void DaemonTest::watchSeesPanesComeAndGo()
{
    auto stream = std::make_shared<AsyncStream<WatchEvent>>(m_daemon->client().watch());
    const StreamReader<WatchEvent> watch(stream, *stream);
    // The first snapshot comes at once: no tmux server yet, so no panes.
    QTRY_VERIFY_WITH_TIMEOUT(lastSnapshot(watch) || watch.ended(), 5000);
    QVERIFY2(!watch.ended(), qPrintable(watch.failureText()));
    QCOMPARE(*lastSnapshot(watch), QStringList());

    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    QTRY_COMPARE_WITH_TIMEOUT(lastSnapshot(watch).value_or(QStringList()), QStringList{*pane},
                              5000);

    const auto second = spawnShell();
    QVERIFY2(second, qPrintable(failureOf(second)));
    QTRY_COMPARE_WITH_TIMEOUT(lastSnapshot(watch).value_or(QStringList()).size(), 2, 5000);

    const auto killed = awaitResult(m_daemon->client().kill(*pane));
    VERIFY_ANSWERED(killed);
    QTRY_COMPARE_WITH_TIMEOUT(lastSnapshot(watch).value_or(QStringList()), QStringList{*second},
                              5000);
    QVERIFY2(!watch.ended(), qPrintable(watch.failureText()));
}

void DaemonTest::attachmentShowsOutputAndTypesInput()
{
    const ControlPlaneClient client = m_daemon->client();
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));

    const auto attachment = attach(client, *pane);
    QTRY_VERIFY_WITH_TIMEOUT(attachment->reader->items().size() >= 2 || attachment->reader->ended(),
                             10000);
    QVERIFY2(!attachment->reader->ended(), qPrintable(attachment->reader->failureText()));
    // READY first, sized as asked.
    const Protocol::Frame ready = Protocol::decode(attachment->reader->items().first().bytes);
    QVERIFY(ready.as<Protocol::Frame::Ready>());
    QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.paneId, *pane);
    QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.cols, 100);
    QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.rows, 30);

    // Text sent through the command shows in the capture and in the live output.
    const auto sent = awaitResult(client.send(*pane, u"echo hello"_s));
    VERIFY_SENT(sent);
    QTRY_VERIFY_WITH_TIMEOUT(attachment->output().contains("\r\nhello\r\n"), 5000);
    TRY_VERIFY_SHOWN(client, *pane, u"hello"_s);

    // Keys typed through input frames reach the shell.
    attachment->session->input(Protocol::encodeInput("echo typed-$((6*7))\r"));
    QTRY_VERIFY_WITH_TIMEOUT(attachment->output().contains("\r\ntyped-42\r\n"), 5000);
    TRY_VERIFY_SHOWN(client, *pane, u"typed-42"_s);

    const auto paneSize = [this, &pane] {
        return m_daemon
            ->tmux(
                {u"display-message"_s, u"-p"_s, u"-t"_s, *pane, u"#{pane_width}x#{pane_height}"_s})
            .value_or(QString())
            .trimmed();
    };
    QCOMPARE(paneSize(), u"100x30"_s);
    attachment->session->input(Protocol::encodeResize(90, 20));
    QTRY_COMPARE_WITH_TIMEOUT(paneSize(), u"90x20"_s, 5000);

    // The completion runs on the session's own thread.
    auto completion = std::make_shared<std::promise<std::optional<ControlError>>>();
    std::future<std::optional<ControlError>> detached = completion->get_future();
    attachment->session->detach(
        [completion](std::optional<ControlError> error) { completion->set_value(error); });
    QTRY_VERIFY_WITH_TIMEOUT(detached.wait_for(0s) == std::future_status::ready, 5000);
    const std::optional<ControlError> detachError = detached.get();
    QVERIFY2(!detachError, qPrintable(failureOf(detachError)));
    QTRY_VERIFY_WITH_TIMEOUT(attachment->reader->ended(), 5000);
    QCOMPARE(attachment->reader->failureText(), u"none"_s);
    QVERIFY(listedPaneIds(client).contains(*pane));
}

void DaemonTest::killingAnAttachedPaneEndsTheAttachment()
{
    const ControlPlaneClient client = m_daemon->client();
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    // A second window keeps the session, so only the pane goes.
    const auto other = spawnShell();
    QVERIFY2(other, qPrintable(failureOf(other)));
    const auto attachment = attach(client, *pane);
    QTRY_VERIFY_WITH_TIMEOUT(
        attachment->first<Protocol::Frame::Ready>() || attachment->reader->ended(), 10000);
    QVERIFY2(!attachment->reader->ended(), qPrintable(attachment->reader->failureText()));

    const auto killed = awaitResult(client.kill(*pane));
    VERIFY_ANSWERED(killed);

    QTRY_VERIFY_WITH_TIMEOUT(attachment->reader->ended(), 5000);
    const std::optional<Protocol::Frame::Exit> exit = attachment->first<Protocol::Frame::Exit>();
    QVERIFY(exit);
    QCOMPARE(exit->payload.reason, QString(Protocol::paneDeletedReason));
    QCOMPARE(listedPaneIds(client), QStringList{*other});
}

void DaemonTest::restartedDaemonKeepsThePanes()
{
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    const auto sent = awaitResult(m_daemon->client().send(*pane, u"echo before-restart"_s));
    VERIFY_SENT(sent);
    TRY_VERIFY_SHOWN(m_daemon->client(), *pane, u"before-restart"_s);
    // One run of the daemon keeps one session id.
    const auto firstRun = awaitResult(m_daemon->client().relayStatus());
    const auto firstRunAgain = awaitResult(m_daemon->client().relayStatus());
    VERIFY_ANSWERED(firstRun);
    VERIFY_ANSWERED(firstRunAgain);
    QVERIFY(!(*firstRun)->daemonSessionId.value_or(QString()).isEmpty());
    QCOMPARE((*firstRunAgain)->daemonSessionId, (*firstRun)->daemonSessionId);

    const std::optional<QString> stopped = m_daemon->stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
    QVERIFY(!QFile::exists(m_daemon->socketPath()));
    // tmux and its panes outlive the daemon.
    QCOMPARE(m_daemon->tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
                 .value_or(QString())
                 .trimmed(),
             *pane);

    const std::optional<QString> started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    const ControlPlaneClient client = m_daemon->client();
    QCOMPARE(listedPaneIds(client), QStringList{*pane});
    const auto secondRun = awaitResult(client.relayStatus());
    VERIFY_ANSWERED(secondRun);
    QVERIFY(!(*secondRun)->daemonSessionId.value_or(QString()).isEmpty());
    QVERIFY((*secondRun)->daemonSessionId != (*firstRun)->daemonSessionId);
    QVERIFY2(capturedText(client, *pane).split(u'\n').contains(u"before-restart"_s),
             qPrintable(capturedText(client, *pane)));
    const auto again = awaitResult(client.send(*pane, u"echo after-restart"_s));
    VERIFY_SENT(again);
    TRY_VERIFY_SHOWN(client, *pane, u"after-restart"_s);
}

void DaemonTest::longDataHomeKeepsItsPanesOverARestart()
{
    m_daemon = std::make_unique<VaskelDaemon>(true);
    QVERIFY(m_daemon->isValid());
    QVERIFY(QFile::encodeName(m_daemon->dataHome() + u"/daemon/control.sock"_s).size() > 107);
    const std::optional<QString> started = m_daemon->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));
    QVERIFY(QFileInfo(m_daemon->dataHome() + u"/daemon/control.sock"_s).exists());
    QCOMPARE(m_daemon->runCommandLine({u"daemon"_s, u"ping"_s}), 0);

    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    const QString tmuxSocket = m_daemon->tmuxSocketPath();
    QVERIFY2(QFile::encodeName(tmuxSocket).size() < 108, qPrintable(tmuxSocket));
    const auto panes = awaitResult(m_daemon->client().listPanes());
    QVERIFY(panes && *panes && (*panes)->size() == 1);
    QCOMPARE((*panes)->first().tmuxSocket, std::optional<QString>(tmuxSocket));

    QVERIFY(!m_daemon->stop());
    QVERIFY(!m_daemon->start());
    QCOMPARE(m_daemon->tmuxSocketPath(), tmuxSocket);
    QCOMPARE(listedPaneIds(m_daemon->client()), QStringList{*pane});
    QCOMPARE(m_daemon->runCommandLine({u"daemon"_s, u"ping"_s}), 0);
}

void DaemonTest::panesAdvertiseTrueColour()
{
    const ControlPlaneClient client = m_daemon->client();
    const auto pane = spawnShell();
    QVERIFY2(pane, qPrintable(failureOf(pane)));
    const auto sent = awaitResult(client.send(*pane, u"echo $TERM $COLORTERM"_s));
    VERIFY_SENT(sent);
    TRY_VERIFY_SHOWN(client, *pane, u"tmux-256color truecolor"_s);

    QCOMPARE(m_daemon->tmux({u"show-options"_s, u"-s"_s, u"default-terminal"_s}),
             u"default-terminal tmux-256color\n"_s);
    // tmux draws true colour for a terminal client of the daemon's own terminal type; the
    // feature goes in once however many panes are spawned.
    const auto second = spawnShell();
    QVERIFY2(second, qPrintable(failureOf(second)));
    const QStringList features =
        m_daemon->tmux({u"show-options"_s, u"-s"_s, u"terminal-features"_s})
            .value_or(QString())
            .split(u'\n');
    QCOMPARE(
        std::ranges::count_if(
            features, [](const QString &line) { return line.endsWith(u" xterm-256color:RGB"_s); }),
        1);
}

QTEST_GUILESS_MAIN(DaemonTest)

#include "DaemonTest.moc"
