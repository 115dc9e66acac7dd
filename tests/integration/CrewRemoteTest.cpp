// The crew store's commands for another machine: the development relay forwards them to machine
// B's daemon, paired to it with a code the console asked for.

#include "CrewFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Crew/CrewControlManager.h>
#include <Machines/ActiveMachineStore.h>
#include <SharedUI/LanguageManager.h>

#include <ControlPlaneCore/PaneEntry.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using RelayClientCore::RelayClient;
using VaskelDesktop::CrewControlManager;
using VaskelDesktop::CrewInfo;
using VaskelDesktop::CrewMember;
using VaskelDesktop::LanguageManager;
using VaskelDesktop::MachineTarget;
using SpawnKind = CrewControlManager::SpawnState::Kind;

using DevRelayFixture::DevRelay;

namespace {

// Milliseconds a command sent through the relay may take before the wait fails.
constexpr int kCommandWait = 70000;

// Asks the machine's daemon directly, past the relay and the manager under test. A request that is
// unanswered or fails gives an empty list, so callers see no panes rather than an error.
QList<ControlPlaneCore::PaneEntry> panesOf(const VaskelDaemon &daemon)
{
    const auto panes = awaitResult(daemon.client().listPanes());
    return panes && *panes ? **panes : QList<ControlPlaneCore::PaneEntry>();
}

} // namespace

