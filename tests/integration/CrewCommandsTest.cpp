#include "CrewFixture.h"

#include <Crew/CrewControlManager.h>
#include <Crew/CrewTopologySettingsStore.h>
#include <SharedUI/LanguageManager.h>

#include <ControlPlaneCore/PaneEntry.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using VaskelDesktop::CrewControlManager;
using VaskelDesktop::CrewInfo;
using VaskelDesktop::CrewMember;
using VaskelDesktop::LanguageManager;
using SpawnKind = CrewControlManager::SpawnState::Kind;

using CrewFixture::git;

namespace {

constexpr int kCommandWait = 60000;

const CrewInfo *teamOf(const QList<CrewInfo> &crews, const QString &project)
{
    for (const CrewInfo &crew : crews) {
        if (crew.project == project && !crew.isAgentGroup && !crew.isLooseWindow)
            return &crew;
    }
    return nullptr;
}

std::optional<ControlPlaneCore::PaneEntry> paneById(const VaskelDaemon &daemon, const QString &id)
{
    const auto panes = awaitResult(daemon.client().listPanes());
    if (!panes || !*panes)
        return std::nullopt;
    for (const auto &pane : **panes) {
        if (pane.paneId == id)
            return pane;
    }
    return std::nullopt;
}

/// Whether `check` holds within the command wait; the roster is read again every half second,
/// since the daemon's pane list may follow a command's answer a moment later.
template <typename Check> bool eventually(CrewControlManager &manager, Check check)
{
    QElapsedTimer sinceReload;
    sinceReload.start();
    return QTest::qWaitFor(
        [&] {
            if (check())
                return true;
            if (sinceReload.elapsed() > 500) {
                manager.refresh();
                sinceReload.restart();
            }
            return false;
        },
        kCommandWait);
}

bool writeAgent(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(CrewFixture::kFakeAgent) < 0)
        return false;
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

/// The crew store's team commands on the real daemon, tmux, git and the `vaskel` tool.
class CrewCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        if (QStandardPaths::findExecutable(u"git"_s).isEmpty())
            QSKIP("git is not installed");
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        QVERIFY(CrewFixture::prepare(*m_daemon));
        for (const char *name : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"Crew Test"_s);
        for (const char *name : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"})
            m_daemon->setEnvironmentValue(QString::fromLatin1(name), u"crew@example.invalid"_s);
        m_daemon->setEnvironmentValue(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
        const auto failed = m_daemon->start();
        QVERIFY2(!failed, qPrintable(failed.value_or(QString())));
        m_repo = m_daemon->folderPath() + u"/repo"_s;
        QVERIFY(QDir().mkpath(m_repo));
        QVERIFY(git(*m_daemon, m_repo, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s}));
        QVERIFY(git(*m_daemon, m_repo,
                    {u"commit"_s, u"-q"_s, u"--allow-empty"_s, u"-m"_s, u"start"_s}));
        m_marker = m_daemon->folderPath() + u"/marker"_s;
        const auto sources = awaitResult(m_daemon->client().tmuxSourceList());
        QVERIFY(sources && *sources);
        m_source = (*sources)->current;
        m_defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            m_settings.filePath(u"defaults.ini"_s));
        m_manager = std::make_unique<CrewControlManager>(dependencies());
    }

    void cleanupTestCase()
    {
        m_manager.reset();
        m_daemon.reset();
    }

    void createsTeamsAndParksAMissingFolder()
    {
        CrewControlManager &manager = *m_manager;
        manager.createCrew(u"  shop "_s, 3, u"gpt-5"_s, std::nullopt, u"codex"_s, std::nullopt,
                           std::nullopt, m_repo);
        QCOMPARE(manager.spawnState().kind, SpawnKind::Spawning);
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind != SpawnKind::Spawning, kCommandWait);
        QCOMPARE(manager.spawnState().text,
                 u"Agent team created for \u201cshop\u201d (1 mgr + 3 codex workers, gpt-5)."_s);
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"shop"_s); }));
        const CrewInfo *shop = teamOf(manager.crews(), u"shop"_s);
        QCOMPARE(manager.lastCreatedCrewId(), shop->crewId);
        QVERIFY(eventually(manager, [&] {
            return teamOf(manager.crews(), u"shop"_s)->members.size() == 3;
        }));

        // A folder that does not exist waits for consent, then is made.
        const QString missing = m_daemon->folderPath() + u"/new/cafe"_s;
        manager.createCrew(u"cafe"_s, 1, u"sonnet"_s, std::nullopt, u"claude"_s, std::nullopt,
                           std::nullopt, missing);
        QTRY_VERIFY_WITH_TIMEOUT(manager.pendingDirectoryConfirmation(), kCommandWait);
        QCOMPARE(manager.pendingDirectoryConfirmation()->resolvedPath, missing);
        QCOMPARE(manager.spawnState().kind, SpawnKind::Idle);
        QVERIFY(!QFileInfo::exists(missing));
        manager.confirmPendingDirectoryCreation();
        QTRY_COMPARE_WITH_TIMEOUT(manager.spawnState().kind, SpawnKind::Done, kCommandWait);
        QVERIFY(QFileInfo(missing).isDir());
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"cafe"_s); }));
    }

    void refusesShellTextAsItIs_data()
    {
        QTest::addColumn<QString>("project");
        const QString marker = u"$(touch "_s + m_marker + u")"_s;
        QTest::newRow("command substitution") << marker;
        QTest::newRow("a semicolon") << u"x; touch "_s + m_marker;
        QTest::newRow("quotes") << u"x' \"; touch "_s + m_marker + u" #"_s;
        QTest::newRow("a line break") << u"x\ntouch "_s + m_marker;
    }

    void refusesShellTextAsItIs()
    {
        QFETCH(QString, project);
        CrewControlManager &manager = *m_manager;
        manager.createCrew(project, 1, u"sonnet"_s, project, u"claude"_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind == SpawnKind::Failed, kCommandWait);
        manager.spawnPlainTerminal(project);
        QTRY_VERIFY_WITH_TIMEOUT(manager.plainTerminalSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        // The tool gets the text as one argument each, for the project and the task.
        manager.createTeam(project, {u"codex"_s}, project);
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind != SpawnKind::Spawning, kCommandWait);
        // Nothing ran the text: it was refused or kept as a literal name.
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void createsAMixedTeamThroughTheTool()
    {
        CrewControlManager &manager = *m_manager;
        // Without a gemini tool the second worker cannot start: a part of the team exists.
        manager.createTeam(u"mixed"_s, {u"codex"_s, u"codex"_s, u"gemini"_s}, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind != SpawnKind::Spawning, kCommandWait);
        QCOMPARE(manager.spawnState().kind, SpawnKind::Failed);
        QVERIFY2(manager.spawnState().text.startsWith(
                     LanguageManager::localized("coding_agents.partial_team") + u' '),
                 qPrintable(manager.spawnState().text));
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"mixed"_s); }));

        QVERIFY(writeAgent(m_daemon->folderPath() + u"/agents/gemini"_s));
        manager.createTeam(u"mixed2"_s, {u"codex"_s, u"codex"_s, u"gemini"_s}, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind != SpawnKind::Spawning, kCommandWait);
        QCOMPARE(manager.spawnState(), CrewControlManager::SpawnState::done(
                                           LanguageManager::localized("coding_agents.team_created")));
        QVERIFY(eventually(manager, [&] {
            const CrewInfo *team = teamOf(manager.crews(), u"mixed2"_s);
            return team && team->members.size() == 2;
        }));
        const CrewInfo *mixed = teamOf(manager.crews(), u"mixed2"_s);
        QCOMPARE(mixed->managerKind, u"codex"_s);
        QStringList kinds;
        for (const CrewMember &member : mixed->members)
            kinds.append(member.agentKind.value_or(QString()));
        QCOMPARE(kinds, (QStringList{u"codex"_s, u"gemini"_s}));
    }

    void growsInWorktreesAndReleases()
    {
        CrewControlManager &manager = *m_manager;
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"shop"_s); }));
        const QString shop = teamOf(manager.crews(), u"shop"_s)->crewId;
        std::optional<bool> added;
        manager.addWorkerInWorktree(shop, u"codex"_s, u"crew/feature-1"_s,
                                    [&added](bool ok) { added = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(added.has_value(), kCommandWait);
        QVERIFY2(*added, qPrintable(manager.actionMessage().value_or(QString())));
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("macos.agents.branch_started").arg(u"feature-1"_s));
        QVERIFY(git(*m_daemon, m_repo, {u"worktree"_s, u"list"_s})->contains(u"feature-1"_s));
        const auto member = [&manager, &shop](const QString &slug) -> std::optional<CrewMember> {
            for (const CrewInfo &crew : manager.crews()) {
                for (const CrewMember &candidate : crew.members) {
                    if (crew.crewId == shop && candidate.worktreeSlug == slug)
                        return candidate;
                }
            }
            return std::nullopt;
        };
        QVERIFY(eventually(manager, [&] { return member(u"feature-1"_s).has_value(); }));

        added.reset();
        manager.addWorkerInWorktree(shop, u"codex"_s, u"feature-1"_s,
                                    [&added](bool ok) { added = ok; });
        QTRY_VERIFY_WITH_TIMEOUT(added.has_value(), kCommandWait);
        QCOMPARE(*added, false);
        QCOMPARE(manager.worktreeAddFailure()->key, u"macos.agents.branch_duplicate"_s);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("macos.agents.branch_duplicate"));

        for (const QString &slug : {u"merged"_s, u"dirty"_s}) {
            added.reset();
            manager.addWorkerInWorktree(shop, u"codex"_s, slug, [&added](bool ok) { added = ok; });
            QTRY_VERIFY_WITH_TIMEOUT(added.has_value(), kCommandWait);
            QVERIFY2(*added, qPrintable(manager.actionMessage().value_or(QString())));
            QVERIFY(eventually(manager, [&] { return member(slug).has_value(); }));
        }
        // feature-1 gets a commit of its own, "dirty" an uncommitted file.
        const QString feature = member(u"feature-1"_s)->worktreePath.value_or(QString());
        QFile note(feature + u"/note.txt"_s);
        QVERIFY(note.open(QIODevice::WriteOnly));
        note.close();
        QVERIFY(git(*m_daemon, feature, {u"add"_s, u"note.txt"_s}));
        QVERIFY(git(*m_daemon, feature, {u"commit"_s, u"-q"_s, u"-m"_s, u"note"_s}));
        QFile stray(member(u"dirty"_s)->worktreePath.value_or(QString()) + u"/stray.txt"_s);
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();

        const auto release = [&](const QString &slug) {
            const auto context = manager.removalContext(shop, *member(slug));
            manager.removeMember(context, true);
            QVERIFY(manager.mutationInFlight());
            QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
            QVERIFY(eventually(manager, [&] { return !member(slug); }));
        };
        release(u"feature-1"_s);
        QVERIFY2(manager.actionMessage()->startsWith(
                     LanguageManager::localized("macos.agents.branch_unmerged_kept") + u'\n'),
                 qPrintable(*manager.actionMessage()));
        QVERIFY(manager.actionMessage()->contains(u"KEEPING BRANCH crew/feature-1"_s));
        QVERIFY(git(*m_daemon, m_repo, {u"rev-parse"_s, u"--verify"_s, u"crew/feature-1"_s}));
        release(u"merged"_s);
        QCOMPARE(manager.actionMessage(), LanguageManager::localized("macos.agents.member_removed"));
        QVERIFY(!git(*m_daemon, m_repo, {u"rev-parse"_s, u"--verify"_s, u"crew/merged"_s}));
        release(u"dirty"_s);
        QVERIFY(manager.actionMessage() !=
                LanguageManager::localized("macos.agents.member_removed"));
        QVERIFY(git(*m_daemon, m_repo, {u"worktree"_s, u"list"_s})->contains(u"dirty"_s));
    }

    void groupsAndEdits()
    {
        CrewControlManager &manager = *m_manager;
        for (const int refused : {3, 9}) {
            manager.createAgentGroup(refused, u"codex"_s, u"pair"_s);
            QCOMPARE(manager.groupSpawnState(),
                     CrewControlManager::SpawnState::failed(
                         LanguageManager::localized("crew.groups.grow")));
        }
        const auto groupNamed = [&manager](const QString &name) -> std::optional<CrewInfo> {
            for (const CrewInfo &crew : manager.crews()) {
                if (crew.isAgentGroup && crew.displayName == name)
                    return crew;
            }
            return std::nullopt;
        };
        for (const int count : {2, 4, 6, 8}) {
            const QString name = u"group%1"_s.arg(count);
            manager.createAgentGroup(count, u"codex"_s, name);
            QTRY_VERIFY_WITH_TIMEOUT(manager.groupSpawnState().kind != SpawnKind::Spawning,
                                     kCommandWait);
            QCOMPARE(manager.groupSpawnState().text,
                     u"Team (no manager) created (%1 codex panes)."_s.arg(count));
            QVERIFY(eventually(manager, [&] {
                return groupNamed(name) && groupNamed(name)->members.size() == count;
            }));
        }
        manager.renameAgentGroup(*groupNamed(u"group2"_s), u" duo "_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.renamed").arg(u"duo"_s));
        QVERIFY(manager.mutationSucceeded());
        QVERIFY(eventually(manager, [&] { return groupNamed(u"duo"_s).has_value(); }));
        manager.closeAgentGroup(*groupNamed(u"duo"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.mutation_succeeded"));
        QVERIFY(eventually(manager, [&] { return !groupNamed(u"duo"_s); }));

        const CrewInfo shop = *teamOf(manager.crews(), u"shop"_s);
        manager.renameTeam(shop, u"Shop Team"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("window.name.renamed").arg(u"Shop Team"_s));
        QVERIFY(eventually(manager, [&] {
            return teamOf(manager.crews(), u"shop"_s)->displayName == u"Shop Team"_s;
        }));

        const auto worker = std::find_if(shop.members.begin(), shop.members.end(),
                                         [](const CrewMember &m) { return m.memberId.has_value(); });
        QVERIFY(worker != shop.members.end());
        const auto specialization = [&] {
            for (const CrewMember &m : teamOf(manager.crews(), u"shop"_s)->members) {
                if (m.memberId == worker->memberId)
                    return m.specialization;
            }
            return std::optional<QString>(u"<gone>"_s);
        };
        manager.setSpecialization(shop.crewId, *worker->memberId, u"docs"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QVERIFY(eventually(manager, [&] { return specialization() == u"docs"_s; }));
        manager.setSpecialization(shop.crewId, *worker->memberId, std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QVERIFY(eventually(manager, [&] { return !specialization(); }));
        QVERIFY(!manager.actionMessageIsError());
    }

    void spawnsAndCatalog()
    {
        CrewControlManager &manager = *m_manager;
        manager.spawnPlainTerminal(u"  build shell  "_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.plainTerminalSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        static const QRegularExpression terminal(
            u"^Terminal \u201cbuild shell\u201d created \\((%[0-9]+)\\)\\.$"_s);
        const auto made = terminal.match(manager.plainTerminalSpawnState().text);
        QVERIFY2(made.hasMatch(), qPrintable(manager.plainTerminalSpawnState().text));
        QCOMPARE(paneById(*m_daemon, made.captured(1))->windowName, u"build shell"_s);

        manager.spawnStandaloneAgent(u"codex"_s, u"  "_s + m_repo + u"  "_s, u"  "_s);
        QTRY_VERIFY_WITH_TIMEOUT(manager.standaloneAgentSpawnState().kind != SpawnKind::Spawning,
                                 kCommandWait);
        static const QRegularExpression agent(u"^Agent \u201ccodex\u201d created \\(%[0-9]+\\)\\.$"_s);
        QVERIFY2(agent.match(manager.standaloneAgentSpawnState().text).hasMatch(),
                 qPrintable(manager.standaloneAgentSpawnState().text));

        const auto catalog = awaitResult(manager.loadModelCatalog(), 20s);
        QVERIFY(catalog && *catalog);
        QVERIFY((*catalog)->kinds.contains(u"codex"_s));
    }

    void restartsRecoversStopsAndDisbands()
    {
        CrewControlManager &manager = *m_manager;
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"shop"_s); }));
        const CrewInfo shop = *teamOf(manager.crews(), u"shop"_s);
        const QString worker = shop.members.first().paneId;

        // An exited worker comes back through "crew replace" inside the daemon's tmux server.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, worker, u"C-d"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(paneById(*m_daemon, worker)->agentStatus == u"exited"_s, 10000);
        manager.restartManager(worker);
        QVERIFY(manager.mutationInFlight());
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(), u"Restarted codex in %1."_s.arg(worker));
        QVERIFY(paneById(*m_daemon, worker)->agentStatus != u"exited"_s);

        // A replace the tool refuses is a failure: its reason, the error flag, no reload.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, worker, u"C-d"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(paneById(*m_daemon, worker)->agentStatus == u"exited"_s, 10000);
        const QString tool = CrewFixture::tool(*m_daemon);
        QVERIFY(QFile::rename(tool, tool + u".real"_s));
        QFile refusing(tool);
        QVERIFY(refusing.open(QIODevice::WriteOnly));
        refusing.write("#!/bin/sh\necho 'replace refused: pane_running' >&2\nexit 1\n");
        refusing.close();
        QVERIFY(refusing.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        manager.restartManager(worker);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(), u"replace refused: pane_running"_s);
        QVERIFY(manager.actionMessageIsError());
        QVERIFY(QFile::remove(tool));
        QVERIFY(QFile::rename(tool + u".real"_s, tool));

        // An exited manager is restored by the daemon.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, shop.managerPaneId, u"C-d"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(
            paneById(*m_daemon, shop.managerPaneId)->agentStatus == u"exited"_s, 10000);
        manager.restartManager(shop.managerPaneId);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), kCommandWait);
        QCOMPARE(manager.actionMessage(),
                 LanguageManager::localized("macos.agent.manager_restore_requested"));

        manager.recoverManager(u"  "_s + shop.crewId + u"\n"_s);
        QCOMPARE(manager.recoveringCrewId(), shop.crewId);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.recoveringCrewId(), kCommandWait);
        QCOMPARE(manager.actionMessage(), LanguageManager::localized("macos.crew.recover_started"));
        QVERIFY(!manager.actionMessageIsError());

        // Stopping a task completes the pane's assignment in the router file.
        const QString router = m_daemon->dataHome() + u"/crew/router-"_s + shop.crewId + u".json"_s;
        const CrewFixture::Run assigned = CrewFixture::run(
            *m_daemon, u"/bin/sh"_s,
            {m_daemon->dataHome() + u"/crew/bin/crew-router.sh"_s, u"assign"_s, shop.crewId,
             worker, u"check the cart"_s});
        QVERIFY2(assigned.exitCode == 0, qPrintable(assigned.err));
        const auto assignment = [&router, &worker] {
            QFile file(router);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
            return state.value(u"assignments"_s).toObject().contains(worker);
        };
        QVERIFY(assignment());
        const QString before = manager.actionMessage().value_or(QString());
        manager.stopCurrentTask(shop.crewId, worker);
        QTRY_VERIFY_WITH_TIMEOUT(manager.actionMessage() != before, kCommandWait);
        QVERIFY(!assignment());

        manager.disbandTeam(shop.crewId, u"shop"_s);
        QCOMPARE(manager.removingCrewId(), shop.crewId);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.removingCrewId(), kCommandWait);
        QCOMPARE(manager.actionMessage(), u"Removed agent team for \u201cshop\u201d."_s);
        QVERIFY(eventually(manager, [&] { return !teamOf(manager.crews(), u"shop"_s); }));
    }

    void starterTeamTemplatesAndLayout()
    {
        CrewControlManager &manager = *m_manager;
        const auto catalog = awaitResult(manager.fetchScenarioTemplates(), 20s);
        QVERIFY(catalog && *catalog);
        QVERIFY(!(*catalog)->templates.isEmpty());
        QVERIFY(!(*catalog)->templates.first().title.isEmpty());

        const auto usable = awaitResult(manager.cachedAgentUsability({u"codex"_s, u"pi"_s}), 30s);
        QVERIFY(usable && *usable);
        for (const auto &entry : **usable)
            QVERIFY2(entry.id == u"codex"_s || entry.id == u"pi"_s, qPrintable(entry.id));

        // One operation id makes one team however often it is sent.
        VaskelDesktop::GuidedStarterTeamOperation operation{
            QUuid::createUuid(),
            m_source,
            {u"starter"_s, 1, u"codex"_s, u"default"_s, m_daemon->folderPath() + u"/starter"_s, {}}};
        const auto first = awaitResult(manager.submitStarterTeamOperation(operation), 100s);
        QVERIFY(first && *first);
        QCOMPARE((*first)->operationId, operation.id);
        QVERIFY2((*first)->state != u"failed"_s, qPrintable((*first)->error.value_or(QString())));
        const auto again = awaitResult(manager.submitStarterTeamOperation(operation), 100s);
        QVERIFY(again && *again);
        QCOMPARE((*again)->operationId, operation.id);
        QCOMPARE((*again)->crew, (*first)->crew);
        QVERIFY(eventually(manager, [&] { return teamOf(manager.crews(), u"starter"_s); }));
        int starters = 0;
        for (const CrewInfo &crew : manager.crews())
            starters += crew.project == u"starter"_s ? 1 : 0;
        QCOMPARE(starters, 1);
        // Prepared on another source: refused before anything is sent.
        operation.id = QUuid::createUuid();
        operation.source = u"elsewhere"_s;
        const auto stale = awaitResult(manager.submitStarterTeamOperation(operation), 10s);
        QVERIFY(stale && !*stale);
        QCOMPARE(ControlPlaneCore::describe(stale->error()), u"starter_team.source_changed"_s);

        // The workspace layout: every manager in the command room, then a repair.
        VaskelDesktop::CrewTopologySettingsStore layout(m_daemon->client(10s));
        const auto settle = [](QCoro::Task<> task) {
            return awaitResult(
                       [](QCoro::Task<> task) -> QCoro::Task<bool> {
                           co_await task;
                           co_return true;
                       }(std::move(task)),
                       130s)
                .has_value();
        };
        QVERIFY(settle(layout.send(VaskelDesktop::CrewTopologyRequest::status())));
        QVERIFY2(layout.status(), qPrintable(layout.error().value_or(QString())));
        layout.setMode(VaskelDesktop::CrewTopologyStatus::Mode::CommandRoom);
        QVERIFY(layout.canApply());
        QVERIFY(settle(layout.apply()));
        QCOMPARE(layout.error(), std::nullopt);
        QCOMPARE(layout.status()->mode, VaskelDesktop::CrewTopologyStatus::Mode::CommandRoom);
        QVERIFY(!layout.status()->transitioning);
        QVERIFY(m_daemon->tmux({u"list-windows"_s, u"-a"_s, u"-F"_s, u"#{window_name}"_s})
                    ->contains(u"command-room"_s));
        QVERIFY(settle(layout.send(VaskelDesktop::CrewTopologyRequest::repair())));
        QCOMPARE(layout.error(), std::nullopt);
        QVERIFY(!layout.needsRepair());
    }

private:
    CrewControlManager::Dependencies dependencies()
    {
        VaskelDesktop::CrewRosterScope scope;
        scope.dataHome = m_daemon->dataHome();
        scope.tmuxSource = m_source;
        DesktopIsolationCore::Environment environment;
        const QProcessEnvironment process = m_daemon->environment();
        for (const QString &name : process.keys())
            environment.insert(name, process.value(name));
        CrewControlManager::Dependencies deps{
            .client = m_daemon->client(10s),
            .dataHome = m_daemon->dataHome(),
            .environment = environment,
            .defaults = m_defaults,
            .scope = [scope] { return scope; },
        };
        deps.second = 10ms;
        return deps;
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
    std::unique_ptr<CrewControlManager> m_manager;
    QTemporaryDir m_settings;
    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    QString m_repo;
    QString m_marker;
    QString m_source;
};

QTEST_GUILESS_MAIN(CrewCommandsTest)
#include "CrewCommandsTest.moc"
