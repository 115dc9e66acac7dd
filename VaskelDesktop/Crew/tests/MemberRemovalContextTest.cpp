/*
 * Exercises the three answers a stored removal context gives when it is held against the present
 * machine, source and team list. checks_data names a change and the expected answers; checks
 * builds a context, list, machine and source that agree, applies the named change to one side, and
 * asks all three questions. The agreement comes from worker(), which fills both the context and
 * the team. takenFromTheMember looks at the other end, the fields copied when the context is made.
 */
#include "Crew/MemberRemovalContext.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

CrewMember worker()
{
    CrewMember member;
    member.paneId = u"%2"_s;
    member.role = u"worker"_s;
    member.branch = u"crew/feature-1"_s;
    member.worktreePath = u"/h/crew/worktrees/feature-1"_s;
    member.worktreeSlug = u"feature-1"_s;
    return member;
}

CrewInfo team()
{
    CrewInfo crew;
    crew.crewId = u"c1"_s;
    crew.project = u"shop"_s;
    crew.managerPaneId = u"%1"_s;
    CrewMember manager;
    manager.paneId = u"%1"_s;
    manager.role = u"manager"_s;
    // The order matters: checks() reaches the worker through members.last() and
    // members.removeLast(), so the worker has to stay at the end.
    crew.members = {manager, worker()};
    return crew;
}

} // namespace

class MemberRemovalContextTest : public QObject
{
    Q_OBJECT

private slots:
    void checks_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("targetUnchanged");
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("worktreeSafe");
        QTest::newRow("unchanged") << u""_s << true << true << true;
        QTest::newRow("taken on a remote machine") << u"taken remote"_s << false << false << false;
        QTest::newRow("remote machine active now") << u"remote now"_s << false << false << false;
        QTest::newRow("tmux source switched") << u"source"_s << false << false << false;
        QTest::newRow("team gone") << u"team gone"_s << true << false << false;
        QTest::newRow("the manager's pane") << u"manager"_s << true << false << false;
        // A member that is no longer listed makes the context stale, yet the worktree answer stays
        // true. The next two rows keep the member listed with another path or no branch, and there
        // the answer is false.
        QTest::newRow("member released") << u"member gone"_s << true << false << true;
        QTest::newRow("worktree path changed") << u"path"_s << true << false << false;
        QTest::newRow("branch now absent") << u"branch"_s << true << false << false;
        QTest::newRow("first team of the id is used") << u"duplicate team"_s << true << false
                                                      << true;
    }

    void checks()
    {
        QFETCH(QString, change);
        QFETCH(bool, targetUnchanged);
        QFETCH(bool, current);
        QFETCH(bool, worktreeSafe);
        const MachineTarget studio = MachineTarget::remote(4, u"Studio"_s);
        MemberRemovalContext context = MemberRemovalContext::of(
            u"c1"_s, worker(), MachineTarget::thisMac(), u"vaskel"_s);
        QList<CrewInfo> crews{team()};
        MachineTarget active = MachineTarget::thisMac();
        QString source = u"vaskel"_s;
        // The first two changes move opposite sides of the same comparison: here the context names
        // the remote machine while this Mac is active, next the reverse.
        if (change == u"taken remote"_s)
            context.machine = studio;
        else if (change == u"remote now"_s)
            active = studio;
        else if (change == u"source"_s)
            source = u"default"_s;
        else if (change == u"team gone"_s)
            crews.clear();
        else if (change == u"manager"_s)
            context.paneId = u"%1"_s;
        else if (change == u"member gone"_s)
            crews.first().members.removeLast();
        else if (change == u"path"_s)
            crews.first().members.last().worktreePath = u"/elsewhere"_s;
        else if (change == u"branch"_s)
            crews.first().members.last().branch.reset();
        else if (change == u"duplicate team"_s) {
            // The first c1 team loses its worker and a complete c1 team follows it. A lookup that
            // went on to the second would find the member and report it as current.
            crews.first().members.removeLast();
            crews.append(team());
        }
        QCOMPARE(context.targetUnchanged(active, source), targetUnchanged);
        QCOMPARE(context.isCurrent(crews, active, source), current);
        QCOMPARE(context.worktreeRemovalStillSafe(crews, active, source), worktreeSafe);
    }

    void takenFromTheMember()
    {
        const MemberRemovalContext context = MemberRemovalContext::of(
            u"c1"_s, worker(), MachineTarget::thisMac(), u"vaskel"_s);
        QCOMPARE(context.paneId, u"%2"_s);
        QCOMPARE(context.branch, u"crew/feature-1"_s);
        QCOMPARE(context.worktreePath, u"/h/crew/worktrees/feature-1"_s);
        QCOMPARE(context.worktreeSlug, u"feature-1"_s);
        QCOMPARE(context.source, u"vaskel"_s);
    }
};

QTEST_GUILESS_MAIN(MemberRemovalContextTest)
#include "MemberRemovalContextTest.moc"
