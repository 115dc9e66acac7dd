// The terminal viewer window's canvas on the real daemon and real tmux: a closed terminal
// opened anew and a detached mirror mirrored again by real clicks, the error chip and the
// transfer status over the live pane, and the window's visibility reaching the live terminal.

#include "DaemonFixture.h"
#include "TerminalViewerFixture.h"
#include "TerminalViewerRelayMachine.h"

#include "GlassChrome/GlassButton.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/VaskelItemModalPresentation.h"
#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/LiveTerminalSurfaceView.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/AttachmentTransferStatus.h"
#include "Terminal/TerminalCanvasNotices.h"
#include "Terminal/TerminalEmptyStates.h"
#include "Terminal/TerminalErrorChip.h"
#include "Terminal/TerminalPaneHeaderBar.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"

#include "Terminal/tests/WebEngineTestMain.h"
#include <TestSupport/EventLoopWait.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QImageReader>
#include <QMimeData>
#include <QRegularExpression>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QRandomGenerator>
#include <QWebEnginePage>
#include <QToolButton>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace DaemonFixture;
using namespace VaskelDesktop;
using TerminalViewerFixture::Viewer;

namespace {

// Upper limit in milliseconds for a usual wait, 20 s. Waits for a live terminal page get twice as
// long, and the one for a stopped machine three times.
constexpr int kStepMs = 20000;

using TerminalViewerFixture::spawnShell;

using TerminalViewerRelayMachine::RelayViewer;
using TerminalViewerRelayMachine::RemoteMachine;

// A template because it serves both the local Viewer and the RelayViewer; all it needs is a widget
// member called top.
template <typename V> void shot(const V &viewer, const QString &name)
{
    // Layouts and repaints can post further events while being handled, so a few rounds run before
    // the picture is taken.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    WebEngineTest::saveScreenshot(const_cast<QWidget *>(&viewer.top), u"canvas-"_s + name);
}

/// Waits, in a running event loop, until the selected pane is `pane` and its terminal takes
/// input (a terminal page's load is slow under Qt Test's sleeping waits).
template <typename V> bool waitLive(const V &viewer, const QString &pane)
{
    // Returns false when the 40 s run out instead of failing the test, so callers have to wrap it
    // in QVERIFY.
    return TestSupport::waitInEventLoop(
        [&] {
            // The selection alone is not enough: it can change before the terminal's page has
            // loaded, and keys sent then would be lost to the test.
            return viewer.model().selectedPaneId() == pane &&
                   viewer.window->surfaceHost()->takesInput();
        },
        std::chrono::milliseconds(kStepMs * 2));
}

/// The live terminal page's buffer as text; empty without a page or an answer.
QString pageText(TerminalSurfaceHost *host)
{
    // The cast gives null when the host shows something other than a live terminal, and a live one
    // may still lack its coordinator or web view.
    auto *live = qobject_cast<LiveTerminalSurfaceView *>(host->surface());
    if (!live || !live->coordinator() || !live->coordinator()->webView())
        return {};
    // Shared with the page's answer, which may come after the wait gave up.
    auto answer = std::make_shared<std::optional<QString>>();
    // The script runs in the page's process, so its text comes back later through the callback. It
    // copies the whole active buffer line by line, with blanks at the line ends trimmed, and gives
    // an empty text while the page has no terminal object.
    live->coordinator()->webView()->page()->runJavaScript(
        u"(() => { if (!window.__term) return ''; const b = window.__term.buffer.active; "
        u"const out = []; for (let y = 0; y < b.length; ++y) "
        u"out.push(b.getLine(y).translateToString(true)); return out.join('\\n'); })()"_s,
        [answer](const QVariant &value) { *answer = value.toString(); });
    // The optional tells an answer that is empty from no answer yet, so an empty buffer ends the
    // wait at once and not after 5 s.
    TestSupport::waitInEventLoop([answer] { return answer->has_value(); }, 5000ms);
    return answer->value_or(QString());
}

// Lists the panes of all sessions as tmux itself knows them, independent of the viewer. The output
// "%0\n%1\n" gives two entries, as the empty part after the last line break is dropped; a failed
// call gives an empty list.
QStringList tmuxPanes(const VaskelDaemon &daemon)
{
    return daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
        .value_or(QString())
        .split(u'\n', Qt::SkipEmptyParts);
}

/// Right-clicks the header, picks the removal from its menu and returns the sheet shown.
template <typename V> DesktopTerminalRemovalSheet *openRemovalSheet(const V &viewer)
{
    TerminalPaneHeaderBar *header = viewer.window->header();
    const QPoint at(header->width() / 3, header->height() / 2);
    // The event carries the point twice, in the header's coordinates and in the screen's, as a
    // real right click would.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->mapToGlobal(at));
    QApplication::sendEvent(header, &click);
    // Reached only because the menu opens without a loop of its own; if it blocked, sendEvent
    // would not return until the menu had closed.
    QMenu *menu = viewer.window->headerMenu();
    if (!menu || !QTest::qWaitFor([&] { return menu->isVisible(); }, kStepMs))
        return nullptr;
    auto *remove = menu->findChild<QAction *>(u"pane-header-remove-terminal"_s);
    if (!remove)
        return nullptr;
    // Clicks the middle of the entry instead of triggering the action, so the menu's own mouse
    // handling is tested as well.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    if (!QTest::qWaitFor([&] { return viewer.window->removalPresentation()->isShown(); },
                         kStepMs))
        return nullptr;
    // Null if the modal shown is of another type, so the caller's check covers a wrong sheet as
    // well as a missing one.
    return qobject_cast<DesktopTerminalRemovalSheet *>(
        viewer.window->removalPresentation()->modal());
}

