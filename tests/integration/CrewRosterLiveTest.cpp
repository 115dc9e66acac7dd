/*
 * Checks the roster a CrewControlManager publishes against a real daemon, its tmux windows and the
 * crew registry on disk. Each test starts its own daemon, builds teams or windows through it, then
 * takes one piece away and looks at what the manager still shows. The steps build on each other:
 * the roster saved in `live` is the yardstick for the later failures, and the settings file shared
 * by two managers carries the roster from one to the next. RegistryLock and forgetTeam reach into
 * the SQLite file directly, behind the daemon's back.
 */
#include "CrewFixture.h"

#include <Crew/CrewControlManager.h>
#include <SharedUI/LanguageManager.h>

#include <ControlPlaneCore/CrewRegistryReader.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using VaskelDesktop::CrewControlManager;
using VaskelDesktop::CrewInfo;
using LoadState = CrewControlManager::LoadState;

namespace {

const QString kUnavailable =
    QString::fromLatin1(VaskelDesktop::CrewRosterMerge::kDaemonUnavailableReason);

// Starts loadCrews() in a small coroutine that raises `done` after it, and runs the event loop
// until then, so replies and timers are served meanwhile. True means that the load came to an end
// within 60 seconds, not that it succeeded; callers look at loadState() for that.
bool load(CrewControlManager &manager)
{
    bool done = false;
    // The lambda takes its state as parameters instead of captures: a coroutine keeps its
    // parameters in its own frame, while captures would go with the temporary lambda at the end of
    // this statement.
    auto task = [](CrewControlManager &manager, bool &done) -> QCoro::Task<> {
        QCoro::Task<> loading = manager.loadCrews();
        co_await loading;
        done = true;
    }(manager, done);
    return QTest::qWaitFor([&done] { return done; }, 60000);
}

// The result points into `crews`, so it is good only while that list lives unchanged; nullptr when
// no entry has the id.
const CrewInfo *find(const QList<CrewInfo> &crews, const QString &crewId)
{
    for (const CrewInfo &crew : crews) {
        if (crew.crewId == crewId)
            return &crew;
    }
    return nullptr;
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList ids(const QList<CrewInfo> &crews)
{
    QStringList list;
    for (const CrewInfo &crew : crews)
        list.append(crew.crewId);
    return list;
}

/// Holds the registry's exclusive lock while it lives: readers that will not wait give up.
class RegistryLock
{
public:
    // A constructor cannot report failure, so callers must check held() before they rely on the
    // lock. The open flags do not include creation: a missing registry leaves held() false instead
    // of making an empty file.
    explicit RegistryLock(const QString &path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                        nullptr);
        // EXCLUSIVE takes the lock at once; a plain BEGIN would take none until the first
        // statement touched the database.
        m_held = sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~RegistryLock() { release(); }
    bool held() const { return m_held; }
    // Ends the transaction before closing the connection. It may be called early and again by the
    // destructor: the first call clears both fields, so the second finds nothing to do.
    void release()
    {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_held = false;
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3 *m_db = nullptr;
    bool m_held = false;
};

/// Removes the registry record of `crewId`, as if the team had been forgotten.
bool forgetTeam(const QString &path, const QString &crewId)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK;
    // Both tables name the team in `crew_id`, so one loop with one bound value serves both
    // statements.
    for (const char *sql : {"DELETE FROM crew_member WHERE crew_id = ?1",
                            "DELETE FROM crew_record_snapshot WHERE crew_id = ?1"}) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray id = crewId.toUtf8();
        // The chain stops at the first failing step, also one from the previous turn, so `ok` ends
        // true only if both deletes ran. A delete that matches no row still ends in SQLITE_DONE,
        // so true does not prove that the team was there.
        ok = ok && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
             sqlite3_bind_text(statement, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT) ==
                 SQLITE_OK &&
             sqlite3_step(statement) == SQLITE_DONE;
        // Runs on the failure path too: finalizing a null statement does nothing.
        sqlite3_finalize(statement);
    }
    // Needed after a failed open as well, since SQLite normally hands out a handle even then.
    sqlite3_close(db);
    return ok;
}

} // namespace

