#include "Account/AccountSession.h"
#include "App/AppLifecycleGate.h"
#include "Crew/CrewControlManager.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "SharedUI/LanguageManager.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>
#include <RelayClientCore/tests/RelayClientFixture.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMap>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using LoadState = CrewControlManager::LoadState;

namespace {

constexpr auto kTeams = R"({"crews":[{"crewId":"c1","project":"shop","managerPaneId":"%1",)"
                        R"("workerModel":"gpt-5","members":[{"paneId":"%1","role":"manager"},)"
                        R"({"paneId":"%2"}]}]})";

/// A data home with a scriptable registry script and no daemon.
class Home
{
public:
    Home()
    {
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(m_dir.filePath(u"d.ini"_s));
        QDir().mkpath(m_dir.filePath(u"home/crew/bin"_s));
    }

    QString dataHome() const { return m_dir.filePath(u"home"_s); }
    QString bin() const { return dataHome() + u"/crew/bin"_s; }
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults() const { return m_defaults; }

    /// The registry script prints `out`, writes `err` and exits with `status`.
    void script(const QByteArray &out, const QByteArray &err = {}, int status = 0)
    {
        QFile file(bin() + u"/crew-registry.sh"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("cat <<'EOF'\n" + out + "\nEOF\nprintf '%s' '" + err + "' >&2\nexit " +
                   QByteArray::number(status) + "\n");
    }
    void removeScript() { QFile::remove(bin() + u"/crew-registry.sh"_s); }

    CrewControlManager::Dependencies dependencies(CrewRosterScope scope = {})
    {
        scope.dataHome = dataHome();
        CrewControlManager::Dependencies deps{
            // No daemon answers here.
            .client = ControlPlaneCore::ControlPlaneClient(m_dir.filePath(u"none.sock"_s),
                                                           std::nullopt, 2s),
            .dataHome = dataHome(),
            .environment = {{u"PATH"_s, u"/usr/bin:/bin"_s}, {u"HOME"_s, m_dir.path()}},
            .defaults = m_defaults,
            .scope = [scope] { return scope; },
        };
        deps.observe = [this](const QString &line) { observations.append(line); };
        deps.second = 1ms;
        return deps;
    }

    QStringList observations;

private:
    QTemporaryDir m_dir;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
};

/// A tmux source whose current source the test sets.
class FakeTmuxSource : public TmuxSourceSettingsModel
{
public:
    QString currentSource() const override { return source; }
    QList<TmuxSourceCandidate> candidates() const override { return {}; }
    bool isRefreshing() const override { return false; }
    bool isSwitching() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    QCoro::Task<> refreshSources(std::stop_token) override { co_return; }
    QCoro::Task<bool> switchSource(QString) override { co_return false; }

    void set(const QString &next)
    {
        source = next;
        emit changed();
    }

    QString source = u"vaskel"_s;
};

/// A lifecycle gate over one window that the test shows and hides.
class Lifecycle
{
public:
    explicit Lifecycle(bool visible)
        : m_visible(std::make_shared<bool>(visible)),
          gate(AppLifecycleGate::Host{
              [] { return AppLifecycleGate::ApplicationState::Active; },
              [visible = m_visible] {
                  return QList<AppLifecycleGate::WindowFacts>{
                      {&kWindow, false, *visible, false, true}};
              }})
    {
    }

    void setVisible(bool visible)
    {
        *m_visible = visible;
        gate.handle(AppLifecycleGate::Notice::WindowChanged);
    }

private:
    static constexpr int kWindow = 0;
    std::shared_ptr<bool> m_visible;

public:
    AppLifecycleGate gate;
};

bool load(CrewControlManager &manager)
{
    bool done = false;
    auto task = [](CrewControlManager &manager, bool &done) -> QCoro::Task<> {
        QCoro::Task<> loading = manager.loadCrews();
        co_await loading;
        done = true;
    }(manager, done);
    return QTest::qWaitFor([&done] { return done; }, 10000);
}

} // namespace

class CrewControlManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void scriptTeamsLoadAndUnchangedReloadNotifiesNobody()
    {
        Home home;
        home.script(kTeams);
        CrewControlManager manager(home.dependencies());
        QVERIFY(load(manager));
        QCOMPARE(manager.loadState(), LoadState::of(LoadState::Kind::Loaded));
        QCOMPARE(manager.crews().size(), 1);
        const CrewInfo &team = manager.crews().first();
        QCOMPARE(team.crewId, u"c1"_s);
        QCOMPARE(team.members.size(), 1);
        QCOMPARE(team.members.first().state, u"unknown"_s);
        QCOMPARE(manager.rosterMachine(), MachineTarget::thisMac());

