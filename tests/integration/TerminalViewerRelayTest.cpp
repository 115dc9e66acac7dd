// The terminal viewer model with a paired daemon: the account check of this computer's daemon,
// and machine B's panes and composer messages through the development relay.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/TerminalViewerModel.h"

#include <BrivaneCore/E2eeCrypto.h>
#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/HttpExchange.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/RelayAgentAskSource.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ControlPlaneCore::ConnectionState;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using DevRelayFixture::DevRelay;
using RelayClientCore::RelayClient;
using TerminalViewerCore::ViewerState;
using namespace VaskelDesktop;

namespace {

// Upper bound in milliseconds for one awaited step. The waits built on it poll and return as soon
// as their condition holds, so a passing step doesn't cost the full 15 seconds.
constexpr int kStepMs = 15000;

// Turns a connection state into a short word so that a run of transitions can be compared as a
// list of strings. The attempt number stays in the text: attempts 1 and 2 give two different
// entries, "reconnecting 1" and "reconnecting 2".
QString describe(ConnectionState state)
{
    switch (state.kind) {
    case ConnectionState::Kind::Reconnecting:
        return u"reconnecting %1"_s.arg(state.attempt);
    case ConnectionState::Kind::Connected:
        return u"connected"_s;
    case ConnectionState::Kind::Unavailable:
        return u"unavailable"_s;
    case ConnectionState::Kind::Connecting:
        return u"connecting"_s;
    case ConnectionState::Kind::Idle:
        return u"idle"_s;
    }
    // Reached only for a value outside the cases above. The switch has no default, which lets the
    // compiler warn when a new kind is left out.
    return {};
}

/// A viewer model of `client`'s computer or, through `relay`, of another machine.
struct Viewer
{
    // The environment is filled in completely before the model is built from it. Several of its
    // callbacks capture `this`, and it holds plain pointers to the members, so a Viewer has to
    // stay where it was constructed.
    Viewer(ControlPlaneCore::ControlPlaneClient client, QUrl relay,
           std::function<std::optional<QString>()> bearer)
    {
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        // The settings file lies in this viewer's own temporary folder, so a new viewer starts
        // without a remembered pane or message history from an earlier test.
        env.defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
        env.relayBaseUrl = [relay] { return relay; };
        env.relayBearer = [bearer](const QUrl &) { return bearer(); };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return true; };
        // Records the duration the model asked for but waits 100 ms whatever it was. A 2000 ms
        // pause is listed as 2000 and takes a tenth of a second, so a test can check the polling
        // pace without paying for it. The stop token is passed on so that cancelling still ends
        // the wait.
        env.sleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            sleeps.append(duration);
            return TerminalViewerCore::sleepFor(100ms, stop);
        };
        // Same shortening as above, with a list of its own, so that pauses between ask polls don't
        // mix with those counted in `sleeps`.
        env.askSleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            askSleeps.append(duration);
            return TerminalViewerCore::sleepFor(100ms, stop);
        };
        env.badges = &badges;
        env.askPreferences = env.defaults;
        // Funnel milestones go to a scripted relay that keeps them.
        milestoneRelay.setHandler(
            [this](const TerminalViewerCore::Testing::FakeRelay::Request &request)
                -> std::optional<TerminalViewerCore::Testing::FakeRelay::Reply> {
                // Requests to other paths get the same 204 but leave no entry, so the size of
                // `milestones` counts milestone posts alone.
                if (request.path() == "/api/funnel/milestone")
                    milestones.append(QJsonDocument::fromJson(request.body).object());
                return TerminalViewerCore::Testing::FakeRelay::Reply{204, {}, {}, {}};
            });
        // Ignores the relay address it is given and builds a client for the scripted relay, with
        // token and device id held in memory. Milestones therefore never reach the development
        // relay that serves the panes.
        env.relayClient = [this](const QUrl &) {
            return RelayClient::create(
                milestoneRelay.baseUrl(), RelayClient::Credential::token(u"tok"_s), &network,
                std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(u"tok"_s),
                std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device"_s));
        };
        env.demoPreset = [] { return false; };
        // Built before the model because the environment hands the model a plain pointer to it.
        // This viewer keeps the ownership.
        history = std::make_unique<ComposerDeliveryHistory>(env.defaults);
        env.deliveryHistory = history.get();
        model = std::make_unique<TerminalViewerModel>(std::move(client), &session, env);
        // The model is also the context object, so the connection ends with it. The callback
        // appends to `remote`, which outlives the model.
        QObject::connect(model.get(), &TerminalViewerModel::remoteConnectionChanged, model.get(),
                         [this] { remote.append(describe(model->remoteConnection())); });
    }

    // The model has to go first, while the stores and network objects it points to still exist.
    // The event rounds then let work that its teardown left in the queue run before those members
    // are destroyed too.
    ~Viewer()
    {
        model.reset();
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    // Marks the terminal surface active before starting the model. Callers set the account first,
    // and for a remote machine the target as well, so the model starts with both in place.
    void show()
    {
        model->setTerminalSurfaceActive(true);
        model->start(true);
    }

    // Declared first and so destroyed last: the folder with the settings file is still there while
    // the other members shut down.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    // Pauses requested through `sleep`, with the length the model asked for and not the 100 ms
    // really waited.
    QList<std::chrono::milliseconds> sleeps;
    QList<std::chrono::milliseconds> askSleeps;
    SidebarBadgeCounts badges;
    TerminalViewerCore::Testing::FakeRelay milestoneRelay;
    HostPlatform::NetworkSession network;
    QList<QJsonObject> milestones;
    // Connection states in the order they were signalled, as text from describe(). A test clears
    // the list before the transitions it wants to look at.
    QList<QString> remote;
    std::unique_ptr<ComposerDeliveryHistory> history;
    std::unique_ptr<TerminalViewerModel> model;
};

