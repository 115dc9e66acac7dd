// The viewer window's pane header with this computer's daemon and a second one paired through
// the development relay: this machine's processor and memory from /proc, the other's from the
// relay's snapshots and gone 45 s after the last one, none below 540 points, and the header's
// machine switcher moving the page to the other machine.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"
#include "TerminalViewerFixture.h"
#include "TerminalViewerRelayMachine.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "Machines/GlobalMachineSwitcherControl.h"
#include "Machines/MyMacsStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/PaneHeaderBadges.h"
#include "Terminal/TerminalHostUsage.h"
#include "Terminal/TerminalPaneHeaderBar.h"
#include "Terminal/TerminalViewerWindow.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QAction>
#include <QJsonObject>
#include <QMenu>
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

constexpr int kStepMs = TerminalViewerFixture::kViewerStepMs;
// Anchored at both ends, so it takes only the full readout: "cpu 7% · mem 41%" matches, while the
// memory-only "mem 41%" does not. Waiting for a match therefore also waits for the processor
// figure.
const QRegularExpression kUsage(u"^cpu \\d{1,3}% \u00b7 mem \\d{1,3}%$"_s);

/// The viewer window of this computer's daemon, signed in against the relay, with the
/// account's machines in its header's switcher and a clock the test moves.
struct Viewer
{
    // `console` lists the account's machines and supplies the model's bearer, while `usageRelay`
    // is handed only to the header's readout. Passing two different clients lets a test disturb
    // the readout's stream and leave the rest signed in.
    Viewer(VaskelDaemon &daemon, QUrl relay, std::shared_ptr<RelayClient> console,
           std::shared_ptr<RelayClient> usageRelay, qint64 accountId)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s))),
          macs(MyMacsStore::relayFetch([console] { return console; }), {}),
          router(nullptr, &machines)
    {
        // Done before the model is built, so the model starts with a signed-in account. The id
        // must be the user that both daemons were paired under.
        account.markSignedIn(accountId);
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = defaults;
        env.relayBaseUrl = [relay] { return relay; };
        // Asks the console client again at each call, so a bearer that changes later is picked up.
        env.relayBearer = [console](const QUrl &) { return console->bearer(); };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return true; };
        // Ignores the requested length: a wait the model asks for here lasts 100 ms, however long
        // it was meant to be, but still ends early through its stop token.
        env.sleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(100ms, stop);
        };
        env.askSleep = env.sleep;
        env.tmuxSources = &tmuxSources;
        env.demoPreset = [] { return false; };
        history = std::make_unique<ComposerDeliveryHistory>(defaults);
        // A plain pointer into this struct, like the stores above. Ownership stays with the
        // viewer, so the window and its model must be gone before these members are.
        env.deliveryHistory = history.get();
        TerminalViewerWindow::Objects objects;
        objects.model = std::make_unique<TerminalViewerModel>(daemon.client(), &session, env);
        objects.router = &router;
        objects.bus = &bus;
        objects.machines = &machines;
        objects.defaults = defaults;
        objects.tmuxSources = &tmuxSources;
        objects.compactTeams = &compactTeams;
        objects.relay = [usageRelay] { return usageRelay; };
        objects.machinePickerStore = &macs;
        // Looks at `now` on each call, so a test moves the header's time by assigning the member.
        // It captures `this`, which ties the window to this very object: a viewer must not be
        // copied or moved.
        objects.hostUsageClock = [this] { return now ? *now : QDateTime::currentDateTimeUtc(); };
        const ControlPlaneCore::ControlPlaneClient client = daemon.client();
        // The client is captured by value because the factory is kept in `objects` and can run
        // after this constructor has returned.
        objects.coordinatorFactory = [client](const MacRealTerminalWebView &view) {
            auto coordinator = std::make_unique<MacRealTerminalCoordinator>(view);
            coordinator->setTransportFactory(
                MacRealTerminalCoordinator::localTransportFactory(client));
            return coordinator;
        };
        // Comes last, since it moves `objects` away and shows the window, which from then on uses
        // the members wired above.
        window = TerminalViewerFixture::hostViewerWindow(top, std::move(objects));
    }

    ~Viewer()
    {
        // Deletes the window by hand while the router, bus, stores and history still exist, and
        // runs the event loop so that deferred work finds them alive. Left to member destruction,
        // the window would go with `top`, without those event rounds.
        TerminalViewerFixture::closeViewerWindow(window);
    }

    TerminalViewerModel &model() const { return window->model(); }
    TerminalPaneHeaderBar *header() const { return window->header(); }

    // Members are built in this order and destroyed in reverse, and the constructor relies on it:
    // `defaults` takes a path inside `dir`, and `router` takes the address of `machines`. Keep
    // each one below what it uses.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    ActiveMachineStore machines;
    MyMacsStore macs;
    AccountSession account;
    StartupPresentationGate gate;
    MainWindowRouter router;
    TerminalFocusBus bus;
    CompactRailTeamStore compactTeams;
    TerminalViewerFixture::CountingTmuxSources tmuxSources;
    std::unique_ptr<ComposerDeliveryHistory> history;
    /// The header readout's time while set; the system's otherwise.
    std::optional<QDateTime> now;
    QWidget top;
    TerminalViewerWindow *window = nullptr;
};

