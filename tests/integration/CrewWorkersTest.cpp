#include "CrewFixture.h"

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using CrewFixture::panesOf;
using CrewFixture::paneById;
using CrewFixture::registryCrew;
using CrewFixture::git;

namespace {

QJsonObject ask(const VaskelDaemon &daemon, const QJsonObject &args)
{
    const auto converted = JSONValue::fromJson(args);
    const auto reply =
        awaitResult(daemon.client(45s).requestLine(u"crew"_s, *converted->objectValue(), 45s), 50s);
    if (!reply || !*reply)
        return {};
    return (*reply)->value("data"_L1).toObject();
}

CrewFixture::Run vaskelWith(const VaskelDaemon &daemon, const QStringList &arguments,
                            const QString &tmux)
{
    QProcess process;
    QProcessEnvironment environment = daemon.environment();
    if (!tmux.isNull())
        environment.insert(u"TMUX"_s, tmux);
    process.setProcessEnvironment(environment);
    process.start(CrewFixture::tool(daemon), arguments);
    CrewFixture::Run result;
    if (!process.waitForFinished(60000))
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

/// Growing and shrinking crews on the real daemon, tmux and git: workers, worktree branches,
/// release, worktree removal and restarting an exited worker.
class CrewWorkersTest : public QObject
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

        m_shop = createCrew(u"shop"_s, 1, m_repo);
        QVERIFY(!m_shop.isEmpty());
        m_ceo = createCrew(u"ceo"_s, 3, QString());
        QVERIFY(!m_ceo.isEmpty());
    }

    void cleanupTestCase() { m_daemon.reset(); }

    void addsWorkersOncePerRequest()
    {
        const QString crewId = createCrew(u"grow"_s, 1, QString());
        const QJsonObject request{{"action"_L1, "add-worker"_L1},
                                  {"crewId"_L1, crewId},
                                  {"count"_L1, 2},
                                  {"agent"_L1, "claude"_L1},
                                  {"requestId"_L1, "macos-add-worker-1"_L1}};
        const QJsonObject first = ask(*m_daemon, request);
        QCOMPARE(first.value("ok"_L1).toBool(), true);
        QCOMPARE(first.value("startupState"_L1).toString(), u"started"_s);
        QCOMPARE(ask(*m_daemon, request), first);

        const auto crew = registryCrew(*m_daemon, crewId);
        QVERIFY(crew);
        QCOMPARE(crew->members.size(), 4);
        int claudes = 0;
        for (const PaneEntry &pane : panesOf(*m_daemon)) {
            if (pane.crewId == crewId && pane.agentKind == u"claude"_s) {
                ++claudes;
                QCOMPARE(pane.role, u"worker"_s);
                QCOMPARE(pane.crewTagManagerPaneId, crew->managerPaneId);
            }
        }
        QCOMPARE(claudes, 2);
        // The CLI line adds one more of the kind it names.
        const CrewFixture::Run added =
            CrewFixture::vaskel(*m_daemon, {u"crew"_s, u"add-worker"_s, u"--crew"_s, crewId,
                                            u"--count"_s, u"1"_s, u"--agent"_s, u"codex"_s});
        QVERIFY2(added.exitCode == 0, qPrintable(added.err));
        QCOMPARE(registryCrew(*m_daemon, crewId)->members.size(), 5);
    }

