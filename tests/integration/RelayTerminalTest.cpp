// Another machine's pane in the live terminal page: a development relay, machine B's daemon
// paired to it, and machine A's console signed in with its device key registered, so B's
// workspace key reaches A and the pane's stream is sealed end to end.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <HostPlatform/MemorySecretStore.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/E2eeSessionManager.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QJsonObject>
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

constexpr int kLiveMs = 20000;
constexpr int kStepMs = 10000;

} // namespace

class RelayTerminalTest : public QObject
{
    Q_OBJECT

private slots:
    void remotePaneShowsLiveThroughTheRelay()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        DevRelay relay;
        QVERIFY(relay.start());
        VaskelDaemon machineB;
        QVERIFY(machineB.isValid());
        const auto started = machineB.start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        // Machine A signs up.
        HostPlatform::NetworkSession session;
        const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const std::shared_ptr<RelayClient> consoleA = RelayClient::create(
            relay.url(), RelayClient::Credential::keychain(), &session,
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(deviceId), {},
            std::make_shared<HostPlatform::MemorySecretStore>());
        QTRY_VERIFY_WITH_TIMEOUT(consoleA->e2eeManager().keyStore().isLoaded(), kStepMs);
        const auto account = awaitResult(
            consoleA->registerPublic(u"a@example.test"_s, u"correct horse"_s, u"correct horse"_s));
        QVERIFY(account && account->has_value());
        const qint64 userId = (**account).id;
        // Machine B pairs with a code A asked for, and links.
        const auto code = awaitResult(consoleA->pairCodeInit(std::nullopt));
        QVERIFY(code && code->has_value());
        // The device is enrolled by now: its encryption key is registered before B links.
        const auto bootstrap = [&consoleA, userId]() -> QCoro::Task<bool> {
            const QCoro::Task<> running = consoleA->bootstrapE2ee(userId, std::nullopt);
            co_await running;
            co_return true;
        };
        QVERIFY(awaitResult(bootstrap(), 30s));

        QProcess pairing;
        pairing.setProcessEnvironment(machineB.environment());
        pairing.start(DaemonFixture::daemonProgram(),
                      {u"daemon"_s, u"pair"_s, u"--code-stdin"_s, u"--relay-url"_s,
                       relay.url().toString(), u"--force"_s});
        pairing.write((**code).code.toUtf8() + '\n');
        pairing.closeWriteChannel();
        QVERIFY(pairing.waitForFinished(30000));
        QVERIFY2(pairing.exitCode() == 0, pairing.readAllStandardError().constData());
        const auto relayStatus = [&machineB] {
            const auto status = awaitResult(machineB.client().requestLine(u"relay-status"_s));
            return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                                 : QJsonObject();
        };
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), kStepMs);
        const qint64 daemonId = relayStatus().value("daemonId"_L1).toInteger();
        QVERIFY(daemonId > 0);

        // B's workspace key, wrapped to A's device: A's streams to B are sealed from now on
        // (and refused rather than sent in the clear when they cannot be).
        QTRY_VERIFY_WITH_TIMEOUT(
            awaitResult(consoleA->e2eeManager().refreshPendingKeys(daemonId)).value_or(false) ||
                consoleA->e2eeManager().activeKeySync(daemonId),
            kStepMs);
        QVERIFY(consoleA->e2eeManager().activeKeySync(daemonId));

        const auto spawned = awaitResult(machineB.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        const QString paneId = **spawned;

        // A's live terminal view of B's pane.
        QList<MacRealTermState> states;
        MacRealTerminalWebView value;
        value.paneId = paneId;
        value.daemonId = daemonId;
        value.historyLimit = 200;
        value.onState = [&states](const MacRealTermState &next) { states.append(next); };
        QWidget host;
        host.resize(760, 420);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        MacRealTerminalCoordinator coordinator(value);
        coordinator.setTransportFactory(MacRealTerminalCoordinator::relayTransportFactory(
            consoleA, MacRealTerminalCoordinator::localTransportFactory(machineB.client())));
        std::unique_ptr<RawTerminalCaptureWebView> view = coordinator.makeView(value);
        layout->addWidget(view.get());
        host.show();
        coordinator.updateView(value);
        const auto run = [&view](const QString &script) {
            QVariant result;
            bool done = false;
            view->page()->runJavaScript(script, [&](const QVariant &v) {
                result = v;
                done = true;
            });
            QTest::qWaitFor([&] { return done; }, kStepMs);
            return result;
        };
        const auto buffer = [&run] {
            return run(u"(() => { if (!window.__term) return ''; const b = window.__term.buffer.active; "
                       u"const out = []; for (let y = 0; y < b.length; ++y) "
                       u"out.push(b.getLine(y).translateToString(true)); return out.join('\\n'); })()"_s)
                .toString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().as<MacRealTermState::Ready>(),
                                 kLiveMs);

        // Output B's pane prints arrives live.
        const auto sent = awaitResult(
            machineB.client().send(paneId, uR"(printf 'from-b-%s\n' $((6*7)))"_s));
        QVERIFY(sent && *sent);
        QTRY_VERIFY_WITH_TIMEOUT(buffer().contains(u"from-b-42"_s), kStepMs);
        // Typing in A's page reaches B's pane.
        run(u"window.webkit.messageHandlers.termHost.postMessage({e: 'input', data: "
            u"'echo typed-on-a-$((5*9))\\r'})"_s);
        QTRY_VERIFY_WITH_TIMEOUT(buffer().contains(u"typed-on-a-45"_s), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(machineB.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId})
                                     .value_or(QString())
                                     .contains(u"typed-on-a-45"_s),
                                 kStepMs);
        WebEngineTest::saveScreenshot(&host, u"relay-terminal-live"_s);

        coordinator.dismantleView();
        QTRY_VERIFY_WITH_TIMEOUT(
            machineB.tmux({u"list-clients"_s}).value_or(QString()).trimmed().isEmpty(), kStepMs);
    }
};

WEBENGINE_TEST_MAIN(RelayTerminalTest)
#include "RelayTerminalTest.moc"
