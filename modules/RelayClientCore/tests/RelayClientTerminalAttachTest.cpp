#include "RelayClientFixture.h"

#include <RelayClientCore/E2eeKeyStore.h>
#include <RelayClientCore/E2eeSessionManager.h>
#include <RelayClientCore/TerminalMirrorClient.h>

#include <BrivaneCore/TerminalE2eeStream.h>
#include <BrivaneCore/TerminalProtocol.h>
#include <BrivaneCore/TerminalSessionLedger.h>

#include <TestSupport/WebSocketTestServer.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace RelayClientCore;
using namespace RelayClientCore::Testing;
using namespace Qt::StringLiterals;
namespace Protocol = BrivaneCore::TerminalProtocol;
using Attach = RelayClient::TerminalAttach;
using Items = QList<std::pair<QString, QString>>;

Q_DECLARE_METATYPE(RelayClient::TerminalAttach)

namespace {

constexpr int kWait = 5000;
constexpr qint64 kUser = 42;
constexpr qint64 kDaemon = 7;
const QByteArray kWorkspaceKey(32, '\x33');

/// The items the mirror client adds of its own when it dials.
const QStringList kClientItems{u"viewerLeaseVersion"_s, u"viewerQueueVersion"_s,
                               u"clientInstanceId"_s, u"tmuxEpoch"_s};

Items queryOf(const QString &target)
{
    Items items;
    const QUrlQuery query(QUrl(target).query(QUrl::FullyEncoded));
    for (const auto &[name, value] : query.queryItems(QUrl::FullyDecoded))
        if (!kClientItems.contains(name))
            items.append({name, value});
    return items;
}

QString accountToken(qint64 expiresAt)
{
    return tokenFor(QJsonDocument(QJsonObject{{u"user_id"_s, kUser}, {u"exp"_s, expiresAt}})
                        .toJson(QJsonDocument::Compact));
}

struct Recorder : TerminalMirrorClient::Listener
{
    void onReady(const Protocol::ReadyPayload &) override { ++readies; }
    void onOutput(const QByteArray &bytes) override { outputs << bytes; }
    void onExit(const Protocol::ExitPayload &) override {}
    void onError(const QString &message) override { errors << message; }
    void onGeometry(int, int) override {}
    void onReconnecting(int, int) override {}

