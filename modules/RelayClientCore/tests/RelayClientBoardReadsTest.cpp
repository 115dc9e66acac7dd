// Board reads against loopback routes: the query each read sends, in order, and how each reply
// becomes records, paging facts, the truncation flag or the read's own failures.
#include "RelayClientFixture.h"
#include "RelayFailureText.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace RelayClientCore;
using namespace RelayClientCore::Testing;
using BrivaneCore::BoardCardSearch;
using BrivaneCore::BoardOwnerTab;
using BrivaneCore::RelayBoardPageFailure;

namespace {

using OptText = std::optional<QString>;
using OptSearch = std::optional<BoardCardSearch>;

QByteArray task(const QByteArray &id, const QByteArray &extra = {})
{
    return R"({"id":")" + id +
           R"(","title":"t","agentTeam":"core","status":"open","createdAt":"a","updatedAt":"b")" +
           extra + "}";
}

QByteArray page(int tasks, const QByteArray &meta)
{
    QByteArrayList rows;
    for (int i = 0; i < tasks; ++i)
        rows.append(task("t" + QByteArray::number(i)));
    return R"({"tasks":[)" + rows.join(',') + R"(],"meta":)" + meta + "}";
}

} // namespace

class RelayClientBoardReadsTest : public QObject
{
    Q_OBJECT

private slots:
    void feedsSendTheirQueryInOrder_data()
    {
        QTest::addColumn<OptText>("cursor");
        QTest::addColumn<OptText>("status");
        QTest::addColumn<QString>("query");
        QTest::newRow("first page")
            << OptText() << OptText() << u"scope=active&type=demand&limit=25"_s;
        QTest::newRow("empty cursor and status")
            << OptText(u""_s) << OptText(u""_s) << u"scope=active&type=demand&limit=25"_s;
        QTest::newRow("cursor and status")
            << OptText(u"c 1"_s) << OptText(u"in_progress"_s)
            << u"scope=active&type=demand&limit=25&cursor=c%201&effectiveStatus=in_progress"_s;
    }

    void feedsSendTheirQueryInOrder()
    {
        QFETCH(OptText, cursor);
        QFETCH(OptText, status);
        QFETCH(QString, query);
        RelayClientFixture fixture;
        fixture.tokens->save(u"tok"_s);
        fixture.relay.answer("GET", u"/api/tasks"_s, 200, R"({"tasks":[]})");
        QVERIFY(finishWithin(fixture.client()->fetchActiveTasks(cursor, status)).value());
        QCOMPARE(fixture.relay.requests().first().query, query);
    }

    void feedMetadataAndTheTruncationFlag()
    {
        RelayClientFixture fixture;
        const auto relay = fixture.client();
        fixture.relay.answer("GET", u"/api/tasks"_s, 200,
                             page(1, R"({"total":9,"limit":1,"truncated":true,"nextCursor":"n",)"
                                     R"("counts":{"open":9}})"));
        const auto truncated = finishWithin(relay->fetchActiveTasks({}, {})).value();
        QVERIFY(truncated);
        QCOMPARE(truncated->total, 9);
        QCOMPARE(truncated->nextCursor, OptText(u"n"_s));
        QCOMPARE(truncated->counts->at(u"open"_s), 9);
        QVERIFY(relay->lastTasksFeedTruncated());

        // Board records never clear the flag; a feed without metadata does.
        fixture.relay.answer("GET", u"/api/tasks"_s, 200,
                             page(2, R"({"total":2,"limit":50,"truncated":false})"));
        QCOMPARE(finishWithin(relay->fetchBoardRecords()).value()->size(), 2);
        QVERIFY(relay->lastTasksFeedTruncated());
        QCOMPARE(fixture.relay.requests().last().query, u"scope=all&type=all"_s);

        fixture.relay.answer("GET", u"/api/tasks"_s, 200, R"({"tasks":[)" + task("a") + "]}");
        const auto bare = finishWithin(relay->fetchActiveTasks({}, {})).value();
        QVERIFY(bare);
        QCOMPARE(bare->total, 1);
        QCOMPARE(bare->limit, 25);
        QVERIFY(!bare->truncated && !bare->counts);
        QVERIFY(!relay->lastTasksFeedTruncated());

        // A failed read leaves the flag alone.
        relay->setLastTasksFeedTruncated(true);
        fixture.relay.answer("GET", u"/api/tasks"_s, 200, R"({"meta":{}})");
        QVERIFY(!finishWithin(relay->fetchActiveTasks({}, {})).value());
        QVERIFY(relay->lastTasksFeedTruncated());
    }

