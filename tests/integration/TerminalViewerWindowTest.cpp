// The terminal viewer window on the real daemon and real tmux, clicked and typed into as a user
// would: the sidebar, switching panes, keys that stay out of the pane, the composer's delivery,
// a dropped file, a pane exiting and the daemon going and coming.

#include "CrewFixture.h"
#include "DaemonFixture.h"
#include "TerminalViewerFixture.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelItemModalPresentation.h"
#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/LiveTerminalSurfaceView.h"
#include "Terminal/LocalPaneUploadStager.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/MacTerminalWallpaperBackdrop.h"
#include "Terminal/MacTerminalWallpaperBlurRenditions.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalCanvasNotices.h"
#include "Terminal/CompactPaneRailTabView.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TeamsSidebarPreferences.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/TerminalPaneHeaderBar.h"
#include "Terminal/TerminalSidebarDivider.h"
#include "Terminal/TerminalSidebarMarks.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalTeamsSidebarGroups.h"
#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QMenu>
#include <QJsonArray>
#include <QWebEnginePage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QClipboard>
#include <QImageReader>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace DaemonFixture;
using namespace VaskelDesktop;
using TerminalViewerCore::ViewerState;

namespace {

// Upper bound in milliseconds for a step of the window. Steps that wait for a daemon to be noticed
// as gone or back use 60000 instead.
constexpr int kStepMs = 20000;

using TerminalViewerFixture::spawnShell;

using TerminalViewerFixture::Viewer;

// Saves a picture of the window for people to look at; nothing is compared with it. The three
// event rounds let pending layout and painting settle first, so the picture shows the state just
// checked.
void shot(const Viewer &viewer, const QString &name)
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The cast is needed because the screenshot helper takes a plain widget pointer while the
    // viewer comes in as const.
    WebEngineTest::saveScreenshot(const_cast<QWidget *>(&viewer.top), u"viewer-"_s + name);
}

/// The visible screen of `pane`, wrapped lines joined.
QString capture(const VaskelDaemon &daemon, const QString &pane)
{
    // A failed tmux call reads as an empty screen, so a caller waiting for some text simply tries
    // again.
    return daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, pane}).value_or(QString());
}

/// Drags the divider by `dx` points, the pointer moving in window coordinates as a real one
/// does while the divider follows it.
void dragDivider(TerminalSidebarDivider *divider, int dx)
{
    QWidget *window = divider->window();
    const QPoint start = divider->mapTo(window, QPoint(divider->width() / 2, divider->height() / 2));
    QTest::mousePress(divider, Qt::LeftButton, {}, divider->mapFrom(window, start));
    for (int step = 1; step <= 4; ++step) {
        // Four even steps: a drag of -60 passes -15, -30 and -45 before it ends at -60.
        const QPoint at = start + QPoint(dx * step / 4, 0);
        // Built by hand to carry the left button as held down, which is what makes a move part of
        // a drag.
        QMouseEvent move(QEvent::MouseMove, divider->mapFrom(window, at), window->mapToGlobal(at),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(divider, &move);
    }
    QTest::mouseRelease(divider, Qt::LeftButton, {},
                        divider->mapFrom(window, start + QPoint(dx, 0)));
}

/// A double click as a mouse gives it: press, release, the second press as a double click, and
/// its release.
void doubleClick(QWidget *widget, const QPoint &at)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
    QMouseEvent second(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                       Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &second);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

} // namespace

// Drives the whole window with synthetic clicks, keys and drops, then checks the result at both
// ends: in the window and its model, and on the screen tmux reports for the pane. init() gives a
// test its own daemon and cleanup() takes it away. The Viewer is a local of the test, so it is
// gone before its daemon. Tests therefore share no panes, though process-wide settings must be put
// back by the test that changes them.
class TerminalViewerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any Viewer exists. The live surfaces are installed here because the
    // windows built later show the real terminal page.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
        installLiveTerminalSurfaces();
    }

    // The crew fixture prepares the daemon's folder before the daemon starts, so the daemon finds
    // that setup in place from its first moment.
    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    void cleanup()
    {
        // The log is written out while the daemon still exists, then the daemon is destroyed.
        flushTerminalDiagLog();
        m_daemon.reset();
    }

    void crewsShowInTheirGroupsWithRunningCounts();
    void sidebarClicksAndKeysSwitchPanesWithoutReachingThem();
    void composerTextReachesThePaneConfirmed();
    void filterRailAndHiddenSidebar();
    void droppedFileIsTypedAsItsQuotedStagedPath();
    void paneExitAndDaemonRestart();
    void serviceCardStartsTheDaemonThenTheEmptyRosterOpensAgents();
    void aWallpaperReachesTheLiveTerminalInPlace();
    void composerDraftReachesTheOwnerInputBridge();
    void noticesOverTheLivePane();
    void headerAttachesFilesAndClosesThePane();
    void teamsReachTheRailAndSourcesAreListedOnConnect();
    void aPlainTerminalIsRemovedFromTheHeaderMenu();
    void theWindowFollowsTheModel();
    void copiedFilesAndAnImagePasteAsTheirQuotedStagedPaths();

private:
    std::unique_ptr<VaskelDaemon> m_daemon;
};

// Checks the sidebar's group headers against the model, then the opening and closing of groups and
// where that choice is kept.
void TerminalViewerWindowTest::crewsShowInTheirGroupsWithRunningCounts()
{
    QStringList crews;
    for (const QString &project : {u"shop"_s, u"docs"_s}) {
        // Two agents are asked for, yet a crew comes out as three panes. The roster below counts
        // on that: 3 + 3 + 1 shell = 7 panes in 3 groups.
        const CrewFixture::Run created = CrewFixture::vaskel(
            *m_daemon, {u"crew"_s, u"create"_s, u"--project"_s, project, u"--size"_s, u"2"_s,
                        u"--agent"_s, u"claude"_s, u"--model"_s, u"opus"_s});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        crews << created.json().value("crewId"_L1).toString();
    }
    const QString shell = spawnShell(*m_daemon);
    QVERIFY(!shell.isEmpty());
    Viewer viewer(*m_daemon);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 7, kStepMs);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().paneList().groups().size(), 3, kStepMs);
    for (const auto &group : viewer.model().paneList().groups()) {
        auto *header = viewer.find<QAbstractButton>(u"group-header-"_s + group.id);
        QVERIFY2(header, qPrintable(group.id));
        QVERIFY2(header->text().contains(group.title), qPrintable(header->text()));
        auto *count = viewer.find<QLabel>(u"group-running-count-"_s + group.id);
        QVERIFY(count);
        // Running rows over total rows, taken from the same group as the header: one running of
        // three reads "1 / 3".
        QCOMPARE(count->text(), u"%1 / %2"_s.arg(group.runningCount).arg(group.rows.size()));
        // The spinner turns only while at least one pane of the group runs, so a group at zero has
        // to show it at rest.
        QCOMPARE(viewer.find<SidebarRunningSpinner>(u"group-running-spinner-"_s + group.id)
                     ->isActive(),
                 group.runningCount > 0);
    }
    // One group open; a click on another's header opens it, selects its lead pane and is kept.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.window->expandedGroupId().has_value(), kStepMs);
    const auto &groups = viewer.model().paneList().groups();
    // Looks for a crew that isn't the expanded group, because a click on the expanded one could
    // close it instead of opening it.
    const auto other = std::find_if(groups.begin(), groups.end(), [&](const auto &group) {
        return group.id != *viewer.window->expandedGroupId() && group.id.startsWith(u"crew:"_s);
    });
    QVERIFY(other != groups.end());
    // Copied, since the click below may rebuild the groups and leave the iterator pointing at
    // nothing.
    const QString otherId = other->id;
    QTest::mouseClick(viewer.find<QAbstractButton>(u"group-header-"_s + otherId), Qt::LeftButton);
    // Compared without waiting: the click is handled before mouseClick() returns.
    QCOMPARE(viewer.window->expandedGroupId(), std::optional(otherId));
    QCOMPARE(viewer.defaults->value(u"brivane.terminal.expandedTeam"_s).toString(), otherId);
    QTRY_VERIFY(viewer.model().selectedPaneId().has_value());
    QCOMPARE(viewer.window->sidebar()->inputs().activeGroupId, std::optional(otherId));
    // The button is named after the bare crew id. section(':', 1) takes what follows the first
    // colon, so "crew:abc" gives "abc".
    QVERIFY(viewer.find<QAbstractButton>(u"sidebar-add-agent-"_s + otherId.section(u':', 1)));
    shot(viewer, u"sidebar-crews"_s);
    // Clicking it again with its lead selected collapses every group.
    QTest::mouseClick(viewer.find<QAbstractButton>(u"group-header-"_s + otherId), Qt::LeftButton);
    QCOMPARE(viewer.window->expandedGroupId(), std::nullopt);
    // Having every group closed is stored as a word of its own. An absent value couldn't be told
    // apart from a choice never made.
    QCOMPARE(viewer.defaults->value(u"brivane.terminal.expandedTeam"_s).toString(),
             u"__collapsed__"_s);
    shot(viewer, u"sidebar-collapsed"_s);
    // New team opens the Agents page with the create action.
    QTest::mouseClick(viewer.find<QAbstractButton>(u"sidebar-new-team"_s), Qt::LeftButton);
    QCOMPARE(viewer.router.selectedSurface(), u"crew-control"_s);
    // The router keeps the action for the page it just opened, so the test reads it there instead
    // of looking for a dialog.
    QVERIFY(std::holds_alternative<MainWindowRouter::CreateTeam>(
        viewer.router.pendingCrewSidebarAction().value()));
}

