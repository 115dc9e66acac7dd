#include "Terminal/TerminalTeamsSidebar.h"

#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;

namespace {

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

PaneGroup group(const QString &id, const QString &title, QList<PaneRow> rows)
{
    PaneGroup made{id, title, rows, false, 0};
    for (const PaneRow &r : rows)
        made.runningCount += r.isRunning;
    return made;
}

const QList<PaneGroup> kGroups{
    group(u"crew:shop"_s, u"Shop"_s,
          {row(u"%1"_s, u"lead"_s, true, true, u"shop"_s), row(u"%2"_s, u"writer"_s, false, false,
                                                               u"shop"_s),
           row(u"%3"_s, u"tester"_s, true, false, u"shop"_s)}),
    group(u"crew:docs"_s, u"Docs"_s,
          {row(u"%4"_s, u"editor"_s, false, true, u"docs"_s),
           row(u"%5"_s, u"reviewer"_s, false, false, u"docs"_s)}),
};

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
    Fixture()
        : sidebar({[this](const QString &pane) {
                       selections << pane;
                       inputs.selectedPaneId = pane;
                       sidebar.setInputs(inputs);
                   },
                   [this] { ++newTeams; }, [this](const QString &t) { addAgents << t; },
                   [this](const std::optional<QString> &g) {
                       inputs.expandedGroupId = g;
                       sidebar.setInputs(inputs);
                   },
                   [this](const QString &text) {
                       inputs.searchText = text;
                       sidebar.setInputs(inputs);
                   }})
    {
        inputs.groups = kGroups;
        inputs.unfilteredGroups = kGroups;
        inputs.panesAreKnown = true;
        inputs.expandedGroupId = u"crew:shop"_s;
        sidebar.resize(188, 420);
        sidebar.setInputs(inputs);
        sidebar.show();
    }

    template <typename T> T *find(const QString &name) const
    {
        return sidebar.findChild<T *>(name);
    }

    TerminalTeamsSidebar::Inputs inputs;
    QStringList selections;
    int newTeams = 0;
    QStringList addAgents;
    TerminalTeamsSidebar sidebar;
};

} // namespace

class TerminalTeamsSidebarTest : public QObject
{
    Q_OBJECT

private slots:
    void headersCountRunningPanesAndQuestions();
    void headerClicksExpandSelectAndCollapse();
    void railTabsCarryTheirNameAsTooltip();
    void emptyConnectingAndSearchStates_data();
    void emptyConnectingAndSearchStates();
};

