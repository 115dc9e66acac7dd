// Two machines on one box: a development relay, machine B's daemon paired to it with a code
// the console of machine A asked for, and B's panes reached from A through the relay.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayTokenClaims.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/RelayPaneSource.h>

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

#include <BrivaneCore/E2eeCrypto.h>
#include <BrivaneCore/TerminalE2eeStream.h>
#include <BrivaneCore/TerminalProtocol.h>
#include <BrivaneCore/WrappedWorkspaceKey.h>

#include <QSignalSpy>
#include <QTcpSocket>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using RelayClientCore::RelayClient;

using DevRelayFixture::DevRelay;

namespace {

/// A WebSocket client written out by hand, so the test sees the upgrade reply's headers (the
/// end-to-end session id) and every byte the relay sends.
class RawWebSocket
{
public:
    /// Opens `target` (path and query) on the loopback `port`; the upgrade reply's headers, or
    /// absent when it was not 101.
    std::optional<QByteArray> open(quint16 port, const QByteArray &target, const QByteArray &bearer)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // These are blocking waits on the socket itself, so the client works without a running
        // event loop.
        if (!m_socket.waitForConnected(5000))
            return std::nullopt;
        // The handshake asks for 16 bytes in base64. Their value can be fixed, since `open` looks
        // at the reply's status line and leaves the accept header alone.
        const QByteArray key = QByteArray(16, 'k').toBase64();
        m_socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                       key + "\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " + bearer +
                       "\r\n\r\n");
        // The reply's head may arrive in several pieces, so reading goes on until the blank line
        // that ends it. The ten seconds apply to each wait, not to the whole reply.
        while (!m_buffer.contains("\r\n\r\n")) {
            if (!m_socket.waitForReadyRead(10000))
                return std::nullopt;
            m_buffer += m_socket.readAll();
        }
        // The relay may send its first frames in the same read as the reply. Whatever follows the
        // blank line stays in `m_buffer` for `takeFrame` and is counted as received; dropping it
        // would lose the opening message.
        const qsizetype end = m_buffer.indexOf("\r\n\r\n") + 4;
        const QByteArray head = m_buffer.first(end);
        m_buffer.remove(0, end);
        m_received += m_buffer;
        if (!head.startsWith("HTTP/1.1 101"))
            return std::nullopt;
        return head;
    }

    /// One masked binary message.
    void sendBinary(const QByteArray &payload)
    {
        // 0x82 is the final-fragment bit 0x80 together with opcode 2, binary: the whole message
        // goes out as one frame.
        QByteArray frame(1, char(0x82));
        // The high bit of the second byte says the payload is masked, and the low seven bits hold
        // its length up to 125. From 126 on they hold 126, and two big-endian bytes follow: 200
        // bytes give 0xFE, 0x00, 0xC8. The 64-bit form is not written, so a payload must stay
        // below 65536 bytes.
        if (payload.size() < 126) {
            frame.append(char(0x80 | payload.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char(payload.size() >> 8));
            frame.append(char(payload.size() & 0xff));
        }
        // The WebSocket standard requires a client to mask what it sends. The four mask bytes
        // precede the payload, and byte i is combined with mask byte i % 4, so the fifth byte uses
        // the first mask byte again.
        const QByteArray mask("\x11\x22\x33\x44", 4);
        frame += mask;
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
        m_socket.write(frame);
        m_socket.flush();
    }

    /// The next binary message; absent on a close or after `limitMs` without one.
    std::optional<QByteArray> nextBinary(int limitMs = 10000)
    {
        for (;;) {
            // Frames already buffered are taken before waiting, because one read can bring several
            // and the socket may then stay silent. Text and control frames other than a close are
            // skipped, and pings are not answered.
            if (const auto message = takeFrame()) {
                if (message->first == 2)
                    return message->second;
                if (message->first == 8)
                    return std::nullopt;
                continue;
            }
            // The limit starts anew with each wait, so skipped frames or partial data can make the
            // call last longer than `limitMs`.
            if (!m_socket.waitForReadyRead(limitMs))
                return std::nullopt;
            const QByteArray bytes = m_socket.readAll();
            m_received += bytes;
            m_buffer += bytes;
        }
    }

    /// Every byte the relay sent after the upgrade reply.
    const QByteArray &received() const { return m_received; }

private:
    std::optional<std::pair<int, QByteArray>> takeFrame()
    {
        // An absent result means the frame is still incomplete. The buffer is left untouched then,
        // and the next call parses the same frame from its start once more bytes have come.
        if (m_buffer.size() < 2)
            return std::nullopt;
        const int opcode = quint8(m_buffer[0]) & 0x0f;
        // The mask bit is cut off and no mask is looked for, since a server sends its frames
        // unmasked.
        qint64 length = quint8(m_buffer[1]) & 0x7f;
        qsizetype offset = 2;
        if (length == 126) {
            if (m_buffer.size() < 4)
                return std::nullopt;
            // Length 126 announces a 16-bit big-endian length: the bytes 0x01 0x2C give 300, with
            // the payload starting at offset 4. Length 127 announces eight such bytes, with the
            // payload starting at offset 10.
            length = (quint8(m_buffer[2]) << 8) | quint8(m_buffer[3]);
            offset = 4;
        } else if (length == 127) {
            if (m_buffer.size() < 10)
                return std::nullopt;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | quint8(m_buffer[i]);
            offset = 10;
        }
        if (m_buffer.size() < offset + length)
            return std::nullopt;
        QByteArray payload = m_buffer.sliced(offset, length);
        m_buffer.remove(0, offset + length);
        return std::pair(opcode, payload);
    }

    QTcpSocket m_socket;
    // Bytes read but not yet consumed as frames; it shrinks as `takeFrame` succeeds.
    QByteArray m_buffer;
    // The raw frames as they came over the wire, headers included. Nothing is removed from it, so
    // the test can search the whole traffic for plain text at the end.
    QByteArray m_received;
};