/// Stops the daemon while the viewer still polls it; the daemon finishes what was in flight
/// and exits cleanly.
void stopWhileWatched(VaskelDaemon &daemon)
{
    // stop() returns an error text, so an empty optional means success. As this is a helper, a
    // failed check here leaves the helper only and the calling test goes on.
    const auto stopped = daemon.stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
}

} // namespace

// Pairs one daemon, machine B, with a development relay and looks at it through fresh Viewer
// objects, either over its local client or over the relay. initTestCase() builds the shared state
// once: relay, account, pairing and one shell pane. The tests run in declaration order on that
// state, so a test that stops the daemon has to start it again, and the pane must stay alive to
// the end.
class TerminalViewerRelayTest : public QObject
{
    Q_OBJECT

private slots:
    // The order matters: the relay has to listen before the console can register an account, the
    // account must exist before a pair code can be issued, and the daemon needs that code to pair.
    // The pane is spawned last, once the link has reported its user and daemon ids.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY(m_relay.start());
        QVERIFY(m_machineB.isValid());
        const auto started = m_machineB.start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        m_console = RelayClient::create(
            m_relay.url(), RelayClient::Credential::keychain(), &m_session,
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
        const auto account = awaitResult(
            m_console->registerPublic(u"v@example.test"_s, u"correct horse"_s, u"correct horse"_s));
        // Two layers are checked here and in the calls below: the outer one tells whether the wait
        // produced a result, the inner one whether the call itself succeeded.
        QVERIFY(account && account->has_value());
        m_userId = (**account).id;
        const auto code = awaitResult(m_console->pairCodeInit(std::nullopt));
        QVERIFY(code && code->has_value());
        // Base64url without padding: a 32-byte X25519 key becomes 43 characters with no trailing
        // "=".
        constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
        const auto key = BrivaneCore::E2eeCrypto::generateX25519KeyPair();
        // Only the public half of the key pair is registered. The device id has to be the one the
        // console's device id store was given above.
        const QJsonObject deviceKey{
            {"deviceId"_L1, m_deviceId},
            {"encPub"_L1, QString::fromLatin1(key.publicKey.toBase64(base64Url))},
            {"encKeyProof"_L1, QString::fromLatin1(QByteArray(64, 'p').toBase64(base64Url))}};
        const auto keyed = awaitResult(m_console->perform(
            m_console->makeRequest(u"/api/e2ee/device-key"_s, "POST",
                                   QJsonDocument(deviceKey).toJson(QJsonDocument::Compact))));
        QVERIFY(keyed && keyed->has_value());

        RelayPairingFixture::pairDaemon((**code).code, m_relay.url(), m_machineB);
        // pairDaemon() reports failures through the test framework, and such a failure returns
        // from the helper alone. Without this check the setup would go on and wait for a link that
        // cannot come up.
        if (QTest::currentTestFailed())
            return;
        // One reply read whole, once the link is up and has learned whose it is (the daemon
        // asks the relay after connecting).
        QJsonObject status;
        QVERIFY(QTest::qWaitFor(
            [&] {
                status = relayStatus();
                return status.value("connected"_L1).toBool() && status.contains("userId"_L1);
            },
            kStepMs));
        m_daemonId = status.value("daemonId"_L1).toInteger();
        // A missing or non-numeric field reads as 0, so this also catches a reply without a daemon
        // id.
        QVERIFY(m_daemonId > 0);
        // The paired link reports the account and the daemon's id for this start.
        QCOMPARE(status.value("userId"_L1).toInteger(), m_userId);
        QVERIFY(!status.value("daemonSessionId"_L1).toString().isEmpty());

        const auto spawned = awaitResult(m_machineB.client().spawnShell());
        QVERIFY(spawned && spawned->has_value());
        // The tests expect this pane to be the one a viewer selects by itself, because it is the
        // only one spawned on machine B.
        m_paneId = **spawned;
    }

