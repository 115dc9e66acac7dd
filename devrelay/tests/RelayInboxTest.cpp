// The inbox as the relay keeps it: what a daemon may post, which requests are refused, whose
// threads a caller sees, and read marks that only move forward.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;

class RelayInboxTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    std::unique_ptr<Relay> m_relay;
    QString m_user;
    QString m_daemon;

    Reply postMessage(const QJsonObject &body, const QString &token = {})
    {
        return m_relay->post(u"/api/inbox/messages"_s, body, token.isEmpty() ? m_daemon : token);
    }

private slots:
    void init()
    {
        m_relay.reset();
        QDir(m_state.path()).removeRecursively();
        m_relay = std::make_unique<Relay>(m_state.path());
        QVERIFY(m_relay->isRunning());
        m_user = m_relay->approvedUser(u"ada@example.com"_s);
        m_daemon = m_relay->pairDaemon(m_user).value(u"daemon_token"_s).toString();
        QCOMPARE(postMessage(
                     {{u"agentSlug"_s, u"builder"_s},
                      {u"body"_s, u"one"_s},
                      {u"decision"_s,
                       QJsonObject{{u"options"_s, QJsonArray{QJsonObject{{u"k"_s, u"yes"_s}}}}}}})
                     .status,
                 201);
        QCOMPARE(postMessage({{u"agentSlug"_s, u"builder"_s}, {u"body"_s, u"two"_s}}).status, 201);
    }

    void cleanup() { m_relay.reset(); }

    void badRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("asDaemon");
        QTest::addColumn<int>("status");

        QTest::newRow("a slug with a slash")
            << QByteArray("POST") << u"/api/inbox/messages"_s
            << QByteArray(R"({"agentSlug":"../x","body":"b"})") << true << 400;
        QTest::newRow("a decision without options")
            << QByteArray("POST") << u"/api/inbox/messages"_s
            << QByteArray(R"({"agentSlug":"a","body":"b","decision":{"options":[]}})") << true
            << 400;
        QTest::newRow("a user posting as an agent")
            << QByteArray("POST") << u"/api/inbox/messages"_s
            << QByteArray(R"({"agentSlug":"a","body":"b"})") << false << 403;
        QTest::newRow("a daemon reading threads")
            << QByteArray("GET") << u"/api/inbox/threads"_s << QByteArray() << true << 403;
        QTest::newRow("page limit 0")
            << QByteArray("GET") << u"/api/inbox/threads?limit=0"_s << QByteArray() << false << 400;
        QTest::newRow("unknown scope")
            << QByteArray("GET") << u"/api/inbox/threads?scope=x"_s << QByteArray() << false << 400;
        QTest::newRow("unknown thread")
            << QByteArray("GET") << u"/api/inbox/threads/nobody"_s << QByteArray() << false << 404;
        QTest::newRow("messages before a word")
            << QByteArray("GET") << u"/api/inbox/threads/builder/messages?before=x"_s
            << QByteArray() << false << 400;
        QTest::newRow("an answer that is no option")
            << QByteArray("POST") << u"/api/inbox/threads/builder/messages/1/decision"_s
            << QByteArray(R"({"k":"maybe"})") << false << 400;
        QTest::newRow("a message without a decision")
            << QByteArray("POST") << u"/api/inbox/threads/builder/messages/2/decision"_s
            << QByteArray(R"({"k":"yes"})") << false << 404;
        QTest::newRow("an empty reply")
            << QByteArray("POST") << u"/api/inbox/threads/builder/reply"_s
            << QByteArray(R"({"text":""})") << false << 400;
    }

    void badRequestsAreRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, asDaemon);
        QFETCH(int, status);
        QCOMPARE(m_relay->request(method, path, body, asDaemon ? m_daemon : m_user).status, status);
        // Nothing changed: two messages, the decision still open.
        const QJsonArray messages =
            m_relay->get(u"/api/inbox/threads/builder/messages"_s, m_user).array();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.first().toObject().value(u"decision"_s).toObject().value(u"state"_s),
                 QJsonValue(u"open"_s));
    }

    void anotherAccountSeesNoThread()
    {
        const QString eve = m_relay->approvedUser(u"eve@example.com"_s);
        QCOMPARE(m_relay->get(u"/api/inbox/threads"_s, eve).array().size(), 0);
        QCOMPARE(m_relay->get(u"/api/inbox/threads/builder"_s, eve).status, 404);
        QCOMPARE(m_relay->request("DELETE", u"/api/inbox/threads/builder"_s, {}, eve).status, 404);
        QCOMPARE(m_relay->get(u"/api/inbox/threads"_s, m_user).array().size(), 1);
    }

    void readMarksOnlyMoveForward()
    {
        const auto read = [&](const QByteArray &body) {
            return m_relay->request("POST", u"/api/inbox/threads/builder/read"_s, body, m_user)
                .object();
        };
        const QJsonObject all = read("{}");
        QCOMPARE(all.value(u"lastReadId"_s).toInteger(), 2);
        QCOMPARE(all.value(u"unreadSummary"_s).toObject().value(u"unreadMessages"_s).toInt(), 0);
        QCOMPARE(read(R"({"upToId":1})").value(u"lastReadId"_s).toInteger(), 2);
        QCOMPARE(
            m_relay
                ->request("POST", u"/api/inbox/threads/builder/read"_s, R"({"upToId":"x"})", m_user)
                .status,
            400);
        QCOMPARE(postMessage({{u"agentSlug"_s, u"builder"_s}, {u"body"_s, u"three"_s}}).status,
                 201);
        const QJsonObject thread =
            m_relay->get(u"/api/inbox/threads"_s, m_user).array().first().toObject();
        QCOMPARE(thread.value(u"unreadCount"_s).toInt(), 1);
        QCOMPARE(thread.value(u"lastMessage"_s).toObject().value(u"body"_s).toString(), u"three"_s);
    }

    void theStreamCarriesTheAccountsChangesOnly()
    {
        QNetworkAccessManager network;
        const auto open = [&](const QString &token) {
            QNetworkRequest request(QUrl(m_relay->base() + u"/api/inbox/stream"_s));
            if (!token.isEmpty())
                request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            return network.get(request);
        };
        QNetworkReply *mine = open(m_user);
        QNetworkReply *theirs = open(m_relay->approvedUser(u"eve@example.com"_s));
        QNetworkReply *anonymous = open({});
        QByteArray mineText;
        QByteArray theirsText;
        const auto readBoth = [&] {
            mineText += mine->readAll();
            theirsText += theirs->readAll();
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            readBoth() && mineText.contains(": open") && theirsText.contains(": open"), 5000);
        QCOMPARE(mine->header(QNetworkRequest::ContentTypeHeader).toString(),
                 u"text/event-stream"_s);
        QTRY_VERIFY_WITH_TIMEOUT(anonymous->isFinished(), 5000);
        QCOMPARE(anonymous->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

        QCOMPARE(postMessage({{u"agentSlug"_s, u"builder"_s}, {u"body"_s, u"three"_s}}).status,
                 201);
        // The event has come once its "event:" line and the blank line after it are there.
        QTRY_VERIFY_WITH_TIMEOUT(readBoth() && mineText.contains("event:") &&
                                     mineText.indexOf("\n\n", mineText.indexOf("event:")) > 0,
                                 5000);
        const qsizetype at = mineText.indexOf("event:");
        QCOMPARE(mineText.mid(at).split('\n').value(0), QByteArray("event: inbox-message"));
        QCOMPARE(QJsonDocument::fromJson(mineText.mid(at).split('\n').value(1).mid(6)).object(),
                 (QJsonObject{{u"type"_s, u"inbox-message"_s}, {u"agentSlug"_s, u"builder"_s}}));
        readBoth();
        QVERIFY(!theirsText.contains("event:"));
        mine->abort();
        theirs->abort();
        anonymous->deleteLater();
        mine->deleteLater();
        theirs->deleteLater();
        // A closed stream is dropped at the next event.
        QCOMPARE(postMessage({{u"agentSlug"_s, u"builder"_s}, {u"body"_s, u"four"_s}}).status, 201);
    }
};

QTEST_GUILESS_MAIN(RelayInboxTest)
#include "RelayInboxTest.moc"
