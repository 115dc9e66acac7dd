/*
 * Checks the crew widgets and their presentation helpers with Qt Test. Small builders make panes,
 * groups and window entries, which go either straight into pure functions whose results are
 * compared, or into real widgets that are shown, clicked and read back. Table-driven tests take
 * their rows from the slot of the same name ending in _data. Tests that depend on events first
 * wait for the window, then poll with a timeout for effects that arrive later. The screenshot test
 * compares no pixels and leaves images behind only when an output folder is set.
 */
#include "Crew/AgentStatusRing.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "Crew/CrewLayoutProbe.h"
#include "Crew/CrewRosterHeader.h"
#include "Crew/CrewWindowRow.h"
#include "GlassChrome/DesktopPageSurface.h"
#include "GlassChrome/GlassEnvironment.h"

#include <BrivaneUI/DesignTokens.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using BrivaneUI::AgentActivityState;
using ControlPlaneCore::CrewWindowEntry;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;
using Tier = CrewWindowRowTier;
namespace P = CrewWindowRowPresentation;

namespace {

// Does nothing unless the environment variable names a folder, so a plain run writes no files. The
// folder is created on demand, and the name "dark" ends up as crew-views-dark.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"crew-views-"_s + name + u".png"_s));
}

// Builds a pane whose isRunning follows from the display state, so the two cannot disagree.
// Leaving out member gives a row without a member status, which several tests rely on to reach the
// fallback rules.
PaneRow row(const QString &id, PaneDisplayState state, bool manager = false,
            std::optional<DesktopIsolationCore::MemberStatus::State> member = std::nullopt)
{
    PaneRow r;
    r.id = id;
    r.label = u"pane "_s + id;
    r.displayState = state;
    r.isManager = manager;
    r.isRunning = state == PaneDisplayState::Working;
    if (member) {
        // The status is built by parsing JSON rather than by setting fields, so it passes through
        // the parser's own checks. NeedsYou becomes "needs-you" and every other state becomes
        // "working", so a test that needs a third state must extend this mapping first.
        auto status = DesktopIsolationCore::MemberStatus::fromJson(QJsonObject{
            {u"state"_s, *member == DesktopIsolationCore::MemberStatus::State::NeedsYou ? u"needs-you"_s : u"working"_s},
            {u"source"_s, u"hook"_s},
            {u"sinceMs"_s, 1},
            {u"updatedAtMs"_s, 2}});
        // A status that fails to parse leaves the row without one, and the row then behaves as if
        // member had not been given.
        if (status)
            r.memberStatus = *status;
    }
    return r;
}

// Takes the rows by value and moves them into the group, so a braced list at the call is not
// copied a second time.
PaneGroup group(const QString &id, const QString &title, QList<PaneRow> rows)
{
    PaneGroup g;
    g.id = id;
    g.title = title;
    g.rows = std::move(rows);
    return g;
}

// Source and window id are fixed, which is why the tests can expect "local:@7" and "@7" in their
// texts. The live agent count is 2 whatever the number of panes, so an entry with 0 panes still
// reports two agents. Delete mode and reason keep their defaults until a test sets them.
CrewWindowEntry windowEntry(const QString &name, const QString &state, int panes)
{
    CrewWindowEntry w;
    w.source = u"local"_s;
    w.windowId = u"@7"_s;
    w.windowName = name;
    w.state = state;
    // Two panes come out as "%0" with "100" and "%1" with "101"; a count of 0 leaves the list
    // empty.
    for (int i = 0; i < panes; ++i)
        w.panes.append({u"%"_s + QString::number(i), QString::number(100 + i)});
    w.liveAgentCount = 2;
    return w;
}

} // namespace

// Qt Test finds the tests through the private slots and pairs x with x_data by name alone, so
// renaming one without the other breaks the link.
class CrewViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void monograms_data();
    void monograms();
    void railItems();
    void ringMetrics_data();
    void ringMetrics();
    void spinnerSteps_data();
    void spinnerSteps();
    void paneActivity();
    void managerStatus_data();
    void managerStatus();
    void spinnerStopsWhileHiddenAndResumesInPhase();
    void windowRowTiers_data();
    void windowRowTiers();
    void windowRowTexts();
    void windowRowInput();
    void headerIgnoresClicksWhenDisabledButKeepsItsActions();
    void railSwitcherSelects();
    void layoutProbes_data();
    void layoutProbes();
    void screenshots();
};

