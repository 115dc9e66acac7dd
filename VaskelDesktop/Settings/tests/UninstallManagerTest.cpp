/*
 * Checks the uninstall manager at three depths. Table tests feed canned run results to the
 * functions that turn them into states, scripted-tool tests drive the state machine through its
 * steps, and the remaining tests start real processes inside a temporary account. Steps run
 * asynchronously, so a test starts one, waits with settle, and then reads the state. A test that
 * scripts answers must list them in the order of the runs, since each run takes the first one
 * left.
 */
#include "Settings/UninstallManager.h"

#include "UninstallTestSupport.h"

#include <DesktopIsolationCore/DesktopIsolation.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using UninstallTestSupport::ScriptedTool;
using VaskelDesktop::UninstallManager;

using Kind = UninstallManager::State::Kind;
using RunResult = UninstallManager::RunResult;
using ToolContext = UninstallManager::ToolContext;

// Lets RunResult serve as a column type in the outcomes table, whose cells Qt Test stores by meta
// type.
Q_DECLARE_METATYPE(UninstallManager::RunResult)

namespace {

// An upper bound, not a delay: the wait ends as soon as the manager leaves its running states.
constexpr int kTimeoutMs = 5000;

// The id p1 must reappear after --confirm in the execution command line, so the command line tests
// depend on it.
const QString kPlanJson = uR"({"planId":"p1","removeLocalData":false,"notice":"n","manualTCC":[],
         "willRemove":[{"key":"k","target":"folder","locator":"/x","title":"X"}],
         "retained":[]})"_s;

// Dereferences the decoded plan unchecked, so kPlanJson must stay a document that fromJson
// accepts.
UninstallManager::Plan samplePlan()
{
    return *UninstallManager::Plan::fromJson(QJsonDocument::fromJson(kPlanJson.toUtf8()).object());
}

// Embeds the same plan text, so the execution answer carries the plan id the preview showed.
QString executionJson()
{
    return u"{\"plan\":"_s + kPlanJson + u",\"fullyClean\":true,\"completion\":\"Done.\"}"_s;
}

// runTool returns only once the run is over, so it goes to a pool thread and the test's event loop
// stays free to notice the state change. Both parameters are taken by value because the coroutine
// can outlive the caller's references.
QCoro::Task<RunResult> runOffThread(ToolContext context, QStringList arguments)
{
    QFuture<RunResult> run = QtConcurrent::run(
        [context, arguments] { return UninstallManager::runTool(context, arguments); });
    co_return co_await run;
}