// Goes through the ways of switching panes: clicks, shortcuts, the remembered pane and a request
// from another page. A shortcut must work while the terminal has the focus and still not be typed
// into the shell.
void TerminalViewerWindowTest::sidebarClicksAndKeysSwitchPanesWithoutReachingThem()
{
    Viewer viewer(*m_daemon);
    // Taken before any pane is spawned, which is the one moment this test can show the connecting
    // state.
    shot(viewer, u"sidebar-connecting"_s);
    QList<QString> panes;
    for (int i = 0; i < 3; ++i)
        panes << spawnShell(*m_daemon);
    // spawnShell() gives an empty id when it fails, so one search for the empty string covers the
    // three calls.
    QVERIFY(!panes.contains(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 3, kStepMs);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->sidebar()->listState(), u"groups"_s, kStepMs);
    // One group is expanded and kept under the key.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.window->expandedGroupId().has_value(), kStepMs);
    QCOMPARE(viewer.defaults->value(u"brivane.terminal.expandedTeam"_s).toString(),
             *viewer.window->expandedGroupId());

    // A click on a row shows that pane live.
    const QString second = viewer.order().at(1);
    // Finds the id of the group that holds a pane, or an empty string if none does. It reads the
    // model anew on each call because groups can change while panes arrive.
    const auto groupOf = [&](const QString &pane) {
        for (const auto &group : viewer.model().paneList().groups())
            for (const auto &row : group.rows)
                if (row.id == pane)
                    return group.id;
        return QString();
    };
    // The header is clicked only when the pane's group is closed. A click on an open group could
    // collapse it and take the row away.
    if (viewer.window->expandedGroupId() != groupOf(second)) {
        auto *header = viewer.find<QAbstractButton>(u"group-header-"_s + groupOf(second));
        QVERIFY(header);
        QTest::mouseClick(header, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(viewer.find<QAbstractButton>(u"pane-row-"_s + second), kStepMs);
    QTest::mouseClick(viewer.find<QAbstractButton>(u"pane-row-"_s + second), Qt::LeftButton);
    QVERIFY(viewer.waitLive(second));
    // The choice is written to the settings at once. The return from the other page further down
    // depends on it.
    QCOMPARE(viewer.defaults->value(TerminalViewerModel::kLastSelectedPaneKey).toString(),
             second);
    QCOMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::Live);
    QTRY_VERIFY_WITH_TIMEOUT(
        viewer.window->header()->content().title.size() > 0, kStepMs);
    shot(viewer, u"live-pane"_s);

    // Keys with the terminal focused: next, previous, the third; none reaches a pane.
    viewer.window->surfaceHost()->focusTerminal();
    // The widget that takes the keys sits inside the terminal's surface, so the test asks for a
    // focused descendant of the window and not for one certain widget.
    QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
    // The pane `offset` steps from the selected one in the roster's order now, wrapping.
    const auto adjacent = [&](int offset) {
        const QList<QString> ids = viewer.order();
        const qsizetype at = ids.indexOf(viewer.model().selectedPaneId().value_or(QString()));
        // C++ keeps the sign of a remainder, so the length is added before the second one. With
        // three panes, one step back from index 0 is -1 % 3 = -1, then -1 + 3 = 2, the last pane.
        return std::optional(ids.at(((at + offset) % ids.size() + ids.size()) % ids.size()));
    };
    for (const auto &[key, offset] : {std::pair{Qt::Key_PageDown, 1}, std::pair{Qt::Key_PageDown, 1},
                                      std::pair{Qt::Key_PageUp, -1}}) {
        // Worked out before the key is pressed, since the selection it starts from changes with
        // the key.
        const std::optional<QString> expected = adjacent(offset);
        viewer.pressInTerminal(key, Qt::ControlModifier);
        QTRY_COMPARE(viewer.model().selectedPaneId(), expected);
    }
    // Alt with a digit picks by position, counted from one: Alt+1 is index 0 and Alt+3 index 2.
    viewer.pressInTerminal(Qt::Key_1, Qt::AltModifier);
    QTRY_COMPARE(viewer.model().selectedPaneId(), std::optional(viewer.order().at(0)));
    viewer.pressInTerminal(Qt::Key_3, Qt::AltModifier);
    QTRY_COMPARE(viewer.model().selectedPaneId(), std::optional(viewer.order().at(2)));
    QVERIFY(viewer.waitLive(viewer.order().at(2)));
    // A marker typed last shows the pane took the keys that are its own, and nothing else.
    viewer.window->surfaceHost()->focusTerminal();
    QTest::keyClicks(QApplication::focusWidget(), u"echo keys-done"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The text has to appear twice, once in the typed command and once in its output. By then keys
    // sent earlier have been handled too, so the screens can be checked for leftovers.
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, viewer.order().at(2)).count(u"keys-done"_s) >= 2,
                             kStepMs);
    for (const QString &pane : panes) {
        // A leaked paging key would leave a tilde from the end of its escape sequence, and a raw
        // escape shows as "^[". The check relies on a shell prompt that contains neither.
        const QString screen = capture(*m_daemon, pane);
        QVERIFY2(!screen.contains(u"~"_s) && !screen.contains(u"^["_s), qPrintable(screen));
    }

    // On another page the keys do nothing.
    viewer.router.select(u"settings"_s);
    const std::optional<QString> before = viewer.model().selectedPaneId();
    // Sent straight to the window, as the terminal is no longer on the page in front.
    QTest::keyClick(viewer.window, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(viewer.window, Qt::Key_1, Qt::AltModifier);
    QCOMPARE(viewer.model().selectedPaneId(), before);

    // Coming back with nothing asked restores the remembered pane.
    viewer.router.select(u"terminal-viewer"_s);
    // The value is read from the settings inside the comparison, so the pane has to match what was
    // stored and not what the test remembers.
    QTRY_COMPARE(viewer.model().selectedPaneId(),
                 std::optional(viewer.defaults->value(TerminalViewerModel::kLastSelectedPaneKey)
                                   .toString()));

    // A request through the bus from another page selects its pane and expands its group.
    viewer.router.select(u"settings"_s);
    TerminalFocusBus::Request request;
    // The request is made while another page is in front. The selection must stay as it was until
    // the terminal page comes back, and then change.
    request.paneId = viewer.order().at(1);
    request.mode = TerminalFocusMode::Terminal;
    viewer.bus.request(request);
    QCOMPARE(viewer.model().selectedPaneId(), before);
    viewer.router.select(u"terminal-viewer"_s);
    QTRY_COMPARE(viewer.model().selectedPaneId(), std::optional(viewer.order().at(1)));
    QCOMPARE(viewer.window->expandedGroupId(), std::optional(groupOf(viewer.order().at(1))));
    QCOMPARE(viewer.window->navigationMode(), std::optional(TerminalFocusMode::Terminal));
    // An accepted request is taken off the bus, so coming back to the page again wouldn't repeat
    // it.
    QVERIFY(!viewer.bus.requestedPaneId());
    shot(viewer, u"sidebar-full"_s);
}

// Types a command into the composer and follows it to the shell and back to the delivery status,
// then checks the processor and memory reading of the header.
void TerminalViewerWindowTest::composerTextReachesThePaneConfirmed()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(viewer.waitLive(pane));
    // A random number makes the text unlikely to be on the screen for some other reason.
    const QString marker = u"ok-%1"_s.arg(QRandomGenerator::global()->generate() % 1000000);
    QLineEdit *field = viewer.window->composerField();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, u"echo "_s + marker);
    QTest::keyClick(field, Qt::Key_Return);
    // Two occurrences: the line as it was typed and the line echo printed. One alone would only
    // show that the text arrived, not that Return did.
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).count(marker) >= 2, kStepMs);
    // The status label carries its state as a property. Comparing that keeps the check free of the
    // translated text.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->deliveryStatus()->property("disposition").toString(),
                              u"confirmed"_s, kStepMs);
    QVERIFY(!viewer.window->deliveryStatus()->text().isEmpty());
    QVERIFY(field->text().isEmpty());
    shot(viewer, u"composer-confirmed"_s);

    // The header reads this computer's processor and memory, and drops them when narrow.
    const QRegularExpression usage(u"^cpu \\d{1,3}% · mem \\d{1,3}%$"_s);
    QTRY_VERIFY_WITH_TIMEOUT(usage.match(viewer.window->header()->usageText()).hasMatch(),
                             kStepMs);
    shot(viewer, u"header-host-usage"_s);
    viewer.top.resize(720, 640);
    // First makes sure the resize really brought the header under the limit. Otherwise an empty
    // text could have another cause.
    QTRY_VERIFY(viewer.window->header()->width() < TerminalPaneHeaderBar::kHostUsageMinimumWidth);
    QTRY_VERIFY(viewer.window->header()->usageText().isEmpty());
    shot(viewer, u"header-narrow"_s);
}

