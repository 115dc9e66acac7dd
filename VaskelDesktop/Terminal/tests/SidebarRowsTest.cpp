/*
 * Checks the terminal sidebar from its text rules up to the assembled widget. The first tests feed
 * pane rows to label and size functions and compare plain values; the next ones build single rows,
 * pills and group headers, change their inputs in place and read back colours, chips and spoken
 * names. The last ones run a whole sidebar whose actions write to its own inputs, so a click
 * travels out through a callback and returns as new state. Animated changes are awaited with
 * retrying checks, and reduced motion is switched on where a change must land at once.
 */
#include "Terminal/GroupHeaderRow.h"
#include "Terminal/PaneRowKindPill.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/PaneRowView.h"
#include "Terminal/SidebarChipLabel.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalSidebarMarks.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopTypography.h>
#include <DesktopIsolationCore/MemberStatus.h>

#include <QDir>
#include <QFont>
#include <QGraphicsOpacityEffect>
#include <QFontMetricsF>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneRow;
using Env = GlassEnvironment::Key;
namespace Palette = BrivaneUI::DesignTokens::Palette;
using MemberState = DesktopIsolationCore::MemberStatus::State;

// Test columns store their values in QVariant, so these types must be declared before a data
// function uses them.
Q_DECLARE_METATYPE(PaneRow)
Q_DECLARE_METATYPE(PaneAgentKind)
Q_DECLARE_METATYPE(PaneRowKindPill::Shows)
Q_DECLARE_METATYPE(PaneRowView::CardState)

namespace {

// The common starting point: an idle row with one label. Agent kind, model, window and member
// status stay at their defaults until a test sets them.
PaneRow paneRow(const QString &id, const QString &location = {})
{
    PaneRow row;
    row.id = id;
    row.label = u"fix login"_s;
    row.fullLabel = u"fix login"_s;
    row.paneLocation = location;
    row.statusCaption = u"idle"_s;
    row.displayState = PaneDisplayState::Idle;
    return row;
}

// Expected texts go through the same lookup as the widgets, so the tests do not depend on the
// wording of a translation.
QString text(const char *key)
{
    return LanguageManager::localized(key);
}

/// The real pointer over `widget`'s centre, or at the window's corner when null.
void pointAt(QWidget *window, QWidget *widget)
{
    // The event goes to the native window, so the page must be shown first, and `widget` must lie
    // inside it.
    const QPoint at = widget ? widget->mapTo(window, widget->rect().center()) : QPoint(1, 1);
    QTest::mouseMove(window->windowHandle(), at);
}

// `selected` decides fill and border width, `isSelected` the border colour; the two differ when an
// override is active. A missing luminance means that the wallpaper was not measured.
PaneRowView::CardState card(bool selected, bool isSelected, bool pressed, bool hovered,
                            bool reduceTransparency = false, bool onWallpaper = false,
                            std::optional<double> luminance = std::nullopt)
{
    PaneRowView::CardState state;
    state.selected = selected;
    state.isSelected = isSelected;
    state.pressed = pressed;
    state.hovered = hovered;
    state.reduceTransparency = reduceTransparency;
    state.onWallpaper = onWallpaper;
    state.wallpaperLuminance = luminance;
    return state;
}

QColor faded(QColor colour, double opacity)
{
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

void shot(QWidget *widget, const QString &name)
{
    // Pictures are written only when this variable names a folder; otherwise the call does
    // nothing.
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // A failed save marks the test as failed but returns only from this helper, so the caller
    // carries on.
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

} // namespace

class SidebarRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void coordinateChips_data();
    void coordinateChips();
    void titles_data();
    void titles();
    void statusSummaries_data();
    void statusSummaries();
    void lineAndRowHeights_data();
    void lineAndRowHeights();
    void theRowShowsItsChips();
    void kindPills_data();
    void kindPills();
    void cardLooks_data();
    void cardLooks();
    void aRowFollowsHoverPressAndSelection();
    void staleBlockedAndSpokenRows();
    void chipInks_data();
    void chipInks();
    void headersShowCountsBadgeAndState();
    void aGroupEasesOpenAndShut();
    void sidebarStates();
    void everySymbolTheRowsDrawExists();
};

// The chip shows "window.pane" when the last piece of the location is exactly two numbers joined
// by a dot. Otherwise it falls back to the pane id without its percent sign.
void SidebarRowsTest::coordinateChips_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("number");

    // "work:3.1" gives "3.1"; the tooltip adds the pane number after a middle dot.
    QTest::newRow("window.pane from the last piece")
        << u"%12"_s << u"work:3.1"_s << u"3.1"_s << u"3.1·12"_s << u"12"_s;
    // A pane number of 0 counts as a number and must not be treated as missing.
    QTest::newRow("zero pane") << u"%14"_s << u"main:3.0"_s << u"3.0"_s << u"3.0·14"_s
                               << u"14"_s;
    QTest::newRow("no pane part") << u"%7"_s << u"main:3"_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("letters") << u"%7"_s << u"main:a.b"_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("three pieces") << u"%7"_s << u"main:1.2.3"_s << u"7"_s << u"7"_s << u"7"_s;
    // The dot is there but nothing follows it, so the location is rejected and the id is used.
    QTest::newRow("an empty piece") << u"%7"_s << u"main:1."_s << u"7"_s << u"7"_s << u"7"_s;
    QTest::newRow("empty location") << u"%7"_s << QString() << u"7"_s << u"7"_s << u"7"_s;
    // The part after the last colon is blank and skipped, which leaves "2.4" as the last piece.
    // The id is trimmed as well before its percent sign goes.
    QTest::newRow("empty pieces dropped at the colon")
        << u" %9 "_s << u" s:2.4: "_s << u"2.4"_s << u"2.4·9"_s << u"9"_s;
    QTest::newRow("only one percent removed") << u"%%5"_s << QString() << u"%5"_s << u"%5"_s
                                              << u"%5"_s;
    QTest::newRow("a one-digit pane") << u"%2"_s << u"x:2.1"_s << u"2.1"_s << u"2.1·2"_s
                                     << u"2"_s;
}

