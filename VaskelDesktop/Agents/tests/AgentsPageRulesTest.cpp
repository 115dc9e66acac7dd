// The Agents page's pure decisions: what the notice row and main area show for each roster
// state, the width classes, the team menu, member status, the add form's branch and the
// role rule.
#include "Agents/AgentsActionRules.h"
#include "Agents/AgentsMemberRules.h"
#include "Agents/AgentsPageRules.h"
#include "Agents/CrewControlView.h"
#include "Agents/ManagerApproval.h"

#include "SharedUI/LanguageManager.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using LoadKind = CrewControlManager::LoadState::Kind;
using AgentsPageRules::MainArea;
using AgentsPageRules::Notice;

// Checks the Agents page's decision functions by calling them with plain values, so no page,
// daemon or network connection is set up here. Small builders make teams, members, settings and
// scores from short strings, and the table slots combine them into named rows. A row's inputs pass
// through the metatype system, which is why the optional and crew types are declared as metatypes,
// and the test slot then feeds them to the rule and compares the outcome with the row's expected
// columns. Tests that need remembered choices write them to a defaults file in a temporary folder
// before calling the rule, so no state passes from one row to the next.
Q_DECLARE_METATYPE(std::optional<AgentsOfflineReason>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(VaskelDesktop::CrewInfo)
Q_DECLARE_METATYPE(VaskelDesktop::CrewMember)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

using TerminalViewerCore::PaneAgentKind;
using Kinds = QList<PaneAgentKind>;

// Turns raw kind names into enum values, keeping order and duplicates. The names must be ones
// paneAgentKindFromRaw knows, because the optional it returns is dereferenced without a check; ids
// that may be unknown go through settingsWith instead.
Kinds kindsOf(const QStringList &raw)
{
    Kinds kinds;
    for (const QString &name : raw)
        kinds.append(*TerminalViewerCore::paneAgentKindFromRaw(name));
    return kinds;
}

// Inverse of kindsOf. Comparing string lists lets a failed QCOMPARE print readable kind names
// instead of enum values.
QStringList rawOf(const Kinds &kinds)
{
    QStringList raw;
    for (const PaneAgentKind kind : kinds)
        raw.append(TerminalViewerCore::rawValue(kind));
    return raw;
}

// Each id fills both leading fields of the agent entry. Ids are not validated, so rows can pass
// unknown ones such as "x-tool" and let the rule under test drop them.
ControlPlaneCore::AgentSettings settingsWith(const QStringList &ids)
{
    ControlPlaneCore::AgentSettings settings;
    for (const QString &id : ids)
        settings.agents.append({id, id});
    return settings;
}

/// Scores from "kind=score" entries; none for an empty list.
std::optional<AgentModelOption::Scores> scoresOf(const QStringList &entries)
{
    // An absent optional and an empty score map are different inputs to the ranking rules; an
    // empty list here always means the absent one.
    if (entries.isEmpty())
        return std::nullopt;
    AgentModelOption::Scores scores;
    // "codex=9" splits at the equals sign into the key "codex" and the score 9.0. Entries for the
    // same kind overwrite each other, so the last one wins.
    for (const QString &entry : entries)
        scores[entry.section(u'=', 0, 0)].effectiveScore = entry.section(u'=', 1).toDouble();
    return scores;
}

// Leaves members, flags and manager state at their defaults for the caller to fill in. Without the
// third argument the team has an empty manager pane id, which managerNeedsRecovery treats as a
// manager to recover.
CrewInfo crewOf(const QString &id, const QString &project, const QString &managerPane = {})
{
    CrewInfo crew;
    crew.crewId = id;
    crew.project = project;
    crew.managerPaneId = managerPane;
    return crew;
}

// An empty state string leaves the member's state at its default rather than storing an empty
// text, so a test can build a member that has reported nothing.
CrewMember memberOf(const QString &pane, const QString &state, const QString &role = u"worker"_s)
{
    CrewMember member;
    member.paneId = pane;
    member.role = role;
    if (!state.isEmpty())
        member.state = state;
    return member;
}

} // namespace