/// One answer of the relay through the console's client.
struct Answer
{
    // Stays 0 when no HTTP reply was obtained, which keeps that case apart from a refusal with a
    // status of its own.
    int status = 0;
    QJsonDocument body;
};

} // namespace

// Qt Test runs `init`, the scenario and `cleanup` in turn. The helpers look at the link from both
// ends: `call` and `bConnected` ask the relay as A, while `runB` and `bRelayStatus` ask machine B
// directly.
class RelayLinkTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pairsAndServesRemotePanes();

private:
    /// `path` (with its query) through machine A's relay client.
    Answer call(const QString &path, const QByteArray &method = "GET",
                const std::optional<QJsonObject> &body = std::nullopt);
    /// Runs B's command line with `input` on standard input; exit code and its error output.
    std::pair<int, QString> runB(const QStringList &arguments, const QString &input);
    /// Runs B's "daemon pair" with `code` on standard input.
    std::pair<int, QString> pairB(const QString &code, bool force = true);
    /// Whether A sees B's daemon as linked.
    std::optional<bool> bConnected();
    QJsonObject bRelayStatus();

    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_machineB;
    // Handed to the console's client and the pane source as a plain pointer, so it has to outlive
    // both.
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_consoleA;
    // 0 until the pairing has succeeded and B has reported its id. `bConnected` and the remote
    // requests depend on it, so they come after that step.
    qint64 m_daemonId = 0;
    // One id for the client's device store, the registration of the public key and the unwrapping
    // of the workspace key; with different ids, the key wrapped for A could not be matched to it.
    QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    BrivaneCore::X25519KeyPair m_deviceKey = BrivaneCore::E2eeCrypto::generateX25519KeyPair();
};