void SidebarRowsTest::coordinateChips()
{
    QFETCH(QString, id);
    QFETCH(QString, location);
    const PaneRow row = paneRow(id, location);
    // QTEST compares with the column of that name in the current row.
    QTEST(PaneRowLabels::paneCoordinateChipText(row), "chip");
    QTEST(PaneRowLabels::paneCoordinateChipHelp(row), "help");
    QTEST(PaneRowLabels::paneIdText(row), "number");
}

// `display` is the title on the row itself, and `header` is the one used for its group. They
// differ when a crew has a name of its own.
void SidebarRowsTest::titles_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("groupId");
    QTest::addColumn<QString>("groupTitle");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("header");

    // A known agent name in front of " · " is dropped, because the row already shows the agent
    // elsewhere.
    QTest::newRow("agent name before the separator")
        << u"Claude Code · fix it"_s << u"window:@1"_s << QString() << u"fix it"_s
        << u"fix it"_s;
    // "Release notes" is no agent name, so the same separator removes nothing.
    QTest::newRow("any other word keeps the label")
        << u"Release notes · final"_s << u"window:@1"_s << QString()
        << u"Release notes · final"_s << u"Release notes · final"_s;
    // A blank label would leave an empty row. The row's id is "%4", so "4" is shown.
    QTest::newRow("only spaces: the pane number")
        << u"   "_s << u"window:@1"_s << QString() << u"4"_s << u"4"_s;
    // No text follows the dot, so cutting here would leave nothing to show.
    QTest::newRow("trailing middle dot is no separator")
        << u"Codex ·"_s << u"window:@1"_s << QString() << u"Codex ·"_s << u"Codex ·"_s;
    // The agent name matches in lower case too. The crew's title is trimmed and wins in the header
    // only.
    QTest::newRow("a crew's name") << u"codex · review"_s << u"crew:shop"_s << u" Shop "_s
                                   << u"review"_s << u"Shop"_s;
    // A blank crew title counts as none, and the header takes the row's title "review".
    QTest::newRow("a crew with a blank title")
        << u"codex · review"_s << u"crew:shop"_s << u"  "_s << u"review"_s << u"review"_s;
}

void SidebarRowsTest::titles()
{
    QFETCH(QString, label);
    QFETCH(QString, groupId);
    QFETCH(QString, groupTitle);
    PaneRow row = paneRow(u"%4"_s);
    row.label = label;
    QTEST(PaneRowLabels::paneRowDisplayTitle(row), "display");
    QTEST(PaneRowLabels::paneHeaderTitle(row, groupId, groupTitle), "header");
}

// The summary joins its parts with " · " in a fixed order: agent and role, model, state, reason,
// pane, window. `awaiting` says whether the screen seems to wait for an answer.
void SidebarRowsTest::statusSummaries_data()
{
    QTest::addColumn<PaneRow>("row");
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<QString>("summary");

    const QString pane = text("macos.sidebar.paneIdChip.accessibility").arg(u"%3"_s);
    const QString window = text("macos.sidebar.paneWindowChip.accessibility").arg(u"@2"_s);
    const QString manager = u"Claude Code · "_s + text("Manager");

    // Every optional part that a working row can carry is set, so this row fixes their order.
    PaneRow full = paneRow(u"%3"_s);
    full.agentKind = PaneAgentKind::Claude;
    full.isManager = true;
    full.modelLabel = u"opus"_s;
    full.windowId = u"@2"_s;
    full.displayState = PaneDisplayState::Working;
    QTest::newRow("agent, model, state, pane and window")
        << full << false
        << QStringList{manager, u"opus"_s, text("macos.agent.running"), pane, window}.join(
               u" · "_s);

    // Without an id, agent, model or window, the state stands alone with no separator.
    PaneRow bare;
    bare.displayState = PaneDisplayState::Idle;
    QTest::newRow("nothing but the state") << bare << false << text("macos.agent.idle");

    // The member status and `awaiting` both ask for attention, but an exited pane has nobody left
    // to answer.
    PaneRow exited = paneRow(u"%3"_s);
    exited.displayState = PaneDisplayState::Exited;
    exited.memberStatus = DesktopIsolationCore::MemberStatus(MemberState::NeedsYou,
        DesktopIsolationCore::MemberStatus::Source::Hook, 1, 1);
    QTest::newRow("exited wins over needs you")
        << exited << true << text("dispatch.status.exited") + u" · "_s + pane;

    // `awaiting` is false here, so the attention text can come only from the member status.
    PaneRow needs = exited;
    needs.displayState = PaneDisplayState::Idle;
    QTest::newRow("idle whose member status needs you")
        << needs << false << text("macos.agent.needs_you") + u" · "_s + pane;

    // The reverse case: the screen seems to wait, but the member status says working and wins.
    PaneRow statusSaysWorking = needs;
    statusSaysWorking.memberStatus = DesktopIsolationCore::MemberStatus(
        MemberState::Working, DesktopIsolationCore::MemberStatus::Source::Hook, 1, 1);
    statusSaysWorking.displayState = PaneDisplayState::Working;
    QTest::newRow("the member status decides over the screen")
        << statusSaysWorking << true << text("macos.agent.running") + u" · "_s + pane;

    // With no member status to decide, `awaiting` turns an idle row into one that needs attention.
    PaneRow awaiting = paneRow(u"%3"_s);
    QTest::newRow("no member status: the screen says it waits")
        << awaiting << true << text("macos.agent.needs_you") + u" · "_s + pane;

    PaneRow unavailable = paneRow(u"%3"_s);
    unavailable.displayState = PaneDisplayState::Unavailable;
    unavailable.unavailableReason = u"disk offline"_s;
    QTest::newRow("unavailable with its reason")
        << unavailable << false
        << text("macos.storage.unavailable") + u" · disk offline · "_s + pane;

    PaneRow alerted = unavailable;
    // The alert is present but empty apart from its summary, which takes the place of "disk
    // offline" instead of being added to it.
    alerted.healthAlert = ControlPlaneCore::PaneHealthAlert{};
    alerted.healthAlert->summary = u"tmux gone"_s;
    QTest::newRow("a health alert's summary before the reason")
        << alerted << false << text("macos.storage.unavailable") + u" · tmux gone · "_s + pane;

    // An empty reason must not leave two separators in a row.
    PaneRow silent = unavailable;
    silent.unavailableReason = QString();
    QTest::newRow("no empty part") << silent << false
                                   << text("macos.storage.unavailable") + u" · "_s + pane;

    PaneRow unknown = paneRow(u"%3"_s);
    unknown.displayState = PaneDisplayState::Unknown;
    unknown.modelLabel = QString();
    QTest::newRow("unknown, empty model left out")
        << unknown << false << text("macos.agent.status_unknown") + u" · "_s + pane;
}

