/*
 * Tests the bar above a terminal pane: the row layout that gives up items as the width shrinks,
 * the titles and worker counts, and the whole header with its buttons, usage readout and machine
 * switcher. The layout tests use plain widgets of known widths, so the expected positions are
 * simple sums. The header tests follow one path: select() fills a Content from the pane groups,
 * setContent() applies it, and the test reads the bar back. Later states mostly come from altering
 * a copy of content() and setting it again, which keeps the other fields. Geometry settles only
 * once posted layout events are delivered, which Header::resize() takes care of.
 */
#include "Terminal/PaneHeaderBadges.h"
#include "Terminal/PaneHeaderLayout.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/TerminalHostUsage.h"
#include "Terminal/TerminalPaneHeaderBar.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "Machines/MyMacsStore.h"
#include "SharedUI/AgentKindBadge.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>
#include <RelayClientCore/RelayDaemon.h>

#include <QAction>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::PaneDisplayState;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;

// These types are columns of the data tables, whose cells addColumn() and QFETCH handle by
// metatype.
Q_DECLARE_METATYPE(TerminalViewerCore::PaneRow)
Q_DECLARE_METATYPE(TerminalViewerCore::PaneGroup)
Q_DECLARE_METATYPE(TerminalViewerCore::PaneAgentKind)

namespace {

// Saves a picture only when VASKEL_TEST_ARTIFACTS names a folder. Without it the function returns
// at once and has no effect on a test's result.
void shot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    // Layout changes wait as posted events. Delivering them first makes the picture show the
    // settled layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

/// A child of fixed natural and narrowest widths.
class Sized : public QWidget
{
public:
    // Without a second width the narrowest equals the natural one, so narrowing the item saves
    // nothing.
    Sized(int natural, int compact = -1) : m_natural(natural), m_compact(compact < 0 ? natural : compact)
    {
    }
    // The layout finds the full width in sizeHint() and the narrowed one in minimumSizeHint(). The
    // height of 20 in both is what the row later reports as its own.
    QSize sizeHint() const override { return QSize(m_natural, 20); }
    QSize minimumSizeHint() const override { return QSize(m_compact, 20); }

private:
    int m_natural;
    int m_compact;
};

/// Nine children of known widths in a priority row.
struct Row
{
    Row()
    {
        // Natural and narrowest width by slot. The tests below show the slots' parts: 0 mark, 1
        // role, 2 accessory, 3 title, 4 usage, 5 and 6 attachment buttons, 7 the menu that
        // replaces them, 8 switcher. Only 2 and 8 have a narrower form.
        const QList<std::pair<int, int>> widths{{8, 8},   {60, 60}, {40, 20}, {0, 0},    {100, 100},
                                                {24, 24}, {24, 24}, {24, 24}, {120, 28}};
        // 10 is the gap between items. 24 is room counted into the total of each plan on top of
        // the items and gaps.
        layout = new PaneHeaderPriorityLayout(10, 24, &host);
        for (const auto &[natural, compact] : widths) {
            children << new Sized(natural, compact);
            layout->addWidget(children.last());
        }
        host.show();
    }
    /// The placed slots from left to right.
    QString placed(int width)
    {
        // Setting the geometry directly lays the row out at once, without a window resize or an
        // event loop. A slot left out is parked at x = -10000, so whatever lies right of that is
        // placed. The result is sorted by x because slot order is not visual order: slot 8 stands
        // before slot 4.
        layout->setGeometry(QRect(0, 0, width, 30));
        QList<int> shown;
        for (int slot = 0; slot < children.size(); ++slot)
            if (children[slot]->geometry().x() > -10000)
                shown << slot;
        std::sort(shown.begin(), shown.end(), [&](int a, int b) {
            return children[a]->geometry().x() < children[b]->geometry().x();
        });
        QStringList names;
        for (int slot : shown)
            names << QString::number(slot);
        return names.join(u' ');
    }