// Each row holds a whole list of titles, because a monogram depends on those handed out before it.
void CrewViewsTest::monograms_data()
{
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("expected");

    // One word gives its first two letters, two words give their initials, so "Frontend API"
    // becomes "Fa" and does not clash with "Fr".
    QTest::newRow("Fr/Fa") << QStringList{u"Frontend"_s, u"Frontend API"_s} << QStringList{u"Fr"_s, u"Fa"_s};
    // The second "Backend" finds "Ba" taken and moves on to the next letter of the word, c, which
    // gives "Bc".
    QTest::newRow("Ba/Bc") << QStringList{u"Backend"_s, u"Backend"_s} << QStringList{u"Ba"_s, u"Bc"_s};
    // A single-letter title has no further letter to try, so repeats are numbered from 2.
    QTest::newRow("X/X2/X3") << QStringList{u"X"_s, u"X"_s, u"X"_s} << QStringList{u"X"_s, u"X2"_s, u"X3"_s};
    QTest::newRow("two words") << QStringList{u"A team"_s} << QStringList{u"At"_s};
    QTest::newRow("one letter") << QStringList{u"Q"_s} << QStringList{u"Q"_s};
    // A title with no letter or digit falls back to "T", so the badge is not blank.
    QTest::newRow("punctuation only") << QStringList{u" -- !"_s} << QStringList{u"T"_s};
    QTest::newRow("hyphenated") << QStringList{u"payments-api"_s} << QStringList{u"Pa"_s};
    // Here one character is enough. Both titles start with the same one, so the second title uses
    // its own second character.
    QTest::newRow("CJK") << QStringList{u"前端"_s, u"前台"_s} << QStringList{u"前"_s, u"台"_s};
}

void CrewViewsTest::monograms()
{
    QFETCH(QStringList, titles);
    QFETCH(QStringList, expected);
    QCOMPARE(compactRailMonograms(titles), expected);
}

// Nine groups go in so that each rule has its own case: manager row, pending question, member
// status, awaiting pane, empty group, and more groups than the rail holds.
void CrewViewsTest::railItems()
{
    using State = DesktopIsolationCore::MemberStatus::State;
    const QList<PaneGroup> groups{
        group(u"crew:a"_s, u"Frontend"_s, {row(u"%1"_s, PaneDisplayState::Idle), row(u"%2"_s, PaneDisplayState::Idle, true)}),
        group(u"crew:b"_s, u"Workers"_s, {row(u"%3"_s, PaneDisplayState::Working), row(u"%4"_s, PaneDisplayState::Idle)}),
        group(u"crew:c"_s, u"Hooked"_s, {row(u"%5"_s, PaneDisplayState::Working, false, State::Working)}),
        group(u"crew:d"_s, u"Plain"_s, {row(u"%6"_s, PaneDisplayState::Working)}),
        group(u"crew:e"_s, u"Empty"_s, {}),
        group(u"crew:f"_s, u"Idle"_s, {row(u"%7"_s, PaneDisplayState::Idle)}),
        group(u"crew:g"_s, u"Six"_s, {row(u"%8"_s, PaneDisplayState::Idle)}),
        group(u"crew:h"_s, u"Seven"_s, {row(u"%9"_s, PaneDisplayState::Idle)}),
        group(u"crew:i"_s, u"Eight"_s, {row(u"%10"_s, PaneDisplayState::Idle)}),
    };
    // Both %5 and %6 are reported as awaiting, but only %5 has a member status. The pair shows
    // that a member status overrides this callback and that its absence lets the callback count.
    const auto awaiting = [](const QString &id) { return id == u"%5" || id == u"%6"; };
    // The question belongs to %4, which is not the pane its group opens (%3), so the attention
    // status expected below shows that all rows of a group are asked.
    const auto asks = [](const QString &id) { return id == u"%4" ? 1 : 0; };
    // Of the nine groups, "Empty" is skipped and eight remain. The first six are kept, so "Seven"
    // and "Eight" fall away, and with them the selected pane %10.
    const auto items = CompactRailTeamStore::makeItems(groups, u"%10"_s, awaiting, asks);
    QCOMPARE(items.size(), 6); // the empty group is skipped; the seventh and eighth dropped
    QCOMPARE(items[0].targetPaneId, u"%2"_s); // the manager row
    QCOMPARE(items[1].targetPaneId, u"%3"_s); // no manager: the first row
    QCOMPARE(items[1].status, CompactRailTeamStatus::attention); // one pending question
    QCOMPARE(items[2].status, CompactRailTeamStatus::working);   // the member status decides
    QCOMPARE(items[3].status, CompactRailTeamStatus::attention); // no member status: awaiting
    QCOMPARE(items[4].status, CompactRailTeamStatus::idle);
    for (const auto &item : items)
        QVERIFY(!item.isActive); // the selected pane sits in a dropped group
    QCOMPARE(CompactRailTeamStore::makeItems(groups, QString(), awaiting, asks)[0].isActive, false);
    // The selected pane is %1 while the item opens %2, so a group counts as active through any of
    // its rows and not just through its target.
    QCOMPARE(CompactRailTeamStore::makeItems(groups, u"%1"_s, awaiting, asks)[0].isActive, true);
    QCOMPARE(items[0].helpText(), u"Frontend — pane %2"_s);

    // The store is shared by the whole process. The single signal counted below depends on the
    // store not already holding these items, so another test that publishes the same list first
    // would change the count.
    auto &store = CompactRailTeamStore::shared();
    QSignalSpy changes(&store, &CompactRailTeamStore::itemsChanged);
    store.setItems(items);
    // The list is built anew, so the store has to compare contents to see that nothing changed.
    store.setItems(CompactRailTeamStore::makeItems(groups, u"%10"_s, awaiting, asks));
    QCOMPARE(changes.size(), 1); // republishing the same inputs leaves the store untouched
}