// Both tests need tmux and skip themselves without it. They share no state, so either can run
// alone.
class CrewRosterLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void rosterFollowsTheDaemon()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        VaskelDaemon daemon;
        QVERIFY(CrewFixture::prepare(daemon));
        // start() returns the error text, so an empty optional means success; stop() below follows
        // the same pattern.
        auto failed = daemon.start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));

        // A team, a solo agent and a terminal.
        const CrewFixture::Run created = CrewFixture::vaskel(
            daemon, {u"crew"_s, u"create"_s, u"--project"_s, u"shop"_s, u"--size"_s, u"2"_s,
                     u"--model"_s, u"gpt-5"_s, u"--agent"_s, u"codex"_s});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const QString crewId = created.json().value("crewId"_L1).toString();
        // The console reads the new team's id from the tool's own output.
        QCOMPARE(VaskelDesktop::CrewCommandRunner::createdCrewId(created.out), crewId);
        const auto solo = awaitResult(
            daemon.client().spawnStandaloneAgent(u"claude"_s, std::nullopt, std::nullopt));
        // The outer value says that a reply came at all, the inner one that it was not an error.
        QVERIFY(solo && *solo);
        const auto terminal = awaitResult(daemon.client().requestLine(
            u"spawn-plain-terminal"_s, JSONObject{{u"windowName"_s, u"notes"_s}}));
        QVERIFY(terminal && *terminal);
        const QString terminalPane =
            (*terminal)->value("data"_L1).toObject().value("paneId"_L1).toString();
        const auto panes = awaitResult(daemon.client().listPanes());
        QVERIFY(panes && *panes);
        // The spawn replies give pane ids, but the roster names solo agents and terminals by
        // window id. The pane list translates one into the other and also yields the first of the
        // team's two workers.
        QString soloWindow, terminalWindow, worker;
        for (const PaneEntry &pane : **panes) {
            if (pane.paneId == **solo)
                soloWindow = pane.windowId;
            if (pane.paneId == terminalPane)
                terminalWindow = pane.windowId;
            if (pane.crewId == crewId && pane.role == u"worker"_s && worker.isEmpty())
                worker = pane.paneId;
        }
        // Gives the task to that one worker, leaving the other without a tag for the comparison
        // further down.
        const CrewFixture::Run routed = CrewFixture::run(
            daemon, u"/bin/sh"_s,
            {daemon.dataHome() + u"/crew/bin/crew-router.sh"_s, u"assign"_s, crewId, worker,
             u"check the release"_s, u"--tag"_s, u"verify"_s});
        QVERIFY2(routed.exitCode == 0, qPrintable(routed.err));

        QTemporaryDir settings;
        auto defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            settings.filePath(u"defaults.ini"_s));
        // Builds a fresh set of dependencies on each call, but always around the same `defaults`.
        // That is how the second manager at the end finds what the first one saved.
        const auto dependencies = [&] {
            VaskelDesktop::CrewRosterScope scope;
            scope.dataHome = daemon.dataHome();
            scope.tmuxSource = u"vaskel"_s;
            DesktopIsolationCore::Environment environment;
            for (const QString &name : daemon.environment().keys())
                environment.insert(name, daemon.environment().value(name));
            CrewControlManager::Dependencies deps{
                .client = daemon.client(),
                .dataHome = daemon.dataHome(),
                .environment = environment,
                .defaults = defaults,
                .scope = [scope] { return scope; },
            };
            // Sets the manager's `second` to 10 ms, a hundredth of a real one, so that waits
            // counted in it stay short here.
            deps.second = 10ms;
            return deps;
        };
        CrewControlManager manager(dependencies());
        QVERIFY(load(manager));
        QCOMPARE(manager.loadState(), LoadState::of(LoadState::Kind::Loaded));
        // The team, then the windows by title: "notes" before "Solo".
        QCOMPARE(ids(manager.crews()),
                 (QStringList{crewId, u"terminal:"_s + terminalWindow, u"group:"_s + soloWindow}));
        const CrewInfo *team = find(manager.crews(), crewId);
        QCOMPARE(team->project, u"shop"_s);
        QCOMPARE(team->managerKind, u"codex"_s);
        // Matches the requested size of 2: these are the workers, and the manager is described by
        // fields of the team itself.
        QCOMPARE(team->members.size(), 2);
        const CrewInfo *soloTeam = find(manager.crews(), u"group:"_s + soloWindow);
        QCOMPARE(soloTeam->displayName, u"Solo"_s);
        QVERIFY(soloTeam->isAgentGroup);
        QCOMPARE(find(manager.crews(), u"terminal:"_s + terminalWindow)->displayName, u"notes"_s);
        for (const auto &member : team->members) {
            QCOMPARE(member.agentKind, u"codex"_s);
            // The routed task's tag reaches its member only.
            QCOMPARE(member.tag, member.paneId == worker
                                     ? std::optional(BrivaneCore::TagKey::Verify)
                                     : std::nullopt);
        }

        // Daemon stopped: the team stays, its members unknown; back again without help.
        QVERIFY(!daemon.stop());
        // The load still ends normally with no daemon to ask. The solo agent and the terminal drop
        // out, which leaves one row of the three.
        QVERIFY(load(manager));
        QCOMPARE(ids(manager.crews()), QStringList{crewId});
        for (const auto &member : manager.crews().first().members) {
            QCOMPARE(member.state, u"unknown"_s);
            QCOMPARE(member.statusReason, kUnavailable);
        }
        // A reconnect must already be armed here, because nothing below calls load() again: the
        // three rows after the restart have to come from the manager's own retry.
        QVERIFY(manager.armedReconnectDelay());
        failed = daemon.start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        QTRY_COMPARE_WITH_TIMEOUT(manager.crews().size(), 3, 20000);
        QVERIFY(manager.crews().first().members.first().statusReason != kUnavailable);

        // The registry cannot be read: the script gives the same teams.
        const QList<CrewInfo> live = manager.crews();
        const QString bin = daemon.dataHome() + u"/crew/bin"_s;
        const QString marker = settings.filePath(u"script-ran"_s);
        // The real script moves aside and a wrapper takes its name. The wrapper leaves a marker
        // file, then runs the real one from the same folder with the same arguments, so the marker
        // proves that the manager fell back to the script.
        QVERIFY(QFile::rename(bin + u"/crew-registry.sh"_s, bin + u"/real-registry.sh"_s));
        QFile wrapper(bin + u"/crew-registry.sh"_s);
        QVERIFY(wrapper.open(QIODevice::WriteOnly));
        wrapper.write("touch '" + marker.toUtf8() + "'\nexec /bin/sh \"$(dirname \"$0\")/real-registry.sh\" \"$@\"\n");
        // Closing flushes the text, so the shell finds a complete script.
        wrapper.close();
        {
            RegistryLock lock(CrewRegistryDatabase::databasePath(daemon.dataHome()));
            QVERIFY(lock.held());
            bool done = false;
            // load() would not do here, as it waits for the end while the lock has to be released
            // halfway. The load is started by hand and watched in two steps.
            auto loading = [](CrewControlManager &manager, bool &done) -> QCoro::Task<> {
                QCoro::Task<> task = manager.loadCrews();
                co_await task;
                done = true;
            }(manager, done);
            // The marker shows that the direct read has given up. Releasing the lock sooner could
            // let that read succeed, and the script would go untested.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
            lock.release();
            // Waits inside the block because the coroutine writes to `done`, which ends with it.
            QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        }
        QCOMPARE(manager.loadState(), LoadState::of(LoadState::Kind::Loaded));
        QCOMPARE(manager.crews(), live);

        // Script gone as well: the failure names the folder and the roster stays.
        QVERIFY(QFile::remove(bin + u"/crew-registry.sh"_s));
        {
            // This time the lock stays for the whole load, so the direct read fails and there is
            // no script to turn to.
            RegistryLock lock(CrewRegistryDatabase::databasePath(daemon.dataHome()));
            QVERIFY(lock.held());
            // True although the load fails: the helper reports only that it ended.
            QVERIFY(load(manager));
        }
        QCOMPARE(manager.loadState(),
                 LoadState::failed(u"crew bin not found at "_s + bin +
                                   u" \u2014 is the daemon installed?"_s));
        QCOMPARE(manager.crews(), live);

        // A new store shows the last roster before it loads anything.
        CrewControlManager restarted(dependencies());
        QCOMPARE(restarted.crews(), live);
        // Still the default state, which shows that the roster above did not come from a load.
        QCOMPARE(restarted.loadState(), LoadState{});
    }

    /// A killed manager pane keeps the team on the roster and its window off the leftover
    /// list; once its record is gone the window is a leftover one the user can remove.
    void killedManagerKeepsTheTeamUntilItsRecordGoes()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        VaskelDaemon daemon;
        QVERIFY(CrewFixture::prepare(daemon));
        const auto failed = daemon.start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        const CrewFixture::Run created = CrewFixture::vaskel(
            daemon, {u"crew"_s, u"create"_s, u"--project"_s, u"left"_s, u"--size"_s, u"2"_s,
                     u"--model"_s, u"m"_s});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const QString crewId = created.json().value("crewId"_L1).toString();
        const auto registry = CrewRegistryDatabase::load(daemon.dataHome());
        // The data home is new, so first() below is the team just created.
        QVERIFY(registry && !registry->isEmpty());
        // Kills the manager's pane only; the two workers keep the window open.
        QVERIFY(daemon.tmux({u"kill-pane"_s, u"-t"_s, registry->first().managerPaneId}));

        QTemporaryDir settings;
        VaskelDesktop::CrewRosterScope scope;
        scope.dataHome = daemon.dataHome();
        CrewControlManager::Dependencies deps{
            .client = daemon.client(),
            .dataHome = daemon.dataHome(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(
                settings.filePath(u"defaults.ini"_s)),
            .scope = [scope] { return scope; },
        };
        CrewControlManager manager(deps);
        // Returns without waiting, so the roster and the leftover windows are polled separately
        // through their own states.
        manager.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState(), LoadState::of(LoadState::Kind::Loaded),
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(manager.residualWindowsState(), LoadState::of(LoadState::Kind::Loaded),
                                  20000);
        QCOMPARE(manager.crews().size(), 1);
        QCOMPARE(manager.crews().first().crewId, crewId);
        QCOMPARE(manager.crews().first().managerState, u"exited"_s);
        QCOMPARE(manager.crews().first().members.size(), 2);
        // The full list does contain the window, so the empty list on the next line is due to the
        // filter: the window's team is still on the roster.
        QCOMPARE(manager.residualWindows().size(), 1);
        QVERIFY(manager.residualWindowsForActiveScope().isEmpty());

        QVERIFY(forgetTeam(CrewRegistryDatabase::databasePath(daemon.dataHome()), crewId));
        manager.refresh();
        // Empty, unlike a failure, is the result of a load that worked and found no team.
        QTRY_COMPARE_WITH_TIMEOUT(manager.loadState(), LoadState::of(LoadState::Kind::Empty), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(manager.residualWindowsState(), LoadState::of(LoadState::Kind::Loaded),
                                  20000);
        const QList<CrewWindowEntry> residual = manager.residualWindowsForActiveScope();
        QCOMPARE(residual.size(), 1);
        const CrewWindowEntry window = residual.first();
        QCOMPARE(window.crewId, crewId);
        QCOMPARE(window.state, u"orphaned"_s);
        // The two workers' panes, the manager's having been killed above.
        QCOMPARE(window.panes.size(), 2);
        QVERIFY(manager.canRemoveResidualWindow(window));

        // A guard from another listing is refused and changes nothing.
        CrewWindowEntry stale = window;
        // `expected` is the guard sent with the deletion. One that holds just the window id no
        // longer matches the window as the daemon sees it.
        stale.expected = JSONValue(JSONValue::Object{{u"windowId"_s, window.windowId}});
        const auto refused = awaitResult(daemon.client().deleteCrewWindow(stale));
        // The refusal is an ordinary reply with `ok` false, so both layers must be present before
        // its fields are read.
        QVERIFY(refused && *refused);
        QCOMPARE((*refused)->ok, false);
        QCOMPARE((*refused)->error, u"the window changed since it was listed"_s);
        // Serves as a probe for the window: it must succeed here and fail once the window is
        // removed below.
        QVERIFY(daemon.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, window.windowId, u"x"_s}));

        manager.removeResidualWindow(window);
        // The id is set before removeResidualWindow() returns, and as long as it is set the same
        // window cannot be removed a second time. It clears when the daemon's answer has been
        // handled.
        QCOMPARE(manager.removingWindowId(), window.id());
        QVERIFY(!manager.canRemoveResidualWindow(window));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.removingWindowId(), 20000);
        QCOMPARE(manager.actionMessage(),
                 VaskelDesktop::LanguageManager::localized("macos.agents.windows.removed")
                     .arg(u"left"_s));
        QVERIFY(manager.residualWindowsForActiveScope().isEmpty());
        QVERIFY(!daemon.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, window.windowId, u"x"_s}));
        QVERIFY(CrewRegistryDatabase::load(daemon.dataHome())->isEmpty());

        // Removing it again: the list changed under the user.
        manager.removeResidualWindow(window);
        QCOMPARE(manager.actionMessage(),
                 VaskelDesktop::LanguageManager::localized("macos.agents.windows.changed"));
    }
};

// Runs with an event loop but no GUI, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CrewRosterLiveTest)
#include "CrewRosterLiveTest.moc"