// Takes the sidebar through its forms: filtered, full width, narrow rail, hidden and back again.
void TerminalViewerWindowTest::filterRailAndHiddenSidebar()
{
    for (int i = 0; i < 2; ++i)
        QVERIFY(!spawnShell(*m_daemon).isEmpty());
    Viewer viewer(*m_daemon);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->sidebar()->listState(), u"groups"_s, kStepMs);
    QVERIFY(viewer.waitLive(*viewer.model().selectedPaneId()));

    // Ctrl+Shift+F opens the filter; a text that matches nothing shows the no-match state.
    viewer.window->surfaceHost()->focusTerminal();
    viewer.pressInTerminal(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(viewer.window->sidebar()->isFilterVisible());
    // The focus has to move from the terminal to the field, or the text typed next would go to the
    // shell.
    QTRY_COMPARE(QApplication::focusWidget(), viewer.window->sidebar()->filterField());
    QTest::keyClicks(viewer.window->sidebar()->filterField(), u"zz-none"_s);
    QTRY_COMPARE(viewer.window->sidebar()->listState(), u"search"_s);
    auto *state = viewer.find<SurfaceEmptyState>(u"sidebar-search-state"_s);
    QVERIFY(state);
    // The title repeats the text searched for, so it is built from the same translated pattern.
    QCOMPARE(state->content().title,
             LanguageManager::localized("states.search.empty").arg(u"zz-none"_s));
    shot(viewer, u"sidebar-filtered-empty"_s);
    QTest::mouseClick(viewer.find<QAbstractButton>(u"sidebar-clear-filter"_s), Qt::LeftButton);
    QTRY_COMPARE(viewer.window->sidebar()->listState(), u"groups"_s);
    QVERIFY(!viewer.window->sidebar()->isFilterVisible());

    // Dragged below 132 the rail shows: 28-point tabs whose tooltip is their spoken name.
    TerminalSidebarDivider *divider = viewer.window->divider();
    // The full column is 188 points wide, so a drag of -60 asks for 128. That is under 132, and
    // the width snaps to the rail instead of staying at 128.
    dragDivider(divider, -60);
    QTRY_COMPARE(viewer.window->sidebarWidth(), TeamsSidebarPreferences::kNarrowWidth);
    QVERIFY(viewer.window->sidebarPreferences().isNarrow());
    QTRY_VERIFY(viewer.window->sidebar()->inputs().collapsedRail);
    const QString selected = *viewer.model().selectedPaneId();
    auto *tab = viewer.find<QAbstractButton>(u"pane-compact-rail-tab-"_s + selected);
    QVERIFY(tab);
    QCOMPARE(tab->height(), TerminalTeamsSidebar::kRailTabHeight);
    QCOMPARE(tab->toolTip(), tab->accessibleName());
    // It names the pane's team, role and agent; the tab itself shows the pane number.
    bool named = false;
    for (const auto &group : viewer.window->sidebar()->inputs().groups)
        for (const auto &row : group.rows)
            if (row.id == selected) {
                QCOMPARE(tab->accessibleName(),
                         CompactPaneRailTabView::summaryText(row, group.title));
                named = true;
            }
    QVERIFY(named);
    // The column eases to the rail's width; the picture shows it there.
    QTRY_COMPARE(viewer.window->sidebar()->width(), int(TeamsSidebarPreferences::kNarrowWidth));
    shot(viewer, u"sidebar-compact"_s);

    // Below 37 it hides; a double click brings the rail back.
    dragDivider(divider, -60);
    QTRY_COMPARE(viewer.window->sidebarWidth(), 0.0);
    QVERIFY(viewer.window->sidebarPreferences().isHidden());
    shot(viewer, u"sidebar-hidden"_s);
    const QPoint middle(divider->width() / 2, divider->height() / 2);
    // A double click widens by one form at a time: hidden to rail, then rail to the full 188. The
    // second one lands near the top of the divider, so more than its middle is tried.
    doubleClick(divider, middle);
    QTRY_COMPARE(viewer.window->sidebarWidth(), TeamsSidebarPreferences::kNarrowWidth);
    doubleClick(divider, QPoint(divider->width() / 2, 10));
    QTRY_COMPARE(viewer.window->sidebarWidth(), 188.0);
}

// Drops a file whose name would do harm in a shell if typed as it is, and checks both the staged
// name and what the shell makes of it.
void TerminalViewerWindowTest::droppedFileIsTypedAsItsQuotedStagedPath()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(viewer.waitLive(pane));
    QTemporaryDir sources;
    // Unquoted, this name would end the cat command at the semicolon and run "touch hacked.txt".
    // Staging turns the spaces and the semicolon into underscores and puts a number in front,
    // giving "1-a_b_touch_hacked.txt".
    const QString path = sources.filePath(u"a b;touch hacked.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("dropped\n");
    file.close();

    // "cat " typed first; the drop types the path after it; Return runs it.
    viewer.window->surfaceHost()->focusTerminal();
    QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClicks(QApplication::focusWidget(), u"cat "_s);
    // Waits until the pane shows the command, so that the path is sure to land behind it.
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"cat"_s), kStepMs);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QWidget *target = viewer.window->surfaceHost();
    const QPoint point(target->width() / 2, target->height() / 2);
    // A drop is preceded by an enter event, as in a real drag. Both events point to the same data,
    // which has to outlive them.
    QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QTRY_VERIFY2_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"1-a_b_touch_hacked.txt"_s),
                              qPrintable(viewer.window->dropStatus()->text() + u" | "_s +
                                         capture(*m_daemon, pane)),
                              kStepMs);
    const QString line = capture(*m_daemon, pane);
    // The path is quoted although the staged name needs no quotes any more, because the folder in
    // front of it could still contain special characters.
    QVERIFY2(line.contains(u"'"_s), qPrintable(line));
    shot(viewer, u"file-dropped"_s);

    // Entered, the path is one word: cat prints the file and nothing else ran.
    viewer.window->surfaceHost()->focusTerminal();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The leading line break ties the match to the start of a line, where cat prints the file's
    // content.
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"\ndropped"_s), kStepMs);
    // The shell would have created the file in its home folder, so its absence there shows that
    // the semicolon never took effect.
    QVERIFY(!QFile::exists(m_daemon->folderPath() + u"/home/hacked.txt"_s));
}