    QWidget host;
    PaneHeaderPriorityLayout *layout = nullptr;
    QList<QWidget *> children;
};

// The running flag and the caption follow from the state: Working gives "running", any other
// state, Blocked included, gives "idle". A role is always set, so a test that needs a pane without
// one has to reset it.
PaneRow row(const QString &id, const QString &label, bool manager = false,
            PaneDisplayState state = PaneDisplayState::Idle, std::optional<QString> crew = {})
{
    PaneRow pane;
    pane.id = id;
    pane.label = label;
    pane.isManager = manager;
    pane.displayState = state;
    pane.isRunning = state == PaneDisplayState::Working;
    pane.statusCaption = pane.isRunning ? u"running"_s : u"idle"_s;
    pane.crewId = crew;
    pane.role = manager ? std::optional(u"manager"_s) : std::optional(u"worker"_s);
    return pane;
}

// Id %2 occurs in both groups, which lets a test show that the first match wins. Of the two
// workers in the crew only the writer is working, hence "1/2 working" in the header tests.
const QList<PaneGroup> kGroups{
    {u"crew:shop"_s,
     u"Shop"_s,
     {row(u"%1"_s, u"lead"_s, true, PaneDisplayState::Working, u"shop"_s),
      [] {
          PaneRow writer = row(u"%2"_s, u"writer"_s, false, PaneDisplayState::Working, u"shop"_s);
          writer.agentKind = TerminalViewerCore::PaneAgentKind::Codex;
          return writer;
      }(),
      row(u"%3"_s, u"tester"_s, false, PaneDisplayState::Idle, u"shop"_s)}},
    {u"window:@4"_s, u"scratch"_s, {row(u"%4"_s, u"~/src/notes"_s), row(u"%2"_s, u"again"_s)}},
};

/// This machine plus one other, listed.
struct Machines
{
    // The machine list comes from a coroutine that yields one connected machine. A test awaits
    // store.refresh() before relying on it. The id 7 returns in the menu's action name
    // machine-switcher-pick-7.
    Machines()
        : store(
              []() -> QCoro::Task<std::expected<QList<RelayClientCore::RelayDaemon>, QString>> {
                  RelayClientCore::RelayDaemon other;
                  other.id = 7;
                  other.machineName = u"Studio"_s;
                  other.connected = true;
                  co_return QList<RelayClientCore::RelayDaemon>{other};
              },
              {})
    {
    }
    MyMacsStore store;
    ActiveMachineStore active;
};

/// A header over a pretend /proc, in a window of its own, applying nothing by itself.
struct Header
{
    // `proc` is declared before `usage`, so the temporary folder exists when its path is passed
    // on. The two files are written before the bar is created. The callbacks hold `this`, so a
    // Header has to stay where it was built.
    explicit Header(MyMacsStore *macs = nullptr, ActiveMachineStore *active = nullptr,
                    AppLifecycleGate *lifecycle = nullptr)
        : usage(new TerminalHostUsage({.procRoot = proc.path()}))
    {
        QFile stat(proc.filePath(u"stat"_s));
        stat.open(QIODevice::WriteOnly);
        stat.write("cpu  100 0 100 800 0 0 0 0 0 0\n");
        stat.close();
        QFile meminfo(proc.filePath(u"meminfo"_s));
        meminfo.open(QIODevice::WriteOnly);
        // Memory in use is (1000 - 380) / 1000 = 62 %. The processor counters in the other file
        // never change, so two samples differ by nothing and the tests expect the text "mem 62%".
        meminfo.write("MemTotal: 1000 kB\nMemAvailable: 380 kB\n");
        meminfo.close();
        TerminalPaneHeaderBar::Options options;
        options.usage = usage;
        // Clicks are only recorded: each entry of `attached` tells whether images alone were asked
        // for, and `closed` counts the closes.
        options.attach = [this](bool imagesOnly) { attached << imagesOnly; };
        options.close = [this] { ++closed; };
        options.machinePickerStore = macs;
        options.activeMachine = active;
        options.lifecycle = lifecycle;
        GlassEnvironment::set(&top, GlassEnvironment::Key::dark, false);
        auto *column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        bar = new TerminalPaneHeaderBar(options);
        // The bar becomes the owner of the usage reader, and the layout puts the bar under `top`.
        // Destroying `top` frees both, and this happens before `proc`, declared earlier, removes
        // the folder.
        usage->setParent(bar);
        column->addWidget(bar);
        column->addStretch(1);
        top.resize(900, 60);
        top.show();
    }

