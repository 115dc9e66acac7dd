/*
 * Checks how PaneListStore takes in rosters and whom it tells about them. apply() drops unusable
 * panes, compares the rest with what it holds, returns whether anything changed, and emits
 * panesChanged and groupsChanged separately. ingest() feeds it from watch events. Expected groups
 * come from PaneGrouping::group() on the same panes, so these tests cover storing and notifying
 * rather than the grouping rules. Where only later changes matter, the store is filled first and
 * the spies are attached afterwards.
 */
#include "RosterFixtures.h"

#include <TerminalViewerCore/PaneGrouping.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using namespace TerminalViewerCore::Testing;
using ControlPlaneCore::PaneEntry;
using ControlPlaneCore::WatchEvent;

namespace {

/// Counts both change signals of a store.
struct Spies
{
    // A spy counts from the moment it is built, so signals from an earlier apply() are left out.
    explicit Spies(PaneListStore &store)
        : panes(&store, &PaneListStore::panesChanged), groups(&store, &PaneListStore::groupsChanged)
    {}
    QSignalSpy panes;
    QSignalSpy groups;
};

// Takes the entry by value, so the caller's pane keeps its old status until the result is assigned
// back.
PaneEntry withStatus(PaneEntry e, const QString &state)
{
    const QJsonObject status{
        {u"state"_s, state}, {u"source"_s, u"hook"_s}, {u"sinceMs"_s, 5}, {u"updatedAtMs"_s, 6}};
    // The status is read from JSON through the member status reader instead of being filled in
    // field by field.
    e.memberStatus = DesktopIsolationCore::MemberStatusField::readStandalone(status);
    return e;
}

} // namespace

