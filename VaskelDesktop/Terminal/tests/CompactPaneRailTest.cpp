/*
 * Tests the narrow, collapsed form of the terminal teams sidebar: a pill for each group and, under
 * the expanded one, a tab for each pane. The table-driven tests mostly hand plain inputs to static
 * functions and compare the text or colours that come back. The others build real widgets, push
 * changes in through setInputs, the mouse or GlassEnvironment flags set on the window, and read
 * the result off the widget. The last large test runs the whole sidebar, with callbacks that write
 * into its inputs and feed them back. The selected language is shared by the whole process, so it
 * is put back to English before each test.
 */
#include "Terminal/CollapsedGroupHeaderPill.h"
#include "Terminal/CompactPaneRailTabView.h"
#include "Terminal/SidebarGroupReveal.h"
#include "Terminal/TerminalTeamsSidebar.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/ProviderIconView.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;
using DesktopIsolationCore::MemberStatus;
using GlassControlPalette::withOpacity;
namespace Palette = BrivaneUI::DesignTokens::Palette;
namespace StatusInk = BrivaneUI::DesignTokens::StatusInk;
using Key = GlassEnvironment::Key;

// QTest::addColumn and QFETCH carry values through QVariant, which needs these types registered.
// The macro has to stand at global scope, ahead of the first column that uses the type.
Q_DECLARE_METATYPE(TerminalViewerCore::PaneRow)
Q_DECLARE_METATYPE(VaskelDesktop::AppLanguage)

namespace {

// Stands for "no number" in table columns of plain double. The summary table also uses it
// directly, as a context percentage that is not a number.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Builds a row with just the fields the tests lean on; role, model, context, staleness and member
// status stay at PaneRow's defaults until a test sets them. The caption follows the running flag,
// so a test that later flips isRunning changes statusCaption too.
PaneRow pane(const QString &id, PaneAgentKind kind = PaneAgentKind::Claude, bool manager = false,
             bool running = false)
{
    PaneRow made;
    made.id = id;
    made.label = u"pane "_s + id;
    made.fullLabel = made.label;
    made.agentKind = kind;
    made.isManager = manager;
    made.isRunning = running;
    made.statusCaption = running ? u"running"_s : u"idle"_s;
    return made;
}

// Turns the NaN marker of a table row back into an absent value. It has to ask isnan, because NaN
// compares unequal to itself and a test against kNone would never match.
std::optional<double> optionalNumber(double value)
{
    return std::isnan(value) ? std::nullopt : std::optional(value);
}

// Writes a PNG of the widget for a person to look at, and does nothing unless the environment
// variable names a folder. A failed save marks the test as failed, but the QVERIFY returns from
// this helper only, so the caller runs on.
void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    // Makes missing parent folders too, and succeeds if the folder is already there.
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A window holding a column of rail cells at the rail's width.
struct Host
{
    // The left and right margins take 12 of the 80 pixels, so a cell is 68 wide. Tests that expect
    // the window's width less 12 depend on these two numbers.
    Host()
    {
        window.resize(80, 200);
        column = new QVBoxLayout(&window);
        column->setContentsMargins(6, 10, 6, 6);
        column->setSpacing(5);
    }
    // Adding to the window's layout makes the window the cell's parent, so the cell must come from
    // new and dies with the Host. The typed pointer is handed back so that a test can create and
    // keep a cell in one statement.
    template <typename T> T *add(T *cell)
    {
        column->addWidget(cell);
        return cell;
    }
    // Call it once, after the last cell: the stretch must end the column, where it takes up the
    // spare height and leaves the cells at the top. Waiting for exposure matters because the mouse
    // and animation checks that follow need a window that is really on screen.
    void show()
    {
        column->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Owns the layout and the cells; column is only a borrowed pointer into it.
    QWidget window;
    QVBoxLayout *column = nullptr;
};

// Derives the running count from the rows, so the two can't disagree: each true isRunning adds 1.
// Shop, with its lead and tester running and its writer idle, comes to 2.
PaneGroup group(const QString &id, const QString &title, QList<PaneRow> rows, bool stale = false)
{
    PaneGroup made{id, title, rows, stale, 0};
    for (const PaneRow &r : rows)
        made.runningCount += r.isRunning;
    return made;
}

} // namespace

// Qt Test calls the private slots by itself. A slot whose name ends in _data fills the table for
// the slot named before the suffix, which then runs once for each row, so the two names must be
// kept in step.
class CompactPaneRailTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void summaryNamesTeamRoleAgentModelAndContext_data();
    void summaryNamesTeamRoleAgentModelAndContext();
    void paneNumber_data();
    void paneNumber();
    void tabLooks_data();
    void tabLooks();
    void numberInks_data();
    void numberInks();
    void aTabTakesNewInputsInPlace();
    void hoverPressAndClickEaseTheTab();
    void pillHelpCountsInTheAppLanguage_data();
    void pillHelpCountsInTheAppLanguage();
    void pillLooks_data();
    void pillLooks();
    void pillHoverClickAndInputs();
    void theRailOfTwoTeams();
    void everySymbolTheRailDrawsExists();
};

// Qt Test runs this before each test and each table row, so the German rows of the pill's help
// text can't leak into the tests that follow.
void CompactPaneRailTest::init()
{
    LanguageManager::shared().setSelectedLanguage(AppLanguage::English);
}