void SidebarRowsTest::statusSummaries()
{
    QFETCH(PaneRow, row);
    QFETCH(bool, awaiting);
    QTEST(PaneRowLabels::paneRowStatusSummary(row, awaiting), "summary");
}

// `size` is the requested font size and `used` the size the row really works with, between 11 and
// 16.
void SidebarRowsTest::lineAndRowHeights_data()
{
    QTest::addColumn<double>("size");
    QTest::addColumn<double>("used");

    // Infinity does not go to the upper limit of 16: values that are not finite fall back to 11,
    // just like NaN.
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("below 11.5") << 11.4 << 11.0;
    QTest::newRow("small") << 4.0 << 11.0;
    QTest::newRow("NaN") << std::nan("") << 11.0;
    QTest::newRow("infinity") << inf << 11.0;
    QTest::newRow("minus infinity") << -inf << 11.0;
    // Between the limits the size becomes a whole number, here 13.
    QTest::newRow("13.4") << 13.4 << 13.0;
    QTest::newRow("20 capped") << 20.0 << 16.0;
}

void SidebarRowsTest::lineAndRowHeights()
{
    QFETCH(double, size);
    QFETCH(double, used);
    // The expected height is measured from a font of the corrected size, so it holds on a machine
    // with other fonts.
    QFont font;
    font.setPointSizeF(used);
    const QFontMetricsF metrics(font);
    // Rounded up so that no line is cut off, and at least 1 even if a font reports no height.
    const double line = std::max(1.0, std::ceil(metrics.ascent() + metrics.descent() +
                                                metrics.leading()));
    QCOMPARE(PaneRowLabels::paneRowLineHeight(size), line);
    // 50 while the line is 16 or less; above that twice the line and 18.
    const int expected = line <= 16 ? 50 : int(2 * line + 18);
    // Both formulas meet at a line of 16: 2 * 16 + 18 is 50. A line of 17 gives 52.
    QCOMPARE(PaneRowView::rowHeight(size), std::max(50, expected));
}

void SidebarRowsTest::theRowShowsItsChips()
{
    QWidget page;
    page.resize(188, 80);
    auto *stack = new QVBoxLayout(&page);
    PaneRowView::Inputs inputs;
    inputs.row = paneRow(u"%12"_s, u"work:3.1"_s);
    inputs.row.agentKind = PaneAgentKind::Codex;
    // The extra spaces are there on purpose: the chip must trim the ends and reduce inner runs to
    // one space.
    inputs.row.modelLabel = u"  gpt-5   codex "_s;
    auto *view = new PaneRowView(inputs);
    stack->addWidget(view);
    page.show();
    // Chip positions are read below, and they are settled only after the window has been laid out
    // and shown.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *coordinate = view->findChild<QLabel *>(u"pane-coordinate-chip"_s);
    auto *number = view->findChild<QLabel *>(u"pane-id-chip"_s);
    auto *model = view->findChild<QLabel *>(u"pane-model-chip"_s);
    QVERIFY(coordinate && number && model);
    QCOMPARE(coordinate->text(), u"3.1"_s);
    QCOMPARE(coordinate->toolTip(), u"3.1·12"_s);
    QCOMPARE(number->text(), u"12"_s);
    QCOMPARE(model->text(), u"gpt-5 codex"_s);
    // The chips keep their 48-point columns inside the row.
    QVERIFY(view->rect().contains(coordinate->geometry()));
    QVERIFY(view->rect().contains(number->geometry()));
    // Both chips end at the same edge, so the column stays straight although "3.1" and "12" differ
    // in width.
    QCOMPARE(coordinate->geometry().right(), number->geometry().right());
    QCOMPARE(coordinate->width(), 48);
    QCOMPARE(number->width(), 48);
    shot(&page, u"pane-row-chips"_s);
}


// `help` is the badge's tooltip. It is compared only when a badge exists, so it stays empty for
// the other two results.
void SidebarRowsTest::kindPills_data()
{
    QTest::addColumn<PaneAgentKind>("kind");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<PaneRowKindPill::Shows>("shows");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("help");

    using Shows = PaneRowKindPill::Shows;
    const QString managerWord = text("Manager");
    // Being a manager changes the tooltip and not the visible text.
    QTest::newRow("a manager's badge names the product, the role in its tooltip")
        << PaneAgentKind::Claude << true << Shows::badge << u"Claude Code"_s
        << u"Claude Code · "_s + managerWord;
    QTest::newRow("a worker's badge") << PaneAgentKind::Codex << false << Shows::badge
                                      << u"Codex"_s << u"Codex"_s;
    // The row is marked as manager to show that the role cannot bring up a badge for a shell.
    QTest::newRow("a shell shows the terminal text, never a badge")
        << PaneAgentKind::Shell << true << Shows::shellText
        << text("macos.sidebar.terminal-viewer") << QString();
    QTest::newRow("unknown shows nothing") << PaneAgentKind::Unknown << false << Shows::nothing
                                           << QString() << QString();
}