    void pairedDaemonIsWatchedOnlyForItsOwnAccount_data()
    {
        QTest::addColumn<bool>("sameAccount");
        QTest::newRow("the daemon's account") << true;
        QTest::newRow("another account") << false;
    }

    // The viewer talks to B's daemon directly, as if B were this computer. The signed-in user id
    // decides whether it may show the daemon's panes: with a match it shows them and can send,
    // otherwise the roster stays empty and the composer is blocked with a reason.
    void pairedDaemonIsWatchedOnlyForItsOwnAccount()
    {
        QFETCH(bool, sameAccount);
        // No bearer is offered, so the relay can't stand in for the local client in this test.
        Viewer viewer(m_machineB.client(), m_relay.url(), [] { return std::nullopt; });
        // Adding 1000 makes an id that differs from the daemon's: user 1 would become 1001. The
        // account is set before show(), so the model starts out with it.
        viewer.account.markSignedIn(sameAccount ? m_userId : m_userId + 1000);
        viewer.show();
        if (sameAccount) {
            QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(m_paneId),
                                      kStepMs);
            QVERIFY(!viewer.model->localAccountMismatch());
            QVERIFY(!viewer.model->localAccountUnreachable());

            // A message the daemon saw leave the input line is the first confirmed one.
            const auto sent = awaitResult(viewer.model->submitComposer(u"echo milestone"_s), 30s);
            QVERIFY(sent && *sent);
            // The size is awaited before first() is read, since first() on an empty list is not
            // allowed.
            QTRY_COMPARE_WITH_TIMEOUT(viewer.milestones.size(), 1, kStepMs);
            QCOMPARE(viewer.milestones.first(),
                     (QJsonObject{{"stage"_L1, "first_message_confirmed"_L1}}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(viewer.model->localAccountMismatch(), kStepMs);
            QCOMPARE(viewer.model->state(),
                     ViewerState::of(ViewerState::Kind::LocalAccountMismatch));
            QVERIFY(viewer.model->paneList().panes().isEmpty());
            QVERIFY(!viewer.model->isFeedRunning() || viewer.model->paneList().panes().isEmpty());
            QCOMPARE(viewer.model->composerBlockedReason(),
                     std::optional(u"This Mac is registered to a different account."_s));
        }
    }

    // Follows one remote session from first roster to lost connection: select B's pane, poll at
    // the expected pace, send a message, refuse and accept a file, then lose the daemon and get it
    // back.
    void remoteMachineThroughTheRelay()
    {
        QTemporaryDir none;
        // The local client points at a socket file that is never created, so panes and deliveries
        // in this test can only have come through the relay.
        Viewer viewer(
            ControlPlaneCore::ControlPlaneClient(none.filePath(u"none.sock"_s), std::nullopt, 2s),
            m_relay.url(), [this] { return m_console->bearer(); });
        viewer.account.markSignedIn(m_userId);
        // The target is set, and the remote source awaited, before show(), so the model doesn't
        // start on the unreachable local client.
        viewer.machines.setTarget(MachineTarget::remote(m_daemonId, u"B"_s));
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->remoteSource(), kStepMs);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(m_paneId), kStepMs);
        QCOMPARE(viewer.model->remoteConnection(), ConnectionState::connected());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.sleeps.size() >= 2, kStepMs);
        // The model asks for 2000 ms between polls. The list holds that request even though the
        // viewer's sleep lasted 100 ms.
        QVERIFY(viewer.sleeps.contains(2000ms));
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kStepMs);

        // A composer message lands in B's pane and the relay's send-status confirms it.
        const QString text = u"echo through-relay-$((7*6))"_s;
        const auto sent = awaitResult(viewer.model->submitComposer(text), 30s);
        QVERIFY(sent && *sent);
        QTRY_VERIFY_WITH_TIMEOUT(m_machineB.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, m_paneId})
                                     .value_or(QString())
                                     .contains(u"through-relay-42"_s),
                                 kStepMs);
        // The viewer's settings file is new, so this message is the only one in the history.
        QCOMPARE(viewer.history->messages().size(), 1);
        QCOMPARE(viewer.history->messages().first().disposition,
                 MessageDeliveryDisposition::Confirmed);
        QCOMPARE(viewer.history->messages().first().scope.daemonID,
                 std::optional<qint64>(m_daemonId));

        // A dropped file over the upload limit is refused by its size before any byte leaves;
        // one under it reaches B's daemon, which types its stored path into the pane.
        QTemporaryDir files;
        QFile big(files.filePath(u"big.bin"_s));
        // resize() gives the file its length of 4 × 1024 × 1024 = 4194304 bytes without writing
        // any content, which is enough for a check on size.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(4LL * 1024 * 1024));
        big.close();
        const auto refused = awaitResult(viewer.model->insertAttachment(
            QUrl::fromLocalFile(big.fileName()), std::nullopt,
            viewer.model->currentAttachmentTarget()));
        // A refusal is a finished call that returns false. The first operand keeps a timeout from
        // passing as one.
        QVERIFY(refused && !*refused);
        QCOMPARE(viewer.model->composerError(),
                 std::optional(u"The file is 4.0 MB, over the 3.0 MB upload limit."_s));
        QFile small(files.filePath(u"dropped-notes.txt"_s));
        // write() returns the number of bytes taken, 6 for "notes" and its line break.
        QVERIFY(small.open(QIODevice::WriteOnly) && small.write("notes\n") == 6);
        small.close();
        const auto uploaded = awaitResult(viewer.model->insertAttachment(
            QUrl::fromLocalFile(small.fileName()), std::nullopt,
            viewer.model->currentAttachmentTarget()), 30s);
        QVERIFY2(uploaded && *uploaded,
                 qPrintable(viewer.model->composerError().value_or(QString())));
        QCOMPARE(viewer.model->composerError(), std::nullopt);
        // Joined, since the long stored path wraps at the pane's width.
        const auto joined = [this] {
            return m_machineB.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, m_paneId})
                .value_or(QString());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(joined().contains(u"dropped-notes.txt"_s), qPrintable(joined()),
                                  kStepMs);

        // An id the daemon never journaled is unknown to the relay.
        TerminalViewerCore::HttpCall call;
        call.request =
            QNetworkRequest(QUrl(m_relay.url().toString() + u"/api/send-status?entry_uuid="_s +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)));
        call.request.setRawHeader("Authorization", "Bearer " + m_console->bearer()->toUtf8());
        call.verb = "GET";
        call.timeout = 10s;
        QNetworkAccessManager plain;
        const auto unknown = awaitResult(TerminalViewerCore::runHttpExchange(&plain, call, {}));
        // A 404 is still a completed exchange, so this holds and the status is read from the reply
        // afterwards.
        QVERIFY(unknown && *unknown);
        QCOMPARE((**unknown).status, 404);

        // B's daemon goes away: reconnecting 1, 2, then unavailable.
        viewer.remote.clear();
        stopWhileWatched(m_machineB);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.remote.contains(u"unavailable"_s), kStepMs);
        // Only the first three entries are compared, because further attempts may already have
        // been added by the time "unavailable" is noticed.
        QCOMPARE(viewer.remote.mid(0, 3),
                 (QList<QString>{u"reconnecting 1"_s, u"reconnecting 2"_s, u"unavailable"_s}));
        // start() returns an error text, so "not" means it started. The next test needs this
        // daemon running again.
        QVERIFY(!m_machineB.start());
        // Waits 30 seconds instead of the usual 15, as the daemon has to start and link to the
        // relay again before the viewer can reconnect.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->remoteConnection(), ConnectionState::connected(),
                                  30000);
    }

    void aPaneAsksAndTheViewerAnswers_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::newRow("this computer, through its daemon") << false;
        QTest::newRow("another machine, through the relay") << true;
    }

    // Takes one question all the way round: a command in the pane asks, the viewer shows a card
    // and a badge, the answer is printed in the pane, and the kept answer is revised until the
    // relay refuses. Both rows expect the same result, whether the viewer reaches the pane locally
    // or through the relay.
    void aPaneAsksAndTheViewerAnswers()
    {
        QFETCH(bool, remote);
        QTemporaryDir none;
        Viewer viewer(remote ? ControlPlaneCore::ControlPlaneClient(none.filePath(u"none.sock"_s),
                                                                   std::nullopt, 2s)
                             : m_machineB.client(),
                      m_relay.url(), [this] { return m_console->bearer(); });
        viewer.account.markSignedIn(m_userId);
        if (remote) {
            viewer.machines.setTarget(MachineTarget::remote(m_daemonId, u"B"_s));
            QTRY_VERIFY_WITH_TIMEOUT(viewer.model->remoteSource(), kStepMs);
        }
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(m_paneId), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->agentAskSource(), kStepMs);

        // What the relay lists as waiting for the owner, read with the console's own parser.
        const TerminalViewerCore::RelayAgentAskSource relaySide(
            m_relay.url(), [this] { return m_console->bearer(); }, {}, &viewer.session);
        const auto events = relaySide.paneEvents({}, false);
        QList<TerminalViewerCore::AgentAskActivity> waiting;
        // Cleared by the reader below when it ends. The test waits for that, because the reader
        // writes to these local variables by reference.
        bool reading = true;
        const auto read = [&]() -> QCoro::Task<> {
            for (;;) {
                // A missing result at either level ends the loop, which is also how cancelling the
                // events brings it to a stop.
                const auto next = co_await events->next();
                if (!next || !*next)
                    break;
                if (const auto *activity =
                        std::get_if<QList<TerminalViewerCore::AgentAskActivity>>(&**next))
                    waiting = *activity;
            }
            reading = false;
        };
        // Keeps the coroutine's task for the length of the test. The reading itself goes on
        // whenever the test spins the event loop.
        const QCoro::Task<> reader = read();

        // The agent in B's pane asks through the hook.
        const QString label = remote ? u"blue"_s : u"green"_s;
        const QString ask =
            u"echo '{\"questions\":[{\"question\":\"Colour?\",\"options\":[{\"label\":"
            u"\"red\"},{\"label\":\"%2\"}]}]}' | '%1' agent-ask --pane \"$TMUX_PANE\"; "
            u"echo \"asked-$?\""_s.arg(DaemonFixture::daemonProgram(), label);
        QVERIFY(awaitResult(m_machineB.client().send(m_paneId, ask)).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->agentAskCards().size(), 1, kStepMs);
        const TerminalViewerCore::AgentAsk card = viewer.model->agentAskCards().first();
        QCOMPARE(card.paneId, m_paneId);
        QCOMPARE(card.questions.first().options.at(1).label, label);
        QCOMPARE(viewer.model->agentAskCountsByPane().value(m_paneId), 1);
        QCOMPARE(viewer.badges.agentAsk(), 1);
        QCOMPARE(viewer.badges.agentAskId(), std::optional(card.id));
        // An activity is matched on ask, pane and daemon together, so an ask of the same pane left
        // from another row doesn't count.
        const TerminalViewerCore::AgentAskActivity asked{card.id, m_paneId, m_daemonId};
        QTRY_VERIFY_WITH_TIMEOUT(waiting.contains(asked), kStepMs);
        viewer.model->openAgentAsk(m_paneId);
        QCOMPARE(viewer.model->focusedAgentAskId(), std::optional(card.id));

        // Answered here: the agent gets the label, the card and the badge go.
        const auto answered = awaitResult(viewer.model->answerAgentAsk(
            card, {TerminalViewerCore::AgentAskAnswer::of(0, {1})}), 30s);
        QVERIFY(answered && *answered);
        const auto screen = [this] {
            return m_machineB.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, m_paneId})
                .value_or(QString());
        };
        // Anchored to a whole line. The typed command also contains the label inside its JSON, and
        // an unanchored search would match that before any answer arrived.
        const QRegularExpression printed(u"^%1$"_s.arg(label), QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(printed), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(u"asked-0"_s), kStepMs);
        QVERIFY(viewer.model->agentAskCards().isEmpty());
        QCOMPARE(viewer.badges.agentAsk(), 0);
        QCOMPARE(viewer.model->focusedAgentAskId(), std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!waiting.contains(asked), kStepMs);
        // Cancelled and then awaited: the reader has to be finished before the local variables it
        // refers to go out of scope.
        events->cancel();
        QTRY_VERIFY_WITH_TIMEOUT(!reading, kStepMs);

        // The relay keeps the answer: the observed pane lists it, revisable for a while.
        // Newest first: an earlier answer of this pane follows it.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->answeredAgentAskCards().isEmpty() &&
                                     viewer.model->answeredAgentAskCards().first().id == card.id,
                                 kStepMs);
        const TerminalViewerCore::AnsweredAgentAsk done =
            viewer.model->answeredAgentAskCards().first();
        QCOMPARE(done.selections.first().labels, QStringList{label});
        QCOMPARE(viewer.model->observedAgentAskDaemon(), std::optional(m_daemonId));
        // Changes the answer from option 1 to option 0, so the kept label has to turn into "red".
        const auto revised = awaitResult(viewer.model->reviseAnsweredAgentAsk(
            card.id, {TerminalViewerCore::AgentAskAnswer::of(0, {0})}), 30s);
        QVERIFY(revised && *revised);
        QTRY_COMPARE_WITH_TIMEOUT(
            viewer.model->answeredAgentAskCards().first().selections.first().labels,
            QStringList{u"red"_s}, kStepMs);

        // Past the relay's revise window the answer stands, and the card says so; until then
        // revisions still go through.
        std::optional<std::expected<void, TerminalViewerCore::AgentAskSourceError>> late;
        // Revises again and again until one attempt is refused. An accepted revision makes the
        // predicate false and the loop goes on; a timeout leaves `late` empty and does too. The
        // limit is the revise window plus one step, 4000 + 15000 = 19000 ms.
        QVERIFY(QTest::qWaitFor(
            [&] {
                late = awaitResult(viewer.model->reviseAnsweredAgentAsk(
                                       card.id, {TerminalViewerCore::AgentAskAnswer::of(0, {1})}),
                                   30s);
                return late && !*late;
            },
            int(kReviseWindow.count()) + kStepMs));
        // Reading the error is allowed here because the wait above ends well only on a refused
        // revision.
        QCOMPARE(late->error().revision,
                 std::optional(TerminalViewerCore::AgentAskRevisionError::Irreversible));
        QVERIFY(viewer.model->answeredAgentAskCards().first().revisionBlocked);
        QVERIFY(!viewer.model->answeredAgentAskCards().first().canRevise());
    }

private:
    // Handed to the relay on its command line and also used in the wait for its end, so the two
    // can't drift apart. It is short to keep that wait short, yet leaves time for the revision
    // that must succeed.
    static constexpr std::chrono::milliseconds kReviseWindow{4000};

    // Asks the daemon over its own client for the state of its relay link. A failed request gives
    // an empty object, which a polling caller sees as "not connected yet" and tries again.
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_machineB.client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    DevRelay m_relay{{u"--revise-window-ms"_s, QString::number(kReviseWindow.count())}};
    VaskelDaemon m_machineB;
    // Declared before the console, which keeps a plain pointer to it, so the console is destroyed
    // first.
    HostPlatform::NetworkSession m_session;
    std::shared_ptr<RelayClient> m_console;
    // One id for the whole run: the console's store and the registered device key both use it.
    const QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    qint64 m_userId = 0;
    qint64 m_daemonId = 0;
    QString m_paneId;
};

// The model is tested without widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TerminalViewerRelayTest)
#include "TerminalViewerRelayTest.moc"
