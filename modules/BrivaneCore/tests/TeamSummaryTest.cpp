#include <BrivaneCore/TeamSummary.h>
#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

#include <limits>

using namespace BrivaneCore;
using namespace BrivaneCore::Testing;
using namespace Qt::StringLiterals;

namespace {

// Every field set, so a key read or written under the wrong name shows in the round trip.
constexpr auto kFullSummary = R"({
    "memberCount": 4, "registeredCount": 3, "workingCount": 2, "badgeState": "attention",
    "attentionCount": 1, "unavailableCount": 0, "connectedCount": 3, "managerState": "busy",
    "managerHealth": {"state": "degraded", "reason": "quota_exhausted", "sinceMs": 1700000000000.5,
                      "detail": "weekly limit"},
    "revision": "r17"
})";

} // namespace

class TeamSummaryTest : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("only the required keys")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"attention"})"_ba << true;
        QTest::newRow("optional keys null")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok","registeredCount":null,
                   "managerHealth":null,"revision":null})"_ba
            << true;
        QTest::newRow("unknown key ignored")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok","extra":[1]})"_ba << true;
        QTest::newRow("whole double as count")
            << R"({"memberCount":3.0,"workingCount":1,"badgeState":"ok"})"_ba << true;
        QTest::newRow("badge state missing") << R"({"memberCount":3,"workingCount":1})"_ba << false;
        QTest::newRow("required count null")
            << R"({"memberCount":null,"workingCount":1,"badgeState":"ok"})"_ba << false;
        QTest::newRow("fractional count")
            << R"({"memberCount":3.5,"workingCount":1,"badgeState":"ok"})"_ba << false;
        QTest::newRow("registered count as text")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok","registeredCount":"2"})"_ba
            << false;
        QTest::newRow("manager state as number")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok","managerState":1})"_ba
            << false;
        QTest::newRow("manager health without state")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok","managerHealth":{}})"_ba
            << false;
        QTest::newRow("manager health since as text")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok",
                   "managerHealth":{"state":"ok","sinceMs":"5"}})"_ba
            << false;
        QTest::newRow("manager health with state alone")
            << R"({"memberCount":3,"workingCount":1,"badgeState":"ok",
                   "managerHealth":{"state":"ok"}})"_ba
            << true;
    }
    void decodes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const QJsonObject object = parseObject(json);
        QVERIFY(!object.isEmpty());
        const auto summary = TeamSummary::fromJson(object);
        QCOMPARE(summary.has_value(), decodes);
    }

    void requiredKeysAloneLeaveEveryOptionalAbsent()
    {
        const QJsonObject object =
            parseObject(R"({"memberCount":3,"workingCount":1,"badgeState":"attention"})"_ba);
        const auto summary = TeamSummary::fromJson(object);
        QVERIFY(summary);
        QCOMPARE(*summary,
                 (TeamSummary{3, std::nullopt, 1, u"attention"_s, std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
        QCOMPARE(summary->toJson(), object);
    }

    void namesTheFailingKey()
    {
        const auto summary = TeamSummary::fromJson(
            parseObject(R"({"memberCount":1,"workingCount":1,"badgeState":"ok",
                            "managerHealth":{"state":"ok","reason":7}})"_ba));
        QVERIFY(!summary);
        QCOMPARE(summary.error().description,
                 u"TeamSummary.managerHealth: ManagerHealth.reason is not a string"_s);
        QVERIFY(!TeamSummary::fromJson(QJsonValue(u"summary"_s)));
    }

    void roundTripsEveryField()
    {
        const QJsonObject object = parseObject(kFullSummary);
        const auto summary = TeamSummary::fromJson(object);
        QVERIFY(summary);
        QCOMPARE(summary->managerHealth->sinceMs, 1700000000000.5);
        QCOMPARE(summary->toJson(), object);
        QCOMPARE(TeamSummary::fromJson(summary->toJson()), summary);
    }

    void comparesEveryField()
    {
        const TeamSummary summary = *TeamSummary::fromJson(parseObject(kFullSummary));
        TeamSummary otherRevision = summary;
        otherRevision.revision = u"r18"_s;
        QVERIFY(summary != otherRevision);
        TeamSummary otherHealth = summary;
        otherHealth.managerHealth->detail = std::nullopt;
        QVERIFY(summary != otherHealth);

        const ManagerHealth noSince{u"ok"_s, u"exited"_s, std::nullopt, std::nullopt};
        QCOMPARE(noSince, (ManagerHealth{u"ok"_s, u"exited"_s, std::nullopt, std::nullopt}));
        const ManagerHealth nan{u"ok"_s, std::nullopt, std::numeric_limits<double>::quiet_NaN(),
                                std::nullopt};
        QVERIFY(nan != nan);
    }
};

QTEST_GUILESS_MAIN(TeamSummaryTest)
#include "TeamSummaryTest.moc"