// Checks two things the window publishes outside itself: the list of teams for the compact rail
// and the refresh of tmux sources when the connection comes up.
void TerminalViewerWindowTest::teamsReachTheRailAndSourcesAreListedOnConnect()
{
    const CrewFixture::Run created = CrewFixture::vaskel(
        *m_daemon, {u"crew"_s, u"create"_s, u"--project"_s, u"shop"_s, u"--size"_s, u"2"_s,
                    u"--agent"_s, u"claude"_s, u"--model"_s, u"opus"_s});
    QVERIFY2(created.exitCode == 0, qPrintable(created.err));
    const QString shell = spawnShell(*m_daemon);
    QVERIFY(!shell.isEmpty());
    Viewer viewer(*m_daemon);
    // The control connection came up once: the tmux sources were listed once.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().connection().kind,
                              ControlPlaneCore::ConnectionState::Kind::Connected, kStepMs);
    QTRY_COMPARE(viewer.tmuxSources.refreshes, 1);

    // Every group with panes is a team of the rail's switcher, in the sidebar's order.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 4, kStepMs);
    // Re-reads the store on each call, since the comparison below is retried until both lists
    // agree.
    const auto teamIds = [&] {
        QStringList ids;
        for (const CompactRailTeamItem &item : viewer.compactTeams.items())
            ids << item.id;
        return ids;
    };
    const auto groupIds = [&] {
        QStringList ids;
        for (const auto &group : viewer.model().paneList().groups())
            ids << group.id;
        return ids;
    };
    QTRY_COMPARE(teamIds(), groupIds());
    // One crew and the group of the plain shell. The crew's three panes and the shell make up the
    // four panes awaited above.
    QCOMPARE(teamIds().size(), 2);
    // The team of the pane shown is the active one, and follows the selection.
    viewer.window->selectPaneFromSidebar(shell);
    // Returns the first team marked active, or an empty string when there is none, which matches
    // no group id.
    const auto activeTeam = [&]() -> QString {
        for (const CompactRailTeamItem &item : viewer.compactTeams.items())
            if (item.isActive)
                return item.id;
        return {};
    };
    QTRY_COMPARE(activeTeam(),
                 TerminalTeamsSidebarGroups::groupIdContainingPane(shell,
                                                                   viewer.model().paneList().groups())
                     .value_or(QString()));
    const auto &groups = viewer.model().paneList().groups();
    const auto crew = std::find_if(groups.begin(), groups.end(),
                                   [](const auto &group) { return group.id.startsWith(u"crew:"_s); });
    QVERIFY(crew != groups.end());
    // Both ids are copied before the selection changes, because the iterator points into the
    // model's own list.
    const QString crewId = crew->id;
    const QString crewPane = crew->rows.first().id;
    // Counts how often the items are rewritten. The count is taken after the selection has
    // settled, so the collapse that follows is measured by itself.
    QSignalSpy rewrites(&viewer.compactTeams, &CompactRailTeamStore::itemsChanged);
    viewer.window->selectPaneFromSidebar(crewPane);
    QTRY_COMPARE(activeTeam(), crewId);
    const qsizetype afterSelection = rewrites.size();
    // Nothing changed: the items are not written again.
    viewer.window->setExpandedGroup(std::nullopt);
    QCOMPARE(rewrites.size(), afterSelection);

    // A page standing alone publishes nothing.
    {
        // A second window on the same daemon, built as a page by itself. It lives in its own block
        // so that it is gone before the daemon is stopped.
        Viewer alone(*m_daemon, nullptr, false);
        QTRY_COMPARE_WITH_TIMEOUT(alone.order().size(), 4, kStepMs);
        QVERIFY(alone.compactTeams.items().isEmpty());
    }

    // The daemon goes: no listing; it comes back and the connection is up: listed again.
    QVERIFY(!m_daemon->stop());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().connection().kind !=
                                 ControlPlaneCore::ConnectionState::Kind::Connected,
                             60000);
    // Losing the connection must not count as a reason to list again; the number goes up only
    // after the reconnect below.
    QCOMPARE(viewer.tmuxSources.refreshes, 1);
    QVERIFY(!m_daemon->start());
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().connection().kind,
                              ControlPlaneCore::ConnectionState::Kind::Connected, 60000);
    QTRY_COMPARE(viewer.tmuxSources.refreshes, 2);
}

// Covers two kinds of loss: the shown pane ends while the daemon lives on, and the daemon stops
// while its panes live on.
void TerminalViewerWindowTest::paneExitAndDaemonRestart()
{
    const QString pane = spawnShell(*m_daemon);
    // A second shell keeps the roster from running empty when the first one exits, so the test
    // sees a reload and not the empty state.
    const QString other = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty() && !other.isEmpty());
    Viewer viewer(*m_daemon);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 2, kStepMs);
    viewer.window->selectPaneFromSidebar(pane);
    QVERIFY(viewer.waitLive(pane));

    // `exit` in the selected pane: the pane-ended overlay, whose retry reloads the roster.
    QVERIFY(awaitResult(m_daemon->client().send(pane, u"exit"_s)).has_value());
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().state().kind, ViewerState::Kind::PaneEnded,
                              kStepMs);
    QTRY_VERIFY(viewer.window->paneEndedOverlay()->isVisible());
    SurfaceEmptyState *endedCard = viewer.window->paneEndedOverlay()->card();
    QCOMPARE(endedCard->content().title, LanguageManager::localized("states.terminal.error.title"));
    QVERIFY(endedCard->primaryButton());
    shot(viewer, u"pane-ended"_s);
    QTest::mouseClick(endedCard->primaryButton(), Qt::LeftButton);
    // Both halves are needed: a roster that is briefly empty also lacks the ended pane, but it
    // wouldn't have the other one.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().paneList().contains(other) &&
                                 !viewer.model().paneList().contains(pane),
                             kStepMs);
    QVERIFY(!viewer.window->connectionNotice()->isVisible());

    viewer.window->selectPaneFromSidebar(other);
    QVERIFY(viewer.waitLive(other));

    // The daemon stops: the last roster stays on screen; started again, roster and pane return.
    QVERIFY(!m_daemon->stop());
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().state().kind == ViewerState::Kind::DaemonNotRunning,
                             60000);
    // The state says the daemon is gone, yet the canvas stays live because a roster had already
    // been shown. A window that never had one shows the service card instead.
    QCOMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::Live);
    // Over the last roster the live column names the stopped daemon, with its retry.
    QTRY_VERIFY(viewer.window->connectionNotice()->isVisible());
    QCOMPARE(viewer.window->connectionNotice()->reason(), std::optional(DesktopOfflineReason::Daemon));
    QVERIFY(viewer.window->connectionNotice()->banner()->retryButton());
    shot(viewer, u"daemon-not-running"_s);
    QVERIFY(!m_daemon->start());
    // Waited for separately, so a daemon that fails to come up is reported here and not as a
    // window that doesn't recover.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->isRunning(), kStepMs);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), TerminalViewerWindow::Canvas::Live,
                              60000);
    // The same pane id is expected again: the shell runs in tmux, which goes on while the daemon
    // is down.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(other), kStepMs);
    QVERIFY(viewer.waitLive(other));
    QTRY_VERIFY(!viewer.window->connectionNotice()->isVisible());
    shot(viewer, u"daemon-back"_s);
}

// Starts from a stopped daemon and follows the offered buttons: start the daemon, then, with no
// panes, go to the page where agents are made.
void TerminalViewerWindowTest::serviceCardStartsTheDaemonThenTheEmptyRosterOpensAgents()
{
    // init() has already started the daemon, so it is stopped before the viewer exists. The window
    // then has no earlier roster to fall back on.
    QVERIFY(!m_daemon->stop());
    Viewer viewer(*m_daemon);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), TerminalViewerWindow::Canvas::Service,
                              60000);
    SurfaceEmptyState *card = viewer.window->stateCard();
    QVERIFY(card);
    // The pattern has a place for the product's name, which is filled in the same way here as in
    // the card.
    QCOMPARE(card->content().title, LanguageManager::localized("states.terminal.service.title")
                                        .arg(QString(BrivaneCore::BrandKit::displayName)));
    QVERIFY(card->primaryButton());
    shot(viewer, u"service-card"_s);
    QTest::mouseClick(card->primaryButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->isRunning(), kStepMs);

    // Running with no pane: the empty card, whose button opens the Agents page.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), TerminalViewerWindow::Canvas::Empty,
                              60000);
    QTRY_COMPARE(viewer.window->sidebar()->listState(), u"empty"_s);
    shot(viewer, u"empty-roster"_s);
    // The card is fetched again, as the change from service to empty canvas may have replaced the
    // one held above.
    QVERIFY(viewer.window->stateCard() && viewer.window->stateCard()->primaryButton());
    QTest::mouseClick(viewer.window->stateCard()->primaryButton(), Qt::LeftButton);
    QCOMPARE(viewer.router.selectedSurface(), u"crew-control"_s);
}