// The summary joins team, role, agent, model and context with a middle dot and leaves out what is
// not known. The role part is the exception: with neither the manager flag nor a usable role it
// falls back to "Pane". Shell and Unknown panes contribute no agent name.
void CompactPaneRailTest::summaryNamesTeamRoleAgentModelAndContext_data()
{
    QTest::addColumn<PaneRow>("row");
    QTest::addColumn<QString>("team");
    QTest::addColumn<QString>("summary");

    const QString manager = LanguageManager::localized("macos.role.manager");
    PaneRow lead = pane(u"%1"_s, PaneAgentKind::Claude, true);
    lead.modelLabel = u"opus"_s;
    // Rounds to the nearest whole number, here 42, rather than cutting off to 41.
    lead.contextPct = 41.6;
    QTest::newRow("manager with model and context")
        << lead << u"Alpha"_s << u"Alpha · "_s + manager + u" · Claude · opus · 42% ctx"_s;
    QTest::newRow("nothing known: just Pane") << pane(u"%2"_s, PaneAgentKind::Shell) << QString()
                                              << u"Pane"_s;
    // Each word of the role gets one capital and the rest in lower case, so "code REVIEWER"
    // becomes "Code Reviewer". The 42.5 tells rounding half up from rounding half to even, which
    // would give 42.
    PaneRow worker = pane(u"%3"_s, PaneAgentKind::Qwen);
    worker.role = u"code REVIEWER"_s;
    worker.modelLabel = u"  qwen3-coder \n"_s;
    worker.contextPct = 42.5;
    QTest::newRow("role capitalised, model trimmed, half rounds up")
        << worker << u"  Beta \n"_s << u"Beta · Code Reviewer · Qwen Code · qwen3-coder · 43% ctx"_s;
    // A model of "-" counts as no model. Rounding -0.5 gives -1, not 0, so halves move away from
    // zero on both sides, and a negative percentage is still shown.
    PaneRow dash = pane(u"%4"_s, PaneAgentKind::Unknown);
    dash.role = u"worker"_s;
    dash.modelLabel = u"-"_s;
    dash.contextPct = -0.5;
    QTest::newRow("a dash model, negative half away from zero")
        << dash << u"Gamma"_s << u"Gamma · Worker · -1% ctx"_s;
    // Text of spaces alone counts as missing, so the role falls back to "Pane" and the model drops
    // out. Zero is a known number, though, and must still be written as "0% ctx".
    PaneRow blank = pane(u"%5"_s, PaneAgentKind::DshTui);
    blank.role = u"   "_s;
    blank.modelLabel = u"   "_s;
    blank.contextPct = 0;
    QTest::newRow("blank role and model, zero context")
        << blank << u"Delta"_s << u"Delta · Pane · DeepSeek TUI · 0% ctx"_s;
    // The next three rows hold values that can't be turned into an integer. The last, 1e300, is
    // finite but far above the 64-bit limit of about 9.2e18, so a check for infinity and NaN alone
    // would let it through.
    PaneRow endless = pane(u"%6"_s, PaneAgentKind::Codex);
    endless.contextPct = std::numeric_limits<double>::infinity();
    QTest::newRow("infinite context adds nothing") << endless << u"E"_s << u"E · Pane · Codex"_s;
    PaneRow nan = pane(u"%7"_s, PaneAgentKind::Pi);
    nan.contextPct = kNone;
    QTest::newRow("no number adds nothing") << nan << u"E"_s << u"E · Pane · Pi"_s;
    PaneRow huge = pane(u"%8"_s, PaneAgentKind::Gemini);
    huge.contextPct = 1e300;
    QTest::newRow("past a 64-bit integer adds nothing") << huge << u"E"_s << u"E · Pane · Gemini"_s;
}

// Checks the static text first, then that a tab built from the same row uses it for both tooltip
// and spoken name. The object name keeps the raw id with its percent sign, such as
// "pane-compact-rail-tab-%1", and later lookups by name rely on that.
void CompactPaneRailTest::summaryNamesTeamRoleAgentModelAndContext()
{
    QFETCH(PaneRow, row);
    QFETCH(QString, team);
    QFETCH(QString, summary);
    QCOMPARE(CompactPaneRailTabView::summaryText(row, team), summary);
    // The tooltip and the spoken name are that text; the tab is found by its pane.
    CompactPaneRailTabView tab({row, team, false, false, 0});
    QCOMPARE(tab.toolTip(), summary);
    QCOMPARE(tab.accessibleName(), summary);
    QCOMPARE(tab.objectName(), u"pane-compact-rail-tab-"_s + row.id);
}

// The id is trimmed before one leading percent sign is taken off. In " %7 \n" the sign is not the
// first character until the space has gone; in "%%3" the second sign stays.
void CompactPaneRailTest::paneNumber_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("number");
    QTest::newRow("tmux id") << u"%12"_s << u"12"_s;
    QTest::newRow("no percent sign") << u"7"_s << u"7"_s;
    QTest::newRow("padded") << u" %7 \n"_s << u"7"_s;
    QTest::newRow("a lone percent sign") << u"%"_s << QString();
    QTest::newRow("only one sign goes") << u"%%3"_s << u"%3"_s;
}

void CompactPaneRailTest::paneNumber()
{
    QFETCH(QString, id);
    // QTEST compares with the column of that name in the current row, so no QFETCH is needed for
    // it.
    QTEST(CompactPaneRailTabView::numberText(id), "number");
}