    void select(const QString &pane)
    {
        // Starts from the bar's present content, so fields such as the connection mark outlast a
        // new selection. No summary lookup is passed, so worker counts come from the rows of
        // kGroups.
        TerminalPaneHeaderBar::Content content = bar->content();
        TerminalPaneHeaderBar::select(content, kGroups, pane, {});
        content.signedIn = true;
        bar->setContent(content);
    }
    /// Makes the header `width` wide and lets it settle.
    void resize(int width)
    {
        top.resize(width, 60);
        // The new width reaches the bar through the window and its layout, so it is waited for.
        // The bar's own rows may then have posted further layout requests, which the next line
        // delivers.
        QTRY_COMPARE(bar->width(), width);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    QTemporaryDir proc;
    TerminalHostUsage *usage;
    QWidget top;
    TerminalPaneHeaderBar *bar = nullptr;
    QList<bool> attached;
    int closed = 0;
};

/// The header width whose viewport is `viewport` wide: less the padding, spacing and close.
int headerWidthFor(int viewport)
{
    // Takes 72 off the viewport's surroundings: twice 16 of padding, 8 of spacing and 32 for the
    // close button. A viewport of 540 therefore needs a header of 612, one of 539 a header of 611.
    return viewport + 16 * 2 + 8 + 32;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Column names must agree between the two.
class TerminalPaneHeaderBarTest : public QObject
{
    Q_OBJECT

private slots:
    void theRowGivesWayInItsOrder_data();
    void theRowGivesWayInItsOrder();
    void theRowPlacesBothEndsAndCapsTheTitle();
    void onlyNineItemsAreLaidOut_data();
    void onlyNineItemsAreLaidOut();
    void titlesAndWorkerActivity_data();
    void titlesAndWorkerActivity();
    void theSelectionIsTheFirstRowOfItsId_data();
    void theSelectionIsTheFirstRowOfItsId();
    void theBadgeShowsWhoWorks();
    void theRoleBadgeNamesTheAgentKind_data();
    void theRoleBadgeNamesTheAgentKind();
    void belowFiveHundredFortyTheReadoutAndActivityGo();
    void theReadoutRunsOnlyWithTheApplicationInFront();
    void aNarrowHeaderOffersThePaperclipMenu();
    void withoutASelectionThePromptAndControlsShow();
    void theSwitcherShowsOnlyWithAPickerStore();
    void onADarkWallpaperTheTextsTurnLight();
};

void TerminalPaneHeaderBarTest::theRowGivesWayInItsOrder_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("placed");

    // Full: 24 + 7 gaps of 10 + 376 = 470.
    QTest::newRow("room for everything") << 470 << u""_s << u"0 1 2 3 8 4 5 6"_s;
    // The accessory shrinks from 40 to 20, so this plan needs 470 - 20 = 450 and serves widths
    // from 469 down to 450.
    QTest::newRow("the accessory narrows first")
        << 469 << u"compactAccessory"_s << u"0 1 2 3 8 4 5 6"_s;
    // 449 is one short of that. The switcher shrinks from 120 to 28, which saves 92 and leaves
    // 358.
    QTest::newRow("then the switcher")
        << 449 << u"compactAccessory compactSwitcher"_s << u"0 1 2 3 8 4 5 6"_s;
    // Leaving out the accessory saves its 20 and one gap of 10: 358 - 30 = 328.
    QTest::newRow("then the accessory goes")
        << 357 << u"compactAccessory compactSwitcher -accessory"_s << u"0 1 3 8 4 5 6"_s;
    // The role takes 60 and a gap with it: 328 - 70 = 258.
    QTest::newRow("the role goes while the usage still fits")
        << 327 << u"compactAccessory compactSwitcher -accessory -role"_s << u"0 3 8 4 5 6"_s;
    // Two buttons and the gap between them, 24 + 10 + 24 = 58, give way to one menu button of 24:
    // 258 - 34 = 224.
    QTest::newRow("the paperclip menu replaces the buttons")
        << 257 << u"compactAccessory compactSwitcher -accessory -role merged"_s << u"0 3 8 4 7"_s;
    // The usage frees 100 and a gap: 224 - 110 = 114.
    QTest::newRow("the usage goes last")
        << 223 << u"compactAccessory compactSwitcher -accessory -role merged -usage"_s
        << u"0 3 8 7"_s;
    // 114 is exactly what the last plan needs: 8 + 24 + 28 for mark, menu and switcher, three gaps
    // of 10 and the fixed 24. No later step exists, so narrower rows keep this plan.
    QTest::newRow("mark, title, menu and switcher always stay")
        << 114 << u"compactAccessory compactSwitcher -accessory -role merged -usage"_s
        << u"0 3 8 7"_s;
}

void TerminalPaneHeaderBarTest::theRowGivesWayInItsOrder()
{
    QFETCH(int, width);
    QFETCH(QString, plan);
    QFETCH(QString, placed);
    Row row;
    // planFor() decides without moving anything, while placed() goes through setGeometry().
    // Checking both shows that the decision and the placement agree.
    const PaneHeaderPriorityPlan decided = row.layout->planFor(width);
    // The words are added in the order in which the steps happen, and the `plan` column has to
    // spell them in the same order.
    QStringList words;
    if (decided.compactAccessory)
        words << u"compactAccessory"_s;
    if (decided.compactSwitcher)
        words << u"compactSwitcher"_s;
    if (!decided.showsAccessory)
        words << u"-accessory"_s;
    if (!decided.showsRole)
        words << u"-role"_s;
    if (decided.mergedAttachments)
        words << u"merged"_s;
    if (!decided.showsUsage)
        words << u"-usage"_s;
    QCOMPARE(words.join(u' '), plan);
    QCOMPARE(row.placed(width), placed);
    // A narrowed item is given its narrowest width.
    if (decided.showsAccessory)
        QCOMPARE(row.children[2]->width(), decided.compactAccessory ? 20 : 40);
    // The switcher is placed in each plan of the table, so unlike the accessory it needs no
    // condition.
    QCOMPARE(row.children[8]->width(), decided.compactSwitcher ? 28 : 120);
}

void TerminalPaneHeaderBarTest::theRowPlacesBothEndsAndCapsTheTitle()
{
    Row row;
    row.layout->setGeometry(QRect(0, 0, 1200, 30));
    const auto x = [&](int slot) { return row.children[slot]->geometry().x(); };
    // Leading 0, 1, 2 flush left; trailing 8, 4, 5, 6 flush right; all 10 apart.
    QCOMPARE(x(0), 0);
    // 18 is the mark's 8 plus a gap; 88 adds the role's 60 and another gap.
    QCOMPARE(x(1), 18);
    QCOMPARE(x(2), 88);
    // QRect::right() is left + width - 1, so an item flush with the end of a row of 1200 gives
    // 1199.
    QCOMPARE(row.children[6]->geometry().right(), 1199);
    QCOMPARE(x(5), 1200 - 24 - 10 - 24);
    QCOMPARE(x(4), x(5) - 10 - 100);
    QCOMPARE(x(8), x(4) - 10 - 120);
    // 88 + 40 + 10 = 138 is the end of the leading items. The switcher starts at 902, so the room
    // in between exceeds the title's cap and the cap decides the width.
    QCOMPARE(x(3), 138);
    QCOMPARE(row.children[3]->width(), PaneHeaderPriorityLayout::kTitleCap);
    QCOMPARE(row.children[3]->height(), 30);
    // Vertically centred; what is left out is parked out of sight.
    QCOMPARE(row.children[0]->geometry().center().y(), 15 - 1);
    // At this width the two attachment buttons have room, so slot 7, the menu that would replace
    // them, is the one left out.
    QCOMPARE(row.children[7]->geometry(), QRect(-10000, -10000, 0, 0));
    // With no room between the ends the title gets none, never less.
    row.layout->setGeometry(QRect(0, 0, 60, 30));
    // At 60 the narrowed switcher and the menu button alone take 28 + 10 + 24 = 62, so the space
    // left for the title would be negative.
    QCOMPARE(row.children[3]->width(), 0);
    // An unspecified width is the full plan's total.
    QCOMPARE(row.layout->sizeHint(), QSize(470, 20));
}

void TerminalPaneHeaderBarTest::onlyNineItemsAreLaidOut_data()
{
    QTest::addColumn<int>("items");
    QTest::newRow("eight") << 8;
    QTest::newRow("ten") << 10;
}

void TerminalPaneHeaderBarTest::onlyNineItemsAreLaidOut()
{
    QFETCH(int, items);
    QWidget host;
    auto *layout = new PaneHeaderPriorityLayout(10, 24, &host);
    QList<QWidget *> children;
    for (int i = 0; i < items; ++i) {
        children << new Sized(30);
        // A marker geometry. If it is unchanged after setGeometry(), the layout did not touch the
        // child.
        children.last()->setGeometry(5, 5, 1, 1);
        layout->addWidget(children.last());
    }
    // Items have their meaning by position, so with a count other than nine the layout reports no
    // size and places nothing.
    QCOMPARE(layout->sizeHint(), QSize(0, 0));
    layout->setGeometry(QRect(0, 0, 800, 30));
    for (QWidget *child : children)
        QCOMPARE(child->geometry(), QRect(5, 5, 1, 1));
}

void TerminalPaneHeaderBarTest::titlesAndWorkerActivity_data()
{
    QTest::addColumn<PaneRow>("pane");
    QTest::addColumn<PaneGroup>("group");
    // The marker is -99 and not simply a negative number, because a summary with a count of -3 is
    // one of the cases.
    QTest::addColumn<int>("summaryWorking"); // -99: no summary
    QTest::addColumn<int>("summaryMembers");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("activity"); // empty: none

    const PaneRow lead = row(u"%1"_s, u"lead"_s, true, PaneDisplayState::Working, u"shop"_s);
    const PaneRow busy = row(u"%2"_s, u"w1"_s, false, PaneDisplayState::Working, u"shop"_s);
    const PaneRow idle = row(u"%3"_s, u"w2"_s, false, PaneDisplayState::Idle, u"shop"_s);
    const PaneRow idle2 = row(u"%5"_s, u"w3"_s, false, PaneDisplayState::Blocked, u"shop"_s);
    // The blanks and the newline around the title are expected to be trimmed away, leaving "Shop".
    const PaneGroup crew{u"crew:shop"_s, u"  Shop\n"_s, {lead, busy, idle, idle2}};
    // The manager is not counted although it is working. The blocked worker counts as a member but
    // not as working, which gives 1 of 3.
    QTest::newRow("a crew's title, workers counted from its rows")
        << lead << crew << -99 << 0 << u"Shop"_s << u"1/3 working"_s;
    // The rows would give 1/3 here, as above, so "2/5 working" can only come from the summary.
    QTest::newRow("a summary's counts win")
        << busy << crew << 2 << 5 << u"Shop"_s << u"2/5 working"_s;
    QTest::newRow("negative counts read as none")
        << busy << crew << -3 << 4 << u"Shop"_s << u"0/4 working"_s;
    // Three working of zero members: the member count alone decides, and there is no "3/0" text.
    QTest::newRow("a summary of no members has no activity")
        << busy << crew << 3 << 0 << u"Shop"_s << QString();
    QTest::newRow("a crew of only its manager has none")
        << lead << PaneGroup{u"crew:solo"_s, u"Solo"_s, {lead}} << -99 << 0 << u"Solo"_s
        << QString();
    // A title of white space alone counts as missing, so the label w1 is used. The activity still
    // comes from the crew's single row.
    QTest::newRow("a blank crew title gives the pane's own")
        << busy << PaneGroup{u"crew:shop"_s, u" \t"_s, {busy}} << -99 << 0 << u"w1"_s
        << u"1/1 working"_s;
    // The leading "#412 " is left out of the title. With neither crew id nor role, the given
    // summary of 2 of 3 is ignored and no activity appears.
    PaneRow loose = row(u"%9"_s, u"#412 fix the build"_s);
    loose.crewId.reset();
    loose.role.reset();
    QTest::newRow("a pane outside any team")
        << loose << PaneGroup{u"window:@1"_s, u"Shop"_s, {loose}} << 2 << 3
        << u"fix the build"_s << QString();
    // A copy of `loose` with only the crew id set; the role stays empty. The activity now shows,
    // while the title still comes from the label, because the group is a window and not a crew.
    PaneRow member = loose;
    member.crewId = u"shop"_s;
    QTest::newRow("a crew id alone makes a team")
        << member << PaneGroup{u"window:@1"_s, u"x"_s, {member}} << 1 << 2
        << u"fix the build"_s << u"1/2 working"_s;
}

void TerminalPaneHeaderBarTest::titlesAndWorkerActivity()
{
    QFETCH(PaneRow, pane);
    QFETCH(PaneGroup, group);
    QFETCH(int, summaryWorking);
    QFETCH(int, summaryMembers);
    QFETCH(QString, title);
    QFETCH(QString, activity);
    std::optional<BrivaneCore::TeamSummary> summary;
    if (summaryWorking != -99) {
        summary.emplace();
        summary->workingCount = summaryWorking;
        summary->memberCount = summaryMembers;
    }
    // The two results follow separate rules: the title also needs the group's id and title, the
    // activity the group's rows and any summary.
    QCOMPARE(PaneRowLabels::paneHeaderTitle(pane, group.id, group.title), title);
    const auto resolved = PaneHeaderWorkerActivity::resolve(pane, group, summary);
    QCOMPARE(resolved ? resolved->text() : QString(), activity);
}

void TerminalPaneHeaderBarTest::theSelectionIsTheFirstRowOfItsId_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QString>("group"); // empty: no selection
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("summaryFrom");
    QTest::newRow("a crew member, its manager's summary") << u"%3"_s << u"crew:shop"_s
                                                         << u"tester"_s << u"%1"_s;
    // kGroups also has a row of this id labelled "again" in its second group. Getting "writer"
    // shows that the search stops at the first.
    QTest::newRow("the first of two rows of one id")
        << u"%2"_s << u"crew:shop"_s << u"writer"_s << u"%1"_s;
    QTest::newRow("no manager: the pane's own summary")
        << u"%4"_s << u"window:@4"_s << u"~/src/notes"_s << u"%4"_s;
    QTest::newRow("an id no row carries") << u"%77"_s << QString() << QString() << QString();
}

void TerminalPaneHeaderBarTest::theSelectionIsTheFirstRowOfItsId()
{
    QFETCH(QString, pane);
    QFETCH(QString, group);
    QFETCH(QString, label);
    QFETCH(QString, summaryFrom);
    QStringList asked;
    TerminalPaneHeaderBar::Content content;
    TerminalPaneHeaderBar::select(
        content, kGroups, pane, [&](const QString &id) -> std::optional<ControlPlaneCore::PaneEntry> {
            // The lookup records each id it is asked for and answers only for `summaryFrom`. Had
            // select() asked for the chosen worker before its manager, the first entry would be
            // wrong.
            asked << id;
            if (id != summaryFrom)
                return std::nullopt;
            ControlPlaneCore::PaneEntry entry;
            entry.teamSummary.emplace();
            entry.teamSummary->memberCount = 4;
            entry.teamSummary->workingCount = 1;
            return entry;
        });
    QCOMPARE(content.hasSelection, !group.isEmpty());
    QCOMPARE(content.groupId, group);
    QCOMPARE(content.row ? content.row->label : QString(), label);
    if (!group.isEmpty()) {
        QCOMPARE(asked.first(), summaryFrom);
        // The lookup returns 1 of 4 for %4 as well, but that pane belongs to no crew, so the
        // summary must not lead to an activity.
        QCOMPARE(content.activity ? content.activity->text() : QString(),
                 group.startsWith(u"crew:"_s) ? u"1/4 working"_s : QString());
    }
}

void TerminalPaneHeaderBarTest::theBadgeShowsWhoWorks()
{
    PaneHeaderWorkerActivityBadge badge;
    const QColor primary(1, 2, 3);
    const QColor muted(9, 9, 9);
    // The last argument says whether the badge stands on a wallpaper. Off it the label gets no
    // shadow effect.
    badge.setActivity({2, 5}, primary, muted, false);
    badge.show();
    QVERIFY(badge.showsDot());
    QCOMPARE(badge.label()->text(), u"2/5 working"_s);
    QCOMPARE(badge.accessibleName(), u"2/5 working"_s);
    QCOMPARE(badge.objectName(), u"pane-header-worker-activity"_s);
    QCOMPARE(badge.label()->palette().color(QPalette::WindowText), primary);
    QVERIFY(!badge.label()->graphicsEffect());
    // Nobody working: no dot, the quiet ink; over the wallpaper a shadow.
    badge.setActivity({0, 3}, primary, muted, true);
    // The same badge is used again, so this also covers the change from one state to the other:
    // the dot has to go and the shadow has to appear.
    QVERIFY(!badge.showsDot());
    QCOMPARE(badge.label()->text(), u"0/3 working"_s);
    QCOMPARE(badge.label()->palette().color(QPalette::WindowText), muted);
    QVERIFY(badge.label()->graphicsEffect());
}

void TerminalPaneHeaderBarTest::theRoleBadgeNamesTheAgentKind_data()
{
    using TerminalViewerCore::PaneAgentKind;
    QTest::addColumn<QString>("role"); // empty: none
    QTest::addColumn<PaneAgentKind>("kind");
    QTest::addColumn<bool>("exited");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("tinted"); // the kind shows as the agent's tinted capsule

    // The role words are looked up as the badge would show them, so the rows hold in any language.
    // The agents' names are compared as literal text.
    const QString manager = LanguageManager::localized("Manager");
    const QString worker = LanguageManager::localized("Worker");
    // A manager with a known agent has one text, the two names joined by a middle dot. A worker
    // always gets two separate texts here.
    QTest::newRow("a known manager: one badge with the role")
        << u"manager"_s << PaneAgentKind::Claude << false
        << QStringList{u"Claude Code · "_s + manager} << true;
    QTest::newRow("a shell manager: the chip alone")
        << u"manager"_s << PaneAgentKind::Shell << false << QStringList{manager} << false;
    QTest::newRow("a worker: the chip and the kind")
        << u"worker"_s << PaneAgentKind::Codex << false << QStringList{worker, u"Codex"_s}
        << true;
    // The role is compared with its exact case. A role that is not recognised hides the agent too,
    // whereas a missing role, in the last row, still shows the agent alone.
    QTest::newRow("a capitalised role shows nothing")
        << u"Manager"_s << PaneAgentKind::Claude << false << QStringList{} << false;
    QTest::newRow("another role shows nothing")
        << u"ceo"_s << PaneAgentKind::Codex << false << QStringList{} << false;
    QTest::newRow("no role, exited: the kind alone")
        << QString() << PaneAgentKind::Claude << true << QStringList{u"Claude Code"_s} << true;
}

void TerminalPaneHeaderBarTest::theRoleBadgeNamesTheAgentKind()
{
    QFETCH(QString, role);
    QFETCH(TerminalViewerCore::PaneAgentKind, kind);
    QFETCH(bool, exited);
    QFETCH(QStringList, texts);
    QFETCH(bool, tinted);
    QWidget host;
    auto *line = new QVBoxLayout(&host);
    auto *badge = new PaneRoleBadge;
    line->addWidget(badge);
    // A badge that showed another pane first is rebuilt for this one.
    badge->setPane(u"worker"_s, TerminalViewerCore::PaneAgentKind::Gemini, false);
    badge->setPane(role.isEmpty() ? std::nullopt : std::optional(role), kind, exited);
    host.show();
    QCOMPARE(badge->texts(), texts);
    // findChildren() also returns children that are still waiting for deleteLater(). Exactly one
    // hit therefore means that the kind badge of the first pane was reused or removed at once.
    const QList<AgentKindBadge *> kinds = badge->findChildren<AgentKindBadge *>();
    QCOMPARE(kinds.size(), 1);
    QCOMPARE(kinds.first()->agentKind(), kind);
    // The kind badge exists and knows its kind even where it is not shown, so a tinted capsule
    // needs both: visible within the badge and a valid tint.
    QCOMPARE(kinds.first()->isVisibleTo(badge) && kinds.first()->tint().isValid(), tinted);
    // A badge without texts must report an empty size, so that it takes no room in the row.
    QCOMPARE(badge->sizeHint().isEmpty(), texts.isEmpty());
    // The row's name becomes part of the file name, so blanks turn into hyphens and colons and
    // commas are removed.
    shot(&host, u"pane-header-role-badge-"_s + QString::fromLatin1(QTest::currentDataTag())
                                                   .replace(u' ', u'-')
                                                   .remove(u':')
                                                   .remove(u','));
}

void TerminalPaneHeaderBarTest::belowFiveHundredFortyTheReadoutAndActivityGo()
{
    Header header;
    header.select(u"%2"_s);
    // A header of 612 gives a viewport of exactly 540, the smallest at which the readout still
    // fits.
    header.resize(headerWidthFor(540));
    QVERIFY(header.bar->fitsHostUsage());
    // Memory at once (62 %), processor load from the second sample on.
    QTRY_COMPARE(header.bar->usageText(), u"mem 62%"_s);
    QVERIFY(header.bar->workerBadge()->isVisibleTo(header.bar));
    QCOMPARE(header.bar->workerBadge()->label()->text(), u"1/2 working"_s);
    QCOMPARE(header.bar->content().title, u"Shop"_s);
    QCOMPARE(header.bar->roleBadge()->texts(), (QStringList{u"Worker"_s, u"Codex"_s}));
    // The badge shows the id without its leading percent sign; the accessible name keeps the full
    // id and adds the status.
    QCOMPARE(header.bar->paneIdBadge()->text(), u"2"_s);
    QCOMPARE(header.bar->paneIdBadge()->accessibleName(),
             u"%2, "_s + LanguageManager::localized("macos.agent.running"));
    // Header sets the environment to light, hence resolved(false). The accent colour belongs to a
    // pane that is running.
    QCOMPARE(header.bar->indicator()->dotColor(),
             BrivaneUI::DesignTokens::Palette::accent.resolved(false));
    QVERIFY(header.usage->isRunning());
    shot(&header.top, u"pane-header-wide"_s);

    // One point narrower: readout and activity go, the pane's number stays.
    header.resize(headerWidthFor(539));
    QVERIFY(!header.bar->fitsHostUsage());
    QCOMPARE(header.bar->usageText(), QString());
    // The reader is stopped as well, not merely hidden, so nothing is sampled for a readout that
    // cannot be seen.
    QVERIFY(!header.usage->isRunning());
    QVERIFY(!header.bar->workerBadge()->isVisibleTo(header.bar));
    // The question is put to the parent widget because the row layout places or parks that one,
    // not the number inside it.
    QVERIFY(TerminalPaneHeaderBar::isPlaced(header.bar->paneIdBadge()->parentWidget()));
    shot(&header.top, u"pane-header-below-540"_s);

    // Back: a fresh reading, and a remote machine whose link is down never shows one.
    header.resize(headerWidthFor(700));
    QTRY_COMPARE(header.bar->usageText(), u"mem 62%"_s);
    // A copy that the following steps change and set again, so each step keeps what the previous
    // ones left in it.
    TerminalPaneHeaderBar::Content content = header.bar->content();
    content.usageUnavailable = true;
    header.bar->setContent(content);
    QCOMPARE(header.bar->usageText(), QString());
    QVERIFY(!header.usage->isRunning());

    // An exited agent: both badges say so, the dot turns quiet.
    content.usageUnavailable = false;
    // Only the caption changes. The copied row still has the state Working and its running flag,
    // so the new wording here and the quiet dot below follow from the caption.
    content.row->statusCaption = u"exited"_s;
    header.bar->setContent(content);
    QCOMPARE(header.bar->roleBadge()->texts(), (QStringList{u"Worker"_s, u"Codex"_s}));
    QCOMPARE(header.bar->paneIdBadge()->accessibleName(),
             u"%2, "_s + LanguageManager::localized("dispatch.status.exited"));
    content.row->statusCaption = u"unknown"_s;
    header.bar->setContent(content);
    QCOMPARE(header.bar->indicator()->dotColor(),
             BrivaneUI::DesignTokens::secondaryContentInk(false));
}

void TerminalPaneHeaderBarTest::theReadoutRunsOnlyWithTheApplicationInFront()
{
    // Both callbacks of the gate refer to `state`, and the header holds a pointer to the gate.
    // Declaring them in this order means that each is destroyed before what it uses.
    auto state = AppLifecycleGate::ApplicationState::Active;
    AppLifecycleGate gate(AppLifecycleGate::Host{
        [&state] { return state; },
        [&state] {
            return QList<AppLifecycleGate::WindowFacts>{{&state, false, true, false, true}};
        }});
    // The callbacks return whatever `state` holds when they are asked. Each change in this test is
    // therefore followed by this notice, which tells the gate that there is something new.
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    QVERIFY(gate.isForegroundAndVisible());
    Header header(nullptr, nullptr, &gate);
    header.select(u"%2"_s);
    header.resize(900);
    QTRY_COMPARE(header.bar->usageText(), u"mem 62%"_s);
    // In the background: no readout and no sampling; in front again, a fresh reading.
    state = AppLifecycleGate::ApplicationState::Hidden;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    QVERIFY(!gate.isForegroundAndVisible());
    // Checked without waiting: the text has to be gone and the sampling stopped by the time
    // handle() returns.
    QCOMPARE(header.bar->usageText(), QString());
    QVERIFY(!header.usage->isRunning());
    state = AppLifecycleGate::ApplicationState::Active;
    gate.handle(AppLifecycleGate::Notice::ApplicationStateChanged);
    // Sampling starts again within handle(), but the text needs a new reading first, so only the
    // text is waited for.
    QVERIFY(header.usage->isRunning());
    QTRY_COMPARE(header.bar->usageText(), u"mem 62%"_s);
}

void TerminalPaneHeaderBarTest::aNarrowHeaderOffersThePaperclipMenu()
{
    Header header;
    header.select(u"%1"_s);
    // 900 leaves a viewport of 828, where file and image buttons stand separately.
    header.resize(900);
    QVERIFY(!header.bar->plan().mergedAttachments);
    QVERIFY(TerminalPaneHeaderBar::isPlaced(header.bar->attachFileButton()));
    QVERIFY(!TerminalPaneHeaderBar::isPlaced(header.bar->attachMenuButton()));
    // A manager of an unknown agent: a "Manager" chip before the kind.
    QCOMPARE(header.bar->roleBadge()->texts().first(), LanguageManager::localized("Manager"));

    // 190 leaves a viewport of 118, narrow enough for the single paperclip to replace both
    // buttons.
    header.resize(190);
    QVERIFY(header.bar->plan().mergedAttachments);
    QVERIFY(!TerminalPaneHeaderBar::isPlaced(header.bar->attachFileButton()));
    QAbstractButton *paperclip = header.bar->attachMenuButton();
    QVERIFY(TerminalPaneHeaderBar::isPlaced(paperclip));
    QCOMPARE(paperclip->toolTip(), LanguageManager::localized("macos.terminal_drop.attach_file"));
    shot(&header.top, u"pane-header-narrow-menu"_s);

    // Each pair holds an action's object name and the flag its click must pass on. The first round
    // asks for files, the second for images only.
    for (const auto &[item, imagesOnly] :
         {std::pair{u"pane-header-attach-menu-files"_s, false},
          std::pair{u"pane-header-attach-menu-images"_s, true}}) {
        QTest::mouseClick(paperclip, Qt::LeftButton);
        QMenu *menu = header.bar->attachMenu();
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(), LanguageManager::localized("macos.terminal_drop.attach_file"));
        QCOMPARE(actions[1]->text(),
                 LanguageManager::localized("macos.terminal_drop.attach_image"));
        if (!imagesOnly)
            shot(menu, u"pane-header-attach-menu"_s);
        auto *action = menu->findChild<QAction *>(item);
        QVERIFY(action);
        // The click goes to the action's own rectangle in the menu, so the path of a real mouse
        // click is tested and not just the action's trigger.
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
        // The list grows to 1 and then to 2, so each click has led to exactly one call.
        QTRY_COMPARE(header.attached.size(), imagesOnly ? 2 : 1);
        QCOMPARE(header.attached.last(), imagesOnly);
        // The menu must be gone before the next round; otherwise attachMenu() could return this
        // one instead of the newly opened one.
        QTRY_VERIFY(!header.bar->attachMenu());
    }