// The dash is 0.155 of the diameter: 14 gives 2.17 and 8 gives 1.24. The glyph is 0.52 of it, so
// 14 gives 7.28, while 8 would give 4.16 and is raised to the minimum of 6. Width and dash do not
// go below 1.
void CrewViewsTest::ringMetrics_data()
{
    QTest::addColumn<double>("diameter");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("dash");
    QTest::addColumn<double>("glyph");
    QTest::newRow("default 14") << 14.0 << 1.5 << 2.17 << 7.28;
    QTest::newRow("8") << 8.0 << 1.0 << 1.24 << 6.0;
    QTest::newRow("0 is a 1-point ring") << 0.0 << 1.0 << 1.0 << 6.0;
    QTest::newRow("negative") << -4.0 << 1.0 << 1.0 << 6.0;
}

void CrewViewsTest::ringMetrics()
{
    QFETCH(double, diameter);
    QFETCH(double, width);
    QFETCH(double, dash);
    QFETCH(double, glyph);
    const auto m = AgentRingMetrics::of(AgentStatusKind::unknown, diameter);
    // Zero and negative diameters are drawn as 1, so -4 gives the same metrics as 0.
    QCOMPARE(m.diameter, std::max(diameter, 1.0));
    // qFuzzyCompare is relative and of little use near zero; the expected values in these three
    // checks are all at least 1.
    QVERIFY(qFuzzyCompare(m.lineWidth, width));
    QVERIFY(qFuzzyCompare(m.dash, dash));
    QVERIFY(qFuzzyCompare(m.glyph, glyph));
    // Only the dash depends on the kind here: the unknown ring is dashed, the idle one has a solid
    // line at every diameter.
    QCOMPARE(AgentRingMetrics::of(AgentStatusKind::idle, diameter).dash, 0.0);
}

// The steps are the frame rate times the 0.85 s turn, rounded down: 8 gives 6.8 and so 6, 30 gives
// 25.5 and so 25, 60 gives 51. Positive rates are clamped to 8 through 60. Unset, zero, negative
// and non-numeric values all use the default instead of the lower limit.
void CrewViewsTest::spinnerSteps_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("steps");
    QTest::newRow("unset") << QVariant() << 10;
    QTest::newRow("8") << QVariant(8) << 6;
    QTest::newRow("30") << QVariant(30) << 25;
    QTest::newRow("60") << QVariant(60) << 51;
    QTest::newRow("5 as 8") << QVariant(5) << 6;
    QTest::newRow("100 as 60") << QVariant(100) << 51;
    QTest::newRow("zero") << QVariant(0) << 10;
    QTest::newRow("negative") << QVariant(-3) << 10;
    QTest::newRow("text") << QVariant(u"fast"_s) << 10;
}

void CrewViewsTest::spinnerSteps()
{
    QFETCH(QVariant, stored);
    QFETCH(int, steps);
    // The namespace must be spelled out, because inside this slot the plain name finds the slot
    // itself and not the free function.
    QCOMPARE(VaskelDesktop::spinnerSteps(spinnerFrameRate(stored), ActivityArc::kPeriodSeconds), steps);
}