// Each test makes its own store, so nothing carries over between them and they can run in any
// order.
class PaneListStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void equalRosterNotifiesNobody()
    {
        PaneListStore store;
        const QList<PaneEntry> panes = roster(u"roster-crews.json"_s);
        QVERIFY(store.apply(panes));
        Spies spies(store);
        QVERIFY(!store.apply(panes));
        // The roster is loaded a second time here, so the comparison has to go by content and not
        // by shared list data.
        QVERIFY(!store.apply(roster(u"roster-crews.json"_s)));
        QCOMPARE(spies.panes.count(), 0);
        QCOMPARE(spies.groups.count(), 0);
    }

    void groupsAreWhatGroupingGives_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::newRow("one roster") << QStringList{u"roster-crews.json"_s};
        // The first roster comes back at the end. Panes or groups left over from the ones in
        // between would show up as a difference.
        QTest::newRow("rosters in turn")
            << QStringList{u"roster-crews.json"_s, u"roster-windows.json"_s, u"roster-mixed.json"_s,
                           u"roster-crews.json"_s};
    }
    void groupsAreWhatGroupingGives()
    {
        QFETCH(QStringList, files);
        PaneListStore store;
        for (const QString &file : files) {
            const QList<PaneEntry> panes = roster(file);
            // Neighbouring rosters in the list differ, so each call must report a change.
            QVERIFY(store.apply(panes));
            QCOMPARE(store.panes(), panes);
            QCOMPARE(store.groups(), PaneGrouping::group(panes));
            QStringList ids;
            for (const PaneGroup &group : store.groups())
                for (const PaneRow &row : group.rows)
                    ids.append(row.id);
            // The id list is the rows of all groups read from top to bottom, not the order in
            // which the roster gave them.
            QCOMPARE(store.orderedPaneIds(), ids);
        }
    }

    void blankAndRepeatedIdsAreDropped()
    {
        PaneListStore store;
        PaneEntry first = entry(R"({"paneId": "%1", "label": "first"})");
        PaneEntry blankLed = entry(R"({"paneId": " %1", "label": "second"})");
        PaneEntry trailing = entry(R"({"paneId": "%1\n", "label": "third"})");
        PaneEntry empty = entry(R"({"paneId": ""})");
        PaneEntry blank = entry(R"({"paneId": " \t"})");
        // Ids are trimmed before they are checked and compared. Two panes have nothing left and
        // are dropped, and the other three all come down to %1, of which the first wins.
        QVERIFY(store.apply({empty, first, blankLed, blank, trailing}));
        QCOMPARE(store.panes(), QList<PaneEntry>{first});
        QVERIFY(store.contains(u"%1"_s));
        // Lookups take the id as it is, without the trimming that apply() does, so a padded id
        // finds nothing.
        QCOMPARE(store.pane(u" %1"_s), std::nullopt);
        QCOMPARE(store.pane(u"%1"_s)->label, u"first"_s);

        Spies spies(store);
        // Repeats are dropped before the comparison, so this list equals the one already held and
        // no signal goes out.
        QVERIFY(!store.apply({first, first}));
        QCOMPARE(spies.panes.count(), 0);
    }

    void onlyBlankIdsOnAnEmptyStoreChangeNothing()
    {
        PaneListStore store;
        Spies spies(store);
        // After the blank ids are dropped the list is empty, just like the store, so this counts
        // as no change.
        QVERIFY(!store.apply({entry(R"({"paneId": ""})"), entry(R"({"paneId": "  "})")}));
        QCOMPARE(spies.panes.count(), 0);
        QCOMPARE(spies.groups.count(), 0);
    }

    void statusChangeKeepsTheLayout()
    {
        PaneListStore store;
        QList<PaneEntry> panes = roster(u"roster-crews.json"_s);
        store.apply(panes);
        const QList<QString> order = store.orderedPaneIds();
        const QList<PaneGroup> before = store.groups();

        // %2 sits second in the first group.
        QCOMPARE(panes[2].paneId, u"%2"_s);
        // The new state makes the row count as running but touches neither its section nor its
        // place, so only this row and its group's count may differ.
        panes[2] = withStatus(panes[2], u"working"_s);
        Spies spies(store);
        QVERIFY(store.apply(panes));
        QCOMPARE(spies.panes.count(), 1);
        QCOMPARE(spies.groups.count(), 1);
        QCOMPARE(store.orderedPaneIds(), order);
        QCOMPARE(store.groups(), PaneGrouping::group(panes));
        QCOMPARE(store.groups()[0].rows[1].statusCaption, u"running"_s);
        // The pane was idle before, so the count goes up by exactly one.
        QCOMPARE(store.groups()[0].runningCount, before[0].runningCount + 1);
        // The neighbouring row, and the second group below, must come out equal to what they were.
        QCOMPARE(store.groups()[0].rows[0], before[0].rows[0]);
        QCOMPARE(store.groups()[1], before[1]);
    }

    void changeNoRowShowsLeavesGroupsAlone()
    {
        PaneListStore store;
        QList<PaneEntry> panes = roster(u"roster-windows.json"_s);
        store.apply(panes);
        // Neither the topic preview nor the pane width appears in a row. The panes have changed
        // but the groups have not, so just one of the two signals is due.
        panes[0].topicPreview = u"writing the changelog"_s;
        panes[1].paneWidth = 80;
        Spies spies(store);
        QVERIFY(store.apply(panes));
        QCOMPARE(store.panes(), panes);
        QCOMPARE(spies.panes.count(), 1);
        QCOMPARE(spies.groups.count(), 0);
    }

    void paneMovingWindowReordersIds()
    {
        PaneListStore store;
        QList<PaneEntry> panes{
            entry(R"({"paneId": "%1", "windowId": "@1", "windowName": "alpha"})"),
            entry(R"({"paneId": "%2", "windowId": "@2", "windowName": "beta"})"),
        };
        store.apply(panes);
        QCOMPARE(store.orderedPaneIds(), (QList<QString>{u"%1"_s, u"%2"_s}));
        // Under its new name the window sorts before alpha, so %2 must move to the front although
        // its place in the roster is the same.
        panes[1].windowId = u"@0"_s;
        panes[1].windowName = u"aardvark"_s;
        QVERIFY(store.apply(panes));
        QCOMPARE(store.orderedPaneIds(), (QList<QString>{u"%2"_s, u"%1"_s}));
        QCOMPARE(store.groups(), PaneGrouping::group(panes));
    }

    void emptyRosterEmptiesTheStore()
    {
        PaneListStore store;
        store.apply(roster(u"roster-mixed.json"_s));
        Spies spies(store);
        // An empty list is a valid roster that clears the store, and each signal is sent once.
        QVERIFY(store.apply({}));
        QVERIFY(store.panes().isEmpty());
        QVERIFY(store.groups().isEmpty());
        QVERIFY(store.orderedPaneIds().isEmpty());
        QVERIFY(!store.contains(u"%20"_s));
        QCOMPARE(spies.panes.count(), 1);
        QCOMPARE(spies.groups.count(), 1);
    }

    void runningLookup()
    {
        PaneListStore store;
        store.apply(roster(u"roster-windows.json"_s));
        QVERIFY(store.isRunning(u"%11"_s)); // load light
        QVERIFY(!store.isRunning(u"%3"_s));
        // An id the store doesn't hold, or no id at all as in the next line, means not running
        // rather than an error.
        QVERIFY(!store.isRunning(u"%99"_s));
        QVERIFY(!store.isRunning(std::nullopt));
    }

    void legacyAwaitingPanesFollowLayoutOrder()
    {
        PaneListStore store;
        store.apply({
            entry(R"({"paneId": "%5", "windowId": "@2", "windowName": "zeta"})"),
            withStatus(entry(R"({"paneId": "%1"})"), u"idle"_s),
            entry(R"({"paneId": "%2", "paneDead": true})"),
            entry(R"({"paneId": "%3", "displayState": "exited"})"),
            entry(R"({"paneId": "%4", "displayState": "Exited"})"),
            entry(R"({"paneId": "%6", "paneDead": false, "displayState": "working"})"),
        });
        // %1 has a member status, %2 is dead and %3 has exited, so they are left out. %4 stays
        // because the state is compared with its case. %5 comes last, though it was first in the
        // input, because zeta sorts after main.
        QCOMPARE(store.legacyAwaitingPaneIds(), (QList<QString>{u"%4"_s, u"%6"_s, u"%5"_s}));
    }

    void ingestTakesSnapshotsOnly()
    {
        PaneListStore store;
        const QList<PaneEntry> panes = roster(u"roster-crews.json"_s);
        // A snapshot carries the whole roster, so it ends up in the store just as if it had been
        // passed to apply().
        store.ingest(WatchEvent{WatchEvent::Snapshot{panes}});
        QCOMPARE(store.panes(), panes);

        Spies spies(store);
        // An event of an unknown type must leave the panes alone and send no signal.
        store.ingest(WatchEvent{WatchEvent::Unknown{u"hello"_s}});
        QCOMPARE(store.panes(), panes);
        QCOMPARE(spies.panes.count(), 0);
        // A snapshot without panes is still a snapshot: it empties the store and is not skipped as
        // missing data.
        store.ingest(WatchEvent{WatchEvent::Snapshot{}});
        QVERIFY(store.panes().isEmpty());
    }
};

// The store and its signals need no window system, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(PaneListStoreTest)

#include "PaneListStoreTest.moc"
