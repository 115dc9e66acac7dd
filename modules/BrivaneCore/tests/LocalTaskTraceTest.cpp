// Trace views decode strictly by their listed members, and the projection folds them: higher
// revisions and versions win, equal ones must match, inputs and resolutions never change, and
// a failed merge leaves the projection as it was.
#include <BrivaneCore/LocalTaskTrace.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace BrivaneCore;
using namespace Qt::StringLiterals;
using MergeError = LocalTaskTraceProjection::MergeError;

Q_DECLARE_METATYPE(std::optional<MergeError>)
Q_DECLARE_METATYPE(LocalTaskTraceScope)

namespace {

const LocalTaskTraceScope kScope{u"42"_s, 7, u"core"_s, 1};

QJsonObject snapshot()
{
    return {{u"brief"_s, u"b"_s},
            {u"requirements"_s, QJsonArray{QJsonObject{{u"id"_s, u"r1"_s}, {u"text"_s, u"t"_s}}}}};
}

QJsonObject task(const QString &id, qint64 revision, const QString &title = u"Fix"_s)
{
    return {{u"id"_s, id},
            {u"revision"_s, revision},
            {u"request"_s,
             QJsonObject{{u"title"_s, title},
                         {u"intentKind"_s, u"bug"_s},
                         {u"sources"_s, QJsonArray{QJsonObject{{u"inputId"_s, u"i1"_s},
                                                               {u"relation"_s, u"origin"_s}}}},
                         {u"executionAuthorizationInputId"_s, u"i1"_s},
                         {u"completionPolicy"_s, u"explicit-resolution"_s}}},
            {u"snapshot"_s, snapshot()},
            {u"createdAt"_s, 1},
            {u"updatedAt"_s, 2}};
}

QJsonObject run(const QString &id, qint64 version, qint64 epoch = 1, bool occupied = false)
{
    return {{u"id"_s, id},
            {u"taskId"_s, u"t1"_s},
            {u"taskRevision"_s, 1},
            {u"attempt"_s, 1},
            {u"version"_s, version},
            {u"state"_s, u"parked"_s},
            {u"authorityEpoch"_s, epoch},
            {u"occupied"_s, occupied},
            {u"active"_s, false},
            {u"snapshot"_s, snapshot()},
            {u"createdAt"_s, 1},
            {u"updatedAt"_s, 2}};
}

QJsonObject input(const QString &body = u"please"_s)
{
    return {{u"id"_s, u"i1"_s},
            {u"source"_s, QJsonObject{{u"kind"_s, u"inbox"_s},
                                      {u"conversationId"_s, u"c"_s},
                                      {u"messageId"_s, u"m"_s}}},
            {u"body"_s, body},
            {u"bodyHash"_s, u"h"_s},
            {u"executionRequested"_s, true},
            {u"createdAt"_s, 3}};
}

QJsonObject view(QJsonArray tasks, QJsonArray runs = {}, QJsonArray inputs = {})
{
    return {{u"tasks"_s, tasks},
            {u"runs"_s, runs},
            {u"inputs"_s, inputs},
            {u"resolutions"_s, QJsonArray()}};
}

LocalTaskTraceView decoded(const QJsonObject &json)
{
    const auto parsed = LocalTaskTraceView::fromJson(json);
    if (!parsed)
        qWarning() << parsed.error().description;
    return parsed.value_or(LocalTaskTraceView{});
}

} // namespace

