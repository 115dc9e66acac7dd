/*
 * Drives a sidebar of teams and their panes through the inputs it is given and the clicks it gets,
 * and checks the widgets that result. A test changes the fixture's inputs and hands them over with
 * setInputs, or clicks a button whose callback records the action and, for a selection, an
 * expansion or a search, writes it into those inputs and hands them over again. Widgets are looked
 * up by object names that end in a group, crew or pane id, so the ids in kGroups are part of every
 * such name. Checks on turning arcs also need the window to be active, and they wait for the event
 * loop where a change may come late.
 */
#include "Terminal/TerminalTeamsSidebar.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/VisibleProgressIndicator.h"
#include "MainWindow/SurfaceSymbol.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Terminal/CompactPaneRailTabView.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalSidebarMarks.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;

namespace {

// The caption is set from `running` only here; a test that flips isRunning afterwards leaves the
// old caption in place unless it sets that too.
PaneRow row(const QString &id, const QString &label, bool running, bool manager = false,
            const std::optional<QString> &crew = std::nullopt)
{
    PaneRow made;
    made.id = id;
    made.label = label;
    made.fullLabel = label;
    made.isRunning = running;
    made.isManager = manager;
    made.crewId = crew;
    made.statusCaption = running ? u"running"_s : u"idle"_s;
    return made;
}

// runningCount is counted from the rows once, at this call. A test that changes isRunning in a row
// later has to set the count by hand, or header and rows disagree.
PaneGroup group(const QString &id, const QString &title, QList<PaneRow> rows)
{
    PaneGroup made{id, title, rows, false, 0};
    for (const PaneRow &r : rows)
        made.runningCount += r.isRunning;
    return made;
}

// Shop has %1 (its manager, running), %2 (idle) and %3 (running), so 2 of 3 run; docs has %4 (its
// manager) and %5, both idle, so 0 of 2. The ids contain a percent sign, which QString::arg would
// take for a place marker, so object names are joined with + instead.
const QList<PaneGroup> kGroups{
    group(u"crew:shop"_s, u"Shop"_s,
          {row(u"%1"_s, u"lead"_s, true, true, u"shop"_s), row(u"%2"_s, u"writer"_s, false, false,
                                                               u"shop"_s),
           row(u"%3"_s, u"tester"_s, true, false, u"shop"_s)}),
    group(u"crew:docs"_s, u"Docs"_s,
          {row(u"%4"_s, u"editor"_s, false, true, u"docs"_s),
           row(u"%5"_s, u"reviewer"_s, false, false, u"docs"_s)}),
};

// Does nothing unless the environment variable names a folder, so a normal run writes no pictures.
// A QVERIFY that fails in here marks the test as failed but returns only from this function; the
// caller runs on.
void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A sidebar that applies its own actions back to its inputs, as the window does.
struct Fixture
{
    // The callbacks hold `this`, so the fixture must stay where it was built. Starts with shop
    // expanded and no pane selected.
    Fixture()
        : sidebar({[this](const QString &pane) {
                       selections << pane;
                       // Selecting leaves expandedGroupId alone; a header click that also opens a
                       // group reports that through the expansion callback.
                       inputs.selectedPaneId = pane;
                       sidebar.setInputs(inputs);
                   },
                   [this] { ++newTeams; }, [this](const QString &t) { addAgents << t; },
                   [this](const std::optional<QString> &g) {
                       // An absent id means that every group is collapsed.
                       inputs.expandedGroupId = g;
                       sidebar.setInputs(inputs);
                   },
                   [this](const QString &text) {
                       inputs.searchText = text;
                       sidebar.setInputs(inputs);
                   }})
    {
        // With no search text the shown and the unfiltered groups are the same list. Tests that
        // edit one of them decide for themselves whether the other follows.
        inputs.groups = kGroups;
        inputs.unfilteredGroups = kGroups;
        // Decides what a list without groups says: "empty" when the panes are known, "connecting"
        // when they are not.
        inputs.panesAreKnown = true;
        inputs.expandedGroupId = u"crew:shop"_s;
        // The width of the full sidebar in these tests; the rail tests resize to 74 instead.
        sidebar.resize(188, 420);
        sidebar.setInputs(inputs);
        sidebar.show();
    }

