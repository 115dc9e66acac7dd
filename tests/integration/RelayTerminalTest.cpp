// Another machine's pane in the live terminal page: a development relay, machine B's daemon
// paired to it, and machine A's console signed in with its device key registered, so B's
// workspace key reaches A and the pane's stream is sealed end to end.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include <HostPlatform/MemorySecretStore.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/E2eeSessionManager.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using RelayClientCore::RelayClient;
using namespace VaskelDesktop;

using DevRelayFixture::DevRelay;

namespace {

// Upper limits in milliseconds. The longer one covers waits in which a page has to load and
// attach, or swap its attachment after a takeover; the shorter one covers single steps once a view
// is live.
constexpr int kLiveMs = 20000;
constexpr int kStepMs = 10000;

/// A development relay, machine B's daemon paired to it, and machine A's console signed in to
/// the same account with its device key registered, so B's workspace key reaches A.
struct PairedRelay
{
    // Members are destroyed in reverse order, so this struct gives up `consoleA` before `session`,
    // which the client was handed as a raw pointer, and the daemon goes before the relay it is
    // linked to.
    DevRelay relay;
    VaskelDaemon machineB;
    HostPlatform::NetworkSession session;
    std::shared_ptr<RelayClient> consoleA;
    // Stays 0 until `start()` reads it from the daemon's relay status, which happens only after
    // pairing and linking.
    qint64 daemonId = 0;

    /// Empty when all went well, else what failed.
    QString start()
    {
        // Failures come back as text because QVERIFY leaves a function with a bare return, which
        // does not fit one that returns a value. The caller checks the text with QVERIFY2.
        if (!relay.start())
            return u"the development relay did not start"_s;
        if (!machineB.isValid())
            return u"no daemon folder"_s;
        if (const auto failure = machineB.start())
            return *failure;

        // Machine A signs up.
        const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The stores are handed in explicitly, so this console has a token store and a secret
        // store of its own and a device ID made fresh on each `start()`.
        consoleA = RelayClient::create(
            relay.url(), RelayClient::Credential::keychain(), &session,
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(deviceId), {},
            std::make_shared<HostPlatform::MemorySecretStore>());
        // The key store loads asynchronously, so sign-up waits until it reports that it is loaded.
        if (!QTest::qWaitFor([this] { return consoleA->e2eeManager().keyStore().isLoaded(); },
                             kStepMs))
            return u"the key store did not load"_s;
        const auto account = awaitResult(
            consoleA->registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
        // Two layers are checked: the outer one is empty when no answer came, the inner one holds
        // no value when the request itself failed. The same test guards each request below.
        if (!account || !account->has_value())
            return u"sign-up failed"_s;
        const qint64 userId = (**account).id;
        // Machine B pairs with a code A asked for, and links.
        const auto code = awaitResult(consoleA->pairCodeInit(std::nullopt));
        if (!code || !code->has_value())
            return u"no pairing code"_s;
        // The device is enrolled by now: its encryption key is registered before B links.
        const auto bootstrap = [this, userId]() -> QCoro::Task<bool> {
            // The wrapper gives `awaitResult` a value to wait for, since the task itself yields
            // none. The `true` says only that the bootstrap ran to its end, not that a key was
            // registered; the wait for the workspace key further down depends on that.
            const QCoro::Task<> running = consoleA->bootstrapE2ee(userId, std::nullopt);
            co_await running;
            co_return true;
        };
        if (!awaitResult(bootstrap(), 30s))
            return u"the device did not enrol"_s;

        QProcess pairing;
        pairing.setProcessEnvironment(machineB.environment());
        pairing.start(DaemonFixture::daemonProgram(),
                      {u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s,
                       relay.url().toString(), u"--force"_s});
        // The code goes in on standard input as one line, and closing the channel then signals end
        // of input, so the command does not wait for more.
        pairing.write((**code).code.toUtf8() + '\n');
        pairing.closeWriteChannel();
        // `waitForFinished` also returns false when the program could not start or ran past 30
        // seconds; the exit code is then not consulted.
        if (!pairing.waitForFinished(30000) || pairing.exitCode() != 0)
            return u"pairing failed: "_s + QString::fromUtf8(pairing.readAllStandardError());
        // The pairing command's exit does not show that the running daemon has linked, so its
        // status is polled. A query that fails gives an empty object, in which "connected" reads
        // as false, and the poll goes on.
        if (!QTest::qWaitFor([this] { return relayStatus().value("connected"_L1).toBool(); },
                             kStepMs))
            return u"the daemon did not link"_s;
        // A missing or non-numeric ID converts to 0, which the next check rejects.
        daemonId = relayStatus().value("daemonId"_L1).toInteger();
        if (daemonId <= 0)
            return u"no daemon id"_s;

        // B's workspace key, wrapped to A's device: A's streams to B are sealed from now on
        // (and refused rather than sent in the clear when they cannot be).
        if (!QTest::qWaitFor(
                [this] {
                    // Each round asks for pending keys and waits for the answer. No answer counts
                    // as false, and a key that is already active ends the wait even if this
                    // refresh brought nothing.
                    return awaitResult(consoleA->e2eeManager().refreshPendingKeys(daemonId))
                               .value_or(false) ||
                           consoleA->e2eeManager().activeKeySync(daemonId);
                },
                kStepMs))
            return u"the workspace key did not arrive"_s;
        return {};
    }

    // Asks machine B's daemon over its own control client, not through the relay. Every failure
    // turns into an empty object, so callers that poll read it as "not yet".
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(machineB.client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }
};

/// A live terminal view of one pane in a host window.
struct TerminalHost
{
    // Each state the view reports, in order. `ready()` looks at the last one, and failure messages
    // print them.
    QList<MacRealTermState> states;
    MacRealTerminalWebView value;
    QWidget host;
    std::unique_ptr<MacRealTerminalCoordinator> coordinator;
    // Declared after `host`, so it is deleted first. Adding it to the layout makes it a child of
    // `host`, and deleting it takes it off that parent; in the other order `host` would delete the
    // widget and this pointer would delete it again.
    std::unique_ptr<RawTerminalCaptureWebView> view;