void SidebarRowsTest::kindPills()
{
    QFETCH(PaneAgentKind, kind);
    QFETCH(bool, manager);
    QFETCH(QString, help);
    PaneRow row = paneRow(u"%1"_s);
    row.agentKind = kind;
    row.isManager = manager;
    // Built for another kind first: the pill follows the row in place.
    PaneRow before = paneRow(u"%1"_s);
    // The pill must start with a kind other than the one under test, or setRow would have nothing
    // to change. Gemini serves for all but Gemini itself, which starts from Pi.
    before.agentKind = kind == PaneAgentKind::Gemini ? PaneAgentKind::Pi : PaneAgentKind::Gemini;
    PaneRowKindPill pill(before);
    pill.setRow(row);
    QTEST(pill.shows(), "shows");
    QTEST(pill.text(), "shown");
    auto *badge = pill.findChild<AgentKindBadge *>();
    // A change of kind must add or remove the badge to match what the pill says it shows.
    QCOMPARE(badge != nullptr, pill.shows() == PaneRowKindPill::Shows::badge);
    // Exactly one badge, so the one built for the first kind is not left behind.
    QCOMPARE(pill.findChildren<AgentKindBadge *>().size(), badge ? 1 : 0);
    if (badge)
        QCOMPARE(badge->toolTip(), help);
}

// Expected looks are built from the light palette. `radius` and `offset` are set even where the
// shadow's opacity is 0, so they are compared there too.
void SidebarRowsTest::cardLooks_data()
{
    QTest::addColumn<PaneRowView::CardState>("state");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("shadow");
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("offset");

    const QColor soft = Palette::accentSoft.light;
    const QColor clear = Qt::transparent;
    const QColor hairline = Palette::glassHairline.light;
    const QColor accent = Palette::accent.light;
    const QColor softBorder = Palette::borderSoft.light;
    // Over a wallpaper the accent border is stronger, 0.75 against 0.45, while the fill is the
    // same.
    QTest::newRow("selected on a wallpaper")
        << card(true, true, false, false, false, true) << soft << faded(accent, 0.75) << 2.0
        << 0.0 << 3.0 << 1.0;
    QTest::newRow("selected") << card(true, true, false, false) << soft << faded(accent, 0.45)
                              << 2.0 << 0.0 << 3.0 << 1.0;
    // Only `selected` is set: the card gets the soft fill and the width of 2, but the border keeps
    // its resting colour.
    QTest::newRow("an override selects the fill and width, not the border")
        << card(true, false, false, false) << soft << softBorder << 2.0 << 0.0 << 3.0 << 1.0;
    // Luminance 0.3 counts as dark and keeps the full hairline; 0.7 counts as light and fades it.
    QTest::newRow("dark wallpaper: the hairline at full")
        << card(false, false, false, false, false, true, 0.3) << clear << hairline << 1.0
        << 0.0 << 3.0 << 1.0;
    QTest::newRow("light wallpaper: the hairline at 0.8")
        << card(false, false, false, false, false, true, 0.7) << clear << faded(hairline, 0.8)
        << 1.0 << 0.0 << 3.0 << 1.0;
    // Without a measurement the card is drawn as on a light wallpaper.
    QTest::newRow("unmeasured wallpaper: the hairline at 0.8")
        << card(false, false, false, false, false, true) << clear << faded(hairline, 0.8) << 1.0
        << 0.0 << 3.0 << 1.0;
    // Hovered is set as well, as it is in practice, and pressed wins: fill 0.95 instead of 0.5,
    // and a wider, lower shadow.
    QTest::newRow("pressed") << card(false, false, true, true) << faded(soft, 0.95) << softBorder
                             << 1.0 << 0.18 << 5.0 << 2.0;
    // The fill becomes fully soft and the shadow's opacity drops to 0, though radius and offset
    // keep their pressed values.
    QTest::newRow("pressed, reduced transparency")
        << card(false, false, true, true, true) << soft << softBorder << 1.0 << 0.0 << 5.0
        << 2.0;
    QTest::newRow("hovered") << card(false, false, false, true) << faded(soft, 0.5) << softBorder
                             << 1.0 << 0.18 << 3.0 << 1.0;
    // The fill is slightly stronger than in the row above, 0.55 against 0.5, since no shadow marks
    // the hover.
    QTest::newRow("hovered, reduced transparency: no shadow")
        << card(false, false, false, true, true) << faded(soft, 0.55) << softBorder << 1.0
        << 0.0 << 3.0 << 1.0;
    QTest::newRow("at rest") << card(false, false, false, false) << clear << softBorder << 1.0
                             << 0.0 << 3.0 << 1.0;
}

void SidebarRowsTest::cardLooks()
{
    QFETCH(PaneRowView::CardState, state);
    // The look depends on the given state alone, so no widget is needed here.
    const PaneRowView::CardLook look = PaneRowView::cardLook(state);
    QTEST(look.fill, "fill");
    QTEST(look.border, "border");
    QTEST(look.borderWidth, "width");
    QTEST(look.shadowOpacity, "shadow");
    QTEST(look.shadowRadius, "radius");
    QTEST(look.shadowOffset, "offset");
}