namespace {

/// What the page says about the appearance it was handed.
QVariant pageAnswer(LiveTerminalSurfaceView *surface, const QString &script)
{
    QVariant result;
    bool done = false;
    surface->webView()->page()->runJavaScript(script, [&](const QVariant &value) {
        result = value;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, kStepMs);
    return result;
}

// A picture whose colour changes with the position. The hue runs from 0 to 299 across the width,
// as 1199 * 300 / 1200 = 299, and the brightness from 90 to 189 down the height. Two points far
// enough apart in a row therefore differ, which the glass check in noticesOverTheLivePane() uses.
QImage wallpaperPicture()
{
    QImage picture(1200, 800, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor::fromHsv(x * 300 / picture.width(), 200,
                                                        90 + y * 100 / picture.height()));
    return picture;
}

/// Wallpaper settings of a scratch scope, with glass on.
struct ScratchWallpaper
{
    // The order of the members counts: the settings file needs the folder, the preferences need
    // that file, and the wallpaper settings need the three of them.
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    DesignPreferences preferences{defaults};
    MacTerminalWallpaperSettings settings{
        {MacTerminalWallpaperStorage::Scope::Kind::Isolated, folder.filePath(u"state"_s)},
        preferences, defaults, true};

    // Glass is switched on in this scope's own settings, leaving the application's shared
    // preferences alone.
    ScratchWallpaper() { preferences.setValue(DesignPreferences::kGlassEnabledKey, true); }
};

} // namespace

// Sets and removes a wallpaper under a running terminal. The same surface has to go through both
// changes, because building a new one would drop the attached terminal and what it shows.
void TerminalViewerWindowTest::aWallpaperReachesTheLiveTerminalInPlace()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    ScratchWallpaper wallpaper;
    Viewer viewer(*m_daemon, &wallpaper.settings);
    QVERIFY(viewer.waitLive(pane));
    auto *surface =
        qobject_cast<LiveTerminalSurfaceView *>(viewer.window->surfaceHost()->surface());
    QVERIFY(surface && surface->coordinator());
    MacRealTerminalCoordinator *coordinator = surface->coordinator();
    // Asks the page for its background as it is now, not for what was sent to it, so a change
    // counts only after the page has applied it.
    const auto body = [&] { return pageAnswer(surface, u"document.body.style.background"_s).toString(); };
    // Waits until the page has taken its first appearance. The opaque starting state is meaningful
    // only from then on.
    QTRY_VERIFY_WITH_TIMEOUT(coordinator->appearanceEvaluations() >= 1, kStepMs);
    QVERIFY(!surface->wallpaperActive());
    QVERIFY(!viewer.window->readabilityScrim()->isVisible());
    QVERIFY(!GlassEnvironment::flag(viewer.window->header(),
                                    GlassEnvironment::Key::continuousTerminalGlass));
    // Without a wallpaper the page lays its scrim at 1 − the transparency (0.7).
    QTRY_COMPARE_WITH_TIMEOUT(body(), u"rgba(0, 0, 0, 0.3)"_s, kStepMs);

    // A picture is chosen: the same terminal, still attached, takes the glass appearance.
    MacTerminalWallpaperSettings::BlurCache blurCache(std::chrono::seconds(60));
    surface->canvas()->setSources(&wallpaper.settings, &blurCache);
    // Kept for a later comparison: a higher count shows that the running page was given a new
    // appearance.
    const int evaluations = coordinator->appearanceEvaluations();
    wallpaper.settings.setImage(wallpaperPicture());
    // This check and those after it don't wait, because the settings pass a new picture on before
    // setImage() returns.
    QVERIFY(viewer.window->glassWallpaperActive());
    // The same pointers as before the change prove that surface and coordinator were kept and not
    // built again.
    QCOMPARE(viewer.window->surfaceHost()->surface(), surface);
    QCOMPARE(surface->coordinator(), coordinator);
    QVERIFY(surface->wallpaperActive());
    QVERIFY(surface->canvas()->wallpaperActive());
    QCOMPARE(viewer.window->surfaceHost()->pane()->wallpaperActive, true);
    QCOMPARE(viewer.window->surfaceHost()->pane()->wallpaperLuminance,
             wallpaper.settings.luminance());
    // The page's scrim follows the wallpaper opacity (0.476, as the page rounds it).
    QTRY_VERIFY_WITH_TIMEOUT(body().startsWith(u"rgba(0, 0, 0, 0.47"_s), kStepMs);
    QVERIFY2(coordinator->appliedAppearance().value_or(QString()).contains(u"0.476"_s),
             qPrintable(coordinator->appliedAppearance().value_or(QString())));
    QVERIFY(coordinator->appearanceEvaluations() > evaluations);
    QVERIFY(viewer.window->surfaceHost()->takesInput());
    // The scrim lies behind the terminal; the page row and the whole page read the glass.
    MacTerminalReadabilityScrim *scrim = viewer.window->readabilityScrim();
    QVERIFY(scrim->isVisible());
    // The opacity is a computed fraction, so it is compared with a tolerance, against the same
    // function of luminance and transparency.
    QVERIFY(qFuzzyCompare(scrim->opacity(),
                          readabilityScrimOpacity(wallpaper.settings.luminance(),
                                                  viewer.window->wallpaperTransparency())));
    QVERIFY(GlassEnvironment::flag(viewer.window->header(),
                                   GlassEnvironment::Key::continuousTerminalGlass));
    QVERIFY(GlassEnvironment::flag(viewer.window->sidebar(),
                                   GlassEnvironment::Key::wallpaperActive));
    // The blurred version is rendered later than the switch itself, so this one has to be awaited.
    QTRY_VERIFY_WITH_TIMEOUT(blurCache.renderVersion() >= 1, kStepMs);
    // Typing still reaches the pane.
    QLineEdit *field = viewer.window->composerField();
    QTest::mouseClick(field, Qt::LeftButton);
    // Again a sum for the shell: only output can contain "on-glass-42", as the typed line still
    // shows "$((6*7))".
    QTest::keyClicks(field, u"echo on-glass-$((6*7))"_s);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"on-glass-42"_s), kStepMs);
    shot(viewer, u"wallpaper-live"_s);

    // On the main window's shared backdrop the page draws none of its own.
    QCOMPARE(viewer.window->backdrop(), TerminalViewerWindow::Backdrop::Clear);

    // The picture removed: the terminal is opaque again, in place.
    wallpaper.settings.setImage(QImage());
    QVERIFY(!surface->wallpaperActive());
    QCOMPARE(viewer.window->surfaceHost()->surface(), surface);
    QTRY_COMPARE_WITH_TIMEOUT(body(), u"rgba(0, 0, 0, 0.3)"_s, kStepMs);
    QVERIFY(!viewer.window->readabilityScrim()->isVisible());
    QVERIFY(!GlassEnvironment::flag(viewer.window->header(),
                                    GlassEnvironment::Key::continuousTerminalGlass));
}

// Follows the notes the window gives the daemon about the owner's typing: an edit when a draft
// begins, a clear when it is emptied by hand, and a submit when it is sent. A revision number ties
// them together, so the submit can be matched to the draft it ends.
void TerminalViewerWindowTest::composerDraftReachesTheOwnerInputBridge()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(viewer.waitLive(pane));
    // The bridge keeps its state per view, so this id is the key for the lookups below.
    const std::optional<QString> view = viewer.window->surfaceHost()->ownerViewId();
    QVERIFY(view);
    // Reads the events the daemon has recorded for the pane. A failed request gives an empty list,
    // which a waiting caller treats as "not there yet".
    const auto events = [&] {
        const auto reply = awaitResult(m_daemon->client().requestLine(
            u"owner-input-state"_s,
            ControlPlaneCore::JSONObject{{u"paneId"_s, ControlPlaneCore::JSONValue(pane)}}));
        return reply && *reply ? (*reply)->value(u"data"_s).toObject().value(u"events"_s).toArray()
                               : QJsonArray();
    };
    // Lists the kinds of events newer than a given revision. Taking a revision first and asking
    // for later ones keeps earlier steps out of a check.
    const auto kindsAfter = [&](qint64 revision) {
        QStringList kinds;
        for (const QJsonValue &event : events())
            if (event[u"revision"_s].toInteger() > revision)
                kinds.append(event[u"kind"_s].toString());
        return kinds;
    };
    // The view may have no state before anything is typed; the default state then supplies the
    // starting revision.
    const qint64 start = OwnerInputActivityBridge::slotState(*view).value_or(
                                                                     OwnerInputActivityBridge::SlotState{})
                             .revision;

    // Typing opens a draft: one edit for the first character, the draft kept for resyncs.
    QLineEdit *field = viewer.window->composerField();
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, u"ab"_s);
    const std::optional<qint64> opened = OwnerInputActivityBridge::openRevision(*view);
    // An open revision exists only while there is a draft, and it has to be newer than where the
    // test began.
    QVERIFY(opened && *opened > start);
    QTRY_VERIFY_WITH_TIMEOUT(kindsAfter(start).contains(u"edit"_s), kStepMs);
    QVERIFY(OwnerInputActivityBridge::slotState(*view)->draftNonempty);
    // Emptied by hand: a clear.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTRY_VERIFY_WITH_TIMEOUT(kindsAfter(start).contains(u"clear"_s), kStepMs);
    QVERIFY(!OwnerInputActivityBridge::openRevision(*view));

    // Sent: a submit that closes the draft's revision, and no clear for the emptied field.
    const qint64 beforeSend = OwnerInputActivityBridge::slotState(*view)->revision;
    QTest::keyClicks(field, u"echo drafted-$((4*4))"_s);
    // Read before Return is pressed, because sending closes the revision and the number would no
    // longer be available.
    const std::optional<qint64> draft = OwnerInputActivityBridge::openRevision(*view);
    QVERIFY(draft);
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"drafted-16"_s), kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(kindsAfter(beforeSend).contains(u"submit"_s), kStepMs);
    const QStringList sent = kindsAfter(beforeSend);
    // Sending empties the field too, but that must not be reported as if the owner had thrown the
    // draft away.
    QVERIFY2(!sent.contains(u"clear"_s), qPrintable(sent.join(u", "_s)));
    // Looks for a submit that names this draft's revision. Earlier events for the pane may be in
    // the list as well, so one match is enough.
    bool closes = false;
    for (const QJsonValue &event : events())
        if (event[u"kind"_s].toString() == u"submit"_s)
            closes = closes || event[u"clearsRevision"_s].toInteger() == *draft;
    QVERIFY(closes);
    QVERIFY(!OwnerInputActivityBridge::openRevision(*view));
    QVERIFY(!OwnerInputActivityBridge::slotState(*view)->draftNonempty);
}

