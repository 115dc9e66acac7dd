/*
 * Runs a TerminalAttachSession against a scripted daemon and checks the requests it writes, the
 * frames it passes on and the way it ends. AttachDaemon plays the other side of the socket;
 * Attached owns a session and the collect coroutine that drains its events into an EventLog. A
 * typical test attaches, waits until the READY frame is logged, sends input and then provokes an
 * end. The end is seen in two places, the event stream and the completions given to detach, and
 * the two can differ. endText turns both into text, so results and expectations compare as
 * strings.
 */
#include "FakeDaemon.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/TerminalAttachRequest.h>
#include <ControlPlaneCore/TerminalAttachSession.h>

#include <BrivaneCore/TerminalProtocol.h>

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <memory>
#include <mutex>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace ControlPlaneCore;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

using Settings = TerminalAttachSession::Settings;

/// Waits long enough for any of the short test time-outs below.
constexpr int kWaitMs = 5000;

/// How a session ended, as one comparable text: "open", "finished" or "<kind>: <description>".
QString endText(const std::optional<ControlError> &error)
{
    // No error stands for a clean end, both for the stream and for a detach completion.
    if (!error)
        return u"finished"_s;
    QString kind;
    if (const auto *control = std::get_if<ControlPlaneError>(&*error)) {
        switch (control->kind) {
        case ControlPlaneError::Kind::RequestFailed:
            kind = u"request failed"_s;
            break;
        case ControlPlaneError::Kind::Timeout:
            kind = u"timeout"_s;
            break;
        case ControlPlaneError::Kind::ProtocolError:
            kind = u"protocol error"_s;
            break;
        }
    } else if (std::holds_alternative<DaemonUnavailable>(*error)) {
        // Whether the request may already have gone out is part of the text, so two otherwise
        // equal errors do not compare as the same.
        kind = std::get<DaemonUnavailable>(*error).requestMayHaveBeenSent
                   ? u"daemon unavailable, maybe sent"_s
                   : u"daemon unavailable"_s;
    } else if (std::holds_alternative<InputDeliveryUnknown>(*error)) {
        kind = u"delivery unknown"_s;
    } else {
        kind = u"other"_s;
    }
    // Puts the kind in front of the description, so a timeout and a failed request with the same
    // wording stay distinguishable.
    return kind + u": "_s + describe(*error);
}

// Builds expected texts with the same function as the actual ones, so the tests need not repeat
// the wording of describe().
QString outcome(const ControlError &error)
{
    return endText(error);
}

/// What the consumer of `events` has read so far. Main thread only.
struct EventLog
{
    QList<QByteArray> frames;
    bool ended = false;
    std::optional<ControlError> failure;

    // Tells three cases apart: not ended is "open", ended without a failure is "finished", and
    // otherwise the failure is spelled out.
    QString result() const { return ended ? endText(failure) : u"open"_s; }
};

// Locks the session only for the call to next(), so the waiting consumer does not keep it alive
// through this pointer. If it has already gone, the task comes from an empty stream instead.
QCoro::Task<std::optional<ControlResult<TerminalAttachSession::Block>>>
nextEvent(const std::weak_ptr<TerminalAttachSession> &weak)
{
    if (const auto session = weak.lock())
        return session->events().next();
    return AsyncStream<TerminalAttachSession::Block>().next();
}

// Holds the session weakly, so that a test's end lets it go.
QCoro::Task<> collect(std::weak_ptr<TerminalAttachSession> weak, std::shared_ptr<EventLog> log)
{
    for (;;) {
        const QCoro::Task<std::optional<ControlResult<TerminalAttachSession::Block>>> next =
            nextEvent(weak);
        const std::optional<ControlResult<TerminalAttachSession::Block>> item = co_await next;
        if (!item) {
            log->ended = true;
            co_return;
        }
        if (!*item) {
            log->failure = item->error();
            log->ended = true;
            co_return;
        }
        // The stored bytes are the whole frame, opcode included, which is why tests compare them
        // with complete frames.
        log->frames.append((*item)->bytes);
    }
}

/// Detach completions; they run on the session's queue.
struct Completions
{
    std::mutex mutex;
    QStringList outcomes;

    // The callback points at this object, so it must outlive the completions it was given to; the
    // tests wait for their outcomes in taken() before they return.
    TerminalAttachSession::Completion recorder()
    {
        return [this](std::optional<ControlError> error) {
            const std::lock_guard lock(mutex);
            outcomes.append(endText(error));
        };
    }
    // Copies under the lock, since a completion may be appending on the session's queue at the
    // same time.
    QStringList taken()
    {
        const std::lock_guard lock(mutex);
        return outcomes;
    }
};

// A frame is one opcode byte followed by its body, for READY a JSON object with the size. Tests
// pass other bodies to make a READY that does not count.
QByteArray readyFrame(const QByteArray &body = R"({"cols":80,"rows":24})"_ba)
{
    return char(Protocol::Op::ready) + body;
}

// Frames travel as base64 text in event.data. Takes the id rather than a request, because tests
// send events long after the attach was handled.
QJsonObject eventLine(const QString &id, const QByteArray &frame)
{
    return {{u"id"_s, id},
            {u"ok"_s, true},
            {u"event"_s, QJsonObject{{u"data"_s, QString::fromLatin1(frame.toBase64())}}}};
}