// The rows fix which state wins. A selected tab that is not pressed has a border 2.0 wide;
// pressing drops it to 1.5 for a manager and 1.0 for others, while the border colour stays the
// accent. Without selection or press, hovering takes the soft fill, a manager the 0.22 accent
// fill, and a plain tab none.
void CompactPaneRailTest::tabLooks_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("reduceTransparency");
    QTest::addColumn<bool>("onWallpaper");
    QTest::addColumn<double>("luminance");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<double>("width");

    // Dark appearance throughout, so the wallpaper rows are on a dark wallpaper.
    const QColor soft = Palette::accentSoft.dark;
    const QColor accent = Palette::accent.dark;
    // Kept as the soft accent at zero opacity, because comparing two QColors looks at the red,
    // green and blue channels as well as alpha. Qt::transparent is black with no alpha and is not
    // the same thing.
    const QColor clear = withOpacity(soft, 0);
    const QColor hairline = Palette::glassHairline.dark;
    QTest::newRow("selected") << true << false << false << false << false << false << kNone
                              << soft << withOpacity(accent, 0.55) << 2.0;
    // Over a wallpaper the selected border gets stronger, from 0.55 to 0.78, and the manager's
    // further down goes from 0.35 to 0.45. The fills stay as they are.
    QTest::newRow("selected on a wallpaper") << true << false << false << true << false << true
                                             << 0.3 << soft << withOpacity(accent, 0.78) << 2.0;
    QTest::newRow("selected and pressed") << true << false << true << false << false << false
                                          << kNone << withOpacity(soft, 0.95)
                                          << withOpacity(accent, 0.55) << 1.0;
    // Reduced transparency lifts the pressed fill from 0.95 to 1.0 and, two rows on, the hover
    // fill from 0.5 to 0.55.
    QTest::newRow("selected manager pressed, reduced transparency")
        << true << true << true << false << true << false << kNone << withOpacity(soft, 1.0)
        << withOpacity(accent, 0.55) << 1.5;
    QTest::newRow("hovered") << false << false << false << true << false << false << kNone
                             << withOpacity(soft, 0.5) << Palette::borderSoft.dark << 1.0;
    QTest::newRow("hovered, reduced transparency")
        << false << false << false << true << true << false << kNone << withOpacity(soft, 0.55)
        << Palette::borderSoft.dark << 1.0;
    QTest::newRow("manager at rest") << false << true << false << false << false << false << kNone
                                     << withOpacity(accent, 0.22) << withOpacity(accent, 0.35)
                                     << 1.5;
    QTest::newRow("manager on a wallpaper") << false << true << false << false << false << true
                                            << 0.3 << withOpacity(accent, 0.22)
                                            << withOpacity(accent, 0.45) << 1.5;
    QTest::newRow("plain") << false << false << false << false << false << false << kNone << clear
                           << Palette::borderSoft.dark << 1.0;
    // Only a picture known to be dark gets the hairline at full opacity. At 0.5, or with no
    // luminance at all, it is 0.8, so an unknown value is treated like the lighter picture. The
    // rows leave the exact threshold open between 0.3 and 0.5.
    QTest::newRow("plain on a dark picture") << false << false << false << false << false << true
                                             << 0.3 << clear << withOpacity(hairline, 1.0) << 1.0;
    QTest::newRow("plain on a light picture") << false << false << false << false << false << true
                                              << 0.5 << clear << withOpacity(hairline, 0.8) << 1.0;
    QTest::newRow("plain, luminance unknown") << false << false << false << false << false << true
                                              << kNone << clear << withOpacity(hairline, 0.8)
                                              << 1.0;
}

// Calls lookFor with a hand-made context, so no widget, pointer or window is involved and each row
// names exactly the states that matter.
void CompactPaneRailTest::tabLooks()
{
    QFETCH(bool, selected);
    QFETCH(bool, manager);
    QFETCH(bool, pressed);
    QFETCH(bool, hovered);
    QFETCH(bool, reduceTransparency);
    QFETCH(bool, onWallpaper);
    QFETCH(double, luminance);
    QFETCH(QColor, fill);
    QFETCH(QColor, border);
    QFETCH(double, width);
    const CompactPaneRailTabView::Inputs inputs{pane(u"%1"_s, PaneAgentKind::Claude, manager),
                                                u"T"_s, selected, false, 0};
    CompactPaneRailTabView::Context context;
    context.pressed = pressed;
    context.hovered = hovered;
    context.reduceTransparency = reduceTransparency;
    context.dark = true;
    context.glassWallpaperActive = onWallpaper;
    context.wallpaperLuminance = optionalNumber(luminance);
    const CompactPaneRailTabView::Look look = CompactPaneRailTabView::lookFor(inputs, context);
    QCOMPARE(look.fill, fill);
    QCOMPARE(look.border, border);
    QCOMPARE(look.borderWidth, width);
    // Continuous terminal glass is not a dark wallpaper: the plain border comes back.
    context.continuousTerminalGlass = true;
    // Selected and manager tabs are left out because their borders use the accent, not the plain
    // border colour.
    if (onWallpaper && !selected && !manager)
        QCOMPARE(CompactPaneRailTabView::lookFor(inputs, context).border,
                 Palette::borderSoft.dark);
}

// The order of precedence is unavailable, then blocked, then the wallpaper, then the ordinary
// foreground. A wallpaper changes the ink only in dark appearance: the "light" row has one and
// still expects the ordinary light ink.
void CompactPaneRailTest::numberInks_data()
{
    QTest::addColumn<PaneRow>("row");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("glass");
    QTest::addColumn<bool>("continuous");
    QTest::addColumn<QColor>("ink");

    PaneRow unavailable = pane(u"%1"_s);
    unavailable.unavailableReason = u"gone"_s;
    PaneRow blocked = pane(u"%2"_s);
    // NeedsYou is the state that counts as blocked here.
    blocked.memberStatus = MemberStatus(MemberStatus::State::NeedsYou,
                                        MemberStatus::Source::Hook, 1, 2);
    const PaneRow plain = pane(u"%3"_s);
    QTest::newRow("unavailable, even on a wallpaper")
        << unavailable << true << true << false << StatusInk::err.dark;
    QTest::newRow("blocked, even on a wallpaper") << blocked << true << true << false
                                                  << StatusInk::warn.dark;
    QTest::newRow("blocked, light") << blocked << false << false << false << StatusInk::warn.light;
    QTest::newRow("light") << plain << false << true << false << Palette::fgPrimary.light;
    // Continuous glass and a dark wallpaper lead to the same ink, so this row and the next expect
    // equal colours although the contexts differ.
    QTest::newRow("glass and continuous glass") << plain << true << true << true
                                                << Palette::bgElevated.light;
    QTest::newRow("dark wallpaper") << plain << true << true << false << Palette::bgElevated.light;
    QTest::newRow("dark") << plain << true << false << false << Palette::fgPrimary.dark;
}

