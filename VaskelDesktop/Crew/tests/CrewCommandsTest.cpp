#include "Crew/CrewControlManager.h"
#include "SharedUI/LanguageManager.h"

#include <ControlPlaneCore/tests/FakeDaemon.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using ControlPlaneCore::FakeDaemon;
using ControlPlaneCore::PaneEntry;
using SpawnKind = CrewControlManager::SpawnState::Kind;

namespace {

PaneEntry exitedWorker()
{
    PaneEntry pane;
    pane.paneId = u"%12"_s;
    pane.windowId = u"@3"_s;
    pane.windowName = u"shop"_s;
    pane.cmd = u"codex"_s;
    pane.role = u"worker"_s;
    pane.agentStatus = u"exited"_s;
    pane.agentKind = u"codex"_s;
    pane.model = u"sonnet"_s;
    pane.tmuxSocket = u"/tmp/tmux-1/vaskel"_s;
    pane.tmuxServerGeneration = u"4242"_s;
    return pane;
}

/// A manager over a scripted daemon and a data home whose tool the test writes.
class Bench
{
public:
    Bench()
    {
        QDir().mkpath(m_dir.filePath(u"home/bin"_s));
        // An empty registry, so a reload ends and arms no retry.
        QDir().mkpath(m_dir.filePath(u"home/crew/bin"_s));
        QFile registry(m_dir.filePath(u"home/crew/bin/crew-registry.sh"_s));
        if (registry.open(QIODevice::WriteOnly))
            registry.write("echo '{\"crews\":[]}'\n");
        m_daemon.setHandler([this](FakeDaemon::Peer &peer, const QJsonObject &line) {
            const QString cmd = line.value(u"cmd"_s).toString();
            const QJsonObject args = line.value(u"args"_s).toObject();
            requests.append({cmd, args});
            peer.send(FakeDaemon::okReply(line, answer(cmd, args)));
        });
        CrewControlManager::Dependencies deps{
            .client = ControlPlaneCore::ControlPlaneClient(m_daemon.socketPath(), std::nullopt, 5s),
            .dataHome = m_dir.filePath(u"home"_s),
            .environment = {{u"PATH"_s, u"/usr/bin:/bin"_s}, {u"HOME"_s, m_dir.path()}},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(m_dir.filePath(u"d.ini"_s)),
            .scope = [this] {
                CrewRosterScope scope;
                scope.dataHome = m_dir.filePath(u"home"_s);
                return scope;
            },
        };
        deps.second = 1ms;
        manager = std::make_unique<CrewControlManager>(std::move(deps));
    }

    /// The tool at `<home>/bin/vaskel` runs `body` as a shell script.
    void tool(const QByteArray &body)
    {
        QFile file(m_dir.filePath(u"home/bin/vaskel"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body);
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList commands() const
    {
        QStringList names;
        for (const auto &[cmd, args] : requests)
            names.append(cmd == u"crew"_s ? cmd + u' ' + args.value(u"action"_s).toString() : cmd);
        return names;
    }

    std::function<QJsonValue(const QString &cmd, const QJsonObject &args)> answer =
        [](const QString &, const QJsonObject &) { return QJsonValue(QJsonObject{{u"ok"_s, true}}); };
    QList<std::pair<QString, QJsonObject>> requests;
    std::unique_ptr<CrewControlManager> manager;

private:
    QTemporaryDir m_dir;
    FakeDaemon m_daemon;
};

} // namespace

class CrewCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void replaceArguments_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("arguments");
        const QStringList all{u"crew"_s,  u"replace"_s, u"%12"_s, u"--kind"_s, u"codex"_s,
                              u"--recovery"_s, u"--observed-model"_s, u"sonnet"_s};
        QTest::newRow("exited worker with a model") << QString() << all;
        QTest::newRow("empty model leaves the flag out") << u"no model"_s << all.mid(0, 6);
        QTest::newRow("running") << u"running"_s << QStringList();
        QTest::newRow("a manager") << u"manager"_s << QStringList();
        QTest::newRow("pane id without a percent sign") << u"12"_s << QStringList();
        QTest::newRow("pane id with more after the digits") << u"%12a"_s << QStringList();
        QTest::newRow("shell kind, spaced and upper-case") << u" SHELL "_s << QStringList();
        QTest::newRow("unknown kind") << u"unknown"_s << QStringList();
        QTest::newRow("no kind") << u"no kind"_s << QStringList();
    }