    // With nothing selected the paperclip does nothing.
    TerminalPaneHeaderBar::Content none;
    // The paperclip fetched earlier is still the button in use, now disabled because a default
    // Content has no selection.
    header.bar->setContent(none);
    QVERIFY(!paperclip->isEnabled());
}

void TerminalPaneHeaderBarTest::withoutASelectionThePromptAndControlsShow()
{
    Header header;
    header.select(u"%77"_s); // no row carries it
    header.resize(900);
    QVERIFY(!header.bar->content().hasSelection);
    // The bar has two rows, one for a selected pane and one with the prompt, and shows one of them
    // at a time.
    QVERIFY(header.bar->emptyRow()->isVisible());
    QVERIFY(!header.bar->selectedRow()->isVisible());
    QVERIFY(header.bar->prompt()->isVisible());
    QCOMPARE(header.bar->indicator()->dotColor(), QColor(Qt::transparent));
    QVERIFY(!header.bar->closeButton()->isEnabled());
    // Without a selection the button keeps its place but cannot be pressed.
    QVERIFY(header.bar->attachFileButton()->isVisible() &&
            !header.bar->attachFileButton()->isEnabled());
    QVERIFY(!header.usage->isRunning());
    QCOMPARE(header.bar->usageText(), QString());
    // A ring still shows while connecting, labelled.
    TerminalPaneHeaderBar::Content content = header.bar->content();
    content.mark = TerminalHeaderConnection::Reconnecting;
    header.bar->setContent(content);
    QCOMPARE(header.bar->indicator()->accessibleName(),
             LanguageManager::localized("macos.terminal.header.reconnecting_daemon"));
    QVERIFY(header.bar->indicator()->ringColor().isValid());
    shot(&header.top, u"pane-header-no-selection"_s);

    // Selected, a close leaves it to the page; a removal under way disables it.
    header.select(u"%1"_s);
    QVERIFY(header.bar->closeButton()->isEnabled());
    QCOMPARE(header.bar->closeButton()->toolTip(),
             LanguageManager::localized("terminal.mirror.detach"));
    QTest::mouseClick(header.bar->closeButton(), Qt::LeftButton);
    QCOMPARE(header.closed, 1);
    // The click reached only the callback and left the pane selected. The disabled button below is
    // therefore due to `removing` alone.
    content = header.bar->content();
    content.removing = true;
    header.bar->setContent(content);
    QVERIFY(!header.bar->closeButton()->isEnabled());
}

