// The terminal viewer window signed in and paired to the development relay: an agent in a real
// pane asks through the daemon's hook, the sidebar counts the question, the dock shows it, a
// click answers it and the pane prints the answer.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"
#include "TerminalViewerFixture.h"
#include "TerminalViewerRelayMachine.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "GlassChrome/GlassButton.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalAgentAskCard.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalAnsweredAskDock.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using DevRelayFixture::DevRelay;
using RelayClientCore::RelayClient;
using namespace VaskelDesktop;

namespace {

// Upper limit in milliseconds for a single wait, 20 s. The waits end as soon as their condition
// holds, so the full time is spent only when a step fails.
constexpr int kStepMs = 20000;

/// The viewer window of `daemon`'s computer, signed in as `account` against `relay`.
struct Viewer
{
    // The bearer is a callback, so a test decides what session the relay sees: the console's real
    // one, or an empty optional for a missing session. The account id is passed separately and may
    // differ on purpose from the one the daemon is linked to.
    Viewer(VaskelDaemon &daemon, QUrl relay, std::function<std::optional<QString>()> bearer,
           qint64 accountId)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s))),
          router(nullptr, &machines)
    {
        // Chat mode, so the answered question shows in the live column.
        defaults->setValue(u"plimsor.macTerminalRawMode"_s, false);
        // Done before the model is built below, so the model starts with the account already
        // signed in.
        account.markSignedIn(accountId);
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = defaults;
        // The address is captured by value, because the callback outlives this constructor's
        // parameter.
        env.relayBaseUrl = [relay] { return relay; };
        env.relayBearer = [bearer](const QUrl &) { return bearer(); };
        // Reports a stored token whatever the bearer gives, so the missing-session case is told
        // apart by the empty bearer alone.
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return true; };
        // Replaces any requested pause by 100 ms, so a pause of 5 s also takes 100 ms and retries
        // fit into the test's time limit. The stop token is passed on so that a pause can still be
        // cancelled.
        env.sleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(100ms, stop);
        };
        env.askSleep = env.sleep;
        env.badges = &badges;
        env.askPreferences = defaults;
        env.demoPreset = [] { return false; };
        // The environment takes a raw pointer to the history, so this struct owns it and keeps it
        // until after the window is closed.
        history = std::make_unique<ComposerDeliveryHistory>(defaults);
        env.deliveryHistory = history.get();
        TerminalViewerWindow::Objects objects;
        objects.model = std::make_unique<TerminalViewerModel>(daemon.client(), &session, env);
        objects.router = &router;
        objects.bus = &bus;
        objects.machines = &machines;
        objects.defaults = defaults;
        const ControlPlaneCore::ControlPlaneClient client = daemon.client();
        // The client is copied into the factory, which may run long after this constructor has
        // returned. Each web view gets a coordinator of its own, with a transport that talks
        // straight to the local daemon.
        objects.coordinatorFactory = [client](const MacRealTerminalWebView &view) {
            auto coordinator = std::make_unique<MacRealTerminalCoordinator>(view);
            coordinator->setTransportFactory(
                MacRealTerminalCoordinator::localTransportFactory(client));
            return coordinator;
        };
        // Selected before the window is hosted, so the viewer is the current page from its first
        // moment.
        router.select(u"terminal-viewer"_s);
        // The window takes over the model along with the other objects, so from here on the model
        // is reached through the window only.
        window = TerminalViewerFixture::hostViewerWindow(top, std::move(objects), QSize(1100, 680));
    }

    // Runs before any member is destroyed. The window holds plain pointers to the router, bus,
    // machine store and others below, so it has to be closed while they still exist.
    ~Viewer()
    {
        TerminalViewerFixture::closeViewerWindow(window);
    }

    TerminalViewerModel &model() const { return window->model(); }
    // Gives null when no child has the name. The tests use that both to wait for a badge to appear
    // and to prove that it has gone.
    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    // Declared first because the settings file lies in it: the constructor needs its path to
    // create the settings, and members are destroyed in reverse order, so the directory is deleted
    // last.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    SidebarBadgeCounts badges;
    MainWindowRouter router;
    TerminalFocusBus bus;
    std::unique_ptr<ComposerDeliveryHistory> history;
    // Declared after the objects the window points to, so the host widget is destroyed before
    // them.
    QWidget top;
    TerminalViewerWindow *window = nullptr;
};

