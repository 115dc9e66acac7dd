#include "Crew/CrewRosterMerge.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::CrewRosterMerge;
using ControlPlaneCore::PaneEntry;

namespace {

const QString kUnavailable = QString::fromLatin1(kDaemonUnavailableReason);

PaneEntry pane(const QString &id, const QString &window = u"@1"_s)
{
    PaneEntry p;
    p.paneId = id;
    p.windowId = window;
    p.windowName = u"win"_s;
    p.cmd = u"bash"_s;
    return p;
}

PaneEntry crewPane(const QString &id, const QString &crewId, const QString &role)
{
    PaneEntry p = pane(id);
    p.crewId = crewId;
    p.role = role;
    p.crewTagPresent = true;
    p.load = u"light"_s;
    return p;
}

RegistryCrew registryCrew()
{
    RegistryCrew crew;
    crew.crewId = u"c1"_s;
    crew.project = u"shop"_s;
    crew.managerPaneId = u"%1"_s;
    crew.workerModel = u"gpt-5"_s;
    RegistryMember manager;
    manager.paneId = u"%1"_s;
    manager.role = u"manager"_s;
    RegistryMember worker;
    worker.paneId = u"%2"_s;
    worker.memberId = u"worker-1"_s;
    worker.worktreeSlug = u"w1"_s;
    crew.members = {manager, worker};
    return crew;
}

QStringList memberIds(const CrewInfo &crew)
{
    QStringList ids;
    for (const CrewMember &member : crew.members)
        ids.append(member.paneId);
    return ids;
}

QStringList crewIds(const QList<CrewInfo> &crews)
{
    QStringList ids;
    for (const CrewInfo &crew : crews)
        ids.append(crew.crewId);
    return ids;
}

} // namespace

class CrewRosterMergeTest : public QObject
{
    Q_OBJECT

private slots:
    void workState_data()
    {
        QTest::addColumn<PaneEntry>("entry");
        QTest::addColumn<QString>("state");
        QTest::addColumn<std::optional<double>>("pct");
        QTest::addColumn<QString>("reason");
        PaneEntry base = pane(u"%1"_s);
        base.contextPct = 30;

        PaneEntry heavy = base;
        heavy.load = u"heavy"_s;
        QTest::newRow("heavy load works") << heavy << u"working"_s << std::optional(30.0) << QString();
        PaneEntry unknownConfidence = heavy;
        unknownConfidence.statusConfidence = u"unknown"_s;
        QTest::newRow("unknown confidence overrides the load")
            << unknownConfidence << u"unknown"_s << std::optional(30.0)
            << u"The daemon could not determine this pane's work state."_s;
        PaneEntry shouting = heavy;
        shouting.displayState = u"  UNAVAILABLE "_s;
        shouting.unavailableReason = u"no auth"_s;
        QTest::newRow("unavailable in capitals") << shouting << u"unavailable"_s
                                                 << std::optional<double>() << u"no auth"_s;
        PaneEntry alert = heavy;
        ControlPlaneCore::PaneHealthAlert error;
        error.level = u"Error"_s;
        error.summary = u" crashed "_s;
        alert.healthAlert = error;
        QTest::newRow("an error alert explains")
            << alert << u"unavailable"_s << std::optional<double>() << u"crashed"_s;
        PaneEntry exited = base;
        exited.agentStatus = u"exited"_s;
        QTest::newRow("exited agent") << exited << u"exited"_s << std::optional<double>()
                                      << QString();
        PaneEntry blocked = base;
        blocked.crewAlert = u"workspace-missing"_s;
        blocked.crewAlertSummary = u"folder gone"_s;
        QTest::newRow("blocked by its workspace")
            << blocked << u"blocked"_s << std::optional(30.0) << u"folder gone"_s;
        PaneEntry stale = base;
        stale.load = u"stale"_s;
        QTest::newRow("stale report") << stale << u"unknown"_s << std::optional(30.0)
                                      << u"The pane's last status report is stale; work state "
                                         u"cannot be confirmed."_s;
        PaneEntry idle = base;
        idle.load = u"idle"_s;
        QTest::newRow("idle") << idle << u"idle"_s << std::optional(30.0) << QString();
        PaneEntry status = heavy;
        status.memberStatus.wrappedValue = DesktopIsolationCore::MemberStatus(
            DesktopIsolationCore::MemberStatus::State::Exited,
            DesktopIsolationCore::MemberStatus::Source::Hook, 1, 2);
        QTest::newRow("member status wins, exited drops the share")
            << status << u"exited"_s << std::optional<double>() << QString();
    }

