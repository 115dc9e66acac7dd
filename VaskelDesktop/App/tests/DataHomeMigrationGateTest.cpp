/*
 * Checks the gate that decides at start-up whether an older data folder has to be moved to the
 * canonical one, and what the user and the daemon setting see of it. Each test lays out a
 * throwaway account home, writes a shell script that stands in for the daemon, and passes both to
 * run() through a Host whose callbacks record into members. The decision rows skip the script and
 * compare the computed Decision directly. The temporary directory and the recorders are shared by
 * the tests, so init() has to reset them before each one.
 */
#include "App/DataHomeMigrationGate.h"

#include "SharedUI/LanguageManager.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using namespace VaskelDesktop::DataHomeMigrationGate;
using DesktopIsolationCore::Environment;

namespace {

/// Answers dialogs from a script and records what was shown.
class FakePresenter : public Presenter
{
public:
    QStringList events;
    QList<QStringList> dialogTexts; ///< title, message, action, then the paths
    QList<bool> answers;            ///< one per dialog; closed when none is left
    // Runs while the dialog counts as open, so a test can change the disk between a failure and
    // the answer to it.
    std::function<void()> onDialog;

    void showProgress() override { events << u"progress"_s; }
    void closeProgress() override { events << u"close"_s; }
    bool runDialog(DialogKind kind, const QString &title, const QString &message,
                   const QStringList &paths, const QString &actionTitle) override
    {
        events << (kind == DialogKind::Conflict ? u"conflict"_s : u"failed"_s);
        dialogTexts << (QStringList{title, message, actionTitle} + paths);
        // Called after the event is recorded and before the answer is returned, so the gate meets
        // the changed disk only once it acts on that answer.
        if (onDialog)
            onDialog();
        // An empty script means the user closed the dialog, which also ends a retry loop that asks
        // more often than a test expected.
        return answers.isEmpty() ? false : answers.takeFirst();
    }
};

QString text(const char *key)
{
    return LanguageManager::localized(QLatin1String(key));
}

} // namespace

class DataHomeMigrationGateTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakePresenter m_presenter;
    // Holds each value passed to the setter, so an empty list (never called) differs from a list
    // with one false (called to turn it off).
    QList<bool> m_previousDaemon;
    QString m_errors;

    QString account() const { return m_dir.filePath(u"account"_s); }
    QString resources() const { return m_dir.filePath(u"resources"_s); }
    QString runLog() const { return m_dir.filePath(u"runs.log"_s); }
    QString recordPath() const { return account() + u"/.nelvar-home-migration.json"_s; }

    /// Lays out entries of the account home: "brivane:dir", "nelvar:full" (one file inside),
    /// "nelvar:hidden" (one dot file inside), "brivane:link-canonical", "brivane:link-other",
    /// and "record" for the migration record.
    void layOut(const QString &layout)
    {
        for (const QString &entry : layout.split(u' ', Qt::SkipEmptyParts)) {
            if (entry == u"record"_s) {
                // The record stays empty; the rows that use it depend on the file's existence, not
                // on its content.
                QFile record(recordPath());
                QVERIFY(record.open(QIODevice::WriteOnly));
                continue;
            }
            // The part before the colon becomes a dot folder: "brivane:dir" gives .brivane in the
            // account home, and the part after it selects what is made there.
            const QString path = account() + u"/."_s + entry.section(u':', 0, 0);
            const QString kind = entry.section(u':', 1);
            if (kind == u"link-canonical"_s) {
                // The target is created first so that the link resolves to a real folder and does
                // not dangle.
                QVERIFY(QDir().mkpath(account() + u"/.nelvar"_s));
                QVERIFY(QFile::link(account() + u"/.nelvar"_s, path));
            } else if (kind == u"link-other"_s) {
                QVERIFY(QDir().mkpath(m_dir.filePath(u"elsewhere"_s)));
                QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), path));
            } else {
                QVERIFY(QDir().mkpath(path));
                // Only "dir" leaves the folder empty. "hidden" gets a dot file, and other kinds
                // such as "full" get a plain one.
                if (kind != u"dir"_s) {
                    QFile file(path + (kind == u"hidden"_s ? u"/.state"_s : u"/crews.db"_s));
                    QVERIFY(file.open(QIODevice::WriteOnly));
                }
            }
        }
    }

    /// Writes the fake daemon: it logs its arguments, then exits with the next status of
    /// `statuses` (the last one repeats).
    void writeDaemon(const QList<int> &statuses, const QByteArray &interpreter = "/bin/sh",
                     bool executable = true)
    {
        QVERIFY(QDir().mkpath(resources()));
        QByteArray cases;
        // Builds one shell case per status, counted from 1: {3, 0} gives "1) exit 3" and "2) exit
        // 0", and the fallback branch repeats the last status. The list must not be empty, because
        // last() is read below.
        for (qsizetype i = 0; i < statuses.size(); ++i)
            cases += "  " + QByteArray::number(i + 1) + ") exit " +
                     QByteArray::number(statuses[i]) + " ;;\n";
        QFile script(resources() + u"/vaskel"_s);
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The script appends its line to the log before counting the lines, so the first run sees
        // n = 1. The log is therefore both the record of calls and the run counter, and a log left
        // from an earlier test would shift the statuses.
        script.write("#!" + interpreter +
                     "\n"
                     "echo \"$* $GATE_MARK\" >> '" +
                     QFile::encodeName(runLog()) +
                     "'\n"
                     "n=$(wc -l < '" +
                     QFile::encodeName(runLog()) +
                     "')\n"
                     "case $n in\n" +
                     cases + "  *) exit " + QByteArray::number(statuses.last()) + " ;;\nesac\n");
        script.close();
        // Permissions are set explicitly, so without the execute bit the file exists but cannot be
        // started, which is a different case from a missing daemon.
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable)
            permissions |= QFileDevice::ExeOwner;
        QVERIFY(script.setPermissions(permissions));
    }

    QStringList runs() const
    {
        QFile file(runLog());
        // No log file means that the script never ran, so callers can compare with an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // Builds a Host wired to this object's recorders. The callbacks capture this and the presenter
    // is a plain pointer, so a Host must not outlive the test object. testHost keeps its default
    // here; one test overrides it.
    Host host()
    {
        Host host;
        // PATH lets the script find wc. GATE_MARK is echoed into the run log, which shows that the
        // child gets this environment.
        host.environment = {{u"HOME"_s, account()},
                            {u"PATH"_s, qEnvironmentVariable("PATH")},
                            {u"GATE_MARK"_s, u"child-env"_s}};
        host.accountHome = account();
        host.resourcesFolder = resources();
        host.runMigration = runMigrationCommand;
        host.presenter = &m_presenter;
        host.setUsePreviousProductionDaemon = [this](bool on) { m_previousDaemon << on; };
        host.writeError = [this](const QString &error) { m_errors += error; };
        return host;
    }

    QString legacy() const { return account() + u"/.brivane"_s; }
    QString canonical() const { return account() + u"/.nelvar"_s; }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The resources folder is removed and not made again, so a test that skips writeDaemon()
        // runs with the daemon missing.
        for (const QString &name : {u"account"_s, u"resources"_s, u"elsewhere"_s})
            QDir(m_dir.filePath(name)).removeRecursively();
        QFile::remove(runLog());
        QVERIFY(QDir().mkpath(account()));
        m_presenter.events.clear();
        m_presenter.dialogTexts.clear();
        m_presenter.answers.clear();
        m_presenter.onDialog = nullptr;
        m_previousDaemon.clear();
        m_errors.clear();
    }

    void decision_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("explicitHome"); // "@" is the account home
        QTest::addColumn<QString>("expected");     // kind, then ":" and the source's name

        QTest::newRow("custom explicit home is never migrated")
            << u"brivane:dir record"_s << u"/srv/custom"_s << u"skip"_s;
        // "@/.nelvar/" becomes the account's canonical folder with a trailing slash. It must be
        // recognised as the same folder in spite of the slash, or the row would end in skip like
        // the custom home above.
        QTest::newRow("explicit home naming the canonical home is no custom one")
            << u"brivane:dir"_s << u"@/.nelvar/"_s << u"migrate:.brivane"_s;
        // A link to the canonical home is no folder to move, so the expected migration has no
        // source. Here the record alone calls for a run, and the next row shows that without it
        // nothing happens.
        QTest::newRow("legacy link to the canonical home with the record")
            << u"brivane:link-canonical record"_s << QString() << u"migrate:"_s;
        QTest::newRow("legacy link to the canonical home without the record")
            << u"brivane:link-canonical"_s << QString() << u"skip"_s;
        // An empty canonical folder holds nothing that could be overwritten, so it does not stand
        // in the way of the move.
        QTest::newRow("legacy folder and empty canonical folder")
            << u"brivane:dir nelvar:dir"_s << QString() << u"migrate:.brivane"_s;
        QTest::newRow("legacy folder and no canonical folder")
            << u"vaskel:dir"_s << QString() << u"migrate:.vaskel"_s;
        QTest::newRow("canonical folder with one file is a conflict")
            << u"brivane:dir nelvar:full"_s << QString() << u"conflict:.brivane"_s;
        QTest::newRow("a hidden file counts as data")
            << u"brivane:dir nelvar:hidden"_s << QString() << u"conflict:.brivane"_s;
        // The canonical folder holds data here, which would be a conflict beside a real legacy
        // folder. A link is not treated as one, so the record decides between a migration without
        // a source and a skip.
        QTest::newRow("legacy link elsewhere never conflicts, record present")
            << u"brivane:link-other nelvar:full record"_s << QString() << u"migrate:"_s;
        QTest::newRow("legacy link elsewhere never conflicts, no record")
            << u"brivane:link-other nelvar:full"_s << QString() << u"skip"_s;
        QTest::newRow("record alone") << u"record"_s << QString() << u"migrate:"_s;
        QTest::newRow("nothing to move") << u"nelvar:full"_s << QString() << u"skip"_s;
    }

    void decision()
    {
        QFETCH(QString, layout);
        QFETCH(QString, explicitHome);
        QFETCH(QString, expected);

        layOut(layout);
        // Starts empty instead of copying the process environment, so a NELVAR_HOME set on the
        // developer's machine cannot change the result.
        Environment environment;
        if (!explicitHome.isEmpty())
            environment.insert(u"NELVAR_HOME"_s, explicitHome.replace(u"@"_s, account()));

        const QString kind = expected.section(u':', 0, 0);
        const QString sourceName = expected.section(u':', 1);
        // "migrate:.brivane" gives a full path below the account home, while "migrate:" gives
        // nullopt, a migration without a source folder. Conflict rows must name a source, because
        // the optional is dereferenced for them below.
        const std::optional<QString> source =
            sourceName.isEmpty() ? std::nullopt : std::optional(account() + u'/' + sourceName);
        const Decision wanted = kind == u"skip"_s      ? Decision::skip()
                                : kind == u"migrate"_s ? Decision::migrate(source, canonical())
                                                       : Decision::conflict(*source, canonical());
        // Qualified because the slot of the same name hides the namespace function inside this
        // class.
        QCOMPARE(DataHomeMigrationGate::decision(environment, account()), wanted);
    }

    void testHostAndBuildSmokeTouchNothing_data()
    {
        QTest::addColumn<bool>("testHost");
        QTest::addColumn<QString>("smoke");

        QTest::newRow("test host") << true << QString();
        QTest::newRow("build smoke") << false << u"1"_s;
    }

    void testHostAndBuildSmokeTouchNothing()
    {
        QFETCH(bool, testHost);
        QFETCH(QString, smoke);

        // This layout is a conflict, so a gate that did not stop early would show a dialog and
        // switch the daemon setting. The empty recorders below therefore mean something.
        layOut(u"brivane:dir nelvar:full"_s);
        writeDaemon({0});
        Host gate = host();
        gate.testHost = testHost;
        if (!smoke.isEmpty())
            gate.environment.insert(u"VASKEL_DESKTOP_BUILD_SMOKE"_s, smoke);

        run(gate);

        QVERIFY(m_presenter.events.isEmpty());
        QVERIFY(m_previousDaemon.isEmpty());
        QVERIFY(runs().isEmpty());
    }

    void successfulMigrationShowsProgressOnly()
    {
        layOut(u"brivane:dir"_s);
        writeDaemon({0});

        run(host());

        QCOMPARE(m_presenter.events, (QStringList{u"progress"_s, u"close"_s}));
        // One line means one run: "home migrate" are the arguments, and child-env comes from
        // GATE_MARK in the host's environment.
        QCOMPARE(runs(), QStringList{u"home migrate child-env"_s});
        QVERIFY(m_previousDaemon.isEmpty());
        QVERIFY(m_errors.isEmpty());
    }

    void failureDialogClosed_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("daemon"); // "fails", "missing", "not executable", "no start"
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("previousDaemon");

        // The events when the daemon was actually tried: progress is shown and closed again before
        // the failure dialog appears.
        const QStringList ran{u"progress"_s, u"close"_s, u"failed"_s};
        QTest::newRow("daemon fails while the legacy folder is real")
            << u"brivane:dir"_s << u"fails"_s << ran << true;
        // With only the record there is no legacy folder to keep working from, so the setter is
        // called with false.
        QTest::newRow("daemon fails on a record-only migration")
            << u"record"_s << u"fails"_s << ran << false;
        // A missing or non-executable daemon is noticed before any progress is shown, so the
        // dialog is the only event.
        QTest::newRow("daemon missing")
            << u"brivane:dir"_s << u"missing"_s << QStringList{u"failed"_s} << true;
        QTest::newRow("daemon not executable")
            << u"brivane:dir"_s << u"not executable"_s << QStringList{u"failed"_s} << true;
        // The script exists and is executable, but its interpreter does not exist. The problem
        // shows up only when the process is started, hence the progress events.
        QTest::newRow("daemon cannot start") << u"brivane:dir"_s << u"no start"_s << ran << true;
    }

    void failureDialogClosed()
    {
        QFETCH(QString, layout);
        QFETCH(QString, daemon);
        QFETCH(QStringList, events);
        QFETCH(bool, previousDaemon);

        layOut(layout);
        if (daemon == u"fails"_s)
            writeDaemon({3});
        else if (daemon == u"not executable"_s)
            writeDaemon({0}, "/bin/sh", false);
        else if (daemon == u"no start"_s)
            writeDaemon({0}, "/nonexistent/interpreter");

        // No answers are scripted, so the failure dialog counts as closed and the gate ends
        // without a retry.
        run(host());

        QCOMPARE(m_presenter.events, events);
        const QStringList failedTexts{text("data_home.failed.title"), text("data_home.failed"),
                                      text("data_home.retry")};
        QCOMPARE(m_presenter.dialogTexts, QList<QStringList>{failedTexts});
        // Both sides of the comparison above come from the same lookup and would also match if
        // each were just the bare key, so this checks that a real text was found.
        QVERIFY(text("data_home.failed.title") != u"data_home.failed.title"_s);
        QCOMPARE(m_previousDaemon, QList<bool>{previousDaemon});
        // Only a process that cannot be started writes an error line. A daemon that exits with
        // status 3, or one that is missing, leaves no such line.
        QCOMPARE(m_errors.startsWith(u"Data migration: "_s), daemon == u"no start"_s);
        QCOMPARE(m_errors.endsWith(u'\n'), daemon == u"no start"_s);
    }

    void retryRecomputesTheDecision_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<bool>("recordGoesAway");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("runCount");

        // The first run exits with 3, the dialog callback deletes the record, and the retry then
        // finds nothing to migrate. The gate ends there, with one run in the log.
        QTest::newRow("record gone meanwhile ends the gate without another run")
            << QList<int>{3} << true << QStringList{u"progress"_s, u"close"_s, u"failed"_s} << 1;
        // The first run exits with 3 and the second, started by the retry, with 0, so the progress
        // pair appears twice around a single failure dialog.
        QTest::newRow("second run succeeds")
            << QList<int>{3, 0} << false
            << QStringList{u"progress"_s, u"close"_s, u"failed"_s, u"progress"_s, u"close"_s} << 2;
    }

    void retryRecomputesTheDecision()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(bool, recordGoesAway);
        QFETCH(QStringList, events);
        QFETCH(int, runCount);

        layOut(u"record"_s);
        writeDaemon(statuses);
        // One retry is granted; a second dialog would count as closed.
        m_presenter.answers = {true};
        if (recordGoesAway)
            m_presenter.onDialog = [this] { QFile::remove(recordPath()); };

        run(host());

        QCOMPARE(m_presenter.events, events);
        QCOMPARE(runs().size(), runCount);
        // Neither way out touches the setting, not even with false, because the gate ended without
        // an unresolved failure.
        QVERIFY(m_previousDaemon.isEmpty());
    }

    void conflictShowsBothFoldersAndKeepsThePreviousDaemon()
    {
        layOut(u"brivane:dir nelvar:full"_s);
        // A working daemon is in place, so the empty run log at the end shows that the gate chose
        // not to start it.
        writeDaemon({0});
        // Even with the action button pressed, the gate shows the conflict once and does not treat
        // the answer as a retry.
        m_presenter.answers = {true};

        run(host());

        QCOMPARE(m_presenter.events, QStringList{u"conflict"_s});
        const QStringList conflictTexts{text("data_home.conflict.title"),
                                        text("data_home.conflict.body"),
                                        text("data_home.show_finder"), legacy(), canonical()};
        QCOMPARE(m_presenter.dialogTexts, QList<QStringList>{conflictTexts});
        QCOMPARE(m_previousDaemon, QList<bool>{true});
        QVERIFY(runs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DataHomeMigrationGateTest)

#include "DataHomeMigrationGateTest.moc"