QJsonObject ack(const QJsonObject &request)
{
    return {{u"id"_s, request.value(u"id"_s)}, {u"ok"_s, true}};
}

QString cmdOf(const QJsonObject &line)
{
    return line.value(u"cmd"_s).toString();
}

QByteArray inputFrameOf(const QJsonObject &request)
{
    // Undoes the base64 of args.data; a request without that field gives an empty frame.
    return QByteArray::fromBase64(
        request.value(u"args"_s).toObject().value(u"data"_s).toString().toLatin1());
}

/// A daemon for one attachment: answers the attach with READY 80x24 (unless told not to),
/// hands every input request to `onInput` and acknowledges the detach (unless told not to).
struct AttachDaemon
{
    FakeDaemon daemon;
    bool sendReady = true;
    bool ackDetach = true;
    /// The reply to one input request, given its frame; none leaves it unacknowledged.
    std::function<std::optional<QJsonObject>(const QJsonObject &request, const QByteArray &frame)>
        onInput;
    // Null until the attach request arrives; afterwards the connection it came in on. Tests wait
    // for the READY frame or for this pointer before they send through it.
    FakeDaemon::Peer *peer = nullptr;
    QString attachId;

    AttachDaemon()
    {
        // The handler keeps `this`, so an AttachDaemon has to stay where it was created; the
        // helpers take it by reference.
        daemon.setHandler([this](FakeDaemon::Peer &from, const QJsonObject &request) {
            const QString cmd = cmdOf(request);
            if (cmd == u"terminal-attach"_s) {
                peer = &from;
                attachId = request.value(u"id"_s).toString();
                if (sendReady)
                    from.send(eventLine(attachId, readyFrame()));
            } else if (cmd == u"terminal-input"_s) {
                // Without a callback input goes unanswered, just as when the callback returns no
                // reply.
                if (!onInput)
                    return;
                if (const auto reply = onInput(request, inputFrameOf(request)))
                    from.send(*reply);
            } else if (cmd == u"terminal-detach"_s && ackDetach) {
                // With ackDetach off the request is still received and listed, but the session
                // gets no answer, which lets a test decide how the connection ends.
                from.send(ack(request));
            }
        });
    }

    /// The frames of every input request received, probes included, in order.
    QList<QByteArray> inputFrames() const
    {
        QList<QByteArray> frames;
        for (const QJsonObject &line : daemon.receivedLines()) {
            if (cmdOf(line) == u"terminal-input"_s)
                frames.append(inputFrameOf(line));
        }
        return frames;
    }
    QStringList commands() const
    {
        QStringList cmds;
        for (const QJsonObject &line : daemon.receivedLines())
            cmds.append(cmdOf(line));
        return cmds;
    }
};

/// Settings whose time-outs are short enough for tests; the READY deadline stays out of the way.
Settings quick()
{
    Settings settings;
    settings.readyDeadline = 5s;
    settings.drainTimeout = 300ms;
    // Several tests raise this value so that input they leave unacknowledged does not end the
    // session before the ending they are looking for.
    settings.inputAckTimeout = 150ms;
    settings.inputAckGraceTimeout = 150ms;
    return settings;
}

TerminalAttachRequest requestFor(const QString &paneId, const QString &mode)
{
    TerminalAttachRequest request;
    request.paneId = paneId;
    request.mode = mode;
    return request;
}

/// A session and the consumer reading its events. Going away, it cancels the stream and turns
/// the event loop until the session is gone, so no session outlives its test.
struct Attached
{
    std::shared_ptr<TerminalAttachSession> session;
    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
    // Has to stay the last member: its initializer passes on session and log, and members are
    // initialised in the order of declaration.
    QCoro::Task<> consumer;

    explicit Attached(std::shared_ptr<TerminalAttachSession> started)
        : session(std::move(started)), consumer(collect(session, log))
    {}
    ~Attached()
    {
        // The weak pointer is taken before the reset, as it is the only way left to see the
        // session go. Cancelling first matters too: it starts the detach and lets the consumer's
        // loop end.
        const std::weak_ptr<TerminalAttachSession> weak = session;
        session->events().cancel();
        session.reset();
        // Turns the event loop until the session is destroyed and the consumer has read the end.
        // Running out of time gives a warning and does not fail the test.
        if (!QTest::qWaitFor([&] { return weak.expired() && log->ended; }, kWaitMs))
            qWarning("terminal attach session outlived its test");
    }
    // A copy would share the session and cancel the same stream a second time on destruction.
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;
};

// Starts the session directly rather than through ControlPlaneClient, so that a test can choose
// the time-outs. The daemon must be declared before the result: it is then destroyed later and can
// still answer the detach sent on destruction.
std::unique_ptr<Attached> attach(AttachDaemon &daemon, Settings settings = quick())
{
    return std::make_unique<Attached>(
        TerminalAttachSession::start(daemon.daemon.socketPath(), u"tok"_s,
                                     requestFor(u"%1"_s, u"takeover"_s).arguments(), {}, settings));
}

// Plain input without a receipt id. refusedInput also encodes the same text with an id, because a
// refusal is treated differently there.
const QByteArray kKeystroke = Protocol::encodeInput("a"_ba);

} // namespace

// The data columns below hold these types, so QTest needs them known to the meta-type system.
Q_DECLARE_METATYPE(ControlPlaneCore::TerminalAttachRequest)
Q_DECLARE_METATYPE(std::optional<QString>)

class TerminalAttachSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheAttachArguments_data()
    {
        QTest::addColumn<TerminalAttachRequest>("request");
        QTest::addColumn<QJsonObject>("args");

        // paneId, mode, force and open are sent even when the caller sets just the first two; the
        // unset optionals leave no key behind.
        const TerminalAttachRequest bare = requestFor(u"%1"_s, u"takeover"_s);
        const QJsonObject bareArgs{{u"paneId"_s, u"%1"_s},
                                   {u"mode"_s, u"takeover"_s},
                                   {u"force"_s, false},
                                   {u"open"_s, false}};
        QTest::newRow("only the required keys") << bare << bareArgs;

        TerminalAttachRequest full = bare;
        full.cols = 120;
        full.rows = 40;
        full.mode = u"owned"_s;
        full.force = true;
        full.historyLimit = 500;
        full.open = true;
        full.priorAttachmentEpoch = u"e1"_s;
        full.tmuxEpoch = u"t1"_s;
        // The one field here whose key differs from its name: it is sent as "inboxManager".
        full.inboxManagerBinding = u"mgr"_s;
        full.ownerViewActivity = true;
        full.viewerLeaseVersion = 1;
        full.viewerQueueVersion = 2;
        full.clientInstanceId = u"c1"_s;
        const QJsonObject fullArgs{{u"paneId"_s, u"%1"_s},
                                   {u"cols"_s, 120},
                                   {u"rows"_s, 40},
                                   {u"mode"_s, u"owned"_s},
                                   {u"force"_s, true},
                                   {u"historyLimit"_s, 500},
                                   {u"open"_s, true},
                                   {u"priorAttachmentEpoch"_s, u"e1"_s},
                                   {u"tmuxEpoch"_s, u"t1"_s},
                                   {u"inboxManager"_s, u"mgr"_s},
                                   {u"ownerViewActivity"_s, true},
                                   {u"viewerLeaseVersion"_s, 1},
                                   {u"viewerQueueVersion"_s, 2},
                                   {u"clientInstanceId"_s, u"c1"_s}};
        QTest::newRow("every optional present") << full << fullArgs;

        // An optional holding an empty text is not the same as an unset one: compared with the
        // bare request, three of these four fields add a key with an empty value.
        TerminalAttachRequest empties = bare;
        empties.priorAttachmentEpoch = QString();
        empties.tmuxEpoch = QString();
        empties.inboxManagerBinding = QString();
        empties.clientInstanceId = QString();
        QJsonObject emptiesArgs = bareArgs;
        emptiesArgs.insert(u"tmuxEpoch"_s, QString());
        emptiesArgs.insert(u"inboxManager"_s, QString());
        emptiesArgs.insert(u"clientInstanceId"_s, QString());
        QTest::newRow("empty texts: prior epoch left out, the others sent")
            << empties << emptiesArgs;

        // The expected arguments contain openLatency even if `sent` is empty: when each entry is
        // dropped, an empty object is still sent rather than no key.
        const auto withLatency = [&](std::map<QString, QString> latency, QJsonObject sent) {
            TerminalAttachRequest request = bare;
            request.openLatency = std::move(latency);
            QJsonObject args = bareArgs;
            args.insert(u"openLatency"_s, sent);
            return std::pair{request, args};
        };
        const auto row = [](const char *name,
                            const std::pair<TerminalAttachRequest, QJsonObject> &data) {
            QTest::newRow(name) << data.first << data.second;
        };
        // The two renamed entries change key, and the tap time also changes type, from the text
        // "1234.5" to the number 1234.5; openId passes through as it is.
        row("open latency: tap time becomes a number, open reason the reason",
            withLatency({{u"openId"_s, u"o1"_s},
                         {u"tapAtMonotonicMs"_s, u"1234.5"_s},
                         {u"openReason"_s, u"tap"_s}},
                        {{u"openId"_s, u"o1"_s},
                         {u"clientTapAtMonotonicMs"_s, 1234.5},
                         {u"reason"_s, u"tap"_s}}));
        // The input also holds entries under the names used on the wire. They must not stand in
        // for the unusable tap time or the missing openReason, so nothing is left.
        row("open latency: tap time with letters drops a stale client tap and reason",
            withLatency({{u"tapAtMonotonicMs"_s, u"12ms"_s},
                         {u"clientTapAtMonotonicMs"_s, u"old"_s},
                         {u"reason"_s, u"old"_s}},
                        {}));
        // Parsing does not trim: " 12" is dropped although the digits alone would be a valid
        // number.
        row("open latency: tap time with a leading blank",
            withLatency({{u"tapAtMonotonicMs"_s, u" 12"_s}}, {}));
        // Letters are not refused as such: "1e3" is a complete number and is sent as 1000, unlike
        // "12ms".
        row("open latency: tap time in exponent form",
            withLatency({{u"tapAtMonotonicMs"_s, u"1e3"_s}},
                        {{u"clientTapAtMonotonicMs"_s, 1000}}));
    }
    void buildsTheAttachArguments()
    {
        QFETCH(TerminalAttachRequest, request);
        QFETCH(QJsonObject, args);
        const auto encoded = JSONValue(request.arguments()).toJson();
        // The conversion has no result when a value cannot be written as JSON, so this check must
        // come before the dereference.
        QVERIFY(encoded);
        // Compares objects, not text, so the order of the keys plays no part, while a missing or
        // extra key fails.
        QCOMPARE(encoded->toObject(), args);
    }

    void writesTheAttachRequestWhenConnected()
    {
        AttachDaemon daemon;
        QVERIFY(daemon.daemon.isListening());
        const ControlPlaneClient client(daemon.daemon.socketPath(), u"tok"_s, 1s);
        // Atomic and shared: the callback holds its own reference to the counter and may run on
        // another thread than the test's.
        auto connectSent = std::make_shared<std::atomic<int>>(0);
        TerminalAttachRequest request = requestFor(u"%7"_s, u"owned"_s);
        request.cols = 80;
        request.onConnectSent = [connectSent] { ++*connectSent; };

        const Attached attached(client.terminalAttach(request));
        const auto &session = attached.session;
        QTRY_COMPARE_WITH_TIMEOUT(attached.log->frames.size(), 1, kWaitMs);

        QCOMPARE(attached.log->frames.front(), readyFrame());
        // Exactly one call, even though the daemon has answered by now: the callback belongs to
        // the written request, not to the reply.
        QCOMPARE(connectSent->load(), 1);
        const QJsonObject line = daemon.daemon.receivedLines().front();
        // Compares the complete line, so an additional top-level key would fail as well as a
        // missing one.
        QCOMPARE(line, (QJsonObject{{u"id"_s, session->attachId()},
                                    {u"cmd"_s, u"terminal-attach"_s},
                                    {u"args"_s, *JSONValue(request.arguments()).toJson()},
                                    {u"token"_s, u"tok"_s}}));
        QVERIFY(!QUuid::fromString(session->attachId()).isNull());
        // QUuid prints lower case, so an id made from it has to be converted; this pins the
        // upper-case form.
        QCOMPARE(session->attachId(), session->attachId().toUpper());
        // The session id is derived from the attach id by a fixed prefix, and later requests name
        // the session by it.
        QCOMPARE(session->sessionId(), u"local-"_s + session->attachId());
    }

    void endsAtCreationWithoutConnecting_data()
    {
        QTest::addColumn<bool>("socketExists");
        QTest::addColumn<QString>("tapTime");
        QTest::addColumn<QString>("expected");

        QTest::newRow("socket missing")
            << false << u"1"_s
            << outcome(DaemonUnavailable{u"socket not reachable: <path>"_s, false});
        // "nan" does parse as a number, so it is not dropped like "12ms", but JSON cannot carry
        // it, and the whole frame fails to encode.
        QTest::newRow("frame not encodable (tap time not a finite number)")
            << true << u"nan"_s
            << outcome(ControlPlaneError::protocolError(u"terminal-attach: frame not encodable"_s));
    }
    // Both rows end before anything is written, and the error still has to reach the consumer
    // through the stream and a later detach through its completion.
    void endsAtCreationWithoutConnecting()
    {
        QFETCH(bool, socketExists);
        QFETCH(QString, tapTime);
        QFETCH(QString, expected);

        AttachDaemon daemon;
        const QString path =
            socketExists ? daemon.daemon.socketPath() : daemon.daemon.folder() + u"/missing.sock"_s;
        const ControlPlaneClient client(path, std::nullopt, 1s);
        auto connectSent = std::make_shared<std::atomic<int>>(0);
        TerminalAttachRequest request = requestFor(u"%1"_s, u"takeover"_s);
        request.openLatency = std::map<QString, QString>{std::pair(u"tapAtMonotonicMs"_s, tapTime)};
        request.onConnectSent = [connectSent] { ++*connectSent; };
        // The socket's folder is known only at run time, so the row carries a placeholder. The
        // text of the other row has none and stays unchanged.
        expected.replace(u"<path>"_s, path);

        const Attached attached(client.terminalAttach(request));
        QTRY_VERIFY_WITH_TIMEOUT(attached.log->ended, kWaitMs);
        QCOMPARE(attached.log->result(), expected);

        Completions completions;
        // The session has already ended; the detach is answered with the stored outcome instead of
        // starting anything.
        attached.session->detach(completions.recorder());
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), QStringList{expected}, kWaitMs);
        QCOMPARE(connectSent->load(), 0);
        // No connection reached the daemon, not even one that was closed again without a request.
        QCOMPARE(daemon.daemon.peers().size(), 0);
    }

    void waitsForAUsableReady_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<bool>("attaches");

        const QByteArray output = char(Protocol::Op::output) + "hello"_ba;
        // In the rows marked false the frames are delivered but do not stop the READY deadline, so
        // the session ends by time-out, not by a protocol error.
        QTest::newRow("nothing sent") << QList<QByteArray>{} << false;
        QTest::newRow("output only") << QList<QByteArray>{output} << false;
        // Both dimensions have to be present and above zero; this row and the next break one of
        // these each.
        QTest::newRow("READY with zero columns")
            << QList<QByteArray>{readyFrame(R"({"cols":0,"rows":24})"_ba)} << false;
        QTest::newRow("READY without rows")
            << QList<QByteArray>{readyFrame(R"({"cols":80})"_ba)} << false;
        QTest::newRow("READY body not JSON") << QList<QByteArray>{readyFrame("80x24"_ba)} << false;
        QTest::newRow("output, then READY") << QList<QByteArray>{output, readyFrame()} << true;
    }
    void waitsForAUsableReady()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(bool, attaches);

        AttachDaemon daemon;
        // Keeps the daemon from sending its own READY, which would satisfy the deadline before the
        // row's frames are sent.
        daemon.sendReady = false;
        Settings settings = quick();
        settings.readyDeadline = 300ms;
        const auto attached = attach(daemon, settings);
        // The pointer is null until the attach has been handled, so it may not be used before this
        // check.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.peer, kWaitMs);
        for (const QByteArray &frame : frames)
            daemon.peer->send(eventLine(daemon.attachId, frame));

        if (attaches) {
            // Three times the deadline without an end.
            QVERIFY(!QTest::qWaitFor([&] { return attached->log->ended; }, 900));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
            QCOMPARE(attached->log->result(),
                     outcome(ControlPlaneError::timeout(u"terminal-attach READY"_s)));
        }
        // Every frame reaches the consumer as sent, READY or not.
        QCOMPARE(attached->log->frames, frames);
    }

    void acknowledgedInputThenDetachEndsCleanly()
    {
        AttachDaemon daemon;
        daemon.onInput = [](const QJsonObject &request, const QByteArray &) {
            return std::optional(ack(request));
        };
        const auto attached = attach(daemon);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);

        attached->session->input(kKeystroke);
        attached->session->input(Protocol::encodeResize(100, 30));
        // Counts the attach and the two inputs. Waiting here makes sure both were received before
        // the detach, so their order in the lists below is fixed.
        QVERIFY(daemon.daemon.waitForRequests(3, 2s));
        Completions completions;
        attached->session->detach(completions.recorder());
        attached->session->input(kKeystroke); // after detach: ignored

        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        QCOMPARE(attached->log->result(), u"finished"_s);
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), QStringList{u"finished"_s}, kWaitMs);
        QCOMPARE(daemon.commands(), (QStringList{u"terminal-attach"_s, u"terminal-input"_s,
                                                 u"terminal-input"_s, u"terminal-detach"_s}));
        QCOMPARE(daemon.inputFrames(),
                 (QList<QByteArray>{kKeystroke, Protocol::encodeResize(100, 30)}));
        // Skips the attach, whose arguments name no session. The inputs and the detach each have
        // to carry the session id and the token.
        for (const QJsonObject &line : daemon.daemon.receivedLines().sliced(1)) {
            QCOMPARE(line.value(u"args"_s).toObject().value(u"sessionId"_s).toString(),
                     attached->session->sessionId());
            QCOMPARE(line.value(u"token"_s).toString(), u"tok"_s);
        }
    }

    void probesOnceBeforeGivingUpOnAnAcknowledgement_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("acknowledgedProbes");
        QTest::addColumn<QString>("expected");

        // Lost keystrokes and wheel input may or may not have reached the pane, so the session
        // reports unknown delivery. A lost resize, by contrast, ends as a plain time-out.
        const QString unknown = outcome(InputDeliveryUnknown{});
        QTest::newRow("keystroke, probe unanswered") << kKeystroke << 0 << unknown;
        QTest::newRow("keystroke, first probe answered, second not") << kKeystroke << 1 << unknown;
        QTest::newRow("wheel input")
            << Protocol::encodeWheelInput("\x1b[<64;1;1M"_ba) << 0 << unknown;
        QTest::newRow("only a resize pending")
            << Protocol::encodeResize(80, 24) << 0
            << outcome(ControlPlaneError::timeout(u"terminal-input ACK"_s));
    }
    void probesOnceBeforeGivingUpOnAnAcknowledgement()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, acknowledgedProbes);
        QFETCH(QString, expected);

        AttachDaemon daemon;
        int probes = 0;
        daemon.onInput = [&](const QJsonObject &request,
                             const QByteArray &bytes) -> std::optional<QJsonObject> {
            // The one-byte frame is the probe. The counter moves only for probes, as && skips it
            // for other frames: with 1 allowed, the first compares 0 < 1 and is acknowledged, the
            // second 1 < 1 and is not. The original input stays unanswered throughout.
            if (bytes == "\x05"_ba && probes++ < acknowledgedProbes)
                return ack(request);
            return std::nullopt;
        };
        const auto attached = attach(daemon);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);

        attached->session->input(frame);
        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        QCOMPARE(attached->log->result(), expected);
        // The answered probes plus the final unanswered one: for acknowledgedProbes 1 that makes
        // the input followed by two probes. An answered probe alone does not settle the input, so
        // another one follows.
        QList<QByteArray> sent{frame};
        for (int probe = 0; probe <= acknowledgedProbes; ++probe)
            sent.append("\x05"_ba);
        QCOMPARE(daemon.inputFrames(), sent);
    }

    void refusedInput_data()
    {
        QTest::addColumn<QList<QByteArray>>("frames"); // the last one is refused
        QTest::addColumn<std::optional<QString>>("error");
        QTest::addColumn<QString>("notice");   // empty: no notice, the session ends
        QTest::addColumn<QString>("expected"); // the stream's end, or the detach's outcome

        const QString stale = u"Error: input_refused:generation_stale"_s;
        // The same text as kKeystroke but encoded with an id, so the rows differ only in the
        // receipt.
        const QByteArray receipt = Protocol::encodeInput("a"_ba, QUuid::createUuid());
        QTest::newRow("known code for a keystroke: survives")
            << QList<QByteArray>{kKeystroke} << std::optional(stale)
            << uR"({"kind":"input-refused","reason":"generation_stale"})"_s
            << outcome(ControlPlaneError::requestFailed(stale));
        // Leaves out the "Error: " prefix of the row above; the reason in the notice has to be
        // found in both forms.
        QTest::newRow("known code for wheel input, no Error prefix: survives")
            << QList<QByteArray>{Protocol::encodeWheelInput("\x1b[<65;2;3M"_ba)}
            << std::optional(u"input_refused:unsupported"_s)
            << uR"({"kind":"input-refused","reason":"unsupported"})"_s
            << outcome(ControlPlaneError::requestFailed(u"input_refused:unsupported"_s));
        // The same code that a plain keystroke survives ends the session here.
        QTest::newRow("known code for input with receipt: ends")
            << QList<QByteArray>{receipt} << std::optional(stale) << QString()
            << outcome(ControlPlaneError::requestFailed(stale));
        // The earlier keystroke was never acknowledged, so its fate is unknown, and that outranks
        // the refusal text in the reported end.
        QTest::newRow("known code for input with receipt, other input pending")
            << QList<QByteArray>{kKeystroke, receipt} << std::optional(stale) << QString()
            << outcome(InputDeliveryUnknown{});
        QTest::newRow("unknown code")
            << QList<QByteArray>{kKeystroke} << std::optional(u"input_refused:gone"_s) << QString()
            << outcome(ControlPlaneError::requestFailed(u"input_refused:gone"_s));
        QTest::newRow("other text, other input pending")
            << QList<QByteArray>{kKeystroke, kKeystroke} << std::optional(u"pane is gone"_s)
            << QString() << outcome(InputDeliveryUnknown{});
        // Without an error text in the reply the session supplies a fixed one of its own.
        QTest::newRow("no text") << QList<QByteArray>{kKeystroke} << std::optional<QString>()
                                 << QString()
                                 << outcome(ControlPlaneError::requestFailed(
                                        u"terminal input rejected; reattach required"_s));
    }
    void refusedInput()
    {
        QFETCH(QList<QByteArray>, frames);
        QFETCH(std::optional<QString>, error);
        QFETCH(QString, notice);
        QFETCH(QString, expected);

        AttachDaemon daemon;
        int seen = 0;
        daemon.onInput = [&](const QJsonObject &request,
                             const QByteArray &) -> std::optional<QJsonObject> {
            // Only the last frame is refused. With two frames the first sees 1 < 2 and stays
            // unanswered, which is what the rows call other input pending.
            if (++seen < frames.size())
                return std::nullopt;
            QJsonObject refusal{{u"id"_s, request.value(u"id"_s)}, {u"ok"_s, false}};
            // For the row without text the key is left out altogether, not sent empty.
            if (error)
                refusal.insert(u"error"_s, *error);
            return refusal;
        };
        const auto attached = attach(daemon);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        for (const QByteArray &frame : frames)
            attached->session->input(frame);

        if (notice.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
            QCOMPARE(attached->log->result(), expected);
            // Just the READY frame: a refusal that ends the session must not also show up as a
            // notice.
            QCOMPARE(attached->log->frames.size(), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 2, kWaitMs);
        const QByteArray frame = attached->log->frames.back();
        // The notice arrives in the same stream as terminal output and is told apart by its
        // opcode; its body is compared as JSON, so key order is free.
        QCOMPARE(quint8(frame.front()), Protocol::Op::notice);
        QCOMPARE(QJsonDocument::fromJson(frame.sliced(1)).object(),
                 QJsonDocument::fromJson(notice.toUtf8()).object());
        QVERIFY(!attached->log->ended);

        // The session is still usable; the detach reports the refusal.
        Completions completions;
        attached->session->detach(completions.recorder());
        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        QCOMPARE(attached->log->result(), u"finished"_s);
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), QStringList{expected}, kWaitMs);
    }

    void detachDrainsPendingInputFirst()
    {
        AttachDaemon daemon;
        QList<QJsonObject> held;
        daemon.onInput = [&](const QJsonObject &request,
                             const QByteArray &) -> std::optional<QJsonObject> {
            // Keeps the request so that the test can acknowledge it later, at a moment of its
            // choosing.
            held.append(request);
            return std::nullopt;
        };
        Settings settings = quick();
        // Both limits lie well above the 300 ms during which the test holds the acknowledgement
        // back, so neither can end the session first.
        settings.drainTimeout = 3s;
        settings.inputAckTimeout = 3s;
        const auto attached = attach(daemon, settings);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        attached->session->input(kKeystroke);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, kWaitMs);

        Completions completions;
        attached->session->detach(completions.recorder());
        // A second detach during the drain is not an error: each completion receives the final
        // outcome, as the list of two below shows.
        attached->session->detach(completions.recorder());
        // The attach and the input are the two requests so far. A third within 300 ms would mean
        // that the detach was sent before the pending input was settled.
        QVERIFY(!daemon.daemon.waitForRequests(3, 300ms));
        daemon.peer->send(ack(held.front()));

        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        QCOMPARE(attached->log->result(), u"finished"_s);
        QCOMPARE(daemon.commands().last(), u"terminal-detach"_s);
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), (QStringList{u"finished"_s, u"finished"_s}),
                                  kWaitMs);
    }

    void detachGivesUpAfterTheDrainTimeout()
    {
        AttachDaemon daemon;
        Settings settings = quick();
        // Longer than the 300 ms drain limit from quick(), so the drain is what runs out and not
        // the wait for the acknowledgement.
        settings.inputAckTimeout = 5s;
        const auto attached = attach(daemon, settings);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        attached->session->input(kKeystroke);
        QVERIFY(daemon.daemon.waitForRequests(2, 2s));

        Completions completions;
        attached->session->detach(completions.recorder());
        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        const QString drain = outcome(ControlPlaneError::timeout(u"terminal-detach-drain"_s));
        QCOMPARE(attached->log->result(), drain);
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), QStringList{drain}, kWaitMs);
        // A drain that fails ends the session without asking the daemon to detach at all.
        QVERIFY(!daemon.commands().contains(u"terminal-detach"_s));

        // A detach after the end is answered at once with the same outcome.
        attached->session->detach(completions.recorder());
        QTRY_COMPARE_WITH_TIMEOUT(completions.taken(), (QStringList{drain, drain}), kWaitMs);
    }

    void detachWithTheDrainOff()
    {
        AttachDaemon daemon;
        // Without an acknowledgement the end checked below cannot come from the daemon's answer to
        // the detach.
        daemon.ackDetach = false;
        Settings settings = quick();
        settings.drainEnabled = false;
        settings.inputAckTimeout = 5s;
        const auto attached = attach(daemon, settings);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        attached->session->input(kKeystroke);
        QVERIFY(daemon.daemon.waitForRequests(2, 2s));

        attached->session->detach();
        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        // With a keystroke pending and no drain to settle it, the session reports the doubt
        // instead of a clean end.
        QCOMPARE(attached->log->result(), outcome(ControlPlaneError::requestFailed(
                                              u"terminal drain disabled; delivery unknown"_s)));
        // The detach is still sent, right behind the attach and the input. Checked after the
        // stream's end, as the request may reach the daemon later than that.
        QVERIFY(daemon.daemon.waitForRequests(3, 2s));
        QCOMPARE(daemon.commands().last(), u"terminal-detach"_s);
    }

    void drainSwitchReadsExactlyOne_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<bool>("drainEnabled");

        QTest::newRow("1") << std::optional(u"1"_s) << false;
        QTest::newRow("absent") << std::optional<QString>() << true;
        // Present but empty counts like absent: the drain is switched off by the exact text "1"
        // and nothing else in these rows.
        QTest::newRow("empty") << std::optional(QString()) << true;
        QTest::newRow("0") << std::optional(u"0"_s) << true;
        QTest::newRow("true") << std::optional(u"true"_s) << true;
        QTest::newRow("yes") << std::optional(u"yes"_s) << true;
        QTest::newRow("1 with a blank before") << std::optional(u" 1"_s) << true;
        QTest::newRow("1 with a blank after") << std::optional(u"1 "_s) << true;
    }
    void drainSwitchReadsExactlyOne()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(bool, drainEnabled);

        DesktopIsolationCore::Environment environment{{u"HOME"_s, u"/home/u"_s}};
        // For the absent row the variable is not inserted, which keeps it distinct from the one
        // set to an empty text.
        if (value)
            environment.insert(QString(TerminalAttachSession::kDrainDisableVariable), *value);
        const Settings settings = Settings::fromEnvironment(environment);
        QCOMPARE(settings.drainEnabled, drainEnabled);
        // Comparing with default settings that differ in this one switch shows that the variable
        // leaves the other fields alone.
        Settings defaults;
        defaults.drainEnabled = drainEnabled;
        QCOMPARE(settings, defaults);
    }

    void consumerCancellingStartsADetach()
    {
        AttachDaemon daemon;
        const auto attached = attach(daemon);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);

        // The consumer merely stops reading; the session still has to say goodbye to the daemon,
        // as the second request shows, and then close its connection.
        attached->session->events().cancel();
        QVERIFY(daemon.daemon.waitForRequests(2, 2s));
        QCOMPARE(daemon.commands().last(), u"terminal-detach"_s);
        QTRY_COMPARE_WITH_TIMEOUT(daemon.daemon.openConnectionCount(), 0, kWaitMs);
    }

    void endsByTheDaemon_data()
    {
        QTest::addColumn<QList<QByteArray>>("pending"); // input sent and never acknowledged
        QTest::addColumn<bool>("draining");
        QTest::addColumn<QString>("daemonDoes");
        QTest::addColumn<QString>("expected");

        const QList<QByteArray> none;
        const QList<QByteArray> keystroke{kKeystroke};
        const QList<QByteArray> resize{Protocol::encodeResize(80, 24)};
        const QString unknown = outcome(InputDeliveryUnknown{});
        QTest::newRow("stream done") << none << false << u"done"_s << u"finished"_s;
        // The daemon ends the stream in the same way as in the row before; the unacknowledged
        // keystroke alone turns a clean end into unknown delivery.
        QTest::newRow("stream done, keystroke pending")
            << keystroke << false << u"done"_s << unknown;
        // A pending resize is not reported as unknown input, but an interrupted drain is still a
        // failure, with its own text.
        QTest::newRow("stream done while draining a resize")
            << resize << true << u"done"_s
            << outcome(ControlPlaneError::requestFailed(
                   u"terminal ended before input drain acknowledgement; delivery unknown"_s));
        QTest::newRow("stream done while draining a keystroke")
            << keystroke << true << u"done"_s << unknown;
        QTest::newRow("connection closed") << none << false << u"close"_s << u"finished"_s;
        QTest::newRow("connection closed, keystroke pending")
            << keystroke << false << u"close"_s << unknown;
        // Nothing is pending here; the detach has been sent, and its missing acknowledgement is
        // what makes the closed connection a failure.
        QTest::newRow("connection closed while detaching")
            << none << true << u"close"_s
            << outcome(ControlPlaneError::requestFailed(
                   u"terminal drain disconnected before acknowledgement; delivery unknown"_s));
        QTest::newRow("connection closed while draining a keystroke")
            << keystroke << true << u"close"_s << unknown;
        // A refused attach takes precedence over the pending keystroke: the daemon's text is
        // reported, not unknown delivery.
        QTest::newRow("attach refused with text")
            << keystroke << false << u"fail"_s
            << outcome(ControlPlaneError::requestFailed(u"pane not found"_s));
        QTest::newRow("attach refused without text")
            << none << false << u"fail quietly"_s
            << outcome(ControlPlaneError::requestFailed(u"terminal-attach failed"_s));
        QTest::newRow("event not base64")
            << none << false << u"bad base64"_s
            << outcome(ControlPlaneError::protocolError(
                   u"terminal-attach: event.data not valid base64"_s));
        // Takes the expected description from the decoder itself by giving it the same event
        // without data, so the row does not depend on its wording.
        const auto withoutData =
            decodeEvent<TerminalAttachSession::Payload>(QJsonObject{{u"event"_s, QJsonObject{}}});
        QTest::newRow("event without data")
            << none << false << u"no data"_s
            << outcome(ControlPlaneError::protocolError(withoutData.error().description));
    }
    void endsByTheDaemon()
    {
        QFETCH(QList<QByteArray>, pending);
        QFETCH(bool, draining);
        QFETCH(QString, daemonDoes);
        QFETCH(QString, expected);

        AttachDaemon daemon;
        // An acknowledged detach would end the session before the daemon's action under test takes
        // place.
        daemon.ackDetach = false;
        Settings settings = quick();
        // Both limits equal the longest wait of the test, so that the end comes from what the
        // daemon does.
        settings.inputAckTimeout = 5s;
        settings.drainTimeout = 5s;
        const auto attached = attach(daemon, settings);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        for (const QByteArray &frame : pending)
            attached->session->input(frame);
        QVERIFY(daemon.daemon.waitForRequests(1 + int(pending.size()), 2s));
        if (draining) {
            attached->session->detach();
            // With nothing pending the detach goes out at once, and it must have arrived before
            // the daemon acts. With input pending the session is still draining and has sent no
            // detach, so there is nothing to wait for.
            if (pending.isEmpty())
                QVERIFY(daemon.daemon.waitForRequests(2, 2s));
        }

        const QString id = daemon.attachId;
        if (daemonDoes == u"done"_s)
            daemon.peer->send(QJsonObject{{u"id"_s, id}, {u"done"_s, true}});
        else if (daemonDoes == u"close"_s)
            daemon.peer->close();
        else if (daemonDoes == u"fail"_s)
            daemon.peer->send(
                QJsonObject{{u"id"_s, id}, {u"ok"_s, false}, {u"error"_s, u"pane not found"_s}});
        else if (daemonDoes == u"fail quietly"_s)
            daemon.peer->send(QJsonObject{{u"id"_s, id}, {u"ok"_s, false}});
        else if (daemonDoes == u"bad base64"_s)
            daemon.peer->send(QJsonObject{
                {u"id"_s, id}, {u"ok"_s, true}, {u"event"_s, QJsonObject{{u"data"_s, u"*"_s}}}});
        else if (daemonDoes == u"no data"_s)
            daemon.peer->send(
                QJsonObject{{u"id"_s, id}, {u"ok"_s, true}, {u"event"_s, QJsonObject{}}});

        QTRY_VERIFY_WITH_TIMEOUT(attached->log->ended, kWaitMs);
        QCOMPARE(attached->log->result(), expected);
        // Only READY was logged; an event that cannot be decoded ends the session without passing
        // on a frame.
        QCOMPARE(attached->log->frames.size(), 1);
    }

    void ignoresLinesOfOthers()
    {
        AttachDaemon daemon;
        const auto attached = attach(daemon);
        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 1, kWaitMs);
        const QByteArray output = char(Protocol::Op::output) + "x"_ba;
        daemon.peer->send("not json\n"_ba);
        daemon.peer->send(QJsonObject{{u"ok"_s, false}, {u"error"_s, u"no id"_s}});
        daemon.peer->send(QJsonObject{{u"id"_s, u"someone else"_s}, {u"ok"_s, false}});
        // Carries the right id, but neither `ok` nor an object as event, and is passed over. With
        // `ok` set and an event object without data the session would end, as endsByTheDaemon
        // shows.
        daemon.peer->send(QJsonObject{{u"id"_s, daemon.attachId}, {u"event"_s, 1}});
        // Sent last on the same connection, so once this frame is logged the four lines before it
        // have been read and skipped.
        daemon.peer->send(eventLine(daemon.attachId, output));

        QTRY_COMPARE_WITH_TIMEOUT(attached->log->frames.size(), 2, kWaitMs);
        QCOMPARE(attached->log->frames.back(), output);
        QVERIFY(!attached->log->ended);
    }
};

// A QCoreApplication is enough here: the tests need an event loop for the sockets and the waits,
// but no windows.
QTEST_GUILESS_MAIN(TerminalAttachSessionTest)

#include "TerminalAttachSessionTest.moc"