// Takes one row through hover, press, click, selection and reduced motion. Each part starts from
// the state the last one left, so the order of the steps matters.
void SidebarRowsTest::aRowFollowsHoverPressAndSelection()
{
    QWidget page;
    page.resize(200, 130);
    // Set explicitly so that the easing runs whatever the system's own preference is.
    GlassEnvironment::set(&page, Env::reduceMotion, false);
    auto *stack = new QVBoxLayout(&page);
    PaneRowView::Inputs inputs;
    inputs.row = paneRow(u"%5"_s, u"w:1.2"_s);
    auto *view = new PaneRowView(inputs);
    stack->addWidget(view);
    // The stretch takes the spare height, so the row does not grow to fill the page.
    stack->addStretch(1);
    int clicks = 0;
    connect(view, &QAbstractButton::clicked, &page, [&clicks] { ++clicks; });
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // The pointer starts outside the row, which makes the next move a real enter event.
    pointAt(&page, nullptr);

    // Hover eases in over 0.18 s and ends on the hovered look.
    pointAt(&page, view);
    // The move arrives through the event loop, so the check is repeated until the row has seen it.
    QTRY_VERIFY(view->isHovered());
    QVERIFY(view->targetLook().shadowOpacity > 0);
    // While easing, the shown look lags behind the target. The two may be compared only after the
    // animation has ended.
    QTRY_VERIFY(!view->isAnimating());
    QCOMPARE(view->shownLook(), view->targetLook());
    QCOMPARE(view->shownLook().fill, faded(Palette::accentSoft.light, 0.5));
    shot(&page, u"pane-row-hovered"_s);

    // The button's press reaches the card at once; the release clicks once.
    QTest::mousePress(page.windowHandle(), Qt::LeftButton, {}, view->mapTo(&page, QPoint(20, 20)));
    // Checked without waiting: a press must not ease in, so shown and target already agree on the
    // next line.
    QVERIFY(view->cardState().pressed);
    QCOMPARE(view->shownLook(), view->targetLook());
    QCOMPARE(view->shownLook().shadowRadius, 5.0);
    shot(&page, u"pane-row-pressed"_s);
    QTest::mouseRelease(page.windowHandle(), Qt::LeftButton, {},
                        view->mapTo(&page, QPoint(20, 20)));
    QCOMPARE(clicks, 1);
    QVERIFY(!view->cardState().pressed);
    // The corner outside the rounded card is not the button.
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, view->mapTo(&page, QPoint(0, 0)));
    // Still 1: the click at the very corner fell outside the button's rounded shape.
    QCOMPARE(clicks, 1);

    // Selection eases to the accent look; the pointer leaving eases the hover out.
    inputs.isSelected = true;
    // setInputs updates the existing row; the pointer is still over it, so hover and selection
    // overlap here.
    view->setInputs(inputs);
    QVERIFY(view->isChecked());
    // Read straight after the change, before the event loop can run the animation to its end.
    QVERIFY(view->isAnimating());
    QTRY_VERIFY(!view->isAnimating());
    QCOMPARE(view->shownLook().borderWidth, 2.0);
    pointAt(&page, nullptr);
    QTRY_VERIFY(!view->isHovered());
    QTRY_VERIFY(!view->isAnimating());
    QCOMPARE(view->shownLook(), view->targetLook());
    // The selected look has no shadow, so the one from the hover must be gone.
    QCOMPARE(view->shownLook().shadowOpacity, 0.0);
    shot(&page, u"pane-row-selected"_s);

    // Reduced motion: every change lands at once.
    GlassEnvironment::set(&page, Env::reduceMotion, true);
    inputs.isSelected = false;
    // With reduced motion the border is back from 2 to 1 before control returns.
    view->setInputs(inputs);
    QVERIFY(!view->isAnimating());
    QCOMPARE(view->shownLook(), view->targetLook());
    QCOMPARE(view->shownLook().borderWidth, 1.0);
    pointAt(&page, view);
    // Waiting is still needed for the pointer event itself, but not for an animation after it.
    QTRY_VERIFY(view->isHovered());
    QVERIFY(!view->isAnimating());
    QCOMPARE(view->shownLook(), view->targetLook());
    // The same inputs again change nothing.
    const PaneRowView::CardLook shown = view->shownLook();
    // Repeating equal inputs must not restart an animation or disturb the look.
    view->setInputs(inputs);
    QCOMPARE(view->shownLook(), shown);
}

void SidebarRowsTest::staleBlockedAndSpokenRows()
{
    PaneRowView::Inputs inputs;
    inputs.row = paneRow(u"%8"_s, u"w:2.3"_s);
    inputs.row.isStale = true;
    inputs.row.isManager = true;
    inputs.row.agentKind = PaneAgentKind::Claude;
    inputs.row.fullLabel = u"lead · Shop"_s;
    // A lone dash counts as no model, just like the blank text used further down, and both show
    // the "not reported" wording.
    inputs.row.modelLabel = u"-"_s;
    PaneRowView view(inputs);
    view.resize(180, 50);
    // A stale row is dimmed through an opacity effect on the whole widget, so chips and ring fade
    // with it.
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(view.graphicsEffect());
    QVERIFY(dim);
    QCOMPARE(dim->opacity(), 0.45);
    QCOMPARE(view.findChild<QLabel *>(u"pane-model-chip"_s)->text(), text("model.notReported"));
    // "Manager" is spoken as is, between the label and the status.
    QCOMPARE(view.accessibleName(),
             u"lead · Shop · Manager · "_s + PaneRowLabels::paneRowStatusSummary(inputs.row, false));
    // These pointers are used again after setInputs, which therefore has to update the chips and
    // not replace them.
    auto *coordinate = view.findChild<SidebarChipLabel *>(u"pane-coordinate-chip"_s);
    auto *number = view.findChild<SidebarChipLabel *>(u"pane-id-chip"_s);
    QVERIFY(coordinate->ink() != BrivaneUI::DesignTokens::StatusInk::warn.light);

    // Fresh again, blocked and a worker: both chips in the warning ink, a blocked ring.
    inputs.row.isStale = false;
    inputs.row.isManager = false;
    inputs.row.displayState = PaneDisplayState::Blocked;
    inputs.row.modelLabel = u" \t "_s;
    view.setInputs(inputs);
    // The effect is removed altogether, not just set to full opacity.
    QVERIFY(!view.graphicsEffect());
    QCOMPARE(coordinate->ink(), BrivaneUI::DesignTokens::StatusInk::warn.light);
    QCOMPARE(number->ink(), BrivaneUI::DesignTokens::StatusInk::warn.light);
    QCOMPARE(view.findChild<QLabel *>(u"pane-model-chip"_s)->text(), text("model.notReported"));
    // The ring's object name carries the pane id with its percent sign.
    QCOMPARE(view.findChild<AgentStatusRing *>(u"pane-status-ring-%8"_s)->kind(),
             AgentStatusKind::blocked);
    // The ring of the earlier state must not remain beside the new one.
    QCOMPARE(view.findChildren<AgentStatusRing *>().size(), 1);
    // For a worker the agent's name follows the label directly, where the manager's role was
    // spoken before.
    QVERIFY(view.accessibleName().startsWith(u"lead · Shop · Claude Code · "_s));
}

