#include "RelayClientFixture.h"

#include <BrivaneCore/Endpoints.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace RelayClientCore;
using namespace RelayClientCore::Testing;

namespace {

using Request = FakeRelayRoutes::Request;

constexpr auto kEntry = R"({"id":"r-1","timestamp":"2026-01-02T03:04:05Z",)"
                        R"("beforeTokensPerTurn":900,"afterTokensPerTurn":600,"tokensSaved":250,)"
                        R"("itemsFixed":[{"title":"Trim","path":"/a/CLAUDE.md"}],)"
                        R"("backupDir":null,"restorable":true})";

constexpr auto kQuotas = R"({"machineId":"m-2","machineName":"Studio",)"
                         R"("collectedAt":"2026-12-19T10:00:00Z","hasLowQuota":true,)"
                         R"("lowQuotaThresholdPct":15,"agents":[{"kind":"alpha",)"
                         R"("displayName":"Alpha","installed":true,"version":"2.1",)"
                         R"("authMode":null,"authLabel":"Plan","accountHint":"a@b",)"
                         R"("windows":[{"id":"5h","label":"5 hours","remainingPct":9.5,)"
                         R"("resetIn":"1h20m"}]}]})";

constexpr auto kReport = R"({"roots":[],"totalEstTokensPerTurn":1800,"unreadable":[],)"
                         R"("findings":[{"id":"skills.shared-inode","title":"Shared",)"
                         R"("severity":"warn","tier":1,"estTokensPerTurn":40}],"tier1":[],)"
                         R"("integrity":{"status":"corrupted","modified":[],)"
                         R"("missing":[{"path":"/h/hooks.json"}],"unwritable":[]}})";

bool refusedAsBadURL(const RelayFailure &failure)
{
    const auto *refused = std::get_if<RelayCallRefused>(&failure);
    return refused && refused->code == RelayCallRefused::Code::BadURL;
}

} // namespace

class RelayClientHarnessTest : public QObject
{
    Q_OBJECT

private slots:
    void machineRequestsSkipCachesAndWaitTwelveSeconds()
    {
        RelayClientFixture fixture;
        const auto relay = fixture.client();
        const auto request =
            relay->makeMachineRequest(BrivaneCore::Endpoints::harnessFix, 5, "POST");
        QVERIFY(request);
        QCOMPARE(request->request.transferTimeout(), 12000);
        QCOMPARE(request->request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
                 int(QNetworkRequest::AlwaysNetwork));
        QCOMPARE(request->url().query(), u"daemonId=5"_s);
        QVERIFY(!request->body);
    }