// The order of precedence matters here. Unavailable wins over a member that needs attention, and
// the flag turns even a working pane into blocked. A pane with a member status ignores the flag,
// and its display state still decides, so Idle stays idle although the member says Working.
void CrewViewsTest::paneActivity()
{
    using State = DesktopIsolationCore::MemberStatus::State;
    QCOMPARE(activityState(row(u"%1"_s, PaneDisplayState::Unavailable, false, State::NeedsYou), false),
             AgentActivityState::unavailable);
    QCOMPARE(activityState(row(u"%1"_s, PaneDisplayState::Working), true), AgentActivityState::blocked);
    QCOMPARE(activityState(row(u"%1"_s, PaneDisplayState::Idle, false, State::Working), true),
             AgentActivityState::idle);
    QCOMPARE(activityState(row(u"%1"_s, PaneDisplayState::Exited), false), AgentActivityState::exited);
}

// An empty ring column means that no ring is shown and the badge takes its place.
void CrewViewsTest::managerStatus_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<std::optional<QString>>("process");
    QTest::addColumn<std::optional<QString>>("summary");
    QTest::addColumn<std::optional<QString>>("reason");
    QTest::addColumn<std::optional<AgentActivityState>>("ring");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("tip");

    using S = std::optional<QString>;
    using R = std::optional<AgentActivityState>;
    // State words are matched exactly, including letter case. "busy" counts as working, while an
    // empty or unknown word such as "Working" becomes idle.
    QTest::newRow("busy spins") << u"busy"_s << S() << S() << S() << R(AgentActivityState::working) << u"Running"_s << QString();
    QTest::newRow("stopped is idle") << u"stopped"_s << S() << S() << S() << R(AgentActivityState::idle) << u"Idle"_s << QString();
    QTest::newRow("empty word is idle") << QString() << S() << S() << S() << R(AgentActivityState::idle) << u"Idle"_s << QString();
    QTest::newRow("capital Working is idle") << u"Working"_s << S() << S() << S() << R(AgentActivityState::idle) << u"Idle"_s << QString();
    // The process name is trimmed and reaches the tooltip only in the exited state. A name of
    // blanks counts as missing, so no "Running " with nothing after it appears.
    QTest::newRow("exited with a padded name") << u"exited"_s << S(u"  node\n"_s) << S() << S() << R(AgentActivityState::exited) << u"Exited"_s << u"Running node"_s;
    QTest::newRow("exited with a blank name") << u"exited"_s << S(u"  "_s) << S() << S() << R(AgentActivityState::exited) << u"Exited"_s << QString();
    QTest::newRow("working with a name") << u"working"_s << S(u"node"_s) << S() << S() << R(AgentActivityState::working) << u"Running"_s << QString();
    // For an unavailable manager the trimmed summary wins. A blank summary falls through to the
    // reason, which is put in brackets, and with neither the bare word remains. Label and tooltip
    // carry the same text.
    QTest::newRow("unavailable, blank summary, reason") << u"unavailable"_s << S() << S(u" "_s) << S(u"pane gone"_s) << R(AgentActivityState::unavailable) << u"Unavailable (pane gone)"_s << u"Unavailable (pane gone)"_s;
    QTest::newRow("unavailable, padded summary") << u"unavailable"_s << S() << S(u" stuck \n"_s) << S(u"x"_s) << R(AgentActivityState::unavailable) << u"stuck"_s << u"stuck"_s;
    QTest::newRow("unavailable alone") << u"unavailable"_s << S() << S() << S() << R(AgentActivityState::unavailable) << u"Unavailable"_s << u"Unavailable"_s;
    QTest::newRow("needs-you shows the badge") << u"needs-you"_s << S() << S() << S() << R() << u"Needs you"_s << QString();
    QTest::newRow("blocked shows the badge") << u"blocked"_s << S() << S() << S() << R() << u"Needs you"_s << QString();
}

void CrewViewsTest::managerStatus()
{
    QFETCH(QString, state);
    QFETCH(std::optional<QString>, process);
    QFETCH(std::optional<QString>, summary);
    QFETCH(std::optional<QString>, reason);
    QFETCH(std::optional<AgentActivityState>, ring);
    QFETCH(QString, label);
    QFETCH(QString, tip);
    const auto shown = ManagerStatusPresentation::of(state, process, summary, reason);
    // Comparing the optionals themselves means an unset ring matches only an unset ring, so a
    // state that should show the badge fails if it yields any activity.
    QCOMPARE(shown.ring, ring);
    QCOMPARE(shown.accessibilityLabel, label);
    QCOMPARE(shown.toolTip, tip);
}