void CompactPaneRailTest::numberInks()
{
    QFETCH(PaneRow, row);
    QFETCH(bool, dark);
    QFETCH(bool, glass);
    QFETCH(bool, continuous);
    CompactPaneRailTabView::Context context;
    context.dark = dark;
    context.glassWallpaperActive = glass;
    context.continuousTerminalGlass = continuous;
    QTEST(CompactPaneRailTabView::labelColorFor(row, context), "ink");
}

// Keeps one tab alive and changes its inputs, to show that ring, dot, icon, font and fade follow
// without the tab being built again.
void CompactPaneRailTest::aTabTakesNewInputsInPlace()
{
    Host host;
    PaneRow row = pane(u"%4"_s, PaneAgentKind::Codex, false, true);
    auto *tab = host.add(new CompactPaneRailTabView({row, u"Shop"_s, false, false, 0}));
    host.show();
    QCOMPARE(tab->height(), CompactPaneRailTabView::kHeight);
    QCOMPARE(tab->width(), host.window.width() - 12);
    // A running pane's ring turns; the icon is the kind's, by its display label.
    QCOMPARE(tab->ring()->kind(), AgentStatusKind::working);
    // Polls while events are processed, because the turning need not have begun at the moment the
    // window is exposed.
    QTRY_VERIFY(tab->ring()->isSpinning());
    QCOMPARE(tab->icon()->kind(), u"Codex"_s);
    QCOMPARE(tab->icon()->iconSize(), 10.0);
    QVERIFY(!tab->askDot());
    QCOMPARE(tab->numberFont().weight(), QFont::Normal);
    QVERIFY(!tab->graphicsEffect());

    // One change and what must hold after it. Changes are applied to the same Inputs object one
    // after another, so a step starts from everything the earlier steps did, and reordering them
    // changes their meaning.
    struct Step
    {
        const char *what;
        std::function<void(CompactPaneRailTabView::Inputs &)> change;
        AgentStatusKind ring;
        bool dot;
    };
    // Follow the carried state: isAwaiting stays true from the second step on, yet the third
    // expects idle, because an explicit member status outranks it. A count of -1 gives no dot and
    // a count of 3 gives one. In the last step the dot remains because the count is still 3, while
    // the missing pane outranks the idle member status on the ring.
    const QList<Step> steps{
        {"idle: the ring stops", [](auto &in) { in.row.isRunning = false;
                                              in.row.statusCaption = u"idle"_s; },
         AgentStatusKind::idle, false},
        {"awaiting without member status: blocked",
         [](auto &in) { in.isAwaiting = true; }, AgentStatusKind::blocked, false},
        {"the member status decides over awaiting",
         [](auto &in) {
             in.row.memberStatus = MemberStatus(MemberStatus::State::Idle,
                                                MemberStatus::Source::Hook, 1, 2);
         },
         AgentStatusKind::idle, false},
        {"no questions: no dot", [](auto &in) { in.pendingAskCount = -1; },
         AgentStatusKind::idle, false},
        {"three questions: one dot", [](auto &in) { in.pendingAskCount = 3; },
         AgentStatusKind::idle, true},
        {"unavailable", [](auto &in) { in.row.unavailableReason = u"lost"_s; },
         AgentStatusKind::unavailable, true},
    };
    CompactPaneRailTabView::Inputs inputs = tab->inputs();
    for (const Step &step : steps) {
        step.change(inputs);
        tab->setInputs(inputs);
        QCOMPARE(tab->inputs(), inputs);
        // QVERIFY2 prints the step's label on failure; a plain QCOMPARE in this loop would not say
        // which step broke.
        QVERIFY2(tab->ring()->kind() == step.ring, step.what);
        QVERIFY2(bool(tab->askDot()) == step.dot, step.what);
        if (step.dot) {
            QCOMPARE(tab->askDot()->size(), QSize(4, 4));
            // QRect's right edge is left + width - 1. On a tab 68 wide the dot's last column is
            // 65, so it covers 62 to 65 and leaves two free pixels at the right, matching the two
            // above it.
            QCOMPARE(tab->askDot()->geometry().topRight(), QPoint(tab->width() - 3, 2));
            // Two steps in a row expect a dot, so an old one left behind when inputs change would
            // show up here as a second child.
            QCOMPARE(tab->findChildren<QWidget *>(u"pane-compact-rail-ask-%4"_s).size(), 1);
        }
    }
    QVERIFY(!tab->ring()->isSpinning());
    // The same inputs again change nothing, not even the ring.
    AgentStatusRing *ring = tab->ring();
    // Comparing the pointers shows that the ring object itself was kept, which a comparison of its
    // kind could not tell. Replacing it needlessly would start a turning ring over again.
    tab->setInputs(inputs);
    QCOMPARE(tab->ring(), ring);
    // Selection or a manager row makes the number semibold; a stale pane fades to 0.45.
    inputs.isSelected = true;
    inputs.row.isStale = true;
    inputs.row.agentKind = PaneAgentKind::Shell;
    tab->setInputs(inputs);
    // Selection, staleness and agent kind all changed, but the status is still unavailable, so the
    // ring must survive this as well.
    QCOMPARE(tab->ring(), ring);
    QCOMPARE(tab->numberFont().weight(), QFont::DemiBold);
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(tab->graphicsEffect());
    QVERIFY(fade);
    QCOMPARE(fade->opacity(), 0.45);
    QCOMPARE(tab->icon()->kind(), u"shell"_s);
    inputs.row.isStale = false;
    tab->setInputs(inputs);
    // The effect has to be removed once the pane is fresh again, not merely set to full opacity.
    QVERIFY(!tab->graphicsEffect());

    // The appearance turns: the ring is made again in the new inks, the icon follows.
    const bool dark = GlassEnvironment::flag(tab, Key::dark);
    // From here on the ring is fetched through the tab each time, because the pointer saved above
    // may belong to a ring that has been replaced.
    const QColor before = tab->ring()->ink();
    // Set on the window, not the tab: the tab must pick the value up from its ancestor.
    GlassEnvironment::set(&host.window, Key::dark, !dark);
    QTRY_VERIFY(tab->ring()->ink() != before);
    QCOMPARE(tab->ring()->kind(), AgentStatusKind::unavailable);
    QCOMPARE(tab->icon()->isDark(), !dark);
}