    // A `daemonId` of nullopt stands for a pane on the console's own machine. `configure` may
    // change the value before the coordinator is built from it, so the coordinator, the view and
    // the later update all get the same settings.
    TerminalHost(const QString &paneId, std::optional<qint64> daemonId,
                 MacRealTerminalCoordinator::TransportFactory factory,
                 std::function<void(MacRealTerminalWebView &)> configure = {})
    {
        value.paneId = paneId;
        value.daemonId = daemonId;
        value.historyLimit = 200;
        // The callback holds `this`, which stays valid because the struct can be neither copied
        // nor moved: it contains a QWidget.
        value.onState = [this](const MacRealTermState &next) { states.append(next); };
        if (configure)
            configure(value);
        host.resize(760, 420);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        coordinator = std::make_unique<MacRealTerminalCoordinator>(value);
        // Set before `makeView`, so the view is made with the test's transport already in place.
        coordinator->setTransportFactory(std::move(factory));
        view = coordinator->makeView(value);
        layout->addWidget(view.get());
        host.show();
        coordinator->updateView(value);
    }

    // Runs before any member is destroyed, so a state reported while the view is taken down still
    // finds a live `states` list.
    ~TerminalHost() { coordinator->dismantleView(); }

    // Only the latest state counts: a view that was ready and then reported something else is not
    // ready. The empty check has to come first, because `last()` needs an element.
    bool ready() const { return !states.isEmpty() && states.last().as<MacRealTermState::Ready>(); }

    // Makes a blocking call out of `runJavaScript`, which hands its result to a callback later:
    // the event loop keeps turning until the callback has set `done`.
    QVariant run(const QString &script)
    {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
        return result;
    }

