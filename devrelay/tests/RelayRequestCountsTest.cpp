// The relay's request counts: what each request is counted under, the open presence streams,
// and the admin route that reads and resets them, off unless switched on.
#include "RelayTestClient.h"

#include <RequestCountRoutes.h>

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;

class RelayRequestCountsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;

private slots:
    void theKeyNamesMethodPathAndQueryItems_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathAndQuery");
        QTest::addColumn<QString>("key");
        QTest::newRow("no query") << QByteArray("GET") << u"/api/daemons"_s
                                  << u"GET /api/daemons"_s;
        QTest::newRow("values left out")
            << QByteArray("GET") << u"/api/feature-flags?platform=linux"_s
            << u"GET /api/feature-flags?platform"_s;
        QTest::newRow("names sorted, a repeat once")
            << QByteArray("POST") << u"/api/x?b=1&a=2&b=3"_s << u"POST /api/x?a&b"_s;
    }

    void theKeyNamesMethodPathAndQueryItems()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathAndQuery);
        QFETCH(QString, key);
        DevRelay::HttpRequest request;
        request.method = method;
        request.path = pathAndQuery.section(u'?', 0, 0);
        request.query = QUrlQuery(pathAndQuery.section(u'?', 1));
        QCOMPARE(DevRelay::RequestCountRoutes::key(request), key);
    }

    void theRelayCountsWhatItTakes()
    {
        QDir(m_state.path()).removeRecursively();
        Relay relay(m_state.path(), [](DevRelay::RelaySettings &s) { s.requestCountAdmin = true; });
        QVERIFY(relay.isRunning());
        const QString token = relay.approvedUser(u"ada@example.com"_s);
        QCOMPARE(relay.request("DELETE", u"/api/dev/request-counts"_s).status, 204);

        relay.get(u"/api/feature-flags?platform=linux"_s);
        relay.get(u"/api/feature-flags?platform=linux"_s);
        QCOMPARE(relay.get(u"/api/daemons"_s).status, 401); // refused requests count too
        QCOMPARE(relay.get(u"/api/no-such-thing"_s).status, 404);

        QNetworkAccessManager network;
        QNetworkRequest open(QUrl(relay.base() + u"/api/pane-status?all=1"_s));
        open.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply *stream = network.get(open);
        const auto read = [&relay] { return relay.get(u"/api/dev/request-counts"_s).object(); };
        QTRY_COMPARE_WITH_TIMEOUT(read().value(u"openPresenceStreams"_s).toInt(), 1, 5000);
        const QJsonObject requests = read().value(u"requests"_s).toObject();
        QCOMPARE(requests, (QJsonObject{{u"GET /api/feature-flags?platform"_s, 2},
                                        {u"GET /api/daemons"_s, 1},
                                        {u"GET /api/no-such-thing"_s, 1},
                                        {u"GET /api/pane-status?all"_s, 1}}));

        // The client goes: the stream no longer counts as open.
        stream->abort();
        stream->deleteLater();
        QTRY_COMPARE_WITH_TIMEOUT(read().value(u"openPresenceStreams"_s).toInt(), 0, 5000);

        QCOMPARE(relay.request("DELETE", u"/api/dev/request-counts"_s).status, 204);
        QCOMPARE(read().value(u"requests"_s).toObject(), QJsonObject());
    }

    void theAdminRouteExistsOnlyWhenSwitchedOnForALocalPlainCaller_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<int>("status");
        QTest::newRow("switched off") << false << false << u"127.0.0.1"_s << 404;
        QTest::newRow("switched on") << true << false << u"127.0.0.1"_s << 200;
        QTest::newRow("IPv6 loopback") << true << false << u"::1"_s << 200;
        QTest::newRow("behind TLS") << true << true << u"127.0.0.1"_s << 404;
        QTest::newRow("another host") << true << false << u"192.0.2.7"_s << 404;
    }

    void theAdminRouteExistsOnlyWhenSwitchedOnForALocalPlainCaller()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, tls);
        QFETCH(QString, peer);
        QFETCH(int, status);
        DevRelay::RelaySettings settings = RelayTest::settingsIn(m_state.path());
        settings.requestCountAdmin = enabled;
        if (tls) {
            settings.tlsCertificate = m_state.filePath(u"cert.pem"_s);
            settings.tlsKey = m_state.filePath(u"key.pem"_s);
        }
        DevRelay::RelayService relay(settings);
        for (const QByteArray method : {QByteArray("GET"), QByteArray("DELETE")}) {
            DevRelay::HttpRequest request;
            request.method = method;
            request.path = request.encodedPath = u"/api/dev/request-counts"_s;
            request.peer = QHostAddress(peer);
            std::optional<int> answered;
            relay.handle(request, DevRelay::ReplySink([&answered](DevRelay::HttpReply reply) {
                             answered = reply.status;
                         }));
            QVERIFY(answered);
            QCOMPARE(*answered, method == "DELETE" && status == 200 ? 204 : status);
        }
    }

    void theCommandLineSwitchesCountingOn()
    {
        const auto off = DevRelay::parseCommandLine({u"--config"_s, u"/nonexistent.ini"_s});
        QVERIFY(off);
        QVERIFY(!off->settings.requestCountAdmin);
        const auto on = DevRelay::parseCommandLine(
            {u"--config"_s, u"/nonexistent.ini"_s, u"--request-count-admin"_s});
        QVERIFY(on);
        QVERIFY(on->settings.requestCountAdmin);
    }
};

QTEST_GUILESS_MAIN(RelayRequestCountsTest)
#include "RelayRequestCountsTest.moc"