    void refusesAddWorker_data()
    {
        QTest::addColumn<QString>("crew");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("errorCode");
        QTest::addColumn<QString>("errorWord");
        const QString marker = u"$(touch "_s + m_marker + u")"_s;
        QTest::newRow("unknown crew")
            << u"crew-none"_s << QJsonObject() << u"crew_not_found"_s << QString();
        QTest::newRow("crew id that is shell text")
            << marker << QJsonObject() << u"crew_not_found"_s << QString();
        QTest::newRow("no workers")
            << u"shop"_s << QJsonObject{{"count"_L1, 0}} << u"invalid_request"_s << QString();
        QTest::newRow("past eleven workers")
            << u"shop"_s << QJsonObject{{"count"_L1, 11}} << u"worker_cap_reached"_s << QString();
        QTest::newRow("a fourth worker for ceo")
            << u"ceo"_s << QJsonObject{{"count"_L1, 1}} << u"worker_cap_reached"_s << QString();
        QTest::newRow("unknown agent") << u"shop"_s << QJsonObject{{"agent"_L1, "robot"_L1}}
                                       << u"invalid_request"_s << QString();
        QTest::newRow("two workers in one worktree")
            << u"shop"_s << QJsonObject{{"worktree"_L1, "two"_L1}, {"count"_L1, 2}}
            << u"invalid_request"_s << QString();
        const std::pair<const char *, const char *> invalid[] = {
            {"leading hyphen", "-x"},
            {"two dots", "a..b"},
            {".lock end", "x.lock"},
            {"a space", "with space"},
            {"only the prefix", "crew/"},
            {"a slash", "a/b"},
            {"a semicolon", "semi;colon"},
            {"a line break", "new\nline"},
            {"a quote", "quote'd"},
            {"65 characters", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}};
        for (const auto &[label, slug] : invalid) {
            QTest::addRow("branch with %s", label)
                << u"shop"_s << QJsonObject{{"worktree"_L1, QString::fromUtf8(slug)}}
                << u"worktree_invalid_branch"_s << u"worktree-invalid-branch"_s;
        }
        QTest::newRow("branch that is shell text")
            << u"shop"_s << QJsonObject{{"worktree"_L1, marker}} << u"worktree_invalid_branch"_s
            << u"worktree-invalid-branch"_s;
    }

