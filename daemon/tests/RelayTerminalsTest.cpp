/*
 * Drives RelayTerminals, the bridge between terminal messages on a relay link and the daemon's
 * terminal-attach and terminal-input commands, with recorders at both ends. A test calls open()
 * with a terminal-open message; FakeAttach registers the two commands and stores the arguments
 * they receive, while two callbacks append the outgoing JSON messages and binary frames to Sent.
 * Typed frames go in through input() and come out as terminal-input arguments. The encrypted case
 * adds a second TerminalE2eeStream in the console's role, built from the same key and session id,
 * to open and seal frames.
 */
#include <RelayTerminals.h>

#include <BrivaneCore/TerminalE2eeStream.h>

#include <QJsonArray>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using Daemon::CommandOutcome;
using Daemon::RelayTerminals;
using Daemon::StreamReply;

namespace {

// The bridge names its attach session after this number: stream 7 shows up as "local-relay-7" in
// the terminal-input arguments.
constexpr quint32 kStream = 7;
// One leading byte, then a JSON payload. The hex escape stops at the brace because that is no hex
// digit.
const QByteArray kReady = QByteArray("\x04{\"cols\":80,\"rows\":24}");
// A leading 0x01 byte, then the typed text. The tests expect the whole frame, this first byte
// included, to reach terminal-input as base64.
const QByteArray kTyped = QByteArray("\x01ls\r");

/// A stand-in for the daemon's attach commands: the attach answers with one frame (or fails),
/// input is recorded.
struct FakeAttach
{
    Daemon::CommandRegistry registry;
    QList<QJsonObject> attachArgs;
    QList<QJsonObject> inputs;
    // Shares ownership of the opened reply, so a test can still ask isOpen() once the bridge has
    // let go of it; null until terminal-attach has run.
    std::shared_ptr<StreamReply> reply;
    // Read when the attach runs, so it must be set before open(). A non-empty text makes the
    // attach fail with it instead of sending the ready frame.
    QString failure;