// `model` is the ink of the model chip and `chips` that of the coordinate and id chips. They part
// only when the pane is blocked.
void SidebarRowsTest::chipInks_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<QColor>("model");
    QTest::addColumn<QColor>("chips");

    namespace Tokens = BrivaneUI::DesignTokens;
    const QColor lightInk = Tokens::secondaryContentInk(false);
    const QColor darkInk = Tokens::secondaryContentInk(true);
    const QColor elevated = Palette::bgElevated.light;
    QTest::newRow("light") << false << false << false << lightInk << lightInk;
    QTest::newRow("light on a wallpaper") << false << true << false << lightInk << lightInk;
    QTest::newRow("dark") << true << false << false << darkInk << darkInk;
    // Neither a wallpaper nor dark mode alone changes the ink rule; both together select the light
    // theme's elevated background colour as ink.
    QTest::newRow("dark on a wallpaper: the elevated ink")
        << true << true << false << elevated << elevated;
    // Only the two number chips take the warning colour; the model chip keeps the ordinary dark
    // ink.
    QTest::newRow("blocked, dark: the chips warn")
        << true << false << true << darkInk << Tokens::StatusInk::warn.dark;
}

void SidebarRowsTest::chipInks()
{
    QFETCH(bool, dark);
    QFETCH(bool, wallpaper);
    QFETCH(bool, blocked);
    QWidget page;
    // The environment is set on the page before the row is created as its child, so the row has
    // these values when it picks its colours.
    GlassEnvironment::set(&page, Env::dark, dark);
    GlassEnvironment::set(&page, Env::wallpaperActive, wallpaper);
    PaneRowView::Inputs inputs;
    inputs.row = paneRow(u"%6"_s, u"w:1.1"_s);
    if (blocked)
        inputs.row.displayState = PaneDisplayState::Blocked;
    auto *view = new PaneRowView(inputs, 8, 1, &page);
    QTEST(view->findChild<SidebarChipLabel *>(u"pane-model-chip"_s)->ink(), "model");
    QTEST(view->findChild<SidebarChipLabel *>(u"pane-coordinate-chip"_s)->ink(), "chips");
    QTEST(view->findChild<SidebarChipLabel *>(u"pane-id-chip"_s)->ink(), "chips");
}

// One header goes through its states by setState alone, which shows that each part can appear,
// change and vanish in place.
void SidebarRowsTest::headersShowCountsBadgeAndState()
{
    QWidget page;
    page.resize(200, 60);
    GlassEnvironment::set(&page, Env::reduceMotion, false);
    auto *stack = new QVBoxLayout(&page);
    // Fields not set here keep their defaults: collapsed, inactive, nothing running and no open
    // questions.
    GroupHeaderRow::State state;
    state.id = u"crew:shop"_s;
    state.title = u"Shop"_s;
    state.count = 3;
    int toggles = 0;
    // The callback only counts. The header does not open itself on a click; whoever owns the state
    // has to pass it a new one.
    auto *header = new GroupHeaderRow(state, [&toggles] { ++toggles; });
    stack->addWidget(header);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(header->height(), 34);
    // Nothing runs: the faint spinner and a count that starts with 0; no badge; chevron right.
    QCOMPARE(header->countLabel()->text(), u"0 / 3"_s);
    QVERIFY(!header->spinner()->isActive());
    QVERIFY(!header->findChild<AgentAskBadge *>());
    QCOMPARE(header->chevronAngle(), 0.0);
    QCOMPARE(header->accessibleName(),
             text("macos.sidebar.group_title_count").arg(u"Shop"_s).arg(3));
    QCOMPARE(header->accessibleDescription(), text("macos.crew.collapsed") + u", 0 / 3"_s);
    QVERIFY(!header->isChecked());

    // Open, running, asked, active: updated in place; the chevron turns down.
    SidebarRunningSpinner *spinner = header->spinner();
    state.runningCount = 2;
    state.pendingAskCount = 1;
    state.isCollapsed = false;
    state.isActive = true;
    header->setState(state);
    // The same object as before, so the spinner is not rebuilt when the first pane starts running.
    QCOMPARE(header->spinner(), spinner);
    QVERIFY(spinner->isActive());
    QCOMPARE(header->countLabel()->text(), u"2 / 3"_s);
    // The badge is created when the first question arrives and is named after the group.
    auto *badge = header->findChild<AgentAskBadge *>(u"group-ask-badge-crew:shop"_s);
    QVERIFY(badge);
    QCOMPARE(badge->count(), 1);
    QVERIFY(badge->showsIcon());
    // Motion is allowed here, so the chevron needs time to turn from 0 to 90 degrees.
    QTRY_COMPARE(header->chevronAngle(), 90.0);
    QCOMPARE(header->accessibleDescription(), text("macos.crew.expanded") + u", 2 / 3"_s);
    QVERIFY(header->isChecked());
    QCOMPARE(header->palette().color(QPalette::WindowText), Palette::fgPrimary.light);
    QCOMPARE(header->text(), u"Shop"_s);
    shot(&page, u"group-header-running-asked"_s);

    // A real click toggles once and leaves the active look alone.
    pointAt(&page, header);
    QTRY_VERIFY(header->isHovered());
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, header->mapTo(&page, QPoint(30, 17)));
    QCOMPARE(toggles, 1);
    // A checkable button flips on a click by itself. The header must stay checked, because being
    // active is set through its state.
    QVERIFY(header->isChecked());
    QTest::mouseClick(page.windowHandle(), Qt::LeftButton, {}, header->mapTo(&page, QPoint(0, 0)));
    // The corner lies outside the rounded shape, so the count stays at 1.
    QCOMPARE(toggles, 1);

    // Stale and inactive: half opacity, the secondary ink, the badge gone.
    state.isStale = true;
    state.isActive = false;
    state.pendingAskCount = 0;
    header->setState(state);
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(header->graphicsEffect());
    QVERIFY(dim);
    // A stale header is dimmed to 0.5, a stale row to 0.45.
    QCOMPARE(dim->opacity(), 0.5);
    // With no question left the badge is removed, not shown with a 0.
    QVERIFY(!header->findChild<AgentAskBadge *>());
    QCOMPARE(header->palette().color(QPalette::WindowText),
             BrivaneUI::DesignTokens::secondaryContentInk(false));
    shot(&page, u"group-header-stale"_s);
    // Reduced motion: the chevron is right at once.
    GlassEnvironment::set(&page, Env::reduceMotion, true);
    state.isCollapsed = true;
    header->setState(state);
    // Compared without waiting, since the chevron must jump from 90 back to 0.
    QCOMPARE(header->chevronAngle(), 0.0);
}

