// Crew, agent-group and spawn commands and the sessions board go to the daemon they name, as
// they came; a command that names only its crew reaches the daemon that holds that crew.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;
using RelayTest::Socket;

class RelayCrewRoutesTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    std::unique_ptr<Relay> m_relay;
    QString m_user;
    qint64 m_daemonA = 0;
    qint64 m_daemonB = 0;
    std::unique_ptr<Socket> m_linkA;
    std::unique_ptr<Socket> m_linkB;

    std::unique_ptr<Socket> link(const QString &token, qint64 daemonId)
    {
        auto socket = std::make_unique<Socket>();
        if (!socket->open(u"ws://127.0.0.1:%1/api/daemons/link"_s.arg(m_relay->port()), token))
            return nullptr;
        if (!QTest::qWaitFor(
                [&] { return m_relay->server().service().links().isConnected(daemonId); }, 5000))
            return nullptr;
        socket->answer = [daemonId](const QJsonObject &request) {
            // Each fake daemon says who it is; crew creation names a crew.
            QJsonObject body{{u"ok"_s, true}, {u"daemon"_s, daemonId}};
            if (request.value(u"path"_s).toString() == u"/api/crew/create")
                body.insert(u"crewId"_s, u"crew-%1"_s.arg(daemonId));
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, body}};
        };
        return socket;
    }

    Reply post(const QString &path, const QJsonObject &body, const QString &token = {})
    {
        return m_relay->post(path, body, token.isEmpty() ? m_user : token);
    }