/// Waits until the sheet is no longer fading in, for its screenshot.
bool settled(QWidget *sheet)
{
    // Gives false if an effect is still there after the time limit.
    return QTest::qWaitFor(
        [sheet] {
            // The effect may sit on any widget around the sheet, so the whole chain of parents is
            // searched, not just the sheet.
            for (QWidget *widget = sheet; widget; widget = widget->parentWidget())
                if (widget->graphicsEffect())
                    return false;
            return true;
        },
        kStepMs);
}

} // namespace

// Each test gets a fresh daemon from init, so panes left by one test can't be seen by the next.
// The tests about another machine run a second daemon beside it.
class TerminalViewerCanvasTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        // Checked once here, with the path in the message, so that a daemon that was not built is
        // not reported as a start failure in each test.
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
        installLiveTerminalSurfaces();
    }

    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        // start() returns a failure text, and an empty optional means that the daemon is running.
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    // By now the test function has returned and its local viewer is gone, so no window is using
    // the daemon when it goes away.
    void cleanup() { m_daemon.reset(); }

    void aDetachedMirrorAndAClosedTerminalComeBackByAClick();
    void theChipsOverTheLivePaneFollowTheModel();
    void theWindowsVisibilityReachesTheLiveTerminal();
    void aPaneOfAnotherMachineShowsLiveIsRemovedAndGoesOffline();
    void aPastedImageGoesToTheOtherMachine();

private:
    std::unique_ptr<VaskelDaemon> m_daemon;
};