// Runs the manager under test on a machine without a daemon and checks the effect of its commands
// on machine B. Relay, daemon and manager are built once and shared. Qt runs the slots in the
// order they are declared, and that order matters: the roster test looks for the team that the
// first test created.
class CrewRemoteTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        m_relay = std::make_unique<DevRelay>();
        QVERIFY(m_relay->start());
        m_machineB = std::make_unique<VaskelDaemon>();
        QVERIFY(m_machineB->isValid());
        // Must come before start(): it puts the fake agents first on PATH, and the daemon gets its
        // environment when it starts.
        QVERIFY(CrewFixture::prepare(*m_machineB));
        const auto started = m_machineB->start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        m_session = std::make_unique<HostPlatform::NetworkSession>();
        // The in-memory stores keep the user token and device id inside this process. The pairing
        // below is given the same device id as this client.
        m_console = RelayClient::create(
            m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(m_deviceId));
        RelayPairingFixture::pairMachine(*m_console, m_deviceId, m_relay->url(), *m_machineB);
        // A failed check inside the pairing helper returns only from the helper, so setup has to
        // stop here by itself.
        if (QTest::currentTestFailed())
            return;
        // The daemon's link to the relay may come up after pairing returns. Until then the status
        // lacks a true "connected", which reads as false, and the wait goes on.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), 15000);
        m_daemonId = relayStatus().value("daemonId"_L1).toInteger();
        // A missing or non-numeric id reads as 0, which this check catches.
        QVERIFY(m_daemonId > 0);

        CrewControlManager::Dependencies deps{
            // This machine has no daemon: every command must go through the relay.
            .client = ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = m_local.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"d.ini"_s)),
            .scope = [this] {
                VaskelDesktop::CrewRosterScope scope;
                scope.dataHome = m_local.path();
                // Makes machine B the target of the shared manager. "Studio" is a label given
                // here; it comes back in the manager's message about removing a team.
                scope.machine = MachineTarget::remote(m_daemonId, u"Studio"_s);
                return scope;
            },
        };
        deps.relayClient = [this] { return m_console; };
        deps.hasUsableRelayCredential = [] { return true; };
        deps.second = 10ms;
        m_manager = std::make_unique<CrewControlManager>(std::move(deps));
    }

    void cleanupTestCase()
    {
        // The manager goes first, since its callbacks use this object and the console client. The
        // client goes before the session whose raw pointer it was given, and the relay goes last.
        m_manager.reset();
        // Cleanup also runs after a setup that was skipped or failed early, when there may be no
        // machine B to stop.
        if (m_machineB)
            QCOMPARE(m_machineB->stop(), std::nullopt);
        m_machineB.reset();
        m_console.reset();
        m_session.reset();
        m_relay.reset();
    }

    // Follows one team through its commands. Each step starts a command, waits for the manager's
    // busy state to clear, checks the message, and where the number of panes changes counts them
    // on machine B.
    void teamsOnTheOtherMachine()
    {
        CrewControlManager &manager = *m_manager;
        manager.createCrew(u"remote"_s, 1, u"gpt-5"_s, std::nullopt, u"codex"_s);
        // The wait ends on success and on failure alike; the text compared next tells which it
        // was.
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind != SpawnKind::Spawning, kCommandWait);
        QCOMPARE(manager.spawnState().text,
                 u"Agent team created for \u201cremote\u201d (1 mgr + 1 codex workers, gpt-5)."_s);
        const QString crewId = manager.lastCreatedCrewId().value_or(QString());
        QVERIFY(!crewId.isEmpty());
        // Counts the panes that carry the crew's id. A pane without a crew id never matches.
        const auto membersOf = [this](const QString &crew) {
            int count = 0;
            for (const auto &pane : panesOf(*m_machineB))
                count += pane.crewId == crew ? 1 : 0;
            return count;
        };
        // One manager and one worker make 2. The count is polled because the pane list may trail
        // the command's answer.
        QTRY_COMPARE_WITH_TIMEOUT(membersOf(crewId), 2, 10000);

        manager.addWorkers(crewId, 1, u"codex"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.addingWorkersCrewId(), kCommandWait);
        QCOMPARE(manager.actionMessage(), u"Added 1 agents to the team."_s);
        // The 2 panes from before plus the added worker.
        QTRY_COMPARE_WITH_TIMEOUT(membersOf(crewId), 3, 10000);

        // Filled by hand with just the id and the current project name, so the rename doesn't
        // depend on a loaded roster.
        CrewInfo team;
        team.crewId = crewId;
        team.project = u"remote"_s;
        manager.renameTeam(team, u"Remote Team"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.renamed").arg(u"Remote Team"_s));

        manager.recoverManager(crewId);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.recoveringCrewId(), kCommandWait);
        QCOMPARE(manager.actionMessage(), LanguageManager::localized("macos.crew.recover_started"));
        QVERIFY(!manager.actionMessageIsError());

        // Commands that only work here say so, and send nothing.
        manager.disbandTeam(crewId, u"remote"_s);
        // Read without a wait: the refusal is already set when disbandTeam returns.
        QCOMPARE(manager.actionMessage(),
                 u"Remove isn't available yet for a remote machine (Studio) \u2014 switch to it "
                 u"directly, or select This Mac."_s);
        QCOMPARE(membersOf(crewId), 3);
    }

    // Takes one group from creation to closing, then creates a plain terminal and a single agent.
    // Groups have no crew id, so they are found on machine B by window name.
    void groupsAndPanesOnTheOtherMachine()
    {
        CrewControlManager &manager = *m_manager;
        manager.createAgentGroup(2, u"codex"_s, u"pair"_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.groupSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        QCOMPARE(manager.groupSpawnState().text, u"Team (no manager) created (2 codex panes)."_s);
        // Builds the group the manager's calls expect from the panes machine B has now. Each call
        // below gets a fresh one, so that members added by the step before are included. With no
        // match it has no members and an empty window id.
        const auto group = [this](const QString &name) {
            CrewInfo found;
            for (const auto &pane : panesOf(*m_machineB)) {
                // Panes that belong to a crew are passed over, even when their window has the same
                // name.
                if (pane.windowName != name || (pane.crewId && !pane.crewId->isEmpty()))
                    continue;
                found.isAgentGroup = true;
                found.windowId = pane.windowId;
                found.agentGroupKind = u"codex"_s;
                CrewMember member;
                member.paneId = pane.paneId;
                member.role = u"codex"_s;
                found.members.append(member);
            }
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(group(u"pair"_s).members.size(), 2, 10000);

        manager.addToAgentGroup(group(u"pair"_s), 2);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.mutation_succeeded"));
        // The 2 panes the group began with plus the 2 added.
        QTRY_COMPARE_WITH_TIMEOUT(group(u"pair"_s).members.size(), 4, 10000);

        manager.renameAgentGroup(group(u"pair"_s), u"quad"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.renamed").arg(u"quad"_s));
        // Searching under the new name shows that the window on machine B was renamed, with all 4
        // panes kept.
        QTRY_COMPARE_WITH_TIMEOUT(group(u"quad"_s).members.size(), 4, 10000);

        manager.closeAgentGroup(group(u"quad"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.mutation_succeeded"));
        QTRY_COMPARE_WITH_TIMEOUT(group(u"quad"_s).members.size(), 0, 10000);

        manager.spawnPlainTerminal(u"build shell"_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.plainTerminalSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        // Captures the pane id from the message: "(%7)." gives %7. The anchors make any extra text
        // fail the match.
        static const QRegularExpression terminal(
            u"^Terminal \u201cbuild shell\u201d created \\((%[0-9]+)\\)\\.$"_s);
        const auto made = terminal.match(manager.plainTerminalSpawnState().text);
        QVERIFY2(made.hasMatch(), qPrintable(manager.plainTerminalSpawnState().text));
        // Looks for the captured id among machine B's panes, which shows that the terminal was
        // made there and not just reported.
        bool onB = false;
        for (const auto &pane : panesOf(*m_machineB))
            onB = onB || pane.paneId == made.captured(1);
        QVERIFY(onB);

        manager.spawnStandaloneAgent(u"codex"_s, std::nullopt, u"say hello"_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.standaloneAgentSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        // Only the start is compared, because the id that follows differs from run to run.
        QVERIFY2(manager.standaloneAgentSpawnState().text.startsWith(
                     u"Agent \u201ccodex\u201d created (%"_s),
                 qPrintable(manager.standaloneAgentSpawnState().text));
    }

    // Loads the roster through the relay and expects the team made by the first test.
    void rosterOfTheOtherMachine()
    {
        CrewControlManager &manager = *m_manager;
        bool done = false;
        // The lambda captures nothing and takes references as parameters: a coroutine keeps its
        // parameters in its own frame, while captures would die with the temporary lambda at the
        // end of this statement. Both referenced objects must outlive the load.
        auto loading = [](CrewControlManager &manager, bool &done) -> QCoro::Task<> {
            QCoro::Task<> load = manager.loadCrews();
            co_await load;
            done = true;
        }(manager, done);
        // Runs the event loop until the coroutine sets the flag; a plain blocking wait would keep
        // the load from going on.
        QVERIFY(QTest::qWaitFor([&done] { return done; }, 20000));
        QCOMPARE(manager.loadState().kind, CrewControlManager::LoadState::Kind::Loaded);
        QCOMPARE(manager.rosterMachine(), MachineTarget::remote(m_daemonId, u"Studio"_s));
        QVERIFY(!manager.crossDeviceNeedsApproval());
        QStringList projects;
        for (const CrewInfo &crew : manager.crews())
            projects.append(crew.project);
        // The project is still "remote", although the first test renamed the team to "Remote
        // Team".
        QVERIFY2(projects.contains(u"remote"_s), qPrintable(projects.join(u',')));
    }

    void unapprovedDeviceFallsBackToThisMachine()
    {
        // The same account signed in on a device the account has not approved.
        auto other = RelayClient::create(
            m_relay->url(), RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(
                QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // This client has its own token store and a new device id, so it must sign in itself; it
        // shares only the network session with the console client.
        const auto account = awaitResult(other->login(u"a@example.test"_s, u"correct horse"_s));
        QVERIFY(account && account->has_value());

        // Declared before the manager, which gets a raw pointer to it, so that it is destroyed
        // after the manager.
        VaskelDesktop::ActiveMachineStore machines;
        machines.setTarget(MachineTarget::remote(m_daemonId, u"Studio"_s));
        CrewControlManager::Dependencies deps{
            .client = ControlPlaneCore::ControlPlaneClient(m_local.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = m_local.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                m_local.filePath(u"other.ini"_s)),
            .scope = [this, &machines] {
                VaskelDesktop::CrewRosterScope scope;
                scope.dataHome = m_local.path();
                // Read anew at each call, so a change of target made during the load reaches the
                // next scope.
                scope.machine = machines.target();
                return scope;
            },
        };
        deps.machineStore = &machines;
        deps.relayClient = [other] { return other; };
        deps.hasUsableRelayCredential = [] { return true; };
        deps.second = 10ms;
        // A separate manager, so the fallback leaves the shared one on machine B.
        CrewControlManager manager(std::move(deps));
        bool done = false;
        auto loading = [](CrewControlManager &manager, bool &done) -> QCoro::Task<> {
            QCoro::Task<> load = manager.loadCrews();
            co_await load;
            done = true;
        }(manager, done);
        QVERIFY(QTest::qWaitFor([&done] { return done; }, 20000));
        // The load must do both: report that approval is needed and move the stored target from
        // machine B back to this machine.
        QVERIFY(manager.crossDeviceNeedsApproval());
        QCOMPARE(machines.target(), MachineTarget::thisMac());
    }

private:
    // Asks machine B's own daemon for its view of the relay. No answer, an error or a missing
    // "data" gives an empty object, so callers can poll this without checking for failure.
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_machineB->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    // Data home of the console's side. No daemon runs on the socket path inside it, so a command
    // can't be carried out locally by mistake.
    QTemporaryDir m_local;
    std::unique_ptr<DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_machineB;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_daemonId = 0;
    // Made once per run, because the console client and the pairing must use the same id.
    QString m_deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<CrewControlManager> m_manager;
};

// No widgets are created here, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(CrewRemoteTest)
#include "CrewRemoteTest.moc"