void TerminalTeamsSidebarTest::headersCountRunningPanesAndQuestions()
{
    Fixture f;
    f.inputs.askCounts = {{u"%2"_s, 1}, {u"%3"_s, 2}};
    f.inputs.awaitingPaneIds = {u"%2"_s};
    f.sidebar.setInputs(f.inputs);
    auto *shop = f.find<QAbstractButton>(u"group-header-crew:shop"_s);
    auto *docs = f.find<QAbstractButton>(u"group-header-crew:docs"_s);
    QVERIFY(shop && docs);
    QVERIFY(shop->text().contains(LanguageManager::localized("macos.sidebar.running_count").arg(2)));
    QVERIFY(!docs->text().contains(LanguageManager::localized("macos.sidebar.running_count").arg(0)));
    // The group's badge sums its panes' questions; a pane's own badge shows its count.
    auto *badge = f.find<QLabel>(u"group-ask-badge-crew:shop"_s);
    QVERIFY(badge);
    QCOMPARE(badge->text(), u"3"_s);
    QVERIFY(!f.find<QLabel>(u"group-ask-badge-crew:docs"_s));
    QCOMPARE(f.find<QLabel>(u"pane-ask-badge-%3"_s)->text(), u"2"_s);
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
    QCOMPARE(f.inputs.expandedGroupId, std::optional(u"crew:docs"_s));
    QCOMPARE(f.selections, QStringList{u"%4"_s});
    // Again, with its manager selected: every group collapses and the selection stays.
    QTest::mouseClick(f.find<QAbstractButton>(u"group-header-crew:docs"_s), Qt::LeftButton);
    QCOMPARE(f.inputs.expandedGroupId, std::nullopt);
    QCOMPARE(f.selections, QStringList{u"%4"_s});
    QVERIFY(!f.find<QAbstractButton>(u"pane-row-%4"_s));
    // A row click selects that pane; the add-agent button names the crew.
    QTest::mouseClick(f.find<QAbstractButton>(u"group-header-crew:shop"_s), Qt::LeftButton);
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-row-%3"_s), Qt::LeftButton);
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
    for (const PaneRow &r : kGroups.first().rows) {
        auto *tab = f.find<QAbstractButton>(u"pane-compact-rail-tab-"_s + r.id);
        QVERIFY(tab);
        QCOMPARE(tab->height(), TerminalTeamsSidebar::kRailTabHeight);
        QCOMPARE(tab->toolTip(), tab->accessibleName());
        QVERIFY(tab->accessibleName().startsWith(u"Shop · "_s + r.label));
        // A pane with open questions carries the dot in the tab's top-trailing corner.
        auto *dot = tab->findChild<QWidget *>(u"pane-compact-rail-ask-"_s + r.id);
        QCOMPARE(dot != nullptr, f.inputs.askCounts.value(r.id) > 0);
        if (dot) {
            QCOMPARE(dot->size(), QSize(4, 4));
            QTRY_COMPARE(dot->geometry().topRight(), QPoint(tab->width() - 3, 2));
        }
    }
    // No title row, filter or add-agent button in the rail.
    QVERIFY(!f.find<QAbstractButton>(u"sidebar-show-filter"_s)->isVisibleTo(&f.sidebar));
    QVERIFY(!f.find<QAbstractButton>(u"sidebar-add-agent-shop"_s));
    f.sidebar.showFilter();
    QVERIFY(!f.sidebar.isFilterVisible());
    QTest::mouseClick(f.find<QAbstractButton>(u"pane-compact-rail-tab-%3"_s), Qt::LeftButton);
    QCOMPARE(f.selections, QStringList{u"%3"_s});
    shot(&f.sidebar, u"sidebar-rail"_s);
}

void TerminalTeamsSidebarTest::emptyConnectingAndSearchStates_data()
{
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("state");

    QTest::newRow("roster known, no panes") << true << QString() << u"empty"_s;
    QTest::newRow("roster not yet known") << false << QString() << u"connecting"_s;
    QTest::newRow("only spaces are no search") << false << u"   "_s << u"connecting"_s;
    QTest::newRow("a search with no match, typed as is") << true << u" zz "_s << u"search"_s;
}

void TerminalTeamsSidebarTest::emptyConnectingAndSearchStates()
{
    QFETCH(bool, known);
    QFETCH(QString, search);
    Fixture f;
    f.inputs.groups.clear();
    f.inputs.panesAreKnown = known;
    f.inputs.searchText = search;
    f.sidebar.setInputs(f.inputs);
    QTEST(f.sidebar.listState(), "state");
    if (f.sidebar.listState() == u"search"_s) {
        auto *state = f.find<SurfaceEmptyState>(u"sidebar-search-state"_s);
        QVERIFY(state);
        QCOMPARE(state->content().title,
                 LanguageManager::localized("states.search.empty").arg(search));
    }
    if (f.sidebar.listState() == u"empty"_s) {
        QTest::mouseClick(f.find<QAbstractButton>(u"sidebar-create-team"_s), Qt::LeftButton);
        QCOMPARE(f.newTeams, 1);
    }
    shot(&f.sidebar, u"sidebar-state-"_s + f.sidebar.listState());
}

QTEST_MAIN(TerminalTeamsSidebarTest)
#include "TerminalTeamsSidebarTest.moc"