namespace {

using TerminalViewerCore::PaneGroup;

// Two crews for the sidebar tests. "Shop" has three panes, two of them running, and its running
// count of 2 has to agree with those rows. "Docs" has two idle panes, a shell and an agent, which
// `docsStale` marks as stale together with their group.
QList<PaneGroup> crews(bool docsStale)
{
    PaneRow lead = paneRow(u"%1"_s, u"shop:1.0"_s);
    lead.agentKind = PaneAgentKind::Claude;
    lead.isManager = true;
    lead.fullLabel = u"lead"_s;
    lead.modelLabel = u"claude-opus-4"_s;
    lead.isRunning = true;
    lead.displayState = PaneDisplayState::Working;
    PaneRow writer = paneRow(u"%2"_s, u"shop:1.1"_s);
    writer.agentKind = PaneAgentKind::Codex;
    writer.modelLabel = u"gpt-5-codex"_s;
    writer.fullLabel = u"writer"_s;
    PaneRow tester = paneRow(u"%3"_s, u"shop:1.2"_s);
    tester.agentKind = PaneAgentKind::Gemini;
    tester.fullLabel = u"tester"_s;
    tester.isRunning = true;
    tester.displayState = PaneDisplayState::Working;
    PaneRow shell = paneRow(u"%4"_s, u"docs:2.0"_s);
    shell.agentKind = PaneAgentKind::Shell;
    shell.fullLabel = u"bash"_s;
    shell.isStale = docsStale;
    PaneRow editor = paneRow(u"%5"_s, u"docs:2.1"_s);
    editor.agentKind = PaneAgentKind::OpenCode;
    editor.fullLabel = u"editor"_s;
    editor.isStale = docsStale;
    return {PaneGroup{u"crew:shop"_s, u"Shop"_s, {lead, writer, tester}, false, 2},
            PaneGroup{u"crew:docs"_s, u"Docs"_s, {shell, editor}, docsStale, 0}};
}

/// A sidebar whose actions feed its inputs back, as the window does.
struct SidebarPage
{
    // The sidebar reports a chosen pane or group through callbacks. Each one stores the choice in
    // `inputs` and hands the whole set back, and this return is what changes the display. The
    // callbacks hold `this`, so the object must stay where it was built.
    SidebarPage()
        : sidebar({[this](const QString &pane) {
                       inputs.selectedPaneId = pane;
                       sidebar.setInputs(inputs);
                   },
                   {}, {},
                   [this](const std::optional<QString> &group) {
                       inputs.expandedGroupId = group;
                       sidebar.setInputs(inputs);
                   },
                   {}})
    {
        // Both lists are the same, so the sidebar behaves as if no filter were set.
        inputs.groups = inputs.unfilteredGroups = crews(false);
        inputs.panesAreKnown = true;
        inputs.expandedGroupId = u"crew:shop"_s;
        inputs.activeGroupId = u"crew:shop"_s;
        inputs.selectedPaneId = u"%1"_s;
        sidebar.resize(220, 520);
        sidebar.setInputs(inputs);
        sidebar.show();
    }

    template <typename T> T *find(const QString &name) const
    {
        return sidebar.findChild<T *>(name);
    }

    // Declared before `sidebar`, so the inputs already exist when the sidebar is built and outlive
    // it at the end.
    TerminalTeamsSidebar::Inputs inputs;
    TerminalTeamsSidebar sidebar;
};

} // namespace

