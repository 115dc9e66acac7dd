// Agent asks at the relay: the asks stream of the pane status endpoint, and the admin route that
// sets an account's asks, off unless switched on.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;

namespace {

/// The data lines of the complete "agent-ask-activity" events in `text`, in order.
QList<QJsonArray> askEvents(const QByteArray &text)
{
    QList<QJsonArray> events;
    qsizetype at = 0;
    while ((at = text.indexOf("event: agent-ask-activity\n", at)) >= 0) {
        const qsizetype data = text.indexOf("data: ", at);
        const qsizetype end = text.indexOf("\n\n", data);
        if (data < 0 || end < 0)
            break;
        events.append(QJsonDocument::fromJson(text.mid(data + 6, end - data - 6)).array());
        at = end;
    }
    return events;
}

QJsonObject ask(const QString &id, const QString &pane, qint64 daemon)
{
    return {{u"askId"_s, id}, {u"paneId"_s, pane}, {u"daemonId"_s, daemon}};
}

} // namespace

class RelayAgentAsksTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;

    static Reply putAsks(Relay &relay, const QJsonObject &body)
    {
        return relay.request("PUT", u"/api/dev/agent-asks"_s,
                             QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

private slots:
    void theStreamCarriesTheAccountsAsks()
    {
        QDir(m_state.path()).removeRecursively();
        Relay relay(m_state.path(), [](DevRelay::RelaySettings &s) { s.agentAskAdmin = true; });
        QVERIFY(relay.isRunning());
        const QString mineToken = relay.approvedUser(u"ada@example.com"_s);
        const QString theirsToken = relay.approvedUser(u"eve@example.com"_s);

        QNetworkAccessManager network;
        const auto open = [&](const QString &token) {
            QNetworkRequest request(QUrl(relay.base() + u"/api/pane-status?asks=1"_s));
            if (!token.isEmpty())
                request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            return network.get(request);
        };
        QNetworkReply *mine = open(mineToken);
        QNetworkReply *theirs = open(theirsToken);
        QNetworkReply *anonymous = open(u"not-a-token"_s);
        QByteArray mineText;
        QByteArray theirsText;
        const auto readBoth = [&] {
            mineText += mine->readAll();
            theirsText += theirs->readAll();
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(readBoth() && askEvents(mineText).size() == 1 &&
                                     askEvents(theirsText).size() == 1,
                                 5000);
        QCOMPARE(askEvents(mineText).first(), QJsonArray());
        QTRY_VERIFY_WITH_TIMEOUT(anonymous->isFinished(), 5000);
        QCOMPARE(anonymous->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

        QJsonObject first = ask(u"ask-1"_s, u"%3"_s, 7);
        first.insert(u"expiresAt"_s, 1.9e12);
        QJsonObject withExtra = first;
        withExtra.insert(u"question"_s, u"not passed on"_s);
        QCOMPARE(putAsks(relay, {{u"email"_s, u"ADA@example.com"_s},
                                 {u"asks"_s, QJsonArray{withExtra, ask(u"ask-2"_s, u"%4"_s, 7)}}})
                     .status,
                 204);
        QTRY_VERIFY_WITH_TIMEOUT(readBoth() && askEvents(mineText).size() == 2, 5000);
        QCOMPARE(askEvents(mineText).last(), (QJsonArray{first, ask(u"ask-2"_s, u"%4"_s, 7)}));

        // A stream opened later starts with the current list; clearing sends an empty one.
        QNetworkReply *later = open(mineToken);
        QByteArray laterText;
        QTRY_VERIFY_WITH_TIMEOUT((laterText += later->readAll(), askEvents(laterText).size() == 1),
                                 5000);
        QCOMPARE(askEvents(laterText).first().size(), 2);
        QCOMPARE(putAsks(relay, {{u"email"_s, u"ada@example.com"_s}, {u"asks"_s, QJsonArray()}})
                     .status,
                 204);
        QTRY_VERIFY_WITH_TIMEOUT(readBoth() && askEvents(mineText).size() == 3, 5000);
        QCOMPARE(askEvents(mineText).last(), QJsonArray());
        readBoth();
        QCOMPARE(askEvents(theirsText).size(), 1);
        for (QNetworkReply *reply : {mine, theirs, later}) {
            reply->abort();
            reply->deleteLater();
        }
        anonymous->deleteLater();
    }

    void theAdminRouteChecksWhatItIsGiven_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");

        const QByteArray good = R"({"email":"ada@example.com","asks":[{"askId":"a","paneId":"%1",)"
                                R"("daemonId":3,"createdAt":1700000000000}]})";
        QTest::newRow("switched off") << false << good << 404;
        QTest::newRow("a good list") << true << good << 204;
        QTest::newRow("an unknown account")
            << true << QByteArray(R"({"email":"nobody@example.com","asks":[]})") << 404;
        QTest::newRow("asks not a list")
            << true << QByteArray(R"({"email":"ada@example.com","asks":{}})") << 400;
        QTest::newRow("an ask without a pane")
            << true << QByteArray(R"({"email":"ada@example.com","asks":[{"askId":"a","daemonId":3}]})")
            << 400;
        QTest::newRow("a daemon id of zero")
            << true
            << QByteArray(
                   R"({"email":"ada@example.com","asks":[{"askId":"a","paneId":"%1","daemonId":0}]})")
            << 400;
        QTest::newRow("an expiry as text")
            << true
            << QByteArray(R"({"email":"ada@example.com","asks":[{"askId":"a","paneId":"%1",)"
                          R"("daemonId":3,"expiresAt":"soon"}]})")
            << 400;
    }

    void theAdminRouteChecksWhatItIsGiven()
    {
        QFETCH(bool, enabled);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QDir(m_state.path()).removeRecursively();
        Relay relay(m_state.path(),
                    [enabled](DevRelay::RelaySettings &s) { s.agentAskAdmin = enabled; });
        QVERIFY(relay.isRunning());
        relay.approvedUser(u"ada@example.com"_s);
        QCOMPARE(relay.request("PUT", u"/api/dev/agent-asks"_s, body).status, status);
    }

    void theCommandLineSwitchesTheAdminRouteOn()
    {
        const auto off = DevRelay::parseCommandLine({u"--config"_s, u"/nonexistent.ini"_s});
        QVERIFY(off);
        QVERIFY(!off->settings.agentAskAdmin);
        const auto on = DevRelay::parseCommandLine(
            {u"--config"_s, u"/nonexistent.ini"_s, u"--agent-ask-admin"_s});
        QVERIFY(on);
        QVERIFY(on->settings.agentAskAdmin);
    }
};

QTEST_GUILESS_MAIN(RelayAgentAsksTest)
#include "RelayAgentAsksTest.moc"