    void replaceArguments()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, arguments);
        PaneEntry pane = exitedWorker();
        if (change == u"no model"_s)
            pane.model = u""_s;
        else if (change == u"running"_s)
            pane.agentStatus = u"running"_s;
        else if (change == u"manager"_s)
            pane.role = u"manager"_s;
        else if (change.startsWith(u'%') || change == u"12"_s)
            pane.paneId = change;
        else if (change == u"no kind"_s)
            pane.agentKind.reset();
        else if (!change.isEmpty())
            pane.agentKind = change;
        QCOMPARE(CrewControlManager::replaceArguments(pane).value_or(QStringList()), arguments);
    }

    void restartsAWorkerInItsOwnServer_data()
    {
        QTest::addColumn<QString>("generation");
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<int>("paneLists");
        const QString unavailable = LanguageManager::localized("macos.agent.restart_unavailable");
        QTest::newRow("signed generation passed as it is")
            << u"+42"_s << QByteArray("echo \"TMUX=$TMUX $*\"\n")
            << u"TMUX=/tmp/tmux-1/vaskel,+42,0 crew replace %12 --kind codex --recovery "
               u"--observed-model sonnet"_s
            << false << 2;
        QTest::newRow("generation that is not a number") << u"123abc"_s << QByteArray("echo ran\n")
                                                         << unavailable << false << 1;
        QTest::newRow("a tool that prints nothing") << u"7"_s << QByteArray("exit 0\n")
                                                    << unavailable << false << 2;
        QTest::newRow("a refused replace is a failure, nothing reloads")
            << u"7"_s << QByteArray("echo 'pane_running: the agent runs' >&2\nexit 1\n")
            << u"pane_running: the agent runs"_s << true << 1;
        QTest::newRow("a refused replace without output")
            << u"7"_s << QByteArray("exit 3\n") << unavailable << true << 1;
    }

    void restartsAWorkerInItsOwnServer()
    {
        QFETCH(QString, generation);
        QFETCH(QByteArray, tool);
        QFETCH(QString, message);
        QFETCH(bool, isError);
        QFETCH(int, paneLists);
        Bench bench;
        bench.tool(tool);
        PaneEntry pane = exitedWorker();
        pane.tmuxServerGeneration = generation;
        bench.answer = [pane](const QString &cmd, const QJsonObject &) -> QJsonValue {
            if (cmd == u"list-panes"_s)
                return QJsonObject{{u"panes"_s, QJsonArray{pane.toJson()}}};
            return QJsonObject{{u"windows"_s, QJsonArray()}};
        };
        CrewControlManager &manager = *bench.manager;
        manager.restartManager(u"%12"_s);
        QVERIFY(manager.mutationInFlight());
        // A second restart meanwhile does nothing.
        manager.restartManager(u"%12"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!manager.mutationInFlight(), 10000);
        QCOMPARE(manager.actionMessage(), message);
        QCOMPARE(manager.actionMessageIsError(), isError);
        // The restart's own pane list, then the roster's reload when the restart ran.
        QCOMPARE(bench.commands().count(u"list-panes"_s), paneLists);
    }

    void createRefusesBeforeSending_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<int>("workers");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("failure");
        const QString count = u"Worker count must be 1\u201311."_s;
        QTest::newRow("blank project first") << u"   "_s << 0 << u"rel"_s
                                             << u"Project name is required."_s;
        QTest::newRow("relative folder") << u"shop"_s << 3 << u"projects/app"_s
                                         << LanguageManager::localized(
                                                "crew.create.dir_error.invalid_path");
        QTest::newRow("no workers") << u"shop"_s << 0 << QString() << count;
        QTest::newRow("twelve workers") << u"shop"_s << 12 << u"~/code"_s << count;
    }

    void createRefusesBeforeSending()
    {
        QFETCH(QString, project);
        QFETCH(int, workers);
        QFETCH(QString, root);
        QFETCH(QString, failure);
        Bench bench;
        bench.manager->createCrew(project, workers, u"sonnet"_s, std::nullopt, u"claude"_s,
                                  std::nullopt, std::nullopt,
                                  root.isNull() ? std::nullopt : std::optional(root));
        QCOMPARE(bench.manager->spawnState(), CrewControlManager::SpawnState::failed(failure));
        QCoreApplication::processEvents();
        QVERIFY(bench.requests.isEmpty());
    }

    void createSendsOnlyWhatIsGiven_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("blank");
        QTest::addColumn<QJsonObject>("sent");
        QTest::newRow("claude with blanks")
            << u"claude"_s << u"  "_s
            << QJsonObject{{u"action"_s, u"create"_s}, {u"project"_s, u"shop"_s},
                           {u"size"_s, 11}, {u"model"_s, u"sonnet"_s}};
        QTest::newRow("everything given")
            << u"codex"_s << QString()
            << QJsonObject{{u"action"_s, u"create"_s},
                           {u"project"_s, u"shop"_s},
                           {u"size"_s, 11},
                           {u"model"_s, u"sonnet"_s},
                           {u"agent"_s, u"codex"_s},
                           {u"task"_s, u"fix the cart"_s},
                           {u"managerModel"_s, u"opus"_s},
                           {u"workerAgentKinds"_s, QJsonArray{u"codex"_s}},
                           {u"agentRoot"_s, u"~/shop"_s}};
    }

    void createSendsOnlyWhatIsGiven()
    {
        QFETCH(QString, kind);
        QFETCH(QString, blank);
        QFETCH(QJsonObject, sent);
        Bench bench;
        bench.answer = [](const QString &cmd, const QJsonObject &) -> QJsonValue {
            if (cmd == u"crew"_s)
                return QJsonObject{{u"ok"_s, true}, {u"crewId"_s, u"c1"_s}, {u"partial"_s, true}};
            return QJsonObject{{u"panes"_s, QJsonArray()}, {u"windows"_s, QJsonArray()}};
        };
        const bool given = blank.isNull();
        bench.manager->createCrew(u" shop "_s, 11, u"sonnet"_s,
                                  given ? u" fix the cart\n"_s : blank, kind,
                                  given ? u"opus"_s : u""_s,
                                  given ? QStringList{u"codex"_s} : QStringList(),
                                  given ? u" ~/shop "_s : blank);
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->spawnState().kind == SpawnKind::Done, 10000);
        QCOMPARE(bench.requests.first().second, sent);
        // A partial team shows the usual text but names no new team.
        QCOMPARE(bench.manager->lastCreatedCrewId(), std::nullopt);
        QCOMPARE(bench.manager->spawnState().text,
                 u"Agent team created for \u201cshop\u201d (1 mgr + 11 %1 workers, sonnet)."_s.arg(kind));
    }

    void workerCaps_data()
    {
        QTest::addColumn<QString>("crewId");
        QTest::addColumn<bool>("looseWindow");
        QTest::addColumn<bool>("agentGroup");
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("refusal");
        const QString ceo = LanguageManager::localized("macos.crew.ceo_worker_cap_reached");
        const QString full = LanguageManager::localized("macos.crew.worker_cap_reached");
        QTest::newRow("ceo with 2 takes 1") << u"ceo"_s << false << false << 2 << 1 << QString();
        QTest::newRow("ceo with 2 refuses 2") << u"ceo"_s << false << false << 2 << 2 << ceo;
        QTest::newRow("a loose window named ceo counts to 11")
            << u"ceo"_s << true << false << 10 << 1 << QString();
        QTest::newRow("a loose window past 11") << u"ceo"_s << true << false << 10 << 2 << full;
        QTest::newRow("a full team") << u"c1"_s << false << false << 11 << 1 << full;
        QTest::newRow("a group has no cap") << u"c1"_s << false << true << 40 << 2 << QString();
        QTest::newRow("a team not shown is sent") << u"c9"_s << false << false << 0 << 2 << QString();
    }

    void workerCaps()
    {
        QFETCH(QString, crewId);
        QFETCH(bool, looseWindow);
        QFETCH(bool, agentGroup);
        QFETCH(int, members);
        QFETCH(int, count);
        QFETCH(QString, refusal);
        Bench bench;
        bench.answer = [](const QString &cmd, const QJsonObject &) -> QJsonValue {
            if (cmd == u"crew"_s)
                return QJsonObject{{u"ok"_s, true}, {u"startupState"_s, u"started"_s}};
            return QJsonObject{{u"panes"_s, QJsonArray()}, {u"windows"_s, QJsonArray()}};
        };
        CrewInfo team;
        team.crewId = crewId == u"c9"_s ? u"c1"_s : crewId;
        team.project = team.crewId;
        team.isLooseWindow = looseWindow;
        team.isAgentGroup = agentGroup;
        for (int i = 0; i < members; ++i)
            team.members.append(CrewMember{u"%%1"_s.arg(i), u"worker"_s});
        bench.manager->publishRoster({team});
        bench.manager->addWorkers(crewId, count, std::nullopt);
        if (!refusal.isEmpty()) {
            QCOMPARE(bench.manager->actionMessage(), refusal);
            QVERIFY(!bench.manager->addingWorkersCrewId());
            QCoreApplication::processEvents();
            QVERIFY(bench.requests.isEmpty());
            return;
        }
        QCOMPARE(bench.manager->addingWorkersCrewId(), crewId);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.manager->addingWorkersCrewId(), 10000);
        QCOMPARE(bench.manager->actionMessage(), u"Added %1 agents to the team."_s.arg(count));
        const QJsonObject sent = bench.requests.first().second;
        QCOMPARE(sent.value(u"count"_s).toInt(), count);
        QVERIFY(sent.value(u"requestId"_s).toString().startsWith(u"macos-add-worker-"_s));
        QVERIFY(!sent.contains(u"agent"_s));
        QVERIFY(!sent.contains(u"worktree"_s));
    }
};

QTEST_GUILESS_MAIN(CrewCommandsTest)
#include "CrewCommandsTest.moc"