void SidebarRowsTest::aGroupEasesOpenAndShut()
{
    SidebarPage page;
    // Set after the page was built; the opening below depends on easing being allowed.
    GlassEnvironment::set(&page.sidebar, Env::reduceMotion, false);
    QVERIFY(QTest::qWaitForWindowExposed(&page.sidebar));
    // Another header: its rows ease in from nothing while the open group's ease out.
    QTest::mouseClick(page.find<QAbstractButton>(u"group-header-crew:docs"_s), Qt::LeftButton);
    // The click went through the callback, which stored the new group before returning it to the
    // sidebar.
    QCOMPARE(page.inputs.expandedGroupId, std::optional(u"crew:docs"_s));
    auto *opening = page.find<QWidget>(u"sidebar-group-rows-crew:docs"_s);
    QVERIFY(opening);
    // Growth is done by raising the maximum height. Right after the click it must still be below
    // what the rows need.
    QVERIFY(opening->maximumHeight() < opening->sizeHint().height());
    // The closing group's rows stay alive while they ease out, so both groups exist for a moment.
    QVERIFY(page.find<QAbstractButton>(u"pane-row-%2"_s));
    // At the end the limit is lifted completely, so the rows can later grow without being cut off.
    QTRY_COMPARE(opening->maximumHeight(), QWIDGETSIZE_MAX);
    // The old rows are deleted, not just hidden, once their easing is over.
    QTRY_VERIFY(!page.find<QAbstractButton>(u"pane-row-%2"_s));
    QVERIFY(page.find<QAbstractButton>(u"pane-row-%4"_s)->isVisible());
    QCOMPARE(page.find<GroupHeaderRow>(u"group-header-crew:docs"_s)->chevronAngle(), 90.0);
    // Reduced motion: the next toggle lands at once.
    GlassEnvironment::set(&page.sidebar, Env::reduceMotion, true);
    QTest::mouseClick(page.find<QAbstractButton>(u"group-header-crew:shop"_s), Qt::LeftButton);
    QVERIFY(page.find<QAbstractButton>(u"pane-row-%2"_s));
    // No waiting here: the height limit is already lifted when the click returns.
    QCOMPARE(page.find<QWidget>(u"sidebar-group-rows-crew:shop"_s)->maximumHeight(),
             QWIDGETSIZE_MAX);
    // With reduced motion the closed group's rows and their container are gone within the same
    // click.
    QVERIFY(!page.find<QAbstractButton>(u"pane-row-%4"_s));
    QVERIFY(!page.find<QWidget>(u"sidebar-group-rows-crew:docs"_s));
}

void SidebarRowsTest::sidebarStates()
{
    SidebarPage page;
    GlassEnvironment::set(&page.sidebar, Env::reduceMotion, true);
    // Questions are counted by pane. Pane "%3" belongs to "Shop", so that group's header has to
    // show its 2.
    page.inputs.askCounts = {{u"%3"_s, 2}};
    // Both lists are replaced together to keep the view unfiltered; "Docs" is now stale.
    page.inputs.groups = page.inputs.unfilteredGroups = crews(true);
    page.sidebar.setInputs(page.inputs);
    QVERIFY(QTest::qWaitForWindowExposed(&page.sidebar));
    // The running group: spinner, count and the question badge; the selected manager row.
    auto *shop = page.find<GroupHeaderRow>(u"group-header-crew:shop"_s);
    QVERIFY(shop->spinner()->isActive());
    QCOMPARE(page.find<AgentAskBadge>(u"group-ask-badge-crew:shop"_s)->count(), 2);
    auto *lead = page.find<PaneRowView>(u"pane-row-%1"_s);
    QVERIFY(lead->isChecked());
    // The width of 2 belongs to the selected look, so the selection reached the card and not just
    // the checked flag.
    QCOMPARE(lead->shownLook().borderWidth, 2.0);
    QCOMPARE(lead->findChild<PaneRowKindPill *>()->text(), u"Claude Code"_s);
    QVERIFY(lead->accessibleName().startsWith(u"lead · Manager · "_s));
    // The stale group is dimmed.
    QCOMPARE(qobject_cast<QGraphicsOpacityEffect *>(
                 page.find<GroupHeaderRow>(u"group-header-crew:docs"_s)->graphicsEffect())
                 ->opacity(),
             0.5);
    shot(&page.sidebar, u"sidebar-rows-selected-running-stale"_s);
    // A hovered row.
    auto *writer = page.find<PaneRowView>(u"pane-row-%2"_s);
    pointAt(&page.sidebar, writer);
    QTRY_VERIFY(writer->isHovered());
    // Both looks are read again on each try, so this passes once the hover has finished easing in.
    QTRY_COMPARE(writer->shownLook(), writer->targetLook());
    shot(&page.sidebar, u"sidebar-rows-hovered"_s);
    // The stale group open: its shell row shows the terminal text and is dimmed.
    QTest::mouseClick(page.find<QAbstractButton>(u"group-header-crew:docs"_s), Qt::LeftButton);
    // "Docs" was closed before the click, so this row exists only because the group opened at once
    // under reduced motion.
    auto *shell = page.find<PaneRowView>(u"pane-row-%4"_s);
    QVERIFY(shell);
    QCOMPARE(shell->findChild<PaneRowKindPill *>()->shows(), PaneRowKindPill::Shows::shellText);
    // The row carries its own dimming, separate from the header's 0.5.
    QCOMPARE(qobject_cast<QGraphicsOpacityEffect *>(shell->graphicsEffect())->opacity(), 0.45);
    shot(&page.sidebar, u"sidebar-rows-shell-stale"_s);
}

void SidebarRowsTest::everySymbolTheRowsDrawExists()
{
    // The icon must be known by name, and the drawing below shows that it also leaves visible
    // marks.
    QVERIFY(SharedIcon::contains(u"chevron.right"_s));
    GroupHeaderRow header({u"g"_s, u"G"_s, 1, 0, 0, 0, false, false, true}, {});
    QWidget *chevron = header.findChild<QWidget *>(u"group-header-chevron"_s);
    QVERIFY(chevron);
    // The image starts fully transparent, so any pixel with some alpha was drawn by the chevron.
    QImage drawn(chevron->size(), QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    chevron->render(&drawn);
    bool inked = false;
    // The search stops at the first inked pixel; an image with no size would leave `inked` false
    // and fail.
    for (int y = 0; y < drawn.height() && !inked; ++y)
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = qAlpha(drawn.pixel(x, y)) > 0;
    QVERIFY(inked);
}

// Widgets need a full QApplication, which this macro creates.
QTEST_MAIN(SidebarRowsTest)
#include "SidebarRowsTest.moc"