    void workState()
    {
        QFETCH(PaneEntry, entry);
        QFETCH(QString, state);
        QFETCH(std::optional<double>, pct);
        QFETCH(QString, reason);
        const PaneWorkState work = paneWorkState(entry);
        QCOMPARE(work.state, state);
        QCOMPARE(work.contextPct, pct);
        QCOMPARE(work.reason.value_or(QString()), reason);
    }

    void noPaneIsUnknownWithTheDaemonReason()
    {
        QCOMPARE(paneWorkState(std::nullopt),
                 (PaneWorkState{u"unknown"_s, std::nullopt, kUnavailable}));
    }

    void taskText_data()
    {
        QTest::addColumn<QString>("task");
        QTest::addColumn<QString>("shown");
        QTest::newRow("trimmed") << u"  fix it \n"_s << u"fix it"_s;
        QTest::newRow("done line") << u"\u2713 done: fix it"_s << QString();
        QTest::newRow("pane line") << u"\u2713 Pane %3 idle"_s << QString();
        QTest::newRow("blank") << u"   "_s << QString();
        QTest::newRow("cut to 120") << QString(200, u'x') << QString(120, u'x');
    }

    void taskText()
    {
        QFETCH(QString, task);
        QFETCH(QString, shown);
        QCOMPARE(normalizedTaskText(task).value_or(QString()), shown);
    }

    void windowMemberKind_data()
    {
        QTest::addColumn<std::optional<QString>>("agentKind");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::newRow("codex by command") << std::optional<QString>() << u"codex"_s << u"codex"_s
                                          << std::optional<QString>(u"Codex"_s);
        QTest::newRow("capital Shell kind")
            << std::optional<QString>(u"Shell"_s) << u"bash"_s << u"shell"_s
            << std::optional<QString>(u"Shell"_s);
        QTest::newRow("full path with options")
            << std::optional<QString>() << u"/usr/local/bin/codex --yolo"_s
            << u"/usr/local/bin/codex --yolo"_s << std::optional<QString>();
        QTest::newRow("agent kind given") << std::optional<QString>(u"claude"_s) << u"node"_s
                                          << u"claude"_s << std::optional<QString>(u"Claude"_s);
    }

