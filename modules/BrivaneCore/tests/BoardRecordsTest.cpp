// The board and timeline records as the relay sends them: which replies say a task is gone,
// how leniently an event reads, what an evidence line and a board page require, and the
// detail page a projection makes.
#include <BrivaneCore/BoardRecords.h>
#include <BrivaneCore/TaskEventRecords.h>

#include <QJsonDocument>
#include <QTest>

using namespace BrivaneCore;
using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray task(const QByteArray &id, const QByteArray &extra = {})
{
    return R"({"id":")" + id +
           R"(","title":"t","agentTeam":"core","status":"open","createdAt":"a","updatedAt":"b")" +
           extra + "}";
}

} // namespace

class BoardRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void missingTaskReplies_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("missing");
        const std::optional<int> notFound = 404;
        QTest::newRow("outcome missing")
            << notFound << QByteArray(R"({"outcome":"missing"})") << true;
        QTest::newRow("task not found")
            << notFound << QByteArray(R"({"error":"task not found"})") << true;
        QTest::newRow("capital letter")
            << notFound << QByteArray(R"({"error":"Task not found"})") << false;
        QTest::newRow("other outcome, error matches")
            << notFound << QByteArray(R"({"outcome":"gone","error":"task not found"})") << true;
        QTest::newRow("a value that is not text")
            << notFound << QByteArray(R"({"outcome":"missing","code":4})") << false;
        QTest::newRow("status 410")
            << std::optional<int>(410) << QByteArray(R"({"outcome":"missing"})") << false;
        QTest::newRow("no HTTP status")
            << std::optional<int>() << QByteArray(R"({"outcome":"missing"})") << false;
        QTest::newRow("not JSON") << notFound << QByteArray("<html>") << false;
        QTest::newRow("array") << notFound << QByteArray(R"(["task not found"])") << false;
    }

    void missingTaskReplies()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, missing);
        QCOMPARE(BoardDetailReadError::isMissing(status, body), missing);
    }

    void eventsReadLeniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<TaskEventType>("type");
        QTest::addColumn<bool>("hasSummary");
        QTest::newRow("status change")
            << QByteArray(R"({"id":"e1","eventType":"status_change","createdAt":"t"})")
            << TaskEventType::StatusChange << false;
        QTest::newRow("unknown type is a note")
            << QByteArray(R"({"id":"e1","eventType":"assigned"})") << TaskEventType::Note << false;
        QTest::newRow("no type is a note")
            << QByteArray(R"({"id":"e1"})") << TaskEventType::Note << false;
        QTest::newRow("type of the wrong kind")
            << QByteArray(R"({"id":"e1","eventType":3})") << TaskEventType::Note << false;
        QTest::newRow("a summary that does not read is left out")
            << QByteArray(R"({"id":"e1","eventType":"closed","activitySummary":{"kind":"x"}})")
            << TaskEventType::Closed << false;
        QTest::newRow("a summary")
            << QByteArray(R"({"id":"e1","eventType":"release",)"
                          R"("activitySummary":{"kind":"release","timestamp":"t","minutes":4}})")
            << TaskEventType::Release << true;
    }

    void eventsReadLeniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(TaskEventType, type);
        QFETCH(bool, hasSummary);
        const auto event = TaskEvent::fromJson(object(json));
        QVERIFY(event);
        QCOMPARE(event->type, type);
        QCOMPARE(event->id, u"e1"_s);
        QCOMPARE(bool(event->activitySummary), hasSummary);
        if (hasSummary)
            QCOMPARE(event->activitySummary->minutes, std::optional<qint64>(4));
    }

    void eventEdges()
    {
        // Without an id the event gets a fresh upper-case UUID; a non-object is no event.
        const auto anonymous = TaskEvent::fromJson(object(R"({"body":7})"));
        QVERIFY(anonymous);
        QCOMPARE(anonymous->id.size(), 36);
        QCOMPARE(anonymous->id, anonymous->id.toUpper());
        QVERIFY(!anonymous->body);
        QVERIFY(!TaskEvent::fromJson(QJsonValue(u"event"_s)));
        QVERIFY(!TaskEventsFeed::fromJson(object(R"({"events":{}})")));
        QVERIFY(isArtifactEvent(TaskEventType::Release));
        QVERIFY(!isArtifactEvent(TaskEventType::Report));
        QCOMPARE(taskEventTypeFromText(u"status_change"_s), TaskEventType::StatusChange);
        QVERIFY(!taskEventTypeFromText(u"Status_change"_s));
    }

    void evidenceNeedsItsKeys_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("whole") << QByteArray(R"({"id":"1","eventType":"landed","createdAt":"t"})")
                               << true;
        QTest::newRow("no created time")
            << QByteArray(R"({"id":"1","eventType":"landed"})") << false;
        QTest::newRow("a summary that fails fails the line")
            << QByteArray(R"({"id":"1","eventType":"x","createdAt":"t","activitySummary":{}})")
            << false;
    }

    void evidenceNeedsItsKeys()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QCOMPARE(bool(IssueEvidence::fromJson(object(json))), decodes);
    }

    void projectionPutsTheCardFirst()
    {
        const QByteArray json = R"({"card":)" + task("c") + R"(,"revision":9,"childrenPage":)" +
                                R"({"tasks":[)" + task("k1", R"(,"parentId":"c")") +
                                R"(],"total":3,"limit":1,"truncated":true,"nextCursor":"n"}})";
        const auto projection = BoardDetailProjection::fromJson(object(json));
        QVERIFY(projection);
        const TaskDetailPage page = projection->page();
        QCOMPARE(page.tasks.size(), 2);
        QCOMPARE(page.tasks.first().id, u"c"_s);
        QCOMPARE(page.tasks.last().id, u"k1"_s);
        QCOMPARE(page.total, 3);
        QCOMPARE(page.nextCursor, std::optional<QString>(u"n"_s));
        QCOMPARE(page.revision, std::optional<qint64>(9));
        QVERIFY(!BoardDetailProjection::fromJson(object(R"({"card":)" + task("c") + "}")));
    }

    void boardPageNeedsItsMetadata_data()
    {
        QTest::addColumn<QByteArray>("meta");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("whole") << QByteArray(R"({"total":1,"limit":50,"counts":{"open":1},)"
                                             R"("laneTeamTotals":{"ready":{"core":1}}})")
                               << true;
        QTest::newRow("no counts") << QByteArray(R"({"total":1,"limit":50})") << false;
        QTest::newRow("a count that is not whole")
            << QByteArray(R"({"total":1,"limit":50,"counts":{"open":1.5}})") << false;
    }

    void boardPageNeedsItsMetadata()
    {
        QFETCH(QByteArray, meta);
        QFETCH(bool, decodes);
        const QByteArray json = R"({"tasks":[)" + task("a") + R"(],"meta":)" + meta + "}";
        QCOMPARE(bool(RelayBoardPage::fromJson(object(json))), decodes);
    }

    void cardSearchItems()
    {
        QCOMPARE(BoardCardSearch{}.queryItems().size(), 0);
        const BoardCardSearch search{u"a+b"_s, u"ui"_s, true};
        const QList<std::pair<QString, QString>> items{
            {u"q"_s, u"a+b"_s}, {u"tag"_s, u"ui"_s}, {u"campaigns"_s, u"only"_s}};
        QCOMPARE(search.queryItems(), items);
    }
};

QTEST_GUILESS_MAIN(BoardRecordsTest)
#include "BoardRecordsTest.moc"