void TerminalViewerCanvasTest::aDetachedMirrorAndAClosedTerminalComeBackByAClick()
{
    // The shell is started before the viewer, which then has to find and select it by itself.
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(waitLive(viewer, pane));

    // The header's close detaches the mirror: its own view, whose action mirrors it again.
    QTRY_VERIFY(viewer.window->header()->closeButton()->isEnabled());
    QTest::mouseClick(viewer.window->header()->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::DetachedMirror);
    DetachedMirrorEmptyState *mirror = viewer.window->detachedMirrorState();
    QTRY_VERIFY(mirror->isVisible() && mirror->primaryButton() &&
                mirror->primaryButton()->isVisible());
    // The window's general card and the mirror's own view must be the same object, and the surface
    // behind must report exactly its rectangle.
    QCOMPARE(viewer.window->stateCard(), mirror);
    QCOMPARE(viewer.window->stateSurface()->cardRect(), mirror->geometry());
    QVERIFY(!viewer.window->closedTerminalState()->isVisible());
    shot(viewer, u"detached-mirror"_s);
    QTest::mouseClick(mirror->primaryButton(), Qt::LeftButton);
    // Waits for the same pane id as before: detaching closed only the view of the pane, and its
    // shell went on running.
    QVERIFY(waitLive(viewer, pane));
    QVERIFY(!viewer.model().detachedMirrorPaneId());
    QVERIFY(!mirror->isVisible());

    // The terminal closed: its view opens a new terminal on this machine, shown live.
    viewer.model().markTerminalClosed();
    // The test sets the closed state through the model and doesn't end the shell, so the old pane
    // may still be in the list.
    QTRY_COMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::ClosedTerminal);
    ClosedTerminalEmptyState *closed = viewer.window->closedTerminalState();
    QTRY_VERIFY(closed->isVisible() && closed->primaryButton() &&
                closed->primaryButton()->isVisible());
    QVERIFY(closed->isEnabled());
    shot(viewer, u"closed-terminal"_s);
    // Taken before the click, so that the new terminal can be told from those already there. If
    // the list holds only %0, a selection of %1 passes and %0 doesn't.
    const QList<QString> before = viewer.order();
    QTest::mouseClick(closed->primaryButton(), Qt::LeftButton);
    QVERIFY(TestSupport::waitInEventLoop(
        [&] {
            // The selection may be empty for a while between the two terminals, so it is tested
            // before it is read.
            const std::optional<QString> selected = viewer.model().selectedPaneId();
            return selected && !before.contains(*selected) &&
                   viewer.window->surfaceHost()->takesInput();
        },
        std::chrono::milliseconds(kStepMs * 2)));
    // Opening the new terminal must also take back the closed state, or its view would stay over
    // the live pane.
    QVERIFY(!viewer.model().terminalClosed());
    QVERIFY(!closed->isVisible());
    shot(viewer, u"closed-terminal-reopened"_s);
}

void TerminalViewerCanvasTest::theChipsOverTheLivePaneFollowTheModel()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    Viewer viewer(*m_daemon);
    QVERIFY(waitLive(viewer, pane));
    TerminalErrorChip *chip = viewer.window->errorChip();
    AttachmentTransferStatus *status = viewer.window->transferStatus();
    // Both start hidden, so what appears below is caused by the calls of this test.
    QVERIFY(!chip->isVisible() && !status->isVisible());

    // A failure with no transfer on show (a late one) is the composer's error.
    const auto composerError = [&viewer](const QString &text) {
        // A newly made id matches no transfer under way, which is what makes the model take the
        // failure for a late one.
        viewer.model().failAttachmentTransfer(QUuid::createUuid(), text);
    };
    // A composer error in terminal mode: the chip; a click clears it.
    composerError(u"Not sent: the pane refused the text"_s);
    QTRY_VERIFY(chip->isVisible());
    QCOMPARE(chip->message(), u"Not sent: the pane refused the text"_s);
    shot(viewer, u"error-chip"_s);
    QTest::mouseClick(chip, Qt::LeftButton);
    QTRY_VERIFY(!chip->isVisible());
    // The click has to clear the error in the model too; hiding just the chip would leave the
    // error in place to show up again.
    QVERIFY(!viewer.model().composerError());

    // A transfer shows its status and hides the chip, even when it fails.
    const QUuid generation = viewer.model().beginAttachmentTransfer(u"notes.txt"_s);
    // The id returned by the call above names this transfer. Failing it with the same id keeps the
    // message in the status, unlike the random id used earlier.
    QTRY_VERIFY(status->isVisible());
    QVERIFY(!chip->isVisible());
    shot(viewer, u"transfer-status"_s);
    viewer.model().failAttachmentTransfer(generation, u"The copy failed: disk full"_s);
    QTRY_COMPARE(status->text(), u"The copy failed: disk full"_s);
    // The chip stays hidden after the failure, so the same problem is not reported in two places.
    QVERIFY(!chip->isVisible());
    shot(viewer, u"transfer-failed"_s);
    QTest::mouseClick(status->dismissButton(), Qt::LeftButton);
    QTRY_VERIFY(!status->isVisible());
    // Dismissing the status must not bring the failure back as the composer's error.
    QVERIFY(!chip->isVisible());

    // Chat mode (raw terminal mode off): neither shows, whatever the model holds.
    viewer.defaults->setValue(u"plimsor.macTerminalRawMode"_s, false);
    composerError(u"Not sent"_s);
    // First makes sure that the model holds the error. Only then does a hidden chip show that the
    // mode hides it, and not that there is nothing to show.
    QTRY_COMPARE(viewer.model().composerError(), std::optional(u"Not sent"_s));
    QVERIFY(!chip->isVisible());
    viewer.model().beginAttachmentTransfer(u"b.png"_s);
    // The same order as for the error: the transfer exists in the model before the status is
    // checked to be hidden.
    QTRY_VERIFY(viewer.model().attachmentTransfer().has_value());
    QVERIFY(!status->isVisible());
    QVERIFY(!chip->isVisible());
    shot(viewer, u"chips-in-chat-mode"_s);
}