    void machineCallsRequests_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("quotas") << u"quotas"_s << QByteArray("GET") << u"/api/agent-quotas"_s
                                << u"daemonId=3"_s << QByteArray(kQuotas);
        QTest::newRow("audit") << u"audit"_s << QByteArray("GET") << u"/api/harness/audit"_s
                               << u"daemonId=3"_s << QByteArray(kReport);
        QTest::newRow("fix") << u"fix"_s << QByteArray("POST") << u"/api/harness/fix"_s
                             << u"daemonId=3"_s
                             << QByteArray(R"({"appliedCount":2,"skippedCount":1,"after":)") +
                                    kReport + "}";
        QTest::newRow("history") << u"history"_s << QByteArray("GET") << u"/api/harness/history"_s
                                 << u"daemonId=3"_s << QByteArray("[") + kEntry + "]";
        QTest::newRow("reset") << u"reset"_s << QByteArray("POST") << u"/api/harness/reset"_s
                               << u"daemonId=3"_s
                               << QByteArray(R"({"status":"drifted","restored":["/a"]})");
        QTest::newRow("rollback")
            << u"rollback"_s << QByteArray("POST") << u"/api/harness/rollback"_s
            << u"daemonId=3&repairId=r_1-A"_s
            << QByteArray(R"({"restored":[],"conflicts":[{"originalPath":"/c"}],"failed":[]})");
    }

    void machineCallsRequests()
    {
        QFETCH(QString, call);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QByteArray, reply);
        RelayClientFixture fixture;
        fixture.relay.answer(method, path, 200, reply);
        fixture.tokens->save(u"tok"_s);
        const auto relay = fixture.client();
        if (call == u"quotas"_s) {
            const auto quotas = finishWithin(relay->fetchAgentQuotas(3)).value();
            QVERIFY(quotas);
            QCOMPARE(quotas->machineName, u"Studio"_s);
            QVERIFY(quotas->hasLowQuota);
            QCOMPARE(quotas->lowQuotaThresholdPct, 15.0);
            const auto &agent = quotas->agents.first();
            QVERIFY(agent.installed && !agent.authMode);
            QCOMPARE(agent.accountHint, std::optional<QString>(u"a@b"_s));
            QCOMPARE(agent.windows.first().remainingPct, 9.5);
            QCOMPARE(agent.windows.first().resetIn, std::optional<QString>(u"1h20m"_s));
        } else if (call == u"audit"_s) {
            const auto report = finishWithin(relay->fetchHarnessHealth(3)).value();
            QVERIFY(report);
            QCOMPARE(report->totalEstTokensPerTurn, 1800);
            QCOMPARE(report->findings.first().id, u"skills.shared-inode"_s);
            QCOMPARE(report->integrity->status, BrivaneCore::HarnessIntegrity::Status::Corrupted);
            QCOMPARE(report->integrity->missing.first().path, u"/h/hooks.json"_s);
            QVERIFY(!report->agentProfiles);
        } else if (call == u"fix"_s) {
            const auto fixed = finishWithin(relay->fixHarness(3)).value();
            QVERIFY(fixed);
            QCOMPARE(fixed->appliedCount, 2);
            QCOMPARE(fixed->skippedCount, 1);
            QCOMPARE(fixed->after.totalEstTokensPerTurn, 1800);
        } else if (call == u"history"_s) {
            const auto history = finishWithin(relay->fetchHarnessRepairHistory(3)).value();
            QVERIFY(history);
            QCOMPARE(history->size(), 1);
            QCOMPARE(history->first().tokensSaved, 250);
            QCOMPARE(history->first().itemsFixed.first().path, u"/a/CLAUDE.md"_s);
            QVERIFY(!history->first().backupDir && !history->first().rolledBackAt);
        } else if (call == u"reset"_s) {
            const auto receipt = finishWithin(relay->resetHarness(3)).value();
            QVERIFY(receipt);
            QCOMPARE(receipt->status, BrivaneCore::HarnessIntegrity::Status::Drifted);
            QCOMPARE(receipt->restored, QList<QString>{u"/a"_s});
            QVERIFY(!receipt->backedUpTo);
        } else {
            const auto result = finishWithin(relay->rollbackHarness(3, u"r_1-A"_s)).value();
            QVERIFY(result);
            QCOMPARE(result->conflicts.first().originalPath, u"/c"_s);
        }
        QCOMPARE(fixture.relay.requests().size(), 1);
        const Request sent = fixture.relay.requests().first();
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.query, query);
        QVERIFY(sent.body.isEmpty());
        QCOMPARE(sent.header("Authorization"), std::optional<QByteArray>("Bearer tok"));
        QVERIFY(sent.header("X-Vaskel-Client"));
        QVERIFY(!sent.header("If-None-Match"));
    }

    void badIdentifiersAreRefusedBeforeSending_data()
    {
        QTest::addColumn<qint64>("daemonID");
        QTest::addColumn<std::optional<QString>>("repairID");
        QTest::newRow("daemon 0") << qint64(0) << std::optional<QString>();
        QTest::newRow("negative daemon") << qint64(-4) << std::optional<QString>();
        QTest::newRow("empty repair") << qint64(2) << std::optional<QString>(u""_s);
        QTest::newRow("81 characters") << qint64(2) << std::optional<QString>(QString(81, u'a'));
        QTest::newRow("dot") << qint64(2) << std::optional<QString>(u"a.b"_s);
        QTest::newRow("slash") << qint64(2) << std::optional<QString>(u"a/b"_s);
        QTest::newRow("space") << qint64(2) << std::optional<QString>(u"a b"_s);
        QTest::newRow("bad repair and daemon 0") << qint64(0) << std::optional<QString>(u".."_s);
    }

    void badIdentifiersAreRefusedBeforeSending()
    {
        QFETCH(qint64, daemonID);
        QFETCH(std::optional<QString>, repairID);
        RelayClientFixture fixture;
        const auto relay = fixture.client();
        if (repairID) {
            const auto result = finishWithin(relay->rollbackHarness(daemonID, *repairID)).value();
            QVERIFY(!result && refusedAsBadURL(result.error()));
        } else {
            const auto history = finishWithin(relay->fetchHarnessRepairHistory(daemonID)).value();
            QVERIFY(!history && refusedAsBadURL(history.error()));
            const auto reset = finishWithin(relay->resetHarness(daemonID)).value();
            QVERIFY(!reset && refusedAsBadURL(reset.error()));
            const auto quotas = finishWithin(relay->fetchAgentQuotas(daemonID)).value();
            QVERIFY(!quotas && refusedAsBadURL(quotas.error()));
            const auto audit = finishWithin(relay->fetchHarnessHealth(daemonID)).value();
            QVERIFY(!audit && refusedAsBadURL(audit.error()));
            const auto fixed = finishWithin(relay->fixHarness(daemonID)).value();
            QVERIFY(!fixed && refusedAsBadURL(fixed.error()));
        }
        QVERIFY(fixture.relay.requests().isEmpty());
    }

    void aRepairIdOfEightyCharactersIsSent()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("POST", u"/api/harness/rollback"_s, 200,
                             R"({"restored":[],"conflicts":[],"failed":[]})");
        const QString id = QString(79, u'Z') + u'9';
        QVERIFY(finishWithin(fixture.client()->rollbackHarness(1, id)).value());
        QCOMPARE(fixture.relay.requests().first().query, u"daemonId=1&repairId="_s + id);
    }

    void machineReplyFailures()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/harness/history"_s, 200, "[]");
        const auto relay = fixture.client();
        const auto empty = finishWithin(relay->fetchHarnessRepairHistory(1)).value();
        QVERIFY(empty && empty->isEmpty());

        fixture.relay.answer("GET", u"/api/harness/history"_s, 200, "{}");
        const auto object = finishWithin(relay->fetchHarnessRepairHistory(1)).value();
        QVERIFY(!object && std::holds_alternative<BrivaneCore::DecodeError>(object.error()));

        fixture.relay.answer("POST", u"/api/harness/reset"_s, 200, R"({"status":"intact"})");
        QVERIFY(!finishWithin(relay->resetHarness(1)).value());

        fixture.relay.answer("POST", u"/api/harness/reset"_s, 502, R"({"error":"daemon offline"})");
        const auto offline = finishWithin(relay->resetHarness(1)).value();
        QVERIFY(!offline);
        QCOMPARE(std::get<RelayError>(offline.error()).message, u"daemon offline"_s);
    }

    void healthAndQuotaReplyFailures_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("relayError");
        QTest::newRow("quotas without agents")
            << u"quotas"_s << 200
            << QByteArray(R"({"machineId":"m","machineName":"n","collectedAt":"t",)"
                          R"("hasLowQuota":false,"lowQuotaThresholdPct":10})")
            << QString();
        QTest::newRow("quotas as an array") << u"quotas"_s << 200 << QByteArray("[]") << QString();
        QTest::newRow("quotas refused")
            << u"quotas"_s << 404 << QByteArray(R"({"error":"daemon_not_found"})")
            << u"daemon_not_found"_s;
        QTest::newRow("audit without tier1")
            << u"audit"_s << 200
            << QByteArray(R"({"roots":[],"totalEstTokensPerTurn":0,"findings":[],)"
                          R"("unreadable":[]})")
            << QString();
        QTest::newRow("audit with an unknown integrity")
            << u"audit"_s << 200 << QByteArray(kReport).replace("\"corrupted\"", "\"intact\"")
            << QString();
        QTest::newRow("audit not json")
            << u"audit"_s << 200 << QByteArray("{\"roots\":") << QString();
        QTest::newRow("audit daemon offline")
            << u"audit"_s << 502 << QByteArray(R"({"error":"daemon offline"})")
            << u"daemon offline"_s;
        QTest::newRow("fix without a report")
            << u"fix"_s << 200 << QByteArray(R"({"appliedCount":0,"skippedCount":0})") << QString();
        QTest::newRow("fix with a broken report")
            << u"fix"_s << 200
            << QByteArray(R"({"appliedCount":0,"skippedCount":0,"after":{"roots":[]}})")
            << QString();
        QTest::newRow("fix refused")
            << u"fix"_s << 409 << QByteArray(R"({"error":"busy"})") << u"busy"_s;
    }

    void healthAndQuotaReplyFailures()
    {
        QFETCH(QString, call);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, relayError);
        RelayClientFixture fixture;
        const QByteArray method = call == u"fix"_s ? "POST" : "GET";
        const QString path = call == u"quotas"_s  ? u"/api/agent-quotas"_s
                             : call == u"audit"_s ? u"/api/harness/audit"_s
                                                  : u"/api/harness/fix"_s;
        fixture.relay.answer(method, path, status, reply);
        const auto relay = fixture.client();
        std::optional<RelayFailure> failure;
        if (call == u"quotas"_s) {
            const auto quotas = finishWithin(relay->fetchAgentQuotas(7)).value();
            QVERIFY(!quotas);
            failure = quotas.error();
        } else if (call == u"audit"_s) {
            const auto report = finishWithin(relay->fetchHarnessHealth(7)).value();
            QVERIFY(!report);
            failure = report.error();
        } else {
            const auto fixed = finishWithin(relay->fixHarness(7)).value();
            QVERIFY(!fixed);
            failure = fixed.error();
        }
        if (relayError.isEmpty()) {
            QVERIFY(std::holds_alternative<BrivaneCore::DecodeError>(*failure));
        } else {
            const auto &error = std::get<RelayError>(*failure);
            QCOMPARE(error.status, status);
            QCOMPARE(error.message, relayError);
        }
        QCOMPARE(fixture.relay.requestsTo(path).size(), 1);
        QCOMPARE(fixture.relay.requestsTo(u"/api/devices/enroll"_s).size(), 0);
    }

    void routingProjectIsAQueryValue_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("query");
        QTest::newRow("spaces") << u"my app"_s << u"project=my%20app"_s;
        QTest::newRow("slash unescaped") << u"/work/app"_s << u"project=/work/app"_s;
        QTest::newRow("query delimiters escaped")
            << u"a&b=c#d+e"_s << u"project=a%26b%3Dc%23d%2Be"_s;
        QTest::newRow("every project") << u"*"_s << u"project=*"_s;
    }

    void routingProjectIsAQueryValue()
    {
        QFETCH(QString, project);
        QFETCH(QString, query);
        RelayClientFixture fixture;
        fixture.relay.answer("GET", u"/api/routing-config"_s, 200,
                             R"({"config":{"project":"p","main":"codex"}})");
        const auto config = finishWithin(fixture.client()->fetchRoutingConfig(project)).value();
        QVERIFY(config);
        QCOMPARE(config->main, u"codex"_s);
        QCOMPARE(fixture.relay.requests().first().query, query);
    }

    void routingConfigWrite()
    {
        RelayClientFixture fixture;
        fixture.relay.answer("PUT", u"/api/routing-config"_s, 200,
                             R"({"config":{"project":"my app","main":"claude","updatedAt":99}})");
        BrivaneCore::RoutingConfig config;
        config.project = u"my app"_s;
        config.agents[u"codex"_s] =
            BrivaneCore::RoutingAgentConfig{40, BrivaneCore::RoutingDifficulty::Heavy, true};
        config.updatedAt = 5;
        bool boardAsked = false;
        const auto relay = fixture.client(
            RelayClient::Credential::keychain(),
            [&boardAsked](RelayRequest) -> QCoro::Task<RelayResult<RelayExchange>> {
                boardAsked = true;
                co_return std::unexpected(RelayFailure(BoardSourceUnavailable{u"no"_s}));
            });
        const auto stored = finishWithin(relay->putRoutingConfig(config)).value();
        QVERIFY(stored);
        QCOMPARE(stored->updatedAt, 99.0);
        QVERIFY(!boardAsked);
        const Request sent = fixture.relay.requests().first();
        QCOMPARE(sent.query, u"project=my%20app"_s);
        QCOMPARE(
            sent.json(),
            (QJsonObject{
                {u"project"_s, u"my app"_s},
                {u"main"_s, u"claude"_s},
                {u"agents"_s, QJsonObject{{u"codex"_s, QJsonObject{{u"weight"_s, 40},
                                                                   {u"maxDifficulty"_s, u"heavy"_s},
                                                                   {u"enabled"_s, true}}}}},
                {u"updatedAt"_s, 5}}));

        fixture.relay.answer("PUT", u"/api/routing-config"_s, 403,
                             R"({"error":"device_not_approved","status":"none"})");
        const auto refused = finishWithin(relay->putRoutingConfig(config)).value();
        QVERIFY(!refused);
        QCOMPARE(std::get<RelayError>(refused.error()).status, 403);
        QCOMPARE(fixture.relay.requestsTo(u"/api/devices/enroll"_s).size(), 0);
    }
};

QTEST_GUILESS_MAIN(RelayClientHarnessTest)
#include "RelayClientHarnessTest.moc"
