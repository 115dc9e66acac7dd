/*
 * Runs the daemon's terminal attach stream against a real tmux server and checks what a console
 * gets back. A test typically starts a StreamDaemon, creates a pane, attaches through the daemon's
 * client and lets a coroutine gather the frames into a Received, which the test polls while the
 * event loop turns. Input goes back either through the session or as a "terminal-input" request
 * whose answer is compared. What the tests look at is the order of frames, the reason of the Exit
 * frame, the pane's size and text as tmux reports them, and the daemon's process-wide registries.
 * The server shares the test's thread, so a wait that blocks the event loop would also block the
 * daemon.
 */
#include "ControlTestSupport.h"

#include <TerminalAttachOpenLog.h>
#include <TerminalAttachOwnerInput.h>
#include <TerminalAttachRegistry.h>
#include <TerminalAttachStream.h>

#include <BrivaneCore/TerminalProtocol.h>
#include <ControlPlaneCore/TerminalAttachRequest.h>
#include <ControlPlaneCore/TerminalAttachSession.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QDeadlineTimer>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

using namespace ControlPlaneCore;
using namespace ControlTestSupport;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Protocol = BrivaneCore::TerminalProtocol;

// Lets QTest columns carry a JSONObject, which the rows of refusesInputWithoutItsAttachment need
// for QFETCH.
Q_DECLARE_METATYPE(ControlPlaneCore::JSONObject)

namespace {

/// What the console's session handed its consumer.
struct Received
{
    // Encoded frames in order of arrival, with the opcode in the first byte of each.
    QList<QByteArray> frames;
    // Set on a clean end and on a failure alike, so one wait covers both; `failure` then tells
    // them apart.
    bool ended = false;
    // Stays empty when the stream ended without an error.
    std::optional<ControlError> failure;

    /// The payloads of every output frame, joined.
    QByteArray output() const
    {
        // Joining the payloads lets a test search for text that tmux delivered split over several
        // output frames. Frames of other cases are skipped, so READY or history text cannot
        // satisfy such a search.
        QByteArray bytes;
        for (const QByteArray &frame : frames) {
            const Protocol::Frame decoded = Protocol::decode(frame);
            if (const auto *out = decoded.as<Protocol::Frame::Output>())
                bytes += out->bytes;
        }
        return bytes;
    }

    /// The first frame of case `T`.
    template <typename T> std::optional<T> first() const
    {
        // `found` points into the local `decoded`, so the case is returned by value; a pointer
        // would dangle after the return.
        for (const QByteArray &frame : frames) {
            const Protocol::Frame decoded = Protocol::decode(frame);
            if (const auto *found = decoded.as<T>())
                return *found;
        }
        return std::nullopt;
    }
};

// Drains the session's events into `into` until the stream ends. Both shared pointers are taken by
// value, so the suspended coroutine keeps the session and the results alive by itself, whatever
// happens to the caller's copies.
QCoro::Task<> collect(std::shared_ptr<TerminalAttachSession> session,
                      std::shared_ptr<Received> into)
{
    for (;;) {
        QCoro::Task<std::optional<ControlResult<TerminalAttachSession::Block>>> next =
            session->events().next();
        std::optional<ControlResult<TerminalAttachSession::Block>> item = co_await next;
        // Two layers are unpacked here: an empty optional is the regular end of the stream, while
        // a present item holds either a block or the error that broke the stream.
        if (!item) {
            into->ended = true;
            co_return;
        }
        if (!*item) {
            // The error is stored before `ended` is set, so a test that sees `ended` can read
            // `failure` at once.
            into->failure = item->error();
            into->ended = true;
            co_return;
        }
        into->frames.append((*item)->bytes);
    }
}

/// A console attachment and what it received.
struct Attachment
{
    std::shared_ptr<TerminalAttachSession> session;
    // Shared with the collecting coroutine, which writes to it between the test's checks.
    std::shared_ptr<Received> received = std::make_shared<Received>();
    // Held but not awaited: tests watch `received` instead, so they can stop waiting as soon as
    // the frames they need are there.
    QCoro::Task<> collecting;
};

// Attaches in "owned" mode, by default at 100x30. The collecting coroutine starts before this
// returns, but frames come in as the event loop turns, so callers wait with the QTRY macros before
// they look at `received`.
std::unique_ptr<Attachment> attach(const ControlPlaneClient &client, const QString &paneId,
                                   std::optional<qint64> cols = 100,
                                   std::optional<qint64> rows = 30)
{
    TerminalAttachRequest request;
    request.paneId = paneId;
    request.cols = cols;
    request.rows = rows;
    request.mode = u"owned"_s;
    auto attachment = std::make_unique<Attachment>();
    attachment->session = client.terminalAttach(request);
    attachment->collecting = collect(attachment->session, attachment->received);
    return attachment;
}

// Takes a complete request, for tests that set fields attach() does not offer, such as the tmux
// epoch, the history limit or the open flag.
std::unique_ptr<Attachment> attachWith(const ControlPlaneClient &client,
                                       TerminalAttachRequest request)
{
    auto attachment = std::make_unique<Attachment>();
    attachment->session = client.terminalAttach(request);
    attachment->collecting = collect(attachment->session, attachment->received);
    return attachment;
}

// Sizes that are not given stay out of the request, which leaves the pane at the size it has.
TerminalAttachRequest requestFor(const QString &paneId, const QString &mode,
                                 std::optional<qint64> cols = std::nullopt,
                                 std::optional<qint64> rows = std::nullopt)
{
    TerminalAttachRequest request;
    request.paneId = paneId;
    request.mode = mode;
    request.cols = cols;
    request.rows = rows;
    return request;
}

/// The opcodes of the frames received, in order.
QList<int> opcodesOf(const Received &received)
{
    // An empty frame is listed as -1 so that it still shows up in a comparison of the order. The
    // cast to quint8 keeps an opcode above 127 from turning negative where char is signed.
    QList<int> opcodes;
    for (const QByteArray &frame : received.frames)
        opcodes.append(frame.isEmpty() ? -1 : quint8(frame.front()));
    return opcodes;
}

// Also called in the messages of checks that hold, when there is no failure to describe, so an
// empty optional has to give a text too.
QString failureText(const std::optional<ControlError> &failure)
{
    return failure ? describe(*failure) : u"none"_s;
}

/// The READY frame's JSON object, as the daemon sent it.
QJsonObject readyObject(const Received &received)
{
    // Reads the raw JSON behind the opcode byte instead of the decoded payload, so a test can tell
    // a key that is false from a key that is absent. Without a READY frame the object is empty.
    for (const QByteArray &frame : received.frames) {
        if (!frame.isEmpty() && quint8(frame.front()) == Protocol::Op::ready)
            return QJsonDocument::fromJson(frame.sliced(1)).object();
    }
    return {};
}

// Empty in two cases: no READY has arrived, or it arrived without an epoch.
std::optional<QString> readyEpoch(const Received &received)
{
    const auto ready = received.first<Protocol::Frame::Ready>();
    return ready ? ready->payload.attachmentEpoch : std::nullopt;
}

/// The error of the "terminal-input" request that sends `frame`; empty when it succeeded.
QString sendFrameError(StreamDaemon &daemon, const Attachment &attachment, const QByteArray &frame)
{
    // The session is named by its id and the frame goes as base64, since its bytes need not be
    // valid JSON text. Sending the request directly gives the test the daemon's answer to this one
    // frame.
    const JSONObject args{{u"sessionId"_s, JSONValue(attachment.session->sessionId())},
                          {u"data"_s, JSONValue(QString::fromLatin1(frame.toBase64()))}};
    // The outer value is empty when no answer came at all; the inner one holds the daemon's
    // success or its error.
    const auto reply = awaitResult(daemon.client().requestLine(u"terminal-input"_s, args));
    if (!reply)
        return u"no answer"_s;
    return *reply ? QString() : describe(reply->error());
}

// For use inside QVERIFY, which would print only the failed expression; the warning adds the
// daemon's error to the test log.
bool sendFrame(StreamDaemon &daemon, const Attachment &attachment, const QByteArray &frame)
{
    const QString error = sendFrameError(daemon, attachment, frame);
    if (!error.isEmpty())
        qWarning() << error;
    return error.isEmpty();
}

} // namespace