// Shows the page by itself over a wallpaper and goes through what can lie on top of the terminal:
// the glass of sidebar and header, the strip for refused input, and a card on the canvas.
void TerminalViewerWindowTest::noticesOverTheLivePane()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    ScratchWallpaper wallpaper;
    // The picture is set before the viewer is built, so here the window starts with a wallpaper
    // instead of switching to one.
    wallpaper.settings.setImage(wallpaperPicture());
    // The page's own glass reads the app's glass setting.
    DesignPreferences &design = DesignPreferences::shared();
    const QVariant glassBefore = design.value(DesignPreferences::kGlassEnabledKey);
    design.setValue(DesignPreferences::kGlassEnabledKey, true);
    const auto restoreGlass = qScopeGuard(
        [&] { design.setValue(DesignPreferences::kGlassEnabledKey, glassBefore); });
    Viewer viewer(*m_daemon, &wallpaper.settings, false);
    QVERIFY(viewer.waitLive(pane));
    auto *surface =
        qobject_cast<LiveTerminalSurfaceView *>(viewer.window->surfaceHost()->surface());
    QVERIFY(surface);
    MacTerminalWallpaperSettings::BlurCache blurCache(std::chrono::seconds(60));
    surface->canvas()->setSources(&wallpaper.settings, &blurCache);
    // Standing alone, the page draws the wallpaper behind its row; without it the steam.
    QCOMPARE(viewer.window->backdrop(), TerminalViewerWindow::Backdrop::Wallpaper);
    QVERIFY(TerminalWallpaperRoot::of(viewer.window));
    // The page's own backdrop takes its blur from the shared cache, while the canvas above was
    // given a separate one.
    QTRY_VERIFY_WITH_TIMEOUT(MacTerminalWallpaperSettings::BlurCache::shared().renderVersion() >= 1,
                             kStepMs);
    QVERIFY(awaitResult(m_daemon->client().send(pane, u"echo over-the-backdrop"_s)).has_value());
    // Searches the page's terminal buffer for a line that is exactly the text. The command line
    // begins with the prompt and "echo", so only the output fits. It shows that the page drew the
    // output, which a look at tmux could not.
    QTRY_VERIFY_WITH_TIMEOUT(
        pageAnswer(surface, u"(() => { const b = window.__term.buffer.active; "
                            u"for (let y = 0; y < b.length; ++y) if (b.getLine(y)"
                            u".translateToString(true).trim() === 'over-the-backdrop') "
                            u"return true; return false; })()"_s)
            .toBool(),
        kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(!surface->firstFrameWatching(), kStepMs);
    // The sidebar and the header are the row's glass over the picture, not opaque bands.
    using ChromeKind = GlassSurfaceRules::RailChrome::Kind;
    // No chrome of their own means that neither draws an opaque band, so the glass of the row
    // shows through.
    QCOMPARE(railChromeAt(viewer.window->sidebar()).kind, ChromeKind::none);
    QCOMPARE(railChromeAt(viewer.window->header()).kind, ChromeKind::none);
    {
        const QImage page = viewer.window->grab().toImage();
        // Compares two points at the same height, both inside the sidebar: 4 from its left edge
        // and 8 from its right. The picture's hue changes from left to right, so an opaque band of
        // one colour would make them equal.
        const int y = page.height() / 2;
        // The picture's colours show through the sidebar's empty part.
        QVERIFY(page.pixelColor(4, y) != page.pixelColor(viewer.window->sidebar()->width() - 8, y));
    }
    shot(viewer, u"wallpaper-backdrop"_s);

    // The pane refuses input for a while: the recovery strip, clicks passing to the terminal.
    QVERIFY(!viewer.window->inputRecoveryBanner()->isVisible());
    // Set on the model directly. The test is about the strip, not about how a pane comes to refuse
    // input.
    viewer.model().setTerminalInputRefused(true);
    QTRY_VERIFY(viewer.window->inputRecoveryBanner()->isVisible());
    // With this attribute, mouse events pass through the strip to what lies beneath it.
    QVERIFY(viewer.window->inputRecoveryBanner()->testAttribute(Qt::WA_TransparentForMouseEvents));
    shot(viewer, u"input-recovering"_s);
    viewer.model().setTerminalInputRefused(false);
    QTRY_VERIFY(!viewer.window->inputRecoveryBanner()->isVisible());

    // A canvas card over the wallpaper stands on the wallpaper's glass.
    QTest::mouseClick(viewer.window->header()->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::DetachedMirror);
    QVERIFY(viewer.window->stateSurface()->onWallpaper());
    shot(viewer, u"card-over-wallpaper"_s);

    // The open card has to follow the change as well, since it chose its surface while the
    // wallpaper was there.
    wallpaper.settings.setImage(QImage());
    QCOMPARE(viewer.window->backdrop(), TerminalViewerWindow::Backdrop::Steam);
    QVERIFY(!viewer.window->stateSurface()->onWallpaper());
    // Off the wallpaper both are opaque again.
    QCOMPARE(railChromeAt(viewer.window->sidebar()).kind, ChromeKind::opaque);
    QCOMPARE(railChromeAt(viewer.window->header()).kind, ChromeKind::opaque);
    shot(viewer, u"steam-backdrop"_s);
}

// Uses the three buttons of the header: attach a file, attach a picture, and close the view of the
// pane.
void TerminalViewerWindowTest::headerAttachesFilesAndClosesThePane()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(viewer.waitLive(pane));
    TerminalPaneHeaderBar *header = viewer.window->header();
    QVERIFY(header->attachFileButton() && header->attachImageButton() && header->closeButton());
    // The buttons become usable some time after the pane goes live, and a click on a disabled one
    // would do nothing.
    QTRY_VERIFY(header->closeButton()->isEnabled() && header->attachFileButton()->isEnabled());

    // The paperclip: the picked file is typed into the pane as a dropped one would be.
    QTemporaryDir sources;
    const QString path = sources.filePath(u"notes.txt"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("attached\n");
    file.close();
    QList<bool> asked;
    // Takes the place of the file dialog: it notes whether images alone were asked for and returns
    // the prepared file without showing anything.
    viewer.chooseFiles = [&](bool imagesOnly) {
        asked.append(imagesOnly);
        return QList<QUrl>{QUrl::fromLocalFile(path)};
    };
    QTest::mouseClick(header->attachFileButton(), Qt::LeftButton);
    // The number in front comes from staging, so the pane shows the staged copy's name and not the
    // original path.
    QTRY_VERIFY2_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"1-notes.txt"_s),
                              qPrintable(viewer.window->dropStatus()->text()), kStepMs);
    shot(viewer, u"header-attached"_s);
    // The picture button asks for images only; cancelling it sends nothing.
    viewer.chooseFiles = [&](bool imagesOnly) {
        asked.append(imagesOnly);
        // An empty list is what a cancelled dialog gives back.
        return QList<QUrl>();
    };
    QTest::mouseClick(header->attachImageButton(), Qt::LeftButton);
    // One question per button and in this order: files of any kind first, then images.
    QCOMPARE(asked, (QList<bool>{false, true}));

    // Close: the pane's view goes; its card mirrors it again.
    QTest::mouseClick(header->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::DetachedMirror);
    // Closing doesn't end the shell. The model remembers which pane was let go, and the card's
    // button uses that to show it again.
    QCOMPARE(viewer.model().detachedMirrorPaneId(), std::optional(pane));
    QVERIFY(!viewer.model().selectedPaneId());
    QVERIFY(viewer.window->stateCard() && viewer.window->stateCard()->primaryButton());
    shot(viewer, u"pane-closed"_s);
    QTest::mouseClick(viewer.window->stateCard()->primaryButton(), Qt::LeftButton);
    QVERIFY(viewer.waitLive(pane));
}

