// The member and team judgements of the Agents page as tables: send readiness and issue
// chips, manager recovery, and the activity counts of a team card.
#include "Agents/AgentsMemberRules.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Only the state varies between members; the pane id is the same for all of them, so a rule tested
// here must not depend on pane ids being unique.
CrewMember memberOf(const std::optional<QString> &state)
{
    CrewMember member;
    member.paneId = u"%4"_s;
    member.role = u"worker"_s;
    member.state = state;
    return member;
}

// Members, summary and the agent group and loose window marks are left at their defaults; the rows
// that need them set them on the returned team.
CrewInfo teamOf(const QString &crewId, const QString &managerPane,
                const std::optional<QString> &managerState)
{
    CrewInfo crew;
    crew.crewId = crewId;
    crew.project = u"shop"_s;
    crew.managerPaneId = managerPane;
    crew.managerState = managerState;
    return crew;
}

using Texts = std::optional<QString>;

} // namespace

// The rules are plain functions of the roster values, so the tests need no page, manager or
// daemon. Each test reads the table that the slot with the same name and the ending _data fills.
class AgentsMemberRulesTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row feeds a member's texts to sendReadiness and then states both its result and the
    // chip that memberIssue makes of it. The three texts are optional, and several rows pin down
    // that an empty text counts the same as a missing one.
    void sendReadiness_data()
    {
        QTest::addColumn<Texts>("state");
        QTest::addColumn<Texts>("unavailableReason");
        QTest::addColumn<Texts>("healthAlert");
        QTest::addColumn<Texts>("statusReason");
        QTest::addColumn<bool>("current");
        // Three cases: no value when the target has reported nothing, which leaves readiness
        // unverified, and true or false when it has.
        QTest::addColumn<std::optional<bool>>("accepts");
        QTest::addColumn<QString>("readState");
        QTest::addColumn<int>("level"); // 0 ready, 1 unavailable, 2 attention, 3 unverified
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("chip"); // empty: none
        QTest::addColumn<bool>("chipIsError");

        const Texts none;
        const std::optional<bool> noReport;
        // The member has exited and has a reason, either of which would give level 1 on a current
        // roster. Because the roster is stale the result is level 3 without a chip, while the
        // state is still passed through.
        QTest::newRow("stale roster hides everything")
            << Texts(u"exited"_s) << Texts(u"gone"_s) << none << none << false << noReport
            << u"exited"_s << 3 << u"Cached or reconnecting roster; send readiness unverified"_s
            << QString() << false;
        QTest::newRow("empty unavailable reason is no reason")
            << Texts(u"working"_s) << Texts(u""_s) << none << none << true << noReport
            << u"working"_s << 3 << u"Send readiness unverified"_s << QString() << false;
        QTest::newRow("unavailable reason")
            << Texts(u"working"_s) << Texts(u"no tmux"_s) << none << none << true << noReport
            << u"working"_s << 1 << u"no tmux"_s << u"macos.storage.unavailable"_s << true;
        // Here the state is read without regard to capitals and comes back as "exited". The chip
        // says offline, and with no text to quote the detail is the general one.
        QTest::newRow("Exited in capitals, no texts")
            << Texts(u"Exited"_s) << none << none << none << true << noReport << u"exited"_s << 1
            << u"Target unavailable"_s << u"macos.machine.offline"_s << true;
        // The alert is asked first, but an empty one is skipped, so the detail is the status
        // reason "pane closed".
        QTest::newRow("exited: empty alert falls back to the status reason")
            << Texts(u"dead"_s) << none << Texts(u""_s) << Texts(u"pane closed"_s) << true
            << noReport << u"dead"_s << 1 << u"pane closed"_s << u"macos.machine.offline"_s
            << true;
        // Both texts are present and the alert wins over "x". A crash is level 1 like an exit, yet
        // its chip says unavailable, not offline.
        QTest::newRow("crashed: the alert")
            << Texts(u"crashed"_s) << none << Texts(u"segfault"_s) << Texts(u"x"_s) << true
            << noReport << u"crashed"_s << 1 << u"segfault"_s << u"macos.storage.unavailable"_s
            << true;
        QTest::newRow("an empty alert is no alert")
            << Texts(u"working"_s) << none << Texts(u""_s) << none << true << noReport
            << u"working"_s << 3 << u"Send readiness unverified"_s << QString() << false;
        // The same kind of alert on a member that is still running gives level 2, and its chip is
        // not marked as an error.
        QTest::newRow("an alert on a live member")
            << Texts(u"idle"_s) << none << Texts(u"slow"_s) << none << true << noReport
            << u"idle"_s << 2 << u"slow"_s << u"attention.required"_s << false;
        QTest::newRow("needs-you with a reason")
            << Texts(u"needs-you"_s) << none << none << Texts(u"asks"_s) << true << noReport
            << u"needs-you"_s << 2 << u"asks"_s << u"attention.required"_s << false;
        // Level 2 like needs-you, but with its own chip that is marked as an error; this is why
        // memberIssue takes the state along with the level.
        QTest::newRow("failed")
            << Texts(u"failed"_s) << none << none << none << true << noReport << u"failed"_s << 2
            << u"Target needs attention"_s << u"core.task.failed"_s << true;
        // A member without a state reads as "unknown" and is unverified, not unavailable.
        QTest::newRow("no state")
            << none << none << none << none << true << noReport << u"unknown"_s << 3
            << u"Send readiness unverified"_s << QString() << false;
        // Only a report of true gives level 0; an idle member without a report stays at level 3.
        QTest::newRow("reports ready")
            << Texts(u"idle"_s) << none << none << none << true << std::optional(true) << u"idle"_s
            << 0 << u"Target reports send readiness"_s << QString() << false;
        QTest::newRow("reports not ready")
            << Texts(u"idle"_s) << none << none << none << true << std::optional(false)
            << u"idle"_s << 1 << u"Target reports that it cannot accept a send"_s
            << u"macos.storage.unavailable"_s << true;
    }
    void sendReadiness()
    {
        QFETCH(Texts, state);
        QFETCH(Texts, unavailableReason);
        QFETCH(Texts, healthAlert);
        QFETCH(Texts, statusReason);
        QFETCH(bool, current);
        QFETCH(std::optional<bool>, accepts);
        QFETCH(QString, chip);
        QFETCH(bool, chipIsError);

        CrewMember member = memberOf(state);
        member.unavailableReason = unavailableReason;
        member.healthAlertSummary = healthAlert;
        member.statusReason = statusReason;
        const auto readiness = AgentsMemberRules::sendReadiness(member, current, accepts);
        // QTEST compares with the column of that name in the current row. The expected state is
        // called readState because "state" is already the input column.
        QTEST(readiness.state, "readState");
        QTEST(readiness.category, "level");
        QTEST(readiness.detail, "detail");
        // The chip is worked out from the computed readiness and not from the row's expected
        // values, so the two rules are tested as they work in sequence.
        const auto issue = AgentsMemberRules::memberIssue(readiness.state, readiness.category);
        QCOMPARE(issue ? issue->key : QString(), chip);
        if (issue)
            QCOMPARE(issue->isError, chipIsError);
    }

    // "down" is the answer of managerNeedsRecovery and "state" that of managerRecoveryState. They
    // can differ: a manager that is up while its team recovers is not down, yet the second flag of
    // its state is set.
    void managerRecovery_data()
    {
        QTest::addColumn<CrewInfo>("crew");
        QTest::addColumn<std::optional<QString>>("recovering");
        QTest::addColumn<bool>("down");
        QTest::addColumn<AgentsMemberRules::ManagerRecoveryState>("state");

        using State = AgentsMemberRules::ManagerRecoveryState;
        const std::optional<QString> idle;
        // The state word is trimmed and its capitals are ignored before it is compared, so this
        // reads as "exited".
        QTest::newRow("exited with blanks and capitals")
            << teamOf(u"c-1"_s, u"%1"_s, u"  ExItEd \n"_s) << idle << true
            << State{true, true, true, false};
        // The empty word is included on purpose: an empty state says nothing about the manager and
        // must not count as down.
        for (const char *word : {"idle", "working", ""}) {
            QTest::addRow("manager %s", word)
                << teamOf(u"c-1"_s, u"%1"_s, QString::fromLatin1(word)) << idle << false
                << State{true, false, true, false};
        }
        QTest::newRow("no manager state") << teamOf(u"c-1"_s, u"%1"_s, std::nullopt) << idle
                                          << false << State{true, false, true, false};
        // A pane id of blanks alone means there is no manager to reach, which outweighs a state
        // that says "working".
        QTest::newRow("blank manager pane, working state")
            << teamOf(u"c-1"_s, u"  "_s, u"working"_s) << idle << true
            << State{true, true, true, false};
        for (const char *word :
             {"dead", "offline", "missing", "stopped", "crashed", "unavailable", "disconnected"}) {
            QTest::addRow("state %s", word)
                << teamOf(u"c-1"_s, u"%1"_s, QString::fromLatin1(word)) << idle << true
                << State{true, true, true, false};
        }
        // A blank manager pane would mean down for a team, and the recovering id even matches this
        // group, but an agent group gets the default state all the same.
        CrewInfo group = teamOf(u"group:@2"_s, QString(), std::nullopt);
        group.isAgentGroup = true;
        QTest::newRow("agent group with a blank manager pane")
            << group << std::optional(u"group:@2"_s) << false << State{};
        // Both the blank pane and the state "exited" would mean down for a team; the loose window
        // mark overrides them.
        CrewInfo loose = teamOf(u"terminal:@3"_s, QString(), u"exited"_s);
        loose.isLooseWindow = true;
        QTest::newRow("loose window") << loose << idle << false << State{};
        // The recovering id equals the team id, blank for blank, and still gives nothing, so the
        // blank id is ruled out before the two are compared.
        QTest::newRow("blank team id") << teamOf(u" "_s, QString(), u"exited"_s)
                                       << std::optional(u" "_s) << false << State{};
        // While this very team recovers, the third flag drops and the fourth is set; in the two
        // rows after this one the id does not match and both stay as they are for a healthy team.
        QTest::newRow("this team recovering, manager up")
            << teamOf(u"c-1"_s, u"%1"_s, u"working"_s) << std::optional(u"c-1"_s) << false
            << State{true, true, false, true};
        QTest::newRow("another team recovering")
            << teamOf(u"c-1"_s, u"%1"_s, u"working"_s) << std::optional(u"c-2"_s) << false
            << State{true, false, true, false};
        // The trailing blank makes "c-1 " another id, since ids are compared without the trimming
        // that state words get.
        QTest::newRow("recovering id compared as stored")
            << teamOf(u"c-1"_s, u"%1"_s, u"working"_s) << std::optional(u"c-1 "_s) << false
            << State{true, false, true, false};
    }
    void managerRecovery()
    {
        QFETCH(CrewInfo, crew);
        QFETCH(std::optional<QString>, recovering);
        QTEST(AgentsMemberRules::managerNeedsRecovery(crew), "down");
        QTEST(AgentsMemberRules::managerRecoveryState(crew, recovering), "state");
    }

    // The counts are, in order, working, total and needing attention. The first flag tells that
    // some member is unavailable, the second that some attention is left over that is not
    // unavailability.
    void activityCounts_data()
    {
        QTest::addColumn<QList<Texts>>("states");
        QTest::addColumn<Texts>("managerState");
        QTest::addColumn<bool>("includesManager");
        QTest::addColumn<std::optional<BrivaneCore::TeamSummary>>("summary");
        QTest::addColumn<AgentsMemberRules::FooterCounts>("counts");

        using Counts = AgentsMemberRules::FooterCounts;
        const std::optional<BrivaneCore::TeamSummary> noSummary;
        // The three members and the manager make a total of 4, so a manager counts even when its
        // state is not known.
        QTest::newRow("words with capitals and blanks, manager without a state")
            << QList<Texts>{u"Working "_s, u"busy"_s, u"thinking"_s} << Texts() << true
            << noSummary << Counts{2, 4, 0, false, false};
        // An unavailable member also counts as needing attention, which gives 2 here. One of the
        // two is unavailable and one is not, so both flags are set.
        QTest::newRow("needs-you and unavailable")
            << QList<Texts>{u"NEEDS-YOU"_s, u"unavailable"_s} << Texts() << false << noSummary
            << Counts{0, 2, 2, true, true};
        QTest::newRow("blocked manager not included")
            << QList<Texts>{u"idle"_s} << Texts(u"blocked"_s) << false << noSummary
            << Counts{0, 1, 0, false, false};
        // Differs from the row before only in the manager's pane: the total goes from 1 to 2 and
        // the blocked manager brings one case of attention.
        QTest::newRow("blocked manager included")
            << QList<Texts>{u"idle"_s} << Texts(u"blocked"_s) << true << noSummary
            << Counts{0, 2, 1, false, true};
        QTest::newRow("nothing") << QList<Texts>{} << Texts() << false << noSummary
                                 << Counts{0, 0, 0, false, false};
        // This one summary is changed between the rows below. Each row stores a copy of it as it
        // stands, so the order of the resets matters, and the last row lacks both optional counts.
        BrivaneCore::TeamSummary summary;
        summary.memberCount = 5;
        summary.workingCount = 2;
        summary.attentionCount = 3;
        summary.unavailableCount = 3;
        // A summary takes the place of counting: the total is 5 although the row lists two members
        // and a manager. With 3 needing attention and 3 unavailable nothing is left over, so the
        // second flag is off.
        QTest::newRow("summary: all attention is unavailability")
            << QList<Texts>{u"blocked"_s, u"working"_s} << Texts(u"blocked"_s) << true
            << std::optional(summary) << Counts{2, 5, 3, true, false};
        // Without an unavailable count none is assumed, so all 3 cases of attention are left over
        // and the flags swap.
        summary.unavailableCount.reset();
        QTest::newRow("summary without unavailable count")
            << QList<Texts>{} << Texts() << true << std::optional(summary)
            << Counts{2, 5, 3, false, true};
        // A missing attention count gives 0 and is not filled in from the member list, where one
        // member is blocked.
        summary.attentionCount.reset();
        QTest::newRow("summary without attention count")
            << QList<Texts>{u"blocked"_s} << Texts() << true << std::optional(summary)
            << Counts{2, 5, 0, false, false};
    }
    void activityCounts()
    {
        QFETCH(QList<Texts>, states);
        QFETCH(Texts, managerState);
        QFETCH(bool, includesManager);
        QFETCH(std::optional<BrivaneCore::TeamSummary>, summary);
        // The manager takes part in the counts only through its pane id, so an empty id is how a
        // row leaves it out, whatever managerState says.
        CrewInfo crew = teamOf(u"c-1"_s, includesManager ? u"%1"_s : QString(), managerState);
        for (const Texts &state : states)
            crew.members.append(memberOf(state));
        crew.teamSummary = summary;
        QTEST(AgentsMemberRules::teamFooterCounts(crew), "counts");
    }
};

QTEST_GUILESS_MAIN(AgentsMemberRulesTest)
#include "AgentsMemberRulesTest.moc"