void TerminalViewerCanvasTest::theWindowsVisibilityReachesTheLiveTerminal()
{
    const QString pane = spawnShell(*m_daemon);
    QVERIFY(!pane.isEmpty());
    // Declared before the viewer, which gets a pointer to it, so it is destroyed after the viewer.
    MainWindowForegroundTracker tracker;
    Viewer viewer(*m_daemon, nullptr, true, &tracker);
    // Follows the top-level host widget, as that is the window that is minimised and restored.
    tracker.setWindow(&viewer.top);
    QVERIFY(waitLive(viewer, pane));
    TerminalSurfaceHost *surface = viewer.window->surfaceHost();
    QTRY_VERIFY(viewer.model().isWindowVisibleForRendering());
    // The model and the terminal are checked separately throughout, because the state has to
    // travel from the tracker through the model to the surface.
    QVERIFY(surface->appForeground());

    // Minimised: not visible, down to the terminal; restored: visible again.
    viewer.top.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(!viewer.model().isWindowVisibleForRendering());
    QTRY_VERIFY(!surface->appForeground());
    // Clearing the state undoes the minimising, and show() makes sure that the window is on screen
    // again.
    viewer.top.setWindowState(Qt::WindowNoState);
    viewer.top.show();
    QTRY_VERIFY(viewer.model().isWindowVisibleForRendering());
    QTRY_VERIFY(surface->appForeground());

    // Another page selected: the terminal is not active; back: it is.
    QVERIFY(surface->isActive());
    // The window itself stays open and visible here; only the selected page changes, which the
    // terminal tracks as being active and not as being in the foreground.
    viewer.router.select(u"crew-control"_s);
    QTRY_VERIFY(!surface->isActive());
    // Read without a wait: when the surface has become inactive, the model must already say the
    // same.
    QVERIFY(!viewer.model().isTerminalSurfaceActive());
    viewer.router.select(u"terminal-viewer"_s);
    QTRY_VERIFY(surface->isActive());
    QTRY_VERIFY(viewer.model().isTerminalSurfaceActive());
    shot(viewer, u"visible-again"_s);
}

