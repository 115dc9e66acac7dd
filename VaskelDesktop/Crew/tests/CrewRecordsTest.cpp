#include "Crew/CrewRecords.h"
#include "Crew/MemberStatusConversion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

CrewMember member(const QString &paneId, const QString &role = u"worker"_s)
{
    CrewMember m;
    m.paneId = paneId;
    m.role = role;
    return m;
}

CrewInfo team(const QString &crewId, qsizetype members)
{
    CrewInfo crew;
    crew.crewId = crewId;
    crew.project = crewId;
    crew.managerPaneId = u"%0"_s;
    crew.managerModel = u"m"_s;
    crew.lifecycle = u"persistent"_s;
    for (qsizetype i = 0; i < members; ++i)
        crew.members.append(member(u"%"_s + QString::number(i + 1)));
    return crew;
}

QByteArray snapshotData(qint64 ageSeconds)
{
    return *StartupRosterSnapshot{kNow.addSecs(-ageSeconds), {team(u"c1"_s, 1)}}.encoded();
}

/// A snapshot whose encoding has exactly `bytes` bytes: one task's length makes up the rest.
StartupRosterSnapshot snapshotOfSize(qsizetype bytes)
{
    StartupRosterSnapshot snapshot{kNow, {team(u"c1"_s, 1)}};
    snapshot.crews.first().members.first().task = QString();
    const qsizetype base = snapshot.encoded()->size();
    snapshot.crews.first().members.first().task = QString(bytes - base, u'a');
    return snapshot;
}

} // namespace

class CrewRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void snapshotAge_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("shown");
        QTest::newRow("just saved") << qint64(0) << true;
        QTest::newRow("one second short of a day") << qint64(86'399) << true;
        QTest::newRow("a day old") << qint64(86'400) << false;
        QTest::newRow("saved in the future") << qint64(-1) << false;
    }

    void snapshotAge()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, shown);
        const auto crews = recentSnapshotCrews(snapshotData(ageSeconds), kNow);
        QCOMPARE(crews.has_value(), shown);
        if (shown)
            QCOMPARE(crews->first().crewId, u"c1"_s);
    }

    void snapshotSizeLimit_data()
    {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<bool>("kept");
        QTest::newRow("exactly the limit") << qsizetype(2'000'000) << true;
        QTest::newRow("one byte over") << qsizetype(2'000'001) << false;
    }

    void snapshotSizeLimit()
    {
        QFETCH(qsizetype, bytes);
        QFETCH(bool, kept);
        StartupRosterSnapshot snapshot = snapshotOfSize(bytes);
        const auto encoded = snapshot.encoded();
        QCOMPARE(encoded.has_value(), kept);
        // The reader applies the same limit to data that reaches it.
        QByteArray data = encoded.value_or(QByteArray());
        if (!kept) {
            snapshot.crews.first().members.first().task->chop(1);
            data = *snapshot.encoded() + ' ';
        }
        QCOMPARE(data.size(), bytes);
        QCOMPARE(recentSnapshotCrews(data, kNow).has_value(), kept);
    }

    void damagedSnapshotIsIgnored_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("not JSON") << QByteArray("{crews");
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("no date") << QByteArray(R"({"crews":[]})");
        QTest::newRow("a team without members")
            << QByteArray(R"({"savedAt":8e8,"crews":[{"crewId":"a","project":"a",)"
                          R"("managerPaneId":"","managerModel":"","lifecycle":"",)"
                          R"("isAgentGroup":false,"isLooseWindow":false}]})");
    }

    void damagedSnapshotIsIgnored()
    {
        QFETCH(QByteArray, data);
        QVERIFY(!recentSnapshotCrews(data, kNow));
    }

    void teamRecordRoundTrip()
    {
        CrewInfo crew = team(u"c1"_s, 2);
        crew.displayName = u"Shop"_s;
        crew.windowId = u"@3"_s;
        crew.createdAt = 12.5;
        crew.members[0].tag = BrivaneCore::TagKey::Verify;
        crew.members[0].contextPct = 40;
        crew.members[1].worktreeSlug = u"feature-1"_s;
        BrivaneCore::TeamSummary summary;
        summary.memberCount = 3;
        summary.badgeState = u"ok"_s;
        crew.teamSummary = summary;
        const QJsonObject json = crew.toJson();
        QCOMPARE(json.value("members"_L1).toArray().at(0).toObject().value("tag"_L1).toString(),
                 u"verify"_s);
        QVERIFY(!json.contains("lastActivityAt"_L1));
        QVERIFY(!json.contains("managerPaneGone"_L1));
        QCOMPARE(CrewInfo::fromJson(json).value_or(CrewInfo{}), crew);
        CrewInfo gone = crew;
        gone.managerPaneGone = true;
        QCOMPARE(CrewInfo::fromJson(gone.toJson()).value_or(CrewInfo{}), gone);

        QJsonObject unknownTag = json;
        QJsonArray members = unknownTag.value("members"_L1).toArray();
        QJsonObject first = members.at(0).toObject();
        first.insert("tag"_L1, "qa"_L1);
        members.replace(0, first);
        unknownTag.insert("members"_L1, members);
        QVERIFY(!CrewInfo::fromJson(unknownTag));
        QJsonObject noLifecycle = json;
        noLifecycle.remove("lifecycle"_L1);
        QVERIFY(!CrewInfo::fromJson(noLifecycle));
    }

    void addWorkerCountOptions_data()
    {
        QTest::addColumn<QString>("crewId");
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("loose");
        QTest::addColumn<QList<int>>("options");
        QTest::newRow("ceo with two") << u"ceo"_s << 2 << false << false << QList<int>{1};
        QTest::newRow("ceo with three") << u"ceo"_s << 3 << false << false << QList<int>{};
        QTest::newRow("group of twenty") << u"g"_s << 20 << true << false << QList<int>{1, 2};
        QTest::newRow("loose window of ten") << u"w"_s << 10 << false << true << QList<int>{1};
        QTest::newRow("team of nine") << u"t"_s << 9 << false << false << QList<int>{1, 2};
        QTest::newRow("full team") << u"t"_s << 11 << false << false << QList<int>{};
    }

    void addWorkerCountOptions()
    {
        QFETCH(QString, crewId);
        QFETCH(int, members);
        QFETCH(bool, group);
        QFETCH(bool, loose);
        QFETCH(QList<int>, options);
        CrewInfo crew = team(crewId, members);
        crew.isAgentGroup = group;
        crew.isLooseWindow = loose;
        QCOMPARE(crew.addWorkerCountOptions(), options);
    }

    void commandReplies_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("action ack, only ok") << u"action"_s << R"({"ok":true})"_ba << true;
        QTest::newRow("action ack, only error")
            << u"action"_s << R"({"error":"no such project"})"_ba << false;
        QTest::newRow("action ack, directory failure")
            << u"action"_s
            << R"({"ok":false,"error":"missing","errorCode":"directory_not_found",
                   "resolvedPath":"/p","partial":null})"_ba
            << true;
        QTest::newRow("action ack, partial as text")
            << u"action"_s << R"({"ok":true,"partial":"yes"})"_ba << false;
        QTest::newRow("ok and error") << u"okError"_s << R"({"ok":false,"error":"busy"})"_ba
                                      << true;
        QTest::newRow("ok and error, ok as text") << u"okError"_s << R"({"ok":"true"})"_ba
                                                  << false;
        QTest::newRow("ok alone") << u"ok"_s << R"({"ok":true,"error":7})"_ba << true;
        QTest::newRow("ok missing") << u"ok"_s << R"({"killed":"@3"})"_ba << false;
        QTest::newRow("killed") << u"killed"_s << R"({"killed":"@3"})"_ba << true;
        QTest::newRow("killed null") << u"killed"_s << R"({"ok":true,"killed":null})"_ba << false;
    }

    void commandReplies()
    {
        QFETCH(QString, shape);
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const QJsonValue value = QJsonDocument::fromJson(json).object();
        bool decoded = false;
        if (shape == u"action"_s) {
            const auto ack = CrewActionAck::fromJson(value);
            decoded = ack.has_value();
            if (ack && ack->errorCode) {
                QCOMPARE(ack->resolvedPath, u"/p"_s);
                QCOMPARE(ack->partial, std::nullopt);
            }
        } else if (shape == u"okError"_s) {
            decoded = Ack::OkError::fromJson(value).has_value();
        } else if (shape == u"ok"_s) {
            decoded = Ack::Ok::fromJson(value).has_value();
        } else {
            const auto killed = Ack::Killed::fromJson(value);
            decoded = killed.has_value();
            if (killed)
                QCOMPARE(killed->killed, u"@3"_s);
        }
        QCOMPARE(decoded, decodes);
    }

    void compositionLabel_data()
    {
        QTest::addColumn<qint64>("workers");
        QTest::addColumn<QString>("label");
        QTest::newRow("one") << qint64(1) << u"1 mgr + 1 worker"_s;
        QTest::newRow("none") << qint64(0) << u"1 mgr + 0 workers"_s;
        QTest::newRow("three") << qint64(3) << u"1 mgr + 3 workers"_s;
        QTest::newRow("eleven") << qint64(11) << u"1 mgr + 11 workers"_s;
    }

    void compositionLabel()
    {
        QFETCH(qint64, workers);
        QFETCH(QString, label);
        QCOMPARE(CrewInfo::compositionLabel(workers), label);
    }

    void displayTitle_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("title");
        QTest::newRow("name wins") << u"shop"_s << u"Shop"_s << false << QString() << u"Shop"_s;
        QTest::newRow("project without a name") << u"shop"_s << QString() << false << QString()
                                                << u"shop"_s;
        QTest::newRow("ceo without a stored name")
            << u"ceo"_s << QString() << false << QString() << u"Ostra"_s;
        QTest::newRow("ceo with a blank stored name")
            << u"ceo"_s << QString() << false << u"   "_s << u"Ostra"_s;
        QTest::newRow("ceo name cut to forty")
            << u"ceo"_s << QString() << false << u" "_s + QString(45, u'n') << QString(40, u'n');
        QTest::newRow("a group named ceo") << u"ceo"_s << QString() << true << u"Max"_s
                                           << u"ceo"_s;
    }

    void displayTitle()
    {
        QFETCH(QString, project);
        QFETCH(QString, displayName);
        QFETCH(bool, group);
        QFETCH(QString, stored);
        QFETCH(QString, title);
        CrewInfo crew = team(u"c"_s, 0);
        crew.project = project;
        if (!displayName.isNull())
            crew.displayName = displayName;
        crew.isAgentGroup = group;
        const std::optional<QString> name =
            stored.isNull() ? std::nullopt : std::optional<QString>(stored);
        QCOMPARE(crew.displayTitle(personalCEODisplayName(name)), title);
    }

    void workerKindCountsCountSpecializedWorkers()
    {
        CrewInfo crew = team(u"c"_s, 5);
        crew.members[0].specialization = u"docs"_s;
        crew.members[1].specialization = u"docs"_s;
        crew.members[2].specialization = u""_s;
        crew.members[4].specialization = u"docs"_s;
        crew.members[4].role = u"manager"_s;
        QCOMPARE(crew.workerKindCounts(), (std::map<QString, int>{{u"docs"_s, 2}}));
    }

    void registryList_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("crews");
        QTest::newRow("empty list") << QByteArray(R"({"crews":[]})") << 0;
        QTest::newRow("no crews key") << QByteArray("{}") << -1;
        QTest::newRow("optional keys absent")
            << QByteArray(R"({"crews":[{"crewId":"c","project":"p","managerPaneId":"%1",)"
                          R"("members":[{"paneId":"%2","memberId":null}]}]})")
            << 1;
        QTest::newRow("crew without managerPaneId")
            << QByteArray(R"({"crews":[{"crewId":"c","project":"p","members":[]}]})") << -1;
        QTest::newRow("member without paneId")
            << QByteArray(R"({"crews":[{"crewId":"c","project":"p","managerPaneId":"%1",)"
                          R"("members":[{"role":"worker"}]}]})")
            << -1;
        QTest::newRow("keys in another case")
            << QByteArray(R"({"crews":[{"crewID":"c","project":"p","managerPaneId":"%1",)"
                          R"("members":[]}]})")
            << -1;
    }

    void registryList()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, crews);
        const auto list = RegistryList::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(list ? int(list->crews.size()) : -1, crews);
    }

    void relayPresenceConverts()
    {
        using DesktopIsolationCore::MemberStatus;
        const MemberStatus converted =
            toMemberStatus(BrivaneCore::RelayMemberStatus(u"needs-you"_s, u"screen-fallback"_s, 3, 4));
        QCOMPARE(converted, MemberStatus(MemberStatus::State::NeedsYou,
                                         MemberStatus::Source::ScreenFallback, 3, 4));
        QCOMPARE(toMemberStatus(BrivaneCore::RelayMemberStatus::unknown()), MemberStatus::unknown());
    }

    void paneStatusReadsWholeAndFractionalPercentages()
    {
        const auto bare = PaneStatus::fromJson(QJsonObject{{"paneId"_L1, "%1"_L1}});
        QVERIFY(bare);
        PaneStatus expected;
        expected.paneId = u"%1"_s;
        QCOMPARE(*bare, expected);
        const auto whole =
            PaneStatus::fromJson(QJsonObject{{"paneId"_L1, "%1"_L1}, {"contextPct"_L1, 40}});
        QCOMPARE(whole->contextPct, 40.0);
        QVERIFY(!PaneStatus::fromJson(QJsonObject{{"paneID"_L1, "%1"_L1}}));
    }
};

QTEST_GUILESS_MAIN(CrewRecordsTest)
#include "CrewRecordsTest.moc"