    // Searches all descendants, hidden ones too, and gives null when name or type does not fit. A
    // null result therefore proves that the widget does not exist, not merely that it is out of
    // sight.
    template <typename T> T *find(const QString &name) const
    {
        return sidebar.findChild<T *>(name);
    }

    TerminalTeamsSidebar::Inputs inputs;
    QStringList selections;
    int newTeams = 0;
    QStringList addAgents;
    // Declared last, so it is built after the members its callbacks write to and destroyed before
    // them.
    TerminalTeamsSidebar sidebar;
};

/// Every widget in the sidebar's list but the turning arcs, which come and go with the
/// window's activation.
QSet<QWidget *> listWidgets(const TerminalTeamsSidebar &sidebar)
{
    // The set holds addresses, so two equal sets mean the very same widgets, not just a list that
    // looks alike.
    QSet<QWidget *> widgets;
    for (QWidget *widget :
         sidebar.findChild<QWidget *>(u"sidebar-list-content"_s)->findChildren<QWidget *>())
        if (!qobject_cast<ActivityArc *>(widget))
            widgets << widget;
    return widgets;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. Each test builds its own
// Fixture, so no input or selection carries over to the next.
class TerminalTeamsSidebarTest : public QObject
{
    Q_OBJECT

private slots:
    void headersCountRunningPanesAndQuestions();
    void headerClicksExpandSelectAndCollapse();
    void railTabsCarryTheirNameAsTooltip();
    // Qt Test calls the slot with the _data suffix first and then runs the slot of the same name
    // once for each row it added.
    void emptyConnectingAndSearchStates_data();
    void emptyConnectingAndSearchStates();
    void runningMarksTurnOnlyWhileSeen();
    void nothingTurnsWhenNothingRuns();
    void everySymbolTheSidebarDrawsExists();
    void aNewSelectionKeepsTheRowsAndShowsIt_data();
    void aNewSelectionKeepsTheRowsAndShowsIt();
    void aChangedGroupIsBuiltAnewAndTheOthersKept();
};

void TerminalTeamsSidebarTest::headersCountRunningPanesAndQuestions()
{
    Fixture f;
    // One question on %2 and two on %3 make the 3 that the shop badge is expected to show; docs
    // has none and so must have no badge widget at all.
    f.inputs.askCounts = {{u"%2"_s, 1}, {u"%3"_s, 2}};
    f.inputs.awaitingPaneIds = {u"%2"_s};
    f.sidebar.setInputs(f.inputs);
    auto *shop = f.find<QAbstractButton>(u"group-header-crew:shop"_s);
    auto *docs = f.find<QAbstractButton>(u"group-header-crew:docs"_s);
    QVERIFY(shop && docs);
    // The running count beside the spinner: running of all, also read out with the state.
    QCOMPARE(f.find<QLabel>(u"group-running-count-crew:shop"_s)->text(), u"2 / 3"_s);
    QCOMPARE(f.find<QLabel>(u"group-running-count-crew:docs"_s)->text(), u"0 / 2"_s);
    // The description is the state, a comma and the same count the label shows, so a reader of
    // either gets equal numbers.
    QCOMPARE(shop->accessibleDescription(),
             LanguageManager::localized("macos.crew.expanded") + u", 2 / 3"_s);
    QCOMPARE(docs->accessibleDescription(),
             LanguageManager::localized("macos.crew.collapsed") + u", 0 / 2"_s);
    // The group's badge sums its panes' questions; the pane rows carry none of their own.
    auto *badge = f.find<QLabel>(u"group-ask-badge-crew:shop"_s);
    QVERIFY(badge);
    QCOMPARE(badge->text(), u"3"_s);
    QVERIFY(!f.find<QLabel>(u"group-ask-badge-crew:docs"_s));
    QVERIFY(!f.find<QLabel>(u"pane-ask-badge-%3"_s));
    // Only the expanded group lists its rows; the awaiting pane says so.
    QVERIFY(f.find<QAbstractButton>(u"pane-row-%1"_s));
    QVERIFY(!f.find<QAbstractButton>(u"pane-row-%4"_s));
    QVERIFY(f.find<QAbstractButton>(u"pane-row-%2"_s)->accessibleName().contains(
        LanguageManager::localized("macos.agent.needs_you")));
    QVERIFY(f.find<QAbstractButton>(u"sidebar-add-agent-shop"_s));
    shot(&f.sidebar, u"sidebar-badges"_s);
}

void TerminalTeamsSidebarTest::headerClicksExpandSelectAndCollapse()
{
    Fixture f;
    // Another group: it opens and its manager is selected.
    QTest::mouseClick(f.find<QAbstractButton>(u"group-header-crew:docs"_s), Qt::LeftButton);
    // One click makes two callbacks: the expansion to docs and the selection of %4, the docs pane
    // marked as manager.
    QCOMPARE(f.inputs.expandedGroupId, std::optional(u"crew:docs"_s));
    QCOMPARE(f.selections, QStringList{u"%4"_s});
    // Again, with its manager selected: every group collapses and the selection stays.
    QTest::mouseClick(f.find<QAbstractButton>(u"group-header-crew:docs"_s), Qt::LeftButton);
    // The second click reports only the collapse. The list of selections still has its single
    // entry, so %4 was not reported again.
    QCOMPARE(f.inputs.expandedGroupId, std::nullopt);
    QCOMPARE(f.selections, QStringList{u"%4"_s});
    // Polled, since the old row may still be found until the event loop has turned.
    QTRY_VERIFY(!f.find<QAbstractButton>(u"pane-row-%4"_s));
    // A row click selects that pane; the add-agent button names the crew.
    QTest::mouseClick(f.find<QAbstractButton>(u"group-header-crew:shop"_s), Qt::LeftButton);
    // The row can be looked up right after the header click, because the click's callback has
    // already called setInputs with shop expanded.
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-row-%3"_s), Qt::LeftButton);
    // Only the last entry is compared, as opening the shop group before may have added a selection
    // of its own.
    QCOMPARE(f.selections.last(), u"%3"_s);
    QTest::mouseClick(f.find<QAbstractButton>(u"sidebar-add-agent-shop"_s), Qt::LeftButton);
    QCOMPARE(f.addAgents, QStringList{u"shop"_s});
    QTest::mouseClick(f.find<QAbstractButton>(u"sidebar-new-team"_s), Qt::LeftButton);
    QCOMPARE(f.newTeams, 1);
}

void TerminalTeamsSidebarTest::railTabsCarryTheirNameAsTooltip()
{
    Fixture f;
    f.inputs.collapsedRail = true;
    f.inputs.selectedPaneId = u"%1"_s;
    f.inputs.askCounts = {{u"%2"_s, 1}, {u"%3"_s, 2}};
    f.sidebar.resize(74, 420);
    f.sidebar.setInputs(f.inputs);
    // Walks the shop panes: %1 has no question and must have no dot, %2 and %3 have 1 and 2 and
    // must have one. The size of the count makes no difference to the dot.
    for (const PaneRow &r : kGroups.first().rows) {
        auto *tab = f.find<QAbstractButton>(u"pane-compact-rail-tab-"_s + r.id);
        QVERIFY(tab);
        QCOMPARE(tab->height(), TerminalTeamsSidebar::kRailTabHeight);
        // Both texts come from the same summary, which is checked on the next line against the
        // pane and its group's title.
        QCOMPARE(tab->toolTip(), tab->accessibleName());
        QCOMPARE(tab->accessibleName(), CompactPaneRailTabView::summaryText(r, u"Shop"_s));
        // A pane with open questions carries the dot in the tab's top-trailing corner.
        auto *dot = tab->findChild<QWidget *>(u"pane-compact-rail-ask-"_s + r.id);
        QCOMPARE(dot != nullptr, f.inputs.askCounts.value(r.id) > 0);
        if (dot) {
            QCOMPARE(dot->size(), QSize(4, 4));
            // QRect::topRight is the last pixel inside the rectangle, so x = width - 3 leaves the
            // two columns width - 2 and width - 1 free, and y = 2 leaves two rows free above. It
            // is polled because a layout may place the dot later.
            QTRY_COMPARE(dot->geometry().topRight(), QPoint(tab->width() - 3, 2));
        }
    }
    // No title row, filter or add-agent button in the rail.
    QVERIFY(!f.find<QAbstractButton>(u"sidebar-show-filter"_s)->isVisibleTo(&f.sidebar));
    QVERIFY(!f.find<QAbstractButton>(u"sidebar-add-agent-shop"_s));
    // Asking for the filter in the rail must have no effect, since there is no room row for it to
    // appear in.
    f.sidebar.showFilter();
    QVERIFY(!f.sidebar.isFilterVisible());
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-compact-rail-tab-%3"_s), Qt::LeftButton);
    QCOMPARE(f.selections, QStringList{u"%3"_s});
    shot(&f.sidebar, u"sidebar-rail"_s);
}

void TerminalTeamsSidebarTest::emptyConnectingAndSearchStates_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<bool>("withheld");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("state");

    // The rows also fix an order of precedence: text other than spaces gives "search" even over a
    // withheld roster, a withheld roster comes before "connecting", and the known flag decides
    // between "empty" and "connecting".
    QTest::newRow("roster known, no panes") << true << false << QString() << u"empty"_s;
    QTest::newRow("roster not yet known") << false << false << QString() << u"connecting"_s;
    QTest::newRow("only spaces are no search") << false << false << u"   "_s << u"connecting"_s;
    QTest::newRow("a search with no match, typed as is")
        << true << false << u" zz "_s << u"search"_s;
    QTest::newRow("signed out or another account: settled")
        << false << true << QString() << u"withheld"_s;
    QTest::newRow("a search over a withheld roster") << false << true << u"a"_s << u"search"_s;
}

void TerminalTeamsSidebarTest::emptyConnectingAndSearchStates()
{
    QFETCH(bool, known);
    QFETCH(bool, withheld);
    QFETCH(QString, search);
    Fixture f;
    // Only the shown groups are emptied; unfilteredGroups keeps both of them in every row.
    f.inputs.groups.clear();
    f.inputs.panesAreKnown = known;
    f.inputs.rosterWithheld = withheld;
    f.inputs.searchText = search;
    f.sidebar.setInputs(f.inputs);
    // QTEST compares with the "state" column of the current row and leaves the test when they
    // differ.
    QTEST(f.sidebar.listState(), "state");
    if (f.sidebar.listState() == u"search"_s) {
        auto *state = f.find<SurfaceEmptyState>(u"sidebar-search-state"_s);
        QVERIFY(state);
        // The text goes into the title untrimmed: for " zz " the spaces around it stay, although
        // text of spaces alone counts as no search.
        QCOMPARE(state->content().title,
                 LanguageManager::localized("states.search.empty").arg(search));
    }
    if (f.sidebar.listState() == u"empty"_s) {
        // This button belongs to the empty state and is not the one named sidebar-new-team, yet
        // both end in the same callback.
        QTest::mouseClick(f.find<QAbstractButton>(u"sidebar-create-team"_s), Qt::LeftButton);
        QCOMPARE(f.newTeams, 1);
    }
    if (f.sidebar.listState() == u"withheld"_s) {
        // Still: no spinner saying it connects, nothing to create from here.
        QVERIFY(f.find<QWidget>(u"sidebar-withheld-state"_s));
        QVERIFY(!f.sidebar.findChild<VisibleProgressIndicator *>());
        QVERIFY(!f.find<QAbstractButton>(u"sidebar-create-team"_s));
    }
    if (f.sidebar.listState() == u"connecting"_s)
        QVERIFY(f.sidebar.findChild<VisibleProgressIndicator *>());
    // Named after the state, so two rows that end in the same state write the same picture and the
    // later one stays.
    shot(&f.sidebar, u"sidebar-state-"_s + f.sidebar.listState());
}

void TerminalTeamsSidebarTest::runningMarksTurnOnlyWhileSeen()
{
    Fixture f;
    // The arcs turn only in an active window, so without this wait the checks on rotation below
    // could not hold.
    QVERIFY(QTest::qWaitForWindowActive(&f.sidebar));
    auto *shop = f.find<SidebarRunningSpinner>(u"group-running-spinner-crew:shop"_s);
    auto *docs = f.find<SidebarRunningSpinner>(u"group-running-spinner-crew:docs"_s);
    QVERIFY(shop && docs);
    QVERIFY(shop->isActive());
    QVERIFY(!docs->isActive());
    QCOMPARE(shop->size(), QSize(9, 9));
    // A running group's arc turns: 70 % of a circle, once in 0.9 s, at the stored frame rate.
    QTRY_VERIFY(shop->arc() && shop->arc()->isRotating());
    // Stays usable while the window merely loses and regains activation, as the arc then stops but
    // is kept. Under reduced motion the spinner gives its arc up, so this pointer must not be used
    // past that point.
    ActivityArc *arc = shop->arc();
    QCOMPARE(arc->fraction(), 0.7);
    QCOMPARE(arc->periodSeconds(), 0.9);
    // The expected steps are worked out from the setting stored on the computer that runs the
    // test, so the check holds whatever frame rate is chosen there.
    const QVariant stored = DesktopIsolationCore::DesktopIsolation::standardDefaults()->value(
        u"brivane.spinnerFPS"_s);
    QCOMPARE(arc->steps(), spinnerSteps(spinnerFrameRate(stored), 0.9));
    QVERIFY(!docs->arc());
    // A working pane's ring turns; an idle one's has no arc at all.
    auto *working = f.find<AgentStatusRing>(u"pane-status-ring-%1"_s);
    auto *idle = f.find<AgentStatusRing>(u"pane-status-ring-%2"_s);
    QVERIFY(working && idle);
    QCOMPARE(working->size(), QSize(8, 8));
    // arc() can still be null at first, so each poll tests it before asking whether it rotates.
    QTRY_VERIFY(working->arc() && working->arc()->isRotating());
    QVERIFY(!idle->arc());
    shot(&f.sidebar, u"sidebar-running-marks"_s);

    // Another window active: every arc stands still, without a running timer.
    QWidget other;
    other.resize(80, 80);
    other.show();
    QApplication::setActiveWindow(&other);
    QTRY_VERIFY(other.isActiveWindow());
    QTRY_VERIFY(!arc->isRotating() && !working->arc()->isRotating());
    QApplication::setActiveWindow(&f.sidebar);
    QTRY_VERIFY(f.sidebar.isActiveWindow());
    QTRY_VERIFY(arc->isRotating() && working->arc()->isRotating());
    // Reduced motion: the still arc, drawn without a turning one.
    GlassEnvironment::set(&f.sidebar, GlassEnvironment::Key::reduceMotion, true);
    shop->update();
    QTRY_VERIFY(!shop->arc());
    // isActive says that the group has running panes and animates says that the mark moves;
    // reduced motion changes only the second.
    QVERIFY(shop->animates() == false && shop->isActive());
    // Motion has to be allowed again, or the ring checks for the rail below would wait in vain.
    GlassEnvironment::clear(&f.sidebar, GlassEnvironment::Key::reduceMotion);

    // The rail's group pills carry the group's ring; a running group's turns.
    f.inputs.collapsedRail = true;
    f.sidebar.resize(74, 420);
    f.sidebar.setInputs(f.inputs);
    auto *pill = f.find<AgentStatusRing>(u"group-status-ring-crew:shop"_s);
    QVERIFY(pill);
    QCOMPARE(pill->kind(), AgentStatusKind::working);
    // The offscreen platform may drop the activation on a resize; the window is active again.
    QApplication::setActiveWindow(&f.sidebar);
    QTRY_VERIFY(f.sidebar.isActiveWindow());
    QTRY_VERIFY(pill->arc() && pill->arc()->isRotating());
    QCOMPARE(f.find<AgentStatusRing>(u"group-status-ring-crew:docs"_s)->kind(),
             AgentStatusKind::idle);
    auto *tab = f.find<AgentStatusRing>(u"pane-status-ring-%3"_s);
    QVERIFY(tab);
    QTRY_VERIFY(tab->arc() && tab->arc()->isRotating());
    // Hidden, nothing turns.
    f.sidebar.hide();
    // Hiding stops the arcs but leaves them in place, which is why they can be asked here.
    QTRY_VERIFY(!pill->arc()->isRotating() && !tab->arc()->isRotating());
}

void TerminalTeamsSidebarTest::nothingTurnsWhenNothingRuns()
{
    Fixture f;
    QList<PaneGroup> still;
    // Each group is taken by value: kGroups is shared by all tests and must not change.
    for (PaneGroup g : kGroups) {
        for (PaneRow &r : g.rows) {
            r.isRunning = false;
            r.statusCaption = u"idle"_s;
        }
        // The header reads this count and does not derive it from the rows, so it is cleared along
        // with them.
        g.runningCount = 0;
        still << g;
    }
    f.inputs.groups = still;
    f.inputs.unfilteredGroups = still;
    f.sidebar.setInputs(f.inputs);
    QVERIFY(QTest::qWaitForWindowActive(&f.sidebar));
    // Gives the sidebar a turn of the event loop in which an arc could appear; checked earlier, an
    // empty list would prove little.
    QCoreApplication::processEvents();
    QVERIFY(f.sidebar.findChildren<ActivityArc *>().isEmpty());
    QCOMPARE(f.find<QLabel>(u"group-running-count-crew:shop"_s)->text(), u"0 / 3"_s);
    QVERIFY(!f.find<SidebarRunningSpinner>(u"group-running-spinner-crew:shop"_s)->isActive());
    // Awaiting shows as the blocked dot, not a turning ring.
    f.inputs.awaitingPaneIds = {u"%2"_s};
    f.sidebar.setInputs(f.inputs);
    QCOMPARE(f.find<AgentStatusRing>(u"pane-status-ring-%2"_s)->kind(), AgentStatusKind::blocked);
    QVERIFY(f.sidebar.findChildren<ActivityArc *>().isEmpty());
}


void TerminalTeamsSidebarTest::everySymbolTheSidebarDrawsExists()
{
    // The filter button, the no-match state and the empty and settled states.
    for (const QString &name : {u"magnifyingglass"_s, u"person.2.slash"_s})
        QVERIFY2(SharedIcon::contains(name), qPrintable(name));
    Fixture f;
    f.inputs.groups.clear();
    f.inputs.panesAreKnown = true;
    f.sidebar.setInputs(f.inputs);
    auto *symbol = f.sidebar.findChild<SurfaceSymbol *>();
    QVERIFY(symbol);
    // findChild gives the first match in child order, so this depends on the filter button being
    // built before the symbol of the empty state.
    QCOMPARE(symbol->name(), u"magnifyingglass"_s); // the filter button's, first
    // Starts fully transparent, so a single pixel with alpha above 0 proves that the symbol drew
    // something. A name being known does not prove that yet.
    QImage drawn(symbol->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    symbol->render(&drawn);
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qAlpha(drawn.pixel(x, y)) > 0;
    QVERIFY(inked);
}

void TerminalTeamsSidebarTest::aNewSelectionKeepsTheRowsAndShowsIt_data()
{
    QTest::addColumn<bool>("rail");
    QTest::addColumn<QString>("pane");
    QTest::addColumn<bool>("click");
    // The pane whose row must end up checked; an empty text means that none may be.
    QTest::addColumn<QString>("checked");

    QTest::newRow("another pane of the group") << false << u"%3"_s << false << u"%3"_s;
    QTest::newRow("another pane, clicked") << false << u"%2"_s << true << u"%2"_s;
    // A checkable button toggles itself off when it is clicked while checked, so this row shows
    // that the selected pane gets its mark back.
    QTest::newRow("the selected pane, clicked again") << false << u"%1"_s << true << u"%1"_s;
    QTest::newRow("no pane") << false << QString() << false << QString();
    QTest::newRow("a rail tab") << true << u"%3"_s << false << u"%3"_s;
    QTest::newRow("a rail tab, clicked") << true << u"%2"_s << true << u"%2"_s;
    QTest::newRow("the selected rail tab, clicked again") << true << u"%1"_s << true << u"%1"_s;
}

void TerminalTeamsSidebarTest::aNewSelectionKeepsTheRowsAndShowsIt()
{
    QFETCH(bool, rail);
    QFETCH(QString, pane);
    QFETCH(bool, click);
    QFETCH(QString, checked);
    Fixture f;
    f.inputs.collapsedRail = rail;
    f.inputs.selectedPaneId = u"%1"_s;
    f.inputs.activeGroupId = u"crew:shop"_s;
    f.sidebar.resize(rail ? 74 : 188, 420);
    f.sidebar.setInputs(f.inputs);
    const QString prefix = rail ? u"pane-compact-rail-tab-"_s : u"pane-row-"_s;
    const QSet<QWidget *> before = listWidgets(f.sidebar);
    // Addresses alone could mislead, as a new widget may get the address of a deleted one. A
    // QPointer turns null when its widget is deleted, so it tells the two apart.
    const QList<QPointer<QWidget>> watched(before.cbegin(), before.cend());
    if (click) {
        QTest::mouseClick(f.find<QAbstractButton>(prefix + pane), Qt::LeftButton);
        // Exactly one selection is reported, also when the clicked pane is the one already
        // selected.
        QCOMPARE(f.selections, QStringList{pane});
    } else {
        // Without a click no callback runs, so the new selection has to be handed over here; in
        // the click case the fixture has done so already.
        f.inputs.selectedPaneId =
            pane.isEmpty() ? std::nullopt : std::optional<QString>(pane);
        f.sidebar.setInputs(f.inputs);
    }
    // The click's own toggle is put right on the next turn of the event loop.
    for (const PaneRow &r : kGroups.first().rows)
        QTRY_COMPARE(f.find<QAbstractButton>(prefix + r.id)->isChecked(), r.id == checked);
    for (const QPointer<QWidget> &widget : watched)
        QVERIFY2(widget, "a widget of the list was built anew");
    // The pointers above show that nothing was deleted; equal sets show that nothing was added
    // either.
    QCOMPARE(listWidgets(f.sidebar), before);
    if (!click && !pane.isEmpty())
        shot(&f.sidebar, rail ? u"sidebar-rail-selection-moved"_s : u"sidebar-selection-moved"_s);
}

void TerminalTeamsSidebarTest::aChangedGroupIsBuiltAnewAndTheOthersKept()
{
    Fixture f;
    f.inputs.selectedPaneId = u"%1"_s;
    f.inputs.activeGroupId = u"crew:shop"_s;
    f.sidebar.setInputs(f.inputs);
    // These pointers serve as identities: the same address later means that the section was kept.
    QWidget *shopSection = f.find<QWidget>(u"sidebar-group-crew:shop"_s);
    const QList<QWidget *> shopWidgets = shopSection->findChildren<QWidget *>();
    QWidget *docsSection = f.find<QWidget>(u"sidebar-group-crew:docs"_s);

    // A docs pane starts running and gets a question: only the docs section is built again.
    f.inputs.groups[1].rows[0].isRunning = true;
    f.inputs.groups[1].runningCount = 1;
    f.inputs.unfilteredGroups = f.inputs.groups;
    f.inputs.askCounts = {{u"%5"_s, 2}};
    f.sidebar.setInputs(f.inputs);
    QCOMPARE(f.find<QWidget>(u"sidebar-group-crew:shop"_s), shopSection);
    QCOMPARE(shopSection->findChildren<QWidget *>(), shopWidgets);
    // The old section may be gone by now, so its pointer is only compared and never followed.
    QVERIFY(f.find<QWidget>(u"sidebar-group-crew:docs"_s) != docsSection);
    // Shown at once, not on a later turn of the event loop.
    QVERIFY(f.find<QWidget>(u"sidebar-group-crew:docs"_s)->isVisible());
    QCOMPARE(f.find<QLabel>(u"group-running-count-crew:docs"_s)->text(), u"1 / 2"_s);
    QCOMPARE(f.find<AgentAskBadge>(u"group-ask-badge-crew:docs"_s)->count(), 2);
    QCOMPARE(f.find<QAbstractButton>(u"pane-row-%1"_s)->isChecked(), true);

    // Groups in a new order keep their sections, in that order on screen.
    std::swap(f.inputs.groups[0], f.inputs.groups[1]);
    // Fetched again before the reordered inputs go in, because the earlier pointer belongs to the
    // section that was replaced above.
    docsSection = f.find<QWidget>(u"sidebar-group-crew:docs"_s);
    f.sidebar.setInputs(f.inputs);
    QCOMPARE(f.find<QWidget>(u"sidebar-group-crew:shop"_s), shopSection);
    QCOMPARE(f.find<QWidget>(u"sidebar-group-crew:docs"_s), docsSection);
    // Docs now comes first, so it must end above the top of shop. The layout may move the sections
    // a little later, hence the polling.
    QTRY_VERIFY(docsSection->geometry().bottom() < shopSection->geometry().top());

    // Sections drawn for the other appearance are built again with the next change.
    GlassEnvironment::set(&f.sidebar, GlassEnvironment::Key::dark, true);
    f.inputs.selectedPaneId = u"%2"_s;
    f.sidebar.setInputs(f.inputs);
    QVERIFY(f.find<QWidget>(u"sidebar-group-crew:shop"_s) != shopSection);
    QVERIFY(f.find<QAbstractButton>(u"pane-row-%2"_s)->isChecked());
    GlassEnvironment::clear(&f.sidebar, GlassEnvironment::Key::dark);
    f.inputs.selectedPaneId = u"%1"_s;
    f.sidebar.setInputs(f.inputs);
    // Back in the first appearance the sections have been built once more, so the pointer for the
    // checks below has to be taken afresh.
    shopSection = f.find<QWidget>(u"sidebar-group-crew:shop"_s);

    // A group that goes is gone from the list; a state in place of the groups and back.
    f.inputs.groups.removeFirst();
    f.sidebar.setInputs(f.inputs);
    QVERIFY(!f.find<QWidget>(u"sidebar-group-crew:docs"_s));
    QCOMPARE(f.find<QWidget>(u"sidebar-group-crew:shop"_s), shopSection);
    const QList<PaneGroup> groups = f.inputs.groups;
    f.inputs.groups.clear();
    f.sidebar.setInputs(f.inputs);
    QCOMPARE(f.sidebar.listState(), u"empty"_s);
    QVERIFY(!f.find<QWidget>(u"sidebar-group-crew:shop"_s));
    f.inputs.groups = groups;
    f.sidebar.setInputs(f.inputs);
    QCOMPARE(f.sidebar.listState(), u"groups"_s);
    // The selection %1 was in the inputs all along, so the rows built after the empty state must
    // show it without being told again.
    QVERIFY(f.find<QAbstractButton>(u"pane-row-%1"_s)->isChecked());
    QVERIFY(f.find<QAbstractButton>(u"pane-row-%1"_s)->isVisible());
    QVERIFY(!f.find<QWidget>(u"sidebar-empty-state"_s));
    shot(&f.sidebar, u"sidebar-group-rebuilt"_s);
}

// Supplies main with an application object and runs the slots of the class. The moc include after
// it is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TerminalTeamsSidebarTest)
#include "TerminalTeamsSidebarTest.moc"