void TerminalPaneHeaderBarTest::theSwitcherShowsOnlyWithAPickerStore()
{
    {
        Header header;
        header.select(u"%1"_s);
        QVERIFY(!header.bar->machineSwitcher());
        QVERIFY(!header.bar->switcherSlot());
        // An empty Content switches to the row with the prompt, and without a store that row has
        // no switcher either.
        header.bar->setContent({});
        QVERIFY(!header.bar->machineSwitcher());
    }
    // Declared before the header, which is given pointers to the store and to the active machine,
    // so both outlive it.
    Machines machines;
    // Runs the event loop until the refresh coroutine has finished. Without it the store would not
    // yet know the second machine.
    QCoro::waitFor(machines.store.refresh());
    QVERIFY(machines.store.hasOtherMachine());
    Header header(&machines.store, &machines.active);
    header.select(u"%1"_s);
    header.resize(1000);
    GlobalMachineSwitcherControl *control = header.bar->machineSwitcher();
    QVERIFY(control && control->isVisibleTo(header.bar));
    QVERIFY(TerminalPaneHeaderBar::isPlaced(header.bar->switcherSlot()));
    QCOMPARE(control->glassStyle().rowControl, std::nullopt);
    // Signed out: the slot takes no room.
    TerminalPaneHeaderBar::Content content = header.bar->content();
    content.signedIn = false;
    header.bar->setContent(content);
    QVERIFY(!control->isVisibleTo(header.bar));
    // The control is hidden at once, but its slot leaves the row only with the next layout pass,
    // hence the wait.
    QTRY_VERIFY(!TerminalPaneHeaderBar::isPlaced(header.bar->switcherSlot()));
    content.signedIn = true;
    header.bar->setContent(content);
    QTRY_VERIFY(TerminalPaneHeaderBar::isPlaced(header.bar->switcherSlot()));
    // Narrow, only the machine's symbol.
    header.resize(330);
    // 330 leaves a viewport of 258, too little for the switcher's full width beside the other
    // items.
    QTRY_VERIFY(header.bar->plan().compactSwitcher);
    // An empty rowControl was the full form above; `icon` is the narrowed one. The style follows
    // the layout's plan, so it too is waited for.
    QTRY_COMPARE(control->glassStyle().rowControl, GlassButton::RowControl::icon);
    // Nothing selected: the control sits beside the prompt; a click opens its menu.
    header.resize(1000);
    // Only signedIn is named and the other fields take their defaults, so this Content has no
    // selection.
    header.bar->setContent({.signedIn = true});
    GlobalMachineSwitcherControl *beside = header.bar->machineSwitcher();
    // The row with the prompt has a switcher of its own, so the pointer differs from `control`,
    // which belongs to the row of a selected pane.
    QVERIFY(beside && beside != control && beside->isVisible());
    QTest::mouseClick(beside, Qt::LeftButton);
    QTRY_VERIFY(beside->menu() && beside->menu()->isVisible());
    // The 7 at the end of the name is the id given to the other machine in Machines.
    QVERIFY(beside->menu()->findChild<QAction *>(u"machine-switcher-pick-7"_s));
    beside->menu()->close();
}