namespace {

// Asks tmux itself for its panes in all sessions, one id per line. The roster in the window could
// lag behind or be wrong, so removals are checked against this list.
QStringList tmuxPanes(const VaskelDaemon &daemon)
{
    return daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
        .value_or(QString())
        .split(u'\n', Qt::SkipEmptyParts);
}

/// Right-clicks the header and picks the removal from its menu.
bool pickRemovalFromHeaderMenu(const Viewer &viewer)
{
    TerminalPaneHeaderBar *header = viewer.window->header();
    const QPoint at(header->width() / 3, header->height() / 2);
    // Sent by hand because a simulated right click delivers just press and release, not the
    // context menu event.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
    QApplication::sendEvent(header, &click);
    QMenu *menu = viewer.window->headerMenu();
    if (!menu || !QTest::qWaitFor([&] { return menu->isVisible(); }, kStepMs))
        return false;
    auto *remove = menu->findChild<QAction *>(u"pane-header-remove-terminal"_s);
    if (!remove)
        return false;
    // Clicks the entry where the menu has laid it out, so it goes through the menu as a user's
    // click would.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    return QTest::qWaitFor([&] { return viewer.window->removalPresentation()->isShown(); },
                           kStepMs);
}

// Gives null when no sheet is shown or when the shown one is of another type, so callers check the
// result before use.
DesktopTerminalRemovalSheet *removalSheet(const Viewer &viewer)
{
    return qobject_cast<DesktopTerminalRemovalSheet *>(
        viewer.window->removalPresentation()->modal());
}

} // namespace

// Removes one of two shells through the header's menu, then opens the sheet again for the other
// one and leaves it with Escape.
void TerminalViewerWindowTest::aPlainTerminalIsRemovedFromTheHeaderMenu()
{
    const QString pane = spawnShell(*m_daemon);
    const QString other = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty() && !other.isEmpty());
    Viewer viewer(*m_daemon);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 2, kStepMs);
    // Selected by id so that the pane to be removed is known, whichever one the viewer chose when
    // it opened.
    viewer.model().selectPane(pane, PaneSelectionReason::UserOpen);
    QVERIFY(viewer.waitLive(pane));
    // The daemon reports its shells as plain terminals.
    QCOMPARE(viewer.model().paneList().pane(pane)->windowKind, std::optional(u"terminal"_s));
    QVERIFY(viewer.model().offersTerminalRemoval(pane));

    // The header's menu asks; the sheet checks the pane and the header's close waits.
    QVERIFY(pickRemovalFromHeaderMenu(viewer));
    DesktopTerminalRemovalSheet *sheet = removalSheet(viewer);
    QVERIFY(sheet);
    QVERIFY(viewer.model().terminalRemoval());
    QCOMPARE(viewer.model().terminalRemoval()->paneId(), pane);
    // The close button rests while a removal is open, so the view can't be taken away under the
    // sheet.
    QVERIFY(!viewer.window->header()->closeButton()->isEnabled());
    // The confirm button is enabled only after the sheet has finished checking the pane, so this
    // wait has to come before the click.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->confirmButton()->isEnabled(), kStepMs);
    // One removal at a time: while this one is open, the other pane isn't offered for removal.
    QVERIFY(!viewer.model().offersTerminalRemoval(other));
    // Shot once the sheet has faded in.
    QTRY_VERIFY_WITH_TIMEOUT(
        [sheet] {
            // Walks from the sheet up through its parents. A fade is an effect on one of them, so
            // the sheet is fully shown once none has an effect left.
            for (QWidget *widget = sheet; widget; widget = widget->parentWidget())
                if (widget->graphicsEffect())
                    return false;
            return true;
        }(),
        kStepMs);
    shot(viewer, u"terminal-removal-sheet"_s);

    // Confirmed: the pane is gone from tmux and from the roster; Done closes the sheet.
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // applied() tells that the daemon has carried the removal out; the model keeps the finished
    // removal so that the sheet can show its result.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().terminalRemoval()->applied(), kStepMs);
    // The neighbour is checked along with it, to show that exactly the chosen pane was ended.
    QVERIFY(!tmuxPanes(*m_daemon).contains(pane));
    QVERIFY(tmuxPanes(*m_daemon).contains(other));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().paneList().contains(pane), kStepMs);
    // Another pane is shown in its place.
    QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(other), kStepMs);
    QCOMPARE(sheet->resultLine()->text(),
             LanguageManager::localized("terminal.remove.removed")
                 .arg(viewer.model().terminalRemoval()->identity()));
    shot(viewer, u"terminal-removal-done"_s);
    QTest::mouseClick(sheet->secondaryButton(), Qt::LeftButton);
    QTRY_VERIFY(!viewer.window->removalPresentation()->isShown());
    // Closing the sheet also ends the removal in the model, which makes the next one possible.
    QVERIFY(!viewer.model().terminalRemoval());

    // Escape on a checked sheet removes nothing.
    QVERIFY(viewer.waitLive(other));
    QTRY_VERIFY(viewer.window->header()->closeButton()->isEnabled());
    QVERIFY(pickRemovalFromHeaderMenu(viewer));
    // The earlier pointer belongs to the closed sheet and must not be used again.
    sheet = removalSheet(viewer);
    QTRY_VERIFY_WITH_TIMEOUT(sheet->confirmButton()->isEnabled(), kStepMs);
    // A QPointer turns null when its object is deleted. It lets the test see that an abandoned
    // removal is destroyed and not just let go by the model.
    QPointer<DesktopTerminalRemoval> left = viewer.model().terminalRemoval();
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!viewer.window->removalPresentation()->isShown());
    QVERIFY(!viewer.model().terminalRemoval());
    // Awaited and not checked at once, because the deletion may be left to the event loop.
    QTRY_VERIFY(!left);
    QVERIFY(tmuxPanes(*m_daemon).contains(other));
    QVERIFY(viewer.window->header()->closeButton()->isEnabled());
}