// Qt Test runs each private slot as a test, and one with a matching _data slot runs once per row
// that slot adds. QFETCH finds a column by its name and exact type, and QTEST compares a value
// with the named column, so a renamed or retyped column must change in both slots of the pair.
class AgentsPageRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void pageStates_data()
    {
        QTest::addColumn<int>("load");
        QTest::addColumn<bool>("hasContent");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<bool>("formShown");
        QTest::addColumn<bool>("actionMessage");
        QTest::addColumn<int>("notice");
        QTest::addColumn<int>("main");

        // Streams one row in the order of the addColumn calls above; the two orders must stay the
        // same. Enums travel as int, so they need no metatype of their own, and the test casts the
        // load kind back.
        const auto row = [](const char *name, LoadKind load, bool content, bool offline,
                            bool form, bool message, Notice notice, MainArea main) {
            QTest::newRow(name) << int(load) << content << offline << form << message
                                << int(notice) << int(main);
        };
        // Being offline takes over the main area only when there is nothing to show. No banner is
        // expected then, because the full page already carries the message.
        row("offline without content: full page", LoadKind::Loaded, false, true, false, false,
            Notice::none, MainArea::offline);
        row("offline with content: banner over the roster", LoadKind::Loaded, true, true, false,
            false, Notice::offlineBanner, MainArea::roster);
        // Loading over existing content keeps the roster visible and moves the news into the
        // notice row, while a first load without content leaves that row empty.
        row("reloading with content: reconnecting banner", LoadKind::Loading, true, false, false,
            false, Notice::reconnectingBanner, MainArea::roster);
        row("first load: the roster's loading row", LoadKind::Idle, false, false, false, false,
            Notice::none, MainArea::roster);
        row("loaded", LoadKind::Loaded, true, false, false, false, Notice::none, MainArea::roster);
        row("failed with content: cached banner", LoadKind::Failed, true, false, false, false,
            Notice::cachedBanner, MainArea::roster);
        row("failed without content: error state", LoadKind::Failed, false, false, false, false,
            Notice::none, MainArea::error);
        row("empty: empty state", LoadKind::Empty, false, false, false, false, Notice::none,
            MainArea::empty);
        // Compare with the row above: the same empty load turns back into the roster once a form
        // is shown, since the empty state would otherwise take the form's place.
        row("empty with a form shown: the roster", LoadKind::Empty, false, false, true, false,
            Notice::none, MainArea::roster);
        // The message takes the single notice slot from whatever banner the state would give, but
        // leaves the main area as it was. This row and the next differ from earlier rows only in
        // the message flag.
        row("an action message hides the cached banner", LoadKind::Failed, true, false, false,
            true, Notice::actionMessage, MainArea::roster);
        row("an action message hides the offline banner", LoadKind::Loaded, true, true, false,
            true, Notice::actionMessage, MainArea::roster);
    }

    void pageStates()
    {
        QFETCH(int, load);
        QFETCH(bool, hasContent);
        QFETCH(bool, offline);
        QFETCH(bool, formShown);
        QFETCH(bool, actionMessage);
        AgentsPageRules::RosterStatus status;
        status.load = LoadKind(load);
        status.hasContent = hasContent;
        // Derived from the content flag, so the rows never describe a roster that has content and
        // no teams at once.
        status.noTeams = !hasContent;
        // The reason stays unset when online; its presence is what marks the status as offline.
        if (offline)
            status.offlineReason = AgentsOfflineReason::daemon;
        QTEST(int(AgentsPageRules::notice(status, actionMessage)), "notice");
        QTEST(int(AgentsPageRules::mainArea(status, formShown)), "main");
    }

    void widthClasses_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("roster");
        QTest::addColumn<int>("header");
        // Class numbers grow as the width shrinks, and the two scales break at different places:
        // 640 is roster class 1 but header class 0, and 500 is roster class 3 but header class 2.
        // A limit belongs to the wider class, as 760 against 759.9 shows for the roster and 420
        // against 419.9 for the header.
        QTest::newRow("760") << 760.0 << 0 << 0;
        QTest::newRow("759.9") << 759.9 << 1 << 0;
        QTest::newRow("640") << 640.0 << 1 << 0;
        QTest::newRow("600") << 600.0 << 2 << 1;
        QTest::newRow("520") << 520.0 << 2 << 1;
        QTest::newRow("500") << 500.0 << 3 << 2;
        QTest::newRow("420") << 420.0 << 3 << 2;
        QTest::newRow("419.9") << 419.9 << 3 << 3;
    }

    void widthClasses()
    {
        QFETCH(double, width);
        QTEST(AgentsPageRules::rosterWidthClass(width), "roster");
        QTEST(AgentsPageRules::headerWidthClass(width), "header");
    }

    void rosterWidthIgnoresJitter()
    {
        // Infinity stands for "no width yet", so the first measurement is accepted whatever it is.
        const double inf = std::numeric_limits<double>::infinity();
        // The expected values fit a 48 inset followed by rounding: 748.4 gives 700.4 and so 700,
        // and 749.5 gives 701.5 and so 702. The 748.6 case gives 700.6, too close to the previous
        // 700.5 to count, so the old value comes back unrounded. A width of 40 leaves no room
        // after the inset and also keeps the previous value.
        QCOMPARE(AgentsPageRules::nextRosterContentWidth(748.4, inf), 700.0);
        QCOMPARE(AgentsPageRules::nextRosterContentWidth(748.6, 700.5), 700.5);
        QCOMPARE(AgentsPageRules::nextRosterContentWidth(749.5, 700), 702.0);
        QCOMPARE(AgentsPageRules::nextRosterContentWidth(40, 700), 700.0);
    }

    void approvalBackoff()
    {
        // Feeds each delay back in as the next input, starting from 1. The delay doubles up to 16;
        // the next doubling would be 32, so it is held at 30 and stays there.
        QList<int> delays{1};
        while (delays.size() < 8)
            delays.append(AgentsPageRules::nextApprovalBackoff(delays.last()));
        QCOMPARE(delays, (QList<int>{1, 2, 4, 8, 16, 30, 30, 30}));
    }

    void teamMenus_data()
    {
        QTest::addColumn<CrewInfo>("crew");
        QTest::addColumn<std::optional<QString>>("recovering");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<QString>("renameKey");

        // Builds n workers on panes "%10", "%11" and so on. Starting at 10 keeps them clear of
        // "%1", the manager pane of the teams below, so the manager is not counted among the
        // members.
        const auto members = [](int n) {
            QList<CrewMember> list;
            for (int i = 0; i < n; ++i)
                list.append(memberOf(u"%"_s + QString::number(i + 10), QString()));
            return list;
        };
        const QStringList all{u"add"_s, u"rename"_s, u"recover_manager"_s, u"stop_all"_s,
                              u"delete"_s};
        // The CEO team stops accepting members at 3, while the ordinary team below stops at 11.
        // Reaching the cap only disables the add entry; the list of actions stays the same.
        CrewInfo ceo = crewOf(u"ceo"_s, u"ceo"_s, u"%1"_s);
        ceo.members = members(3);
        QTest::newRow("the CEO team at 3 members") << ceo << std::optional<QString>() << all
                                                   << false << u"Rename team"_s;
        ceo.members = members(2);
        QTest::newRow("the CEO team at 2 members") << ceo << std::optional<QString>() << all
                                                   << true << u"Rename team"_s;
        CrewInfo team = crewOf(u"c-1"_s, u"shop"_s, u"%1"_s);
        team.members = members(10);
        QTest::newRow("a team at 10") << team << std::optional<QString>() << all << true
                                      << u"Rename team"_s;
        team.members = members(11);
        QTest::newRow("a team at 11") << team << std::optional<QString>() << all << false
                                      << u"Rename team"_s;
        // A group of 12 is past the ordinary team's cap, yet add stays enabled. Its rename entry
        // also uses a different title key from the other teams.
        CrewInfo group = crewOf(u"group:@3"_s, u"g"_s);
        group.isAgentGroup = true;
        group.members = members(12);
        QTest::newRow("a group: no recover, no stop all, add never capped")
            << group << std::optional<QString>()
            << QStringList{u"add"_s, u"rename"_s, u"delete"_s} << true
            << u"macos.agents.menu.rename"_s;
        // A loose window keeps stop all but loses manager recovery, so the two entries are dropped
        // independently and cannot share one condition.
        CrewInfo loose = crewOf(u"terminal:@4"_s, u"t"_s);
        loose.isLooseWindow = true;
        QTest::newRow("a loose window")
            << loose << std::optional<QString>()
            << QStringList{u"add"_s, u"rename"_s, u"stop_all"_s, u"delete"_s} << true
            << u"Rename team"_s;
    }

    void teamMenus()
    {
        QFETCH(CrewInfo, crew);
        QFETCH(std::optional<QString>, recovering);
        // The menu does not work out recovery itself: managerRecoveryState combines the team with
        // the id being recovered, and the entries are built from that result.
        const auto entries = AgentsActionRules::teamMenuEntries(
            crew, AgentsMemberRules::managerRecoveryState(crew, recovering));
        QStringList actions;
        for (const auto &entry : entries)
            actions.append(entry.action);
        // Goes before the positional checks below. A failed QTEST returns from the slot, so index
        // 0 is known to be add and index 1 rename by the time they are read.
        QTEST(actions, "actions");
        QTEST(entries.first().enabled, "addEnabled");
        QTEST(entries.at(1).titleKey, "renameKey");
        QCOMPARE(entries.last().destructive, true);
        // Delete is the last entry in every row, but the divider above it is expected for agent
        // groups alone.
        QCOMPARE(entries.last().dividerBefore, crew.isAgentGroup);
    }

    void recoveryUnderWayDisablesItsEntry()
    {
        CrewInfo team = crewOf(u"c-1"_s, u"shop"_s, u"%1"_s);
        team.managerState = u"exited"_s;
        // The id being recovered equals this team's crew id, which is what marks the recovery as
        // under way. The entry is then kept at its place in the menu but disabled, so it cannot be
        // started twice from there.
        const auto state = AgentsMemberRules::managerRecoveryState(team, u"c-1"_s);
        QCOMPARE(state, (AgentsMemberRules::ManagerRecoveryState{true, true, false, true}));
        const auto entries = AgentsActionRules::teamMenuEntries(team, state);
        QCOMPARE(entries.at(2).action, u"recover_manager"_s);
        QVERIFY(!entries.at(2).enabled);
        // An exited manager needs recovery and a working one does not. A team with no manager pane
        // needs it as well, but a blank crew id rules it out even though that team has no manager
        // pane either.
        QVERIFY(AgentsMemberRules::managerNeedsRecovery(team));
        team.managerState = u"working"_s;
        QVERIFY(!AgentsMemberRules::managerNeedsRecovery(team));
        QVERIFY(AgentsMemberRules::managerNeedsRecovery(crewOf(u"c-1"_s, u"shop"_s)));
        QVERIFY(!AgentsMemberRules::managerNeedsRecovery(crewOf(u"  "_s, u"shop"_s)));
    }

    void paneLabelsAndContext_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("label");
        QTest::addColumn<double>("context");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("ink");
        // Each row carries two unrelated cases, a pane label and a context share. Labels are
        // trimmed, gain a "%" when it is missing, and become "-" when nothing is left. Shares are
        // clamped to 0..1 before they become a percentage, so 1.5 gives 100 and -0.2 gives 0; ink
        // rises from 0 to 1 at 0.7 and to 2 at 0.9.
        QTest::newRow("0.7: warning, 70%") << u"3"_s << u"%3"_s << 0.7 << 70 << 1;
        QTest::newRow("0.9: error, 90%") << u"%4"_s << u"%4"_s << 0.9 << 90 << 2;
        QTest::newRow("0.001: accent, 0%") << u" %5 "_s << u"%5"_s << 0.001 << 0 << 0;
        QTest::newRow("1.5: clamped to 100%") << u""_s << u"-"_s << 1.5 << 100 << 2;
        QTest::newRow("-0.2: 0%") << u"  "_s << u"-"_s << -0.2 << 0 << 0;
    }

    void paneLabelsAndContext()
    {
        QFETCH(QString, pane);
        QFETCH(double, context);
        QTEST(AgentsMemberRules::paneLabel(pane), "label");
        const auto usage = AgentsMemberRules::contextUsage(context);
        // Stops the slot before the optional is dereferenced below.
        QVERIFY(usage);
        QTEST(usage->percent, "percent");
        QTEST(usage->ink, "ink");
        // A missing share and a NaN both give no usage at all, which differs from a share of
        // 0.001, where usage exists and reads 0%.
        QVERIFY(!AgentsMemberRules::contextUsage(std::nullopt));
        QVERIFY(!AgentsMemberRules::contextUsage(std::numeric_limits<double>::quiet_NaN()));
    }

    void memberStatus_data()
    {
        QTest::addColumn<CrewMember>("member");
        QTest::addColumn<bool>("current");
        QTest::addColumn<int>("category");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("issueKey");

        // A roster that is not current outranks the member's own state: the same exited member is
        // category 1 in the next row but 3 here, with no issue, because old data cannot prove that
        // the target is gone.
        QTest::newRow("roster not current")
            << memberOf(u"%1"_s, u"exited"_s) << false << 3
            << u"Cached or reconnecting roster; send readiness unverified"_s << QString();
        // The capital letter is deliberate input: the state is matched without regard to case.
        QTest::newRow("exited: offline issue")
            << memberOf(u"%1"_s, u"Exited"_s) << true << 1
            << u"Target unavailable"_s << u"macos.machine.offline"_s;
        // The lambda is called on the spot, so a member with an extra field can be built inside
        // the row. The reason wins over the healthy working state, becomes the detail text, and
        // leads to a different issue key from that of an exited member.
        QTest::newRow("unavailable reason first")
            << [] {
                   CrewMember m = memberOf(u"%1"_s, u"working"_s);
                   m.unavailableReason = u"no tmux"_s;
                   return m;
               }()
            << true << 1 << u"no tmux"_s << u"macos.storage.unavailable"_s;
        QTest::newRow("failed: task failed")
            << memberOf(u"%1"_s, u"failed"_s) << true << 2
            << u"Target needs attention"_s << u"core.task.failed"_s;
        // A status reason replaces the generic "Target needs attention" text seen in the failed
        // row. Both rows share category 2, so the state has to tell their issue keys apart.
        QTest::newRow("needs you: attention")
            << [] {
                   CrewMember m = memberOf(u"%1"_s, u"needs-you"_s);
                   m.statusReason = u"asks"_s;
                   return m;
               }()
            << true << 2 << u"asks"_s << u"attention.required"_s;
        QTest::newRow("working: unverified, no issue")
            << memberOf(u"%1"_s, u"working"_s) << true << 3
            << u"Send readiness unverified"_s << QString();
    }

    void memberStatus()
    {
        QFETCH(CrewMember, member);
        QFETCH(bool, current);
        const auto readiness = AgentsMemberRules::sendReadiness(member, current);
        QTEST(readiness.category, "category");
        QTEST(readiness.detail, "detail");
        // The issue is looked up from the state that sendReadiness returned, not from the member,
        // so both functions must agree on how states are spelled.
        const auto issue = AgentsMemberRules::memberIssue(readiness.state, readiness.category);
        // An empty string stands for "no issue" in the expected column.
        QTEST(issue ? issue->key : QString(), "issueKey");
    }

    void branchSlugs_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("remote");
        QTest::addColumn<std::optional<QString>>("error");
        const auto invalid = std::optional(u"macos.agents.branch_invalid"_s);
        // Blank input is no error, because a branch is optional on the add form.
        QTest::newRow("nothing typed") << u"  "_s << false << std::optional<QString>();
        // 64 characters is the longest slug accepted; one more makes it invalid.
        QTest::newRow("64 characters") << QString(64, u'a') << false << std::optional<QString>();
        QTest::newRow("65 characters") << QString(65, u'a') << false << invalid;
        QTest::newRow("ends in .lock") << u"feature.lock"_s << false << invalid;
        QTest::newRow("two periods") << u"a..b"_s << false << invalid;
        QTest::newRow("leading hyphen") << u"-x"_s << false << invalid;
        // The team built in branchSlugs has a member on "crew/taken". Both the bare slug and the
        // prefixed form must collide with it, so the prefix has to be evened out before comparing.
        QTest::newRow("a member's branch")
            << u"taken"_s << false << std::optional(u"macos.agents.branch_duplicate"_s);
        QTest::newRow("a member's branch, prefixed")
            << u"crew/taken"_s << false << std::optional(u"macos.agents.branch_duplicate"_s);
        QTest::newRow("remote machine")
            << u"fresh"_s << true << std::optional(u"macos.agents.branch_local_only"_s);
        // The refusal counts only while the typed slug equals the refused one. Typing "other", as
        // in the next row, clears the error even though the stored failure is still there.
        QTest::newRow("the daemon's refusal for this slug")
            << u"refused"_s << false << std::optional(u"macos.agents.worktree_exists"_s);
        QTest::newRow("a refusal of another slug") << u"other"_s << false
                                                   << std::optional<QString>();
    }

    void branchSlugs()
    {
        QFETCH(QString, typed);
        QFETCH(bool, remote);
        CrewInfo team = crewOf(u"c-1"_s, u"shop"_s, u"%1"_s);
        CrewMember taken = memberOf(u"%2"_s, QString());
        taken.branch = u"crew/taken"_s;
        team.members.append(taken);
        // Holds the team id, the refused slug and the error key to show. The id matches the team
        // above; the same failure is passed for every row, so the typed text alone decides whether
        // it applies.
        const CrewControlManager::WorktreeAddFailure failure{u"c-1"_s, u"refused"_s,
                                                              u"macos.agents.worktree_exists"_s};
        QTEST(AgentsActionRules::branchErrorKey(typed, team, remote, failure), "error");
    }

    void addKinds_data()
    {
        using K = TerminalViewerCore::PaneAgentKind;
        QTest::addColumn<std::optional<QString>>("managerKind");
        QTest::addColumn<std::optional<QString>>("groupKind");
        QTest::addColumn<QList<K>>("creatable");
        QTest::addColumn<QStringList>("scored");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("kind");
        const std::optional<QString> none;
        // The manager's kind comes first: codex wins over the group's pi and the remembered
        // claude, although codex is not even in the creatable list. The group's kind is next and
        // is not checked against that list either.
        QTest::newRow("a codex manager") << std::optional(u"codex"_s) << std::optional(u"pi"_s)
                                         << QList<K>{K::Claude} << QStringList{} << u"claude"_s
                                         << u"codex"_s;
        QTest::newRow("a group's kind") << none << std::optional(u"gemini"_s) << QList<K>{}
                                        << QStringList{} << QString() << u"gemini"_s;
        // The creatable list is given with claude first, yet codex is expected, so the result
        // follows the fixed display order and not the order of the input.
        QTest::newRow("display order among the creatable")
            << none << none << QList<K>{K::Claude, K::OpenCode, K::Codex} << QStringList{}
            << QString() << u"codex"_s;
        QTest::newRow("remembered and creatable")
            << none << none << QList<K>{K::Claude, K::Codex} << QStringList{} << u"claude"_s
            << u"claude"_s;
        // A remembered kind counts only if it can be created. Codex cannot, so the choice falls to
        // display order, where claude comes before opencode.
        QTest::newRow("remembered but not creatable")
            << none << none << QList<K>{K::Claude, K::OpenCode} << QStringList{} << u"codex"_s
            << u"claude"_s;
        QTest::newRow("the best score wins")
            << none << none << QList<K>{K::Codex, K::OpenCode} << QStringList{u"opencode"_s}
            << QString() << u"opencode"_s;
        // With nothing creatable the rule still returns a kind, the first of a fixed list. In the
        // next row a remembered kind takes precedence over that first entry.
        QTest::newRow("nothing creatable takes the fixed list")
            << none << none << QList<K>{} << QStringList{} << QString() << u"agy"_s;
        QTest::newRow("fixed list with a remembered kind")
            << none << none << QList<K>{} << QStringList{} << u"pi"_s << u"pi"_s;
    }

    void addKinds()
    {
        using K = TerminalViewerCore::PaneAgentKind;
        QFETCH(std::optional<QString>, managerKind);
        QFETCH(std::optional<QString>, groupKind);
        QFETCH(QList<K>, creatable);
        QFETCH(QStringList, scored);
        QFETCH(QString, remembered);
        CrewInfo team;
        team.crewId = u"c-1"_s;
        team.managerKind = managerKind;
        team.agentGroupKind = groupKind;
        // The defaults file lives in a temporary folder, so the user's real settings are neither
        // read nor changed. The folder is declared before the defaults and is therefore destroyed
        // after them.
        QTemporaryDir dir;
        DesktopIsolationCore::Defaults defaults(dir.filePath(u"d.ini"_s));
        if (!remembered.isEmpty())
            defaults.setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey), remembered);
        std::optional<AgentModelOption::Scores> scores;
        if (!scored.isEmpty()) {
            scores.emplace();
            for (const QString &kind : std::as_const(scored))
                (*scores)[kind].effectiveScore = 9;
        }
        QTEST(AgentsActionRules::addAgentKind(team, creatable, scores, &defaults), "kind");
    }

    void namesAndRoles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("renameOk");
        QTest::addColumn<bool>("roleOk");
        // The two rules have separate limits: a name may have 40 characters, a role 32. Names
        // refuse blank text and periods, while roles must also start with a lower-case letter, so
        // "Docs" and "1docs" are fine as names only.
        QTest::newRow("40 characters") << QString(40, u'a') << true << false;
        QTest::newRow("41 characters") << QString(41, u'a') << false << false;
        QTest::newRow("spaces only") << u"   "_s << false << false;
        QTest::newRow("a period") << u"a.b"_s << false << false;
        QTest::newRow("a role") << u"qa-security"_s << true << true;
        // One letter plus 31 more makes exactly 32, the longest valid role; the next row adds one
        // character and fails as a role but not as a name.
        QTest::newRow("32 characters") << (u"a"_s + QString(31, u'b')) << true << true;
        QTest::newRow("33 characters") << (u"a"_s + QString(32, u'b')) << true << false;
        QTest::newRow("upper case") << u"Docs"_s << true << false;
        QTest::newRow("leading digit") << u"1docs"_s << true << false;
        QTest::newRow("one space") << u" "_s << false << false;
    }

    void namesAndRoles()
    {
        QFETCH(QString, text);
        QTEST(AgentsActionRules::renameSaveEnabled(text, false), "renameOk");
        QTEST(AgentsActionRules::isValidRole(text), "roleOk");
        // With the second argument true, saving is off even for a valid name.
        QVERIFY(!AgentsActionRules::renameSaveEnabled(u"fine"_s, true));
    }

    void addFormKinds()
    {
        const QStringList kinds = CrewControlView::addAgentKindOptions();
        QVERIFY(!kinds.contains(u"dshtui"_s));
        // QStringList comparison is order-sensitive, so this pins the sequence as well as the set.
        // The same seven kinds appear in a different order in the fallback list of
        // addFormKindsFollowTheSettings_data.
        QCOMPARE(kinds, (QStringList{u"codex"_s, u"agy"_s, u"claude"_s, u"opencode"_s, u"pi"_s,
                                     u"codebuddy"_s, u"cursor"_s}));
    }

    void settingsKindsAndRememberedModels_data()
    {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("remembered"); // kind, then model of that kind
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("expectedWorker");
        QTest::addColumn<QString>("expectedManager");
        QTest::addColumn<QString>("expectedModel");
        const QStringList none;
        // Neither id is offered, so the options come out empty. That means "do not apply": worker,
        // manager and model must all keep their starting values.
        QTest::newRow("gemini and qwen only change nothing")
            << QStringList{u"gemini"_s, u"qwen"_s} << u"claude"_s << false << u"claude"_s
            << u"opus"_s << none << QStringList() << u"claude"_s << u"claude"_s << u"opus"_s;
        // Both ids map to one kind, listed once. The worker may become dshtui because it is the
        // first option, but the manager must be creatable, so it moves on to pi and takes that
        // kind's default model.
        QTest::newRow("dsh and dshtui give one dshtui")
            << QStringList{u"dsh"_s, u"dshtui"_s, u"pi"_s} << u"claude"_s << false << u"claude"_s
            << u"opus"_s << none << QStringList{u"dshtui"_s, u"pi"_s} << u"dshtui"_s << u"pi"_s
            << u"default"_s;
        // Options follow the fixed order, not the order of the settings. The worker stays on
        // claude because it is still offered, while a manager the user has not picked moves to the
        // preferred codex and its model is reset with it.
        QTest::newRow("fixed order, unknown ids dropped")
            << QStringList{u"cursor"_s, u"shell"_s, u"claude"_s, u"x-tool"_s, u"codex"_s}
            << u"claude"_s << false << u"claude"_s << u"sonnet"_s << none
            << QStringList{u"codex"_s, u"claude"_s, u"cursor"_s} << u"claude"_s << u"codex"_s
            << u"default"_s;
        QTest::newRow("cursor manager defaults to auto")
            << QStringList{u"cursor"_s} << u"claude"_s << false << u"claude"_s << u"sonnet"_s
            << none << QStringList{u"cursor"_s} << u"cursor"_s << u"cursor"_s << u"auto"_s;
        QTest::newRow("claude manager defaults to sonnet")
            << QStringList{u"claude"_s} << u"codex"_s << false << u"codex"_s << u"default"_s
            << none << QStringList{u"claude"_s} << u"claude"_s << u"claude"_s << u"sonnet"_s;
        QTest::newRow("remembered kind and model")
            << QStringList{u"codex"_s, u"claude"_s} << u"codex"_s << false << u"codex"_s
            << u"default"_s << QStringList{u"claude"_s, u"opus"_s}
            << QStringList{u"codex"_s, u"claude"_s} << u"codex"_s << u"claude"_s << u"opus"_s;
        // A remembered model is used only if its kind still offers it. The kind claude is
        // restored, but "gpt-9" is not one of its choices, so the model falls back to sonnet.
        QTest::newRow("remembered model not among the choices")
            << QStringList{u"codex"_s, u"claude"_s} << u"codex"_s << false << u"codex"_s
            << u"default"_s << QStringList{u"claude"_s, u"gpt-9"_s}
            << QStringList{u"codex"_s, u"claude"_s} << u"codex"_s << u"claude"_s << u"sonnet"_s;
        QTest::newRow("picked manager still creatable keeps kind and model")
            << QStringList{u"claude"_s, u"codex"_s} << u"claude"_s << true << u"claude"_s
            << u"haiku"_s << QStringList{u"codex"_s, u"default"_s}
            << QStringList{u"codex"_s, u"claude"_s} << u"claude"_s << u"claude"_s << u"haiku"_s;
        // Losing a picked manager changes the kind but not the model, so haiku stays although the
        // manager is now codex. The unpicked rows above behave differently and reset the model.
        QTest::newRow("picked manager gone: first creatable, model untouched")
            << QStringList{u"pi"_s, u"codex"_s} << u"claude"_s << true << u"claude"_s
            << u"haiku"_s << none << QStringList{u"codex"_s, u"pi"_s} << u"codex"_s
            << u"codex"_s << u"haiku"_s;
    }

    void settingsKindsAndRememberedModels()
    {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, remembered);
        QTemporaryDir folder;
        DesktopIsolationCore::Defaults defaults(folder.filePath(u"defaults.ini"_s));
        if (!remembered.isEmpty()) {
            // Two keys are written: the last manager kind, and a model key made of the prefix plus
            // that kind. A model is therefore remembered per kind, and the list must hold both
            // parts.
            defaults.setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey),
                              remembered[0]);
            defaults.setValue(QString::fromLatin1(AgentModelOption::kLastManagerModelKeyPrefix) +
                                  remembered[0],
                              remembered[1]);
        }
        AgentsPageState state = AgentsPageState::initial(nullptr, QDir::homePath());
        // Copied before the settings are applied, so the rows that must change nothing have
        // something to compare with.
        const Kinds before = state.agentKindOptions;
        QFETCH(QString, worker);
        QFETCH(QString, manager);
        QFETCH(bool, picked);
        QFETCH(QString, model);
        state.agentKind = kindsOf({worker}).first();
        state.managerAgentKind = kindsOf({manager}).first();
        state.userPickedManagerKind = picked;
        state.managerModel = model;
        // Another machine: its kinds are creatable without a usability check, dshtui aside.
        const auto creatable = [&state] {
            Kinds kinds = state.agentKindOptions;
            kinds.removeAll(PaneAgentKind::DshTui);
            return kinds;
        };
        // No scores are passed, so the choices in these rows rest on the fixed order and on what
        // is remembered. The return value says whether the settings offered anything to apply.
        const bool applied = AgentsPageRules::applyAgentSettings(
            state, settingsWith(ids), creatable, std::nullopt, &defaults);
        QFETCH(QStringList, options);
        QCOMPARE(rawOf(AgentsPageRules::settingsOfferedKinds(settingsWith(ids))), options);
        QCOMPARE(applied, !options.isEmpty());
        QCOMPARE(rawOf(state.agentKindOptions), options.isEmpty() ? rawOf(before) : options);
        QTEST(TerminalViewerCore::rawValue(state.agentKind), "expectedWorker");
        QTEST(TerminalViewerCore::rawValue(state.managerAgentKind), "expectedManager");
        QTEST(state.managerModel, "expectedModel");
    }

    void enabledKindChanges_data()
    {
        QTest::addColumn<bool>("thisMachine");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<QStringList>("creatable");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QString>("manager");
        QTest::addColumn<bool>("picked");
        QTest::addColumn<QStringList>("scores");
        QTest::addColumn<QString>("remembered");
        // In both select columns an empty string means "leave the current kind alone", not "clear
        // it".
        QTest::addColumn<QString>("selectWorker");
        QTest::addColumn<QString>("selectManager");
        const QStringList none;
        QTest::newRow("another machine changes nothing")
            << false << none << QStringList{u"codex"_s} << u"claude"_s << u"claude"_s << false
            << none << QString() << QString() << QString();
        // An empty enabled list means the settings have not arrived, so the worker is not treated
        // as disabled. It differs from the row above, where the list is absent altogether.
        QTest::newRow("settings not loaded change nothing")
            << true << none << none << u"claude"_s << u"claude"_s << false << none << QString()
            << QString() << QString();
        // Scores are for choosing a replacement and do not unseat a valid worker: claude at 1
        // stays against codex at 9. The manager is already the best-scored codex, so it needs no
        // change either.
        QTest::newRow("enabled worker stays though another scores higher")
            << true << QStringList{u"codex"_s, u"claude"_s} << QStringList{u"codex"_s, u"claude"_s}
            << u"claude"_s << u"codex"_s << false << QStringList{u"codex=9"_s, u"claude=1"_s}
            << QString() << QString() << QString();
        // Without scores the replacement follows the enabled list's own order: dshtui is skipped
        // and pi comes next. The row below gives claude 5 and pi 2, which turns the choice to
        // claude.
        QTest::newRow("disabled worker: first enabled but dshtui")
            << true << QStringList{u"dshtui"_s, u"pi"_s, u"claude"_s}
            << QStringList{u"pi"_s, u"claude"_s} << u"codex"_s << u"claude"_s << true << none
            << QString() << u"pi"_s << QString();
        QTest::newRow("disabled worker: ranked by scores")
            << true << QStringList{u"dshtui"_s, u"pi"_s, u"claude"_s}
            << QStringList{u"pi"_s, u"claude"_s} << u"codex"_s << u"claude"_s << true
            << QStringList{u"claude=5"_s, u"pi=2"_s} << QString() << u"claude"_s << QString();
        // dshtui is the last resort for a worker. Nothing is creatable for a manager here, so that
        // selection stays empty and the current kind is kept.
        QTest::newRow("only dshtui enabled")
            << true << QStringList{u"dshtui"_s} << none << u"codex"_s << u"codex"_s << false
            << none << QString() << u"dshtui"_s << QString();
        // An unpicked manager is moved even though its claude is still creatable; the picked flag
        // in the row after next is what prevents that.
        QTest::newRow("unpicked manager follows the preferred kind")
            << true << QStringList{u"codex"_s, u"claude"_s} << QStringList{u"codex"_s, u"claude"_s}
            << u"codex"_s << u"claude"_s << false << none << QString() << QString() << u"codex"_s;
        QTest::newRow("unpicked manager: the remembered kind")
            << true << QStringList{u"codex"_s, u"claude"_s} << QStringList{u"codex"_s, u"claude"_s}
            << u"codex"_s << u"codex"_s << false << none << u"claude"_s << QString()
            << u"claude"_s;
        QTest::newRow("picked manager still creatable stays")
            << true << QStringList{u"codex"_s, u"claude"_s} << QStringList{u"codex"_s, u"claude"_s}
            << u"codex"_s << u"claude"_s << true << none << QString() << QString() << QString();
        // The pick no longer holds once cursor cannot be created. Only pi has a score, so it comes
        // ahead of codex, which would otherwise lead in the fixed order.
        QTest::newRow("picked manager no longer creatable")
            << true << QStringList{u"codex"_s, u"pi"_s} << QStringList{u"codex"_s, u"pi"_s}
            << u"codex"_s << u"cursor"_s << true << QStringList{u"pi=8"_s} << QString()
            << QString() << u"pi"_s;
    }

    void enabledKindChanges()
    {
        QFETCH(bool, thisMachine);
        QFETCH(QStringList, enabled);
        QFETCH(QStringList, creatable);
        QFETCH(QString, remembered);
        QTemporaryDir folder;
        DesktopIsolationCore::Defaults defaults(folder.filePath(u"defaults.ini"_s));
        if (!remembered.isEmpty())
            defaults.setValue(QString::fromLatin1(AgentModelOption::kLastManagerKindKey),
                              remembered);
        QFETCH(QString, worker);
        QFETCH(QString, manager);
        QFETCH(bool, picked);
        QFETCH(QStringList, scores);
        AgentsPageState state = AgentsPageState::initial(nullptr, QDir::homePath());
        state.agentKind = kindsOf({worker}).first();
        state.managerAgentKind = kindsOf({manager}).first();
        state.userPickedManagerKind = picked;
        // Another machine is passed as an absent list and unloaded settings as an empty one. The
        // function returns its proposals in the selection, which is what the checks below read.
        const auto selection = AgentsPageRules::reconcileAgentKinds(
            state, thisMachine ? std::optional(kindsOf(enabled)) : std::nullopt,
            kindsOf(creatable), scoresOf(scores), &defaults);
        QFETCH(QString, selectWorker);
        QFETCH(QString, selectManager);
        QCOMPARE(selection.worker ? TerminalViewerCore::rawValue(*selection.worker) : QString(),
                 selectWorker);
        QCOMPARE(selection.manager ? TerminalViewerCore::rawValue(*selection.manager) : QString(),
                 selectManager);
    }

    void addFormKindsFollowTheSettings_data()
    {
        QTest::addColumn<std::optional<QStringList>>("enabled");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("scores");
        QTest::addColumn<QStringList>("expected");
        // The list expected when the settings give no usable kind. It leaves out dshtui, which
        // explains why enabling dshtui alone also ends up here.
        const QStringList fallback{u"agy"_s,    u"codex"_s,     u"claude"_s, u"cursor"_s,
                                   u"opencode"_s, u"codebuddy"_s, u"pi"_s};
        QTest::newRow("enabled kinds, dshtui never")
            << std::optional(QStringList{u"claude"_s, u"dshtui"_s, u"codex"_s}) << QStringList()
            << QStringList() << QStringList{u"codex"_s, u"claude"_s};
        // An absent enabled list makes the rule use the options argument instead, with dshtui
        // removed and the rest put in fixed order.
        QTest::newRow("another machine: its options")
            << std::optional<QStringList>() << QStringList{u"dshtui"_s, u"pi"_s, u"claude"_s}
            << QStringList() << QStringList{u"claude"_s, u"pi"_s};
        // A present but empty list does not fall through to the options: claude is passed there
        // and still the whole fallback is expected.
        QTest::newRow("settings not loaded: the team kinds")
            << std::optional(QStringList()) << QStringList{u"claude"_s} << QStringList()
            << fallback;
        QTest::newRow("only dshtui enabled: the team kinds")
            << std::optional(QStringList{u"dshtui"_s}) << QStringList() << QStringList()
            << fallback;
        // Scored kinds come first; codex and claude have no score and follow in their fixed order.
        QTest::newRow("scores rank first")
            << std::optional(QStringList{u"claude"_s, u"pi"_s, u"codex"_s}) << QStringList()
            << QStringList{u"pi=7"_s} << QStringList{u"pi"_s, u"codex"_s, u"claude"_s};
    }

    void addFormKindsFollowTheSettings()
    {
        QFETCH(std::optional<QStringList>, enabled);
        QFETCH(QStringList, options);
        QFETCH(QStringList, scores);
        const std::optional<Kinds> settingsKinds =
            enabled ? std::optional(kindsOf(*enabled)) : std::nullopt;
        QTEST(AgentsPageRules::addAgentKindOptions(settingsKinds, kindsOf(options),
                                                   scoresOf(scores)),
              "expected");
    }

    void rosterCountsLine_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<int>("working");
        QTest::addColumn<QStringList>("expected");
        // Built from the same localized strings that the page uses, so the test does not depend on
        // the language. The numbers 2 and 6 must match those passed in rosterCountsLine, and 1
        // must match the working column.
        const QString counts =
            LanguageManager::localized("macos.agents.roster_counts").arg(2).arg(6);
        const QString working = LanguageManager::localized("macos.agents.working_count").arg(1);
        QTest::newRow("640: both") << 640.0 << 1 << QStringList{counts, working};
        QTest::newRow("520: both") << 520.0 << 1 << QStringList{counts, working};
        QTest::newRow("nobody working: counts only") << 700.0 << 0 << QStringList{counts};
        // At header class 2 there is room for one text, and the working count is the one kept.
        // Below 420 both are dropped, even though someone is working.
        QTest::newRow("420: working only") << 420.0 << 1 << QStringList{working};
        QTest::newRow("419.9: compact, none") << 419.9 << 1 << QStringList();
    }

    void rosterCountsLine()
    {
        QFETCH(double, width);
        QFETCH(int, working);
        // Width reaches the texts in steps: width to header class, class to counts mode, mode to
        // the strings. A changed header limit therefore shows up here as well as in widthClasses.
        const int mode = AgentsPageRules::rosterCountsMode(AgentsPageRules::headerWidthClass(width));
        QTEST(AgentsPageRules::rosterCountTexts(mode, 2, 6, working), "expected");
    }

    void approvalsForAManager()
    {
        // A fixed clock keeps the ages constant. "old" expired one second before it, "stale" was
        // created 100,000,000 seconds earlier and is too old, and "live" is 10,000 seconds old and
        // still counts.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(2'000'000'000'000, Qt::UTC);
        const auto list = ManagerApproval::listFromJson(
            R"([{"askId":"old","paneId":"%1","daemonId":7,"expiresAt":1999999999000},
                {"askId":"other","paneId":"%1","daemonId":8},
                {"askId":"stale","paneId":"%1","daemonId":7,"createdAt":1900000000000},
                {"askId":"live","paneId":"%1","daemonId":7,"createdAt":1999990000000},
                {"askId":"later","paneId":"%1","daemonId":7}])");
        // The list is an optional and is dereferenced below, so a failed parse has to end the test
        // here.
        QVERIFY(list);
        // Pane and daemon must both match. For daemon 7, "old" and "stale" are passed over and
        // "live" is taken ahead of "later", which follows it without any dates. "other" shows that
        // an approval without dates is still valid.
        QCOMPARE(ManagerApproval::forManager(*list, u"%1"_s, 7, now)->askId, u"live"_s);
        QCOMPARE(ManagerApproval::forManager(*list, u"%1"_s, 8, now)->askId, u"other"_s);
        // Without a daemon id or a pane id nothing matches, so an unknown manager is never given
        // another one's approval.
        QVERIFY(!ManagerApproval::forManager(*list, u"%1"_s, std::nullopt, now));
        QVERIFY(!ManagerApproval::forManager(*list, QString(), 7, now));
        // An entry without a daemonId makes the whole parse fail instead of being skipped, so no
        // list is returned at all.
        QVERIFY(!ManagerApproval::listFromJson(R"([{"askId":"a","paneId":"%1"}])"));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(AgentsPageRulesTest)
#include "AgentsPageRulesTest.moc"