void shot(const Viewer &viewer, const QString &name)
{
    // Handling one round of events can post new ones, such as a repaint after a layout, so several
    // rounds run before the picture is taken.
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // The cast is needed because the viewer comes in as const while the screenshot call takes a
    // mutable widget. The name is prefixed, so "ask-dock-live" is saved as "viewer-ask-dock-live".
    WebEngineTest::saveScreenshot(const_cast<QWidget *>(&viewer.top), u"viewer-"_s + name);
}

} // namespace

// The tests share one relay, one daemon and one pane, set up once, while each test builds its own
// Viewer. Text printed in the pane by an earlier test can therefore still be on its screen in a
// later one.
class TerminalViewerAskDockTest : public QObject
{
    Q_OBJECT

private slots:
    // Prepares what the tests share. A skip or a failure here keeps Qt Test from running any of
    // the test functions, so they may rely on the ids being set.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        installLiveTerminalSurfaces();
        m_remote = std::make_unique<TerminalViewerRelayMachine::RemoteMachine>();
        QVERIFY2(m_remote->ready(), qPrintable(m_remote->failure));
        // A failed check inside a helper leaves only that helper, not this function, so the
        // failure has to be asked for before going on.
        if (QTest::currentTestFailed())
            return;
        // The daemon's link comes up, then names the account the console signed up.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool() &&
                                     relayStatus().value("userId"_L1).toInteger() > 0,
                                 kStepMs);
        // Read after the wait above has seen a positive id, so it can't be the 0 of a link that is
        // not up yet.
        m_userId = relayStatus().value("userId"_L1).toInteger();

        const auto spawned = awaitResult(m_remote->daemon.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        // Two layers are unwrapped: the result of waiting and the result of the call itself. Both
        // were checked in the line above.
        m_paneId = **spawned;
    }

    void cleanup() { flushTerminalDiagLog(); }

    void aPaneAsksAndTheDockAnswersIt()
    {
        Viewer viewer(m_remote->daemon, m_remote->relay.url(), [this] { return m_remote->console->bearer(); }, m_userId);
        // The test doesn't select the pane itself: the viewer has to find the daemon's pane and
        // pick it on its own.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_paneId),
                                  kStepMs);
        // The source of questions has to exist before the agent asks, so the question is seen by a
        // viewer that is already listening.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model().agentAskSource(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.window->expandedGroupId().has_value(), kStepMs);
        // The group's id is part of the badge's object name, which is how the badge is looked up
        // below.
        const QString group = *viewer.window->expandedGroupId();

        // The agent in the pane asks through the daemon's hook.
        const QString ask =
            u"echo '{\"questions\":[{\"question\":\"Which colour?\",\"options\":[{\"label\":"
            u"\"red\"},{\"label\":\"teal (Recommended)\",\"description\":\"calmer\"}]}]}' | "
            u"'%1' agent-ask --pane \"$TMUX_PANE\"; echo \"asked-$?\""_s
                .arg(DaemonFixture::daemonProgram());
        // Typed into the pane's shell, which fills in $TMUX_PANE, so the question carries the
        // pane's own id. The second command runs only once the hook has ended and prints its exit
        // status, for example "asked-0".
        QVERIFY(awaitResult(m_remote->daemon.client().send(m_paneId, ask)).has_value());

        // Badge 1 on the pane's group (its row carries none); the dock shows the question.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.find<QLabel>(u"group-ask-badge-"_s + group), kStepMs);
        QCOMPARE(viewer.find<QLabel>(u"group-ask-badge-"_s + group)->text(), u"1"_s);
        QVERIFY(!viewer.find<QLabel>(u"pane-ask-badge-"_s + m_paneId));
        // Both parts are waited for together, because the card is used right below and is null
        // while no question is shown.
        QTRY_VERIFY_WITH_TIMEOUT(
            viewer.window->askDock()->isVisible() && viewer.window->askDock()->card(), kStepMs);
        AgentAskCardView *card = viewer.window->askDock()->card();
        // Kept now because the card goes away with the answer, while the id is needed at the end
        // to check the dismissal.
        const QString askId = card->ask().id;
        QCOMPARE(card->ask().paneId, m_paneId);
        QVERIFY(card->findChild<QLabel *>(u"agent-ask-question"_s));
        QCOMPARE(card->findChild<QLabel *>(u"agent-ask-question"_s)->text(), u"Which colour?"_s);
        shot(viewer, u"ask-dock-live"_s);

        // The sidebar click on the asking pane focuses its question.
        QTest::mouseClick(viewer.find<QAbstractButton>(u"pane-row-"_s + m_paneId),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.window->askDock()->card() &&
                                     viewer.window->askDock()->card()->isFocused(),
                                 kStepMs);
        // Fetched again because the wait checked the card the dock holds now, which need not be
        // the one fetched earlier.
        card = viewer.window->askDock()->card();

        // A click on an option answers it: the pane prints the label, the card and badges go.
        QAbstractButton *teal = card->control(u"agent-ask-option-0-1"_s);
        // The control's name ends in the question and option indexes, both counted from 0: 0-1 is
        // the second option of the first question, "teal (Recommended)".
        QVERIFY(teal);
        QTest::mouseClick(teal, Qt::LeftButton);
        // Reads the pane from tmux rather than from the viewer, so the answer is proved to have
        // reached the shell. If tmux fails the text is empty, and a wait using it simply tries
        // again.
        const auto screen = [this] {
            return m_remote->daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, m_paneId})
                .value_or(QString());
        };
        // The command typed above contains the label too, so the pattern asks for a line holding
        // nothing else. The -J option joins wrapped lines, which keeps a piece of the long command
        // from looking like such a line.
        const QRegularExpression printed(u"^teal \\(Recommended\\)$"_s,
                                         QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(printed), kStepMs);
        // The typed command holds "asked-$?", so "asked-0" can only come from its output and shows
        // that the hook ended with status 0.
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(u"asked-0"_s), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.window->askDock()->isHidden(), kStepMs);
        // Checked without a wait: once the dock is hidden, the model must hold no card any more.
        QVERIFY(viewer.model().agentAskCards().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.find<QLabel>(u"group-ask-badge-"_s + group), kStepMs);

        // The answer comes back from the relay into the live column's answered dock.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.window->answeredDock()->showsAnswers() &&
                                     viewer.window->answeredDock()->isVisible(),
                                 kStepMs);
        // There is one question, so the first selection is its answer. The label is kept whole,
        // with the "(Recommended)" part.
        QCOMPARE(viewer.window->answeredDock()->currentAnswer()->selections.first().labels,
                 QStringList{u"teal (Recommended)"_s});
        shot(viewer, u"ask-answered-dock"_s);

        // Changed in the dock while the agent allows it: the relay keeps the new choice.
        MacAnsweredAgentAskDock *answeredDock = viewer.window->answeredDock();
        // The content is tested before its button, as either can still be null while the answered
        // dock is being filled.
        QTRY_VERIFY_WITH_TIMEOUT(answeredDock->content() &&
                                     answeredDock->content()->changeButton(),
                                 kStepMs);
        QTest::mouseClick(answeredDock->content()->changeButton(), Qt::LeftButton);
        // The options appear only after the click on the change button. Indexes 0, 0 mean the
        // first question's first option, "red".
        QTRY_VERIFY_WITH_TIMEOUT(answeredDock->content()->optionButton(0, 0), kStepMs);
        shot(viewer, u"ask-answered-dock-change"_s);
        QTest::mouseClick(answeredDock->content()->optionButton(0, 0), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(answeredDock->currentAnswer()->selections.first().labels,
                                  QStringList{u"red"_s}, kStepMs);
        // The failure is looked at only after sending has ended, since while it is under way there
        // is no outcome to check.
        QTRY_VERIFY_WITH_TIMEOUT(!answeredDock->content()->isSubmitting(), kStepMs);
        QVERIFY(!answeredDock->content()->failure());

        // Its close button puts it away.
        QAbstractButton *close = viewer.window->answeredDock()->content()->closeButton();
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.window->answeredDock()->isHidden(), kStepMs);
        // The dismissal is remembered by the question's id, the one saved before the card went
        // away.
        QVERIFY(viewer.window->dismissedAnswers().contains(askId));
    }

    void theCanvasNamesTheAccountProblem_data()
    {
        // Tells the two rows apart: false leaves the viewer on this computer's daemon, true points
        // it at a machine reached through the relay.
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("action");
        // The expected texts are built from the brand's own display name, so they follow it if it
        // changes.
        const QString name = QString(BrivaneCore::BrandKit::displayName);
        QTest::newRow("this computer's daemon under another account")
            << false << u"This Mac is signed in as a different account"_s
            << u"This Mac's "_s + name +
                   u" daemon is connected under a different account than the one signed into "
                   u"this app. Switch accounts or re-pair the daemon, then retry."_s
            << u"Retry"_s;
        QTest::newRow("another machine with no relay session")
            << true << u"Signed out"_s
            << u"Your saved "_s + name +
                   u" session is unavailable. Sign in again to view this Mac's agents."_s
            << u"Sign In\u2026"_s;
    }

    // Brings the viewer into each account problem, compares the card's texts with the row, then
    // clicks its button. The same button leads to different places: signing in for the remote row,
    // another try for the local one.
    void theCanvasNamesTheAccountProblem()
    {
        QFETCH(bool, remote);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, action);
        // Remotely the relay refuses the missing session; here the daemon's link names another
        // account than the one signed in.
        Viewer viewer(m_remote->daemon, m_remote->relay.url(), [] { return std::optional<QString>(); },
                      remote ? m_userId : m_userId + 1000);
        // Only the remote row needs a target. The local row differs by account already: if the
        // daemon is linked as 7, the viewer is signed in as 1007.
        if (remote) {
            const qint64 daemonId = relayStatus().value("daemonId"_L1).toInteger();
            // A missing id reads as 0, which would point the viewer at no real machine.
            QVERIFY(daemonId > 0);
            viewer.machines.setTarget(MachineTarget::remote(daemonId, u"B"_s));
        }
        const auto expected = remote ? TerminalViewerWindow::Canvas::SignedOut
                                     : TerminalViewerWindow::Canvas::AccountMismatch;
        QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), expected, kStepMs);
        // Fetched after the canvas has settled, because which card is current depends on the
        // canvas.
        SurfaceEmptyState *card = viewer.window->stateCard();
        QTRY_VERIFY_WITH_TIMEOUT(card->isVisible(), kStepMs);
        QCOMPARE(card->content().title, title);
        QCOMPARE(card->content().message, message);
        QCOMPARE(card->content().actionTitle, action);
        // With an account problem no pane may be listed, even though the daemon has one running.
        QVERIFY(viewer.model().paneList().panes().isEmpty());
        // The sidebar settles too: no roster comes, so it does not say it is connecting.
        QTRY_COMPARE(viewer.window->sidebar()->listState(), u"withheld"_s);
        shot(viewer, remote ? u"signed-out"_s : u"account-mismatch"_s);

        QVERIFY(card->primaryButton());
        QTest::mouseClick(card->primaryButton(), Qt::LeftButton);
        if (remote) {
            // Signing in is another page of the main window, so the click shows in the router and
            // not in this window's canvas.
            QTRY_COMPARE_WITH_TIMEOUT(viewer.router.selectedSurface(), u"sign-in"_s, kStepMs);
        } else {
            // Retrying asks the daemon again; the account is still another one.
            QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), expected, kStepMs);
            // The retry must not let the other account's panes in either.
            QVERIFY(viewer.model().paneList().panes().isEmpty());
        }
    }

    // One daemon plays both computers here: the viewer's local one through its client, and machine
    // "B" through its id at the relay. The pane therefore has the same id on both sides.
    void aFileDroppedOnTheWindowGoesToTheOtherMachine()
    {
        Viewer viewer(m_remote->daemon, m_remote->relay.url(), [this] { return m_remote->console->bearer(); }, m_userId);
        const qint64 daemonId = relayStatus().value("daemonId"_L1).toInteger();
        QVERIFY(daemonId > 0);
        viewer.machines.setTarget(MachineTarget::remote(daemonId, u"B"_s));
        // Has to come first. The pane has the same id locally, so the selection below would also
        // match before the switch to the other machine.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().appliedMachine().isLocal(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_paneId),
                                  kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().remoteConnection(),
                                  ControlPlaneCore::ConnectionState::connected(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.window->canvas(), TerminalViewerWindow::Canvas::Live,
                                  kStepMs);
        // Sends the enter and drop events a real drag would bring and returns whether both were
        // accepted. sendEvent returns after delivery, so the mime data may live on the stack.
        const auto drop = [&](const QString &path) {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(path)});
            QWidget *target = viewer.window;
            // Aims at the middle of the terminal, given in the window's coordinates because the
            // window receives the events.
            const QPoint point = viewer.window->surfaceHost()->mapTo(
                target, viewer.window->surfaceHost()->rect().center());
            QDragEnterEvent enter(point, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(target, &enter);
            QDropEvent dropped(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton,
                               Qt::NoModifier);
            QApplication::sendEvent(target, &dropped);
            return enter.isAccepted() && dropped.isAccepted();
        };
        const auto joined = [this] {
            return m_remote->daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, m_paneId})
                .value_or(QString());
        };

        // Over the upload limit: refused by its size, said under the composer.
        QTemporaryDir files;
        QFile big(files.filePath(u"big.bin"_s));
        // The file is made large by setting its size, with no content written: 4 * 1024 * 1024
        // bytes, which the message below shows as 4.0 MB.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(4LL * 1024 * 1024));
        big.close();
        // The drop itself is accepted; the refusal comes afterwards as text in the drop status.
        QVERIFY(drop(big.fileName()));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.window->dropStatus()->text(),
                                  u"The file is 4.0 MB, over the 3.0 MB upload limit."_s, kStepMs);
        shot(viewer, u"remote-drop-refused"_s);

        // Under it: uploaded to B's daemon, which types the stored path into the pane.
        QFile small(files.filePath(u"dropped-on-window.txt"_s));
        // "notes" and the line break make 6 bytes, so any other count means that the file was not
        // written in full.
        QVERIFY(small.open(QIODevice::WriteOnly) && small.write("notes\n") == 6);
        small.close();
        QVERIFY(drop(small.fileName()));
        // Only the file name is looked for, since the directory is chosen by the daemon. The
        // joined lines matter here, as a long path can wrap in the pane.
        QTRY_VERIFY2_WITH_TIMEOUT(joined().contains(u"dropped-on-window.txt"_s),
                                  qPrintable(joined()), kStepMs);
        // The upload must also clear the refusal left by the large file.
        QTRY_COMPARE(viewer.window->dropStatus()->text(), QString());
        shot(viewer, u"remote-drop-uploaded"_s);
    }

private:
    // A key missing from this object reads as false or 0, so the waits on it treat an unfinished
    // link as not ready.
    QJsonObject relayStatus() const { return m_remote->relayStatus(); }

    /// The relay and this test's daemon, paired to it.
    std::unique_ptr<TerminalViewerRelayMachine::RemoteMachine> m_remote;
    // The account the daemon is linked to; 0 until initTestCase has read it.
    qint64 m_userId = 0;
    QString m_paneId;
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
WEBENGINE_TEST_MAIN(TerminalViewerAskDockTest)
#include "TerminalViewerAskDockTest.moc"