void TerminalViewerCanvasTest::aPaneOfAnotherMachineShowsLiveIsRemovedAndGoesOffline()
{
    // Machine B, with its own relay and daemon. The daemon from init stays the viewer's local one,
    // so a pane of B can only be reached through the relay.
    RemoteMachine machine;
    QVERIFY(machine.ready());
    QTRY_VERIFY_WITH_TIMEOUT(machine.relayStatus().value("connected"_L1).toBool(), kStepMs);
    // A missing id reads as 0, so both have to be positive before they are used to sign in and to
    // choose the target.
    QTRY_VERIFY_WITH_TIMEOUT(machine.relayStatus().value("daemonId"_L1).toInteger() > 0 &&
                                 machine.relayStatus().value("userId"_L1).toInteger() > 0,
                             kStepMs);
    const qint64 userId = machine.relayStatus().value("userId"_L1).toInteger();
    const qint64 daemonId = machine.relayStatus().value("daemonId"_L1).toInteger();
    const QString pane = spawnShell(machine.daemon);
    // A second pane that is never touched; it shows later that the removal took only the chosen
    // one.
    const QString other = spawnShell(machine.daemon);
    QVERIFY(!pane.isEmpty() && !other.isEmpty());
    // A random number from 0 to 999999 makes the text unique to this run, for example
    // "on-machine-b-4711".
    const QString marker = u"on-machine-b-"_s + QString::number(QRandomGenerator::global()->bounded(1000000));
    QVERIFY(machine.daemon.tmux({u"send-keys"_s, u"-t"_s, pane, u"echo "_s + marker, u"Enter"_s}));

    RelayViewer viewer(*m_daemon, machine, userId);
    viewer.machines.setTarget(MachineTarget::remote(daemonId, u"B"_s));
    // The switch of machine comes first, then the list, then the selection: a pane of B can be
    // selected only once B's list has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().appliedMachine().isLocal(), kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().paneList().contains(pane), kStepMs);
    viewer.model().selectPane(pane, PaneSelectionReason::UserOpen);
    // The other machine's pane attaches through the relay and takes input.
    QVERIFY(waitLive(viewer, pane));
    QCOMPARE(viewer.window->canvas(), TerminalViewerWindow::Canvas::Live);
    // Its text reaches the page.
    QVERIFY(machine.daemon.tmux({u"send-keys"_s, u"-t"_s, pane, u"echo again-"_s + marker,
                                 u"Enter"_s}));
    // Declared outside the wait so that on failure the message shows the last text read from the
    // page.
    QString text;
    QVERIFY2(TestSupport::waitInEventLoop(
                 [&] {
                     // Read anew on each try, since the output arrives some time after the keys
                     // were sent. The typed command contains the marker as well, and either copy
                     // shows that text from B gets through.
                     text = pageText(viewer.window->surfaceHost());
                     return text.contains(u"again-"_s + marker);
                 },
                 std::chrono::milliseconds(kStepMs)),
             qPrintable(text));
    shot(viewer, u"remote-pane-live"_s);

    // Removed through the sheet: only that pane goes from machine B.
    DesktopTerminalRemovalSheet *sheet = openRemovalSheet(viewer);
    QVERIFY(sheet);
    // Makes sure that the sheet is about the pane meant here, before the confirming click really
    // ends it.
    QCOMPARE(viewer.model().terminalRemoval()->paneId(), pane);
    // The button can be disabled at first, and a click on a disabled button would do nothing.
    QTRY_VERIFY_WITH_TIMEOUT(sheet->confirmButton()->isEnabled(), kStepMs);
    QVERIFY(settled(sheet));
    shot(viewer, u"remote-removal-sheet"_s);
    QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
    // The sheet's error line goes into the message, so a refused removal names its reason.
    QTRY_VERIFY2_WITH_TIMEOUT(viewer.model().terminalRemoval()->applied(),
                              qPrintable(sheet->errorLine()->text()), kStepMs);
    QVERIFY(!tmuxPanes(machine.daemon).contains(pane));
    // Also shows that the list was really read: an empty one would satisfy the check above, but
    // not this one.
    QVERIFY(tmuxPanes(machine.daemon).contains(other));
    shot(viewer, u"remote-removal-done"_s);
    QTest::mouseClick(sheet->secondaryButton(), Qt::LeftButton);
    // The removal stays in the model after it was applied, so that the sheet can show its result;
    // the click on the second button ends it.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().terminalRemoval(), kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().paneList().contains(pane), kStepMs);

    // Machine B's daemon stops: the canvas says the machine is offline.
    QVERIFY(!machine.daemon.stop());
    // Two outcomes are accepted, the offline canvas or a notice over the live pane. The limit is
    // 60 s because the loss of the machine has to be noticed through the relay.
    QTRY_VERIFY_WITH_TIMEOUT(viewer.window->canvas() == TerminalViewerWindow::Canvas::Offline ||
                                 viewer.window->connectionNotice()->isVisible(),
                             kStepMs * 3);
    // Writes to the test log which of the two was shown, as the check above accepts both.
    qInfo("machine B offline shown as %s",
          viewer.window->canvas() == TerminalViewerWindow::Canvas::Offline ? "the offline canvas"
                                                                           : "the live notice");
    shot(viewer, u"remote-machine-offline"_s);
}

