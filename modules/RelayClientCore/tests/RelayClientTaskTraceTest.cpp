// One scope's task trace: refused before sending for a bad scope or another account, its
// address, and a reply accepted only when it merges into an empty projection of the scope.
#include "RelayClientFixture.h"
#include "RelayFailureText.h"

#include <QJsonArray>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace RelayClientCore;
using namespace RelayClientCore::Testing;
using BrivaneCore::LocalTaskTraceScope;

Q_DECLARE_METATYPE(LocalTaskTraceScope)

namespace {

const QString kAccount42 = tokenFor(R"({"user_id":42})");
const QString kAccount43 = tokenFor(R"({"user_id":43})");
const LocalTaskTraceScope kScope{u"42"_s, 7, u"core"_s, 1};

QJsonObject snapshot()
{
    return {{u"brief"_s, u"b"_s}, {u"requirements"_s, QJsonArray()}};
}

QJsonObject task(qint64 revision, const QString &brief = u"b"_s)
{
    QJsonObject shot = snapshot();
    shot.insert(u"brief"_s, brief);
    return {{u"id"_s, u"t1"_s},
            {u"revision"_s, revision},
            {u"snapshot"_s, shot},
            {u"createdAt"_s, 1},
            {u"updatedAt"_s, 2}};
}

QJsonObject run(qint64 epoch)
{
    return {{u"id"_s, u"r1"_s},
            {u"taskId"_s, u"t1"_s},
            {u"taskRevision"_s, 1},
            {u"attempt"_s, 1},
            {u"version"_s, 1},
            {u"state"_s, u"running"_s},
            {u"authorityEpoch"_s, epoch},
            {u"occupied"_s, true},
            {u"active"_s, true},
            {u"snapshot"_s, snapshot()},
            {u"createdAt"_s, 1},
            {u"updatedAt"_s, 2}};
}

QByteArray view(const QJsonArray &tasks, const QJsonArray &runs)
{
    return QJsonDocument(QJsonObject{{u"tasks"_s, tasks},
                                     {u"runs"_s, runs},
                                     {u"inputs"_s, QJsonArray()},
                                     {u"resolutions"_s, QJsonArray()}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

class RelayClientTaskTraceTest : public QObject
{
    Q_OBJECT

private slots:
    void badScopesAreNotSent_data()
    {
        QTest::addColumn<LocalTaskTraceScope>("scope");
        QTest::addColumn<QString>("expected");
        const QString invalid = failureText(DelegatedWorkReadError::InvalidScope);
        const QString mismatch = failureText(DelegatedWorkReadError::AccountMismatch);
        QTest::newRow("epoch 2") << LocalTaskTraceScope{u"42"_s, 7, u"core"_s, 2} << invalid;
        QTest::newRow("daemon 0") << LocalTaskTraceScope{u"42"_s, 0, u"core"_s, 1} << invalid;
        QTest::newRow("team ..") << LocalTaskTraceScope{u"42"_s, 7, u".."_s, 1} << invalid;
        QTest::newRow("team with a query")
            << LocalTaskTraceScope{u"42"_s, 7, u"a?authorityEpoch=2"_s, 1} << invalid;
        QTest::newRow("account with a leading zero")
            << LocalTaskTraceScope{u"042"_s, 7, u"core"_s, 1} << mismatch;
        QTest::newRow("another account")
            << LocalTaskTraceScope{u"43"_s, 7, u"core"_s, 1} << mismatch;
    }

    void badScopesAreNotSent()
    {
        QFETCH(LocalTaskTraceScope, scope);
        QFETCH(QString, expected);
        RelayClientFixture fixture;
        fixture.tokens->save(kAccount42);
        const auto trace = finishWithin(fixture.client()->fetchLocalTaskTrace(scope));
        QVERIFY(trace);
        QCOMPARE(outcomeText(*trace), expected);
        QVERIFY(fixture.relay.requests().isEmpty());
    }

    void theTraceMustFitItsScope_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("expected");
        using MergeError = BrivaneCore::LocalTaskTraceProjection::MergeError;
        QTest::newRow("fits") << view({task(1)}, {run(1)}) << u"ok"_s;
        QTest::newRow("a run of another epoch")
            << view({task(1)}, {run(2)}) << failureText(MergeError::EpochMismatch);
        QTest::newRow("one revision twice with other content")
            << view({task(1), task(1, u"other"_s)}, {})
            << failureText(MergeError::ConflictingVersion);
        QTest::newRow("the same record twice") << view({task(1), task(1)}, {}) << u"ok"_s;
        QTest::newRow("no resolutions list")
            << QByteArray(R"({"tasks":[],"runs":[],"inputs":[]})") << u"DecodeError"_s;
    }

    void theTraceMustFitItsScope()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        RelayClientFixture fixture;
        fixture.tokens->save(kAccount42);
        fixture.relay.answer("GET", u"/api/local-execution/projections/7/core"_s, 200, reply);
        const auto trace = finishWithin(fixture.client()->fetchLocalTaskTrace(kScope));
        QVERIFY(trace);
        QVERIFY2(outcomeText(*trace).startsWith(expected), qPrintable(outcomeText(*trace)));
        const FakeRelayRoutes::Request sent = fixture.relay.requests().first();
        QCOMPARE(sent.query, u"authorityEpoch=1"_s);
        QCOMPARE(sent.header("Authorization"),
                 std::optional<QByteArray>("Bearer " + kAccount42.toUtf8()));
        QCOMPARE(sent.header("X-Vaskel-Inbox-Caps"), std::optional<QByteArray>("answer-marker"));
        if (*trace)
            QCOMPARE((*trace)->tasks.first().id, u"t1"_s);
    }

    void anAccountSwitchInFlightFails()
    {
        RelayClientFixture fixture;
        fixture.tokens->save(kAccount42);
        const auto tokens = fixture.tokens;
        fixture.relay.route("GET", u"/api/local-execution/projections/7/core"_s,
                            [tokens](const FakeRelayRoutes::Request &) {
                                tokens->save(kAccount43);
                                return FakeRelayRoutes::Reply{200, view({}, {}), {}};
                            });
        const auto trace = finishWithin(fixture.client()->fetchLocalTaskTrace(kScope));
        QVERIFY(trace);
        QCOMPARE(outcomeText(*trace), failureText(DelegatedWorkReadError::CredentialChanged));
    }
};

QTEST_GUILESS_MAIN(RelayClientTaskTraceTest)
#include "RelayClientTaskTraceTest.moc"