// Saves a picture of the whole top-level window. The event rounds come first so that pending
// layout and paint work reaches the picture. The cast is needed because a const viewer makes its
// `top` const too.
void shot(const Viewer &viewer, const QString &name)
{
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    WebEngineTest::saveScreenshot(const_cast<QWidget *>(&viewer.top), u"viewer-header-"_s + name);
}

/// Clicks `widget` in its middle with the mouse.
void click(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

// The relay, both daemons and one shell on each are set up once and shared by the tests. Each test
// builds its own viewer, so preferences, the chosen machine and the clock do not carry over from
// one to the next.
class TerminalViewerHeaderTest : public QObject
{
    Q_OBJECT

private slots:
    // The order matters: the second machine brings the relay and the signed-in console, and this
    // computer's daemon needs both to be paired. Only then are the ids read and the shells
    // started.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_remote = std::make_unique<TerminalViewerRelayMachine::RemoteMachine>();
        QVERIFY2(m_remote->ready(), qPrintable(m_remote->failure));
        // A check that fails inside a called function returns only from that function, so the
        // failure has to be asked for here to stop the setup. The same holds after the pairing
        // below.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_here.isValid());
        const auto started = m_here.start();
        // `start` returns a reason on failure and nothing on success, hence the negation.
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
        // This computer's daemon belongs to the same account, or the viewer shows none of it.
        const auto code = awaitResult(m_remote->console->pairCodeInit(std::nullopt));
        QVERIFY(code && code->has_value());
        RelayPairingFixture::pairDaemon((**code).code, m_remote->relay.url(), m_here);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus(m_here).value("connected"_L1).toBool(), kStepMs);
        QJsonObject status;
        // Keeps polling until the status has a user id as well as a connection. The last object
        // polled stays in `status`, and both ids are read from it.
        QVERIFY(QTest::qWaitFor(
            [&] {
                status = relayStatus(m_remote->daemon);
                return status.value("connected"_L1).toBool() && status.contains("userId"_L1);
            },
            kStepMs));
        m_daemonId = status.value("daemonId"_L1).toInteger();
        m_userId = status.value("userId"_L1).toInteger();
        // A missing or non-numeric id reads as 0, so this also catches a status without one.
        QVERIFY(m_daemonId > 0);
        for (auto [daemon, pane] : {std::pair{&m_here, &m_herePane}, {&m_remote->daemon, &m_remotePane}}) {
            // Two layers to unwrap: the outer one is empty when no answer came within 40 s, the
            // inner one holds either the pane id or the daemon's error.
            const auto spawned = awaitResult(daemon->client(30s).spawnShell(), 40s);
            QVERIFY(spawned && spawned->has_value());
            *pane = **spawned;
        }
    }

    void cleanupTestCase()
    {
        (void)m_here.stop();
        (void)m_remote->daemon.stop();
    }

    void thisMachinesUsageShowsOnlyWhenWide()
    {
        Viewer viewer(m_here, m_remote->relay.url(), m_remote->console, m_remote->console, m_userId);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_herePane),
                                  kStepMs);
        TerminalPaneHeaderBar *header = viewer.header();
        // Memory at once, the processor load from the second sample, 5 s on.
        QTRY_VERIFY_WITH_TIMEOUT(header->usageText().startsWith(u"mem "_s) ||
                                     kUsage.match(header->usageText()).hasMatch(),
                                 kStepMs);
        QTRY_VERIFY2_WITH_TIMEOUT(kUsage.match(header->usageText()).hasMatch(),
                                  qPrintable(header->usageText()), kStepMs);
        QVERIFY(TerminalPaneHeaderBar::isPlaced(header->paneIdBadge()));
        shot(viewer, u"this-machine"_s);

        // Narrower than 540 points: the readout goes, the pane's number stays.
        viewer.top.resize(740, 640);
        // 740 is the width of the top-level window, not of the header, so the test waits until the
        // header itself reports that the readout no longer fits.
        QTRY_VERIFY(!header->fitsHostUsage());
        // Compared without waiting: once the header says the readout does not fit, its text must
        // already be empty and its sampling stopped.
        QCOMPARE(header->usageText(), QString());
        QVERIFY(!header->usage()->isRunning());
        QVERIFY(TerminalPaneHeaderBar::isPlaced(header->paneIdBadge()->parentWidget()));
        shot(viewer, u"below-540"_s);
        viewer.top.resize(1100, 640);
        // Accepts text of either form, since sampling starts over and the first label may hold
        // memory alone.
        QTRY_VERIFY_WITH_TIMEOUT(!header->usageText().isEmpty(), kStepMs);
    }

    void theSwitcherMovesToTheOtherMachineWhoseReadingsGoStale()
    {
        // The readout's own relay client, so its token can change under it alone.
        auto tokens = std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(
            m_remote->console->bearer());
        const auto usageRelay = RelayClient::create(
            m_remote->relay.url(), RelayClient::Credential::keychain(), &m_remote->session, tokens,
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_remote->deviceId));
        Viewer viewer(m_here, m_remote->relay.url(), m_remote->console, usageRelay, m_userId);
        // Freezes the header's clock before any reading arrives, so that a reading's stamp can be
        // compared exactly and its age moves only when the test says so.
        viewer.now = QDateTime::currentDateTimeUtc();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_herePane),
                                  kStepMs);
        // Fills the machine list before the menu is opened, as the other machine's entry is looked
        // up in it by id.
        QCoro::waitFor(viewer.macs.refresh());
        QTRY_VERIFY(viewer.macs.hasOtherMachine());

        // The header's switcher, clicked with the mouse, lists the other machine.
        TerminalPaneHeaderBar *header = viewer.header();
        GlobalMachineSwitcherControl *switcher = nullptr;
        // Fetches the control afresh on each try, because it may not exist yet or may not have
        // been placed in its slot.
        QTRY_VERIFY((switcher = header->machineSwitcher()) && switcher->isVisible() &&
                    TerminalPaneHeaderBar::isPlaced(header->switcherSlot()));
        click(switcher);
        QTRY_VERIFY(switcher->menu() && switcher->menu()->isVisible());
        QMenu *menu = switcher->menu();
        // The action's name ends in the relay's daemon id: for id 7 it would be
        // "machine-switcher-pick-7".
        auto *other = menu->findChild<QAction *>(u"machine-switcher-pick-"_s +
                                                 QString::number(m_daemonId));
        QVERIFY(other);
        // The click below is aimed at this rectangle, so the menu must have laid the entry out
        // first.
        QTRY_VERIFY(other->isEnabled() && menu->actionGeometry(other).isValid());
        shot(viewer, u"switcher-open"_s);
        WebEngineTest::saveScreenshot(menu, u"viewer-header-switcher-menu"_s);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(other).center());

        // The page now shows the other machine's pane, and its reading from the relay.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.machines.target().id, m_daemonId, kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model().appliedMachine().isLocal(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_remotePane),
                                  kStepMs);
        QVERIFY(viewer.model().paneList().orderedPaneIds().contains(m_remotePane));
        // Each daemon gives out its own pane ids, so the two may be equal. In that case the id's
        // presence says nothing about which machine is listed, and the check is waived.
        QVERIFY(!viewer.model().paneList().orderedPaneIds().contains(m_herePane) ||
                m_herePane == m_remotePane);
        QTRY_VERIFY2_WITH_TIMEOUT(kUsage.match(header->usageText()).hasMatch(),
                                  qPrintable(header->usageText()), 30000);
        // Ties the figure to the other machine, so a local reading left over from before the
        // switch would not pass.
        QCOMPARE(header->usage()->reading()->daemonId, std::optional(m_daemonId));
        // The stamp equals the frozen clock, which shows that a reading's age is counted on the
        // header's own clock.
        QCOMPARE(header->usage()->reading()->stamp, *viewer.now);
        shot(viewer, u"other-machine"_s);

        // Narrow, none; wide again, a fresh stream.
        viewer.top.resize(740, 640);
        QTRY_COMPARE(header->usageText(), QString());
        viewer.top.resize(1100, 640);
        QTRY_VERIFY2_WITH_TIMEOUT(kUsage.match(header->usageText()).hasMatch(),
                                  qPrintable(header->usageText()), 30000);

        // Another token: the stream stops at its next reading and keeps the last one, which is
        // shown until 45 s after it was made.
        tokens->save(u"another-token"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!header->usage()->isRunning(), 30000);
        // The stream has ended but its last reading must remain, as the age checks below depend on
        // it.
        QVERIFY(header->usage()->reading());
        *viewer.now = viewer.now->addSecs(44);
        // At 44 s the label is still there. One more second makes the age exactly 45 s, at which
        // it must be gone, so the limit itself already counts as stale.
        QVERIFY(header->usage()->currentLabel());
        *viewer.now = viewer.now->addSecs(1);
        // Needs a wait, unlike the check at 44 s: that one asks for the label directly, while this
        // reads the header's text, which changes only when the header next updates it.
        QTRY_VERIFY_WITH_TIMEOUT(header->usageText().isEmpty(), kStepMs);
        // Only the label expires; the reading itself is kept.
        QVERIFY(header->usage()->reading());
        shot(viewer, u"other-machine-stale"_s);

        // Back to this machine from the switcher: memory at once.
        click(header->machineSwitcher());
        QTRY_VERIFY(header->machineSwitcher()->menu() &&
                    header->machineSwitcher()->menu()->isVisible());
        // Taken anew from the header instead of reusing the earlier pointer, since the switch may
        // have replaced the control or its menu.
        menu = header->machineSwitcher()->menu();
        auto *here = menu->findChild<QAction *>(u"machine-switcher-this-mac"_s);
        QVERIFY(here);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(here).center());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model().appliedMachine().isLocal(), kStepMs);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model().selectedPaneId(), std::optional(m_herePane),
                                  kStepMs);
        // Either form passes, because the second sample may arrive before the text is first looked
        // at.
        QTRY_VERIFY_WITH_TIMEOUT(header->usageText().startsWith(u"mem "_s) ||
                                     kUsage.match(header->usageText()).hasMatch(),
                                 kStepMs);
    }

private:
    // Gives an empty object when no answer came, when the daemon reported an error or when "data"
    // is missing. Pollers then read "connected" as false and simply try again.
    static QJsonObject relayStatus(const VaskelDaemon &daemon)
    {
        const auto status = awaitResult(daemon.client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    /// The relay and the second machine; the relay outlives this computer's daemon.
    std::unique_ptr<TerminalViewerRelayMachine::RemoteMachine> m_remote;
    VaskelDaemon m_here;
    // The relay's user id, read from the second machine's status and used as the account id of
    // each viewer.
    qint64 m_userId = 0;
    // The second machine's id on the relay, not this computer's. It names the switcher entry and
    // identifies the readings.
    qint64 m_daemonId = 0;
    QString m_herePane;
    QString m_remotePane;
};

WEBENGINE_TEST_MAIN(TerminalViewerHeaderTest)
#include "TerminalViewerHeaderTest.moc"