// Tests that need a daemon start one of their own, so panes and sessions are not shared between
// them. TerminalAttachRegistry and TerminalAttachOwnerInput are used through static calls, though,
// and what they hold outlasts a single test.
class TerminalAttachStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void paintsScreens_data()
    {
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<int>("cursorX");
        QTest::addColumn<int>("cursorY");
        QTest::addColumn<QByteArray>("bytes");

        // The cursor is given from 0 with x first, while the escape sequence counts from 1 with
        // the row first, so (2, 2) becomes ESC[3;3H. The third line keeps its trailing space
        // because it is not blank; the last two lines are blank and leave not even a line break.
        QTest::newRow("lines joined, trailing blank lines dropped")
            << QList<QByteArray>{"$ echo hi", "hi", "$ ", "", "  "} << 2 << 2
            << QByteArray("\x1b[H\x1b[2J$ echo hi\r\nhi\r\n$ \x1b[0m\x1b[3;3H");
        // With both lines dropped, what remains is home, clear, attribute reset and the cursor at
        // row 1, column 1.
        QTest::newRow("blank screen")
            << QList<QByteArray>{"", ""} << 0 << 0 << QByteArray("\x1b[H\x1b[2J\x1b[0m\x1b[1;1H");
    }

    void paintsScreens()
    {
        QFETCH(QList<QByteArray>, lines);
        QFETCH(int, cursorX);
        QFETCH(int, cursorY);
        QFETCH(QByteArray, bytes);
        QCOMPARE(Daemon::TerminalAttachStream::paintScreen(lines, cursorX, cursorY), bytes);
    }

    // Sends a little over 1 MiB through an attachment in frames of very different sizes and
    // compares it byte for byte with what a program in the pane read. A lost, doubled, reordered
    // or translated byte anywhere fails the test.
    void largeInputArrivesWholeAndInOrder()
    {
        // Pastes go through files in the session's runtime folder.
        QTemporaryDir runtime;
        // A null array means the variable was not set, which differs from set but empty. The
        // restore below depends on this to put the environment back as it was.
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        // The variable points at the temporary folder just while the StreamDaemon is constructed.
        // The look into the paste folder at the end relies on the daemon having taken its runtime
        // folder from here.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        StreamDaemon daemon;
        if (runtimeBefore.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtimeBefore);
        QVERIFY(daemon.isListening());
        // Separate from the runtime folder, so the file that cat writes cannot be mistaken for a
        // leftover paste.
        QTemporaryDir folder;
        const QString received = folder.filePath(u"received"_s);
        // A raw terminal passes every byte through; cat keeps them.
        const std::optional<QString> pane = daemon.tmux().run(
            {u"new-session"_s, u"-d"_s, u"-P"_s, u"-F"_s, u"#{pane_id}"_s, u"-s"_s, u"work"_s,
             u"-x"_s, u"80"_s, u"-y"_s, u"24"_s,
             u"stty raw -echo -iexten; echo cat-ready; exec cat > '"_s + received + u"'"_s});
        QVERIFY(pane);
        // tmux prints the new pane's id with a line end, which must not become part of a target.
        const QString paneId = pane->trimmed();
        // The marker is printed after stty has run, so once it is on the screen the terminal is
        // already raw. Input sent earlier could be echoed or have its control characters acted on.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.tmux()
                                     .run({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId})
                                     .value_or(QString())
                                     .contains(u"cat-ready"_s),
                                 5000);

        // Every byte value first, then 1 MiB of varied bytes with a NUL now and then, in frames
        // of many sizes with keystrokes between them.
        QByteArray large;
        // The first 256 bytes hold control characters, ESC, NUL and bytes that are not valid
        // UTF-8, any of which would suffer if input were handled as text.
        for (int value = 0; value < 256; ++value)
            large += char(value);
        // A fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator random(30);
        // bounded(255) gives 0 to 254, so the random part gives 1 to 255. NULs come just where the
        // size so far is a multiple of 4099, the first at offset 4099.
        while (large.size() < 1024 * 1024)
            large += large.size() % 4099 == 0 ? '\0' : char(1 + random.bounded(255));
        QList<QByteArray> frames;
        // One round of the six sizes covers 374359 bytes. Two rounds leave 299858 of the 1048576,
        // less than the 300000 that is next, so std::min cuts the 13th piece to what is left.
        const QList<qsizetype> sizes{300000, 1, 257, 70000, 4096, 5};
        for (qsizetype start = 0, i = 0; start < large.size(); ++i) {
            const qsizetype size = std::min(sizes.at(i % sizes.size()), large.size() - start);
            frames.append(large.mid(start, size));
            start += size;
            // After an even piece comes "k" with an arrow-up sequence, 4 bytes, and after an odd
            // one a single NUL. That is 7 times 4 and 6 times 1, so 34 bytes on top of the 1 MiB,
            // and small inputs keep alternating with large ones.
            frames.append(i % 2 ? QByteArray(1, '\0') : QByteArray("k\x1b[A"));
        }
        // The frames joined in sending order are what cat must have written, 1048610 bytes in all.
        QByteArray expected;
        for (const QByteArray &frame : std::as_const(frames))
            expected += frame;

        const auto attachment = attach(daemon.client(), paneId);
        const Received &events = *attachment->received;
        // `ended` is part of the condition so that a refused attachment stops the wait at once,
        // and the check after it can name the error instead of reporting a timeout. The other
        // waits in these tests follow the same pattern.
        QTRY_VERIFY_WITH_TIMEOUT(events.frames.size() >= 2 || events.ended, 5000);
        QVERIFY2(!events.ended, qPrintable(failureText(events.failure)));
        for (const QByteArray &frame : std::as_const(frames))
            attachment->session->input(Protocol::encodeInput(frame));
        // A new QFileInfo per call reads the size afresh; a kept one could go on answering from
        // its cache.
        const auto size = [&received] { return QFileInfo(received).size(); };
        // Pasted, this takes well under a second; typed key by key it took twice this limit.
        QTRY_VERIFY2_WITH_TIMEOUT(size() >= expected.size() || events.ended,
                                  qPrintable(QString::number(size())), 10000);
        QVERIFY2(!events.ended, qPrintable(failureText(events.failure)));
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray arrived = file.readAll();
        // The wait stops at "at least as many bytes", so the exact size is checked here to catch
        // surplus ones. The content is then compared with a plain ==, so a difference does not
        // print a megabyte of binary data.
        QCOMPARE(arrived.size(), expected.size());
        QVERIFY(arrived == expected);

        // The outer optional says whether the callback has run, the inner one whether it brought
        // an error. It is shared with the callback, which may still run after a failed check has
        // left this function.
        auto completion = std::make_shared<std::optional<std::optional<ControlError>>>();
        attachment->session->detach(
            [completion](std::optional<ControlError> error) { *completion = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(completion->has_value(), 10000);
        QVERIFY2(!completion->value(), qPrintable(failureText(completion->value())));
        // Every paste took its buffer and its file with it.
        QCOMPARE(daemon.tmux().run({u"list-buffers"_s}).value_or(u"failed"_s), QString());
        const QDir pastes(runtime.filePath(u"vaskel-paste"_s));
        // The folder has to exist, or the empty listing below would also pass if no paste had ever
        // gone through a file.
        QVERIFY(pastes.exists());
        QCOMPARE(pastes.entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void probeNeedsTmuxToAnswer_data()
    {
        QTest::addColumn<QByteArray>("frame");

        // Both rows are frames that carry no keys, so an answer to them can say only whether the
        // stream and tmux respond.
        QTest::newRow("the session's probe") << QByteArray(1, 5);
        QTest::newRow("a ping") << Protocol::encodePing();
    }

    // Sends the same frame twice, first with tmux running and then with it stopped. The first must
    // be accepted; the second must be refused, and the whole stream must end for the same reason.
    void probeNeedsTmuxToAnswer()
    {
        QFETCH(QByteArray, frame);
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        const auto attachment = attach(daemon.client(), *pane);
        const Received &events = *attachment->received;
        QTRY_VERIFY_WITH_TIMEOUT(events.frames.size() >= 2 || events.ended, 5000);
        QVERIFY2(!events.ended, qPrintable(failureText(events.failure)));

        // Built once and used for both requests, so the state of tmux is the one difference
        // between them.
        const JSONObject args{{u"sessionId"_s, JSONValue(attachment->session->sessionId())},
                              {u"data"_s, JSONValue(QString::fromLatin1(frame.toBase64()))}};
        const auto answered =
            awaitResult(daemon.client().requestLine(u"terminal-input"_s, args), 10s);
        QVERIFY(answered);
        // The message of QVERIFY2 is built even when the check holds.
        if (!*answered)
            QFAIL(qPrintable(describe(answered->error())));

        // A tmux server that stops answers nothing; the stream gives it up.
        const std::optional<QString> pid =
            daemon.tmux().run({u"display-message"_s, u"-p"_s, u"#{pid}"_s});
        QVERIFY(pid);
        const auto serverPid = pid_t(pid->trimmed().toLongLong());
        // Text that is not a number converts to 0, and kill() with 0 would signal the test's own
        // process group.
        QVERIFY(serverPid > 0);
        // A stopped process keeps its sockets open, so the daemon meets silence and not a closed
        // connection, which it could notice without any probe.
        QCOMPARE(::kill(serverPid, SIGSTOP), 0);
        // An empty value here would mean that nobody answered within 10 s. The daemon has to give
        // up on tmux before that and send a refusal of its own.
        const auto refused =
            awaitResult(daemon.client().requestLine(u"terminal-input"_s, args), 10s);
        // A QTRY macro would return from the test on a timeout and leave the tmux server stopped.
        // qWaitFor hands back the result, which is checked after the server has been resumed.
        const bool ended = QTest::qWaitFor([&events] { return events.ended; }, 5000);
        ::kill(serverPid, SIGCONT);
        QVERIFY(refused);
        QVERIFY(!*refused);
        QCOMPARE(describe(refused->error()), u"terminal-attach: tmux client not answering"_s);
        QVERIFY(ended);
        // The stream's own failure has to name the cause as well, since a viewer that sent nothing
        // has no refused request to learn it from.
        QVERIFY2(failureText(events.failure).contains(u"tmux client not answering"_s),
                 qPrintable(failureText(events.failure)));
    }

    // Follows one attachment through its life: the first paint, typed input, a resize and a detach
    // that leaves the pane running.
    void streamsScreenOutputAndInput()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        // With -l the text is typed literally, so Enter needs a call of its own, where it is read
        // as the name of a key. The typed line holds "$((6*7))", so "screen-42" can come only from
        // the shell having run it.
        QVERIFY(daemon.tmux().run(
            {u"send-keys"_s, u"-t"_s, *pane, u"-l"_s, u"echo screen-$((6*7))"_s}));
        QVERIFY(daemon.tmux().run({u"send-keys"_s, u"-t"_s, *pane, u"Enter"_s}));
        // The output must be on the screen before the attach; otherwise it could arrive as live
        // output and the first paint would go untested.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.tmux()
                                     .run({u"capture-pane"_s, u"-p"_s, u"-t"_s, *pane})
                                     .value_or(QString())
                                     .contains(u"\nscreen-42"_s),
                                 5000);

        const auto attachment = attach(daemon.client(), *pane, 100, 30);
        const Received &received = *attachment->received;
        QTRY_VERIFY_WITH_TIMEOUT(received.frames.size() >= 2 || received.ended, 5000);
        QVERIFY2(!received.ended, qPrintable(failureText(received.failure)));
        // READY first, with the size asked for, then the screen as it was.
        const Protocol::Frame ready = Protocol::decode(received.frames.first());
        QVERIFY(ready.as<Protocol::Frame::Ready>());
        QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.cols, 100);
        QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.rows, 30);
        QCOMPARE(ready.as<Protocol::Frame::Ready>()->payload.paneId, *pane);
        // The paint joins lines with CR LF, so this finds the text at the start of a line.
        QVERIFY(received.output().contains("\r\nscreen-42"));

        attachment->session->input(Protocol::encodeInput("echo hello\r"));
        // The line breaks on both sides matter: the echoed command also contains "hello", but with
        // "echo " in front of it.
        QTRY_VERIFY_WITH_TIMEOUT(received.output().contains("\r\nhello\r\n"), 5000);

        // Asks tmux itself for the size, since READY merely says what the daemon reports.
        const auto paneSize = [&] {
            return daemon.tmux()
                .run({u"display-message"_s, u"-p"_s, u"-t"_s, *pane,
                      u"#{pane_width}x#{pane_height}"_s})
                .value_or(QString())
                .trimmed();
        };
        // No wait is needed here: once READY and a further frame have come, the pane already has
        // the size that was asked for. The later resize is sent without waiting for an answer, so
        // that size is polled.
        QCOMPARE(paneSize(), u"100x30"_s);
        attachment->session->input(Protocol::encodeResize(90, 20));
        QTRY_COMPARE_WITH_TIMEOUT(paneSize(), u"90x20"_s, 5000);

        auto completion = std::make_shared<std::optional<std::optional<ControlError>>>();
        attachment->session->detach(
            [completion](std::optional<ControlError> error) { *completion = std::move(error); });
        QTRY_VERIFY_WITH_TIMEOUT(completion->has_value(), 5000);
        QVERIFY2(!completion->value(), qPrintable(failureText(completion->value())));
        // The detach callback and the end of the event stream are separate signals, so the end is
        // awaited too before `failure` is judged.
        QTRY_VERIFY_WITH_TIMEOUT(received.ended, 5000);
        QVERIFY(!received.failure);
        // The pane lives on.
        QVERIFY(daemon.tmux().run({u"has-session"_s, u"-t"_s, u"work"_s}));
    }

    void detachIsAcknowledgedThenDone()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);

        // Speaks to the daemon over a bare socket, because the order of the lines on the wire is
        // what is tested.
        QLocalSocket socket;
        socket.connectToServer(daemon.client().socketPath());
        QVERIFY(socket.waitForConnected(5000));
        // Compact JSON contains no line breaks, so the appended one ends exactly one message.
        const auto sendLine = [&socket](const QJsonObject &object) {
            socket.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        };
        QStringList lines;
        // Reads whole lines into `lines`, the wanted one included, and stops right there, so after
        // a success the wanted line is the last in the list. A half-received line stays in the
        // socket until the rest arrives. After 5 s without a match the result is false.
        const auto readUntil = [&](const std::function<bool(const QJsonObject &)> &wanted) {
            QDeadlineTimer deadline(5000);
            while (!deadline.hasExpired()) {
                while (socket.canReadLine()) {
                    const QByteArray line = socket.readLine().trimmed();
                    lines << QString::fromUtf8(line);
                    if (wanted(QJsonDocument::fromJson(line).object()))
                        return true;
                }
                // The server runs on this thread: wait with the event loop turning.
                QSignalSpy(&socket, &QLocalSocket::readyRead).wait(100);
            }
            return false;
        };
        sendLine({{u"id"_s, u"A"_s},
                  {u"cmd"_s, u"terminal-attach"_s},
                  {u"args"_s, QJsonObject{{u"paneId"_s, *pane}, {u"mode"_s, u"owned"_s}}}});
        // Waits for the READY frame, which shows that the session exists and can be detached.
        QVERIFY(readUntil([](const QJsonObject &line) {
            const QByteArray frame = QByteArray::fromBase64(
                line.value("event"_L1).toObject().value("data"_L1).toString().toLatin1());
            return line.value("id"_L1) == u"A"_s && frame.startsWith(char(Protocol::Op::ready));
        }));
        // Drops what came up to READY. Output frames may still arrive among the later lines, which
        // is why the acknowledgement is looked up by its id and not by position.
        lines.clear();
        // The session id is the attach request's id "A" behind the prefix "local-".
        sendLine({{u"id"_s, u"D"_s},
                  {u"cmd"_s, u"terminal-detach"_s},
                  {u"args"_s, QJsonObject{{u"sessionId"_s, u"local-A"_s}}}});
        QVERIFY(readUntil([](const QJsonObject &line) {
            return line.value("id"_L1) == u"A"_s && line.value("done"_L1) == true;
        }));
        // Reading stopped at the "done" line, so that line is last in the list. An acknowledgement
        // that has any line after it therefore came before "done".
        const auto acknowledged = std::ranges::find_if(lines, [](const QString &line) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            return object.value("id"_L1) == u"D"_s && object.value("ok"_L1) == true;
        });
        // The acknowledgement comes first, the stream's end after it.
        QVERIFY2(acknowledged != lines.end() && acknowledged + 1 != lines.end(),
                 qPrintable(lines.join(u'\n')));
    }

    void refusesAttachments_data()
    {
        // A size of -1 is left out of the request.
        QTest::addColumn<QString>("paneId");
        QTest::addColumn<int>("cols");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("error");

        // The expected error is the id itself, so the refusal has to say which pane was missing.
        QTest::newRow("pane that does not exist") << u"%9999"_s << 80 << 24 << u"%9999"_s;
        // Carries a tmux command behind a semicolon. It must fail the check of the id's form, and
        // the session must still be there afterwards.
        QTest::newRow("malformed pane id") << u"1;kill-server"_s << -1 << -1 << u"invalid paneId"_s;
        QTest::newRow("columns without rows")
            << u"%0"_s << 80 << -1 << u"cols and rows go together"_s;
        // Zero is a size that was given, unlike -1, so it reaches the daemon and is refused as out
        // of range.
        QTest::newRow("no columns") << u"%0"_s << 0 << 24 << u"invalid cols"_s;
    }

    void refusesAttachments()
    {
        QFETCH(QString, paneId);
        QFETCH(int, cols);
        QFETCH(int, rows);
        QFETCH(QString, error);

        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        QVERIFY(daemon.tmux().newSession(u"work"_s));
        // Turns a negative number into "not in the request" and passes others on: -1 gives an
        // empty optional, 0 stays 0.
        const auto size = [](int value) {
            return value < 0 ? std::nullopt : std::optional<qint64>(value);
        };
        const auto attachment = attach(daemon.client(), paneId, size(cols), size(rows));
        QTRY_VERIFY_WITH_TIMEOUT(attachment->received->ended, 5000);
        // A refusal comes as a failure of the stream with no frame before it, not even READY.
        QVERIFY(attachment->received->frames.isEmpty());
        const QString text = failureText(attachment->received->failure);
        QVERIFY2(text.contains(error), qPrintable(text));
        QVERIFY(daemon.tmux().run({u"has-session"_s, u"-t"_s, u"work"_s}));
    }

    void endsWhenThePaneGoes_data()
    {
        QTest::addColumn<QStringList>("ending");
        QTest::addColumn<QString>("target"); // "split": a pane beside another; "sole": alone
        QTest::addColumn<QString>("removal"); // what the daemon noted before, if anything
        QTest::addColumn<QString>("reason");

        // "PANE" is a placeholder: the rows are built before any pane exists, and the test puts
        // the real id in.
        const QStringList killPane{u"kill-pane"_s, u"-t"_s, u"PANE"_s};
        QTest::newRow("pane of a split window ended outside the daemon")
            << killPane << u"split"_s << QString() << u"pane_exited"_s;
        QTest::newRow("last pane of its session")
            << QStringList{u"kill-session"_s, u"-t"_s, u"work"_s} << u"sole"_s << QString()
            << u"pane_exited"_s;
        QTest::newRow("tmux server") << QStringList{u"kill-server"_s} << u"split"_s << QString()
                                     << u"pane_exited"_s;
        // Runs the same kill-pane as the first row. Just the note made beforehand turns
        // "pane_exited" into "pane_deleted".
        QTest::newRow("removed through the daemon")
            << killPane << u"split"_s << u"pane"_s << u"pane_deleted"_s;
        QTest::newRow("last pane of its session removed through the daemon")
            << killPane << u"sole"_s << u"pane"_s << u"pane_deleted"_s;
        QTest::newRow("its crew disbanded")
            << killPane << u"split"_s << u"team"_s << u"team_deleted"_s;
        QTest::newRow("its crew's last window removed")
            << killPane << u"sole"_s << u"team"_s << u"team_deleted"_s;
    }

    void endsWhenThePaneGoes()
    {
        QFETCH(QStringList, ending);
        QFETCH(QString, target);
        QFETCH(QString, removal);
        QFETCH(QString, reason);

        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        // tmux by default exits with its last session. This one keeps the server running when
        // "work" disappears, so a row with a sole pane does not silently become the row that ends
        // the server.
        QVERIFY(daemon.tmux().newSession(u"other"_s));
        QString paneId;
        if (target == u"sole"_s) {
            const std::optional<QString> sole = daemon.tmux().newSession(u"work"_s);
            QVERIFY(sole);
            paneId = *sole;
        } else {
            const std::optional<QString> first = daemon.tmux().newSession(u"work"_s);
            QVERIFY(first);
            // The split leaves the first pane in place, so the window and the session outlive the
            // pane under test.
            const std::optional<QString> pane =
                daemon.tmux().run({u"split-window"_s, u"-d"_s, u"-P"_s, u"-F"_s, u"#{pane_id}"_s,
                                   u"-t"_s, *first, u"/bin/sh"_s});
            QVERIFY(pane);
            paneId = pane->trimmed();
        }

        // Each viewer is told the end. A second one only on a window of one pane: two control
        // clients on a split window now and then bring tmux 3.3a's server down.
        std::vector<std::unique_ptr<Attachment>> viewers;
        viewers.push_back(attach(daemon.client(), paneId));
        if (target == u"sole"_s)
            viewers.push_back(attachWith(daemon.client(), requestFor(paneId, u"mirror"_s)));
        // Waits for the mouse flags, which follow the screen, so each viewer is completely
        // attached before the pane goes.
        for (const std::unique_ptr<Attachment> &viewer : viewers) {
            const Received &received = *viewer->received;
            QTRY_VERIFY_WITH_TIMEOUT(received.first<Protocol::Frame::MouseMode>() || received.ended,
                                     5000);
            QVERIFY2(!received.ended, qPrintable(failureText(received.failure)));
        }

        ending.replaceInStrings(u"PANE"_s, paneId);
        // The note has to be made before the pane is killed, because the reason is needed when the
        // viewers are told of the end.
        if (removal == u"pane"_s)
            Daemon::TerminalAttachRegistry::noteRemoval(paneId, u"pane_deleted"_s);
        else if (removal == u"team"_s)
            Daemon::TerminalAttachRegistry::noteTeamRemoval({paneId});
        // The viewers' last inputs are still on their way when the pane goes: the end is told
        // before their failures, so it is an end and not a broken stream.
        viewers.front()->session->input(Protocol::encodeResize(90, 20));
        // With a single viewer front() and back() are the same, and it gets both frames.
        viewers.back()->session->input(Protocol::encodePing());
        QVERIFY(daemon.tmux().run(ending));
        for (const std::unique_ptr<Attachment> &viewer : viewers) {
            const Received &received = *viewer->received;
            QTRY_VERIFY_WITH_TIMEOUT(received.ended, 5000);
            QVERIFY2(!received.failure, qPrintable(failureText(received.failure)));
            const auto exit = received.first<Protocol::Frame::Exit>();
            QVERIFY(exit);
            // An Exit without a reason compares as an empty string and fails here with both values
            // printed.
            QCOMPARE(exit->payload.reason.value_or(QString()), reason);
        }
        // Nothing is kept once the pane's viewers are told.
        QVERIFY(!Daemon::TerminalAttachRegistry::removalReason(paneId));
    }

    void removalOfAPaneNobodyWatchesIsNotKept()
    {
        // A new server counts pane ids again: a pane nobody watched when it was removed leaves
        // nothing behind for a later pane of that id.
        Daemon::TerminalAttachRegistry::noteRemoval(u"%4242"_s, u"pane_deleted"_s);
        QVERIFY(!Daemon::TerminalAttachRegistry::removalReason(u"%4242"_s));
    }

    void readyCarriesTheAttachFacts()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        // The server's pid and start time together tell one tmux server from a later one, even if
        // the pid is used again.
        const QString serverEpoch =
            daemon.tmux().run({u"display-message"_s, u"-p"_s, u"#{pid}-#{start_time}"_s})
                .value_or(QString())
                .trimmed();
        QVERIFY(!serverEpoch.isEmpty());

        const auto first = attach(daemon.client(), *pane);
        // A mirror: a second controller would displace the first.
        const auto second = attachWith(daemon.client(), requestFor(*pane, u"mirror"_s));
        for (const Received *received : {first->received.get(), second->received.get()}) {
            QTRY_VERIFY_WITH_TIMEOUT(received->first<Protocol::Frame::MouseMode>() || received->ended,
                                     5000);
            QVERIFY2(!received->ended, qPrintable(failureText(received->failure)));
        }
        // READY comes before the mouse flags awaited above, so it is present by now.
        const Protocol::ReadyPayload ready = first->received->first<Protocol::Frame::Ready>()->payload;
        QCOMPARE(ready.tmuxEpoch, std::optional<QString>(serverEpoch));
        QVERIFY(ready.tmuxSource && !ready.tmuxSource->isEmpty());
        QCOMPARE(ready.wheelInputVersion, std::optional<qint64>(1));
        // READY repeats the mode that was asked for; attach() requests "owned".
        QCOMPARE(ready.mode, u"owned"_s);
        QVERIFY(ready.attachmentEpoch && !ready.attachmentEpoch->isEmpty());
        // Each attach has an epoch of its own.
        QVERIFY(second->received->first<Protocol::Frame::Ready>()->payload.attachmentEpoch !=
                ready.attachmentEpoch);
        // READY, the (empty) scroll-back's end, the screen, then the mouse flags.
        QCOMPARE(opcodesOf(*first->received).mid(0, 4),
                 (QList<int>{Protocol::Op::ready, Protocol::Op::historyEnd, Protocol::Op::output,
                             Protocol::Op::mouseMode}));
        // A fresh shell has switched on neither mouse reporting nor the alternate screen, so both
        // flags must be sent as false; `alternate` may not simply be missing.
        const auto mouse = first->received->first<Protocol::Frame::MouseMode>();
        QCOMPARE(mouse->payload.enabled, false);
        QCOMPARE(mouse->payload.alternate, std::optional<bool>(false));
    }

    // A pane id alone does not identify a pane, as another server can hand out the same id. A
    // request made for a different server must be turned away although a pane with that id exists.
    void paneOfAnotherServerIsNeverShown()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        TerminalAttachRequest request = requestFor(*pane, u"takeover"_s);
        request.tmuxEpoch = u"1-1"_s; // the epoch of a server that is gone
        const auto attachment = attachWith(daemon.client(), request);
        const Received &received = *attachment->received;
        QTRY_VERIFY_WITH_TIMEOUT(received.ended, 5000);
        // Unlike a malformed request, this one ends with an Exit frame that gives a reason. READY
        // and output must both be absent, so nothing of the wrong pane is shown before the
        // refusal.
        const auto exit = received.first<Protocol::Frame::Exit>();
        QVERIFY(exit);
        QCOMPARE(exit->payload.reason.value_or(QString()), u"terminal_source_unavailable"_s);
        QVERIFY(!received.first<Protocol::Frame::Ready>());
        QVERIFY(received.output().isEmpty());
    }

    void historyComesBeforeTheScreenAndPagesOlder()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        // After the clear, 100 numbered lines run off the screen, so a line's text tells its
        // position in the scroll-back.
        QVERIFY(daemon.tmux().run({u"send-keys"_s, u"-t"_s, *pane, u"clear; seq 1 100"_s,
                                   u"Enter"_s}));
        // "100" has to stand alone on its line; the typed "seq 1 100" contains the number as well,
        // but behind a space.
        QTRY_VERIFY_WITH_TIMEOUT(
            daemon.tmux().run({u"capture-pane"_s, u"-p"_s, u"-t"_s, *pane}).value_or(QString())
                .contains(u"\n100\n"_s),
            5000);
        // The number of lines tmux holds above the visible screen, against which the pages are
        // added up at the end.
        const qint64 above =
            daemon.tmux().run({u"display-message"_s, u"-p"_s, u"-t"_s, *pane, u"#{history_size}"_s})
                .value_or(QString())
                .trimmed()
                .toLongLong();
        // More than the limit of 30 is needed, or there would be no older lines left to page
        // through.
        QVERIFY(above > 30);

        // No size is given, so the pane keeps its 24 rows, which the count of line feeds below
        // depends on.
        TerminalAttachRequest request = requestFor(*pane, u"takeover"_s);
        request.historyLimit = 30;
        const auto attachment = attachWith(daemon.client(), request);
        const Received &received = *attachment->received;
        QTRY_VERIFY_WITH_TIMEOUT(received.first<Protocol::Frame::MouseMode>() || received.ended, 5000);
        QVERIFY2(!received.ended, qPrintable(failureText(received.failure)));
        QCOMPARE(opcodesOf(received).mid(0, 4),
                 (QList<int>{Protocol::Op::ready, Protocol::Op::history, Protocol::Op::historyEnd,
                             Protocol::Op::output}));
        const QByteArray history = received.first<Protocol::Frame::History>()->bytes;
        QList<QByteArray> lines = history.split('\n');
        // 30 lines, then one line feed per screen row moves them all above the screen.
        QCOMPARE(history.count('\n'), 30 + 24);
        // The 30 lines right above the screen, in order.
        const int newest = lines.value(29).trimmed().toInt();
        // Text that is not a number converts to 0 and fails here. Above 30, the first line sent is
        // at least 2, so the limit really has cut off older lines.
        QVERIFY(newest > 30);
        // With 24 rows and a one-line prompt, 78 to 100 stay on the screen. The newest line above
        // it is then 77 and the first one sent is 48, which is 77 - 29.
        QCOMPARE(lines.value(0).trimmed().toInt(), newest - 29);
        // The newest line of the scroll-back must not be painted again as part of the screen, or
        // the viewer would see it twice where the two meet.
        QVERIFY(!received.output().contains("\r\n" + QByteArray::number(newest) + "\r\n"));

        // Older pages until the top; each says how many lines it held.
        qint64 olderLines = 0;
        bool atTop = false;
        // The bound of 10 pages ends the loop even if the top is never reported; the check after
        // it then fails.
        for (int page = 0; page < 10 && !atTop; ++page) {
            // Each request is answered by two frames, the page and then its end. The pane is idle,
            // so they are expected at exactly `before` and `before + 1`, with no output between
            // them.
            const qsizetype before = received.frames.size();
            attachment->session->input(Protocol::encodeHistoryMore());
            QTRY_VERIFY_WITH_TIMEOUT(received.frames.size() >= before + 2 || received.ended, 5000);
            const Protocol::Frame end = Protocol::decode(received.frames.at(before + 1));
            QVERIFY(end.as<Protocol::Frame::HistoryOlderEnd>());
            QVERIFY(Protocol::decode(received.frames.at(before)).as<Protocol::Frame::HistoryOlder>());
            olderLines += end.as<Protocol::Frame::HistoryOlderEnd>()->payload.lines;
            atTop = end.as<Protocol::Frame::HistoryOlderEnd>()->payload.atTop;
        }
        QVERIFY(atTop);
        // The first 30 lines and the older pages must cover the scroll-back without gap or
        // overlap: with 77 lines above the screen the pages have to add up to 47.
        QCOMPARE(olderLines + 30, above);
    }

    void newControllerDisplacesTheEarlierOne_data()
    {
        QTest::addColumn<QString>("newcomerMode");
        QTest::addColumn<bool>("open");
        QTest::addColumn<QString>("reason");
        // The first two rows differ only in the mode and expect the same reason; the first and the
        // last differ only in `open` and expect different ones. The reason thus follows `open`,
        // not the mode.
        QTest::newRow("takeover opened there") << u"takeover"_s << true << u"displaced_by_open"_s;
        QTest::newRow("owned opened there") << u"owned"_s << true << u"displaced_by_open"_s;
        QTest::newRow("takeover from another device")
            << u"takeover"_s << false << u"displaced_by_other_device"_s;
    }

    void newControllerDisplacesTheEarlierOne()
    {
        QFETCH(QString, newcomerMode);
        QFETCH(bool, open);
        QFETCH(QString, reason);
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        // Also true for a stream that ended, so that a failed attachment does not use up the whole
        // timeout; whether it did end is a separate check.
        const auto live = [](const Attachment &a) {
            return a.received->first<Protocol::Frame::MouseMode>() || a.received->ended;
        };
        const auto first = attachWith(daemon.client(), requestFor(*pane, u"takeover"_s, 80, 24));
        const auto mirror = attachWith(daemon.client(), requestFor(*pane, u"mirror"_s));
        QTRY_VERIFY_WITH_TIMEOUT(live(*first) && live(*mirror), 5000);

        // The id given here must come back in the Exit frame of the viewer that is displaced.
        TerminalAttachRequest request = requestFor(*pane, newcomerMode, 90, 20);
        request.clientInstanceId = u"newcomer-1"_s;
        request.open = open;
        const auto newcomer = attachWith(daemon.client(), request);
        QTRY_VERIFY_WITH_TIMEOUT(first->received->ended, 5000);
        const auto exit = first->received->first<Protocol::Frame::Exit>();
        QVERIFY(exit);
        QCOMPARE(exit->payload.reason.value_or(QString()), reason);
        // The displaced viewer learns who took over. The test set just the id; the platform is
        // expected although it was not set here.
        QVERIFY(exit->payload.viewer);
        QCOMPARE(exit->payload.viewer->id, u"newcomer-1"_s);
        QCOMPARE(exit->payload.viewer->platform, std::optional<QString>(u"linux"_s));

        // The newcomer holds the pane and the mirror still watches it.
        QTRY_VERIFY_WITH_TIMEOUT(live(*newcomer), 5000);
        QVERIFY(!newcomer->received->ended);
        // The typed line contains "5*5", so "after-25" on the mirror shows that the newcomer's
        // keys reached the shell and that the mirror still gets the pane's output.
        newcomer->session->input(Protocol::encodeInput("echo after-$((5*5))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(mirror->received->output().contains("after-25"), 5000);
        QVERIFY(!mirror->received->ended);
    }

    void mirrorNeverSizesNorTakesControl()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        const auto size = [&] {
            return daemon.tmux()
                .run({u"display-message"_s, u"-p"_s, u"-t"_s, *pane, u"#{pane_width}x#{pane_height}"_s})
                .value_or(QString())
                .trimmed();
        };
        // Taken before the mirror attaches, since its request for 50x10 must already leave the
        // size alone.
        const QString before = size();

        const auto mirror = attachWith(daemon.client(), requestFor(*pane, u"mirror"_s, 50, 10));
        QTRY_VERIFY_WITH_TIMEOUT(mirror->received->first<Protocol::Frame::MouseMode>() ||
                                     mirror->received->ended,
                                 5000);
        QVERIFY2(!mirror->received->ended, qPrintable(failureText(mirror->received->failure)));
        QCOMPARE(mirror->received->first<Protocol::Frame::Ready>()->payload.mode, u"mirror"_s);
        // The key has to be present and false, which is why the raw object is read: a missing key
        // would give an undefined value and not compare equal.
        QCOMPARE(readyObject(*mirror->received).value(u"readOnly"_s), QJsonValue(false));
        mirror->session->input(Protocol::encodeResize(40, 8));
        // With nobody else attached the mirror types.
        mirror->session->input(Protocol::encodeInput("echo mirror-$((2*21))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(mirror->received->output().contains("mirror-42"), 5000);
        // The resize to 40x8 was sent before the keys whose output has just arrived, so it has had
        // its turn by now. Neither that nor the size in the request may have changed the pane.
        QCOMPARE(size(), before);

        // While a takeover viewer holds the pane, the mirror's keys are refused and it is told.
        const auto owner = attach(daemon.client(), *pane, 90, 20);
        QTRY_VERIFY_WITH_TIMEOUT(owner->received->first<Protocol::Frame::MouseMode>() ||
                                     owner->received->ended,
                                 5000);
        // The owner's size does take effect, in contrast to the mirror's two attempts.
        QTRY_COMPARE_WITH_TIMEOUT(size(), u"90x20"_s, 5000);
        mirror->session->input(Protocol::encodeInput("echo refused-$((3*3))\r"));
        QTRY_VERIFY_WITH_TIMEOUT(mirror->received->first<Protocol::Frame::Notice>(), 5000);
        QCOMPARE(mirror->received->first<Protocol::Frame::Notice>()->payload.kind,
                 u"input-refused"_s);
        // Typed after the refused line. Had the mirror's keys got through, "refused-9" would be
        // expected ahead of this output.
        owner->session->input(Protocol::encodeInput("echo owner-typed\r"));
        QTRY_VERIFY_WITH_TIMEOUT(owner->received->output().contains("owner-typed\r\n"), 5000);
        QVERIFY(!owner->received->output().contains("refused-9"));
        // For a controller the key is absent altogether, not false.
        QVERIFY(!readyObject(*owner->received).contains(u"readOnly"_s));

        // A mirror that attaches while the owner holds the pane is told it is read-only.
        const auto late = attachWith(daemon.client(), requestFor(*pane, u"mirror"_s));
        QTRY_VERIFY_WITH_TIMEOUT(late->received->first<Protocol::Frame::Ready>() ||
                                     late->received->ended,
                                 5000);
        QCOMPARE(readyObject(*late->received).value(u"readOnly"_s), QJsonValue(true));
    }

    void ownerInputFramesAreChecked_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("edit") << R"({"kind":"edit","revision":1})"_ba << QString();
        QTest::newRow("submit closing a draft")
            << R"({"kind":"submit","revision":2,"clearsRevision":1,"paneId":"%1"})"_ba << QString();
        QTest::newRow("unknown kind") << R"({"kind":"typing","revision":1})"_ba
                                      << u"owner-input frame of unknown kind"_s;
        QTest::newRow("revision zero") << R"({"kind":"edit","revision":0})"_ba
                                       << u"owner-input frame without a whole positive revision"_s;
        // A number written as text is not converted but refused.
        QTest::newRow("revision a text") << R"({"kind":"edit","revision":"3"})"_ba
                                         << u"owner-input frame without a whole positive revision"_s;
        QTest::newRow("fractional clearsRevision")
            << R"({"kind":"clear","revision":3,"clearsRevision":1.5})"_ba
            << u"owner-input frame with a malformed clearsRevision"_s;
        // The parser must not stop after the first complete object and ignore the rest.
        QTest::newRow("two objects") << R"({"kind":"edit","revision":1}{})"_ba
                                     << u"owner-input frame is not one JSON object"_s;
        QTest::newRow("an array") << "[1]"_ba << u"owner-input frame is not one JSON object"_s;
        QByteArray padded = "{\"kind\":\"edit\",\"revision\":1,\"pad\":\""_ba;
        // The opening part is 35 bytes and the closing quote and brace are 2, so 987 fill bytes
        // bring the body to exactly 1024, the largest size accepted. The unknown key "pad" does no
        // harm.
        padded += QByteArray(1024 - padded.size() - 2, 'x') + "\"}";
        QTest::newRow("exactly 1024 bytes") << padded << QString();
        // The extra space goes right behind the opening brace, where JSON allows it, so the length
        // is the only thing left to object to.
        QTest::newRow("1025 bytes") << QByteArray(padded).insert(1, ' ')
                                    << u"owner-input frame over 1024 bytes"_s;
    }

    void ownerInputFramesAreChecked()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        // Calls the parser directly, with no daemon. An empty error in a row means that the body
        // has to be accepted.
        const auto parsed = Daemon::TerminalAttachOwnerInput::parse(body);
        QCOMPARE(parsed ? QString() : parsed.error(), error);
    }

    void ownerInputIsKeptPerPaneAcrossAttachments()
    {
        // The kept input is shared by the whole process and filed by pane id, and a new tmux
        // server hands out the same ids again. Without this, entries of another test could make
        // the pane look known.
        Daemon::TerminalAttachOwnerInput::clear();
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        // Gives an empty object when the request fails. Its missing keys are undefined, not false
        // or null, so the comparisons below fail instead of passing by accident.
        const auto state = [&]() -> QJsonObject {
            const auto reply = awaitResult(daemon.client().requestLine(
                u"owner-input-state"_s, JSONObject{{u"paneId"_s, JSONValue(*pane)}}));
            return reply && *reply ? (*reply)->value(u"data"_s).toObject() : QJsonObject();
        };
        QCOMPARE(state().value(u"known"_s), QJsonValue(false));

        auto first = attach(daemon.client(), *pane);
        QTRY_VERIFY_WITH_TIMEOUT(first->received->first<Protocol::Frame::MouseMode>() ||
                                     first->received->ended,
                                 5000);
        const QString firstEpoch = *readyEpoch(*first->received);
        QVERIFY(sendFrame(daemon, *first, Protocol::encodeOwnerInputActivity(u"edit"_s, 1, *pane)));
        // Names no pane, unlike the frame before it: the pane id in a frame is optional, but must
        // match if it is there.
        QVERIFY(sendFrame(daemon, *first, Protocol::encodeOwnerInputActivity(u"ime_start"_s, 2)));
        // A frame that is not checked out is refused and not kept.
        QCOMPARE(sendFrameError(daemon, *first,
                                Protocol::encodeOwnerInputActivity(u"edit"_s, 3, u"%999999"_s)),
                 u"owner-input frame names another pane"_s);
        QJsonObject kept = state();
        QCOMPARE(kept.value(u"known"_s), QJsonValue(true));
        // Still 2, since the refused frame carried revision 3. The open draft has moved from the
        // edit at 1 to the ime_start at 2.
        QCOMPARE(kept.value(u"revision"_s).toInteger(), 2);
        QCOMPARE(kept.value(u"draftOpenRevision"_s).toInteger(), 2);
        QCOMPARE(kept.value(u"imeActive"_s), QJsonValue(true));
        QCOMPARE(kept.value(u"attachmentEpoch"_s).toString(), firstEpoch);

        // The stream drops; the next attachment's events follow the earlier ones.
        first.reset();
        auto second = attach(daemon.client(), *pane);
        QTRY_VERIFY_WITH_TIMEOUT(second->received->first<Protocol::Frame::MouseMode>() ||
                                     second->received->ended,
                                 5000);
        const QString secondEpoch = *readyEpoch(*second->received);
        QVERIFY(secondEpoch != firstEpoch);
        // Revision 3 can be used here because the refused frame left no trace of it.
        QVERIFY(sendFrame(daemon, *second, Protocol::encodeOwnerInputActivity(u"edit"_s, 3)));
        QVERIFY(sendFrame(daemon, *second,
                          Protocol::encodeOwnerInputActivity(u"submit"_s, 4, std::nullopt, 3)));
        QVERIFY(sendFrame(daemon, *second, Protocol::encodeOwnerInputActivity(u"view_active"_s, 5)));
        kept = state();
        // The submit at 4 cleared revision 3, so no draft is open. The key is there with a null
        // value, and the view_active that follows does not open a draft again.
        QCOMPARE(kept.value(u"draftOpenRevision"_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(kept.value(u"imeActive"_s), QJsonValue(false));
        QCOMPARE(kept.value(u"viewActive"_s), QJsonValue(true));
        QList<qint64> revisions;
        QStringList epochs;
        for (const QJsonValue &event : kept.value(u"events"_s).toArray()) {
            revisions << event[u"revision"_s].toInteger();
            epochs << event[u"attachmentEpoch"_s].toString();
        }
        // Events of both attachments stand in one sequence, each with the epoch it came in under:
        // two from the first and three from the second.
        QCOMPARE(revisions, (QList<qint64>{1, 2, 3, 4, 5}));
        QCOMPARE(epochs, (QStringList{firstEpoch, firstEpoch, secondEpoch, secondEpoch, secondEpoch}));
        // Index 3 is the submit, the fourth event.
        QCOMPARE(kept.value(u"events"_s).toArray().at(3)[u"clearsRevision"_s].toInteger(), 3);

        // Only the latest events are kept.
        for (qint64 revision = 6; revision <= 80; ++revision)
            Daemon::TerminalAttachOwnerInput::record(*pane, {u"html_input"_s, revision, {}, {}},
                                                     secondEpoch, 0);
        // The loop recorded straight into the shared store, which the daemon in this process
        // answers from, so 75 more events needed no requests.
        const QJsonArray latest = state().value(u"events"_s).toArray();
        QCOMPARE(latest.size(), Daemon::TerminalAttachOwnerInput::kKeptEvents);
        // Of 80 events the last 64 remain, so the oldest is 80 - 64 + 1 = 17. The literal 64 also
        // pins the value of kKeptEvents.
        QCOMPARE(latest.first()[u"revision"_s].toInteger(), 80 - 64 + 1);
        QCOMPARE(latest.last()[u"revision"_s].toInteger(), 80);
    }

    void openTraceLinesGoToTheOpenLog()
    {
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        const QString log = Daemon::TerminalAttachOpenLog::path(daemon.daemonTmux().dataHome());

        // "secret" stands for a key the daemon does not know and must not write. The tap time is
        // sent as text but expected as a number under another name, and "openReason" is expected
        // as "reason".
        const std::map<QString, QString> sample{
            {u"openId"_s, u"open-7"_s},         {u"parentOpenId"_s, u"open-7"_s},
            {u"tapAtMonotonicMs"_s, u"12345.5"_s}, {u"clientTapAtUtc"_s, u"2026-01-02T03:04:05Z"_s},
            {u"clientBuild"_s, u"1.2.3"_s},      {u"clientPlatform"_s, u"linux"_s},
            {u"openReason"_s, u"tap"_s},         {u"secret"_s, u"left out"_s}};
        TerminalAttachRequest request = requestFor(*pane, u"takeover"_s, 80, 24);
        request.open = true;
        request.openLatency = sample;
        request.priorAttachmentEpoch = u"epoch-before"_s;
        auto first = attachWith(daemon.client(), request);
        QTRY_VERIFY_WITH_TIMEOUT(first->received->first<Protocol::Frame::MouseMode>() ||
                                     first->received->ended,
                                 5000);
        // The report does not say which attachment it belongs to; the log line is still expected
        // to carry the epoch, so the daemon has to add it.
        Protocol::OpenLatencyPayload report;
        report.openId = u"open-7"_s;
        report.clientFirstReadableFrameMonotonicMs = 12400.25;
        report.clientFirstReadableAtUtc = u"2026-01-02T03:04:06Z"_s;
        QVERIFY(sendFrame(daemon, *first, Protocol::encodeOpenLatency(report)));
        QCOMPARE(sendFrameError(daemon, *first, QByteArray(1, char(Protocol::Op::openLatency)) + "{}"),
                 u"open-latency frame without an openId"_s);

        // The second attach keeps the same openId but changes the reason, clears `open` and names
        // the first attachment's real epoch as the prior one. It has to be logged as well.
        auto sampleAgain = sample;
        sampleAgain[u"openReason"_s] = u"reattach"_s;
        request.openLatency = sampleAgain;
        request.open = false;
        request.priorAttachmentEpoch = readyEpoch(*first->received);
        auto second = attachWith(daemon.client(), request);
        QTRY_VERIFY_WITH_TIMEOUT(second->received->first<Protocol::Frame::MouseMode>() ||
                                     second->received->ended,
                                 5000);

        // Read only after the second attachment is live, when its line is expected to be in the
        // file.
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QList<QJsonObject> lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Each line of the log ends with a line feed, so the split leaves an empty last piece.
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        // Two attaches and one report make three lines; the refused frame without an openId must
        // not add one.
        QCOMPARE(lines.size(), 3);
        const QJsonObject attached = lines.at(0);
        QCOMPARE(attached.value(u"event"_s).toString(), u"attach"_s);
        for (const QString key : {u"openId"_s, u"parentOpenId"_s, u"clientTapAtUtc"_s,
                                  u"clientBuild"_s, u"clientPlatform"_s})
            QCOMPARE(attached.value(key).toString(), sample.at(key));
        QCOMPARE(attached.value(u"clientTapAtMonotonicMs"_s).toDouble(), 12345.5);
        QCOMPARE(attached.value(u"reason"_s).toString(), u"tap"_s);
        QCOMPARE(attached.value(u"priorAttachmentEpoch"_s).toString(), u"epoch-before"_s);
        QCOMPARE(attached.value(u"attachmentEpoch"_s).toString(), *readyEpoch(*first->received));
        QVERIFY(!attached.contains(u"secret"_s));
        // The time is the daemon's own and cannot be predicted, so only its form is checked.
        QVERIFY(QDateTime::fromString(attached.value(u"ts"_s).toString(), Qt::ISODateWithMs).isValid());

        const QJsonObject readable = lines.at(1);
        QCOMPARE(readable.value(u"event"_s).toString(), u"first-readable"_s);
        QCOMPARE(readable.value(u"openId"_s).toString(), u"open-7"_s);
        QCOMPARE(readable.value(u"clientFirstReadableFrameMonotonicMs"_s).toDouble(), 12400.25);
        QCOMPARE(readable.value(u"attachmentEpoch"_s).toString(), *readyEpoch(*first->received));

        // Checks just the fields that changed; the rest went through the same way as in the first
        // line.
        QCOMPARE(lines.at(2).value(u"reason"_s).toString(), u"reattach"_s);
        QCOMPARE(lines.at(2).value(u"priorAttachmentEpoch"_s).toString(),
                 *readyEpoch(*first->received));
    }

    void refusesInputWithoutItsAttachment_data()
    {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<JSONObject>("args");
        QTest::addColumn<QString>("error");

        QTest::newRow("input for no session")
            << u"terminal-input"_s
            << JSONObject{{u"sessionId"_s, JSONValue(u"local-nobody"_s)},
                          {u"data"_s, JSONValue(u"AWE="_s)}}
            << u"terminal session not found"_s;
        // This session does not exist either, yet the complaint is about the "*", which base64
        // does not contain. The data is therefore judged before the session is looked up.
        QTest::newRow("input that is not base64")
            << u"terminal-input"_s
            << JSONObject{{u"sessionId"_s, JSONValue(u"local-nobody"_s)},
                          {u"data"_s, JSONValue(u"A*E="_s)}}
            << u"terminal-input: data not valid base64"_s;
        QTest::newRow("detach of no session")
            << u"terminal-detach"_s << JSONObject{{u"sessionId"_s, JSONValue(u"local-nobody"_s)}}
            << u"terminal session not found"_s;
    }

    void inputInFlightWhenTheDaemonStopsEndsCleanly_data()
    {
        QTest::addColumn<QByteArray>("frame");
        // A resize and keys are tried separately, so either kind of input gets to be the one still
        // waiting when the stream goes.
        QTest::newRow("resize") << Protocol::encodeResize(90, 20);
        QTest::newRow("keys") << Protocol::encodeInput("echo gone\r");
    }

    void inputInFlightWhenTheDaemonStopsEndsCleanly()
    {
        // tmux holds the answer while the daemon closes its connections, so the stream goes
        // with an input still waiting on tmux; the address sanitizer stops the test if that
        // input reads the stream after it went.
        QFETCH(QByteArray, frame);
        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        const std::optional<QString> pane = daemon.tmux().newSession(u"work"_s);
        QVERIFY(pane);
        const auto attachment = attach(daemon.client(), *pane);
        QTRY_VERIFY_WITH_TIMEOUT(attachment->received->frames.size() >= 2 ||
                                     attachment->received->ended,
                                 5000);
        QVERIFY(!attachment->received->ended);
        const std::optional<QString> pid =
            daemon.tmux().run({u"display-message"_s, u"-p"_s, u"#{pid}"_s});
        QVERIFY(pid);
        const auto serverPid = pid_t(pid->trimmed().toLongLong());
        // Guards the kill() below: an unreadable pid converts to 0, which would stop the test's
        // own process group.
        QVERIFY(serverPid > 0);
        QCOMPARE(::kill(serverPid, SIGSTOP), 0);
        // Resumes tmux on every way out, including a check that fails and returns. Being declared
        // after the daemon it also runs before the daemon is destroyed, so tmux is responsive
        // again by then.
        const auto resume = qScopeGuard([serverPid] { ::kill(serverPid, SIGCONT); });

        const JSONObject args{{u"sessionId"_s, JSONValue(attachment->session->sessionId())},
                              {u"data"_s, JSONValue(QString::fromLatin1(frame.toBase64()))}};
        // Kept unanswered on purpose: it is awaited only after the server has closed.
        auto pending = daemon.client().requestLine(u"terminal-input"_s, args);
        // A request sent after it is answered once the daemon has read the input.
        const auto later = awaitResult(daemon.client().requestLine(
            u"owner-input-state"_s, JSONObject{{u"paneId"_s, JSONValue(*pane)}}));
        // This answer arrives while tmux is stopped, so it did not depend on tmux, and it shows
        // that the daemon got past the input sent before it.
        QVERIFY(later && *later);
        // Closes the connections at the moment the input is still waiting for tmux.
        daemon.server().close();
        const auto answered = awaitResult(std::move(pending), 10s);
        QVERIFY(answered);
        // The waiting request must come back with an error and not hang. Its text is left open, as
        // is the reason for the end of the stream.
        QVERIFY(!*answered);
        QTRY_VERIFY_WITH_TIMEOUT(attachment->received->ended, 5000);
    }

    void refusesInputWithoutItsAttachment()
    {
        QFETCH(QString, cmd);
        QFETCH(JSONObject, args);
        QFETCH(QString, error);

        StreamDaemon daemon;
        QVERIFY(daemon.isListening());
        // Sent as a bare request, because a real session would supply a valid id and proper base64
        // by itself.
        const auto reply = awaitResult(daemon.client().requestLine(cmd, args));
        QVERIFY(reply);
        QVERIFY(!*reply);
        QCOMPARE(describe(reply->error()), error);
    }
};

// Runs the slots under a QCoreApplication, which gives the event loop the daemon and the waits
// need without a display. The generated moc file is included after it because the Q_OBJECT class
// is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TerminalAttachStreamTest)

#include "TerminalAttachStreamTest.moc"