// Separates the look a tab is heading for (targetLook) from the one it is painting now
// (shownLook). The target changes at once with hover or press; the shown look catches up over the
// ease, so it is polled.
void CompactPaneRailTest::hoverPressAndClickEaseTheTab()
{
    Host host;
    auto *plain = host.add(new CompactPaneRailTabView({pane(u"%1"_s), u"Shop"_s, false, false, 0}));
    // Both a manager and selected, so that a press can reveal which of the two sets the border
    // width.
    auto *chosen = host.add(
        new CompactPaneRailTabView({pane(u"%2"_s, PaneAgentKind::Claude, true), u"Shop"_s, true,
                                    false, 0}));
    host.show();
    QSignalSpy clicks(chosen, &QAbstractButton::clicked);
    // Taken before the pointer moves, as the look to which the tab must return later.
    const CompactPaneRailTabView::Look rest = plain->shownLook();
    QCOMPARE(rest, CompactPaneRailTabView::lookFor(plain->inputs(), plain->context()));

    // The pointer enters: the hover fill eases in and settles on the table's value.
    QTest::mouseMove(&host.window, plain->geometry().center());
    QTRY_VERIFY(plain->isHovered());
    // Has to come straight after the hover is seen, while the ease is still running.
    QVERIFY(plain->isAnimating());
    CompactPaneRailTabView::Context hovered = plain->context();
    QVERIFY(hovered.hovered);
    // The test does not force an appearance, so the expected colour is resolved for whichever one
    // the tab is in.
    QCOMPARE(plain->targetLook().fill, withOpacity(Palette::accentSoft.resolved(hovered.dark), 0.5));
    QTRY_VERIFY(!plain->isAnimating());
    QCOMPARE(plain->shownLook(), plain->targetLook());
    shot(&host.window, u"rail-tab-hovered"_s);

    // It leaves: back to rest. A press on the selected manager: 0.95 fill, the manager's
    // width, still the selected accent; the release clicks once.
    QTest::mouseMove(&host.window, chosen->geometry().center());
    QTRY_VERIFY(!plain->isHovered());
    QTRY_COMPARE(plain->shownLook(), rest);
    QTest::mousePress(chosen, Qt::LeftButton, {}, chosen->rect().center());
    QVERIFY(chosen->isDown());
    // While the button is down the tab stops showing its selection, although its input still says
    // selected. That is why the width falls from 2.0 to the manager's 1.5.
    QVERIFY(!chosen->showsSelection());
    const bool dark = chosen->context().dark;
    QCOMPARE(chosen->targetLook().fill, withOpacity(Palette::accentSoft.resolved(dark), 0.95));
    QCOMPARE(chosen->targetLook().borderWidth, 1.5);
    QCOMPARE(chosen->targetLook().border, withOpacity(Palette::accent.resolved(dark), 0.55));
    QTRY_COMPARE(chosen->shownLook(), chosen->targetLook());
    QTest::mouseRelease(chosen, Qt::LeftButton, {}, chosen->rect().center());
    QCOMPARE(clicks.size(), 1);
    // The pointer is still over the tab, and the selected width returns all the same: selection
    // outranks hover.
    QCOMPARE(chosen->targetLook().borderWidth, 2.0);

    // Reduced motion: hover changes the look at once.
    GlassEnvironment::set(&host.window, Key::reduceMotion, true);
    QTest::mouseMove(&host.window, plain->geometry().center());
    QTRY_VERIFY(plain->isHovered());
    QVERIFY(!plain->isAnimating());
    QCOMPARE(plain->shownLook(), plain->targetLook());
    QCOMPARE(plain->shownLook().fill, withOpacity(Palette::accentSoft.resolved(dark), 0.5));
}

// The counts are written in the app's language, not the system's: 1234 is "1,234" in English and
// "1.234" in German. An empty last column means that no running part is expected, which holds for
// zero and for negative counts.
void CompactPaneRailTest::pillHelpCountsInTheAppLanguage_data()
{
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("running");
    QTest::addColumn<QString>("counted");
    QTest::addColumn<QString>("runningCounted");

    QTest::newRow("nothing runs") << AppLanguage::English << 3 << 0 << u"3"_s << QString();
    QTest::newRow("3 of 12 run") << AppLanguage::English << 12 << 3 << u"12"_s << u"3"_s;
    QTest::newRow("English groups thousands") << AppLanguage::English << 1234 << 0 << u"1,234"_s
                                              << QString();
    QTest::newRow("German groups thousands")
        << AppLanguage::German << 1234 << 1200 << u"1.234"_s << u"1.200"_s;
    QTest::newRow("a negative running count adds nothing")
        << AppLanguage::German << 5 << -2 << u"5"_s << QString();
}