    void boardPageQuery_data()
    {
        QTest::addColumn<BoardOwnerTab>("tab");
        QTest::addColumn<OptSearch>("search");
        QTest::addColumn<bool>("structured");
        QTest::addColumn<bool>("ownerRows");
        QTest::addColumn<OptText>("team");
        QTest::addColumn<OptText>("cursor");
        QTest::addColumn<QString>("query");

        QTest::newRow("history") << BoardOwnerTab::History << OptSearch() << false << false
                                 << OptText() << OptText()
                                 << u"board=history&view=outcomes&limit=50&type=all"_s;
        QTest::newRow("search with owner rows")
            << BoardOwnerTab::Ready << OptSearch(BoardCardSearch{u"a+b"_s, {}, false}) << false
            << true << OptText(u"core"_s) << OptText()
            << u"board=search&view=outcomes&limit=50&structure=rows&agentTeam=core&q=a%2Bb"_s;
        QTest::newRow("search makes a tree")
            << BoardOwnerTab::Attention << OptSearch(BoardCardSearch{u"x"_s, u"ui"_s, true})
            << false << false << OptText(u"ignored"_s) << OptText(u""_s)
            << u"board=search&view=outcomes&limit=50&structure=tree&q=x&tag=ui&campaigns=only"
               "&cursor="_s;
        QTest::newRow("structured progress with a cursor")
            << BoardOwnerTab::Progress << OptSearch() << true << false << OptText()
            << OptText(u"c2"_s)
            << u"board=progress&view=outcomes&limit=50&type=demand&structure=tree&cursor=c2"_s;
        QTest::newRow("owner rows, empty team still sent")
            << BoardOwnerTab::Ready << OptSearch() << false << true << OptText(u""_s) << OptText()
            << u"board=ready&view=outcomes&limit=50&type=demand&structure=rows&agentTeam="_s;
    }