class LocalTaskTraceTest : public QObject
{
    Q_OBJECT

private slots:
    void viewsDecodeStrictly_data()
    {
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("empty lists") << view({}) << true;
        QTest::newRow("no inputs list") << QJsonObject{{u"tasks"_s, QJsonArray()},
                                                       {u"runs"_s, QJsonArray()},
                                                       {u"resolutions"_s, QJsonArray()}}
                                        << false;
        QTest::newRow("a whole task and run")
            << view({task(u"t1"_s, 1)}, {run(u"r1"_s, 1)}, {input()}) << true;
        QJsonObject noRequest = task(u"t1"_s, 1);
        noRequest.insert(u"request"_s, QJsonValue::Null);
        QTest::newRow("a null request is absent") << view({noRequest}) << true;
        QJsonObject paused = run(u"r1"_s, 1);
        paused.insert(u"state"_s, u"paused"_s);
        QTest::newRow("an unknown run state") << view({}, {paused}) << false;
        QJsonObject numeric = run(u"r1"_s, 1);
        numeric.insert(u"occupied"_s, 1);
        QTest::newRow("a number for a boolean") << view({}, {numeric}) << false;
        QJsonObject textual = task(u"t1"_s, 1);
        textual.insert(u"revision"_s, u"3"_s);
        QTest::newRow("a text for an integer") << view({textual}) << false;
        QJsonObject review = run(u"r1"_s, 1);
        review.insert(u"result"_s, QJsonObject{{u"resultId"_s, u"x"_s},
                                               {u"summary"_s, u"s"_s},
                                               {u"artifacts"_s, QJsonArray()},
                                               {u"requirements"_s,
                                                QJsonArray{QJsonObject{{u"id"_s, u"r1"_s},
                                                                       {u"status"_s, u"notDone"_s},
                                                                       {u"evidence"_s, u"e"_s}}}}});
        QTest::newRow("a requirement status in the wrong spelling") << view({}, {review}) << false;
        QJsonObject managed = run(u"r1"_s, 1);
        managed.insert(u"managed"_s, u"text"_s);
        QTest::newRow("a managed document that is no object") << view({}, {managed}) << false;
        const QJsonObject display{{u"schema"_s, u"managed_run_display.v1"_s},
                                  {u"backend"_s, u"managed-instance.v1"_s},
                                  {u"backendConfigHash"_s, QString(64, u'0')},
                                  {u"resourceDisposition"_s, u"retained-unknown"_s},
                                  {u"resources"_s, QJsonArray()}};
        managed.insert(u"managed"_s, display);
        QTest::newRow("a managed document that keeps its rules") << view({}, {managed}) << true;
        QJsonObject broken = display;
        broken.insert(u"backendConfigHash"_s, QString(64, u'A'));
        managed.insert(u"managed"_s, broken);
        QTest::newRow("a managed document that breaks them (the whole view fails)")
            << view({}, {managed}) << false;
    }

    void viewsDecodeStrictly()
    {
        QFETCH(QJsonObject, json);
        QFETCH(bool, decodes);
        QCOMPARE(bool(LocalTaskTraceView::fromJson(json)), decodes);
    }

    void runVerdictsForATask_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("runRevision");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("decision"); // empty: no review
        QTest::addColumn<qint64>("taskRevision");
        QTest::addColumn<bool>("approved");
        QTest::addColumn<bool>("historical");