    int readies = 0;
    QList<QByteArray> outputs;
    QStringList errors;
};

/// This process's data home in a temporary folder, holding a daemon token when given one.
struct DataHomeWithDaemonToken
{
    explicit DataHomeWithDaemonToken(const std::optional<QString> &token)
    {
        previous = qgetenv("NELVAR_HOME");
        qputenv("NELVAR_HOME", root.path().toUtf8());
        if (!token)
            return;
        QDir(root.path()).mkpath(u"daemon"_s);
        QFile::setPermissions(root.filePath(u"daemon"_s),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile env(root.filePath(u"daemon/.env"_s));
        if (env.open(QIODevice::WriteOnly)) {
            env.write("DAEMON_TOKEN=" + token->toUtf8() + '\n');
            env.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    ~DataHomeWithDaemonToken()
    {
        if (previous.isNull())
            qunsetenv("NELVAR_HOME");
        else
            qputenv("NELVAR_HOME", previous);
    }

    QTemporaryDir root;
    QByteArray previous;
};

} // namespace

class RelayClientTerminalAttachTest : public QObject
{
    Q_OBJECT

private slots:
    void attachURL_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<Attach>("attach");
        QTest::addColumn<bool>("e2ee");
        QTest::addColumn<std::optional<QString>>("kid");
        QTest::addColumn<QString>("expected");

        const Attach plain{.paneId = u"%1"_s};
        QTest::newRow("upper-case https becomes wss, path kept, query replaced")
            << u"HTTPS://relay.example:8443/root/?stale=1"_s << plain << false
            << std::optional<QString>()
            << u"wss://relay.example:8443/root/api/terminal/attach?paneId=%251&mode=takeover"_s;
        QTest::newRow("http becomes ws")
            << u"http://127.0.0.1:9000"_s << plain << false << std::optional<QString>()
            << u"ws://127.0.0.1:9000/api/terminal/attach?paneId=%251&mode=takeover"_s;
        QTest::newRow("wss is kept")
            << u"wss://relay.example"_s << plain << false << std::optional<QString>()
            << u"wss://relay.example/api/terminal/attach?paneId=%251&mode=takeover"_s;

        const Attach every{.paneId = u"%3"_s,
                           .daemonId = -5,
                           .cols = 120,
                           .rows = 40,
                           .mode = u"owned"_s,
                           .force = true,
                           .historyLimit = 2000,
                           .open = true,
                           .openLatency = {{u"zeta"_s, u"1"_s}, {u"alpha"_s, u"2"_s}},
                           .priorAttachmentEpoch = u"ep-9"_s,
                           .inboxManagerBinding = u"mgr"_s,
                           .ownerViewActivity = true};
        QTest::newRow("every item, in order, latency items unsorted")
            << u"https://relay.example"_s << every << true << std::optional(u"k1"_s)
            << u"wss://relay.example/api/terminal/attach?paneId=%253&inboxManagerBinding=mgr"
               u"&ownerViewActivity=1&cols=120&rows=40&mode=owned&open=1&force=1&daemonId=-5"
               u"&historyLimit=2000&zeta=1&alpha=2&priorAttachmentEpoch=ep-9&e2ee=1&kid=k1"_s;

        Attach ownedInOtherCase = plain;
        ownedInOtherCase.mode = u"Owned"_s;
        ownedInOtherCase.open = false;
        QTest::newRow("only exact owned is owned; open false is 0")
            << u"https://r.example"_s << ownedInOtherCase << false << std::optional<QString>()
            << u"wss://r.example/api/terminal/attach?paneId=%251&mode=takeover&open=0"_s;

        Attach mirror = plain;
        mirror.mode = u"mirror"_s;
        QTest::newRow("a mirror stays a mirror")
            << u"https://r.example"_s << mirror << false << std::optional<QString>()
            << u"wss://r.example/api/terminal/attach?paneId=%251&mode=mirror"_s;
        Attach mirrorInOtherCase = plain;
        mirrorInOtherCase.mode = u"Mirror"_s;
        QTest::newRow("only exact mirror is a mirror")
            << u"https://r.example"_s << mirrorInOtherCase << false << std::optional<QString>()
            << u"wss://r.example/api/terminal/attach?paneId=%251&mode=takeover"_s;

        Attach empties = plain;
        empties.inboxManagerBinding = QString();
        empties.priorAttachmentEpoch = QString();
        QTest::newRow("empty binding sent, empty epoch left out")
            << u"https://r.example"_s << empties << false << std::optional<QString>()
            << u"wss://r.example/api/terminal/attach?paneId=%251&inboxManagerBinding="
               u"&mode=takeover"_s;
        QTest::newRow("encryption with an empty key id has no kid")
            << u"https://r.example"_s << plain << true << std::optional(QString())
            << u"wss://r.example/api/terminal/attach?paneId=%251&mode=takeover&e2ee=1"_s;
        QTest::newRow("a key id without encryption is not sent")
            << u"https://r.example"_s << plain << false << std::optional(u"k1"_s)
            << u"wss://r.example/api/terminal/attach?paneId=%251&mode=takeover"_s;

        Attach awkward = plain;
        awkward.paneId = u"a&b=c+d %/é"_s;
        QTest::newRow("names and values escaped whole")
            << u"https://r.example"_s << awkward << false << std::optional<QString>()
            << u"wss://r.example/api/terminal/attach?paneId=a%26b%3Dc%2Bd%20%25%2F%C3%A9"
               u"&mode=takeover"_s;
    }

    void attachURL()
    {
        QFETCH(QString, base);
        QFETCH(Attach, attach);
        QFETCH(bool, e2ee);
        QFETCH(std::optional<QString>, kid);
        QFETCH(QString, expected);
        QCOMPARE(RelayClient::terminalAttachURL(QUrl(base), attach, e2ee, kid)
                     .toString(QUrl::FullyEncoded),
                 expected);
    }

    void bearer_data()
    {
        QTest::addColumn<std::optional<QString>>("account");
        QTest::addColumn<bool>("own");
        QTest::addColumn<std::optional<QString>>("daemon");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> none;
        const auto account = std::optional(u"acct"_s);
        const auto daemon = std::optional(u"dtok"_s);

        QTest::newRow("own pane prefers the daemon token") << account << true << daemon << daemon;
        QTest::newRow("own pane without daemon token") << account << true << none << account;
        QTest::newRow("another machine's pane gets the account token")
            << account << false << daemon << account;
        QTest::newRow("another machine's pane never gets the daemon token")
            << none << false << daemon << none;
        QTest::newRow("nothing to present") << none << true << none << none;
    }

    void bearer()
    {
        QFETCH(std::optional<QString>, account);
        QFETCH(bool, own);
        QFETCH(std::optional<QString>, daemon);
        QFETCH(std::optional<QString>, expected);
        QCOMPARE(RelayClient::terminalMirrorBearer(account, own, daemon), expected);
    }

    void upgradeRequest_data()
    {
        QTest::addColumn<std::optional<qint64>>("daemonId");
        QTest::addColumn<std::optional<QString>>("account");
        QTest::addColumn<std::optional<QString>>("daemonToken");
        QTest::addColumn<bool>("storedKey");
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<Items>("query");

        const std::optional<qint64> own;
        const std::optional<qint64> remote = kDaemon;
        const auto current = std::optional(accountToken(4102444800));
        const auto expired = std::optional(accountToken(1000));
        const auto twoParts = std::optional(u"header.payload"_s);
        const std::optional<QString> none;
        const auto daemon = std::optional(u"dtok"_s);
        const Items ownQuery{{u"paneId"_s, u"%1"_s}, {u"mode"_s, u"takeover"_s}};
        const Items remoteQuery{
            {u"paneId"_s, u"%1"_s}, {u"mode"_s, u"takeover"_s}, {u"daemonId"_s, u"7"_s}};
        const Items sealedQuery = remoteQuery + Items{{u"e2ee"_s, u"1"_s}, {u"kid"_s, u"k7"_s}};

        QTest::newRow("own pane, daemon token preferred, no encryption even with a key")
            << own << current << daemon << true << "Bearer dtok"_ba << ownQuery;
        QTest::newRow("own pane without daemon token")
            << own << current << none << false << ("Bearer " + current->toUtf8()) << ownQuery;
        QTest::newRow("remote pane, current account token")
            << remote << current << daemon << false << ("Bearer " + current->toUtf8())
            << remoteQuery;
        QTest::newRow("remote pane, expired account token is still the one sent")
            << remote << expired << daemon << false << ("Bearer " + expired->toUtf8())
            << remoteQuery;
        QTest::newRow("remote pane, malformed account token is still the one sent")
            << remote << twoParts << daemon << false << "Bearer header.payload"_ba << remoteQuery;
        QTest::newRow("remote pane, signed out: no daemon token, no authorization")
            << remote << none << daemon << false << QByteArray() << remoteQuery;
        QTest::newRow("signed out without daemon token") << own << none << none << false
                                                         << QByteArray() << ownQuery;
        QTest::newRow("remote pane with a key asks for encryption")
            << remote << current << none << true << ("Bearer " + current->toUtf8())
            << sealedQuery;
    }

    void upgradeRequest()
    {
        QFETCH(std::optional<qint64>, daemonId);
        QFETCH(std::optional<QString>, account);
        QFETCH(std::optional<QString>, daemonToken);
        QFETCH(bool, storedKey);
        QFETCH(QByteArray, authorization);
        QFETCH(Items, query);

        const DataHomeWithDaemonToken home(daemonToken);
        RelayClientFixture fixture;
        if (storedKey)
            QVERIFY(finishWithin(E2eeKeyStore(fixture.secrets)
                                     .storeWorkspaceKey(kWorkspaceKey, kDaemon, u"k7"_s))
                        .value());
        TestSupport::WebSocketTestServer server;
        const auto relay = clientOn(fixture, server, account);
        QVERIFY(relay);
        relay->setCachedE2eeUserID(kUser);

        const auto recorder = std::make_shared<Recorder>();
        auto client = finishWithin(
            relay->makeTerminalMirrorClient(Attach{.paneId = u"%1"_s, .daemonId = daemonId},
                                            recorder));
        QVERIFY(client && *client);
        (*client)->connect();
        QTRY_VERIFY_WITH_TIMEOUT(!server.target(0).isEmpty(), kWait);
        QVERIFY(server.target(0).startsWith(u"/api/terminal/attach?"_s));
        QCOMPARE(queryOf(server.target(0)), query);
        QCOMPARE(server.requestHeader(0, "Authorization"_ba), authorization);
        (*client)->detach();
    }

    void encryptedAttachRunsSealed()
    {
        RelayClientFixture fixture;
        QVERIFY(finishWithin(E2eeKeyStore(fixture.secrets)
                                 .storeWorkspaceKey(kWorkspaceKey, kDaemon, u"k7"_s))
                    .value());
        TestSupport::WebSocketTestServer server;
        server.setReply({101, {{"X-Vaskel-Session-Id"_ba, "s-1"_ba}}, {}});
        const auto relay = clientOn(fixture, server, accountToken(4102444800));
        QVERIFY(relay);
        relay->setCachedE2eeUserID(kUser);
        BrivaneCore::TerminalSessionLedger daemonLedger;
        auto daemon = BrivaneCore::TerminalE2eeStream::create(
            kWorkspaceKey, kUser, kDaemon, u"s-1"_s, u"k7"_s,
            BrivaneCore::E2eeTerminalRole::Daemon, &daemonLedger);
        QVERIFY(daemon);

        const auto recorder = std::make_shared<Recorder>();
        auto client = finishWithin(relay->makeTerminalMirrorClient(
            Attach{.paneId = u"%1"_s, .daemonId = kDaemon}, recorder));
        QVERIFY(client && *client);
        (*client)->connect();
        (*client)->sendInput("ls"_ba);
        QTRY_VERIFY_WITH_TIMEOUT(!server.target(0).isEmpty(), kWait);
        server.send(0, *(*daemon)->encryptFrame(char(Protocol::Op::ready) +
                                                 R"({"cols":80,"rows":24})"_ba));
        server.send(0, *(*daemon)->encryptFrame(char(Protocol::Op::output) + "out"_ba));
        QTRY_COMPARE_WITH_TIMEOUT(recorder->outputs, QList<QByteArray>{"out"_ba}, kWait);
        QCOMPARE(recorder->readies, 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.received(0).size(), 1, kWait);
        QCOMPARE(*(*daemon)->decryptFrame(server.received(0).first()),
                 char(Protocol::Op::input) + "ls"_ba);
        (*client)->detach();
    }

    void keyWithoutAccountIdFailsRatherThanRunningPlain()
    {
        RelayClientFixture fixture;
        QVERIFY(finishWithin(E2eeKeyStore(fixture.secrets)
                                 .storeWorkspaceKey(kWorkspaceKey, kDaemon, u"k7"_s))
                    .value());
        TestSupport::WebSocketTestServer server;
        server.setReply({101, {{"X-Vaskel-Session-Id"_ba, "s-1"_ba}}, {}});
        const auto relay = clientOn(fixture, server, accountToken(4102444800));
        QVERIFY(relay);
        QVERIFY(!relay->cachedE2eeUserID());

        const auto recorder = std::make_shared<Recorder>();
        auto client = finishWithin(relay->makeTerminalMirrorClient(
            Attach{.paneId = u"%1"_s, .daemonId = kDaemon}, recorder));
        QVERIFY(client && *client);
        (*client)->sendInput("secret"_ba);
        (*client)->connect();
        QTRY_COMPARE_WITH_TIMEOUT(
            recorder->errors,
            QStringList{QString(TerminalMirrorClient::kEncryptionUnavailableMessage)}, kWait);
        const Items query = queryOf(server.target(0));
        QVERIFY(query.contains(std::pair(u"e2ee"_s, u"1"_s)));
        QVERIFY(query.contains(std::pair(u"kid"_s, u"k7"_s)));
        QTRY_VERIFY_WITH_TIMEOUT(server.isGone(0), kWait);
        QVERIFY(server.received(0).isEmpty());
    }

private:
    /// A relay client on the test server's address with `account` as its stored token, once
    /// the stored workspace keys have loaded; none when they did not load in time.
    static std::shared_ptr<RelayClient> clientOn(RelayClientFixture &fixture,
                                                 const TestSupport::WebSocketTestServer &server,
                                                 const std::optional<QString> &account)
    {
        if (account)
            fixture.tokens->save(*account);
        const auto relay = RelayClient::create(
            QUrl(u"http://127.0.0.1:%1"_s.arg(server.port())), RelayClient::Credential::keychain(),
            &fixture.session, fixture.tokens, fixture.device, {}, fixture.secrets);
        if (!QTest::qWaitFor([&] { return relay->e2eeManager().keyStore().isLoaded(); }, kWait))
            return nullptr;
        return relay;
    }
};

QTEST_GUILESS_MAIN(RelayClientTerminalAttachTest)
#include "RelayClientTerminalAttachTest.moc"