void TerminalViewerCanvasTest::aPastedImageGoesToTheOtherMachine()
{
    RemoteMachine machine;
    QVERIFY(machine.ready());
    QTRY_VERIFY_WITH_TIMEOUT(machine.relayStatus().value("daemonId"_L1).toInteger() > 0 &&
                                 machine.relayStatus().value("userId"_L1).toInteger() > 0,
                             kStepMs);
    const qint64 userId = machine.relayStatus().value("userId"_L1).toInteger();
    const qint64 daemonId = machine.relayStatus().value("daemonId"_L1).toInteger();
    const QString pane = spawnShell(machine.daemon);
    QVERIFY(!pane.isEmpty());
    RelayViewer viewer(*m_daemon, machine, userId);
    viewer.machines.setTarget(MachineTarget::remote(daemonId, u"B"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().appliedMachine().isLocal(), kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(viewer.model().paneList().contains(pane), kStepMs);
    viewer.model().selectPane(pane, PaneSelectionReason::UserOpen);
    QVERIFY(waitLive(viewer, pane));
    // Wrapped lines are joined because the pattern below allows no break inside the path, and a
    // long path can run over the pane's width.
    const auto joined = [&] {
        return machine.daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, pane})
            .value_or(QString());
    };

    // The burst shows at once; machine B stores the PNG and types its path into the pane.
    QImage picture(31, 17, QImage::Format_RGB32);
    // The size of 31 by 17 pixels is unusual enough to recognise the picture again when the stored
    // file is read back.
    picture.fill(QColor(0x80, 0x30, 0xa0));
    // Not deleted here because the clipboard takes ownership of the data.
    auto *image = new QMimeData;
    image->setImageData(picture);
    QGuiApplication::clipboard()->setMimeData(image);
    viewer.window->surfaceHost()->focusTerminal();
    // The key goes to whatever widget has the focus, so the focus must be inside the viewer's
    // window first; with no focus widget the test is false and waits on.
    QTRY_VERIFY(viewer.window->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V,
                    Qt::ControlModifier | Qt::ShiftModifier);
    // Checked with no wait, so the transfer must have begun while the key press was being handled,
    // before anything was uploaded.
    QVERIFY(viewer.model().attachmentTransfer().has_value());
    QCOMPARE(viewer.model().attachmentTransfer()->name, u"image.png"_s);
    QVERIFY(viewer.model().attachmentTransfer()->isRemote);
    // Matches an absolute path without blanks that ends in .png. In "$ /tmp/a/image.png" it
    // captures "/tmp/a/image.png".
    const QRegularExpression stored(u"(/\\S*\\.png)"_s);
    // On failure the message gives the drop status and the pane's text, which shows whether the
    // upload was refused or the path never typed.
    QTRY_VERIFY2_WITH_TIMEOUT(stored.match(joined()).hasMatch(),
                              qPrintable(viewer.window->dropStatus()->text() + u" | "_s +
                                         joined()),
                              kStepMs);
    const QString path = stored.match(joined()).captured(1);
    // The path must not come from a vaskel-paste directory, since the picture is to be stored by
    // machine B.
    QVERIFY2(!path.contains(u"/vaskel-paste/"_s), qPrintable(path));
    // B's daemon runs on this same computer, so its file can be opened directly. Reading it proves
    // that a whole PNG of the right size arrived, not just a path.
    QCOMPARE(QImageReader(path).read().size(), picture.size());
    QTRY_COMPARE(viewer.window->dropStatus()->text(), QString());
    // Uploaded, the chip no longer says it is uploading.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().attachmentTransfer() ||
                                 viewer.model().attachmentTransfer()->phase ==
                                     TerminalViewerModel::AttachmentTransfer::Phase::Attached,
                             kStepMs);
    shot(viewer, u"remote-image-pasted"_s);
}

// The moc code for a class defined in a source file has to be included in that same file, after
// the class.
WEBENGINE_TEST_MAIN(TerminalViewerCanvasTest)
#include "TerminalViewerCanvasTest.moc"