void CompactPaneRailTest::pillHelpCountsInTheAppLanguage()
{
    QFETCH(AppLanguage, language);
    QFETCH(int, count);
    QFETCH(int, running);
    QFETCH(QString, counted);
    QFETCH(QString, runningCounted);
    // Must come before the expected text and the pill are made, since both take their words and
    // number format from the selected language.
    LanguageManager::shared().setSelectedLanguage(language);
    // For 12 panes with 3 running this gives "Shop · 12 (", then the translated running phrase
    // with 3 put in, then ")".
    QString expected = u"Shop · "_s + counted;
    if (!runningCounted.isEmpty())
        expected += u" ("_s +
                    LanguageManager::localized("macos.sidebar.running_count").arg(runningCounted) +
                    u")"_s;
    // The values are title, pane count, running count, stale, active and collapsed, in that order;
    // the three neighbouring flags are easy to swap.
    const CollapsedGroupHeaderPill::Inputs inputs{u"Shop"_s, count, running, false, false, true};
    QCOMPARE(CollapsedGroupHeaderPill::helpText(inputs, LanguageManager::shared().locale()),
             expected);
    CollapsedGroupHeaderPill pill(inputs);
    QCOMPARE(pill.toolTip(), expected);
    // Spoken: the title; the active group also says it is the active team.
    QCOMPARE(pill.accessibleName(), u"Shop"_s);
    QCOMPARE(pill.accessibleDescription(), QString());
    pill.setInputs({u"Shop"_s, count, running, false, true, true});
    QCOMPARE(pill.accessibleDescription(),
             LanguageManager::localized("macos.sidebar.active_team"));
    // If the translation were empty, the comparison above would pass with nothing on either side;
    // this closes that gap.
    QVERIFY(!pill.accessibleDescription().isEmpty());
}

// A pill is strong when it is active or expanded, so only the collapsed, inactive one is bare. The
// border belongs to the active group alone, which keeps it apart from a group that is merely
// expanded.
void CompactPaneRailTest::pillLooks_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<bool>("collapsed");
    QTest::addColumn<double>("fill");
    QTest::addColumn<double>("border");
    QTest::addColumn<bool>("strong");

    QTest::newRow("active and expanded") << true << false << 0.22 << 0.45 << true;
    QTest::newRow("active, collapsed") << true << true << 0.22 << 0.45 << true;
    QTest::newRow("expanded, not active: tinted, no border") << false << false << 0.22 << 0.0
                                                             << true;
    QTest::newRow("collapsed, not active: bare") << false << true << 0.0 << 0.0 << false;
}

void CompactPaneRailTest::pillLooks()
{
    QFETCH(bool, active);
    QFETCH(bool, collapsed);
    QFETCH(double, fill);
    QFETCH(double, border);
    QFETCH(bool, strong);
    CollapsedGroupHeaderPill pill({u"Docs"_s, 2, 0, false, active, collapsed});
    const bool dark = GlassEnvironment::flag(&pill, Key::dark);
    const QColor accent = Palette::accent.resolved(dark);
    // At zero opacity the expected colour is still the accent, so a bare pill must keep the
    // accent's channels and not fall back to transparent black.
    QCOMPARE(pill.fillColor(), withOpacity(accent, fill));
    QCOMPARE(pill.borderColor(), withOpacity(accent, border));
    QCOMPARE(pill.isHighlighted(), strong);
    QCOMPARE(pill.titleFont().weight(), strong ? QFont::DemiBold : QFont::Medium);
    QCOMPARE(pill.titleFont().pointSizeF(), 11.0);
    const CollapsedGroupHeaderPill::Inks inks = CollapsedGroupHeaderPill::inksFor(false, false, dark);
    QCOMPARE(pill.shownInk(), strong ? inks.strong : inks.muted);
    QCOMPARE(pill.height(), CollapsedGroupHeaderPill::kHeight);

    // The inks by wallpaper: elevated over continuous glass, the wallpaper inks on a dark one.
    const auto glass = CollapsedGroupHeaderPill::inksFor(true, true, true);
    QCOMPARE(glass.strong, Palette::bgElevated.light);
    QCOMPARE(glass.muted, Palette::bgElevated.light);
    const auto wallpaper = CollapsedGroupHeaderPill::inksFor(true, false, true);
    QCOMPARE(wallpaper.strong, Palette::bgElevated.light);
    QCOMPARE(wallpaper.muted, withOpacity(Palette::bgElevated.light, 0.74));
    const auto light = CollapsedGroupHeaderPill::inksFor(true, false, false);
    QCOMPARE(light.strong, Palette::fgPrimary.light);
    QCOMPARE(light.muted, BrivaneUI::DesignTokens::DesktopContentInk::secondaryLight);
}

// Follows one pill through hover, click, new inputs and a change of appearance. It starts
// collapsed and inactive, because only a bare pill has a muted ink that hovering can strengthen.
void CompactPaneRailTest::pillHoverClickAndInputs()
{
    Host host;
    auto *pill = host.add(new CollapsedGroupHeaderPill({u"Docs"_s, 2, 0, false, false, true}));
    host.add(new QWidget)->setFixedHeight(40);
    host.show();
    QSignalSpy clicks(pill, &QAbstractButton::clicked);
    const bool dark = GlassEnvironment::flag(pill, Key::dark);
    const auto inks = CollapsedGroupHeaderPill::inksFor(false, false, dark);
    QCOMPARE(pill->ring()->kind(), AgentStatusKind::idle);
    QCOMPARE(pill->width(), host.window.width() - 12);

    // Hovering a bare pill eases its ink to the strong one; its fill stays clear.
    QTest::mouseMove(&host.window, pill->geometry().center());
    QTRY_VERIFY(pill->isHovered());
    // The target is right at once, while the shown ink is still on its way and is polled below.
    QCOMPARE(pill->targetInk(), inks.strong);
    QVERIFY(pill->isAnimating());
    QTRY_COMPARE(pill->shownInk(), inks.strong);
    QCOMPARE(pill->fillColor().alpha(), 0);
    // The still ring takes the title's ink (at its idle opacity).
    QCOMPARE(pill->ring()->ink(), withOpacity(inks.strong, BrivaneUI::statusOpacity(
                                                               BrivaneUI::AgentActivityState::idle)));
    // A point in window coordinates well below the pill, which sits at the top of the column.
    QTest::mouseMove(&host.window, QPoint(40, 150));
    QTRY_VERIFY(!pill->isHovered());
    QTRY_COMPARE(pill->shownInk(), inks.muted);

    // A click calls its action once.
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->rect().center());
    QCOMPARE(clicks.size(), 1);

    // Running panes turn the ring; a stale group fades to 0.5; reduced motion takes the ink at
    // once.
    GlassEnvironment::set(&host.window, Key::reduceMotion, true);
    pill->setInputs({u"Docs"_s, 2, 1, true, false, false});
    QCOMPARE(pill->ring()->kind(), AgentStatusKind::working);
    QVERIFY(!pill->isAnimating());
    QCOMPARE(pill->shownInk(), inks.strong);
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(pill->graphicsEffect());
    QVERIFY(fade);
    QCOMPARE(fade->opacity(), 0.5);
    const QColor before = pill->ring()->ink();
    GlassEnvironment::set(&host.window, Key::dark, !dark);
    QTRY_VERIFY(pill->ring()->ink() != before);
    QCOMPARE(pill->ring()->kind(), AgentStatusKind::working);
    // One of the two panes now runs, so the help text must end with the running part; the check
    // leaves the beginning open.
    QVERIFY(pill->toolTip().endsWith(
        LanguageManager::localized("macos.sidebar.running_count").arg(u"1"_s) + u")"_s));
}

