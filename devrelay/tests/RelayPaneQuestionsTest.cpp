// Pane questions at the relay: a linked daemon reports them, the console streams and lists them,
// answers and dismisses them through the daemon, and revises an answer while it may.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;
using RelayTest::Socket;

namespace {

/// One server-sent event: its name and its data.
struct Event
{
    QString name;
    QJsonValue data;
};

/// The complete events of `text`, in order.
QList<Event> events(const QByteArray &text)
{
    QList<Event> list;
    QString name;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith("event: "))
            name = QString::fromUtf8(line.mid(7));
        else if (line.startsWith("data: ")) {
            const QJsonDocument data = QJsonDocument::fromJson(line.mid(6));
            list.append({name, data.isArray() ? QJsonValue(data.array()) : data.object()});
            name.clear();
        }
    }
    return list;
}

QList<Event> named(const QList<Event> &all, const QString &name)
{
    QList<Event> some;
    for (const Event &event : all)
        if (event.name == name)
            some.append(event);
    return some;
}

QJsonObject question(const QString &id, const QString &pane)
{
    return {{u"askId"_s, id},
            {u"paneId"_s, pane},
            {u"createdAt"_s, 1765000000000.0},
            {u"questions"_s,
             QJsonArray{QJsonObject{{u"question"_s, u"Which way?"_s},
                                    {u"header"_s, u"Way"_s},
                                    {u"multiSelect"_s, false},
                                    {u"options"_s, QJsonArray{QJsonObject{{u"label"_s, u"Left"_s}},
                                                             QJsonObject{{u"label"_s, u"Right"_s}}}}}}}};
}

/// A console stream read as it comes.
struct Stream
{
    Stream(QNetworkAccessManager &network, const QString &url, const QString &token)
    {
        QNetworkRequest request{QUrl(url)};
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [this] { text += reply->readAll(); });
    }
    ~Stream()
    {
        reply->abort();
        reply->deleteLater();
    }
    QList<Event> all() const { return events(text); }

    QNetworkReply *reply = nullptr;
    QByteArray text;
};

} // namespace

class RelayPaneQuestionsTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    std::unique_ptr<Relay> m_relay;
    QString m_user;
    qint64 m_daemonId = 0;
    std::unique_ptr<Socket> m_link;
    QNetworkAccessManager m_network;

    QString url(const QString &pathAndQuery) const { return m_relay->base() + pathAndQuery; }

    Reply post(const QString &path, QJsonObject body)
    {
        body.insert(u"daemonId"_s, m_daemonId);
        return m_relay->post(path, body, m_user);
    }

    /// Reports `asks` from the fake daemon and waits until the relay lists them for `pane`.
    void report(const QJsonArray &asks, const QString &pane, int expected)
    {
        m_link->sendJson({{u"type"_s, u"agent-asks"_s}, {u"asks"_s, asks}});
        QTRY_COMPARE_WITH_TIMEOUT(
            m_relay->get(u"/api/agent-asks/pending?paneId=%1&daemonId=%2"_s
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(pane)))
                             .arg(m_daemonId),
                         m_user)
                .object()
                .value(u"asks"_s)
                .toArray()
                .size(),
            expected, 5000);
    }