    void boardPageQuery()
    {
        QFETCH(BoardOwnerTab, tab);
        QFETCH(OptSearch, search);
        QFETCH(bool, structured);
        QFETCH(bool, ownerRows);
        QFETCH(OptText, team);
        QFETCH(OptText, cursor);
        QFETCH(QString, query);
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/tasks"_s, 200,
                             page(0, R"({"total":0,"limit":50,"counts":{}})"));
        QVERIFY(finishWithin(fixture.client()->fetchBoardPage(tab, u"outcomes"_s, cursor,
                                                              structured, search, ownerRows, team))
                    .value());
        QCOMPARE(fixture.relay.requests().first().query, query);
    }

    void boardPageFaults_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("relayStatus");   // of a RelayError; 0 for a page fault
        QTest::addColumn<QString>("invariant"); // of a page fault
        QTest::newRow("limit 0") << page(0, R"({"total":0,"limit":0,"counts":{}})") << 0
                                 << u"invalid-limit"_s;
        QTest::newRow("limit 51") << page(0, R"({"total":0,"limit":51,"counts":{}})") << 0
                                  << u"invalid-limit"_s;
        QTest::newRow("more rows than the limit")
            << page(11, R"({"total":20,"limit":10,"counts":{}})") << 0 << u"page-exceeds-limit"_s;
        QTest::newRow("more rows than the total")
            << page(4, R"({"total":3,"limit":50,"counts":{}})") << 0 << u"page-exceeds-total"_s;
        QTest::newRow("no metadata") << QByteArray(R"({"tasks":[]})") << 409 << QString();
        QTest::newRow("a row missing a key")
            << QByteArray(R"({"tasks":[{"id":"x"}],"meta":{"total":1,"limit":50,"counts":{}}})")
            << 409 << QString();
    }

    void boardPageFaults()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, relayStatus);
        QFETCH(QString, invariant);
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/tasks"_s, 200, reply);
        const auto result =
            finishWithin(fixture.client()->fetchBoardPage(BoardOwnerTab::Ready, u"outcomes"_s, {},
                                                          false, {}, false, {}))
                .value();
        QVERIFY(!result);
        if (relayStatus) {
            const auto *error = std::get_if<RelayError>(&result.error());
            QVERIFY(error);
            QCOMPARE(error->status, relayStatus);
            QCOMPARE(error->message, RelayClient::boardUpdateMessage());
            return;
        }
        const auto *fault = std::get_if<RelayBoardPageFailure>(&result.error());
        QVERIFY(fault);
        QCOMPARE(RelayBoardPageFailure::invariantText(fault->invariant), invariant);
        QCOMPARE(fault->tab, BoardOwnerTab::Ready);
        if (invariant == u"invalid-limit"_s)
            QCOMPARE(fault->detail, OptText(u"Expected limit in 1…50"_s));
        else
            QVERIFY(!fault->detail);
    }

    void aWrongTypeIsAPlainDecodingError()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/tasks"_s, 200, R"({"tasks":{},"meta":{}})");
        const auto result =
            finishWithin(fixture.client()->fetchBoardPage(BoardOwnerTab::Ready, u"outcomes"_s, {},
                                                          false, {}, false, {}))
                .value();
        QVERIFY(!result && std::holds_alternative<BrivaneCore::DecodeError>(result.error()));
    }

    void taskDetailShapes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("ids"); // empty: the read fails
        QTest::addColumn<bool>("missing");
        QTest::newRow("projection, card first")
            << 200
            << QByteArray(R"({"card":)" + task("c") + R"(,"revision":2,"childrenPage":{"tasks":[)" +
                          task("k", R"(,"parentId":"c")") +
                          R"(],"total":1,"limit":50,"truncated":false}})")
            << QStringList{u"c"_s, u"k"_s} << false;
        QTest::newRow("envelope") << 200 << QByteArray(R"({"tasks":[)" + task("a") + "]}")
                                  << QStringList{u"a"_s} << false;
        QTest::newRow("bare list") << 200 << QByteArray("[" + task("a") + "," + task("b") + "]")
                                   << QStringList{u"a"_s, u"b"_s} << false;
        QTest::newRow("gone") << 404 << QByteArray(R"({"error":"task not found"})") << QStringList()
                              << true;
        QTest::newRow("another 404")
            << 404 << QByteArray(R"({"error":"no route"})") << QStringList() << false;
        QTest::newRow("none of the shapes")
            << 200 << QByteArray(R"({"card":1})") << QStringList() << false;
    }

    void taskDetailShapes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, ids);
        QFETCH(bool, missing);
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/tasks/t1"_s, status, reply);
        const auto tasks = finishWithin(fixture.client()->fetchTaskDetail(u"t1"_s)).value();
        QCOMPARE(fixture.relay.requests().first().query, u"include=children"_s);
        if (!ids.isEmpty()) {
            QVERIFY(tasks);
            QStringList got;
            for (const BrivaneCore::TaskItem &item : *tasks)
                got.append(item.id);
            QCOMPARE(got, ids);
            return;
        }
        QVERIFY(!tasks);
        QCOMPARE(std::holds_alternative<BrivaneCore::BoardDetailReadError>(tasks.error()), missing);
        if (status == 404 && !missing)
            QCOMPARE(std::get<RelayError>(tasks.error()).status, 404);
    }

    void eventsAndEvidence()
    {
        RelayClientFixture fixture;
        const auto relay = fixture.client();
        fixture.relay.answer("GET", u"/api/tasks/t1/events"_s, 200,
                             R"({"events":[{"id":"e1","eventType":"landed","createdAt":"t"},)"
                             R"({"id":"e2","eventType":"assigned","createdAt":"u"}]})");
        const auto events = finishWithin(relay->fetchTaskEvents(u"t1"_s)).value();
        QVERIFY(events);
        QCOMPARE(events->size(), 2);
        QCOMPARE(events->first().type, BrivaneCore::TaskEventType::Landed);
        QCOMPARE(events->last().type, BrivaneCore::TaskEventType::Note);
        QVERIFY(fixture.relay.requests().first().query.isEmpty());

        const auto evidence = finishWithin(relay->fetchIssueEvidence(u"t1"_s)).value();
        QVERIFY(evidence);
        QCOMPARE(evidence->last().eventType, u"assigned"_s);
        QCOMPARE(fixture.relay.requests().last().query, u"scope=line"_s);

        fixture.relay.answer("GET", u"/api/tasks/t1/events"_s, 200, R"({"events":[{"id":"e"}]})");
        QVERIFY(!finishWithin(relay->fetchIssueEvidence(u"t1"_s)).value());
        QVERIFY(!finishWithin(relay->fetchTaskEvents(u".."_s)).value());
    }

    void createTaskSendsPriorityOnlyWhenGiven_data()
    {
        QTest::addColumn<OptText>("priority");
        QTest::addColumn<QJsonObject>("body");
        QTest::newRow("no priority")
            << OptText() << QJsonObject{{u"title"_s, u"T"_s}, {u"agentTeam"_s, u"core"_s}};
        QTest::newRow("empty priority")
            << OptText(u""_s)
            << QJsonObject{
                   {u"title"_s, u"T"_s}, {u"agentTeam"_s, u"core"_s}, {u"priority"_s, u""_s}};
    }

    void createTaskSendsPriorityOnlyWhenGiven()
    {
        QFETCH(OptText, priority);
        QFETCH(QJsonObject, body);
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/tasks"_s, 201, task("n"));
        const auto created =
            finishWithin(fixture.client()->createTask(u"T"_s, u"core"_s, priority)).value();
        QVERIFY(created);
        QCOMPARE(created->id, u"n"_s);
        QCOMPARE(fixture.relay.requests().first().json(), body);
    }

    void aBoardPageWithoutAnswerTimesOut()
    {
        // A relay that takes the request and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QByteArray received;
        QList<QTcpSocket *> held;
        connect(&silent, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket *socket = silent.nextPendingConnection()) {
                held.append(socket);
                connect(socket, &QTcpSocket::readyRead, this,
                        [&received, socket] { received += socket->readAll(); });
            }
        });
        RelayClientFixture fixture;
        const auto client =
            RelayClient::create(QUrl(u"http://127.0.0.1:%1"_s.arg(silent.serverPort())),
                                RelayClient::Credential::keychain(), &fixture.session,
                                fixture.tokens, fixture.device, {}, fixture.secrets);
        QElapsedTimer clock;
        clock.start();
        const auto result = finishWithin(
            client->fetchBoardPage(BoardOwnerTab::Ready, u"outcomes"_s, {}, false, {}, false, {}),
            RelayClient::kBoardRequestTimeout + 5s);
        QVERIFY(result);
        // The board's own limit, not the default one; a coarse timer may fire 5 % early.
        QVERIFY(clock.elapsed() >= RelayClient::kBoardRequestTimeout.count() * 95 / 100);
        QVERIFY(!*result);
        const auto *error = std::get_if<RelayError>(&result->error());
        QVERIFY(error);
        QCOMPARE(error->status, 408);
        QCOMPARE(error->message,
                 u"The board did not answer within 15s, so this column has no data. Retry, or "
                 u"check the relay this app is paired with."_s);
        QVERIFY(!error->reason);
        // The reference is the attempt id the request carried.
        const QRegularExpression attempt(u"X-Attempt-Id: ([^\r\n]+)"_s,
                                         QRegularExpression::CaseInsensitiveOption);
        const auto sent = attempt.match(QString::fromLatin1(received));
        QVERIFY(sent.hasMatch());
        QCOMPARE(error->referenceId, std::optional(sent.captured(1)));
    }
};

QTEST_GUILESS_MAIN(RelayClientBoardReadsTest)
#include "RelayClientBoardReadsTest.moc"