        QTest::newRow("succeeded and approved, current revision")
            << u"succeeded"_s << 4ll << true << u"approve"_s << 4ll << true << false;
        QTest::newRow("the task moved on: history, no longer approved")
            << u"succeeded"_s << 4ll << true << u"approve"_s << 5ll << false << true;
        QTest::newRow("approving review while still in review")
            << u"review"_s << 4ll << true << u"approve"_s << 4ll << false << false;
        QTest::newRow("succeeded and approved without a result")
            << u"succeeded"_s << 4ll << false << u"approve"_s << 4ll << false << false;
        QTest::newRow("rejected") << u"succeeded"_s << 4ll << true << u"reject"_s << 4ll << false
                                  << false;
        QTest::newRow("no review")
            << u"succeeded"_s << 4ll << true << QString() << 4ll << false << false;
        QTest::newRow("an older failed run with a result is history")
            << u"failed"_s << 2ll << true << QString() << 4ll << false << true;
        QTest::newRow("an older run without a result is not")
            << u"failed"_s << 2ll << false << QString() << 4ll << false << false;
        QTest::newRow("a run of a later revision is neither")
            << u"succeeded"_s << 5ll << true << u"approve"_s << 4ll << false << false;
    }

    void runVerdictsForATask()
    {
        QFETCH(QString, state);
        QFETCH(qint64, runRevision);
        QFETCH(bool, result);
        QFETCH(QString, decision);
        QFETCH(qint64, taskRevision);
        QFETCH(bool, approved);
        QFETCH(bool, historical);
        QJsonObject json = run(u"r1"_s, 1);
        json.insert(u"state"_s, state);
        json.insert(u"taskRevision"_s, runRevision);
        if (result)
            json.insert(u"result"_s, QJsonObject{{u"resultId"_s, u"x"_s},
                                                 {u"summary"_s, u"s"_s},
                                                 {u"artifacts"_s, QJsonArray()},
                                                 {u"requirements"_s, QJsonArray()}});
        if (!decision.isEmpty())
            json.insert(u"review"_s,
                        QJsonObject{{u"decision"_s, decision}, {u"evidence"_s, u"e"_s}});
        const LocalTaskTraceView traced = decoded(view({task(u"t1"_s, taskRevision)}, {json}));
        QCOMPARE(traced.runs.size(), 1);
        QCOMPARE(traced.runs.first().isExecutionReviewApproved(traced.tasks.first()), approved);
        QCOMPARE(traced.runs.first().hasHistoricalResult(traced.tasks.first()), historical);
        // Another task of the same revision has neither.
        const LocalTaskTraceView other = decoded(view({task(u"t2"_s, taskRevision)}));
        QVERIFY(!traced.runs.first().isExecutionReviewApproved(other.tasks.first()));
        QVERIFY(!traced.runs.first().hasHistoricalResult(other.tasks.first()));
    }

    void extraKeysAreNotPartOfARecord()
    {
        QJsonObject extra = run(u"r1"_s, 1);
        extra.insert(u"note"_s, u"ignored"_s);
        QCOMPARE(decoded(view({}, {extra})), decoded(view({}, {run(u"r1"_s, 1)})));
        QVERIFY(decoded(view({task(u"a"_s, 1), task(u"b"_s, 1)})) !=
                decoded(view({task(u"b"_s, 1), task(u"a"_s, 1)})));
    }

    void merging_data()
    {
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<std::optional<MergeError>>("error");
        QTest::addColumn<qint64>("revision"); // of t1 afterwards
        // The first view holds t1 at revision 3, run r1 at version 5 and input i1.
        using Error = std::optional<MergeError>;
        QTest::newRow("lower revision ignored")
            << view({task(u"t1"_s, 2, u"Old"_s)}) << Error() << qint64(3);
        QTest::newRow("same revision, other title")
            << view({task(u"t1"_s, 3, u"Other"_s)}) << Error(MergeError::ConflictingVersion)
            << qint64(3);
        QTest::newRow("higher revision replaces")
            << view({task(u"t1"_s, 4, u"New"_s)}) << Error() << qint64(4);
        QTest::newRow("same version, other occupancy")
            << view({task(u"t1"_s, 9)}, {run(u"r1"_s, 5, 1, true)})
            << Error(MergeError::ConflictingVersion) << qint64(3);
        QTest::newRow("another epoch")
            << view({task(u"t1"_s, 9)}, {run(u"r2"_s, 1), run(u"r3"_s, 1, 2)})
            << Error(MergeError::EpochMismatch) << qint64(3);
        QTest::newRow("an input changed") << view({}, {}, {input(u"changed"_s)})
                                          << Error(MergeError::ConflictingVersion) << qint64(3);
        QTest::newRow("the same input again") << view({}, {}, {input()}) << Error() << qint64(3);
        QTest::newRow("one view lists a revision twice")
            << view({task(u"t1"_s, 4, u"A"_s), task(u"t1"_s, 4, u"B"_s)})
            << Error(MergeError::ConflictingVersion) << qint64(3);
    }

    void merging()
    {
        QFETCH(QJsonObject, second);
        QFETCH(std::optional<MergeError>, error);
        QFETCH(qint64, revision);
        LocalTaskTraceProjection projection(kScope);
        QVERIFY(projection.merge(decoded(view({task(u"t1"_s, 3)}, {run(u"r1"_s, 5)}, {input()})),
                                 kScope));
        const LocalTaskTraceProjection before = projection;
        const auto merged = projection.merge(decoded(second), kScope);
        QCOMPARE(merged ? std::optional<MergeError>() : std::optional(merged.error()), error);
        if (error)
            QCOMPARE(projection, before); // nothing of a failed view stays
        QCOMPARE(projection.tasks().at(u"t1"_s).revision, revision);
        QCOMPARE(projection.runs().count(u"r1"_s), 1u);
    }

    void scopesMustMatch_data()
    {
        QTest::addColumn<LocalTaskTraceScope>("scope");
        QTest::newRow("other epoch") << LocalTaskTraceScope{u"42"_s, 7, u"core"_s, 2};
        QTest::newRow("other account") << LocalTaskTraceScope{u"43"_s, 7, u"core"_s, 1};
        QTest::newRow("other team") << LocalTaskTraceScope{u"42"_s, 7, u"ops"_s, 1};
    }

    void scopesMustMatch()
    {
        QFETCH(LocalTaskTraceScope, scope);
        LocalTaskTraceProjection projection(kScope);
        const auto merged = projection.merge(decoded(view({})), scope);
        QVERIFY(!merged);
        QCOMPARE(merged.error(), MergeError::ScopeMismatch);
    }
};

QTEST_GUILESS_MAIN(LocalTaskTraceTest)
#include "LocalTaskTraceTest.moc"