private slots:
    void init()
    {
        m_link.reset();
        m_relay.reset();
        QDir(m_state.path()).removeRecursively();
        m_relay = std::make_unique<Relay>(m_state.path(), [](DevRelay::RelaySettings &settings) {
            settings.agentAskReviseWindow = std::chrono::milliseconds(1500);
            settings.agentAskAdmin = true;
        });
        QVERIFY(m_relay->isRunning());
        m_user = m_relay->approvedUser(u"ada@example.com"_s);
        const QJsonObject paired = m_relay->pairDaemon(m_user);
        m_daemonId = paired.value(u"daemon_id"_s).toInteger();
        m_link = std::make_unique<Socket>();
        QVERIFY(m_link->open(u"ws://127.0.0.1:%1/api/daemons/link"_s.arg(m_relay->port()),
                             paired.value(u"daemon_token"_s).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(m_relay->server().service().links().isConnected(m_daemonId),
                                 5000);
    }

    void cleanup()
    {
        m_link.reset();
        m_relay.reset();
    }

    void reportedQuestionsStreamPerPaneAndEndWhenAnswered()
    {
        Stream status(m_network, url(u"/api/pane-status?all=1&asks=include"_s), m_user);
        QTRY_VERIFY_WITH_TIMEOUT(!named(status.all(), u"agent-ask-activity"_s).isEmpty(), 5000);

        report({question(u"agent-ask:1"_s, u"%1"_s), question(u"agent-ask:2"_s, u"%2"_s),
                QJsonObject{{u"askId"_s, u"not-ours"_s}, {u"paneId"_s, u"%1"_s}}},
               u"%1"_s, 1);
        QTRY_COMPARE_WITH_TIMEOUT(named(status.all(), u"pane-status"_s).size(), 2, 5000);
        const QJsonObject first = named(status.all(), u"pane-status"_s).first().data.toObject();
        QCOMPARE(first.value(u"paneId"_s).toString(), u"%1"_s);
        QCOMPARE(first.value(u"daemonId"_s).toInteger(), m_daemonId);
        QCOMPARE(first.value(u"activeAgentAskIds"_s).toArray(), QJsonArray{u"agent-ask:1"_s});

        // The console answers; the daemon gets the body and settles it.
        m_link->answer = [](const QJsonObject &) {
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"kind"_s, u"answered"_s}}}};
        };
        Stream conversation(
            m_network, url(u"/api/conversation?paneId=%251&limit=1&daemonId=%1&historyAsEntries=1"_s.arg(m_daemonId)),
            m_user);
        QTRY_COMPARE_WITH_TIMEOUT(named(conversation.all(), u"conversation"_s).size(), 1, 5000);
        const Reply answered = post(u"/api/answer-popup"_s,
                                    {{u"paneId"_s, u"%1"_s},
                                     {u"toolUseId"_s, u"agent-ask:1"_s},
                                     {u"optionIndex"_s, 1},
                                     {u"optionIndices"_s, QJsonArray{1}}});
        QCOMPARE(answered.status, 200);
        QCOMPARE(answered.object().value(u"kind"_s).toString(), u"answered"_s);
        QCOMPARE(m_link->requests.size(), 1);
        const QJsonObject forwarded = m_link->requests.first();
        QCOMPARE(forwarded.value(u"path"_s).toString(), u"/api/answer-popup"_s);
        QCOMPARE(forwarded.value(u"body"_s).toObject().value(u"toolUseId"_s).toString(),
                 u"agent-ask:1"_s);

        QTRY_COMPARE_WITH_TIMEOUT(named(status.all(), u"decision.resolved"_s).size(), 1, 5000);
        QCOMPARE(named(status.all(), u"decision.resolved"_s).first().data.toObject(),
                 (QJsonObject{{u"askId"_s, u"agent-ask:1"_s},
                              {u"paneId"_s, u"%1"_s},
                              {u"daemonId"_s, m_daemonId}}));
        const Reply pending = m_relay->get(
            u"/api/agent-asks/pending?paneId=%251&daemonId=%1"_s.arg(m_daemonId), m_user);
        QCOMPARE(pending.object().value(u"asks"_s).toArray(), QJsonArray());
        const QJsonObject card = pending.object().value(u"answered"_s).toArray().first().toObject();
        QCOMPARE(card.value(u"askId"_s).toString(), u"agent-ask:1"_s);
        QCOMPARE(card.value(u"selections"_s).toArray().first().toObject().value(u"labels"_s),
                 QJsonArray{u"Right"_s});
        QCOMPARE(card.value(u"revisable"_s).toBool(), true);

        // The conversation stream carries the answer as the user's tool result.
        QTRY_COMPARE_WITH_TIMEOUT(named(conversation.all(), u"conversation"_s).size(), 2, 5000);
        const QJsonObject frame =
            named(conversation.all(), u"conversation"_s).at(1).data.toObject();
        QCOMPARE(frame.value(u"type"_s).toString(), u"conversation-event"_s);
        const QJsonObject block = frame.value(u"event"_s)["message"_L1]["content"_L1][0].toObject();
        QCOMPARE(block.value(u"tool_use_id"_s).toString(), u"agent-ask:1"_s);

        // A second answer and an unknown question.
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%1"_s},
                                              {u"toolUseId"_s, u"agent-ask:1"_s},
                                              {u"optionIndices"_s, QJsonArray{0}}})
                     .status,
                 409);
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%1"_s},
                                              {u"toolUseId"_s, u"agent-ask:9"_s},
                                              {u"optionIndices"_s, QJsonArray{0}}})
                     .status,
                 404);
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%2"_s},
                                              {u"toolUseId"_s, u"agent-ask:2"_s},
                                              {u"optionIndices"_s, QJsonArray{5}}})
                     .status,
                 400);
    }

    void reportedQuestionsWaitForTheOwnerAsActivity()
    {
        Stream status(m_network, url(u"/api/pane-status?all=1&asks=include"_s), m_user);
        Stream asks(m_network, url(u"/api/pane-status?asks=1"_s), m_user);
        const auto latest = [](const Stream &stream) {
            const QList<Event> activity = named(stream.all(), u"agent-ask-activity"_s);
            return activity.isEmpty() ? QJsonValue() : activity.last().data;
        };
        QTRY_COMPARE_WITH_TIMEOUT(latest(status), QJsonValue(QJsonArray()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(latest(asks), QJsonValue(QJsonArray()), 5000);

        // A manager approval set for the account, then two questions the daemon reports.
        const QJsonObject approval{{u"askId"_s, u"approval-1"_s},
                                   {u"paneId"_s, u"%9"_s},
                                   {u"daemonId"_s, m_daemonId}};
        QCOMPARE(m_relay
                     ->request("PUT", u"/api/dev/agent-asks"_s,
                               QJsonDocument(QJsonObject{{u"email"_s, u"ada@example.com"_s},
                                                         {u"asks"_s, QJsonArray{approval}}})
                                   .toJson(QJsonDocument::Compact))
                     .status,
                 204);
        QJsonObject expiring = question(u"agent-ask:6"_s, u"%6"_s);
        expiring.insert(u"expiresAt"_s, 1.9e12);
        report({expiring, question(u"agent-ask:7"_s, u"%7"_s)}, u"%6"_s, 1);
        const QJsonObject six{{u"askId"_s, u"agent-ask:6"_s},
                              {u"paneId"_s, u"%6"_s},
                              {u"daemonId"_s, m_daemonId},
                              {u"createdAt"_s, 1765000000000.0},
                              {u"expiresAt"_s, 1.9e12}};
        const QJsonObject seven{{u"askId"_s, u"agent-ask:7"_s},
                                {u"paneId"_s, u"%7"_s},
                                {u"daemonId"_s, m_daemonId},
                                {u"createdAt"_s, 1765000000000.0}};
        const QJsonValue waiting(QJsonArray{approval, six, seven});
        QTRY_COMPARE_WITH_TIMEOUT(latest(status), waiting, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(latest(asks), waiting, 5000);
        Stream later(m_network, url(u"/api/pane-status?all=1&asks=include"_s), m_user);
        QTRY_COMPARE_WITH_TIMEOUT(latest(later), waiting, 5000);

        // Answered, it no longer waits; the link closing takes the daemon's others with it.
        m_link->answer = [](const QJsonObject &) {
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"kind"_s, u"answered"_s}}}};
        };
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%6"_s},
                                              {u"toolUseId"_s, u"agent-ask:6"_s},
                                              {u"optionIndices"_s, QJsonArray{0}}})
                     .status,
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(latest(status), QJsonValue(QJsonArray{approval, seven}), 5000);
        m_link.reset();
        QTRY_COMPARE_WITH_TIMEOUT(latest(status), QJsonValue(QJsonArray{approval}), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(latest(asks), QJsonValue(QJsonArray{approval}), 5000);
    }

    void aDismissalGoesToTheDaemonAndEndsTheQuestion()
    {
        report({question(u"agent-ask:3"_s, u"%3"_s)}, u"%3"_s, 1);
        m_link->answer = [](const QJsonObject &) {
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"kind"_s, u"dismissed"_s}}}};
        };
        const Reply dismissed = post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%3"_s},
                                                             {u"toolUseId"_s, u"agent-ask:3"_s},
                                                             {u"dismissed"_s, true}});
        QCOMPARE(dismissed.status, 200);
        QCOMPARE(m_link->requests.first().value(u"body"_s).toObject().value(u"dismissed"_s),
                 QJsonValue(true));
        const Reply pending = m_relay->get(
            u"/api/agent-asks/pending?paneId=%253&daemonId=%1"_s.arg(m_daemonId), m_user);
        QCOMPARE(pending.object().value(u"asks"_s).toArray(), QJsonArray());
        QCOMPARE(pending.object().value(u"answered"_s).toArray(), QJsonArray());
    }

    void aDaemonOfflineKeepsTheQuestionOpen()
    {
        report({question(u"agent-ask:4"_s, u"%4"_s)}, u"%4"_s, 1);
        m_link->answer = [](const QJsonObject &) {
            return QJsonObject{{u"status"_s, 500}, {u"body"_s, QJsonObject{{u"error"_s, u"boom"_s}}}};
        };
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%4"_s},
                                              {u"toolUseId"_s, u"agent-ask:4"_s},
                                              {u"optionIndices"_s, QJsonArray{0}}})
                     .status,
                 500);
        report({question(u"agent-ask:4"_s, u"%4"_s)}, u"%4"_s, 1);
        // The link closing takes the daemon's questions with it.
        m_link.reset();
        QTRY_COMPARE_WITH_TIMEOUT(
            m_relay->get(u"/api/agent-asks/pending?paneId=%254&daemonId=%1"_s.arg(m_daemonId),
                         m_user)
                .object()
                .value(u"asks"_s)
                .toArray()
                .size(),
            0, 5000);
    }

    void anAnswerMayBeRevisedUntilItsWindowCloses()
    {
        report({question(u"agent-ask:5"_s, u"%5"_s)}, u"%5"_s, 1);
        m_link->answer = [](const QJsonObject &) {
            return QJsonObject{{u"status"_s, 200}, {u"body"_s, QJsonObject{{u"kind"_s, u"answered"_s}}}};
        };
        QCOMPARE(post(u"/api/answer-popup"_s, {{u"paneId"_s, u"%5"_s},
                                              {u"toolUseId"_s, u"agent-ask:5"_s},
                                              {u"optionIndices"_s, QJsonArray{0}}})
                     .status,
                 200);
        Stream conversation(
            m_network, url(u"/api/conversation?paneId=%255&daemonId=%1"_s.arg(m_daemonId)), m_user);
        QTRY_COMPARE_WITH_TIMEOUT(named(conversation.all(), u"conversation"_s).size(), 1, 5000);

        const QJsonObject revise{{u"paneId"_s, u"%5"_s},
                                 {u"toolUseId"_s, u"agent-ask:5"_s},
                                 {u"optionIndex"_s, 1},
                                 {u"optionIndices"_s, QJsonArray{1}}};
        const Reply revised = post(u"/api/agent-ask/revise"_s, revise);
        QCOMPARE(revised.status, 200);
        QCOMPARE(revised.object().value(u"ok"_s).toBool(), true);
        const QJsonObject card = revised.object().value(u"card"_s).toObject();
        QCOMPARE(card.value(u"revisionCount"_s).toInt(), 1);
        QCOMPARE(card.value(u"selections"_s)[0]["labels"_L1].toArray(), QJsonArray{u"Right"_s});
        QTRY_COMPARE_WITH_TIMEOUT(named(conversation.all(), u"conversation"_s).size(), 2, 5000);
        QCOMPARE(named(conversation.all(), u"conversation"_s)
                     .at(1)
                     .data.toObject()
                     .value(u"type"_s)
                     .toString(),
                 u"agent_ask_revised"_s);

        QJsonObject unknown = revise;
        unknown.insert(u"toolUseId"_s, u"agent-ask:none"_s);
        QCOMPARE(post(u"/api/agent-ask/revise"_s, unknown).status, 404);

        // Once the window closed the answer stands.
        QTRY_COMPARE_WITH_TIMEOUT(post(u"/api/agent-ask/revise"_s, revise).status, 409, 5000);
        const Reply late = post(u"/api/agent-ask/revise"_s, revise);
        QCOMPARE(late.object().value(u"reason"_s).toString(), u"irreversible"_s);
        const QJsonObject listed = m_relay
                                       ->get(u"/api/agent-asks/pending?paneId=%255&daemonId=%1"_s
                                                 .arg(m_daemonId),
                                             m_user)
                                       .object()
                                       .value(u"answered"_s)[0]
                                       .toObject();
        QCOMPARE(listed.value(u"irreversible"_s).toBool(), true);
    }

    void funnelMilestones_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("a known stage") << QJsonObject{{u"stage"_s, u"first_message_confirmed"_s}}
                                       << true << 204;
        QTest::newRow("an unknown stage") << QJsonObject{{u"stage"_s, u"made_up"_s}} << true << 400;
        QTest::newRow("no stage") << QJsonObject{} << true << 400;
        QTest::newRow("no token") << QJsonObject{{u"stage"_s, u"first_message_confirmed"_s}}
                                  << false << 401;
    }

    void funnelMilestones()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QCOMPARE(m_relay->post(u"/api/funnel/milestone"_s, body, signedIn ? m_user : QString())
                     .status,
                 status);
    }
};

QTEST_MAIN(RelayPaneQuestionsTest)
#include "RelayPaneQuestionsTest.moc"