private slots:
    void init()
    {
        m_linkA.reset();
        m_linkB.reset();
        m_relay.reset();
        QDir(m_state.path()).removeRecursively();
        m_relay = std::make_unique<Relay>(m_state.path());
        QVERIFY(m_relay->isRunning());
        m_user = m_relay->approvedUser(u"ada@example.com"_s);
        const QJsonObject a = m_relay->pairDaemon(m_user, u"machine-a"_s);
        const QJsonObject b = m_relay->pairDaemon(m_user, u"machine-b"_s);
        m_daemonA = a.value(u"daemon_id"_s).toInteger();
        m_daemonB = b.value(u"daemon_id"_s).toInteger();
        m_linkA = link(a.value(u"daemon_token"_s).toString(), m_daemonA);
        m_linkB = link(b.value(u"daemon_token"_s).toString(), m_daemonB);
        QVERIFY(m_linkA && m_linkB);
    }

    void cleanup()
    {
        m_linkA.reset();
        m_linkB.reset();
        m_relay.reset();
    }

    void commandsReachTheNamedDaemonAsSent_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");      // sent to daemon B ("daemonId" added)
        QTest::addColumn<QString>("forwardedPath"); // what daemon B is asked

        const QJsonObject crew{{u"project"_s, u"site"_s},
                               {u"size"_s, 2},
                               {u"model"_s, u"opus"_s},
                               {u"agent"_s, u"claude"_s},
                               {u"workerAgentKinds"_s, QJsonArray{u"codex"_s}},
                               {u"createDirectoryIfMissing"_s, true}};
        QTest::newRow("crew create") << u"/api/crew/create"_s << crew << u"/api/crew/create"_s;
        QTest::newRow("add workers")
            << u"/api/crew/add-worker"_s
            << QJsonObject{{u"crewId"_s, u"c1"_s}, {u"count"_s, 1}, {u"agent"_s, u""_s}}
            << u"/api/crew/add-worker"_s;
        QTest::newRow("recover manager")
            << u"/api/crew/recover-manager"_s
            << QJsonObject{{u"action"_s, u"recover-manager"_s}, {u"target"_s, u"c1"_s}}
            << u"/api/crew/recover-manager"_s;
        QTest::newRow("agent group create")
            << u"/api/agent-group/create"_s
            << QJsonObject{{u"count"_s, 4}, {u"model"_s, u"codex"_s}, {u"windowName"_s, u"w"_s}}
            << u"/api/agent-group/create"_s;
        QTest::newRow("agent group add")
            << u"/api/agent-group/add"_s
            << QJsonObject{{u"windowId"_s, u"@3"_s}, {u"model"_s, u"codex"_s}, {u"count"_s, 2}}
            << u"/api/agent-group/add"_s;
        QTest::newRow("agent group rename")
            << u"/api/agent-group/rename"_s
            << QJsonObject{{u"paneId"_s, u"%4"_s}, {u"name"_s, u"tests; rm -rf /"_s}}
            << u"/api/agent-group/rename"_s;
        QTest::newRow("window kill") << u"/api/window/kill"_s << QJsonObject{{u"paneId"_s, u"%4"_s}}
                                     << u"/api/window/kill"_s;
        QTest::newRow("spawn agent")
            << u"/api/spawn-agent"_s
            << QJsonObject{{u"model"_s, u"shell"_s}, {u"solo"_s, true}, {u"windowName"_s, u"x"_s}}
            << u"/api/spawn-agent"_s;
        QTest::newRow("crew rename, slash kept inside the id")
            << u"/api/crews/team%2Fone/rename"_s << QJsonObject{{u"displayName"_s, u"Blue"_s}}
            << u"/api/crews/team%2Fone/rename"_s;
    }

    void commandsReachTheNamedDaemonAsSent()
    {
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, forwardedPath);

        QJsonObject sent = body;
        sent.insert(u"daemonId"_s, m_daemonB);
        const Reply reply = post(path, sent);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.object().value(u"daemon"_s).toInteger(), m_daemonB);
        QCOMPARE(reply.header("X-Resolved-Daemon-Id"), QByteArray::number(m_daemonB));

        QVERIFY(m_linkA->requests.isEmpty());
        QCOMPARE(m_linkB->requests.size(), 1);
        const QJsonObject forwarded = m_linkB->requests.first();
        QCOMPARE(forwarded.value(u"method"_s).toString(), u"POST"_s);
        QCOMPARE(forwarded.value(u"path"_s).toString(), forwardedPath);
        QCOMPARE(forwarded.value(u"body"_s).toObject(), body);
    }

    void aCrewNamedAloneReachesTheDaemonThatHoldsIt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("crewKey");
        QTest::newRow("add workers") << u"/api/crew/add-worker"_s << u"crewId"_s;
        QTest::newRow("recover manager") << u"/api/crew/recover-manager"_s << u"target"_s;
        QTest::newRow("rename") << u"/api/crews/%1/rename"_s << QString();
    }

    void aCrewNamedAloneReachesTheDaemonThatHoldsIt()
    {
        QFETCH(QString, path);
        QFETCH(QString, crewKey);
        const QString crew = u"crew-%1"_s.arg(m_daemonB);

        // Two daemons and no daemon id: nothing says which is meant yet.
        const auto send = [&] {
            QJsonObject body{{u"displayName"_s, u"Blue"_s}};
            if (!crewKey.isEmpty())
                body = {{crewKey, crew}, {u"count"_s, 1}};
            return post(path.contains(u"%1"_s) ? path.arg(crew) : path, body);
        };
        const Reply unknown = send();
        QCOMPARE(unknown.status, 400);
        QCOMPARE(unknown.object().value(u"reason"_s).toString(), u"daemonId"_s);

        // Daemon B made the crew; from then on the crew's name is enough.
        QCOMPARE(post(u"/api/crew/create"_s, {{u"daemonId"_s, m_daemonB}, {u"project"_s, u"p"_s}})
                     .status,
                 200);
        m_linkB->requests.clear();
        const Reply known = send();
        QCOMPARE(known.status, 200);
        QCOMPARE(known.object().value(u"daemon"_s).toInteger(), m_daemonB);
        QVERIFY(m_linkA->requests.isEmpty());
        QCOMPARE(m_linkB->requests.size(), 1);
    }

    void theSessionsBoardTeachesWhereCrewsLive()
    {
        const QJsonObject board{{u"board"_s, QJsonArray{QJsonObject{{u"paneId"_s, u"%1"_s},
                                                                    {u"project"_s, u"site"_s},
                                                                    {u"crewId"_s, u"blue"_s}}}}};
        m_linkA->answer = [&](const QJsonObject &request) {
            if (request.value(u"path"_s).toString() == u"/api/sessions")
                return QJsonObject{{u"status"_s, 200}, {u"body"_s, board}};
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"ok"_s, true}}}};
        };
        const Reply sessions = m_relay->get(u"/api/sessions?daemonId=%1"_s.arg(m_daemonA), m_user);
        QCOMPARE(sessions.status, 200);
        QCOMPARE(sessions.object(), board);
        QCOMPARE(m_linkA->requests.first().value(u"query"_s).toObject(), QJsonObject());

        const Reply recovered =
            post(u"/api/crew/recover-manager"_s,
                 {{u"action"_s, u"recover-manager"_s}, {u"target"_s, u"blue"_s}});
        QCOMPARE(recovered.status, 200);
        QCOMPARE(m_linkA->requests.size(), 2);
        QVERIFY(m_linkB->requests.isEmpty());
    }

    void badRequestsNeverReachADaemon_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("otherAccount");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        // Dot segments fold away before the route is found: never one crew's rename.
        QTest::newRow("dot-dot crew")
            << u"/api/crews/%2E%2E/rename"_s << QByteArray(R"({"daemonId":1,"displayName":"x"})")
            << false << 404 << u"not_found"_s;
        QTest::newRow("empty crew")
            << u"/api/crews//rename"_s << QByteArray(R"({"daemonId":1,"displayName":"x"})") << false
            << 400 << u"invalid_request"_s;
        QTest::newRow("not a rename")
            << u"/api/crews/c1/disband"_s << QByteArray(R"({"daemonId":1})") << false << 404
            << u"not_found"_s;
        QTest::newRow("not JSON") << u"/api/crew/create"_s << QByteArray("project=site") << false
                                  << 400 << u"invalid_json"_s;
        QTest::newRow("daemon id zero")
            << u"/api/spawn-agent"_s << QByteArray(R"({"model":"shell","solo":true,"daemonId":0})")
            << false << 400 << u"invalid_request"_s;
        QTest::newRow("another account's daemon")
            << u"/api/window/kill"_s << QByteArray(R"({"daemonId":1,"paneId":"%1"})") << true << 404
            << u"daemon_not_found"_s;
        QTest::newRow("unknown crew, several daemons")
            << u"/api/crew/add-worker"_s << QByteArray(R"({"crewId":"nobody","count":1})") << false
            << 400 << u"invalid_request"_s;
    }

    void badRequestsNeverReachADaemon()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, otherAccount);
        QFETCH(int, status);
        QFETCH(QString, error);

        const QString token = otherAccount ? m_relay->approvedUser(u"eve@example.com"_s) : m_user;
        body.replace("\"daemonId\":1", "\"daemonId\":" + QByteArray::number(m_daemonA));
        const Reply reply = m_relay->request("POST", path, body, token);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.object().value(u"error"_s).toString(), error);
        QVERIFY(m_linkA->requests.isEmpty());
        QVERIFY(m_linkB->requests.isEmpty());
    }

    void commandsNeedAnApprovedDevice()
    {
        const Reply anonymous =
            m_relay->request("POST", u"/api/crew/create"_s, R"({"project":"p"})");
        QCOMPARE(anonymous.status, 401);
        const QString pending = m_relay->enrol(m_relay->signUp(u"bob@example.com"_s), u"d1"_s)
                                    .object()
                                    .value(u"token"_s)
                                    .toString();
        const QString second =
            m_relay
                ->enrol(m_relay
                            ->post(u"/api/auth/login"_s, {{u"username"_s, u"bob@example.com"_s},
                                                          {u"password"_s, u"correct horse"_s}})
                            .object()
                            .value(u"token"_s)
                            .toString(),
                        u"d2"_s)
                .object()
                .value(u"token"_s)
                .toString();
        QVERIFY(!pending.isEmpty() && !second.isEmpty());
        const Reply refused = m_relay->get(u"/api/sessions"_s, second);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.object().value(u"error"_s).toString(), u"device_not_approved"_s);
        QCOMPARE(refused.object().value(u"status"_s).toString(), u"pending"_s);
    }
};

QTEST_GUILESS_MAIN(RelayCrewRoutesTest)
#include "RelayCrewRoutesTest.moc"