void TerminalPaneHeaderBarTest::onADarkWallpaperTheTextsTurnLight()
{
    // A picture behind the header.
    class Wallpaper : public QWidget
    {
    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            QLinearGradient gradient(0, 0, width(), height());
            gradient.setColorAt(0, QColor(20, 60, 110));
            gradient.setColorAt(1, QColor(110, 40, 90));
            painter.fillRect(rect(), gradient);
        }
    } wallpaper;
    // The environment is set on the parent only. The bar is expected to find it through the
    // widgets above it.
    GlassEnvironment::set(&wallpaper, GlassEnvironment::Key::dark, true);
    GlassEnvironment::set(&wallpaper, GlassEnvironment::Key::wallpaperActive, true);
    GlassEnvironment::set(&wallpaper, GlassEnvironment::Key::controlledBackdrop, true);
    auto *column = new QVBoxLayout(&wallpaper);
    column->setContentsMargins(0, 0, 0, 0);
    TerminalPaneHeaderBar::Options options;
    options.attach = [](bool) {};
    options.close = [] {};
    auto *bar = new TerminalPaneHeaderBar(options);
    column->addWidget(bar);
    column->addStretch(1);
    wallpaper.resize(900, 60);
    wallpaper.show();
    TerminalPaneHeaderBar::Content content;
    TerminalPaneHeaderBar::select(content, kGroups, u"%2"_s, {});
    // This flag belongs to the content and is separate from the environment keys. Further down it
    // alone is turned off, and the usual inks return while the keys stay as they are.
    content.onWallpaper = true;
    bar->setContent(content);
    // The light ink is the light value of a background colour. On the wallpaper both text colours
    // become this one, so primary and muted text no longer differ.
    const QColor light = BrivaneUI::DesignTokens::Palette::bgElevated.light;
    QTRY_COMPARE(bar->primaryText(), light);
    QCOMPARE(bar->mutedText(), light);
    QVERIFY(bar->titleLabel()->graphicsEffect());
    shot(&wallpaper, u"pane-header-dark-wallpaper"_s);
    // Off the wallpaper, dark: the usual inks, no shadow.
    content.onWallpaper = false;
    bar->setContent(content);
    // The dark values are right here because the `dark` key is still set on the parent widget.
    QCOMPARE(bar->primaryText(), BrivaneUI::DesignTokens::Palette::fgPrimary.dark);
    QCOMPARE(bar->mutedText(), BrivaneUI::DesignTokens::secondaryContentInk(true));
    QVERIFY(!bar->titleLabel()->graphicsEffect());
}

// The test class is defined in this .cpp with Q_OBJECT, so its moc output has to be included after
// it.
QTEST_MAIN(TerminalPaneHeaderBarTest)
#include "TerminalPaneHeaderBarTest.moc"