    void refusesAddWorker()
    {
        QFETCH(QString, crew);
        QFETCH(QJsonObject, extra);
        QFETCH(QString, errorCode);
        QFETCH(QString, errorWord);
        const QString crewId = crew == u"shop"_s ? m_shop : crew == u"ceo"_s ? m_ceo : crew;
        QJsonObject args{{"action"_L1, "add-worker"_L1}, {"crewId"_L1, crewId}, {"count"_L1, 1}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            args.insert(it.key(), it.value());
        const qsizetype before = panesOf(*m_daemon).size();

        const QJsonObject reply = ask(*m_daemon, args);
        QCOMPARE(reply.value("ok"_L1).toBool(true), false);
        QCOMPARE(reply.value("errorCode"_L1).toString(), errorCode);
        QVERIFY2(reply.value("error"_L1).toString().startsWith(errorWord),
                 qPrintable(reply.value("error"_L1).toString()));
        QCOMPARE(panesOf(*m_daemon).size(), before);
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void addsWorkerInWorktree()
    {
        const QJsonObject reply = addInWorktree(m_shop, u"crew/feature-1"_s);
        QCOMPARE(reply.value("ok"_L1).toBool(), true);
        const QString path =
            m_daemon->dataHome() + u"/crew/worktrees/"_s + m_shop + u"/feature-1"_s;
        const std::optional<QString> list = git(*m_daemon, m_repo, {u"worktree"_s, u"list"_s});
        QVERIFY(list);
        QVERIFY2(list->contains(u"[crew/feature-1]"_s) && list->contains(path), qPrintable(*list));

        const auto crew = registryCrew(*m_daemon, m_shop);
        QVERIFY(crew);
        const auto member =
            std::find_if(crew->members.cbegin(), crew->members.cend(),
                         [](const auto &m) { return m.worktreeSlug == u"feature-1"_s; });
        QVERIFY(member != crew->members.cend());
        QCOMPARE(member->branch, u"crew/feature-1"_s);
        QCOMPARE(member->worktreePath, path);
        QTRY_COMPARE_WITH_TIMEOUT(paneById(*m_daemon, member->paneId)->cwdBasename, u"feature-1"_s,
                                  5000);

        const QJsonObject again = addInWorktree(m_shop, u"feature-1"_s);
        QCOMPARE(again.value("ok"_L1).toBool(true), false);
        QVERIFY2(again.value("error"_L1).toString().startsWith(u"worktree-branch-in-use"_s),
                 qPrintable(again.value("error"_L1).toString()));

        QVERIFY(git(*m_daemon, m_repo, {u"branch"_s, u"crew/taken"_s}));
        const QJsonObject exists = addInWorktree(m_shop, u"taken"_s);
        QVERIFY2(exists.value("error"_L1).toString().startsWith(u"worktree-branch-exists"_s),
                 qPrintable(exists.value("error"_L1).toString()));

        const QString plain = createCrew(u"plain"_s, 1, m_daemon->folderPath() + u"/plain"_s);
        const QJsonObject notGit = addInWorktree(plain, u"feature-1"_s);
        QCOMPARE(notGit.value("errorCode"_L1).toString(), u"not_a_git_work_tree"_s);
    }

    void releasesAndRemovesWorktree_data()
    {
        QTest::addColumn<QString>("slug");
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("branchStays");
        QTest::addColumn<bool>("treeStays");
        QTest::newRow("merged branch is deleted")
            << u"merged"_s << QString() << 0 << u"deleted the merged branch crew/merged"_s << false
            << false;
        QTest::newRow("unmerged branch is kept")
            << u"unmerged"_s << u"commit"_s << 0 << u"KEEPING BRANCH crew/unmerged"_s << true
            << false;
        QTest::newRow("dirty tree is refused")
            << u"dirty"_s << u"edit"_s << 1 << u"uncommitted changes"_s << true << true;
    }

    void releasesAndRemovesWorktree()
    {
        QFETCH(QString, slug);
        QFETCH(QString, change);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(bool, branchStays);
        QFETCH(bool, treeStays);
        QCOMPARE(addInWorktree(m_shop, slug).value("ok"_L1).toBool(), true);
        const auto crew = registryCrew(*m_daemon, m_shop);
        const auto member = std::find_if(crew->members.cbegin(), crew->members.cend(),
                                         [&](const auto &m) { return m.worktreeSlug == slug; });
        QVERIFY(member != crew->members.cend());
        const QString path = *member->worktreePath;
        if (!change.isEmpty()) {
            QFile file(path + u"/notes.txt"_s);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("work\n");
            file.close();
        }
        if (change == u"commit"_s) {
            QVERIFY(git(*m_daemon, path, {u"add"_s, u"notes.txt"_s}));
            QVERIFY(git(*m_daemon, path, {u"commit"_s, u"-q"_s, u"-m"_s, u"work"_s}));
        }

        const CrewFixture::Run released =
            CrewFixture::vaskel(*m_daemon, {u"crew"_s, u"release"_s, u"--pane"_s, member->paneId});
        QVERIFY2(released.exitCode == 0, qPrintable(released.err));
        QTRY_VERIFY_WITH_TIMEOUT(!paneById(*m_daemon, member->paneId), 5000);
        QVERIFY(QFileInfo::exists(path));

        const CrewFixture::Run removed = CrewFixture::vaskel(
            *m_daemon, {u"crew"_s, u"worktree"_s, u"remove"_s, slug, u"--local-only"_s});
        QCOMPARE(removed.exitCode, exitCode);
        QVERIFY2((removed.out + removed.err).contains(output),
                 qPrintable(removed.out + removed.err));
        QCOMPARE(QFileInfo::exists(path), treeStays);
        QCOMPARE(git(*m_daemon, m_repo,
                     {u"show-ref"_s, u"--verify"_s, u"--quiet"_s, u"refs/heads/crew/"_s + slug})
                     .has_value(),
                 branchStays);
    }

    void removesWorktreeOfDisbandedCrew()
    {
        const QString crewId = createCrew(u"leftover"_s, 1, m_repo);
        QVERIFY(!crewId.isEmpty());
        QCOMPARE(addInWorktree(crewId, u"after-disband"_s).value("ok"_L1).toBool(), true);
        const QString path =
            m_daemon->dataHome() + u"/crew/worktrees/"_s + crewId + u"/after-disband"_s;
        QVERIFY(QFileInfo::exists(path));

        const auto disbanded =
            awaitResult(m_daemon->client(45s).disbandCrew(u"leftover"_s), 50s);
        QVERIFY(disbanded && *disbanded);
        QCOMPARE((*disbanded)->ok, true);
        QVERIFY(!registryCrew(*m_daemon, crewId));
        QVERIFY(QFileInfo::exists(path));

        const CrewFixture::Run removed = CrewFixture::vaskel(
            *m_daemon, {u"crew"_s, u"worktree"_s, u"remove"_s, u"after-disband"_s,
                        u"--local-only"_s});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.out + removed.err));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(!git(*m_daemon, m_repo,
                     {u"show-ref"_s, u"--verify"_s, u"--quiet"_s,
                      u"refs/heads/crew/after-disband"_s}));

        const CrewFixture::Run again = CrewFixture::vaskel(
            *m_daemon, {u"crew"_s, u"worktree"_s, u"remove"_s, u"after-disband"_s,
                        u"--local-only"_s});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains(u"no crew worktree after-disband"_s), qPrintable(again.err));
    }

    void refusesReleaseAndRemoval_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("the manager")
            << QStringList{u"crew"_s, u"release"_s, u"--pane"_s, u"<manager>"_s}
            << u"only workers are released"_s;
        QTest::newRow("a pane outside crews")
            << QStringList{u"crew"_s, u"release"_s, u"--pane"_s, u"%999"_s}
            << u"not a member of any crew"_s;
        QTest::newRow("a worktree the registry does not know")
            << QStringList{u"crew"_s, u"worktree"_s, u"remove"_s, u"elsewhere"_s, u"--local-only"_s}
            << u"no crew worktree elsewhere"_s;
        QTest::newRow("removal without --local-only")
            << QStringList{u"crew"_s, u"worktree"_s, u"remove"_s, u"feature-1"_s}
            << u"needs SLUG --local-only"_s;
    }

    void refusesReleaseAndRemoval()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const auto crew = registryCrew(*m_daemon, m_shop);
        arguments.replaceInStrings(u"<manager>"_s, crew->managerPaneId);
        const CrewFixture::Run run = CrewFixture::vaskel(*m_daemon, arguments);
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QCOMPARE(registryCrew(*m_daemon, m_shop)->members.size(), crew->members.size());
    }

    void commandLinesKeepShellTextLiteral_data()
    {
        QTest::addColumn<QStringList>("arguments");
        const QString shell = u"$(touch "_s + m_marker + u")"_s;
        QTest::newRow("crew id") << QStringList{u"crew"_s, u"add-worker"_s, u"--crew"_s, shell};
        QTest::newRow("agent kind with a semicolon")
            << QStringList{u"crew"_s,   u"add-worker"_s, u"--crew"_s,
                           u"<shop>"_s, u"--agent"_s,    u"codex; touch "_s + m_marker};
        QTest::newRow("worktree slug") << QStringList{u"crew"_s,   u"add-worker"_s, u"--crew"_s,
                                                      u"<shop>"_s, u"--worktree"_s, shell};
        QTest::newRow("released pane")
            << QStringList{u"crew"_s, u"release"_s, u"--pane"_s, u"%1; touch "_s + m_marker};
        QTest::newRow("removed worktree")
            << QStringList{u"crew"_s, u"worktree"_s, u"remove"_s, shell, u"--local-only"_s};
        QTest::newRow("replaced pane") << QStringList{u"crew"_s,   u"replace"_s, u"%1"_s + shell,
                                                      u"--kind"_s, u"codex"_s,   u"--recovery"_s};
        QTest::newRow("project with quotes and a line break")
            << QStringList{u"crew"_s,   u"create"_s, u"--project"_s, u"'a'\n\"b\""_s,
                           u"--size"_s, u"1"_s,      u"--model"_s,   shell};
    }

    void commandLinesKeepShellTextLiteral()
    {
        QFETCH(QStringList, arguments);
        arguments.replaceInStrings(u"<shop>"_s, m_shop);
        const qsizetype before = panesOf(*m_daemon).size();
        const CrewFixture::Run run = vaskelWith(*m_daemon, arguments, u"/tmp/x,1,0"_s);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.err.isEmpty());
        QCOMPARE(panesOf(*m_daemon).size(), before);
        QVERIFY(!QFileInfo::exists(m_marker));
    }

    void replaceRestartsExitedWorker_data()
    {
        QTest::addColumn<QString>("tmux");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("daemon's own server") << u"<socket>,<pid>,0"_s << true;
        QTest::newRow("another server pid") << u"<socket>,1,0"_s << false;
        QTest::newRow("another socket") << u"/tmp/other.sock,<pid>,0"_s << false;
        QTest::newRow("no TMUX") << QString() << false;
    }

    void replaceRestartsExitedWorker()
    {
        QFETCH(QString, tmux);
        QFETCH(bool, restarts);
        const QJsonObject added = ask(*m_daemon, {{"action"_L1, "add-worker"_L1},
                                                  {"crewId"_L1, m_shop},
                                                  {"count"_L1, 1},
                                                  {"agent"_L1, "claude"_L1}});
        QCOMPARE(added.value("ok"_L1).toBool(), true);
        const auto crew = registryCrew(*m_daemon, m_shop);
        const QString paneId = crew->members.last().paneId;
        // The fake agent ends at the end of its input.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, paneId, u"C-d"_s}));
        QTRY_VERIFY_WITH_TIMEOUT(paneById(*m_daemon, paneId)->agentStatus == u"exited"_s, 5000);
        const PaneEntry pane = *paneById(*m_daemon, paneId);
        tmux.replace(u"<socket>"_s, pane.tmuxSocket.value_or(QString()));
        tmux.replace(u"<pid>"_s, pane.tmuxServerGeneration.value_or(QString()));

        const CrewFixture::Run run =
            vaskelWith(*m_daemon,
                       {u"crew"_s, u"replace"_s, paneId, u"--kind"_s, u"codex"_s, u"--recovery"_s,
                        u"--observed-model"_s, u"gpt-5"_s},
                       tmux);
        QCOMPARE(run.exitCode == 0, restarts);
        if (!restarts) {
            QCOMPARE(paneById(*m_daemon, paneId)->agentStatus, u"exited"_s);
            QVERIFY(!run.err.isEmpty());
            return;
        }
        QCOMPARE(run.out.trimmed(), u"Restarted codex in "_s + paneId + u"."_s);
        QTRY_VERIFY_WITH_TIMEOUT(!paneById(*m_daemon, paneId)->agentStatus, 5000);
        const PaneEntry restarted = *paneById(*m_daemon, paneId);
        QCOMPARE(restarted.agentKind, u"codex"_s);
        QCOMPARE(restarted.model, u"gpt-5"_s);
        QCOMPARE(restarted.crewId, m_shop);
    }

private:
    QString createCrew(const QString &project, int size, const QString &folder)
    {
        QJsonObject args{{"action"_L1, "create"_L1},
                         {"project"_L1, project},
                         {"size"_L1, size},
                         {"model"_L1, "gpt-5"_L1},
                         {"agent"_L1, "codex"_L1}};
        if (!folder.isEmpty()) {
            args.insert("agentRoot"_L1, folder);
            args.insert("createDirectoryIfMissing"_L1, true);
        }
        return ask(*m_daemon, args).value("crewId"_L1).toString();
    }

    QJsonObject addInWorktree(const QString &crewId, const QString &branch)
    {
        return ask(*m_daemon, {{"action"_L1, "add-worker"_L1},
                               {"crewId"_L1, crewId},
                               {"count"_L1, 1},
                               {"worktree"_L1, branch}});
    }

    std::unique_ptr<VaskelDaemon> m_daemon;
    QString m_repo;
    QString m_marker;
    QString m_shop;
    QString m_ceo;
};

QTEST_GUILESS_MAIN(CrewWorkersTest)
#include "CrewWorkersTest.moc"