// Uses a clock that moves only when the test changes it, so the expected steps stay exact however
// long the waits take.
void CrewViewsTest::spinnerStopsWhileHiddenAndResumesInPhase()
{
    // The clock callback reads this variable by reference. It is declared before the window, so it
    // outlives the ring and the arc that may still ask for the time.
    qint64 now = 850'000; // a whole number of 0.85 s turns
    QWidget window;
    auto *ring = new AgentStatusRing(AgentStatusKind::working, 14, Qt::green, 1, true, &window);
    window.resize(60, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY_WITH_TIMEOUT(ring->arc() && ring->arc()->isRotating(), 1000);
    // This pointer is good only until reduced motion is switched on at the end, when the ring
    // gives up its arc; from there on the test asks the ring again.
    ActivityArc *arc = ring->arc();
    arc->setClock([&] { return now; });
    QTRY_VERIFY_WITH_TIMEOUT(arc->isRotating(), 1000);
    // Ten is the count for an unset frame rate, so a stored rate in the test environment would
    // change this and the step checks below.
    QCOMPARE(arc->steps(), 10);
    QCOMPARE(arc->currentStep(), 0);

    window.hide();
    // Stopping must be seen before the clock moves, so that the step checked after showing comes
    // from the clock and not from ticks made in between.
    QTRY_VERIFY_WITH_TIMEOUT(!arc->isRotating(), 1000); // no timer while hidden
    now += 425; // half a turn later by the clock
    window.show();
    QApplication::setActiveWindow(&window); // the offscreen platform does not reactivate it
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(arc->isRotating(), 1000);
    // The first check ties the arc to the shared formula, the second pins the number itself: 425
    // of 850 ms is half a turn, and half of 10 steps is 5.
    QCOMPARE(arc->currentStep(), spinnerStepAt(now, ActivityArc::kPeriodSeconds, 10));
    QCOMPARE(arc->currentStep(), 5); // half a turn on: step 5 of 10

    // Two arcs show the same step at the same moment.
    QCOMPARE(spinnerStepAt(now, 0.85, 10), spinnerStepAt(now + 850 * 7, 0.85, 10));

    // With reduced motion the working ring is the still arc and builds no arc.
    GlassEnvironment::set(&window, GlassEnvironment::Key::reduceMotion, true);
    QTRY_VERIFY_WITH_TIMEOUT(!ring->arc(), 1000);
    QVERIFY(!ring->isSpinning());
}

void CrewViewsTest::windowRowTiers_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<Tier>("tier");
    QTest::addColumn<bool>("dash");
    QTest::addColumn<bool>("target");
    QTest::newRow("760") << 760.0 << Tier::wide << true << true;
    QTest::newRow("759.9") << 759.9 << Tier::medium << true << false;
    QTest::newRow("640") << 640.0 << Tier::medium << true << false;
    QTest::newRow("639.9") << 639.9 << Tier::narrow << false << false;
    QTest::newRow("520") << 520.0 << Tier::narrow << false << false;
    QTest::newRow("300") << 300.0 << Tier::compact << false << false;
}

void CrewViewsTest::windowRowTiers()
{
    QFETCH(double, width);
    QFETCH(Tier, tier);
    QFETCH(bool, dash);
    QFETCH(bool, target);
    QCOMPARE(P::tier(width), tier);
    // The width goes in through the constructor, which is enough to choose the parts, so the row
    // is never shown. A part the tier leaves out is a null pointer, and callers must check for it.
    CrewWindowRow row(windowEntry(u"api"_s, u"terminal"_s, 2), width, true, false, {}, {});
    QCOMPARE(row.dash() != nullptr, dash);
    QCOMPARE(row.target() != nullptr, target);
}

void CrewViewsTest::windowRowTexts()
{
    // 300 leaves 228 points, 32 % of which is 72.96; a short name still gets 48.
    QCOMPARE(P::nameColumnWidth(300, 500), 72.96);
    QCOMPARE(P::nameColumnWidth(300, 10), 48.0);
    // 100 leaves 28 points, and 32 % of that is 8.96, so the minimum of 48 wins over the share.
    QCOMPARE(P::nameColumnWidth(100, 500), 48.0);
    // 1072 leaves 1000 points, so a long name is cut at 320, while a name that needs 61 gets just
    // 61.
    QCOMPARE(P::nameColumnWidth(1072, 900), 320.0);
    QCOMPARE(P::nameColumnWidth(1072, 61), 61.0);
    QCOMPARE(P::typeLabel(u"Terminal"_s), u"-"_s); // a different letter case is unknown
    QCOMPARE(P::typeLabel(u"not-running"_s), u"Not running"_s);

    CrewWindowEntry unnamed = windowEntry(QString(), u"Terminal"_s, 0);
    QCOMPARE(P::displayName(unnamed), u"-"_s);
    CrewWindowRow row(unnamed, 800, false, false, {}, {});
    // The unknown state reads "Unknown" to a screen reader, although typeLabel shows the same
    // state as "-".
    QCOMPARE(row.header()->rowButton()->accessibleName(), u"-, Unknown"_s);
    QCOMPARE(row.objectName(), u"crew-window-local:@7"_s);
    QCOMPARE(row.toolTip(), QString());

    CrewWindowEntry disband = windowEntry(u"api"_s, u"terminal"_s, 3);
    disband.deleteMode = u"disband"_s;
    QCOMPARE(P::removalMessage(disband),
             u"@7 · 3 panes\nThis removes the team and stops its 2 running agents."_s);
    // The mode is compared with exact case, so "Disband" counts as any other mode and gives the
    // text about closing the window.
    disband.deleteMode = u"Disband"_s;
    QCOMPARE(P::removalMessage(disband),
             u"@7 · 3 panes\nThis closes the window and its 2 running agents."_s);
}