// Runs the complete sidebar in rail form with three groups, one of them stale. The test plays the
// sidebar's owner: a click reaches a callback, the callback changes inputs, and setInputs brings
// the new state back to the sidebar.
void CompactPaneRailTest::theRailOfTwoTeams()
{
    PaneRow lead = pane(u"%1"_s, PaneAgentKind::Claude, true, true);
    lead.modelLabel = u"opus"_s;
    lead.contextPct = 38;
    PaneRow writer = pane(u"%2"_s, PaneAgentKind::Codex);
    writer.role = u"worker"_s;
    PaneRow tester = pane(u"%3"_s, PaneAgentKind::Gemini, false, true);
    PaneRow editor = pane(u"%14"_s, PaneAgentKind::OpenCode, true);
    PaneRow reviewer = pane(u"%15"_s, PaneAgentKind::Shell);
    PaneRow old = pane(u"%20"_s, PaneAgentKind::Claude);
    // Staleness is set on the row here and on the group below; the tab fades by the first and the
    // pill by the second.
    old.isStale = true;
    const QList<PaneGroup> groups{
        group(u"crew:shop"_s, u"Shop"_s, {lead, writer, tester}),
        group(u"crew:docs"_s, u"Docs"_s, {editor, reviewer}),
        group(u"stale:old"_s, u"Old tests"_s, {old}, true),
    };
    // Declared before the sidebar because its callbacks hold references to these variables, which
    // must outlive it.
    TerminalTeamsSidebar::Inputs inputs;
    QStringList selections;
    int newTeams = 0;
    // Lets the callbacks reach the sidebar they are being passed to. It is filled in right after
    // construction, before anything can be clicked.
    TerminalTeamsSidebar *sidebarPointer = nullptr;
    // The first callback selects a pane, the second asks for a new team and the fourth expands a
    // group. The other two take an id that this test ignores.
    TerminalTeamsSidebar sidebar(
        {[&](const QString &id) {
             selections << id;
             inputs.selectedPaneId = id;
             sidebarPointer->setInputs(inputs);
         },
         [&] { ++newTeams; }, [](const QString &) {},
         [&](const std::optional<QString> &expanded) {
             inputs.expandedGroupId = expanded;
             sidebarPointer->setInputs(inputs);
         },
         [](const QString &) {}});
    sidebarPointer = &sidebar;
    inputs.groups = groups;
    inputs.unfilteredGroups = groups;
    inputs.panesAreKnown = true;
    inputs.collapsedRail = true;
    // Docs is active (its pane selected); Shop is expanded.
    inputs.selectedPaneId = u"%14"_s;
    inputs.activeGroupId = u"crew:docs"_s;
    inputs.expandedGroupId = u"crew:shop"_s;
    // Keyed by pane id. %2 is the second row of Shop, so the dot is expected on tabs[1] and
    // nowhere else.
    inputs.askCounts = {{u"%2"_s, 2}};
    sidebar.resize(80, 420);
    sidebar.setInputs(inputs);
    sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));

    auto *shop = sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-crew:shop"_s);
    auto *docs = sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-crew:docs"_s);
    auto *stale = sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-stale:old"_s);
    QVERIFY(shop && docs && stale);
    // Highlighted because it is expanded, even though another group is active.
    QVERIFY(shop->isHighlighted() && !shop->inputs().isActive && !shop->inputs().isCollapsed);
    QVERIFY(docs->inputs().isActive && docs->inputs().isCollapsed);
    QCOMPARE(shop->inputs().count, 3);
    QCOMPARE(shop->inputs().runningCount, 2);
    QVERIFY(stale->inputs().isStale);
    // Only the expanded group lists its tabs, in row order, 6 points in.
    QList<CompactPaneRailTabView *> tabs = sidebar.findChildren<CompactPaneRailTabView *>();
    // The groups hold six rows in all; the three of Docs and of the stale group have no tab while
    // those are collapsed.
    QCOMPARE(tabs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tabs[i]->inputs().row, groups[0].rows[i]);
        QCOMPARE(tabs[i]->inputs().teamTitle, u"Shop"_s);
        // Tab and pill need not share a parent, so both corners are mapped to the sidebar before
        // their x positions are compared.
        QCOMPARE(tabs[i]->mapTo(&sidebar, QPoint()).x() - shop->mapTo(&sidebar, QPoint()).x(), 6);
    }
    QCOMPARE(tabs[1]->inputs().pendingAskCount, 2);
    QVERIFY(tabs[1]->askDot());
    QVERIFY(!tabs[0]->askDot() && !tabs[2]->askDot());
    // No badge beside a pill: the tabs carry the questions. No title row, filter or add-agent
    // button; the list is inset 6 on both sides; the new-team button is the plus alone.
    QVERIFY(!sidebar.findChild<QWidget *>(u"group-ask-badge-crew:shop"_s));
    // The filter button exists and is hidden, hence isVisibleTo, whereas the badge above and the
    // add-agent button below must not exist at all.
    QVERIFY(!sidebar.findChild<QWidget *>(u"sidebar-show-filter"_s)->isVisibleTo(&sidebar));
    QVERIFY(!sidebar.findChild<QWidget *>(u"sidebar-add-agent-shop"_s));
    const QMargins inset = sidebar.findChild<QWidget *>(u"sidebar-list-content"_s)
                               ->layout()->contentsMargins();
    QCOMPARE(inset.left(), 6);
    QCOMPARE(inset.right(), 6);
    QVERIFY(!sidebar.findChild<QWidget *>(u"sidebar-new-team"_s)->isVisibleTo(&sidebar));
    auto *plus = sidebar.findChild<QAbstractButton *>(u"sidebar-rail-new-team"_s);
    QVERIFY(plus && plus->isVisibleTo(&sidebar));
    QVERIFY(plus->height() >= 34);
    QCOMPARE(plus->toolTip(), LanguageManager::localized("states.newTeam"));
    QTest::mouseClick(plus, Qt::LeftButton, {}, plus->rect().center());
    QCOMPARE(newTeams, 1);
    shot(&sidebar, u"rail-two-teams"_s);
    shot(tabs[1], u"rail-tab-with-dot"_s);

    // A real click on a tab selects its pane.
    QTest::mouseClick(tabs[2], Qt::LeftButton, {}, tabs[2]->rect().center());
    QCOMPARE(selections, QStringList{u"%3"_s});
    // The selection went through setInputs, which may have replaced tabs, so they are looked up
    // again and the older pointers are not used.
    tabs = sidebar.findChildren<CompactPaneRailTabView *>();
    QVERIFY(tabs[2]->inputs().isSelected && !tabs[0]->inputs().isSelected);

    // A click on the stale group's pill opens it: its tab slides in and settles at full
    // height, faded.
    stale = sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-stale:old"_s);
    QTest::mouseClick(stale, Qt::LeftButton, {}, stale->rect().center());
    QCOMPARE(inputs.expandedGroupId, std::optional(u"stale:old"_s));
    auto *reveal = sidebar.findChild<SidebarGroupReveal *>(u"rail-group-tabs-stale:old"_s);
    QVERIFY(reveal);
    // The reveal opens by raising its maximum height, so just after the click it must still be
    // lower than a single tab.
    QVERIFY(reveal->isEasing());
    QVERIFY(reveal->maximumHeight() < CompactPaneRailTabView::kHeight);
    QTRY_VERIFY(!reveal->isEasing());
    // At the end the height limit is lifted altogether, not left at the height reached, so the
    // content can grow later without being cut off.
    QCOMPARE(reveal->maximumHeight(), QWIDGETSIZE_MAX);
    auto *oldTab = sidebar.findChild<CompactPaneRailTabView *>(u"pane-compact-rail-tab-%20"_s);
    QVERIFY(oldTab);
    // Polled, because the layout may settle only after the limit has gone.
    QTRY_COMPARE(oldTab->height(), CompactPaneRailTabView::kHeight);
    QVERIFY(sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-stale:old"_s)
                ->graphicsEffect());
    QVERIFY(oldTab->graphicsEffect());
    // expandedGroupId holds one id, so opening the stale group closes Shop and its tabs disappear.
    QVERIFY(!sidebar.findChild<CompactPaneRailTabView *>(u"pane-compact-rail-tab-%1"_s));
    shot(&sidebar, u"rail-stale-group"_s);

    // Reduced motion: the group opens at once.
    GlassEnvironment::set(&sidebar, Key::reduceMotion, true);
    docs = sidebar.findChild<CollapsedGroupHeaderPill *>(u"group-header-crew:docs"_s);
    QTest::mouseClick(docs, Qt::LeftButton, {}, docs->rect().center());
    QCOMPARE(inputs.expandedGroupId, std::optional(u"crew:docs"_s));
    reveal = sidebar.findChild<SidebarGroupReveal *>(u"rail-group-tabs-crew:docs"_s);
    QVERIFY(reveal);
    QVERIFY(!reveal->isEasing());
    QCOMPARE(reveal->maximumHeight(), QWIDGETSIZE_MAX);
    GlassEnvironment::clear(&sidebar, Key::reduceMotion);
}