/// Writes an executable shell script running `body` as the tool of `dataHome`.
bool writeTool(const QString &dataHome, const QByteArray &body)
{
    // QFile does not create directories, so bin and its missing parents have to exist before the
    // open.
    QDir().mkpath(dataHome + u"/bin"_s);
    QFile file(dataHome + u"/bin/vaskel"_s);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    // Closing flushes the script and gives up the write handle; Linux refuses to execute a file
    // that is still open for writing.
    file.close();
    // Adds the execute bit to the permissions the file already has, since a new file is created
    // without it and could not be started.
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

/// A temporary account whose production data home is `<home>/.nelvar`.
struct Account
{
    // Deletes the whole account on destruction, including whatever a tool left in it.
    QTemporaryDir folder;

    QString home() const { return folder.path(); }
    QString dataHome() const { return folder.filePath(u".nelvar"_s); }
    QString bin() const { return folder.filePath(u".nelvar/bin"_s); }

    // Describes a run whose home and XDG directories all lie under the temporary folder, so a tool
    // that follows them stays out of the account running the tests. PATH keeps the system
    // directories because the scripts call head, tr, sleep and touch.
    ToolContext context() const
    {
        ToolContext context;
        context.dataHome = dataHome();
        context.accountHome = home();
        context.environment = {{u"HOME"_s, home()},
                               {u"PATH"_s, u"/usr/bin:/bin"_s},
                               {u"XDG_CONFIG_HOME"_s, home() + u"/.config"_s},
                               {u"XDG_DATA_HOME"_s, home() + u"/.local/share"_s},
                               {u"XDG_STATE_HOME"_s, home() + u"/.local/state"_s},
                               {u"XDG_RUNTIME_DIR"_s, home() + u"/run"_s}};
        return context;
    }

    bool installScript(const QByteArray &body) const { return writeTool(dataHome(), body); }

    // QFile::copy carries the permissions over, so no execute bit is set here. It also refuses to
    // overwrite, so this returns false if the account already has a tool.
    bool installStagedTool() const
    {
        QDir().mkpath(bin());
        return QFile::copy(QStringLiteral(VASKEL_STAGE_DIR) + u"/libexec/nelvar/vaskel"_s,
                           bin() + u"/vaskel"_s);
    }
};

bool settle(const UninstallManager &manager)
{
    return UninstallTestSupport::settle(manager, kTimeoutMs);
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. Each test builds its own manager, so the state shared between tests is the isolation
// context that cleanup resets.
class UninstallManagerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each row, even when a check failed and returned
    // early. Without it the context set by isolatedInstanceDoesNotExecute would leak into later
    // tests.
    void cleanup() { DesktopIsolationCore::DesktopIsolation::setContextForTesting(std::nullopt); }

    void decodesPlans_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("readable");
        // Stops inside the open manualTCC array, so each row first adds its grants, if it has any,
        // and then the closing bracket.
        const QString head = uR"({"planId":"p","removeLocalData":true,"manualTCC":[)"_s;
        const QString grant =
            uR"({"id":"g","title":"T","detail":"D","settingsURL":"x-apple:privacy"})"_s;
        QTest::newRow("item without reason") << head + uR"(],"notice":"n","retained":[],
                 "willRemove":[{"key":"k","target":"t","locator":"l","title":"T"}]})"_s
                                             << true;
        // A null reason is treated like an absent one, whereas the number in the last row makes
        // the whole plan unreadable.
        QTest::newRow("item with null reason") << head + uR"(],"notice":"n","willRemove":[],
                 "retained":[{"key":"k","target":"t","locator":"l","title":"T","reason":null}]})"_s
                                               << true;
        // The extra key must not spoil the plan, which lets the tool add fields without breaking
        // this reader.
        QTest::newRow("grant and unknown keys")
            << head + grant + uR"(],"notice":"n","willRemove":[],"retained":[],"extra":1})"_s
            << true;
        QTest::newRow("plan without notice")
            << head + uR"(],"willRemove":[],"retained":[]})"_s << false;
        // A grant that lacks one of its fields rejects the plan as a whole; it is not just left
        // out of the list.
        QTest::newRow("grant without settingsURL")
            << head + uR"({"id":"g","title":"T","detail":"D"}],"notice":"n",
                 "willRemove":[],"retained":[]})"_s
            << false;
        QTest::newRow("reason of another type") << head + uR"(],"notice":"n","retained":[],
                 "willRemove":[{"key":"k","target":"t","locator":"l","title":"T","reason":1}]})"_s
                                                << false;
    }

    void decodesPlans()
    {
        QFETCH(QString, json);
        QFETCH(bool, readable);
        // Exit code 0 and empty error text are the same for all rows, so the JSON alone decides
        // between Preview and Failed.
        const UninstallManager::State state = UninstallManager::previewOutcome({0, json, {}});
        QCOMPARE(state.kind, readable ? Kind::Preview : Kind::Failed);
    }

    // The lists are compared element by element, so the order counts: --remove-local-data comes
    // last in both commands, after --json.
    void commandLines_data()
    {
        QTest::addColumn<bool>("removeLocalData");
        QTest::addColumn<QStringList>("dryRun");
        QTest::addColumn<QStringList>("execution");
        QTest::newRow("local data kept")
            << false << QStringList{u"uninstall"_s, u"--dry-run"_s, u"--json"_s}
            << QStringList{u"uninstall"_s, u"--execute"_s, u"--confirm"_s, u"p1"_s, u"--json"_s};
        QTest::newRow("local data removed")
            << true
            << QStringList{u"uninstall"_s, u"--dry-run"_s, u"--json"_s, u"--remove-local-data"_s}
            << QStringList{u"uninstall"_s, u"--execute"_s, u"--confirm"_s,
                           u"p1"_s,        u"--json"_s,    u"--remove-local-data"_s};
    }

    void commandLines()
    {
        QFETCH(bool, removeLocalData);
        QFETCH(QStringList, dryRun);
        QFETCH(QStringList, execution);
        ScriptedTool tool;
        tool.results = {{0, kPlanJson, {}}, {0, executionJson(), {}}};
        // The runner keeps a pointer to the tool. Declaring the tool first means the manager is
        // destroyed before it.
        UninstallManager manager(tool.runner());
        // Set before the preview so that both the dry run and the execution see the same choice.
        manager.setRemoveLocalData(removeLocalData);
        manager.preview();
        QVERIFY(settle(manager));
        manager.execute();
        QVERIFY(settle(manager));
        QCOMPARE(manager.state().kind, Kind::Completed);
        // Comparing the whole call list also proves that no further run was started.
        QCOMPARE(tool.calls, (QList<QStringList>{dryRun, execution}));
    }

    // The message column holds the expected beginning of the state's message; an empty cell means
    // that the state must carry no message at all.
    void outcomes_data()
    {
        QTest::addColumn<bool>("execution");
        QTest::addColumn<RunResult>("result");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("message");
        const QString trailing = kPlanJson + u"\nmore"_s;
        QTest::newRow("dry run error text trimmed")
            << false << RunResult{3, {}, u"  plan refused\n"_s} << Kind::Failed
            << u"plan refused"_s;
        // The output holds a readable plan, yet exit code 1 decides the outcome. Error text made
        // of white space counts as none, so the fixed message takes its place.
        QTest::newRow("dry run blank error") << false << RunResult{1, kPlanJson, u" \n\t\n"_s}
                                             << Kind::Failed << u"Uninstall preview failed."_s;
        // Text after the JSON makes the answer unreadable, while the lone line break in the next
        // row is accepted.
        QTest::newRow("dry run text after the plan")
            << false << RunResult{0, trailing, {}} << Kind::Failed
            << u"Nelvar returned an unreadable uninstall preview: "_s;
        QTest::newRow("dry run plan")
            << false << RunResult{0, kPlanJson + u"\n"_s, {}} << Kind::Preview << QString();
        QTest::newRow("execution blank error") << true << RunResult{2, {}, u"\n"_s} << Kind::Failed
                                               << u"Uninstall stopped safely. You can retry."_s;
        // A bare plan lacks the fields around it that an execution answer has, so a successful
        // exit code is not enough.
        QTest::newRow("execution answer is a plan")
            << true << RunResult{0, kPlanJson, {}} << Kind::Failed
            << u"Uninstall finished with an unreadable journal response: "_s;
        QTest::newRow("execution done")
            << true << RunResult{0, executionJson(), {}} << Kind::Completed << QString();
    }

    void outcomes()
    {
        QFETCH(bool, execution);
        QFETCH(RunResult, result);
        QFETCH(Kind, kind);
        QFETCH(QString, message);
        const UninstallManager::State state =
            execution ? UninstallManager::executionOutcome(result, samplePlan())
                      : UninstallManager::previewOutcome(result);
        QCOMPARE(state.kind, kind);
        QVERIFY2(state.message.startsWith(message), qPrintable(state.message));
        // Every string starts with the empty string, so the check above would accept a stray
        // message in the rows that expect none.
        QVERIFY(message.isEmpty() == state.message.isEmpty());
        // A failed execution keeps its plan, which a retry needs for the plan id. A failed dry run
        // has none to keep.
        if (kind == Kind::Failed)
            QCOMPARE(state.plan.has_value(), execution);
        if (kind == Kind::Completed)
            QCOMPARE(state.execution->completion, u"Done."_s);
    }

    void stepsOutsideTheirStatesChangeNothing()
    {
        ScriptedTool tool;
        tool.hold = true;
        // The third answer is a spare failure: two runs are expected, and a surplus one would find
        // this instead of an empty result.
        tool.results = {{0, kPlanJson, {}}, {0, executionJson(), {}}, {1, {}, u"no"_s}};
        UninstallManager manager(tool.runner());
        QSignalSpy changes(&manager, &UninstallManager::stateChanged);

        // Idle has no plan to execute, so the call must neither change the state nor emit the
        // signal.
        manager.execute();
        QCOMPARE(manager.state(), UninstallManager::State::idle());
        QCOMPARE(changes.count(), 0);

        // While a step's run is held, starting it again, executing or resetting starts nothing.
        struct HeldStep
        {
            void (UninstallManager::*start)();
            Kind running;
            Kind finished;
        };
        // The order matters, because the execution can start only from the preview that the first
        // step leaves behind.
        const HeldStep steps[] = {{&UninstallManager::preview, Kind::Previewing, Kind::Preview},
                                  {&UninstallManager::execute, Kind::Executing, Kind::Completed}};
        qsizetype runs = 0;
        for (const HeldStep &step : steps) {
            (manager.*step.start)();
            (manager.*step.start)();
            manager.execute();
            manager.reset();
            ++runs;
            // Checked without waiting: the scripted run records its call before it suspends, so
            // the count is already 1 in the first pass and 2 in the second, despite the repeated
            // start.
            QCOMPARE(manager.state().kind, step.running);
            QCOMPARE(tool.calls.size(), runs);
            // Releases the held run; settle then processes events until the manager has taken the
            // answer.
            tool.open();
            QVERIFY(settle(manager));
            QCOMPARE(manager.state().kind, step.finished);
        }
        // Completed is final for these two calls: nothing is left to execute and no failure is
        // there to retry.
        manager.execute();
        manager.retry();
        QCOMPARE(manager.state().kind, Kind::Completed);
        QCOMPARE(tool.calls.size(), 2);
    }

    void retryRepeatsTheFailedStep()
    {
        ScriptedTool tool;
        // Two failures, each followed by the answer to its retry: calls 0 and 1 are dry runs,
        // calls 2 and 3 are executions.
        tool.results = {{1, {}, u"dry run broke"_s},
                        {0, kPlanJson, {}},
                        {1, {}, u"busy"_s},
                        {0, executionJson(), {}}};
        UninstallManager manager(tool.runner());
        manager.preview();
        QVERIFY(settle(manager));
        // The empty second argument states that a failed dry run leaves no plan, so retry has to
        // preview again.
        QCOMPARE(manager.state(), UninstallManager::State::failed(u"dry run broke"_s, {}));
        manager.retry();
        QVERIFY(settle(manager));
        QCOMPARE(manager.state().kind, Kind::Preview);

        manager.execute();
        QVERIFY(settle(manager));
        // The plan survives this failure, so retry goes straight to the execution without another
        // dry run.
        QCOMPARE(manager.state(), UninstallManager::State::failed(u"busy"_s, samplePlan()));
        manager.retry();
        QVERIFY(settle(manager));
        QCOMPARE(manager.state().kind, Kind::Completed);
        QCOMPARE(tool.calls.size(), 4);
        QCOMPARE(tool.calls.at(1).at(1), u"--dry-run"_s);
        // The repeated execution must match the first argument for argument. Index 3 is the id
        // that follows uninstall, --execute and --confirm.
        QCOMPARE(tool.calls.at(3), tool.calls.at(2));
        QCOMPARE(tool.calls.at(3).at(3), u"p1"_s);
    }

    // Isolation blocks the execution but not the dry run, so the plan can still be shown. The
    // refusal keeps that plan, and a call count of 1 shows that the tool was not started for it.
    void isolatedInstanceDoesNotExecute()
    {
        QTemporaryDir state;
        DesktopIsolationCore::DesktopIsolation::Context context;
        context.vaskelHome = state.filePath(u"home"_s);
        context.stateDirectory = state.path();
        DesktopIsolationCore::DesktopIsolation::setContextForTesting(
            std::optional<DesktopIsolationCore::DesktopIsolation::Context>(context));
        ScriptedTool tool;
        tool.results = {{0, kPlanJson, {}}};
        UninstallManager manager(tool.runner());
        manager.preview();
        QVERIFY(settle(manager));
        manager.execute();
        QCOMPARE(manager.state(),
                 UninstallManager::State::failed(
                     u"Uninstall is disabled: this is an isolated instance."_s, samplePlan()));
        QCOMPARE(tool.calls.size(), 1);
    }

    // Each row breaks one condition and keeps the other, so each refusal is tested by itself.
    void refusesWithoutStartingTheTool_data()
    {
        QTest::addColumn<bool>("isolated");
        QTest::addColumn<QString>("dataHomeName");
        QTest::newRow("isolated instance") << true << u".nelvar"_s;
        QTest::newRow("not the production data home") << false << u"elsewhere"_s;
    }

    void refusesWithoutStartingTheTool()
    {
        QFETCH(bool, isolated);
        QFETCH(QString, dataHomeName);
        Account account;
        ToolContext context = account.context();
        context.isolated = isolated;
        context.dataHome = account.folder.filePath(dataHomeName);
        const QString marker = account.folder.filePath(u"ran"_s);
        // The script would leave a marker file if it ran. The single quotes keep a path with
        // spaces in one piece.
        QVERIFY(writeTool(context.dataHome, "touch '" + marker.toUtf8() + "'\n"));

        const RunResult result = UninstallManager::runTool(context, {u"uninstall"_s});
        QCOMPARE(result,
                 (RunResult{
                     -1, {}, u"Open the installed Brivane app to uninstall the stable daemon."_s}));
        // The result alone would not prove that nothing ran; the absent marker does.
        QVERIFY(!QFile::exists(marker));
    }

    void runsTheToolOfTheDataHome()
    {
        Account account;
        // Both streams far larger than a pipe's buffer: the run ends only if both are read.
        QVERIFY(account.installScript("head -c 300000 /dev/zero | tr '\\0' o\n"
                                      "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                                      "printf '|%s|%s|%s' \"$1\" \"$2\" \"$TERM\" >&2\nexit 7\n"));
        // The argument with a space must arrive as one, which shows that no shell splits the
        // command line on the way.
        const RunResult result =
            UninstallManager::runTool(account.context(), {u"uninstall"_s, u"a b"_s});
        // A tool that ran keeps its own exit code; -1 stands for runs that were refused, could not
        // start or timed out.
        QCOMPARE(result.exitCode, 7);
        QCOMPARE(result.standardOutput.size(), 300000);
        // TERM is not in the account's environment, so its value here comes from runTool. A
        // failure prints just the last 40 characters instead of 300000.
        QVERIFY2(result.standardError.endsWith(u"|uninstall|a b|xterm-256color"_s),
                 qPrintable(result.standardError.right(40)));
    }

    void toolFailuresAreResults()
    {
        Account account;
        // The data home exists but holds no tool, so the start itself fails.
        QDir().mkpath(account.dataHome());
        const RunResult missing = UninstallManager::runTool(account.context(), {u"uninstall"_s});
        QCOMPARE(missing.exitCode, -1);
        QVERIFY2(missing.standardError.startsWith(u"Unable to launch the Nelvar uninstaller: "_s),
                 qPrintable(missing.standardError));

        // exec replaces the shell with sleep, so ending the process ends the sleep too. A child
        // left behind could hold the output pipes open.
        QVERIFY(account.installScript("exec sleep 30\n"));
        ToolContext context = account.context();
        // Far below the 30 seconds of the sleep, so the run can end in time only through the
        // timeout.
        context.timeout = 200ms;
        const RunResult late = UninstallManager::runTool(context, {u"uninstall"_s});
        QCOMPARE(late.exitCode, -1);
        QVERIFY(late.standardError.contains(u"did not finish"_s));
    }

    void previewsAndExecutesWithTheRealTool()
    {
        Account account;
        QVERIFY(account.installStagedTool());
        const ToolContext context = account.context();
        UninstallManager manager(
            [context](const QStringList &arguments) { return runOffThread(context, arguments); });

        manager.preview();
        QVERIFY(settle(manager));
        QVERIFY2(manager.state().kind == Kind::Preview, qPrintable(manager.state().message));
        // A copy, because the execution replaces the state this plan belongs to and the id is
        // compared afterwards.
        const UninstallManager::Plan plan = *manager.state().plan;
        QVERIFY(!plan.removeLocalData);
        QVERIFY(std::any_of(plan.willRemove.cbegin(), plan.willRemove.cend(),
                            [&](const auto &item) { return item.locator == account.bin(); }));

        manager.execute();
        QVERIFY(settle(manager));
        QVERIFY2(manager.state().kind == Kind::Completed, qPrintable(manager.state().message));
        QCOMPARE(manager.state().execution->plan.planId, plan.planId);
        QVERIFY(!manager.state().execution->completion.isEmpty());
        // The programs go while the data home stays, as the plan did not include the local data.
        QVERIFY(!QFile::exists(account.bin()));
        QVERIFY(QDir(account.dataHome()).exists());
    }

    void realToolRefusesAStalePlan()
    {
        Account account;
        QVERIFY(account.installStagedTool());
        const ToolContext context = account.context();
        UninstallManager manager(
            [context](const QStringList &arguments) { return runOffThread(context, arguments); });
        manager.preview();
        QVERIFY(settle(manager));
        QCOMPARE(manager.state().kind, Kind::Preview);
        // The shown plan keeps the local data; asking for its removal now names another plan.
        manager.setRemoveLocalData(true);
        // Changing the choice on the manager leaves the preview in place, so this sends the old
        // plan id together with --remove-local-data, and the tool has to notice the mismatch.
        manager.execute();
        QVERIFY(settle(manager));
        QCOMPARE(manager.state().kind, Kind::Failed);
        QVERIFY(manager.state().plan.has_value());
        QVERIFY(!manager.state().message.isEmpty());
        // The refusal must come before anything is deleted, so the tool's own file is still there.
        QVERIFY(QFile::exists(account.bin() + u"/vaskel"_s));
    }
};

// Gives the tests an event loop, which the asynchronous runs need, without requiring a display.
QTEST_GUILESS_MAIN(UninstallManagerTest)

#include "UninstallManagerTest.moc"