    FakeAttach()
    {
        // Both handlers capture this, so the object must stay where it is and outlive the bridge
        // that uses its registry. The tests declare it before their RelayTerminals, which is
        // therefore destroyed first.
        registry.addStream(u"terminal-attach"_s,
                           [this](std::shared_ptr<StreamReply> opened, const QJsonObject &args) {
                               attachArgs.append(args);
                               // Kept before fail() or event() is called, so the test holds the
                               // reply whichever way the attach goes.
                               reply = opened;
                               if (!failure.isEmpty())
                                   opened->fail(failure);
                               else
                                   opened->event(QJsonObject{
                                       {"data"_L1, QString::fromLatin1(kReady.toBase64())}});
                           });
        // Input is handled by a coroutine, and the tests wait for its record with a timed check
        // instead of reading it right after input().
        registry.addOneShot(u"terminal-input"_s,
                            [this](const QJsonObject &args) -> QCoro::Task<CommandOutcome> {
                                inputs.append(args);
                                co_return CommandOutcome::ok(QJsonObject());
                            });
    }
};

/// What the bridge sent to the relay.
struct Sent
{
    QList<QJsonObject> texts;
    QList<QByteArray> frames;
};

// Builds the relay's request to open a stream. The query values in these tests are strings, as in
// a URL, and the bridge has to turn them into the types the attach command takes, for example "80"
// into 80.
QJsonObject openMessage(const QJsonObject &query, const QString &sessionId)
{
    // The cast to qint64 picks one QJsonValue constructor; a bare quint32 would be ambiguous
    // between the bool, int, qint64 and double ones.
    return {{"type"_L1, "terminal-open"_L1},
            {"stream"_L1, qint64(kStream)},
            {"sessionId"_L1, sessionId},
            {"paneId"_L1, "%3"_L1},
            {"query"_L1, query}};
}

// The bridge's key callback and consoleEnd() both take their key from here, so the two ends agree
// on the key bytes, the key id "wk-test" and the ids 11 and 22.
RelayTerminals::SealingKey sealingKey()
{
    return {QByteArray(32, '\x2a'), u"wk-test"_s, 11, 22};
}

// The console's end of an encrypted stream, in the App role. It must be given the same session id
// as the terminal-open message, since the id is part of what the stream is created from. Null when
// create() fails.
std::unique_ptr<BrivaneCore::TerminalE2eeStream> consoleEnd(const QString &sessionId)
{
    const auto key = sealingKey();
    auto made = BrivaneCore::TerminalE2eeStream::create(key.workspaceKey, key.userId, key.daemonId,
                                                        sessionId, key.kid,
                                                        BrivaneCore::E2eeTerminalRole::App);
    return made ? std::move(*made) : nullptr;
}

// Gives 32 hex digits, without braces or dashes.
QString freshSessionId()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

class RelayTerminalsTest : public QObject
{
    Q_OBJECT

private slots:
    void bridgesAPlainStream();
    void sealsAnEncryptedStream();
    void refusesWhatItCannotOpen_data();
    void refusesWhatItCannotOpen();
    void detachesWhenTheConsoleCloses();
    void carriesTheOpenTrace();
};

// Uses three bridges, each over a registry of its own, so the first recorded attach belongs to
// that bridge alone. Checks how query strings become attach arguments: "1" and "0" turn into true
// and false, sizes into numbers, and the trace items are gathered in one openLatency object.
void RelayTerminalsTest::carriesTheOpenTrace()
{
    FakeAttach attach;
    RelayTerminals terminals(attach.registry, [](const QJsonObject &) {}, [](const QByteArray &) {},
                             {});
    terminals.open(openMessage({{"mode"_L1, "takeover"_L1},
                                {"open"_L1, "1"_L1},
                                {"priorAttachmentEpoch"_L1, "epoch-1"_L1},
                                {"openId"_L1, "open-9"_L1},
                                {"parentOpenId"_L1, "open-9"_L1},
                                {"tapAtMonotonicMs"_L1, "12345.5"_L1},
                                {"clientTapAtUtc"_L1, "2026-01-02T03:04:05Z"_L1},
                                {"clientBuild"_L1, "1.2.3"_L1},
                                {"clientPlatform"_L1, "linux"_L1},
                                {"openReason"_L1, "tap"_L1}},
                               freshSessionId()));
    // The fake records the arguments while open() is still running, so no wait is needed. If no
    // attach took place, value(0) gives an empty object and the comparisons below fail.
    const QJsonObject args = attach.attachArgs.value(0);
    QCOMPARE(args.value("open"_L1), QJsonValue(true));
    QCOMPARE(args.value("priorAttachmentEpoch"_L1).toString(), u"epoch-1"_s);
    // Two items change their name on the way: tapAtMonotonicMs "12345.5" arrives as the number
    // 12345.5 under clientTapAtMonotonicMs, and openReason arrives as reason.
    QCOMPARE(args.value("openLatency"_L1).toObject(),
             (QJsonObject{{"openId"_L1, "open-9"_L1},
                          {"parentOpenId"_L1, "open-9"_L1},
                          {"clientTapAtMonotonicMs"_L1, 12345.5},
                          {"clientTapAtUtc"_L1, "2026-01-02T03:04:05Z"_L1},
                          {"clientBuild"_L1, "1.2.3"_L1},
                          {"clientPlatform"_L1, "linux"_L1},
                          {"reason"_L1, "tap"_L1}}));

    // A reattach without a trace carries neither.
    FakeAttach again;
    RelayTerminals second(again.registry, [](const QJsonObject &) {}, [](const QByteArray &) {},
                          {});
    second.open(openMessage({{"mode"_L1, "takeover"_L1}, {"open"_L1, "0"_L1}}, freshSessionId()));
    // A missing item would be an undefined value, which differs from false, so this also proves
    // that "open" was passed on.
    QCOMPARE(again.attachArgs.value(0).value("open"_L1), QJsonValue(false));
    QVERIFY(!again.attachArgs.value(0).contains("openLatency"_L1));

    // The console's other attach items arrive as a local console sends them.
    FakeAttach full;
    RelayTerminals third(full.registry, [](const QJsonObject &) {}, [](const QByteArray &) {}, {});
    third.open(openMessage({{"mode"_L1, "takeover"_L1},
                            {"cols"_L1, "120"_L1},
                            {"rows"_L1, "40"_L1},
                            {"force"_L1, "1"_L1},
                            {"historyLimit"_L1, "500"_L1},
                            {"ownerViewActivity"_L1, "1"_L1},
                            {"inboxManagerBinding"_L1, "crew-7"_L1},
                            {"tmuxEpoch"_L1, "tm-3"_L1}},
                           freshSessionId()));
    const QJsonObject fullArgs = full.attachArgs.value(0);
    QCOMPARE(fullArgs.value("cols"_L1), QJsonValue(120));
    QCOMPARE(fullArgs.value("rows"_L1), QJsonValue(40));
    QCOMPARE(fullArgs.value("force"_L1), QJsonValue(true));
    QCOMPARE(fullArgs.value("historyLimit"_L1), QJsonValue(500));
    QCOMPARE(fullArgs.value("ownerViewActivity"_L1), QJsonValue(true));
    // The query's inboxManagerBinding is handed on under the shorter name inboxManager.
    QCOMPARE(fullArgs.value("inboxManager"_L1).toString(), u"crew-7"_s);
    QCOMPARE(fullArgs.value("tmuxEpoch"_L1).toString(), u"tm-3"_s);
}

// Follows one unencrypted stream from the open request to typed input. The empty last constructor
// argument means there is no key source, which is enough because the query does not ask for e2ee.
void RelayTerminalsTest::bridgesAPlainStream()
{
    FakeAttach attach;
    Sent sent;
    RelayTerminals terminals(
        attach.registry, [&sent](const QJsonObject &m) { sent.texts.append(m); },
        [&sent](const QByteArray &m) { sent.frames.append(m); }, {});

    terminals.open(openMessage({{"cols"_L1, "80"_L1}, {"rows"_L1, "24"_L1}, {"mode"_L1, "owned"_L1}},
                               freshSessionId()));

    // Compares the whole object, so items the query lacks, such as open or force, must not turn up
    // with default values.
    QCOMPARE(attach.attachArgs.value(0),
             (QJsonObject{{"paneId"_L1, "%3"_L1}, {"cols"_L1, 80}, {"rows"_L1, 24},
                          {"mode"_L1, "owned"_L1}}));
    QCOMPARE(sent.texts.value(0),
             (QJsonObject{{"type"_L1, "terminal-opened"_L1}, {"stream"_L1, qint64(kStream)}}));
    QCOMPARE(sent.frames, QList<QByteArray>{RelayTerminals::linkFrame(kStream, kReady)});

    terminals.input(RelayTerminals::linkFrame(kStream, kTyped));
    // Stream 8 was not opened, so its frame must not lead to a terminal-input call.
    terminals.input(RelayTerminals::linkFrame(kStream + 1, kTyped));
    QTRY_COMPARE_WITH_TIMEOUT(attach.inputs.size(), 1, 2000);
    QCOMPARE(attach.inputs.first(),
             (QJsonObject{{"sessionId"_L1, u"local-relay-7"_s},
                          {"data"_L1, QString::fromLatin1(kTyped.toBase64())}}));
}

// The key callback returns the key consoleEnd() uses and the query's kid equals its key id, so the
// open is accepted and both directions can be checked with one console end.
void RelayTerminalsTest::sealsAnEncryptedStream()
{
    FakeAttach attach;
    Sent sent;
    RelayTerminals terminals(
        attach.registry, [&sent](const QJsonObject &m) { sent.texts.append(m); },
        [&sent](const QByteArray &m) { sent.frames.append(m); },
        [] { return std::optional(sealingKey()); });
    const QString sessionId = freshSessionId();
    const auto console = consoleEnd(sessionId);
    QVERIFY(console);

    terminals.open(openMessage({{"e2ee"_L1, "1"_L1}, {"kid"_L1, "wk-test"_L1}}, sessionId));

    // Out: nothing of the frame in clear, and the console's end opens it.
    QCOMPARE(sent.frames.size(), 1);
    // Skips the four bytes linkFrame() puts in front, leaving the sealed frame, which begins with
    // the e2ee opcode.
    const QByteArray sealed = sent.frames.first().sliced(4);
    QCOMPARE(quint8(sealed.front()), BrivaneCore::TerminalE2eeStream::opcode);
    // Searches for the JSON text without the leading byte: a single 0x04 could occur in ciphertext
    // by chance, the full text practically cannot.
    QVERIFY(!sent.frames.first().contains(kReady.sliced(1)));
    const auto opened = console->decryptFrame(sealed);
    QVERIFY(opened);
    QCOMPARE(*opened, kReady);

    // In: a plain frame and a tampered one never reach the pane; a sealed one does, opened.
    terminals.input(RelayTerminals::linkFrame(kStream, kTyped));
    // Flipping the lowest bit of the last byte spoils a frame that was sealed correctly, so it
    // must fail to open and its text must not be typed.
    auto tampered = console->encryptFrame(QByteArray("\x01rm -rf ~\r"));
    QVERIFY(tampered);
    (*tampered)[tampered->size() - 1] = char(tampered->back() ^ 1);
    terminals.input(RelayTerminals::linkFrame(kStream, *tampered));
    const auto typed = console->encryptFrame(kTyped);
    QVERIFY(typed);
    // Sent after the two bad frames. That the first recorded input is kTyped shows neither got
    // through ahead of it in another form, and that a rejected frame does not keep the stream from
    // taking the next good one.
    terminals.input(RelayTerminals::linkFrame(kStream, *typed));
    QTRY_COMPARE_WITH_TIMEOUT(attach.inputs.size(), 1, 2000);
    QCOMPARE(attach.inputs.first().value("data"_L1).toString(),
             QString::fromLatin1(kTyped.toBase64()));
}

// Each row gives the open query, whether the bridge has a key, the text the attach fails with
// (empty for no failure), and the status and error code the refusal must carry.
void RelayTerminalsTest::refusesWhatItCannotOpen_data()
{
    QTest::addColumn<QJsonObject>("query");
    QTest::addColumn<bool>("haveKey");
    QTest::addColumn<QString>("attachFailure");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");

    QTest::addRow("encrypted without a key")
        << QJsonObject{{"e2ee"_L1, "1"_L1}} << false << QString() << 503 << u"e2ee_unavailable"_s;
    QTest::addRow("another key id")
        << QJsonObject{{"e2ee"_L1, "1"_L1}, {"kid"_L1, "wk-other"_L1}} << true << QString() << 409
        << u"e2ee_key_mismatch"_s;
    // No encryption is asked for here, so the refusal comes from the attach itself, and the error
    // code is attach_failed rather than the attach's own text.
    QTest::addRow("attach refused") << QJsonObject() << true << u"invalid paneId"_s << 400
                                    << u"attach_failed"_s;
}

// A refused open must produce exactly one terminal-refused message and no binary frame, whether it
// fails before the attach or in it.
void RelayTerminalsTest::refusesWhatItCannotOpen()
{
    QFETCH(QJsonObject, query);
    QFETCH(bool, haveKey);
    QFETCH(QString, attachFailure);
    QFETCH(int, status);
    QFETCH(QString, error);

    FakeAttach attach;
    attach.failure = attachFailure;
    Sent sent;
    RelayTerminals terminals(
        attach.registry, [&sent](const QJsonObject &m) { sent.texts.append(m); },
        [&sent](const QByteArray &m) { sent.frames.append(m); },
        [haveKey] { return haveKey ? std::optional(sealingKey()) : std::nullopt; });

    terminals.open(openMessage(query, freshSessionId()));

    QCOMPARE(sent.texts.size(), 1);
    QCOMPARE(sent.texts.first().value("type"_L1).toString(), u"terminal-refused"_s);
    QCOMPARE(sent.texts.first().value("status"_L1).toInt(), status);
    QCOMPARE(sent.texts.first()["body"_L1]["error"_L1].toString(), error);
    QVERIFY(sent.frames.isEmpty());
}

// Closes from the console's side. The attach's reply must be closed as soon as close() returns,
// while the bridge may drop its own entry a little later, hence the timed check on openCount().
void RelayTerminalsTest::detachesWhenTheConsoleCloses()
{
    FakeAttach attach;
    Sent sent;
    RelayTerminals terminals(
        attach.registry, [&sent](const QJsonObject &m) { sent.texts.append(m); },
        [&sent](const QByteArray &m) { sent.frames.append(m); }, {});
    terminals.open(openMessage({}, freshSessionId()));
    // Makes sure the attach reached the fake; the checks below dereference the reply.
    QVERIFY(attach.reply && attach.reply->isOpen());

    terminals.close({{"type"_L1, "terminal-close"_L1}, {"stream"_L1, qint64(kStream)},
                     {"code"_L1, 1000}, {"reason"_L1, "detach"_L1}});

    QVERIFY(!attach.reply->isOpen());
    QTRY_COMPARE_WITH_TIMEOUT(terminals.openCount(), 0, 2000);
    QCOMPARE(sent.texts.size(), 1); // only the opened message: nothing after the close
}

// Runs the tests with a QCoreApplication: the timed checks get an event loop, and no display is
// needed.
QTEST_GUILESS_MAIN(RelayTerminalsTest)

#include "RelayTerminalsTest.moc"