    void windowMemberKind()
    {
        QFETCH(std::optional<QString>, agentKind);
        QFETCH(QString, cmd);
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, model);
        PaneEntry entry = pane(u"%4"_s);
        entry.agentKind = agentKind;
        entry.cmd = cmd;
        const CrewMember member = windowMember(entry);
        QCOMPARE(member.agentKind, kind);
        QCOMPARE(member.role, kind);
        QCOMPARE(member.model, model);
    }

    void windowTeams()
    {
        PaneEntry agent = pane(u"%9"_s, u"@1"_s);
        agent.cmd = u"claude"_s;
        agent.groupCreatedAt = 77;
        PaneEntry shell = pane(u"%10"_s, u"@1"_s);
        PaneEntry solo = pane(u"%5"_s, u"@2"_s);
        solo.soloWindow = true;
        solo.agentKind = u"codex"_s;
        PaneEntry terminal = pane(u"%6"_s, u"@3"_s);
        terminal.windowName = u"notes"_s;
        PaneEntry parked = pane(u"%7"_s, u"@4"_s);
        parked.takeoverHomeWindowId = u"@8"_s;
        PaneEntry crewMember = crewPane(u"%8"_s, u"c1"_s, u"worker"_s);

        const QList<CrewInfo> teams =
            localWindowTeams({agent, shell, solo, terminal, parked, crewMember});
        // Sorted by title as a file browser sorts: notes, Solo, Terminal, win.
        QCOMPARE(crewIds(teams),
                 (QStringList{u"terminal:@3"_s, u"group:@2"_s, u"terminal:@8"_s, u"group:@1"_s}));
        const CrewInfo &group = teams.at(3);
        QVERIFY(group.isAgentGroup);
        QVERIFY(!group.isLooseWindow);
        QCOMPARE(group.displayName, u"win"_s);
        QCOMPARE(group.createdAt, 77.0);
        // Plain text order: "%10" before "%9".
        QCOMPARE(memberIds(group), (QStringList{u"%10"_s, u"%9"_s}));
        QCOMPARE(teams.at(1).displayName, u"Solo"_s);
        QCOMPARE(teams.at(1).lifecycle, u"group"_s);
        QCOMPARE(teams.at(2).displayName, u"Terminal"_s);
        QCOMPARE(teams.at(0).displayName, u"notes"_s);
        QVERIFY(teams.at(0).isLooseWindow);
        QCOMPARE(teams.at(0).members.first().model, u"Shell"_s);
    }

    void registryTeamsAgainstLivePanes_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<std::optional<QList<PaneEntry>>>("panes");
        QTest::addColumn<QStringList>("crews");
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QString>("managerState");
        QTest::addColumn<QString>("windowId");
        PaneEntry manager = crewPane(u"%1"_s, u"c1"_s, u"manager"_s);
        manager.windowId = u"@7"_s;
        PaneEntry worker = crewPane(u"%2"_s, u"c1"_s, u"worker"_s);
        worker.windowId = u"@7"_s;
        // A worker's summary still telling of a running manager.
        worker.teamSummary = BrivaneCore::TeamSummary{};
        worker.teamSummary->managerState = u"working"_s;
        QTest::newRow("daemon unreachable keeps the team")
            << true << std::optional<QList<PaneEntry>>() << QStringList{u"c1"_s}
            << QStringList{u"%2"_s} << u"unknown"_s << QString();
        QTest::newRow("live team") << true << std::optional(QList<PaneEntry>{manager, worker})
                                   << QStringList{u"c1"_s} << QStringList{u"%2"_s}
                                   << u"working"_s << u"@7"_s;
        QTest::newRow("no panes at all drops it") << true << std::optional(QList<PaneEntry>{})
                                                  << QStringList{} << QStringList{} << QString()
                                                  << QString();
        QTest::newRow("manager pane killed, worker still live")
            << true << std::optional(QList<PaneEntry>{worker}) << QStringList{u"c1"_s}
            << QStringList{u"%2"_s} << u"exited"_s << u"@7"_s;
        QTest::newRow("record gone, panes still live")
            << false << std::optional(QList<PaneEntry>{manager, worker}) << QStringList{}
            << QStringList{} << QString() << QString();
        PaneEntry otherCrew = manager;
        otherCrew.crewId = u"c2"_s;
        QTest::newRow("manager pane names another team")
            << true << std::optional(QList<PaneEntry>{otherCrew, worker}) << QStringList{}
            << QStringList{} << QString() << QString();
        PaneEntry moved = worker;
        moved.crewId = u"c2"_s;
        QTest::newRow("worker moved to another team")
            << true << std::optional(QList<PaneEntry>{manager, moved}) << QStringList{u"c1"_s}
            << QStringList{} << u"working"_s << u"@7"_s;
        QTest::newRow("manager killed and its only worker moved")
            << true << std::optional(QList<PaneEntry>{moved}) << QStringList{} << QStringList{}
            << QString() << QString();
        PaneEntry untagged = moved;
        untagged.crewTagPresent = false;
        QTest::newRow("moved worker without a tag stays")
            << true << std::optional(QList<PaneEntry>{manager, untagged}) << QStringList{u"c1"_s}
            << QStringList{u"%2"_s} << u"working"_s << u"@7"_s;
        PaneEntry extra = crewPane(u"%3"_s, u"c1"_s, QString());
        extra.role.reset();
        extra.crewTagRole = u"reviewer"_s;
        PaneEntry hidden = crewPane(u"%4"_s, u"c1"_s, u"worker"_s);
        hidden.crewTagPresent = false;
        QTest::newRow("unregistered live worker joins")
            << true << std::optional(QList<PaneEntry>{manager, worker, extra, hidden})
            << QStringList{u"c1"_s} << QStringList{u"%2"_s, u"%3"_s} << u"working"_s << u"@7"_s;
    }

    void registryTeamsAgainstLivePanes()
    {
        QFETCH(bool, registered);
        QFETCH(std::optional<QList<PaneEntry>>, panes);
        QFETCH(QStringList, crews);
        QFETCH(QStringList, members);
        QFETCH(QString, managerState);
        QFETCH(QString, windowId);
        const QList<RegistryCrew> registry =
            registered ? QList{registryCrew()} : QList<RegistryCrew>{};
        QList<CrewInfo> roster;
        for (const CrewInfo &crew : mergeLocalRoster(registry, panes, {}, {})) {
            if (!crew.isAgentGroup && !crew.isLooseWindow) {
                roster.append(crew);
                continue;
            }
            // A pane that still names the team never shows up as a window of its own.
            for (const CrewMember &member : crew.members) {
                for (const PaneEntry &pane : panes.value_or(QList<PaneEntry>{}))
                    QVERIFY(pane.paneId != member.paneId || pane.crewId != u"c1"_s);
            }
        }
        QCOMPARE(crewIds(roster), crews);
        if (roster.isEmpty())
            return;
        const CrewInfo &team = roster.first();
        QCOMPARE(memberIds(team), members);
        // The manager stays the registered one, so recovery knows which pane it replaces.
        QCOMPARE(team.managerPaneId, u"%1"_s);
        QCOMPARE(team.managerState.value_or(u"<none>"_s), managerState);
        QCOMPARE(team.managerPaneGone, panes && !panes->isEmpty() &&
                                           std::none_of(panes->begin(), panes->end(),
                                                        [](const PaneEntry &p) {
                                                            return p.paneId == u"%1"_s;
                                                        }));
        QCOMPARE(team.windowId.value_or(QString()), windowId);
    }

    void memberFieldsComeFromTheirSources()
    {
        PaneStatus status{.paneId = u"%2"_s,
                          .role = u"reviewer"_s,
                          .model = u"o3"_s,
                          .state = u"working"_s,
                          .contextPct = 55,
                          .task = u"review it"_s};
        RouterTags tags{{u"c1"_s, {{u"%2"_s, BrivaneCore::TagKey::Verify}}}};
        // Daemon down: the status file and the registry stand in.
        const CrewInfo offline =
            mergeLocalRoster({registryCrew()}, std::nullopt, {{u"%2"_s, status}}, tags).first();
        const CrewMember &member = offline.members.first();
        QCOMPARE(member.role, u"reviewer"_s);
        QCOMPARE(member.model, u"o3"_s);
        QCOMPARE(member.task, u"review it"_s);
        QCOMPARE(member.state, u"unknown"_s);
        QCOMPARE(member.statusReason, kUnavailable);
        QVERIFY(!member.contextPct);
        QCOMPARE(member.tag, BrivaneCore::TagKey::Verify);
        QCOMPARE(member.memberId, u"worker-1"_s);
        QCOMPARE(member.worktreeSlug, u"w1"_s);
        QCOMPARE(offline.managerState, u"unknown"_s);
        QCOMPARE(offline.managerModel, u"\u2014"_s);
        QCOMPARE(offline.lifecycle, u"persistent"_s);
        QVERIFY(!offline.windowId);

        const CrewInfo bare = mergeLocalRoster({registryCrew()}, std::nullopt, {}, {}).first();
        QCOMPARE(bare.members.first().role, u"worker"_s);
        QCOMPARE(bare.members.first().model, u"gpt-5"_s);

        // Live: the pane wins for the present.
        PaneEntry manager = crewPane(u"%1"_s, u"c1"_s, u"manager"_s);
        manager.windowId = u"@5"_s;
        manager.agentKind = u"codex"_s;
        PaneEntry worker = crewPane(u"%2"_s, u"c1"_s, u"worker"_s);
        worker.model = u"gpt-5-live"_s;
        worker.task = u"  live task "_s;
        worker.contextPct = 12;
        const CrewInfo live = mergeLocalRoster({registryCrew()}, QList<PaneEntry>{manager, worker},
                                               {{u"%2"_s, status}}, tags)
                                  .first();
        QCOMPARE(live.members.first().role, u"worker"_s);
        QCOMPARE(live.members.first().model, u"gpt-5-live"_s);
        QCOMPARE(live.members.first().task, u"live task"_s);
        QCOMPARE(live.members.first().state, u"working"_s);
        QCOMPARE(live.members.first().contextPct, 12.0);
        QCOMPARE(live.windowId, u"@5"_s);
        QCOMPARE(live.managerKind, u"codex"_s);
        QCOMPARE(live.managerState, u"working"_s);
    }

    void registryTeamsComeBeforeWindows()
    {
        PaneEntry manager = crewPane(u"%1"_s, u"c1"_s, u"manager"_s);
        PaneEntry loose = pane(u"%7"_s, u"@9"_s);
        const QList<CrewInfo> roster =
            mergeLocalRoster({registryCrew()}, QList<PaneEntry>{loose, manager}, {}, {});
        QCOMPARE(crewIds(roster), (QStringList{u"c1"_s, u"terminal:@9"_s}));
    }
};

QTEST_GUILESS_MAIN(CrewRosterMergeTest)
#include "CrewRosterMergeTest.moc"