// Sets a row with two panes beside one with none. Both share the same counters, so a click that
// wrongly gets through on the empty row shows up in the totals.
void CrewViewsTest::windowRowInput()
{
    int opened = 0;
    int removed = 0;
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    CrewWindowEntry entry = windowEntry(u"api"_s, u"not-running"_s, 2);
    entry.deleteReason = u"No agent runs here."_s;
    auto *row = new CrewWindowRow(entry, 800, true, true, [&] { ++opened; }, [&] { ++removed; });
    auto *empty = new CrewWindowRow(windowEntry(u"idle"_s, u"terminal"_s, 0), 800, false, false,
                                    [&] { ++opened; }, [&] { ++removed; });
    column->addWidget(row);
    column->addWidget(empty);
    page.resize(800, 140);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(row->toolTip(), u"No agent runs here."_s);
    QVERIFY(row->progress());
    QTest::mouseClick(row->header()->rowButton(), Qt::LeftButton);
    QCOMPARE(opened, 1);
    QTest::mouseClick(empty->header()->rowButton(), Qt::LeftButton); // no panes: disabled
    QCOMPARE(opened, 1);

    // The menu has to open without blocking, otherwise mouseClick would not return and the checks
    // after it would not run until the menu closed.
    QTest::mouseClick(row->actionMenu(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(row->actionMenu()->menu()->isVisible(), 1000);
    const auto actions = row->actionMenu()->menu()->actions();
    QCOMPARE(actions.size(), 3); // open, the divider, delete
    QVERIFY(actions[1]->isSeparator());
    // Triggering a disabled action has no effect, so the count also shows that delete is enabled
    // here, even though the entry carries a delete reason.
    actions[2]->trigger();
    QCOMPARE(removed, 1);
    // An open popup takes the mouse input, so it is closed before the next row is clicked.
    row->actionMenu()->menu()->hide();

    QTest::mouseClick(empty->actionMenu(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(empty->actionMenu()->menu()->isVisible(), 1000);
    const auto emptyActions = empty->actionMenu()->menu()->actions();
    QVERIFY(!emptyActions[0]->isEnabled());
    QVERIFY(!emptyActions[2]->isEnabled());
    empty->actionMenu()->menu()->hide();
    QCOMPARE(row->actionMenu()->accessibleName(), u"Actions · api"_s);
}

// The header is built disabled, yet only its row button goes dead; the action widget handed to it
// keeps working.
void CrewViewsTest::headerIgnoresClicksWhenDisabledButKeepsItsActions()
{
    int rowClicks = 0;
    int actionClicks = 0;
    QWidget page;
    auto *column = new QVBoxLayout(&page);
    auto *action = new QPushButton(u"Edit"_s);
    connect(action, &QPushButton::clicked, [&] { ++actionClicks; });
    auto *header = new CrewRosterHeader(u"Team"_s, u"Opens"_s, false, [&] { ++rowClicks; },
                                        new QLabel(u"tiny"_s), action);
    column->addWidget(header);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(header->height() >= 44);
    QTest::mouseClick(header->rowButton(), Qt::LeftButton);
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(rowClicks, 0);
    QCOMPARE(actionClicks, 1);

    // An empty name shows as "-" without a tooltip, and a missing health text leaves the dot
    // without an accessible name.
    CrewRosterIdentity identity(u"t"_s, QString(), 60, u"person.3"_s, Qt::green, u"Team"_s,
                                std::nullopt, std::nullopt);
    QCOMPARE(identity.nameLabel()->accessibleName(), u"-"_s);
    QCOMPARE(identity.nameLabel()->toolTip(), QString());
    QCOMPARE(identity.healthDot()->accessibleName(), QString());
    CrewRosterIdentity longName(u"t"_s, QString(u"A very long team name "_s).repeated(4), 60,
                                u"person.3"_s, Qt::green, u"Team"_s, std::nullopt, u"Healthy"_s);
    // The text is 88 characters long and the limit is 60 points, so the label ends in an ellipsis
    // and the tooltip carries the full name.
    QCOMPARE(longName.nameLabel()->width(), 60);
    // The cast is not checked at run time, so nameLabel() has to keep returning a QLabel.
    QVERIFY(static_cast<QLabel *>(longName.nameLabel())->text().endsWith(u"…"_s));
    QCOMPARE(longName.nameLabel()->toolTip(), QString(u"A very long team name "_s).repeated(4));
    QCOMPARE(longName.healthDot()->toolTip(), u"Healthy"_s);
}

// The switcher applies the limit of six itself, apart from the one in makeItems, so a caller that
// passes a longer list still gets six badges.
void CrewViewsTest::railSwitcherSelects()
{
    QList<CompactRailTeamItem> chosen;
    QList<CompactRailTeamItem> items;
    for (int i = 0; i < 7; ++i)
        items.append({u"g"_s + QString::number(i), u"Team"_s, u"T"_s + QString::number(i),
                      u"%"_s + QString::number(i), std::nullopt, CompactRailTeamStatus::idle, i == 2});
    CompactRailTeamSwitcher switcher(items, [&](const CompactRailTeamItem &item) { chosen.append(item); });
    switcher.show();
    QVERIFY(QTest::qWaitForWindowExposed(&switcher));
    QCOMPARE(switcher.badges().size(), 6); // only the first six are drawn
    QTest::mouseClick(switcher.badges()[4], Qt::LeftButton);
    QCOMPARE(chosen.size(), 1);
    // The callback receives the item behind the badge that was clicked, so index 4 leads to pane
    // %4.
    QCOMPARE(chosen[0].targetPaneId, u"%4"_s);
    QCOMPARE(switcher.badges()[2]->objectName(), u"compact-rail-team-g2"_s);
}

// Lays out the widgets once in light and once in dark. The only check is that the page gets shown;
// the pictures are meant to be looked at.
void CrewViewsTest::screenshots()
{
    for (bool dark : {false, true}) {
        const QString appearance = dark ? u"dark"_s : u"light"_s;
        DesktopPageSurface page(false);
        // The settings are placed on the page before its children are added, so the widgets are
        // under the right appearance from their first paint.
        GlassEnvironment::set(&page, GlassEnvironment::Key::dark, dark);
        GlassEnvironment::set(&page, GlassEnvironment::Key::staticRender, true);
        auto *column = new QVBoxLayout(&page);
        auto *rings = new QHBoxLayout;
        for (double diameter : {8.0, 14.0}) {
            for (auto state : {AgentActivityState::working, AgentActivityState::idle,
                               AgentActivityState::blocked, AgentActivityState::unavailable,
                               AgentActivityState::exited, AgentActivityState::unknown})
                rings->addWidget(AgentStatusRing::forState(state, diameter, dark));
            rings->addSpacing(16);
        }
        rings->addWidget(new CrewManagerActivityStatus(u"needs-you"_s, {}, {}, {}));
        rings->addStretch(1);
        column->addLayout(rings);
        auto *identity = new CrewRosterIdentity(u"t1"_s, u"Payments"_s, 120, u"person.3"_s,
                                                BrivaneUI::DesignTokens::Palette::running.resolved(dark),
                                                u"Team"_s, std::nullopt, u"Healthy"_s);
        column->addWidget(new CrewRosterHeader(u"Payments"_s, u"Opens the team"_s, true, [] {},
                                               identity, new QLabel(u"2 agents"_s)));
        // These widths cover the compact, medium and wide tiers, with wide at its lower limit and
        // well above it; narrow is not drawn.
        for (double width : {300.0, 640.0, 760.0, 1072.0}) {
            CrewWindowEntry entry = windowEntry(u"payments-worker"_s, u"not-running"_s, 2);
            auto *rowWidget = new CrewWindowRow(entry, width, true, width == 1072.0, {}, {});
            // The constructor width only picks the tier. Without the fixed width the column would
            // stretch each row to the page, and a compact row would be drawn far too wide.
            rowWidget->setFixedWidth(int(width));
            column->addWidget(rowWidget);
        }
        // Seven titles are one more than the rail keeps, so "Seventh" does not appear, and the
        // repeated and shared beginnings show how clashes are resolved.
        QStringList titles{u"Frontend"_s, u"Frontend API"_s, u"Backend"_s, u"Backend"_s,
                           u"前端"_s, u"前台"_s, u"Seventh"_s};
        QList<PaneGroup> groups;
        // Teams 0, 3 and 6 work. Team 1 has a manager row and is the selected one, and team 2 gets
        // the attention mark through the awaiting callback below.
        for (int i = 0; i < titles.size(); ++i)
            groups.append(group(u"g"_s + QString::number(i), titles[i],
                                {row(u"%"_s + QString::number(i),
                                     i % 3 == 0 ? PaneDisplayState::Working : PaneDisplayState::Idle,
                                     i == 1)}));
        auto *rail = new CompactRailTeamSwitcher(
            CompactRailTeamStore::makeItems(groups, u"%1"_s, [](const QString &id) { return id == u"%2"; },
                                            [](const QString &) { return 0; }),
            [](const CompactRailTeamItem &) {});
        rail->setFixedWidth(40);
        column->addWidget(rail, 0, Qt::AlignLeft);
        page.resize(1100, 560);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        saveShot(&page, appearance);
    }
}

void CrewViewsTest::layoutProbes_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::newRow("off by default") << false;
    QTest::newRow("on") << true;
}

// Runs the same layout with the probes off and on. Off must leave all three maps empty; on must
// fill them and keep them current after a resize.
void CrewViewsTest::layoutProbes()
{
    QFETCH(bool, enabled);
    QWidget roster;
    CrewRosterLayout layout;
    CrewRosterLayout::install(&roster, &layout);
    if (enabled)
        GlassEnvironment::set(&roster, GlassEnvironment::Key::crewMemberRowProbeEnabled, true);
    auto *column = new QVBoxLayout(&roster);
    column->setContentsMargins(20, 30, 20, 10);
    // Created without a parent and adopted by the roster only through addWidget, so nothing in its
    // constructor leads to the layout object installed above.
    auto *identity = new CrewRosterIdentity(u"t1"_s, u"Payments"_s, 120, u"person.3"_s, Qt::green,
                                            u"Team"_s, std::nullopt, std::nullopt);
    column->addWidget(identity);
    auto *width = new QWidget;
    // An empty QWidget has no size hint, so the minimum height gives it a visible strip to be
    // measured.
    width->setMinimumHeight(10);
    new CrewLayoutProbe(CrewLayoutProbe::Kind::rosterWidth, u"roster"_s, width);
    column->addWidget(width);
    roster.resize(400, 120);
    roster.show();
    QVERIFY(QTest::qWaitForWindowExposed(&roster));

    QWidget *chip = identity->typeChip();
    const QString key = u"header-chip-t1"_s;
    if (!enabled) {
        QVERIFY(layout.widths.isEmpty());
        QVERIFY(layout.headerFrames.isEmpty());
        QVERIFY(layout.memberRowMidYs.isEmpty());
        QVERIFY(chip->childAt(chip->rect().center()) == nullptr);
        return;
    }
    // The header frame is expected in roster coordinates, so the chip's corner is mapped to the
    // roster and not to the screen.
    const QRectF chipFrame(chip->mapTo(&roster, QPoint()), QSizeF(chip->size()));
    QTRY_COMPARE_WITH_TIMEOUT(layout.headerFrames.value(key), chipFrame, 1000);
    // The side margins take 20 each, so 400 leaves 360 here and 300 leaves 260 after the resize.
    QCOMPARE(layout.widths.value(u"roster"_s), 360.0);
    // A new layout pass publishes again, replacing the entry for the same id.
    QSignalSpy changed(&layout, &CrewRosterLayout::changed);
    roster.resize(300, 120);
    QTRY_COMPARE_WITH_TIMEOUT(layout.widths.value(u"roster"_s), 260.0, 1000);
    QVERIFY(!changed.isEmpty());
    QCOMPARE(layout.widths.size(), 1);
    // Unlike the header frame, the row middle is published in screen coordinates, so the two maps
    // cannot be compared without a conversion.
    QTRY_COMPARE_WITH_TIMEOUT(layout.memberRowMidYs.value(key),
                              chip->mapToGlobal(QPointF(0, chip->height() / 2.0)).y(), 1000);
    // The probes draw nothing and take no clicks.
    QCOMPARE(chip->childAt(chip->rect().center()), nullptr);
}

// Supplies main with a QApplication, which the widgets need. The generated moc code is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(CrewViewsTest)

#include "CrewViewsTest.moc"