    QString buffer()
    {
        // Joins all lines of the active buffer, scrollback included, with trailing blanks cut.
        // Before the page has its terminal the script gives an empty string, so a polled search
        // simply finds nothing yet. A wrapped line comes out as several lines, which is why the
        // texts searched for are short.
        return run(u"(() => { if (!window.__term) return ''; const b = window.__term.buffer.active; "
                   u"const out = []; for (let y = 0; y < b.length; ++y) "
                   u"out.push(b.getLine(y).translateToString(true)); return out.join('\\n'); })()"_s)
            .toString();
    }

    // Posts the input message that the page's host handler receives. The text is pasted into a
    // single-quoted JavaScript string, so it must hold no single quote, and escapes are resolved
    // there: `\\r` in the C++ source arrives as `\r` and becomes a carriage return, which is
    // Enter.
    void type(const QString &text)
    {
        run(u"window.webkit.messageHandlers.termHost.postMessage({e: 'input', data: '"_s + text +
            u"'})"_s);
    }
};

// Reads the pane from machine B's tmux, bypassing relay and page, so a match proves that the text
// reached the pane itself. A failed command reads as an empty screen.
QString capture(const VaskelDaemon &daemon, const QString &pane)
{
    return daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}).value_or(QString());
}

} // namespace

// Each test starts its own relay, daemon, console and shell. Marker texts end in shell arithmetic,
// so the finished number can only come from a command that ran, not from the echoed command line.
class RelayTerminalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip here in `initTestCase` skips all the tests of the class.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
    }

    void remotePaneShowsLiveThroughTheRelay()
    {
        PairedRelay paired;
        const QString failure = paired.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // `start()` may have finished on the refresh's answer alone; this confirms that the key is
        // active before a stream is opened with it.
        QVERIFY(paired.consoleA->e2eeManager().activeKeySync(paired.daemonId));
        VaskelDaemon &machineB = paired.machineB;
        const auto spawned = awaitResult(machineB.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        const QString paneId = **spawned;

        // A's live terminal view of B's pane.
        {
            // The inner block ends the view before the check for leftover tmux clients below.
            TerminalHost a(paneId, paired.daemonId,
                           MacRealTerminalCoordinator::relayTransportFactory(
                               paired.consoleA,
                               MacRealTerminalCoordinator::localTransportFactory(
                                   machineB.client())));
            VASKEL_TRY_VERIFY(a.ready(), kLiveMs);

            // Output B's pane prints arrives live.
            const auto sent = awaitResult(
                machineB.client().send(paneId, uR"(printf 'from-b-%s\n' $((6*7)))"_s));
            QVERIFY(sent && *sent);
            // The command line shows `$((6*7))`; only the printed output reads "from-b-42".
            VASKEL_TRY_VERIFY(a.buffer().contains(u"from-b-42"_s), kStepMs);
            // Typing in A's page reaches B's pane.
            a.type(u"echo typed-on-a-$((5*9))\\r"_s);
            // The page shows the result, 5*9 = 45, after the round trip; the tmux screen checked
            // next shows that the typing ran in the pane.
            VASKEL_TRY_VERIFY(a.buffer().contains(u"typed-on-a-45"_s), kStepMs);
            VASKEL_TRY_VERIFY(capture(machineB, paneId).contains(u"typed-on-a-45"_s),
                                     kStepMs);
            TestSupport::saveWebViewScreenshot(&a.host, u"relay-terminal-live"_s);

            // The owner's input activity travels on the relay's stream to B's daemon.
            const qint64 revision = OwnerInputActivityBridge::report(
                a.coordinator->ownerViewId(), u"html_input"_s);
            QVERIFY(revision > 0);
            // Gives -1 when the daemon does not answer. The reported revision was just checked to
            // be positive, so that never matches and the comparison keeps polling.
            const auto latest = [&] {
                const auto reply = awaitResult(machineB.client().requestLine(
                    u"owner-input-state"_s,
                    ControlPlaneCore::JSONObject{
                        {u"paneId"_s, ControlPlaneCore::JSONValue(paneId)}}));
                return reply && *reply
                           ? (*reply)->value(u"data"_s).toObject().value(u"revision"_s).toInteger()
                           : qint64(-1);
            };
            VASKEL_TRY_COMPARE(latest(), revision, kStepMs);
        }
        // The view was dismantled at the end of the block, and an attach client it left behind on
        // machine B would still be listed here.
        VASKEL_TRY_VERIFY(
            machineB.tmux({u"list-clients"_s}).value_or(QString()).trimmed().isEmpty(), kStepMs);
    }

    void aRemoteViewerTakenOverKeepsWatchingAsAMirror()
    {
        PairedRelay paired;
        const QString failure = paired.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        VaskelDaemon &machineB = paired.machineB;
        const auto spawned = awaitResult(machineB.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        const QString paneId = **spawned;
        // Both views ask for control and watch on under the takeover chrome when displaced.
        int displacements = 0;
        // Gives each view its own bridge while both add to one counter. B displacing A makes it 1;
        // if A took the pane back, B's bridge would make it 2.
        const auto asksForControl = [&displacements](MacRealTerminalWebView &value) {
            value.expandWidth = true;
            value.takeoverBridge = std::make_shared<MacTakeoverControlBridge>();
            value.takeoverBridge->onDisplaced = [&displacements](bool,
                                                                 const std::optional<QDateTime> &) {
                ++displacements;
            };
        };

        // A watches B's pane through the relay with control.
        TerminalHost a(paneId, paired.daemonId,
                       MacRealTerminalCoordinator::relayTransportFactory(
                           paired.consoleA, MacRealTerminalCoordinator::localTransportFactory(
                                                machineB.client())),
                       asksForControl);
        VASKEL_TRY_VERIFY(a.ready(), kLiveMs);
        // A must hold an attachment that takes input before B joins, or B would have no control to
        // take away.
        VASKEL_TRY_VERIFY(a.coordinator->attachmentInputReady(), kStepMs);

        // A viewer on B takes the pane: A goes on watching read-only, and B keeps control.
        TerminalHost b(paneId, std::nullopt,
                       MacRealTerminalCoordinator::localTransportFactory(machineB.client()),
                       asksForControl);
        VASKEL_TRY_VERIFY(b.ready(), kLiveMs);
        // Lists all states a view went through, for the failure message of the takeover check.
        const auto seen = [](const TerminalHost &host) {
            QStringList states;
            for (const MacRealTermState &state : host.states)
                states.append(state.description());
            return states.join(u" | "_s);
        };
        VASKEL_TRY_VERIFY2(a.coordinator->displacedMirror(), qPrintable(seen(a) + u" // "_s + seen(b)), kLiveMs);
        // The mirror flag alone is not enough: the mode must be confirmed too, and the view must
        // be ready again, before output is sent for A to show.
        VASKEL_TRY_COMPARE(a.coordinator->lastConfirmedMode(), u"mirror"_s, kLiveMs);
        VASKEL_TRY_VERIFY(a.ready(), kLiveMs);
        const auto sent = awaitResult(
            machineB.client().send(paneId, uR"(printf 'watched-%s\n' $((6*7)))"_s));
        QVERIFY(sent && *sent);
        VASKEL_TRY_VERIFY(a.buffer().contains(u"watched-42"_s), kStepMs);
        QVERIFY(!b.coordinator->displacedMirror());
        QVERIFY(b.ready());
        b.type(u"echo still-b-$((5*9))\\r"_s);
        VASKEL_TRY_VERIFY(capture(machineB, paneId).contains(u"still-b-45"_s), kStepMs);
        QVERIFY(!b.coordinator->displacedMirror());
        // Asked again after B has typed, so a swing back to control in the meantime would show.
        QCOMPARE(a.coordinator->lastConfirmedMode(), u"mirror"_s);
        QCOMPARE(displacements, 1); // A watching never took the pane back from B
        TestSupport::saveWebViewScreenshot(&a.host, u"relay-terminal-displaced-mirror"_s);
    }

    void aFailingLocalAttachFallsBackToTheRelay_data()
    {
        QTest::addColumn<bool>("daemonCheck"); // the host can check the daemon
        QTest::addColumn<int>("localAttaches");
        // Three local attaches are the first try and two retries, with one daemon check for each
        // retry. Without a check to call, the first failure goes straight to the relay, which
        // makes one attach.
        QTest::newRow("after two local retries") << true << 3;
        QTest::newRow("at once without a daemon check") << false << 1;
    }

    // Machine B's daemon plays the console's own daemon here: the view gets no daemon ID, so it
    // starts on the local road and has to find the relay by itself.
    void aFailingLocalAttachFallsBackToTheRelay()
    {
        QFETCH(bool, daemonCheck);
        QFETCH(int, localAttaches);
        PairedRelay paired;
        const QString failure = paired.start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        VaskelDaemon &machine = paired.machineB;
        const auto spawned = awaitResult(machine.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        const QString paneId = **spawned;
        const ControlPlaneCore::ControlPlaneClient control = machine.client();

        // The console's local road to its own daemon is gone; the daemon is still linked.
        const QString moved = machine.socketPath() + u".moved"_s;
        // Renaming the socket file makes new connections to its path fail, while the daemon keeps
        // running with its relay link open.
        QVERIFY(QFile::rename(machine.socketPath(), moved));
        // Puts the socket back if a check ends the test early, and does so before `paired` is
        // destroyed. After the rename further down, the moved name no longer exists and this one
        // has no effect.
        const auto restore = qScopeGuard([&] { QFile::rename(moved, machine.socketPath()); });

        int local = 0;
        int checks = 0;
        const auto localFactory = MacRealTerminalCoordinator::localTransportFactory(control);
        TerminalHost own(
            paneId, std::nullopt,
            MacRealTerminalCoordinator::relayTransportFactory(
                paired.consoleA,
                [&](const MacRealTerminalCoordinator::AttachSpec &spec) {
                    // Counts each local attach the relay factory asks for, then makes the real
                    // attempt, which fails because the socket is gone from its path.
                    ++local;
                    return localFactory(spec);
                }),
            [&](MacRealTerminalWebView &value) {
                // With the flag off the callback stays unset, which is the case of a host that
                // cannot check the daemon.
                if (daemonCheck)
                    value.ensureDaemonRunning =
                        [&]() -> QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> {
                        ++checks;
                        // The check reports a ready daemon each time, so the local road keeps
                        // failing although nothing seems wrong with the daemon.
                        co_return DaemonProvisionCore::DaemonReadinessOutcome::ready;
                    };
            });
        VASKEL_TRY_VERIFY2(own.ready(),
                                  qPrintable(own.states.isEmpty() ? QString()
                                                                  : own.states.last().description()),
                                  kLiveMs);
        // The socket is still moved at this point, so the view got ready through the relay.
        QVERIFY(own.coordinator->ownMachineRelayFallback());
        QCOMPARE(local, localAttaches);
        QCOMPARE(checks, daemonCheck ? 2 : 0);

        // Live through the relay: output arrives, typing reaches the pane, and it stays so.
        QFile::rename(moved, machine.socketPath());
        // The control client needs the socket back at its path to send to the pane.
        const auto sent = awaitResult(
            control.send(paneId, uR"(printf 'own-%s\n' $((6*7)))"_s));
        QVERIFY(sent && *sent);
        VASKEL_TRY_VERIFY(own.buffer().contains(u"own-42"_s), kStepMs);
        own.type(u"echo own-typed-$((5*9))\\r"_s);
        VASKEL_TRY_VERIFY(capture(machine, paneId).contains(u"own-typed-45"_s), kStepMs);
        VASKEL_TRY_VERIFY(own.buffer().contains(u"own-typed-45"_s), kStepMs);
        TestSupport::saveWebViewScreenshot(&own.host, u"relay-fallback-live"_s);
        // The local socket works again by now, yet no further local attach was made: the view
        // stayed on the relay.
        QCOMPARE(local, localAttaches);
        QVERIFY(own.ready());
    }
};

WEBENGINE_TEST_MAIN(RelayTerminalTest)
#include "RelayTerminalTest.moc"