// Checks what window and model have to agree on: the view used for typing reports, sent texts, the
// queue of attachments, the jump to the newest output, and whether the window is in front.
void TerminalViewerWindowTest::theWindowFollowsTheModel()
{
    const QString pane = spawnShell(*m_daemon);
    const QString other = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty() && !other.isEmpty());
    // Created before the viewer, which gets a pointer to it, so it is destroyed after the viewer.
    MainWindowForegroundTracker tracker;
    Viewer viewer(*m_daemon, nullptr, true, &tracker);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.order().size(), 2, kStepMs);
    viewer.model().selectPane(pane, PaneSelectionReason::UserOpen);
    QVERIFY(viewer.waitLive(pane));

    // The composer reports through the live terminal's view, as the model holds it.
    const std::optional<QString> view = viewer.window->surfaceHost()->ownerViewId();
    QVERIFY(view);
    QTRY_COMPARE(viewer.model().ownerInputViewId(), view);
    viewer.model().selectPane(other, PaneSelectionReason::UserOpen);
    QVERIFY(viewer.waitLive(other));
    const std::optional<QString> otherView = viewer.window->surfaceHost()->ownerViewId();
    // A different pane means a different view. With the old id kept, drafts would be reported for
    // the pane shown before.
    QVERIFY(otherView && otherView != view);
    QTRY_COMPARE(viewer.model().ownerInputViewId(), otherView);

    // Sent texts come back in the composer, newest first, and the draft after them.
    QLineEdit *field = viewer.window->composerField();
    for (const QString &text : {u"echo recall-one"_s, u"echo recall-two"_s}) {
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        // The second text waits until the first has been sent and the field is empty, so the
        // history gets both in a known order.
        QTRY_VERIFY_WITH_TIMEOUT(field->text().isEmpty() && !viewer.model().isSending(), kStepMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, other).contains(u"\nrecall-two"_s), kStepMs);
    // Stored with the oldest first, though the composer offers them from the newest backwards.
    QCOMPARE(viewer.model().composerRecall().historyByPane.value(other),
             (QStringList{u"echo recall-one"_s, u"echo recall-two"_s}));
    QTest::keyClicks(field, u"draft"_s);
    struct Step
    {
        Qt::Key key;
        QString text;
    };
    // The third Up stays on "recall-one", as there is nothing older. Two steps Down then lead past
    // the newest text to the unfinished draft, which was kept while browsing.
    for (const Step &step : {Step{Qt::Key_Up, u"echo recall-two"_s},
                             Step{Qt::Key_Up, u"echo recall-one"_s},
                             Step{Qt::Key_Up, u"echo recall-one"_s},
                             Step{Qt::Key_Down, u"echo recall-two"_s},
                             Step{Qt::Key_Down, u"draft"_s}}) {
        QTest::keyClick(field, step.key, Qt::ControlModifier);
        QCOMPARE(field->text(), step.text);
    }
    shot(viewer, u"composer-recalled"_s);
    field->clear();
    // The history belongs to a pane: nothing was sent to the first one, so its list is empty.
    QVERIFY(viewer.model().composerRecall().historyByPane.value(pane).isEmpty());

    // Two drops back to back are typed in their order, one after the other.
    QTemporaryDir sources;
    QList<QUrl> files;
    for (const QString &name : {u"first.txt"_s, u"second.txt"_s}) {
        QFile file(sources.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x\n");
        // The file is closed at the end of each round when its object goes, so the content is on
        // disk before the drop.
        files << QUrl::fromLocalFile(file.fileName());
    }
    viewer.window->surfaceHost()->focusTerminal();
    QCOMPARE(viewer.model().selectedPaneId(), std::optional(other));
    QVERIFY(viewer.model().currentAttachmentTarget().paneId);
    // Both drops are started before either is awaited, so the second has to queue behind the
    // first. Their order on the screen shows whether it did.
    QCoro::Task<bool> first = viewer.window->dropFiles({files.at(0)});
    QCoro::Task<bool> second = viewer.window->dropFiles({files.at(1)});
    QCOMPARE(awaitResult(std::move(first), 20s), std::optional(true));
    QCOMPARE(awaitResult(std::move(second), 20s), std::optional(true));
    // A finished delivery leaves the queue, so nothing may be left over after both results.
    QCOMPARE(viewer.model().attachmentDeliveriesQueued(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, other).contains(u"second.txt"_s), kStepMs);
    const QString line = capture(*m_daemon, other);
    QVERIFY2(line.indexOf(u"first.txt"_s) < line.indexOf(u"second.txt"_s), qPrintable(line));
    // Two typed texts and two dropped paths make four: delivered paths go into the pane's history
    // like sent texts.
    QCOMPARE(viewer.model().composerRecall().historyByPane.value(other).size(), 4);
    viewer.window->surfaceHost()->focusTerminal();
    // Ctrl+C drops the paths still waiting at the prompt, so the next command starts on an empty
    // line.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::ControlModifier);

    // The jump to the newest output: the counter rises, the terminal snaps to its end, and the
    // key never reaches the pane.
    auto *surface =
        qobject_cast<LiveTerminalSurfaceView *>(viewer.window->surfaceHost()->surface());
    QVERIFY(surface);
    // 300 lines are far more than the screen holds, so there is history to scroll back into.
    QVERIFY(awaitResult(m_daemon->client().send(other, u"seq 1 300"_s)).has_value());
    // At the end means the visible part starts where the last screenful starts. Asking for a base
    // above 0 keeps an unscrolled buffer, where both are 0, from passing before the output
    // arrives.
    const auto atEnd = [&] {
        return pageAnswer(surface, u"(() => { const b = window.__term.buffer.active; "
                                   u"return b.viewportY === b.baseY && b.baseY > 0; })()"_s)
            .toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(atEnd(), kStepMs);
    // Scrolls 40 lines back, so the jump has something to undo.
    pageAnswer(surface, u"window.__term.scrollLines(-40); true"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!atEnd(), kStepMs);
    const int token = viewer.model().liveJumpToken();
    viewer.window->surfaceHost()->focusTerminal();
    QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
    viewer.pressInTerminal(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    // The counter rises by one per jump, so the same request can be made again and still be
    // noticed as a change.
    QCOMPARE(viewer.model().liveJumpToken(), token + 1);
    QTRY_VERIFY_WITH_TIMEOUT(atEnd(), kStepMs);
    // "1;6B" is the visible part of the escape sequence for Ctrl+Shift+Down. Finding it would mean
    // that the key had been sent to the shell.
    QVERIFY(!capture(*m_daemon, other).contains(u"1;6B"_s));

    // The model follows whether the window is key and visible.
    tracker.setWindow(&viewer.top);
    QApplication::setActiveWindow(&viewer.top);
    QTRY_VERIFY_WITH_TIMEOUT(tracker.isKeyAndVisible(), kStepMs);
    QTRY_VERIFY(viewer.model().isWindowForeground());
    // Another top-level window takes the activation, since a window stays active as long as
    // nothing else claims it.
    QWidget elsewhere;
    elsewhere.resize(200, 100);
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    QTRY_VERIFY_WITH_TIMEOUT(!tracker.isKeyAndVisible(), kStepMs);
    QTRY_VERIFY(!viewer.model().isWindowForeground());
}

// Pastes from the clipboard what a user would copy, first two files and then a picture. Both have
// to arrive as quoted paths of staged files and run nothing.
void TerminalViewerWindowTest::copiedFilesAndAnImagePasteAsTheirQuotedStagedPaths()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(viewer.waitLive(pane));
    QTemporaryDir sources;
    QList<QUrl> copied;
    // The first name holds a command substitution. Staging turns the space, the dollar sign and
    // the brackets into underscores: " $(" becomes three of them, giving
    // "first___touch_pasted-hack_".
    for (const auto &[name, body] : {std::pair(u"first $(touch pasted-hack)"_s, "one\n"),
                                     std::pair(u"second.txt"_s, "two\n")}) {
        QFile file(sources.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(body);
        copied << QUrl::fromLocalFile(file.fileName());
    }
    // Sets the focus anew before each paste. A failed check in here leaves this helper only, so
    // the test itself goes on to its next wait.
    const auto paste = [&] {
        viewer.window->surfaceHost()->focusTerminal();
        QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_V,
                        Qt::ControlModifier | Qt::ShiftModifier);
    };

    // Copied files, as a file manager puts them: typed as their quoted staged paths, in order.
    viewer.window->surfaceHost()->focusTerminal();
    QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClicks(QApplication::focusWidget(), u"cat "_s);
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"cat"_s), kStepMs);
    auto *files = new QMimeData;
    files->setUrls(copied);
    // The clipboard takes over the data object, so it isn't deleted here.
    QGuiApplication::clipboard()->setMimeData(files);
    paste();
    // Waits for the second path together with its closing quote and the space after it. It comes
    // last, so by then the first is complete as well.
    QTRY_VERIFY2_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"2-second.txt' "_s),
                              qPrintable(viewer.window->dropStatus()->text() + u" | "_s +
                                         capture(*m_daemon, pane)),
                              kStepMs);
    QVERIFY2(capture(*m_daemon, pane).contains(u"1-first___touch_pasted-hack_'"_s),
             qPrintable(capture(*m_daemon, pane)));
    // The clipboard also offers the files as links in text form. None of that may be typed.
    QVERIFY(!capture(*m_daemon, pane).contains(u"file://"_s));
    viewer.window->surfaceHost()->focusTerminal();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // cat prints the two files one after the other, which proves both paths whole and in the order
    // they were copied.
    QTRY_VERIFY_WITH_TIMEOUT(capture(*m_daemon, pane).contains(u"\none\ntwo"_s), kStepMs);
    QVERIFY(!QFile::exists(m_daemon->folderPath() + u"/home/pasted-hack"_s));

    // A copied picture: saved as a PNG of its size and typed as that file's quoted path.
    QImage picture(37, 23, QImage::Format_RGB32);
    picture.fill(QColor(0x20, 0x90, 0x40));
    auto *image = new QMimeData;
    image->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(image);
    paste();
    // A quoted absolute path with a space behind it; the file name ends in capital hex digits and
    // dashes before ".png". The brackets catch the path without its quotes, to open the file with.
    const QRegularExpression staged(u"'(/[^']*/1-vaskel-paste-[0-9A-F-]+\\.png)' "_s);
    QTRY_VERIFY2_WITH_TIMEOUT(staged.match(capture(*m_daemon, pane)).hasMatch(),
                              qPrintable(viewer.window->dropStatus()->text() + u" | "_s +
                                         capture(*m_daemon, pane)),
                              kStepMs);
    const QString path = staged.match(capture(*m_daemon, pane)).captured(1);
    // The saved picture has to lie under the stager's own root and not in some other temporary
    // folder.
    QVERIFY2(path.startsWith(LocalPaneUploadStager::shared().root()), qPrintable(path));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    // Also proves that the file can be decoded: a failed read gives an empty image, whose size
    // wouldn't match.
    QCOMPARE(reader.read().size(), picture.size());
    QVERIFY2(viewer.window->dropStatus()->text().contains(u"image.png"_s),
             qPrintable(viewer.window->dropStatus()->text()));
    shot(viewer, u"pasted-files-and-image"_s);
}

// The live terminal is a web page, so this test uses the web engine's own main function and not
// the plain Qt one.
WEBENGINE_TEST_MAIN(TerminalViewerWindowTest)
#include "TerminalViewerWindowTest.moc"