        QSignalSpy crews(&manager, &CrewControlManager::crewsChanged);
        QSignalSpy state(&manager, &CrewControlManager::loadStateChanged);
        QSignalSpy machine(&manager, &CrewControlManager::rosterMachineChanged);
        QVERIFY(load(manager));
        QCOMPARE(crews.count(), 0);
        QCOMPARE(state.count(), 0);
        QCOMPARE(machine.count(), 0);
    }

    void failedLoads_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("script missing") << QByteArray() << QByteArray() << 0 << false
                                        << u"crew bin not found at <bin> \u2014 is the daemon "
                                           u"installed?"_s;
        QTest::newRow("script fails with output lines")
            << QByteArray("  registry locked\t\nsecond") << QByteArray() << 1 << true
            << u"registry locked"_s;
        QTest::newRow("script fails silently") << QByteArray() << QByteArray() << 2 << true
                                               << u"crew-registry list failed"_s;
        QTest::newRow("output not a registry list")
            << QByteArray(R"({"teams":[]})") << QByteArray() << 0 << true
            << u"couldn't parse crew registry output"_s;
    }

    void failedLoads()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, status);
        QFETCH(bool, script);
        QFETCH(QString, message);
        Home home;
        home.script(kTeams);
        {
            CrewControlManager first(home.dependencies());
            QVERIFY(load(first));
        }
        if (script)
            home.script(out, err, status);
        else
            home.removeScript();
        // A new store shows the last roster at once, and keeps it through the failure.
        CrewControlManager manager(home.dependencies());
        QCOMPARE(manager.crews().size(), 1);
        QVERIFY(load(manager));
        message.replace(u"<bin>"_s, home.bin());
        QCOMPARE(manager.loadState(), LoadState::failed(message));
        QCOMPARE(manager.crews().size(), 1);
        QCOMPARE(home.observations,
                 QStringList{u"[roster] kept 1 team(s) while reconnecting (local): "_s + message +
                             u" (bcc78068)"_s});
        QCOMPARE(manager.armedReconnectDelay(), std::optional(5s));
    }

    void reconnectDelaysGrowAndResetOnSuccess()
    {
        Home home;
        home.script(kTeams);
        auto deps = home.dependencies();
        deps.second = 20ms;
        // Each attempt's retry is read as it is armed (the report of the kept roster comes just
        // before): the short delays may run out before a poll would see them.
        CrewControlManager *watched = nullptr;
        QMap<int, std::optional<std::chrono::seconds>> armed;
        deps.observe = [&home, &watched, &armed](const QString &line) {
            home.observations.append(line);
            QTimer::singleShot(0, [&watched, &armed] {
                const int attempt = watched ? watched->reconnectAttempt() : 0;
                if (attempt > 0 && !armed.contains(attempt))
                    armed.insert(attempt, watched->armedReconnectDelay());
            });
        };
        CrewControlManager manager(deps);
        watched = &manager;
        QVERIFY(load(manager));
        home.removeScript();
        QVERIFY(load(manager));
        // Each retry reloads, fails again and arms a longer one.
        QTRY_VERIFY_WITH_TIMEOUT(armed.contains(6), 10000);
        QList<std::chrono::seconds> delays;
        for (int attempt = 1; attempt <= 6; ++attempt) {
            QVERIFY(armed.value(attempt));
            delays.append(*armed.value(attempt));
        }
        watched = nullptr;
        QCOMPARE(delays, (QList<std::chrono::seconds>{5s, 10s, 20s, 40s, 60s, 60s}));
        // The armed retry itself finds the script back; the count starts again, and as no
        // daemon answers here, the next look is armed at the first delay.
        home.script(kTeams);
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState(), LoadState::of(LoadState::Kind::Loaded), 5000);
        QCOMPARE(manager.reconnectAttempt(), 1);
        QCOMPARE(manager.armedReconnectDelay(), std::optional(5s));
    }

    void noRetryInTheBackgroundOrWithNothingShown()
    {
        Home home;
        home.removeScript();
        CrewControlManager empty(home.dependencies());
        QVERIFY(load(empty));
        QCOMPARE(empty.loadState().kind, LoadState::Kind::Failed);
        QVERIFY(!empty.armedReconnectDelay());
        QVERIFY(home.observations.isEmpty());

        home.script(kTeams);
        auto deps = home.dependencies();
        deps.isForegroundAndVisible = [] { return false; };
        CrewControlManager manager(deps);
        QVERIFY(load(manager));
        QVERIFY(!manager.armedReconnectDelay());
        home.removeScript();
        QVERIFY(load(manager));
        QCOMPARE(manager.loadState().kind, LoadState::Kind::Failed);
        QVERIFY(!manager.armedReconnectDelay());
        QVERIFY(!manager.autoRetryArmed());
    }

    void refreshShowsLoadingOnlyWithoutTeams()
    {
        Home home;
        home.script(kTeams);
        CrewControlManager manager(home.dependencies());
        QSignalSpy state(&manager, &CrewControlManager::loadStateChanged);
        manager.refresh();
        QCOMPARE(manager.loadState().kind, LoadState::Kind::Loading);
        // A second refresh of the same scope while loading starts nothing more.
        manager.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState().kind, LoadState::Kind::Loaded, 10000);
        QCOMPARE(state.count(), 2);
        manager.refresh();
        QCOMPARE(manager.loadState().kind, LoadState::Kind::Loaded);
    }

    void signOutRemovesOnlyThisScopesSnapshot()
    {
        Home home;
        home.script(kTeams);
        CrewRosterScope other;
        other.accountId = 7;
        {
            CrewControlManager elsewhere(home.dependencies(other));
            QVERIFY(load(elsewhere));
        }
        CrewControlManager manager(home.dependencies());
        QVERIFY(load(manager));
        manager.clearRosterOnSignOut();
        QVERIFY(manager.crews().isEmpty());
        QCOMPARE(manager.loadState(), LoadState{});
        QVERIFY(!manager.rosterMachine());
        QCOMPARE(home.observations.last(), u"[roster] cleared on explicit sign-out (bcc78068)"_s);
        QVERIFY(CrewControlManager(home.dependencies()).crews().isEmpty());
        QCOMPARE(CrewControlManager(home.dependencies(other)).crews().size(), 1);
    }

    void livenessNotesTheDaemonGoingDownOnce()
    {
        Home home;
        home.script(kTeams);
        QDir().mkpath(home.dataHome() + u"/bin"_s);
        const QString answer = home.dataHome() + u"/answer"_s;
        const QString calls = home.dataHome() + u"/calls"_s;
        QFile tool(home.dataHome() + u"/bin/vaskel"_s);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() + "'\nexit $(cat '" +
                   answer.toUtf8() + "')\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const auto setAnswer = [&answer](const QByteArray &status) {
            QFile file(answer);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(status);
        };
        const auto callCount = [&calls] {
            QFile file(calls);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        setAnswer("0");
        auto deps = home.dependencies();
        deps.second = 2ms;
        CrewControlManager manager(deps);
        manager.startLivenessPolling();
        QVERIFY(manager.livenessPolling());
        QTRY_VERIFY_WITH_TIMEOUT(callCount() >= 2, 10000);
        QVERIFY(home.observations.isEmpty());
        setAnswer("1");
        const QString down =
            u"[roster] daemon reported down \u2014 re-reading to keep the roster visible (bcc78068)"_s;
        QTRY_COMPARE_WITH_TIMEOUT(home.observations.count(down), 1, 10000);
        // It reloads at once; further stopped answers are no news.
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState().kind, LoadState::Kind::Loaded, 10000);
        const qsizetype seen = callCount();
        QTRY_VERIFY_WITH_TIMEOUT(callCount() >= seen + 3, 10000);
        QCOMPARE(home.observations.count(down), 1);
        manager.stopBackgroundTasks();
        QVERIFY(!manager.livenessPolling());
    }

    void accountChanges()
    {
        Home home;
        home.script(kTeams);
        std::optional<qint64> account;
        auto deps = home.dependencies();
        deps.scope = [&account, &home] {
            CrewRosterScope scope;
            scope.accountId = account;
            scope.dataHome = home.dataHome();
            return scope;
        };
        account = 7;
        {
            CrewControlManager signedIn(deps, nullptr, 7);
            QVERIFY(load(signedIn));
        }
        account.reset();
        CrewControlManager manager(deps, nullptr, std::nullopt);
        QVERIFY(manager.crews().isEmpty());
        QVERIFY(load(manager));
        QCOMPARE(manager.crews().size(), 1);
        manager.handleAccountChange(std::nullopt);
        QCOMPARE(manager.crews().size(), 1);

        // Signing in shows that account's last roster at once and starts looking.
        account = 7;
        manager.handleAccountChange(7);
        QCOMPARE(manager.crews().size(), 1);
        QVERIFY(manager.livenessPolling());
        QCOMPARE(home.observations.count(u"[roster] cleared on explicit sign-out (bcc78068)"_s), 1);
        manager.handleAccountChange(7);
        QCOMPARE(home.observations.count(u"[roster] cleared on explicit sign-out (bcc78068)"_s), 1);

        account.reset();
        manager.handleAccountChange(std::nullopt);
        QVERIFY(manager.crews().isEmpty());
        QVERIFY(!manager.livenessPolling());
        QCOMPARE(manager.loadState(), LoadState{});
    }

    void scopeKey()
    {
        CrewRosterScope scope{std::nullopt, u"https://relay.example"_s, u"/h"_s, u"vaskel"_s,
                              MachineTarget::thisMac()};
        QCOMPARE(scope.key(),
                 u"startup.roster."_s +
                     QString::fromLatin1(
                         QByteArray("local\0https://relay.example\0/h\0vaskel\0local", 43)
                             .toBase64()));
        CrewRosterScope remote = scope;
        remote.machine = MachineTarget::remote(12, u"B"_s);
        const QByteArray parts =
            QByteArray::fromBase64(remote.key().mid(QStringLiteral("startup.roster.").size()).toLatin1());
        QCOMPARE(parts, QByteArray("local\0https://relay.example\0/h\0vaskel\0" "12", 40));
    }

    void followedChangesReload_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("another tmux source") << u"tmux"_s << true;
        QTest::newRow("tmux settings changed, same source") << u"tmux-same"_s << false;
        QTest::newRow("another machine") << u"machine"_s << true;
        QTest::newRow("same machine set again") << u"machine-same"_s << false;
    }

    void followedChangesReload()
    {
        QFETCH(QString, change);
        QFETCH(bool, reloads);
        Home home;
        home.script(kTeams);
        FakeTmuxSource tmux;
        ActiveMachineStore machines;
        auto deps = home.dependencies();
        deps.tmuxSource = &tmux;
        deps.machineStore = &machines;
        CrewControlManager manager(std::move(deps));
        QCOMPARE(manager.loadState(), LoadState::of(LoadState::Kind::Idle));

        if (change == u"tmux"_s)
            tmux.set(u"default"_s);
        else if (change == u"tmux-same"_s)
            tmux.set(u"vaskel"_s);
        else if (change == u"machine"_s)
            machines.setTarget(MachineTarget::remote(4, u"Studio"_s));
        else
            machines.setTarget(MachineTarget::thisMac());

        // With no teams shown a started load reads "loading" at once.
        QCOMPARE(manager.loadState().kind,
                 reloads ? LoadState::Kind::Loading : LoadState::Kind::Idle);
        if (reloads)
            QTRY_COMPARE_WITH_TIMEOUT(manager.crews().size(), 1, 10000);
    }

    void appActivityStartsAndStopsLiveness()
    {
        Home home;
        home.script(kTeams);
        Lifecycle background(false);
        auto deps = home.dependencies();
        deps.lifecycle = &background.gate;
        auto manager = std::make_unique<CrewControlManager>(std::move(deps));
        QVERIFY(!manager->livenessPolling());

        background.setVisible(true);
        QVERIFY(manager->livenessPolling());
        QCOMPARE(manager->loadState().kind, LoadState::Kind::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(manager->crews().size(), 1, 10000);

        background.setVisible(false);
        QVERIFY(!manager->livenessPolling());

        // A store that went away is not reached by the gate's later changes.
        manager.reset();
        background.setVisible(true);

        Lifecycle foreground(true);
        auto visibleDeps = home.dependencies();
        visibleDeps.lifecycle = &foreground.gate;
        CrewControlManager visible(std::move(visibleDeps));
        QVERIFY(visible.livenessPolling());
        // Construction starts no load.
        QCOMPARE(visible.loadState(), LoadState::of(LoadState::Kind::Idle));
    }

    void accountChangesFollowed()
    {
        Home home;
        home.script(kTeams);
        AccountSession account;
        std::optional<qint64> accountId = 7;
        auto deps = home.dependencies();
        deps.account = &account;
        deps.accountId = [&accountId] { return accountId; };
        // Signed in as 7 at construction: the current value changes nothing.
        CrewControlManager manager(std::move(deps), nullptr, 7);
        QCOMPARE(manager.loadState(), LoadState::of(LoadState::Kind::Idle));
        QVERIFY(load(manager));
        QCOMPARE(manager.crews().size(), 1);

        accountId.reset();
        account.signOut();
        QVERIFY(manager.crews().isEmpty());

        accountId = 8;
        account.markSignedIn();
        QCOMPARE(manager.loadState().kind, LoadState::Kind::Loading);
        QTRY_COMPARE_WITH_TIMEOUT(manager.crews().size(), 1, 10000);
    }

    void remoteRoster_data()
    {
        QTest::addColumn<bool>("relay");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("crews");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("fellBack");
        QTest::newRow("the other machine's board")
            << true << 200
            << QByteArray(R"({"board":[{"paneId":"%1","project":"api","crewId":"c9",)"
                          R"("role":"manager"},{"paneId":"%4","project":"x","windowId":"@2"}]})")
            << QStringList{u"c9"_s, u"terminal:@2"_s} << QString() << false;
        QTest::newRow("device not approved falls back to this machine")
            << true << 403 << QByteArray(R"({"error":"device_not_approved"})")
            << QStringList{u"c1"_s} << QString() << true;
        QTest::newRow("another refusal is a failure")
            << true << 403 << QByteArray(R"({"error":"forbidden"})") << QStringList{u"shown"_s}
            << u"forbidden"_s << false;
        QTest::newRow("daemon offline")
            << true << 502 << QByteArray(R"({"error":"daemon offline"})")
            << QStringList{u"shown"_s} << u"daemon offline"_s << false;
        QTest::newRow("no relay account: nothing sent")
            << false << 0 << QByteArray() << QStringList{u"shown"_s}
            << u"Sign in to reach another machine through the relay."_s << false;
    }

    void remoteRoster()
    {
        QFETCH(bool, relay);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, crews);
        QFETCH(QString, failure);
        QFETCH(bool, fellBack);
        Home home;
        home.script(kTeams);
        RelayClientCore::Testing::RelayClientFixture fixture;
        fixture.tokens->save(u"tok"_s);
        fixture.relay.answer("GET", u"/api/sessions"_s, status, body);
        ActiveMachineStore machines;
        const MachineTarget studio = MachineTarget::remote(4, u"Studio"_s);
        machines.setTarget(studio);
        auto deps = home.dependencies();
        deps.machineStore = &machines;
        deps.scope = [&home, &machines] {
            CrewRosterScope scope;
            scope.dataHome = home.dataHome();
            scope.machine = machines.target();
            return scope;
        };
        bool credential = relay;
        deps.hasUsableRelayCredential = [&credential] { return credential; };
        if (relay)
            deps.relayClient = [&fixture] { return fixture.client(); };
        CrewControlManager manager(std::move(deps));
        // A roster already on screen for the other machine.
        CrewInfo shown;
        shown.crewId = u"shown"_s;
        manager.publishRoster({shown});
        QSignalSpy approval(&manager, &CrewControlManager::crossDeviceNeedsApprovalChanged);

        QVERIFY(load(manager));
        const auto ids = [&manager] {
            QStringList ids;
            for (const CrewInfo &crew : manager.crews())
                ids.append(crew.crewId);
            return ids;
        };
        // A fall back selects this machine, whose change starts the local load.
        QTRY_COMPARE_WITH_TIMEOUT(ids(), crews, 10000);
        QCOMPARE(manager.crossDeviceNeedsApproval(), fellBack);
        QCOMPARE(approval.count(), fellBack ? 1 : 0);
        QCOMPARE(machines.target(), fellBack ? MachineTarget::thisMac() : studio);
        QCOMPARE(manager.rosterMachine(), fellBack ? MachineTarget::thisMac() : studio);
        QCOMPARE(fixture.relay.requestsTo(u"/api/sessions"_s).size(), relay ? 1 : 0);
        if (relay)
            QCOMPARE(fixture.relay.requestsTo(u"/api/sessions"_s).first().query, u"daemonId=4"_s);
        if (failure.isEmpty()) {
            QVERIFY(manager.loadState().kind != LoadState::Kind::Failed);
            QVERIFY(home.observations.isEmpty());
        } else {
            QCOMPARE(manager.loadState(), LoadState::failed(failure));
            QCOMPARE(home.observations,
                     QStringList{u"[roster] kept 1 team(s) while reconnecting (remote): "_s +
                                 failure + u" (bcc78068)"_s});
        }
        if (fellBack) {
            QVERIFY(load(manager));
            QCOMPARE(manager.crossDeviceNeedsApproval(), true);
            // Without a usable relay account the next local load lets the flag go.
            credential = false;
            QVERIFY(load(manager));
            QCOMPARE(manager.crossDeviceNeedsApproval(), false);
        }
    }

    void localOnlyCommandsRefuseAnotherMachine_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        const QString tail =
            u" isn't available yet for a remote machine (Studio) \u2014 switch to it directly, "
            u"or select This Mac."_s;
        QTest::newRow("restart") << u"restart"_s << u"Restart"_s + tail;
        QTest::newRow("stop a task") << u"stop"_s << u"Stopping a task"_s + tail;
        QTest::newRow("remove a team") << u"disband"_s << u"Remove"_s + tail;
        QTest::newRow("close a terminal") << u"close"_s << u"Close terminal"_s + tail;
        QTest::newRow("remove a member")
            << u"remove member"_s
            << LanguageManager::localized("macos.agents.remove_member") + tail;
        QTest::newRow("worktree worker")
            << u"worktree"_s << LanguageManager::localized("macos.agents.branch_local_only");
        QTest::newRow("terminal without a relay account")
            << u"terminal"_s
            << u"Sign in to create a terminal on a remote machine \u2014 without a relay account "
               u"the pane would land on This Mac instead."_s;
        QTest::newRow("agent without a relay account")
            << u"agent"_s
            << u"Sign in to create an agent on a remote machine \u2014 without a relay account "
               u"the pane would land on This Mac instead."_s;
    }

    void localOnlyCommandsRefuseAnotherMachine()
    {
        QFETCH(QString, command);
        QFETCH(QString, message);
        ControlPlaneCore::FakeDaemon daemon;
        int lines = 0;
        daemon.setHandler([&lines](ControlPlaneCore::FakeDaemon::Peer &, const QJsonObject &) {
            ++lines;
        });
        RelayClientCore::Testing::RelayClientFixture fixture;
        Home home;
        home.script(kTeams);
        auto deps = home.dependencies();
        deps.client = ControlPlaneCore::ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s);
        deps.scope = [&home] {
            CrewRosterScope scope;
            scope.dataHome = home.dataHome();
            scope.machine = MachineTarget::remote(4, u"Studio"_s);
            return scope;
        };
        deps.relayClient = [&fixture] { return fixture.client(); };
        CrewControlManager manager(std::move(deps));
        CrewMember member;
        member.paneId = u"%2"_s;
        if (command == u"restart"_s)
            manager.restartManager(u"%2"_s);
        else if (command == u"stop"_s)
            manager.stopCurrentTask(u"c1"_s, u"%2"_s);
        else if (command == u"disband"_s)
            manager.disbandTeam(u"c1"_s, u"shop"_s);
        else if (command == u"close"_s)
            manager.closeTerminal(u"@3"_s);
        else if (command == u"remove member"_s)
            manager.removeMember(manager.removalContext(u"c1"_s, member), true);
        else if (command == u"worktree"_s)
            manager.addWorkerInWorktree(u"c1"_s, u"codex"_s, u"feature-1"_s);
        else if (command == u"terminal"_s)
            manager.spawnPlainTerminal(u"build shell"_s);
        else
            manager.spawnStandaloneAgent(u"codex"_s, std::nullopt, std::nullopt);
        const QString shown = command == u"terminal"_s ? manager.plainTerminalSpawnState().text
                              : command == u"agent"_s  ? manager.standaloneAgentSpawnState().text
                                                       : manager.actionMessage().value_or(QString());
        QCOMPARE(shown, message);
        QVERIFY(!manager.mutationInFlight());
        QVERIFY(!manager.removingCrewId());
        // Nothing went anywhere, even after the event loop turned.
        QCoreApplication::processEvents();
        QCOMPARE(lines, 0);
        QVERIFY(fixture.relay.requests().isEmpty());
    }

    void commandsThroughTheRelay_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        QTest::newRow("create a team")
            << u"create"_s << u"/api/crew/create"_s << 200
            << QByteArray(R"({"ok":true,"crewId":"c9"})")
            << u"Agent team created for \u201capi\u201d (1 mgr + 2 codex workers, gpt-5)."_s
            << false;
        QTest::newRow("team folder missing parks the request")
            << u"create"_s << u"/api/crew/create"_s << 200
            << QByteArray(R"({"ok":false,"errorCode":"directory_not_found","resolvedPath":"/w/api"})")
            << QString() << false;
        QTest::newRow("add agents, refused without text")
            << u"add"_s << u"/api/crew/add-worker"_s << 200 << QByteArray(R"({"ok":false})")
            << u"add-worker failed"_s << false;
        QTest::newRow("recover, a missing file is the launch record text")
            << u"recover"_s << u"/api/crew/recover-manager"_s << 200
            << QByteArray(R"({"ok":false,"error":"spawn: No such file or directory"})")
            << CrewCommandRunner::failureMessage({}, u"no such file or directory"_s, {}) << true;
        QTest::newRow("recover accepted")
            << u"recover"_s << u"/api/crew/recover-manager"_s << 200
            << QByteArray(R"({"ok":true,"accepted":true})")
            << LanguageManager::localized("macos.crew.recover_started") << false;
        QTest::newRow("rename the team")
            << u"rename"_s << u"/api/crews/c9/rename"_s << 200 << QByteArray(R"({"ok":true})")
            << LanguageManager::localized("window.name.renamed").arg(u"API"_s) << false;
        QTest::newRow("terminal")
            << u"terminal"_s << u"/api/spawn-agent"_s << 200
            << QByteArray(R"({"ok":true,"paneId":"%7"})")
            << u"Terminal \u201cbuild shell\u201d created (%7)."_s << false;
    }

    void commandsThroughTheRelay()
    {
        QFETCH(QString, command);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        RelayClientCore::Testing::RelayClientFixture fixture;
        fixture.tokens->save(u"tok"_s);
        fixture.relay.answer("POST", path, status, reply);
        fixture.relay.answer("GET", u"/api/sessions"_s, 200, R"({"board":[]})");
        Home home;
        auto deps = home.dependencies();
        deps.scope = [&home] {
            CrewRosterScope scope;
            scope.dataHome = home.dataHome();
            scope.machine = MachineTarget::remote(4, u"Studio"_s);
            return scope;
        };
        deps.relayClient = [&fixture] { return fixture.client(); };
        deps.hasUsableRelayCredential = [] { return true; };
        CrewControlManager manager(std::move(deps));
        CrewInfo team;
        team.crewId = u"c9"_s;
        team.project = u"api"_s;
        const auto settled = [&] {
            return manager.spawnState().kind != CrewControlManager::SpawnState::Kind::Spawning &&
                   manager.plainTerminalSpawnState().kind !=
                       CrewControlManager::SpawnState::Kind::Spawning &&
                   !manager.mutationInFlight() && !manager.recoveringCrewId() &&
                   !manager.addingWorkersCrewId();
        };
        if (command == u"create"_s)
            manager.createCrew(u"api"_s, 2, u"gpt-5"_s, std::nullopt, u"codex"_s);
        else if (command == u"add"_s)
            manager.addWorkers(u"c9"_s, 2, std::nullopt);
        else if (command == u"recover"_s)
            manager.recoverManager(u"c9"_s);
        else if (command == u"rename"_s)
            manager.renameTeam(team, u"API"_s);
        else
            manager.spawnPlainTerminal(u"build shell"_s);
        QVERIFY(!settled());
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        const QList<RelayClientCore::Testing::FakeRelayRoutes::Request> sent =
            fixture.relay.requestsTo(path);
        QCOMPARE(sent.size(), 1);
        if (command != u"rename"_s && command != u"recover"_s)
            QCOMPARE(sent.first().json().value(u"daemonId"_s).toInteger(), 4);
        if (command == u"create"_s && message.isEmpty()) {
            QCOMPARE(manager.pendingDirectoryConfirmation()->resolvedPath, u"/w/api"_s);
            QCOMPARE(manager.spawnState().kind, CrewControlManager::SpawnState::Kind::Idle);
            return;
        }
        const QString shown = command == u"create"_s     ? manager.spawnState().text
                              : command == u"terminal"_s ? manager.plainTerminalSpawnState().text
                                                         : manager.actionMessage().value_or(QString());
        QCOMPARE(shown, message);
        QCOMPARE(manager.actionMessageIsError(), isError);
    }

    void aCreationStartedDuringTheLastOnesReloadIsLeftRunning_data()
    {
        QTest::addColumn<bool>("group");
        QTest::newRow("team") << false;
        QTest::newRow("agent group") << true;
    }

    /// The dialog closes on a creation's result while its roster reload still runs, and the
    /// next creation may start then: the earlier one's end must not mark the new one failed.
    void aCreationStartedDuringTheLastOnesReloadIsLeftRunning()
    {
        QFETCH(bool, group);
        const QString path = group ? u"/api/agent-group/create"_s : u"/api/crew/create"_s;
        const auto kind = group ? CrewControlManager::SpawnKind::Group
                                : CrewControlManager::SpawnKind::Team;
        RelayClientCore::Testing::RelayClientFixture fixture;
        fixture.tokens->save(u"tok"_s);
        fixture.relay.answer("POST", path, 200, R"({"ok":true,"crewId":"c9"})");
        Home home;
        auto deps = home.dependencies();
        deps.scope = [&home] {
            CrewRosterScope scope;
            scope.dataHome = home.dataHome();
            scope.machine = MachineTarget::remote(4, u"Studio"_s);
            return scope;
        };
        deps.relayClient = [&fixture] { return fixture.client(); };
        deps.hasUsableRelayCredential = [] { return true; };
        CrewControlManager manager(std::move(deps));
        const auto state = [&] {
            return group ? manager.groupSpawnState() : manager.spawnState();
        };
        const auto create = [&] {
            if (group)
                manager.createAgentGroup(2, u"codex"_s, std::nullopt);
            else
                manager.createCrew(u"api"_s, 2, u"gpt-5"_s, std::nullopt, u"codex"_s);
        };
        // While the first creation's reload is on its way, its result is taken and the next
        // creation starts; that one's request gets no answer for now.
        int reloads = 0;
        std::optional<CrewControlManager::SpawnState::Kind> whileReloading;
        fixture.relay.route("GET", u"/api/sessions"_s, [&](const auto &) {
            if (++reloads == 1) {
                whileReloading = state().kind;
                fixture.relay.streamRoute("POST", path);
                manager.resetSpawnState(kind);
                create();
            }
            return RelayClientCore::Testing::FakeRelayRoutes::Reply{200, R"({"board":[]})", {}};
        });
        create();
        QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.requestsTo(path).size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState().kind, LoadState::Kind::Empty, 10000);
        QCOMPARE(reloads, 1);
        QCOMPARE(whileReloading, CrewControlManager::SpawnState::Kind::Done);
        QCOMPARE(state().kind, CrewControlManager::SpawnState::Kind::Spawning);
        QCOMPARE(state().text, QString());
        // The new one then ends on its own answer.
        fixture.relay.endStreams();
        QTRY_VERIFY_WITH_TIMEOUT(state().kind != CrewControlManager::SpawnState::Kind::Spawning,
                                 10000);
    }

    void specializationOptions_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("daemon's order kept")
            << R"([{"id":"review","label":"Reviewer"},{"id":"docs","label":"Writer","x":1}])"_ba
            << QString() << QStringList{u"review"_s, u"docs"_s};
        QTest::newRow("empty list") << "[]"_ba << QString() << QStringList{};
        QTest::newRow("one option without label")
            << R"([{"id":"review","label":"Reviewer"},{"id":"docs"}])"_ba << u"label"_s
            << QStringList{};
        QTest::newRow("daemon refuses") << QByteArray() << u"unknown crew action"_s
                                        << QStringList{};
    }

    void specializationOptions()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        QFETCH(QStringList, ids);
        ControlPlaneCore::FakeDaemon daemon;
        QJsonObject received;
        daemon.setHandler([&](ControlPlaneCore::FakeDaemon::Peer &peer, const QJsonObject &line) {
            received = line;
            if (data.isEmpty())
                peer.send(ControlPlaneCore::FakeDaemon::errorReply(
                    line, u"unknown crew action: specialization-options"_s));
            else
                peer.send(ControlPlaneCore::FakeDaemon::okReply(
                    line, QJsonDocument::fromJson(data).array()));
        });
        Home home;
        auto deps = home.dependencies();
        deps.client = ControlPlaneCore::ControlPlaneClient(daemon.socketPath(), std::nullopt, 5s);
        CrewControlManager manager(std::move(deps));

        std::optional<ControlPlaneCore::ControlResult<QList<SpecializationOption>>> result;
        auto task = [](CrewControlManager &manager, auto &result) -> QCoro::Task<> {
            auto listing = manager.specializationOptions();
            result = co_await listing;
        }(manager, result);
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 10000);

        QCOMPARE(received.value("cmd"_L1).toString(), u"crew"_s);
        QCOMPARE(received.value("args"_L1).toObject().value("action"_L1).toString(),
                 u"specialization-options"_s);
        if (!error.isEmpty()) {
            QVERIFY(!*result);
            QVERIFY2(ControlPlaneCore::describe(result->error()).contains(error),
                     qPrintable(ControlPlaneCore::describe(result->error())));
            return;
        }
        QVERIFY(*result);
        QStringList got;
        for (const SpecializationOption &option : **result)
            got << option.id;
        QCOMPARE(got, ids);
    }
};

QTEST_GUILESS_MAIN(CrewControlManagerTest)
#include "CrewControlManagerTest.moc"