void RelayLinkTest::init()
{
    // The panes in this test are real tmux panes, so without tmux the test is skipped rather than
    // failed.
    if (!VaskelDaemon::tmuxAvailable())
        QSKIP("tmux is not installed");
    m_relay = std::make_unique<DevRelay>();
    QVERIFY(m_relay->start());
    m_machineB = std::make_unique<VaskelDaemon>();
    QVERIFY(m_machineB->isValid());
    // `start` returns an error text, and an absent value means success, hence the negated check.
    // `stop` follows the same convention.
    const auto started = m_machineB->start();
    QVERIFY2(!started, qPrintable(started.value_or(QString())));

    m_session = std::make_unique<HostPlatform::NetworkSession>();
    // Both stores live in memory, so the run neither reads nor leaves behind a token or device id
    // of the user's own.
    m_consoleA = RelayClient::create(
        m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
        std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
        std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
    const auto account = awaitResult(
        m_consoleA->registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
    // The outer value tells whether an answer came at all, the inner one whether it was a success.
    // Both are tested in this order wherever `awaitResult` is used with such a result.
    QVERIFY(account && account->has_value());
}

void RelayLinkTest::cleanup()
{
    // `init` may have stopped before machine B was created, for instance when tmux is not
    // installed.
    if (m_machineB)
        QCOMPARE(m_machineB->stop(), std::nullopt);
    // The order matters: B goes before the relay it is linked to, and the client before the
    // network session it points to.
    m_machineB.reset();
    m_consoleA.reset();
    m_session.reset();
    m_relay.reset();
}

Answer RelayLinkTest::call(const QString &path, const QByteArray &method,
                           const std::optional<QJsonObject> &body)
{
    const auto exchange = awaitResult(m_consoleA->perform(m_consoleA->makeRequest(
        path, method,
        body ? std::optional(QJsonDocument(*body).toJson(QJsonDocument::Compact)) : std::nullopt)));
    // A failed exchange gives status 0 and an empty document, so a polling caller simply tries
    // again. A refusal by the relay is still an exchange and keeps its status, which the later
    // checks for 400 and 502 rely on.
    if (!exchange || !exchange->has_value())
        return {};
    return {(*exchange)->reply.status, QJsonDocument::fromJson((*exchange)->body)};
}

std::pair<int, QString> RelayLinkTest::runB(const QStringList &arguments, const QString &input)
{
    QProcess command;
    // B's environment makes the command act on machine B: the token that pairing stores turns up
    // under B's data home, where the test reads it.
    command.setProcessEnvironment(m_machineB->environment());
    command.start(DaemonFixture::daemonProgram(), arguments);
    command.write(input.toUtf8() + '\n');
    // Ends the input, so a command that reads to the end of standard input does not wait for more.
    command.closeWriteChannel();
    if (!command.waitForFinished(30000))
        return {-1, u"the command did not end"_s};
    return {command.exitCode(), QString::fromUtf8(command.readAllStandardError())};
}

std::pair<int, QString> RelayLinkTest::pairB(const QString &code, bool force)
{
    QStringList arguments{u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s,
                          m_relay->url().toString()};
    if (force)
        arguments.append(u"--force"_s);
    return runB(arguments, code);
}

std::optional<bool> RelayLinkTest::bConnected()
{
    // A failed call yields an empty array and so an absent result, the same as a daemon the relay
    // does not list. False therefore means that B is listed but offline.
    const Answer daemons = call(u"/api/daemons"_s);
    for (const QJsonValue &entry : daemons.body.array()) {
        if (entry["id"_L1].toInteger() == m_daemonId)
            return entry["connected"_L1].toBool();
    }
    return std::nullopt;
}

QJsonObject RelayLinkTest::bRelayStatus()
{
    const auto status = awaitResult(m_machineB->client().requestLine(u"relay-status"_s));
    // An empty object stands for a failed request. Callers that wait for a false value must
    // therefore choose a default that does not look like success.
    return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                         : QJsonObject();
}

// One long scenario whose steps build on each other: pairing yields the daemon id, the first
// spawned pane serves all later sections, and the encrypted stream needs the device key registered
// before pairing. The stops of B and the relay come last because they break the link the other
// steps use.
void RelayLinkTest::pairsAndServesRemotePanes()
{
    // A refused code: the relay's status and body, and nothing stored.
    const auto [refusedCode, refusal] = pairB(u"NOTACODE"_s);
    QCOMPARE(refusedCode, 1);
    QVERIFY2(refusal.contains(u"pair-complete failed: HTTP 401 {"_s), qPrintable(refusal));
    // The default is true, so a missing answer fails the check instead of passing as "not
    // connected".
    QCOMPARE(bRelayStatus().value("connected"_L1).toBool(true), false);
    QVERIFY(!bRelayStatus().contains("localExecutionIdentity"_L1)); // not paired yet

    const auto code = awaitResult(m_consoleA->pairCodeInit(std::nullopt));
    QVERIFY(code && code->has_value());
    // A's device key, for B to wrap its workspace key to.
    constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const Answer keyed = call(
        u"/api/e2ee/device-key"_s, "POST",
        QJsonObject{{"deviceId"_L1, m_deviceId},
                    {"encPub"_L1, QString::fromLatin1(m_deviceKey.publicKey.toBase64(base64Url))},
                    {"encKeyProof"_L1, QString::fromLatin1(QByteArray(64, 'p').toBase64(base64Url))}});
    QCOMPARE(keyed.status, 204);
    const auto [pairedCode, pairingOutput] = pairB((*code)->code);
    QVERIFY2(pairedCode == 0, qPrintable(pairingOutput));
    QFile tokenFile(m_machineB->dataHome() + u"/daemon/.env"_s);
    // In Qt's permission flags 0x0070 covers the group and 0x0007 everyone else. A file readable
    // by its owner alone leaves nothing under the mask, while one readable by all would leave
    // 0x0044.
    QCOMPARE(tokenFile.permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(tokenFile.open(QIODevice::ReadOnly));
    const QByteArray tokenLine = tokenFile.readAll().trimmed();
    QVERIFY(tokenLine.startsWith("DAEMON_TOKEN="));
    // "DAEMON_TOKEN=" is 13 characters long, so the token starts at index 13.
    const QString daemonToken = QString::fromLatin1(tokenLine.mid(13));

    // A paired daemon keeps its pairing unless told to replace it; a token is checked with the
    // relay before it is taken.
    const auto [unforcedCode, unforced] = pairB(u"ANYCODE1"_s, false);
    QCOMPARE(unforcedCode, 1);
    // The text is checked as well as the exit code, because a code refused by the relay also ends
    // with 1.
    QVERIFY2(unforced.contains(u"already paired"_s), qPrintable(unforced));
    // B is already paired at this point, so a token is taken only with `--force`.
    const QStringList applyToken{u"daemon"_s, u"apply-qr-token"_s, u"--daemon-token-stdin"_s,
                                 u"--relay-url"_s, m_relay->url().toString(), u"--force"_s};
    const auto [badTokenCode, badToken] = runB(applyToken, u"not.a.token"_s);
    QCOMPARE(badTokenCode, 1);
    QVERIFY2(badToken.contains(u"whoami failed: HTTP 401"_s), qPrintable(badToken));
    const auto [appliedCode, applied] = runB(applyToken, daemonToken);
    QVERIFY2(appliedCode == 0, qPrintable(applied));

    // B links at once and says so; the relay sees it linked.
    QTRY_VERIFY_WITH_TIMEOUT(bRelayStatus().value("connected"_L1).toBool(), 10000);
    const QJsonObject status = bRelayStatus();
    QCOMPARE(status.value("relayUrl"_L1).toString(), m_relay->url().toString());
    m_daemonId = status.value("daemonId"_L1).toInteger();
    QVERIFY(m_daemonId > 0);
    // Once it knows its account, it names the identity it runs work under.
    QTRY_VERIFY_WITH_TIMEOUT(bRelayStatus().contains("localExecutionIdentity"_L1), 10000);
    const QJsonObject identity = bRelayStatus().value("localExecutionIdentity"_L1).toObject();
    QCOMPARE(identity.value("daemonId"_L1).toInteger(), m_daemonId);
    QCOMPARE(identity.value("realm"_L1).toString(), m_relay->url().toString());
    // The comparison drops a final slash from the relay's URL: `endsWith` gives true, which counts
    // as 1 for `chopped`, and false cuts nothing. The realm above is compared with the URL
    // unchanged.
    QVERIFY2(identity.value("accountId"_L1).toString().startsWith(
                 m_relay->url().toString().chopped(m_relay->url().toString().endsWith(u'/')) +
                 u"#user:"_s),
             qPrintable(identity.value("accountId"_L1).toString()));
    QCOMPARE(bConnected(), std::optional(true));
    QCOMPARE(m_machineB->runCommandLine({u"daemon"_s, u"ping"_s, u"--require-relay"_s}), 0);

    // The relay lists B with the host facts B reported about this run.
    QJsonObject facts;
    for (const QJsonValue &entry : call(u"/api/daemons"_s).body.array()) {
        if (entry["id"_L1].toInteger() == m_daemonId)
            facts = entry["hostFacts"_L1].toObject();
    }
    QCOMPARE(facts.value("daemonId"_L1).toInteger(), m_daemonId);
    QCOMPARE(facts.value("relayState"_L1).toString(), u"connected"_s);
    // The session id was read from B itself a moment ago, so equality shows that the relay holds
    // facts of the running daemon and not of an earlier one.
    QCOMPARE(facts.value("instanceEpoch"_L1).toString(),
             status.value("daemonSessionId"_L1).toString());
    QVERIFY(!facts.value("daemonVersion"_L1).toString().isEmpty());

    // B's pane, listed, typed into and read back through the relay.
    const auto spawned = awaitResult(m_machineB->client().spawnShell());
    QVERIFY(spawned && spawned->has_value());
    const QString paneId = **spawned;
    const QString daemonQuery = u"daemonId="_s + QString::number(m_daemonId);
    const Answer panes = call(u"/api/panes?"_s + daemonQuery);
    QCOMPARE(panes.status, 200);
    QStringList listed;
    for (const QJsonValue &pane : panes.body.array())
        listed.append(pane["paneId"_L1].toString());
    QVERIFY2(listed.contains(paneId), qPrintable(listed.join(u',')));

    // The shell has to do the sum: the typed line shows `$((6*7))`, and "relay-42" appears only
    // once the command has run. The typed echo alone cannot satisfy the wait below.
    const Answer sent = call(u"/api/send"_s, "POST",
                             QJsonObject{{"paneId"_L1, paneId},
                                         {"text"_L1, u"echo relay-$((6*7))"_s},
                                         {"daemonId"_L1, m_daemonId}});
    QCOMPARE(sent.status, 200);
    // A tmux pane id starts with a percent sign, which must be encoded in a query: %3 becomes
    // %253. The unknown pane below is %999, written as %25999.
    const QString snapshotPath = u"/api/pane/snapshot?"_s + daemonQuery + u"&paneId="_s +
                                 QString::fromLatin1(QUrl::toPercentEncoding(paneId));
    QTRY_VERIFY_WITH_TIMEOUT(
        call(snapshotPath).body.object().value("content"_L1).toString().contains(u"relay-42"_s),
        10000);
    const Answer missing = call(u"/api/pane/snapshot?"_s + daemonQuery + u"&paneId=%25999"_s);
    QCOMPARE(missing.status, 400);

    // f16
    // An image of the pane's working tree comes to the console; one outside it does not.
    QTemporaryDir work;
    QTemporaryDir elsewhere;
    // Only the signature is that of a PNG; the rest is filler, enough for comparing the transfer
    // byte for byte.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "pixels";
    for (const QString &path : {work.filePath(u"shot.png"_s), elsewhere.filePath(u"shot.png"_s)}) {
        QFile image(path);
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(png) == png.size());
    }
    QCOMPARE(call(u"/api/send"_s, "POST",
                  QJsonObject{{"paneId"_L1, paneId},
                              {"text"_L1, u"cd '"_s + work.path() + u"'"_s},
                              {"daemonId"_L1, m_daemonId}})
                 .status,
             200);
    // tmux reports the directory with symbolic links resolved, and the temporary directory may lie
    // behind one, so the expected path is resolved too.
    const QString workTree = QFileInfo(work.path()).canonicalFilePath();
    // The send returns before the shell has changed directory. Without this wait the download
    // could be judged by the pane's old working tree.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_machineB
            ->tmux({u"display-message"_s, u"-p"_s, u"-t"_s, paneId, u"#{pane_current_path}"_s})
            .value_or(QString())
            .trimmed(),
        workTree, 10000);
    const auto image =
        awaitResult(m_consoleA->downloadTerminalImage(work.filePath(u"shot.png"_s), m_daemonId));
    QVERIFY(image && image->has_value());
    QCOMPARE((*image)->data, png);
    const auto refused = awaitResult(
        m_consoleA->downloadTerminalImage(elsewhere.filePath(u"shot.png"_s), m_daemonId));
    QVERIFY(refused && !refused->has_value());
    const auto *outside = std::get_if<RelayClientCore::RelayError>(&(*refused).error());
    QVERIFY(outside);
    QCOMPARE(outside->status, 400);
    QCOMPARE(outside->message, u"the image is outside the panes' working trees"_s);

    // B's crews are its managed teams: a manager pane and a worker pane of one crew, published
    // once B links again.
    const auto second = awaitResult(m_machineB->client().spawnShell());
    QVERIFY(second && second->has_value());
    // Sets an option on the pane itself (`-p`). The result is an optional output, so it counts as
    // true when tmux succeeded, even if it printed nothing.
    const auto tag = [&](const QString &pane, const QString &option, const QString &value) {
        return m_machineB->tmux({u"set-option"_s, u"-p"_s, u"-t"_s, pane, option, value});
    };
    for (const auto &[pane, role] :
         {std::pair(paneId, u"manager"_s), std::pair(**second, u"worker"_s)}) {
        QVERIFY(tag(pane, u"@vaskel-crew-id"_s, u"crew-7"_s));
        QVERIFY(tag(pane, u"@vaskel-crew-role"_s, role));
        QVERIFY(tag(pane, u"@vaskel-crew-project"_s, u"site"_s));
    }
    QVERIFY(tag(paneId, u"@vaskel-manager-model"_s, u"opus"_s));
    QVERIFY(awaitResult(m_machineB->client().requestLine(u"relay-reload"_s)));
    // A failed fetch gives an empty list, which keeps the wait below polling while B links again.
    // The expected count is 1 for two panes, because the manager is not counted as a worker.
    const auto teamsOfB = [&] {
        const auto teams = awaitResult(m_consoleA->fetchManagedTeams(m_daemonId));
        QStringList ids;
        if (teams && teams->has_value())
            for (const BrivaneCore::ManagedTeamSummary &team : **teams)
                ids.append(u"%1 of %2, %3 worker(s)"_s.arg(team.teamId, team.project)
                               .arg(team.workerCount));
        return ids;
    };
    QTRY_COMPARE_WITH_TIMEOUT(teamsOfB(), QStringList{u"crew-7 of site, 1 worker(s)"_s}, 10000);
    // Each with its trace, empty: B ran none of the team's tasks itself.
    const QString account = QString::number(
        RelayClientCore::RelayTokenClaims::userID(m_consoleA->bearer().value_or(QString()))
            .value_or(0));
    // The trace follows the team's publication: wait for it on a loaded machine.
    decltype(awaitResult(m_consoleA->fetchLocalTaskTraceScopes(account, m_daemonId))) scopes;
    // A plain wait is used so that the answer that ended it stays in `scopes` for the checks that
    // follow.
    QVERIFY(QTest::qWaitFor(
        [&] {
            scopes = awaitResult(m_consoleA->fetchLocalTaskTraceScopes(account, m_daemonId));
            return scopes && scopes->has_value() && !(*scopes)->isEmpty();
        },
        10000));
    QCOMPARE((*scopes)->size(), 1);
    QCOMPARE((*scopes)->first().teamId, u"crew-7"_s);
    const auto trace =
        awaitResult(m_consoleA->fetchLocalTaskTrace({account, m_daemonId, u"crew-7"_s, 1}));
    QVERIFY(trace && trace->has_value());
    QVERIFY((*trace)->tasks.isEmpty() && (*trace)->runs.isEmpty());
    // The reload took the link down and up; the next section starts with it established.
    QTRY_VERIFY_WITH_TIMEOUT(bRelayStatus().value("connected"_L1).toBool(), 10000);
    // end f16

    // The console's relay pane source: a submit report and a file, served by B's own commands.
    const TerminalViewerCore::RelayPaneSource source(
        m_relay->url(), {m_daemonId, std::nullopt}, [this] { return m_consoleA->bearer(); },
        m_session.get());
    // Taken once, so that both reports are identical. The first is accepted with true, and the
    // repeat is recognised and answered with false.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto report = [&] {
        return awaitResult(source.reportSubmit(paneId, u"echo"_s, u"console-a"_s,
                                               u"composer-1"_s, 1, now));
    };
    QCOMPARE(report(), std::optional(true));
    QCOMPARE(report(), std::optional(false));
    QTemporaryDir outbox;
    QFile upload(outbox.filePath(u"report.txt"_s));
    QVERIFY(upload.open(QIODevice::WriteOnly) && upload.write("relay file\n") > 0);
    // Closing writes out the buffered bytes before the file is sent.
    upload.close();
    const auto fileSent = awaitResult(
        source.sendFile(paneId, QUrl::fromLocalFile(upload.fileName()), u"see-file"_s));
    QVERIFY(fileSent && fileSent->has_value());
    QVERIFY((*fileSent)->ok);
    QVERIFY((*fileSent)->paths && (*fileSent)->paths->size() == 1);
    const QString stored = (*fileSent)->paths->first();
    // Both machines share one disk here, so the path B reports can be checked and opened directly.
    QCOMPARE(QFileInfo(stored).absolutePath(), m_machineB->dataHome() + u"/daemon/uploads"_s);
    QFile storedFile(stored);
    QVERIFY(storedFile.open(QIODevice::ReadOnly));
    QCOMPARE(storedFile.readAll(), QByteArray("relay file\n"));
    QTRY_VERIFY_WITH_TIMEOUT(
        call(snapshotPath).body.object().value("content"_L1).toString().contains(u"see-file"_s),
        10000);

    // A terminal stream of B's pane over the relay WebSocket: the screen, typed input, its echo.
    QUrl attach = m_relay->url();
    attach.setScheme(u"ws"_s);
    attach.setPath(u"/api/terminal/attach"_s);
    QUrlQuery attachQuery;
    attachQuery.addQueryItem(u"paneId"_s, paneId);
    attachQuery.addQueryItem(u"daemonId"_s, QString::number(m_daemonId));
    attachQuery.addQueryItem(u"cols"_s, u"80"_s);
    attachQuery.addQueryItem(u"rows"_s, u"24"_s);
    attach.setQuery(attachQuery);
    QNetworkRequest attachRequest(attach);
    attachRequest.setRawHeader("Authorization", "Bearer " + m_consoleA->bearer().value_or(QString()).toUtf8());
    QWebSocket terminal;
    QList<QByteArray> frames;
    // Connected before the socket is opened, so that the first frame, which must be the ready one,
    // is not missed.
    connect(&terminal, &QWebSocket::binaryMessageReceived, this,
            [&frames](const QByteArray &frame) { frames.append(frame); });
    QSignalSpy opened(&terminal, &QWebSocket::connected);
    terminal.open(attachRequest);
    QVERIFY(opened.wait(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!frames.isEmpty(), 10000);
    QCOMPARE(quint8(frames.first().front()), BrivaneCore::TerminalProtocol::Op::ready);
    // A terminal frame is one opcode byte followed by its data. The carriage return stands for the
    // Enter key.
    QByteArray typed(1, char(BrivaneCore::TerminalProtocol::Op::input));
    typed += "echo stream-$((5*9))\r";
    terminal.sendBinaryMessage(typed);
    // The terminal may split its output anywhere, so the frames are joined without their opcode
    // bytes before searching: "stre" and "am-45" would be missed frame by frame.
    const auto outputHas = [&frames](const QByteArray &text) {
        QByteArray output;
        for (const QByteArray &frame : std::as_const(frames)) {
            if (quint8(frame.front()) == BrivaneCore::TerminalProtocol::Op::output)
                output += frame.sliced(1);
        }
        return output.contains(text);
    };
    QTRY_VERIFY_WITH_TIMEOUT(outputHas("stream-45"), 10000);
    // The console's close detaches B's tmux client of that stream.
    QVERIFY(m_machineB->tmux({u"list-clients"_s}).value_or(QString()).contains(u"control"_s));
    terminal.close();
    // The client was seen in the list just before, so an empty list now shows that it has
    // detached. A failed tmux command would give an absent value and not match.
    QTRY_COMPARE_WITH_TIMEOUT(m_machineB->tmux({u"list-clients"_s}), std::optional(QString()),
                              10000);

    // The same pane end to end encrypted: B's workspace key reaches A's device wrapped, and
    // the relay carries only sealed frames.
    const qint64 userId = bRelayStatus().value("userId"_L1).toInteger();
    QVERIFY(userId > 0);
    std::optional<BrivaneCore::UnwrappedWorkspaceKey> workspaceKey;
    // The wrapped key may arrive some time after pairing, so the relay is asked repeatedly.
    // Entries that do not parse or that A's private key cannot open are passed over.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const Answer pending = call(u"/api/e2ee/keys/pending?deviceId="_s + m_deviceId +
                                        u"&"_s + daemonQuery);
            for (const QJsonValue &value : pending.body.object().value("keys"_L1).toArray()) {
                const auto wrapped = BrivaneCore::WrappedWorkspaceKey::fromJson(value);
                if (!wrapped)
                    continue;
                const auto unwrapped = BrivaneCore::E2eeCrypto::unwrapWorkspaceKey(
                    *wrapped, userId, m_deviceId, m_deviceKey.privateKey);
                if (unwrapped)
                    workspaceKey = *unwrapped;
            }
            return workspaceKey.has_value();
        }(),
        10000);
    RawWebSocket sealedTerminal;
    // The target goes into the request line as it stands, so the pane id and the key id are
    // encoded here by hand.
    const QByteArray sealedTarget =
        "/api/terminal/attach?paneId=" + QUrl::toPercentEncoding(paneId) +
        "&daemonId=" + QByteArray::number(m_daemonId) + "&cols=80&rows=24&mode=owned&e2ee=1&kid=" +
        QUrl::toPercentEncoding(workspaceKey->kid);
    const auto upgrade = sealedTerminal.open(m_relay->port(), sealedTarget,
                                             m_consoleA->bearer().value_or(QString()).toUtf8());
    QVERIFY(upgrade);
    QString sessionId;
    for (const QByteArray &line : upgrade->split('\n')) {
        // Header names are case-insensitive, so the line is lowered for the match, while the value
        // is cut from the original. The name and its colon take 20 characters, and `trimmed`
        // removes the carriage return left by the split.
        if (line.toLower().startsWith("x-vaskel-session-id:"))
            sessionId = QString::fromLatin1(line.mid(20).trimmed());
    }
    QCOMPARE(sessionId.size(), 32);
    // The session id comes from this very upgrade, so the stream cannot be created any earlier.
    auto console = BrivaneCore::TerminalE2eeStream::create(
        workspaceKey->workspaceKey, userId, m_daemonId, sessionId, workspaceKey->kid,
        BrivaneCore::E2eeTerminalRole::App);
    QVERIFY(console);
    const auto readySealed = sealedTerminal.nextBinary();
    QVERIFY(readySealed);
    QCOMPARE(quint8(readySealed->front()), BrivaneCore::TerminalE2eeStream::opcode);
    // There are two layers of opcodes: the outer byte marks a sealed frame and stays readable, and
    // the terminal protocol's own opcode appears only after decryption.
    const auto ready = (*console)->decryptFrame(*readySealed);
    QVERIFY(ready);
    QCOMPARE(quint8(ready->front()), BrivaneCore::TerminalProtocol::Op::ready);

    QByteArray secret(1, char(BrivaneCore::TerminalProtocol::Op::input));
    secret += "echo sealed-$((7*11))\r";
    const auto sealedInput = (*console)->encryptFrame(secret);
    QVERIFY(sealedInput);
    sealedTerminal.sendBinary(*sealedInput);
    QByteArray plainOutput;
    // Ends when the shell has printed 7*11, or fails once no further message comes; the output so
    // far is then shown as the failure text. Each frame on the way must be sealed.
    while (!plainOutput.contains("sealed-77")) {
        const auto frame = sealedTerminal.nextBinary();
        QVERIFY2(frame, plainOutput.constData());
        QCOMPARE(quint8(frame->front()), BrivaneCore::TerminalE2eeStream::opcode);
        const auto opened = (*console)->decryptFrame(*frame);
        QVERIFY(opened);
        if (quint8(opened->front()) == BrivaneCore::TerminalProtocol::Op::output)
            plainOutput += opened->sliced(1);
    }
    // Searches the raw traffic from the relay. The pane echoes the typed line, so an unsealed
    // stream would show both words here.
    QVERIFY(!sealedTerminal.received().contains("sealed-"));
    QVERIFY(!sealedTerminal.received().contains("echo"));

    // B's daemon gone: offline to A, its panes unavailable; back when it starts again.
    const auto stopped = m_machineB->stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
    // B must still be listed, but as offline; an absent entry would not match.
    QTRY_COMPARE_WITH_TIMEOUT(bConnected(), std::optional(false), 10000);
    // 502 says that the daemon cannot be reached, unlike the 400 for an unknown pane of a linked
    // one.
    QCOMPARE(call(u"/api/panes?"_s + daemonQuery).status, 502);
    const auto restarted = m_machineB->start();
    QVERIFY2(!restarted, qPrintable(restarted.value_or(QString())));
    QTRY_COMPARE_WITH_TIMEOUT(bConnected(), std::optional(true), 10000);
    QCOMPARE(call(u"/api/panes?"_s + daemonQuery).status, 200);

    // The relay gone and back: B's link says so, then finds it again by itself.
    m_relay->stop();
    // The default is true again, so a status request that fails does not pass for a lost link.
    QTRY_COMPARE_WITH_TIMEOUT(bRelayStatus().value("connected"_L1).toBool(true), false, 10000);
    QCOMPARE(m_machineB->runCommandLine({u"daemon"_s, u"ping"_s, u"--require-relay"_s}), 1);
    QVERIFY(m_relay->start());
    // B gets no command here and has to retry on its own, so it is given twice the usual time.
    QTRY_VERIFY_WITH_TIMEOUT(bRelayStatus().value("connected"_L1).toBool(), 20000);
    // The relay still knows both A's token and B's pairing after its restart, or B would not be
    // listed here.
    QCOMPARE(bConnected(), std::optional(true));
}

QTEST_GUILESS_MAIN(RelayLinkTest)

#include "RelayLinkTest.moc"
