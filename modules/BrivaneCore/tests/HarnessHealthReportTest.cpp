#include <BrivaneCore/HarnessHealthReport.h>
#include <BrivaneCore/HarnessRepairRecords.h>
#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

using namespace BrivaneCore;
using namespace BrivaneCore::Testing;
using namespace Qt::StringLiterals;

namespace {

constexpr auto kIssue = R"({"id":"ctx.large","severity":"warn","title":"Large context",)"
                        R"("detail":"p90 near the window","paths":["/w/AGENTS.md"],"metric":0.9,)"
                        R"("recommendation":"Trim the entry document"})";

// One report that fills every record once.
QByteArray fullReport()
{
    const QByteArray issue(kIssue);
    return R"({"roots":[{"agent":"alpha","root":"/h/.alpha/skills","estTokensPerTurn":120,)"
           R"("entries":[{"name":"lint","entryPath":"/h/.alpha/skills/lint/SKILL.md",)"
           R"("descriptionBytes":300}]}],)"
           R"("totalEstTokensPerTurn":4200,)"
           R"("findings":[{"id":"skills.duplicate-copy","title":"Duplicate skill",)"
           R"("severity":"warn","tier":1,"detail":"two copies","paths":["/a","/b"],)"
           R"("estTokensPerTurn":80,"topItems":[{"name":"lint","estTokensPerTurn":80}]},)"
           R"({"id":"skills.duplicate-copy","title":"Second copy","severity":"Loud","tier":2,)"
           R"("estTokensPerTurn":5}],)"
           R"("tier1":[{"id":"hooks.health.slow","title":"Slow hook","severity":"error",)"
           R"("tier":1,"estTokensPerTurn":0}],)"
           R"("unreadable":[{"path":"/h/secret"}],)"
           R"("integrity":{"status":"drifted","modified":[{"path":"/h/.alpha/settings.json"}],)"
           R"("missing":[],"unwritable":[]},)"
           R"("agentProfiles":[{"agent":"alpha","label":"Alpha","detected":true,)"
           R"("status":"warn","staticTokens":3000,"skillTokens":1200,)"
           R"("entryDocs":["/w/AGENTS.md"],"skillRoots":["/h/.alpha/skills"],"hookCount":2,)"
           R"("hooksMissingTimeout":1,"mcpServers":["files"],"zombieMcpServers":["old"],)"
           R"("issues":[)" +
           issue +
           R"(],"recommendations":["Add time-outs"],)"
           R"("awaitingNewSessions":false,"lastOptimizedAt":"2026-12-01T10:00:00Z"}],)"
           R"("dynamicContext":[{"agent":"alpha","status":"ok","sessionsSampled":4,)"
           R"("turnsSampled":40,"medianInputTokens":9000,"p90InputTokens":15000,)"
           R"("maxInputTokens":20000,"realToStaticRatio":3,"cacheReadMedian":7000,)"
           R"("contextWindow":200000,"p90WindowRatio":0.075,"issues":[],"recommendations":[]},)"
           R"({"agent":"alpha","status":"second","sessionsSampled":0,"turnsSampled":0,)"
           R"("issues":[],"recommendations":[]}],)"
           R"("hookSafety":[{"agent":"alpha","detected":true,"status":"warn",)"
           R"("settingsPaths":["/h/.alpha/settings.json"],"totalHooks":2,)"
           R"("hooksMissingTimeout":1,"byMatcher":[{"matcher":"Bash","count":2}],)"
           R"("bloatFindings":[{"path":"/h/.alpha/settings.json","event":"SessionStart",)"
           R"("matcher":"*","reason":"prints the whole log"}],"issues":[],)"
           R"("recommendations":[]}],)"
           R"("mcpAudit":[{"agent":"alpha","status":"ok","configured":[{"server":"files",)"
           R"("source":"user"}],"used":["files"],"zombies":[],"callsSampled":12,"issues":[],)"
           R"("recommendations":[]}],)"
           R"("runtimeSignals":[{"agent":"alpha","status":"critical","sessionsSampled":4,)"
           R"("turnsSampled":40,"rateLimitCount":3,"overloadedCount":1,"preToolUseErrors":2,)"
           R"("providerErrors":0,"issues":[)" +
           issue +
           R"(],"recommendations":["Slow down"]}],)"
           R"("schema":"ignored"})";
}

const QJsonObject kFull = parseObject(fullReport());
const QJsonObject kSmallest = parseObject(
    R"({"roots":[],"totalEstTokensPerTurn":0,"findings":[],"tier1":[],"unreadable":[]})");

QStringList at(const QString &path)
{
    return path.split(u'/');
}

} // namespace

class HarnessHealthReportTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRecordDecodes()
    {
        const auto report = HarnessHealthReport::fromJson(kFull);
        QVERIFY2(report, qPrintable(report ? QString() : report.error().description));
        QCOMPARE(report->totalEstTokensPerTurn, 4200);
        QCOMPARE(report->roots.first().entries->first().descriptionBytes, 300);
        QCOMPARE(report->findings.size(), 2);
        QCOMPARE(report->findings.at(0).id, report->findings.at(1).id);
        QCOMPARE(report->findings.at(1).title, u"Second copy"_s);
        QCOMPARE(report->findings.at(1).severity, u"Loud"_s);
        QVERIFY(!report->findings.at(1).detail && !report->findings.at(1).topItems);
        QCOMPARE(report->findings.at(0).topItems->first().estTokensPerTurn, 80);
        QCOMPARE(report->tier1.first().id, u"hooks.health.slow"_s);
        QCOMPARE(report->unreadable.first().path, u"/h/secret"_s);
        QCOMPARE(report->integrity->status, HarnessIntegrity::Status::Drifted);
        QCOMPARE(report->integrity->modified.first().path, u"/h/.alpha/settings.json"_s);

        const auto &profile = report->agentProfiles->first();
        QCOMPARE(profile.awaitingNewSessions, std::optional<bool>(false));
        QCOMPARE(profile.zombieMcpServers, QList<QString>{u"old"_s});
        QCOMPARE(profile.issues.first().metric, std::optional<double>(0.9));
        QCOMPARE(profile.issues.first().recommendation, u"Trim the entry document"_s);

        QCOMPARE(report->dynamicContext->size(), 2);
        const auto &context = report->dynamicContext->first();
        QCOMPARE(context.realToStaticRatio, std::optional<double>(3.0));
        QVERIFY(!context.detected);
        const auto &sparse = report->dynamicContext->at(1);
        QCOMPARE(sparse.status, u"second"_s);
        QVERIFY(!sparse.medianInputTokens && !sparse.realToStaticRatio && !sparse.contextWindow &&
                !sparse.awaitingNewSessions && !sparse.lastOptimizedAt);

        QCOMPARE(report->hookSafety->first().bloatFindings.first().event, u"SessionStart"_s);
        QCOMPARE(report->hookSafety->first().byMatcher.first().count, 2);
        QCOMPARE(report->mcpAudit->first().configured.first().source, u"user"_s);
        QCOMPARE(report->runtimeSignals->first().preToolUseErrors, 2);
    }

    void smallestReportHasNoOptionalParts()
    {
        const auto report = HarnessHealthReport::fromJson(kSmallest);
        QVERIFY(report);
        QVERIFY(report->roots.isEmpty() && report->findings.isEmpty() && report->tier1.isEmpty());
        QVERIFY(!report->integrity);
        QVERIFY(!report->agentProfiles && !report->dynamicContext && !report->hookSafety &&
                !report->mcpAudit && !report->runtimeSignals);

        const auto nullProfiles =
            HarnessHealthReport::fromJson(edited(kSmallest, {u"agentProfiles"_s}, kNull));
        QVERIFY(nullProfiles && !nullProfiles->agentProfiles);
        const auto emptyProfiles =
            HarnessHealthReport::fromJson(edited(kSmallest, {u"agentProfiles"_s}, QJsonArray()));
        QVERIFY(emptyProfiles && emptyProfiles->agentProfiles &&
                emptyProfiles->agentProfiles->isEmpty());
    }

    void oneFieldDecidesTheWholeReport_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("decodes");
        const QJsonValue removed = kRemoved;
        const auto big = parseValue("9223372036854775808");

        QTest::newRow("no tier1") << u"tier1"_s << removed << false;
        QTest::newRow("tier1 null") << u"tier1"_s << kNull << false;
        QTest::newRow("no unreadable") << u"unreadable"_s << removed << false;
        QTest::newRow("total as text") << u"totalEstTokensPerTurn"_s << QJsonValue(u"1"_s) << false;
        QTest::newRow("integrity null") << u"integrity"_s << kNull << true;
        QTest::newRow("integrity missing") << u"integrity"_s << removed << true;
        QTest::newRow("integrity unknown status")
            << u"integrity/status"_s << QJsonValue(u"intact"_s) << false;
        QTest::newRow("integrity status capitalised")
            << u"integrity/status"_s << QJsonValue(u"Drifted"_s) << false;
        QTest::newRow("integrity without unwritable")
            << u"integrity/unwritable"_s << removed << false;
        QTest::newRow("root tokens null") << u"roots/0/estTokensPerTurn"_s << kNull << true;
        QTest::newRow("root without entries") << u"roots/0/entries"_s << removed << true;
        QTest::newRow("finding tokens null") << u"findings/0/estTokensPerTurn"_s << kNull << false;
        QTest::newRow("finding without detail") << u"findings/0/detail"_s << removed << true;
        QTest::newRow("finding without paths") << u"findings/0/paths"_s << removed << true;
        QTest::newRow("finding without title") << u"findings/0/title"_s << removed << false;
        QTest::newRow("tier as text") << u"findings/0/tier"_s << QJsonValue(u"1"_s) << false;
        QTest::newRow("tier 1.5") << u"findings/0/tier"_s << QJsonValue(1.5) << false;
        QTest::newRow("description bytes past 64 bits")
            << u"roots/0/entries/0/descriptionBytes"_s << big << false;
        QTest::newRow("paths holding null")
            << u"findings/0/paths"_s << parseValue(R"(["/a",null])") << false;
        QTest::newRow("bad tier1 finding") << u"tier1/0/severity"_s << removed << false;
        QTest::newRow("top item without tokens")
            << u"findings/0/topItems/0/estTokensPerTurn"_s << removed << false;
        QTest::newRow("extra finding key") << u"findings/0/extra"_s << QJsonValue(7) << true;
        QTest::newRow("boolean as 1") << u"agentProfiles/0/detected"_s << QJsonValue(1) << false;
        QTest::newRow("boolean as text")
            << u"agentProfiles/0/awaitingNewSessions"_s << QJsonValue(u"true"_s) << false;
        QTest::newRow("profile without detected")
            << u"agentProfiles/0/detected"_s << removed << false;
        QTest::newRow("profile without awaiting")
            << u"agentProfiles/0/awaitingNewSessions"_s << removed << true;
        QTest::newRow("profile without recommendations")
            << u"agentProfiles/0/recommendations"_s << removed << false;
        QTest::newRow("profile status capitalised")
            << u"agentProfiles/0/status"_s << QJsonValue(u"Critical"_s) << true;
        QTest::newRow("issue without metric")
            << u"agentProfiles/0/issues/0/metric"_s << removed << true;
        QTest::newRow("issue without recommendation")
            << u"agentProfiles/0/issues/0/recommendation"_s << removed << false;
        QTest::newRow("issue without detail")
            << u"runtimeSignals/0/issues/0/detail"_s << removed << false;
        QTest::newRow("context ratio as text")
            << u"dynamicContext/0/realToStaticRatio"_s << QJsonValue(u"3"_s) << false;
        QTest::newRow("context without issues") << u"dynamicContext/1/issues"_s << removed << false;
        QTest::newRow("rate limits 2.5")
            << u"runtimeSignals/0/rateLimitCount"_s << QJsonValue(2.5) << false;
        QTest::newRow("hook safety without byMatcher")
            << u"hookSafety/0/byMatcher"_s << removed << false;
        QTest::newRow("bloat finding without reason")
            << u"hookSafety/0/bloatFindings/0/reason"_s << removed << false;
        QTest::newRow("hook safety detected null") << u"hookSafety/0/detected"_s << kNull << true;
        QTest::newRow("server without source")
            << u"mcpAudit/0/configured/0/source"_s << removed << false;
        QTest::newRow("per-agent list as object")
            << u"mcpAudit"_s << QJsonValue(QJsonObject()) << false;
    }

    void oneFieldDecidesTheWholeReport()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, value);
        QFETCH(bool, decodes);
        const auto report = HarnessHealthReport::fromJson(edited(kFull, at(path), value));
        QCOMPARE(bool(report), decodes);
    }

    void onlyAnObjectIsAReport_data()
    {
        QTest::addColumn<QJsonValue>("json");
        QTest::newRow("array") << QJsonValue(QJsonArray{kSmallest});
        QTest::newRow("null") << kNull;
        QTest::newRow("text") << QJsonValue(u"{}"_s);
    }

    void onlyAnObjectIsAReport()
    {
        QFETCH(QJsonValue, json);
        QVERIFY(!HarnessHealthReport::fromJson(json));
    }

    void fixResultCarriesTheReportAfter_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("counts") << QByteArray(R"({"appliedCount":3,"skippedCount":1})") << true;
        QTest::newRow("no skipped count") << QByteArray(R"({"appliedCount":3})") << false;
        QTest::newRow("count 1.5")
            << QByteArray(R"({"appliedCount":1.5,"skippedCount":0})") << false;
    }

    void fixResultCarriesTheReportAfter()
    {
        QFETCH(QByteArray, patch);
        QFETCH(bool, decodes);
        QJsonObject json = parseObject(patch);
        json.insert(u"after"_s, kFull);
        const auto result = HarnessHealthFixResult::fromJson(json);
        QCOMPARE(bool(result), decodes);
        if (decodes) {
            QCOMPARE(result->appliedCount, 3);
            QCOMPARE(result->after, *HarnessHealthReport::fromJson(kFull));
        }
        json.insert(u"after"_s, edited(kFull, {u"tier1"_s}, kRemoved));
        QVERIFY(!HarnessHealthFixResult::fromJson(json));
        json.remove(u"after"_s);
        QVERIFY(!HarnessHealthFixResult::fromJson(json));
    }

    void resetReceiptStatusIsOneOfThree_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<HarnessIntegrity::Status>>("decoded");
        using Status = std::optional<HarnessIntegrity::Status>;
        QTest::newRow("healthy") << u"healthy"_s << Status(HarnessIntegrity::Status::Healthy);
        QTest::newRow("drifted") << u"drifted"_s << Status(HarnessIntegrity::Status::Drifted);
        QTest::newRow("corrupted") << u"corrupted"_s << Status(HarnessIntegrity::Status::Corrupted);
        QTest::newRow("other case") << u"Healthy"_s << Status();
        QTest::newRow("unknown word") << u"repaired"_s << Status();
        QTest::newRow("empty") << u""_s << Status();
    }

    void resetReceiptStatusIsOneOfThree()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<HarnessIntegrity::Status>, decoded);
        const QJsonObject json{{u"status"_s, status},
                               {u"backedUpTo"_s, u"/b/1"_s},
                               {u"restored"_s, QJsonArray{u"/h/settings.json"_s}}};
        const auto receipt = HarnessResetReceipt::fromJson(json);
        QCOMPARE(bool(receipt), bool(decoded));
        if (decoded) {
            QCOMPARE(receipt->status, *decoded);
            QCOMPARE(receipt->backedUpTo, std::optional<QString>(u"/b/1"_s));
        }
    }
};

QTEST_GUILESS_MAIN(HarnessHealthReportTest)
#include "HarnessHealthReportTest.moc"