// A missing icon file would otherwise only leave an empty space on the rail, so the resources are
// looked up by name and one icon is painted and searched for pixels.
void CompactPaneRailTest::everySymbolTheRailDrawsExists()
{
    // The provider icon's stand-in and the new-team plus; the rings and the dot are drawn.
    QVERIFY(QFile::exists(u":/BrivaneUI/icons/sparkles.svg"_s));
    QVERIFY(SharedIcon::contains(u"plus"_s));
    CompactPaneRailTabView tab({pane(u"%9"_s, PaneAgentKind::Cursor), u"T"_s, false, false, 1});
    // This tab is never shown or put in a layout, so it gets by hand the 68 pixels a cell has in
    // an 80-pixel rail.
    tab.resize(68, CompactPaneRailTabView::kHeight);
    QVERIFY(tab.icon()->showsSymbol());
    QImage drawn(tab.icon()->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without this fill, leftover data could pass for an
    // icon.
    drawn.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would cover the image and let the
    // check pass with no icon drawn.
    tab.icon()->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    bool inked = false;
    // Both loops stop at the first pixel with any alpha.
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qAlpha(drawn.pixel(x, y)) > 0;
    QVERIFY(inked);
}

// With Qt Widgets in use the macro creates a QApplication, which widgets need. The .moc file is
// included after it because a class with Q_OBJECT that is defined in a .cpp file needs its
// generated code in the same unit.
QTEST_MAIN(CompactPaneRailTest)
#include "CompactPaneRailTest.moc"
