// The state the relay keeps for an account's pages: preferences, notifications, routing
// configurations and the task board, each read back as written and kept to its own account.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;

class RelayFeatureStateTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    std::unique_ptr<Relay> m_relay;
    QString m_user;

    Reply send(const QByteArray &method, const QString &path, const QByteArray &body = {},
               const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        return m_relay->request(method, path, body, m_user, headers);
    }

    QJsonObject createTask(const QString &title, const QString &team = u"core"_s)
    {
        return send("POST", u"/api/tasks"_s,
                    QJsonDocument(QJsonObject{{u"title"_s, title}, {u"agentTeam"_s, team}})
                        .toJson(QJsonDocument::Compact))
            .object();
    }

private slots:
    void init()
    {
        m_relay.reset();
        QDir(m_state.path()).removeRecursively();
        m_relay = std::make_unique<Relay>(m_state.path());
        QVERIFY(m_relay->isRunning());
        m_user = m_relay->approvedUser(u"ada@example.com"_s);
    }

    void cleanup() { m_relay.reset(); }

    void preferencesAreCheckedAndKept_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("prefs"); // afterwards

        const QJsonObject both{{u"agentRoot"_s, u"/home/ada/agents"_s}, {u"avatarId"_s, u"fox"_s}};
        QTest::newRow("agent root and avatar")
            << QByteArray(R"({"agentRoot":"/home/ada/agents","avatarId":"fox"})") << 200 << both;
        QTest::newRow("null avatar removes it")
            << QByteArray(R"({"avatarId":null})") << 200
            << QJsonObject{{u"agentRoot"_s, u"/home/ada/agents"_s}};
        QTest::newRow("relative agent root")
            << QByteArray(R"({"agentRoot":"agents"})") << 400 << both;
        QTest::newRow("unknown preference") << QByteArray(R"({"theme":"dark"})") << 400 << both;
        QTest::newRow("avatar of the wrong type") << QByteArray(R"({"avatarId":7})") << 400 << both;
    }

    void preferencesAreCheckedAndKept()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QJsonObject, prefs);
        QCOMPARE(send("PUT", u"/api/account/prefs"_s,
                      R"({"agentRoot":"/home/ada/agents","avatarId":"fox"})")
                     .status,
                 200);
        const Reply put = send("PUT", u"/api/account/prefs"_s, body);
        QCOMPARE(put.status, status);
        QCOMPARE(send("GET", u"/api/account/prefs"_s).object().value(u"prefs"_s).toObject(), prefs);
        // Another account sees none of it.
        const QString eve = m_relay->approvedUser(u"eve@example.com"_s);
        QCOMPARE(m_relay->get(u"/api/account/prefs"_s, eve).object(),
                 (QJsonObject{{u"prefs"_s, QJsonObject()}}));
    }

    void notificationsPageAndMarkRead()
    {
        // Every new task tells the account; 51 of them fill more than one page.
        for (int i = 0; i < 51; ++i)
            QVERIFY(!createTask(u"task %1"_s.arg(i)).isEmpty());
        const QJsonObject first = send("GET", u"/api/notifications"_s).object();
        const QJsonArray page = first.value(u"notifications"_s).toArray();
        QCOMPARE(page.size(), 50);
        QCOMPARE(page.first().toObject().value(u"body"_s).toString(), u"task 50"_s);
        QCOMPARE(page.first().toObject().value(u"kind"_s).toString(), u"task_created"_s);
        QCOMPARE(page.first().toObject().value(u"read"_s), QJsonValue(false));
        const QString cursor = first.value(u"nextCursor"_s).toString();
        QVERIFY(!cursor.isEmpty());
        const QJsonObject second = send("GET", u"/api/notifications?before="_s + cursor).object();
        QCOMPARE(second.value(u"notifications"_s).toArray().size(), 1);
        QVERIFY(!second.contains(u"nextCursor"_s));

        const QString id = page.first().toObject().value(u"id"_s).toString();
        QCOMPARE(send("POST", u"/api/notifications/read"_s,
                      QJsonDocument(QJsonObject{{u"id"_s, id}}).toJson())
                     .status,
                 200);
        QCOMPARE(send("GET", u"/api/notifications"_s)
                     .object()
                     .value(u"notifications"_s)
                     .toArray()
                     .first()
                     .toObject()
                     .value(u"read"_s),
                 QJsonValue(true));
        QCOMPARE(send("POST", u"/api/notifications/read"_s, R"({"id":"nobody"})").status, 404);
        QCOMPARE(send("GET", u"/api/notifications?before=x'%20OR%201"_s).status, 400);
        QCOMPARE(send("POST", u"/api/notifications/read"_s, R"({"all":true})").status, 200);
        const QJsonArray after =
            send("GET", u"/api/notifications"_s).object().value(u"notifications"_s).toArray();
        QVERIFY(std::ranges::all_of(after, [](const QJsonValue &notification) {
            return notification.toObject().value(u"read"_s).toBool();
        }));
    }

    void routingConfigIsKeptPerProject()
    {
        const Reply fresh = send("GET", u"/api/routing-config?project=my%20site"_s);
        QCOMPARE(fresh.status, 200);
        QCOMPARE(fresh.object().value(u"config"_s).toObject().value(u"project"_s).toString(),
                 u"my site"_s);

        const QByteArray config =
            R"({"project":"my site","main":"codex","agents":{"codex":{"share":70}},"updatedAt":1})";
        const Reply put = send("PUT", u"/api/routing-config?project=my%20site"_s, config);
        QCOMPARE(put.status, 200);
        const QJsonObject stored = put.object().value(u"config"_s).toObject();
        QCOMPARE(stored.value(u"main"_s).toString(), u"codex"_s);
        QVERIFY(stored.value(u"updatedAt"_s).toDouble() > 1); // stamped by the relay
        QCOMPARE(send("GET", u"/api/routing-config?project=my%20site"_s)
                     .object()
                     .value(u"config"_s)
                     .toObject(),
                 stored);
        QCOMPARE(send("GET", u"/api/routing-config?project=other"_s)
                     .object()
                     .value(u"config"_s)
                     .toObject()
                     .value(u"main"_s)
                     .toString(),
                 u"claude"_s);

        QCOMPARE(send("PUT", u"/api/routing-config?project=other"_s, config).status, 400);
        QCOMPARE(send("PUT", u"/api/routing-config"_s, config).status, 400);
        QCOMPARE(send("PUT", u"/api/routing-config?project=x"_s, R"({"main":"codex"})").status,
                 400);
    }

    void tasksFeedPagesAndCounts()
    {
        QStringList ids;
        for (int i = 0; i < 4; ++i)
            ids.append(createTask(u"t%1"_s.arg(i)).value(u"id"_s).toString());
        QCOMPARE(send("PATCH", u"/api/tasks/"_s + ids.at(1), R"({"status":"done"})").status, 200);
        QCOMPARE(
            send("POST", u"/api/tasks/"_s + ids.at(2) + u"/archive"_s, R"({"ownerTriage":true})")
                .status,
            200);

        const QJsonObject active =
            send("GET", u"/api/tasks?scope=active&type=demand&limit=1"_s).object();
        QCOMPARE(active.value(u"tasks"_s).toArray().first().toObject().value(u"id"_s).toString(),
                 ids.at(0));
        const QJsonObject meta = active.value(u"meta"_s).toObject();
        QCOMPARE(meta.value(u"total"_s).toInt(), 2);
        QCOMPARE(meta.value(u"limit"_s).toInt(), 1);
        QCOMPARE(meta.value(u"truncated"_s), QJsonValue(true));
        const QJsonObject next =
            send("GET", u"/api/tasks?scope=active&type=demand&limit=1&cursor="_s +
                            meta.value(u"nextCursor"_s).toString())
                .object();
        QCOMPARE(next.value(u"tasks"_s).toArray().first().toObject().value(u"id"_s).toString(),
                 ids.at(3));
        QCOMPARE(next.value(u"meta"_s).toObject().value(u"truncated"_s), QJsonValue(false));

        const QJsonObject all = send("GET", u"/api/tasks?scope=all&type=all"_s).object();
        QCOMPARE(all.value(u"tasks"_s).toArray().size(), 4);
        QCOMPARE(all.value(u"meta"_s).toObject().value(u"counts"_s).toObject(),
                 (QJsonObject{{u"open"_s, 3}, {u"done"_s, 1}}));
        QCOMPARE(send("GET", u"/api/tasks?scope=all&effectiveStatus=done"_s)
                     .object()
                     .value(u"tasks"_s)
                     .toArray()
                     .size(),
                 1);
        for (const QString query : {u"limit=0"_s, u"limit=51"_s, u"cursor=-1"_s, u"scope=x"_s})
            QCOMPARE(send("GET", u"/api/tasks?"_s + query).status, 400);
        // Another account's board is empty.
        QCOMPARE(m_relay->get(u"/api/tasks?scope=all"_s, m_relay->approvedUser(u"eve@x.org"_s))
                     .object()
                     .value(u"tasks"_s)
                     .toArray()
                     .size(),
                 0);
    }

    void boardChangesLeaveEventsAndRevisions_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("taskStatus"); // afterwards; empty when the task is gone
        QTest::addColumn<QString>("event");      // the newest event's type; empty for none
        QTest::addColumn<QString>("eventBody");

        QTest::newRow("status") << QByteArray("PATCH") << QString()
                                << QByteArray(R"({"status":"in_progress"})") << 200
                                << u"in_progress"_s << u"status_change"_s << u"in_progress"_s;
        QTest::newRow("verify") << QByteArray("PATCH") << QString()
                                << QByteArray(R"({"action":"verify","appVersion":"2.1"})") << 200
                                << u"verified"_s << u"verified"_s << QString();
        QTest::newRow("reopen with a note")
            << QByteArray("PATCH") << QString()
            << QByteArray(R"({"action":"reopen","note":"still broken"})") << 200 << u"open"_s
            << u"note"_s << u"still broken"_s;
        QTest::newRow("unknown status")
            << QByteArray("PATCH") << QString() << QByteArray(R"({"status":"verified"})") << 400
            << u"open"_s << u"created"_s << u"ship it"_s;
        QTest::newRow("nothing to change") << QByteArray("PATCH") << QString() << QByteArray("{}")
                                           << 400 << u"open"_s << u"created"_s << u"ship it"_s;
        QTest::newRow("archive") << QByteArray("POST") << u"/archive"_s
                                 << QByteArray(R"({"ownerTriage":true})") << 200 << u"open"_s
                                 << u"note"_s << u"archived"_s;
        QTest::newRow("delete") << QByteArray("DELETE") << QString() << QByteArray() << 204
                                << QString() << QString() << QString();
    }

    void boardChangesLeaveEventsAndRevisions()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, suffix);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, taskStatus);
        QFETCH(QString, event);
        QFETCH(QString, eventBody);

        const QString id = createTask(u"ship it"_s).value(u"id"_s).toString();
        const qint64 before =
            send("GET", u"/api/tasks/revision"_s).object().value(u"boardRevision"_s).toInteger();
        QCOMPARE(send(method, u"/api/tasks/"_s + id + suffix, body).status, status);
        const qint64 after =
            send("GET", u"/api/tasks/revision"_s).object().value(u"boardRevision"_s).toInteger();
        QCOMPARE(after > before, status / 100 == 2);

        const Reply detail = send("GET", u"/api/tasks/"_s + id + u"?include=children"_s);
        if (taskStatus.isEmpty()) {
            QCOMPARE(detail.status, 404);
            QCOMPARE(detail.object().value(u"error"_s).toString(), u"task not found"_s);
            return;
        }
        QCOMPARE(detail.object().value(u"card"_s).toObject().value(u"status"_s).toString(),
                 taskStatus);
        QCOMPARE(detail.object().value(u"childrenPage"_s).toObject().value(u"total"_s).toInt(), 0);
        const QJsonArray events =
            send("GET", u"/api/tasks/"_s + id + u"/events"_s).object().value(u"events"_s).toArray();
        QCOMPARE(events.last().toObject().value(u"eventType"_s).toString(), event);
        QCOMPARE(events.last().toObject().value(u"body"_s).toString(), eventBody);
        QCOMPARE(events.last().toObject().value(u"taskId"_s).toString(), id);
        const QJsonArray lines = send("GET", u"/api/tasks/"_s + id + u"/events?scope=line"_s)
                                     .object()
                                     .value(u"events"_s)
                                     .toArray();
        QCOMPARE(lines.size(), events.size());
        QCOMPARE(lines.last().toObject().value(u"eventType"_s).toString(), event);
    }

    void anActionIdMakesAChangeHappenOnce()
    {
        const QString id = createTask(u"once"_s).value(u"id"_s).toString();
        const QByteArray action = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        const QList<QPair<QByteArray, QByteArray>> header{{"X-Board-Action-ID", action}};
        const Reply first =
            send("PATCH", u"/api/tasks/"_s + id, R"({"action":"reopen","note":"a"})", header);
        QCOMPARE(first.status, 200);
        const Reply again =
            send("PATCH", u"/api/tasks/"_s + id, R"({"action":"reopen","note":"a"})", header);
        QCOMPARE(again.status, 200);
        QCOMPARE(again.body, first.body);
        QCOMPARE(again.header("X-Board-Action-Replayed"), QByteArray("1"));
        const QJsonArray events =
            send("GET", u"/api/tasks/"_s + id + u"/events"_s).object().value(u"events"_s).toArray();
        QCOMPARE(events.size(), 3); // created, then the reopening and its note: once

        QCOMPARE(send("DELETE", u"/api/tasks/"_s + id, {}, header).status, 409);
        QCOMPARE(
            send("DELETE", u"/api/tasks/"_s + id, {}, {{"X-Board-Action-ID", "not-a-uuid"}}).status,
            400);
    }

    void tasksAreChecked_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no title") << QByteArray(R"({"agentTeam":"core"})") << u"title"_s;
        QTest::newRow("blank title")
            << QByteArray(R"({"title":"  ","agentTeam":"core"})") << u"title"_s;
        QTest::newRow("no team") << QByteArray(R"({"title":"x"})") << u"agentTeam"_s;
        QTest::newRow("priority of the wrong type")
            << QByteArray(R"({"title":"x","agentTeam":"core","priority":3})") << u"priority"_s;
    }

    void tasksAreChecked()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        const Reply reply = send("POST", u"/api/tasks"_s, body);
        QCOMPARE(reply.status, 400);
        QCOMPARE(reply.object().value(u"reason"_s).toString(), reason);
        QCOMPARE(send("GET", u"/api/tasks?scope=all"_s).object().value(u"tasks"_s).toArray().size(),
                 0);
    }

    void grantsAreAskedAndDecided()
    {
        const qint64 daemon = m_relay->pairDaemon(m_user).value(u"daemon_id"_s).toInteger();
        const QString signIn =
            m_relay
                ->post(u"/api/auth/login"_s,
                       {{u"username"_s, u"ada@example.com"_s}, {u"password"_s, u"correct horse"_s}})
                .object()
                .value(u"token"_s)
                .toString();
        const QString laptop =
            m_relay->enrol(signIn, u"laptop"_s).object().value(u"token"_s).toString();
        const auto ask = [&](const QJsonValue &daemonId) {
            return m_relay->post(u"/api/grants/request"_s, {{u"daemonId"_s, daemonId}}, laptop);
        };
        QCOMPARE(ask(4242).status, 404);
        QCOMPARE(ask(u"1 OR 1"_s).status, 400);
        const Reply asked = ask(daemon);
        QCOMPARE(asked.status, 200);
        const QString id = asked.object().value(u"requestId"_s).toString();
        QCOMPARE(ask(daemon).object().value(u"requestId"_s).toString(), id); // asked once

        // The laptop cannot list or decide; the approved device can, once.
        QCOMPARE(m_relay->get(u"/api/grants/pending"_s, laptop).status, 403);
        const QJsonArray pending =
            send("GET", u"/api/grants/pending"_s).object().value(u"pending"_s).toArray();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending.first().toObject().value(u"kind"_s).toString(), u"target_grant"_s);
        QCOMPARE(pending.first().toObject().value(u"daemonId"_s).toInteger(), daemon);
        const QByteArray decision = QJsonDocument(QJsonObject{{u"requestId"_s, id}}).toJson();
        QCOMPARE(send("POST", u"/api/grants/approve"_s, decision).status, 200);
        QCOMPARE(send("POST", u"/api/grants/deny"_s, decision).status, 409);
        QCOMPARE(m_relay->get(u"/api/grants/status?requestId="_s + id, laptop)
                     .object()
                     .value(u"status"_s)
                     .toString(),
                 u"approved"_s);
        QCOMPARE(send("POST", u"/api/grants/approve"_s, R"({"requestId":"nobody"})").status, 404);
    }

    void issuesAreChecked_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("no message") << QByteArray("POST") << u"/api/issues"_s
                                    << QByteArray(R"({"title":"t","agentTeam":"core"})") << 400;
        QTest::newRow("a message id that is not whole")
            << QByteArray("POST") << u"/api/issues"_s
            << QByteArray(R"({"title":"t","agentTeam":"core","fromMessage":1.5})") << 400;
        QTest::newRow("a report on no issue")
            << QByteArray("POST") << u"/api/issues/nobody/reports"_s
            << QByteArray(R"({"title":"t","agentTeam":"core","fromMessage":2})") << 404;
        QTest::newRow("a page of 51")
            << QByteArray("GET") << u"/api/issues?limit=51"_s << QByteArray() << 400;
        QTest::newRow("a discussion of 201")
            << QByteArray("GET") << u"/api/issues/%1/messages?limit=201"_s << QByteArray() << 400;
    }

    void issuesAreChecked()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const QString id =
            send("POST", u"/api/issues"_s, R"({"title":"t","agentTeam":"core","fromMessage":1})")
                .object()
                .value(u"issue"_s)
                .toObject()
                .value(u"id"_s)
                .toString();
        QVERIFY(!id.isEmpty());
        QCOMPARE(send(method, path.contains(u"%1"_s) ? path.arg(id) : path, body).status, status);
        const QJsonObject list = send("GET", u"/api/issues"_s).object();
        QCOMPARE(list.value(u"meta"_s).toObject().value(u"total"_s).toInt(), 1);
        QCOMPARE(list.value(u"issues"_s)
                     .toArray()
                     .first()
                     .toObject()
                     .value(u"reports"_s)
                     .toArray()
                     .size(),
                 1);
        QCOMPARE(m_relay->get(u"/api/issues/"_s + id, m_relay->approvedUser(u"eve@x.org"_s)).status,
                 404);
    }

    void ownerConversationIsChecked()
    {
        const QJsonObject paired = m_relay->pairDaemon(m_user);
        const QString daemon = paired.value(u"daemon_token"_s).toString();
        const qint64 daemonId = paired.value(u"daemon_id"_s).toInteger();
        QCOMPARE(m_relay
                     ->post(u"/api/owner-conversation"_s,
                            {{u"kind"_s, u"note"_s},
                             {u"text"_s, u"x"_s},
                             {u"options"_s, QJsonArray{QJsonObject{{u"id"_s, u"a"_s}}}}},
                            daemon)
                     .status,
                 400); // options belong to questions
        QCOMPARE(m_relay
                     ->post(u"/api/owner-conversation"_s,
                            {{u"kind"_s, u"shout"_s}, {u"text"_s, u"x"_s}}, daemon)
                     .status,
                 400);
        QCOMPARE(m_relay
                     ->post(u"/api/owner-conversation"_s,
                            {{u"kind"_s, u"note"_s}, {u"text"_s, u"x"_s}}, m_user)
                     .status,
                 403); // only a daemon speaks for its Mac
        const QString id = m_relay
                               ->post(u"/api/owner-conversation"_s,
                                      {{u"kind"_s, u"question"_s},
                                       {u"text"_s, u"?"_s},
                                       {u"options"_s, QJsonArray{QJsonObject{{u"id"_s, u"a"_s}}}}},
                                      daemon)
                               .object()
                               .value(u"id"_s)
                               .toString();
        const QString answer =
            u"/api/owner-conversation/%1/answer?daemonId=%2"_s.arg(id).arg(daemonId);
        QCOMPARE(send("POST", answer, R"({"choiceId":"b"})").status, 400);
        QCOMPARE(send("GET", u"/api/owner-conversation?daemonId=4242&limit=5"_s).status, 404);
        QCOMPARE(send("GET", u"/api/owner-conversation?daemonId=%1&limit=0"_s.arg(daemonId)).status,
                 400);
        QCOMPARE(m_relay
                     ->request("POST", answer, R"({"choiceId":"a"})",
                               m_relay->approvedUser(u"eve@x.org"_s))
                     .status,
                 404);
        QCOMPARE(send("POST", answer, R"({"choiceId":"a"})").status, 200);
    }

    void anotherAccountsTaskIsNotFound()
    {
        const QString id = createTask(u"mine"_s).value(u"id"_s).toString();
        const QString eve = m_relay->approvedUser(u"eve@example.com"_s);
        QCOMPARE(m_relay->get(u"/api/tasks/"_s + id, eve).status, 404);
        QCOMPARE(m_relay->request("DELETE", u"/api/tasks/"_s + id, {}, eve).status, 404);
        QCOMPARE(send("GET", u"/api/tasks/"_s + id).status, 200);
        QCOMPARE(m_relay->get(u"/api/tasks"_s).status, 401);
    }
};

QTEST_GUILESS_MAIN(RelayFeatureStateTest)
#include "RelayFeatureStateTest.moc"
