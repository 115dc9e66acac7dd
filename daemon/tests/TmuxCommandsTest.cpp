/*
 * Runs the daemon's tmux commands by name through its command registry, against tmux servers
 * started for the tests, and checks the JSON replies, the pane screens and the files left on disk.
 * A fixture builds a daemon on a temporary folder; its call() starts a handler coroutine, waits in
 * a local event loop and hands back the outcome, which the decoding helpers turn into typed
 * records. Programs in a pane draw in their own time, so most screen checks poll capture until a
 * deadline. Small shell scripts on the fixture's PATH play the agents, and must be written before
 * the command that looks for them.
 */
#include <CommandRegistry.h>
#include <CrewCommands.h>
#include <DaemonContext.h>
#include <Tmux.h>
#include <TmuxCommands.h>

#include <ControlPlaneCore/AgentSettings.h>
#include <ControlPlaneCore/ClaudeHistoryStreamEvent.h>
#include <ControlPlaneCore/CommandResults.h>
#include <ControlPlaneCore/ControlPlaneCommands.h>
#include <ControlPlaneCore/CrewWindowInventory.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <TestSupport/ShortSocketFolder.h>

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace Daemon;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Lets blocking test code wait for a coroutine: the result goes to `out` first, then the waiting
// loop is told to stop. `out` is shared and `loop` is a QPointer because the caller can give up at
// its deadline and return while the task is still suspended; a late finish then writes into memory
// that is still owned.
QCoro::Task<> storeInto(QCoro::Task<CommandOutcome> task,
                        std::shared_ptr<std::optional<CommandOutcome>> out,
                        QPointer<QEventLoop> loop)
{
    *out = co_await task;
    // Null once the caller's loop is destroyed. A quit() sent before exec() has no lasting effect,
    // which is why callers look at `out` before they enter the loop.
    if (loop)
        loop->quit();
}

// Uses lstat, so a symbolic link reports its own mode and not that of its target. A path that
// cannot be read gives -1, which equals no real mode and so fails any comparison with one.
int modeOf(const QString &path)
{
    struct stat info
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type and the set-id and sticky bits: a regular file's 0100600 becomes 0600.
    return int(info.st_mode & 0777);
}

// Creates an executable shell script. The QVERIFYs here return from this helper only: a failure is
// recorded, but the calling test goes on.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    // Flushes the buffered text, so the script is whole before anything can run it.
    file.close();
    // Gives mode 0700. Without the execute bit a PATH lookup would pass over the script.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));
}

// Gives nothing both for a failed command and for data that does not fit T. A command that
// succeeded can still carry a record whose `ok` is false, so callers test the optional first and
// `ok` after it.
template <typename T> std::optional<T> decoded(const CommandOutcome &outcome)
{
    if (!outcome.succeeded())
        return std::nullopt;
    BrivaneCore::Decoded<T> record = T::fromJson(*outcome.data);
    if (!record)
        return std::nullopt;
    return *record;
}

// All or nothing: one row that does not decode rejects the whole listing, so a malformed pane
// cannot pass for an absent one. An empty "panes" array is a valid empty list, distinct from no
// value.
std::optional<QList<PaneEntry>> panesOf(const CommandOutcome &outcome)
{
    if (!outcome.succeeded() || !outcome.data->toObject().value("panes"_L1).isArray())
        return std::nullopt;
    QList<PaneEntry> panes;
    for (const QJsonValue &row : outcome.data->toObject().value("panes"_L1).toArray()) {
        BrivaneCore::Decoded<PaneEntry> pane = PaneEntry::fromJson(row);
        if (!pane)
            return std::nullopt;
        panes.append(*pane);
    }
    return panes;
}

// The result points into `panes`, so the list must outlive it. That is why tests keep the listing
// in a named variable when they use the pane past a single expression. Null when no pane has the
// id.
const PaneEntry *findPane(const QList<PaneEntry> &panes, const QString &paneId)
{
    for (const PaneEntry &pane : panes) {
        if (pane.paneId == paneId)
            return &pane;
    }
    return nullptr;
}

/// A daemon's tmux commands on a data home of their own, with a PATH holding only the system
/// folders and a folder of fake agents. The private tmux server is killed at the end.
class DaemonFixture
{
public:
    // Prepares the environment in full before the context is created from it. Both groups of
    // commands are registered on one shared Tmux, so they agree on the server and on the current
    // source.
    explicit DaemonFixture(const DesktopIsolationCore::Environment &extra = {})
    {
        QDir().mkpath(binFolder());
        DesktopIsolationCore::Environment environment = DesktopIsolationCore::processEnvironment();
        environment.insert(u"NELVAR_HOME"_s, m_dir.path() + u"/home"_s);
        // The fixture's folder comes first, so a script called "claude" there is found before one
        // of the same name in a system folder.
        environment.insert(u"PATH"_s, binFolder() + u":/usr/bin:/bin"_s);
        // SHELL, ENV and PS1 are set over the inherited values because an interactive sh takes its
        // start-up file and prompt from the last two, and the screen tests compare whole lines.
        environment.insert(u"SHELL"_s, u"/bin/sh"_s);
        environment.insert(u"ENV"_s, QString());
        environment.insert(u"PS1"_s, u"$ "_s);
        // An inherited value must not choose the tmux program; a test that wants its own passes it
        // in `extra`.
        environment.remove(u"VASKEL_TMUX"_s);
        // Runs last so that a test's values win over the defaults above, including the variable
        // just removed.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_context = DaemonContext::create(environment, m_dir.path());
        m_tmux = makeTmux(m_context);
        registerTmuxCommands(m_registry, m_context, m_tmux);
        registerCrewCommands(m_registry, m_context, m_tmux);
    }

    // The tmux server is a process of its own and would outlive the test. This also runs when a
    // failed QVERIFY returns early, and before the members go, so the temporary folder is still
    // there. The result is ignored, since some tests never start a server.
    ~DaemonFixture()
    {
        QProcess tmux;
        tmux.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        tmux.setStandardErrorFile(QProcess::nullDevice());
        tmux.start(u"tmux"_s, {u"-S"_s, m_tmux->vaskelSocketPath(), u"kill-server"_s});
        tmux.waitForFinished();
    }

    /// Runs one tmux command on the daemon's server from outside the daemon; true on success.
    bool tmuxCommand(const QStringList &arguments)
    {
        QProcess tmux;
        tmux.setStandardErrorFile(QProcess::nullDevice());
        // Looks up tmux on the test process's own PATH, not through the fixture's environment, so
        // a fake tmux given to the daemon plays no part here.
        tmux.start(u"tmux"_s, QStringList{u"-S"_s, m_tmux->vaskelSocketPath()} + arguments);
        // The exit code means something only after a normal exit, hence the order of the checks.
        return tmux.waitForFinished() && tmux.exitStatus() == QProcess::NormalExit &&
               tmux.exitCode() == 0;
    }

    QString folder() const { return m_dir.path(); }
    QString binFolder() const { return m_dir.path() + u"/bin"_s; }
    QString dataHome() const { return m_context.paths.dataHome; }
    Tmux &tmux() { return *m_tmux; }
    CommandRegistry &registry() { return m_registry; }
    DaemonContext &context() { return m_context; }

    /// Runs `cmd` to its end; a failure "timed out" when it took longer than the deadline.
    CommandOutcome call(const QString &cmd, const QJsonObject &args = {})
    {
        // Null for a name that is not registered as a one-shot command; turning it into a failure
        // lets the test report it instead of crashing.
        const OneShotHandler *handler = m_registry.oneShot(cmd);
        if (!handler)
            return CommandOutcome::fail(u"not registered"_s);
        auto out = std::make_shared<std::optional<CommandOutcome>>();
        QEventLoop loop;
        // The loop is the timer's context object, so the timer dies with it and cannot fire after
        // an early finish.
        QTimer::singleShot(15s, &loop, &QEventLoop::quit);
        // A QCoro task starts running at once and can be complete before this line returns, for
        // example when arguments are refused. Its quit() is then already spent, and entering the
        // loop would wait out the whole 15 seconds, hence the check that follows.
        QCoro::Task<> runner = storeInto((*handler)(args), out, QPointer<QEventLoop>(&loop));
        if (!out->has_value())
            loop.exec();
        // Still empty only when the loop ended without a result, which is the timer's case.
        return out->value_or(CommandOutcome::fail(u"timed out"_s));
    }

    /// The pane's screen, or an empty text when the capture failed.
    QString capture(const QString &paneId)
    {
        // Folding a failed capture into an empty text suits the polling checks: they just try
        // again.
        const auto captured = decoded<PaneCapture>(call(u"capture"_s, {{"paneId"_L1, paneId}}));
        return captured ? captured->content : QString();
    }

    // A failed listing looks the same as an empty one here. A test that must tell them apart calls
    // panesOf on the outcome itself, or also checks for a pane that has to be present.
    QList<PaneEntry> panes() { return panesOf(call(u"list-panes"_s)).value_or(QList<PaneEntry>{}); }

    // Returns the new pane's id, or an empty text for any failure, so callers check it before
    // using it as a target.
    QString spawnShell()
    {
        const auto spawned = decoded<SpawnShellResult>(call(u"spawn-shell"_s));
        return spawned && spawned->ok ? spawned->paneId.value_or(QString()) : QString();
    }

private:
    // The order matters: members are destroyed from the last to the first, so the handlers go
    // before the Tmux and context they work on, and the folder goes after all of them.
    TestSupport::ShortSocketFolder m_dir;
    DaemonContext m_context;
    std::shared_ptr<Tmux> m_tmux;
    CommandRegistry m_registry;
};

/// The screen's lines with trailing blanks dropped.
QStringList screenLines(const QString &screen)
{
    // Blanks at the start go as well. Comparing whole trimmed lines separates output from the
    // typed command: "hello" matches the output line but not "$ echo hello".
    QStringList lines;
    for (const QString &line : screen.split(u'\n'))
        lines.append(line.trimmed());
    return lines;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills a table, and
// the slot with the same name without that ending runs once for each row. Every run builds a
// fixture of its own, so no pane, setting or file passes from one test or row to the next.
class TmuxCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void listPanesWithoutServerIsEmpty();
    void shellLifecycle();
    void namesAndFoldersSurviveTheListing();
    void retriedSendIsTypedOnce();
    void sendReportsWhatItSaw_data();
    void sendReportsWhatItSaw();
    void longTextIsTyped();
    void captureJoinsWrappedLinesWithoutPadding();
    void invalidPaneIdsAreRefusedWithoutTmux_data();
    void invalidPaneIdsAreRefusedWithoutTmux();
    void attachInfo();
    void tmuxSourceSetPersists();
    void tmuxSourceWithoutServerFallsBack();
    void sendImage_data();
    void sendImage();
    void sendFile_data();
    void sendFile();
    void submitReportsAreAcknowledgedOnce();
    void spawnAgent_data();
    void spawnAgent();
    void answerReportsWhatItSaw_data();
    void answerReportsWhatItSaw();
    void agentSettings();
    void claudeHistoryIsDisabled();
    void placeholdersDecode();
};

// A skip in initTestCase skips all the test functions, so a machine without tmux reports a skip
// and not a row of failures.
void TmuxCommandsTest::initTestCase()
{
    if (QStandardPaths::findExecutable(u"tmux"_s).isEmpty())
        QSKIP("tmux is not installed");
}

// Asks before any pane was spawned, so no server is running: that state must read as an empty list
// and a session count of 0, not as an error.
void TmuxCommandsTest::listPanesWithoutServerIsEmpty()
{
    DaemonFixture daemon;
    const CommandOutcome listed = daemon.call(u"list-panes"_s);
    QVERIFY2(listed.succeeded(), qPrintable(listed.error));
    const auto panes = panesOf(listed);
    QVERIFY(panes);
    QVERIFY(panes->isEmpty());

    const auto sources = decoded<TmuxSourceListResult>(daemon.call(u"tmux-source-list"_s));
    QVERIFY(sources);
    QCOMPARE(sources->current, u"vaskel"_s);
    QCOMPARE(sources->candidates.size(), 2);
    QCOMPARE(sources->candidates.at(0).value, u"vaskel"_s);
    QCOMPARE(sources->candidates.at(0).sessionCount, 0);

    // A tmux that cannot run is a failure, not an empty roster.
    DaemonFixture broken({{u"VASKEL_TMUX"_s, daemon.folder() + u"/no-such-tmux"_s}});
    QElapsedTimer clock;
    clock.start();
    const CommandOutcome failed = broken.call(u"list-panes"_s);
    QVERIFY(!failed.succeeded());
    // At once, not after tmux's time-out.
    QVERIFY(clock.elapsed() < 5000);
    // The wording shows that starting the program failed, as opposed to a tmux that ran and
    // reported an error.
    QVERIFY2(failed.error.startsWith(u"cannot run "_s), qPrintable(failed.error));
}

// Takes one pane through spawn, list, send, resize and kill, checking the listing between the
// steps so that replies are compared with what tmux itself reports.
void TmuxCommandsTest::shellLifecycle()
{
    DaemonFixture daemon;
    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    // Mode 0700 keeps other users out of the folder.
    QCOMPARE(modeOf(daemon.dataHome() + u"/tmux"_s), 0700);

    const QList<PaneEntry> panes = daemon.panes();
    const PaneEntry *pane = findPane(panes, paneId);
    QVERIFY(pane);
    QCOMPARE(pane->sessionName, u"vaskel"_s);
    QCOMPARE(pane->agentKind, u"shell"_s);
    QCOMPARE(pane->tmuxSocket, daemon.tmux().vaskelSocketPath());
    QCOMPARE(pane->paneDead, false);
    QVERIFY(pane->registeredAt > 0);
    QVERIFY(pane->windowId.startsWith(u'@'));

    const auto sent = decoded<SendResult>(
        daemon.call(u"send"_s, {{"paneId"_L1, paneId}, {"text"_L1, "echo hello"_L1}}));
    QVERIFY(sent);
    QVERIFY(sent->ok);
    QCOMPARE(sent->receipt, u"submit-verified"_s);
    QCOMPARE(sent->writeStage, u"pane_received"_s);
    // The receipt can come back before the command's output is drawn, so the screen is polled.
    QTRY_VERIFY_WITH_TIMEOUT(screenLines(daemon.capture(paneId)).contains(u"hello"_s), 5000);

    const auto manual = decoded<WindowResizeResult>(daemon.call(
        u"resize-window"_s, {{"paneId"_L1, paneId}, {"mode"_L1, "manual"_L1}, {"cols"_L1, 100}}));
    QVERIFY(manual);
    QVERIFY(manual->ok);
    QCOMPARE(manual->cols, 100);
    QCOMPARE(manual->mode, u"manual"_s);
    // The reply only tells what the daemon says it did; the fresh listing shows the width the pane
    // really has.
    const QList<PaneEntry> resizedPanes = daemon.panes();
    const PaneEntry *resized = findPane(resizedPanes, paneId);
    QVERIFY(resized);
    QCOMPARE(resized->paneWidth, 100);
    const auto automatic = decoded<WindowResizeResult>(
        daemon.call(u"resize-window"_s, {{"paneId"_L1, paneId}, {"mode"_L1, "auto"_L1}}));
    QVERIFY(automatic);
    QVERIFY(automatic->ok);
    QCOMPARE(automatic->mode, u"auto"_s);
    // Zero columns in manual mode fails the command itself, rather than giving a reply with `ok`
    // false.
    const CommandOutcome tooWide = daemon.call(
        u"resize-window"_s, {{"paneId"_L1, paneId}, {"mode"_L1, "manual"_L1}, {"cols"_L1, 0}});
    QVERIFY(!tooWide.succeeded());

    // A second pane keeps the server alive, so the roster is seen without the killed one.
    const QString other = daemon.spawnShell();
    QVERIFY(!other.isEmpty());
    const auto killed = decoded<KillResult>(daemon.call(u"kill"_s, {{"paneId"_L1, paneId}}));
    QVERIFY(killed);
    QCOMPARE(killed->paneId, paneId);
    const QList<PaneEntry> after = daemon.panes();
    QVERIFY(!findPane(after, paneId));
    // Finding the other pane also proves that the listing worked; panes() would be empty after a
    // failure and the check above would then pass for the wrong reason.
    QVERIFY(findPane(after, other));
    // A second kill of the same pane must fail, and its message must name the pane.
    const CommandOutcome again = daemon.call(u"kill"_s, {{"paneId"_L1, paneId}});
    QVERIFY(!again.succeeded());
    QVERIFY2(again.error.contains(paneId), qPrintable(again.error));
}

// Two panes with awkward texts must come back as exactly two rows with those texts unchanged, so
// neither tmux's format language nor the listing's own separators may interpret them.
void TmuxCommandsTest::namesAndFoldersSurviveTheListing()
{
    DaemonFixture daemon;
    // A window name with format and command-separator syntax, and a working folder with a
    // unit separator and a line break in its name.
    const QString canary = daemon.folder() + u"/ran"_s;
    // In a tmux format, #(...) runs a shell command and #{pane_id} is replaced by an id. Were the
    // name expanded at any step, the touch would create the canary file.
    const QString name = u"a|b #{pane_id} #(touch "_s + canary + u");"_s;
    // The literal is split because a \x escape takes every hex digit that follows: written in one
    // piece, the "d" of "dir" would become part of the character code.
    const QString odd = daemon.folder() + u"/odd\x1f"
                                          u"dir\nnext"_s;
    QVERIFY(QDir().mkpath(odd));

    const auto terminal = decoded<SpawnPlainTerminalResult>(
        daemon.call(u"spawn-plain-terminal"_s, {{"windowName"_L1, name}}));
    QVERIFY(terminal && terminal->ok);
    const auto shell = decoded<SpawnAgentResult>(
        daemon.call(u"spawn-agent"_s, {{"model"_L1, "shell"_L1}, {"agentRoot"_L1, odd}}));
    QVERIFY(shell && shell->ok);

    const QList<PaneEntry> panes = daemon.panes();
    // The line break in the folder's name must not cut one row in two.
    QCOMPARE(panes.size(), 2);
    const PaneEntry *named = findPane(panes, *terminal->paneId);
    QVERIFY(named);
    QCOMPARE(named->windowName, name);
    QCOMPARE(named->label, name);
    const PaneEntry *inOdd = findPane(panes, *shell->paneId);
    QVERIFY(inOdd);
    QCOMPARE(inOdd->cwdBasename, u"odd\x1f"
                                 u"dir\nnext"_s);
    QCOMPARE(inOdd->sessionName, u"vaskel"_s);
    // Checked after the listing, so that spawning and listing have both had their chance to expand
    // the name.
    QVERIFY(!QFileInfo::exists(canary));
}

// A send is recognised as a repeat by its request id together with its pane. The text holds a sum
// so that its result differs from what is typed: the line "once-21" can come only from the shell
// running "echo once-$((20+1))".
void TmuxCommandsTest::retriedSendIsTypedOnce()
{
    DaemonFixture daemon;
    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    const QJsonObject args{{"paneId"_L1, paneId},
                           {"text"_L1, "echo once-$((20+1))"_L1},
                           {"clientRequestId"_L1, "6F1C2B1E-0C55-4E43-9B8A-3E9A3E0C1D22"_L1}};
    const auto first = decoded<SendResult>(daemon.call(u"send"_s, args));
    QVERIFY(first && first->ok);
    // The repeat is reported as a success with its own receipt, so a client that lost the first
    // reply can retry without harm.
    const auto retry = decoded<SendResult>(daemon.call(u"send"_s, args));
    QVERIFY(retry && retry->ok);
    QCOMPARE(retry->receipt, u"already-delivered"_s);
    // The same id for another pane is another send.
    const QString otherPane = daemon.spawnShell();
    QVERIFY(!otherPane.isEmpty());
    // The copy keeps the request id and text; only the pane changes.
    QJsonObject elsewhere = args;
    elsewhere.insert("paneId"_L1, otherPane);
    const auto other = decoded<SendResult>(daemon.call(u"send"_s, elsewhere));
    QVERIFY(other && other->ok);
    QCOMPARE(other->receipt, u"submit-verified"_s);
    QTRY_VERIFY_WITH_TIMEOUT(screenLines(daemon.capture(otherPane)).contains(u"once-21"_s), 5000);

    QTRY_VERIFY_WITH_TIMEOUT(screenLines(daemon.capture(paneId)).contains(u"once-21"_s), 5000);
    // A marker typed after both shows that the retry had its chance to land.
    const auto marker = decoded<SendResult>(
        daemon.call(u"send"_s, {{"paneId"_L1, paneId}, {"text"_L1, "echo end-$((1+1))"_L1}}));
    QVERIFY(marker && marker->ok);
    QTRY_VERIFY_WITH_TIMEOUT(screenLines(daemon.capture(paneId)).contains(u"end-2"_s), 5000);
    // The shell handles its input in order, so with "end-2" on the screen anything typed earlier
    // has run. One matching line means that the retry typed nothing.
    QCOMPARE(screenLines(daemon.capture(paneId)).count(u"once-21"_s), 1);
}

// `pane` names the state the test must bring a pane into, and `reply` is the complete expected
// object. It is compared as a whole, so a missing or an additional field fails the row.
void TmuxCommandsTest::sendReportsWhatItSaw_data()
{
    QTest::addColumn<QString>("pane");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QJsonObject>("reply");

    // The shell turns the sum into "seen-5", a text that is nowhere in the typed line.
    const QJsonObject line{{"text"_L1, "echo seen-$((2+3))"_L1}};
    QTest::addRow("a shell runs the line") << u"shell"_s << line
                                           << QJsonObject{{"ok"_L1, true},
                                                          {"writeStage"_L1, "pane_received"_L1},
                                                          {"receipt"_L1, "submit-verified"_L1}};
    QTest::addRow("a program that shows nothing of it")
        << u"silent"_s << line
        << QJsonObject{{"ok"_L1, true},
                       {"writeStage"_L1, "pane_received"_L1},
                       {"receipt"_L1, "submit-unverified"_L1}};
    // This reply has no "receipt" field at all; a receipt with any value would fail the
    // comparison.
    QTest::addRow("typed only: nothing to verify")
        << u"silent"_s << QJsonObject{{"text"_L1, "echo typed"_L1}, {"submitKey"_L1, ""_L1}}
        << QJsonObject{{"ok"_L1, true}, {"writeStage"_L1, "pane_received"_L1}};
    // Here and in the rows below, %1 is a QString::arg placeholder for the pane id, not a tmux
    // pane.
    QTest::addRow("a pane that has exited")
        << u"exited"_s << line
        << QJsonObject{{"ok"_L1, false},
                       {"writeStage"_L1, "refused"_L1},
                       {"receipt"_L1, "refused"_L1},
                       {"error"_L1, "the pane has exited: %1"_L1}};
    QTest::addRow("a pane that takes no input")
        << u"input off"_s << line
        << QJsonObject{{"ok"_L1, false},
                       {"writeStage"_L1, "refused"_L1},
                       {"receipt"_L1, "refused"_L1},
                       {"error"_L1, "the pane does not take input: %1"_L1}};
    QTest::addRow("a pane that does not exist")
        << u"missing"_s << line
        << QJsonObject{{"ok"_L1, false},
                       {"writeStage"_L1, "refused"_L1},
                       {"receipt"_L1, "refused"_L1},
                       {"error"_L1, "can't find pane: %1"_L1}};
}

// Brings a pane into the state named by the row, sends to it and compares the whole reply. A
// refused send still counts as a command that succeeded: the refusal is in the record, with `ok`
// false.
void TmuxCommandsTest::sendReportsWhatItSaw()
{
    QFETCH(QString, pane);
    QFETCH(QJsonObject, args);
    QFETCH(QJsonObject, reply);

    DaemonFixture daemon;
    // Reads every key in raw mode and shows none of them.
    writeScript(daemon.binFolder() + u"/claude"_s, "stty raw -echo\nexec cat >/dev/null\n");
    // A second pane keeps the server running whatever happens to the first. In the "missing" row
    // it also makes sure the error is about the pane and not about an absent server.
    const QString bystander = daemon.spawnShell();
    QVERIFY(!bystander.isEmpty());
    // Far above the ids that a fresh server gives to one or two panes; the "missing" row uses it
    // as it is.
    QString paneId = u"%999"_s;
    if (pane == u"silent"_s) {
        const auto agent =
            decoded<SpawnAgentResult>(daemon.call(u"spawn-agent"_s, {{"model"_L1, "claude"_L1}}));
        QVERIFY(agent && agent->ok);
        paneId = *agent->paneId;
        // The raw mode is set once the script has run that far.
        QTRY_VERIFY_WITH_TIMEOUT(
            daemon.panes().size() == 2 && findPane(daemon.panes(), paneId)->cmd == u"cat"_s, 5000);
    } else if (pane != u"missing"_s) {
        // The "shell", "exited" and "input off" rows all begin with a plain shell; the last two
        // are changed further below.
        paneId = daemon.spawnShell();
        QVERIFY(!paneId.isEmpty());
    }
    if (pane == u"exited"_s) {
        // Has to be set before the shell exits. By default tmux removes a pane when its program
        // ends, and the row would then test a missing pane instead of a dead one.
        QVERIFY(daemon.tmuxCommand(
            {u"set-option"_s, u"-w"_s, u"-t"_s, paneId, u"remain-on-exit"_s, u"on"_s}));
        QVERIFY(
            daemon.call(u"send"_s, {{"paneId"_L1, paneId}, {"text"_L1, "exit"_L1}}).succeeded());
        // The send returns without waiting for the shell to end, so the dead flag is polled.
        QTRY_VERIFY_WITH_TIMEOUT(
            findPane(daemon.panes(), paneId) && findPane(daemon.panes(), paneId)->paneDead, 5000);
    } else if (pane == u"input off"_s) {
        // The -d option turns off input to the pane while its program keeps running.
        QVERIFY(daemon.tmuxCommand({u"select-pane"_s, u"-d"_s, u"-t"_s, paneId}));
    }
    args.insert("paneId"_L1, paneId);
    // For the missing pane, "can't find pane: %1" becomes "can't find pane: %999".
    if (reply.contains("error"_L1))
        reply.insert("error"_L1, reply.value("error"_L1).toString().arg(paneId));

    const CommandOutcome sent = daemon.call(u"send"_s, args);

    QVERIFY2(sent.succeeded(), qPrintable(sent.error));
    QCOMPARE(sent.data->toObject(), reply);
    if (pane == u"shell"_s)
        QVERIFY(screenLines(daemon.capture(paneId)).contains(u"seen-5"_s));
    // Nothing of it took tmux down (pasting into an exited pane would).
    QVERIFY(findPane(daemon.panes(), bystander));
}

// Sends a long text full of tmux syntax and compares, byte for byte, what the program in the pane
// received. The fake agent copies its input to a file named after its own path, so the screen's
// size and wrapping do not matter.
void TmuxCommandsTest::longTextIsTyped()
{
    DaemonFixture daemon;
    writeScript(daemon.binFolder() + u"/claude"_s, "exec cat > \"$0.typed\"\n");
    const auto agent =
        decoded<SpawnAgentResult>(daemon.call(u"spawn-agent"_s, {{"model"_L1, "claude"_L1}}));
    QVERIFY(agent && agent->ok);
    // Far over what one tmux command line may carry.
    QString text;
    // Each line has 83 characters with its line break, so the text is 33200 bytes long. The
    // semicolon and #{pane_id} would change if tmux parsed them. The line break at the very end
    // matters too: the terminal hands input to cat by whole lines.
    for (int line = 0; line < 400; ++line)
        text += u"line %1 ;#{pane_id} %2\n"_s.arg(line, 4, 10, QChar(u'0')).arg(QString(60, u'x'));
    const auto sent = decoded<SendResult>(daemon.call(
        u"send"_s, {{"paneId"_L1, *agent->paneId}, {"text"_L1, text}, {"submitKey"_L1, ""_L1}}));
    QVERIFY(sent && sent->ok);
    // Nothing was submitted, so there is no receipt to give.
    QCOMPARE(sent->receipt, std::nullopt);

    const QString typed = daemon.binFolder() + u"/claude.typed"_s;
    // cat writes in pieces, so the size is awaited first. The full comparison after it then sees
    // finished content.
    QTRY_COMPARE_WITH_TIMEOUT(TestSupport::fileContents(typed).size(), text.toUtf8().size(), 5000);
    QCOMPARE(QString::fromUtf8(TestSupport::fileContents(typed)), text);
}

// A line that the terminal wrapped must come back as one line, and blanks at the ends of rows must
// not come back at all.
void TmuxCommandsTest::captureJoinsWrappedLinesWithoutPadding()
{
    DaemonFixture daemon;
    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    // 200 characters wrap over three rows of the 80-column pane; the spaces after "padded" are
    // written, not left blank.
    const auto sent = decoded<SendResult>(
        daemon.call(u"send"_s, {{"paneId"_L1, paneId},
                                {"text"_L1, "printf '%0200d\\n' 7; printf 'padded   \\n'"_L1}}));
    QVERIFY(sent && sent->ok);
    // What printf '%0200d' makes of 7: 199 zeros and the digit, laid out as rows of 80, 80 and 40
    // characters.
    const QString wrapped = QString(199, u'0') + u'7';
    QTRY_VERIFY_WITH_TIMEOUT(daemon.capture(paneId).split(u'\n').contains(wrapped), 5000);
    const QStringList lines = daemon.capture(paneId).split(u'\n');
    // The prompt after it is the last line: none of the screen's blank rows below it.
    QVERIFY2(lines.indexOf(u"padded"_s) == lines.size() - 2, qPrintable(lines.join(u'|')));
    // Together with the check above this fixes the end of the capture: "padded", then the prompt,
    // then nothing.
    QVERIFY(!lines.last().isEmpty());
}

// Crosses nine commands with eight bad pane ids for 72 rows and adds four special ones. The ids
// include a wrong JSON type, other kinds of tmux target and text that would start a second tmux
// command.
void TmuxCommandsTest::invalidPaneIdsAreRefusedWithoutTmux_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QJsonValue>("paneId");

    const QList<std::pair<const char *, QJsonValue>> ids{
        {"missing", QJsonValue(QJsonValue::Undefined)},
        {"a number", QJsonValue(5)},
        {"empty", QJsonValue(u""_s)},
        {"no digits", QJsonValue(u"%"_s)},
        {"window id", QJsonValue(u"@3"_s)},
        {"tmux target", QJsonValue(u"vaskel:0.0"_s)},
        {"command after it", QJsonValue(u"%1;kill-server"_s)},
        {"negative", QJsonValue(u"%-1"_s)},
    };
    // The other arguments have the right names and types, so the id is what is wrong. The empty
    // image and file lists also fix the order of checks: with a valid pane they give a reply with
    // `ok` false, but here the command itself must fail.
    const QList<std::pair<QString, QJsonObject>> commands{
        {u"capture"_s, {}},
        {u"send"_s, {{"text"_L1, "ls"_L1}}},
        {u"send-key"_s, {{"key"_L1, "Enter"_L1}}},
        {u"answer"_s, {{"choice"_L1, 0}}},
        {u"send-image"_s, {{"images"_L1, QJsonArray()}, {"text"_L1, ""_L1}}},
        {u"send-file"_s, {{"files"_L1, QJsonArray()}, {"text"_L1, ""_L1}}},
        {u"input-state"_s,
         {{"event"_L1, "submit"_L1}, {"clientId"_L1, "c"_L1}, {"sessionId"_L1, "s"_L1},
          {"seq"_L1, 1}, {"ts"_L1, 1}, {"text"_L1, "x"_L1}}},
        {u"kill"_s, {}},
        {u"resize-window"_s, {{"mode"_L1, "auto"_L1}}},
    };
    // Row names combine both labels, such as "kill, negative", so a failure shows which pair
    // broke.
    for (const auto &[cmd, extra] : commands) {
        for (const auto &[label, id] : ids)
            QTest::addRow("%s, %s", qPrintable(cmd), label) << cmd << extra << id;
    }
    // Kept out of the table because attach-info accepts a call without a pane id, so the "missing"
    // case would be valid for it.
    QTest::addRow("attach-info, window id")
        << u"attach-info"_s << QJsonObject{} << QJsonValue(u"@3"_s);
    // A stream command, which the test has to call in a different way from the one-shot ones.
    QTest::addRow("claude-history, empty")
        << u"claude-history"_s << QJsonObject{} << QJsonValue(u""_s);
    // In this row and the next the pane id is well formed and the key is the bad part.
    QTest::addRow("send-key, bad key")
        << u"send-key"_s << QJsonObject{{"key"_L1, ";"_L1}} << QJsonValue(u"%1"_s);
    // On a tmux command line, "-t %2" would read as an option naming another pane.
    QTest::addRow("send, bad submit key")
        << u"send"_s << QJsonObject{{"text"_L1, "x"_L1}, {"submitKey"_L1, "-t %2"_L1}}
        << QJsonValue(u"%1"_s);
}

// Puts a fake tmux in place of the real one and checks that a refused call never got as far as
// starting it. A refusal that came from tmux itself would leave the marker behind.
void TmuxCommandsTest::invalidPaneIdsAreRefusedWithoutTmux()
{
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, extra);
    QFETCH(QJsonValue, paneId);

    // A tmux that only records that it ran.
    QTemporaryDir bin;
    // The same path that the script builds from "$0.ran"; the two must stay in step.
    const QString marker = bin.path() + u"/tmux.ran"_s;
    writeScript(bin.path() + u"/tmux"_s, "touch \"$0.ran\"\nexit 1\n");
    DaemonFixture daemon({{u"VASKEL_TMUX"_s, bin.path() + u"/tmux"_s}});

    QJsonObject args = extra;
    // An undefined value stands for a key that is left out, which is not the same as a key holding
    // null.
    if (!paneId.isUndefined())
        args.insert("paneId"_L1, paneId);
    if (cmd == u"claude-history"_s) {
        // Stream commands report through a reply object instead of a returned outcome. The handler
        // is expected to have written its line by the time it returns, so no event loop is needed.
        QStringList lines;
        auto reply = std::make_shared<StreamReply>(u"1"_s, [&](const QJsonObject &line) {
            lines.append(line.value("error"_L1).toString());
        });
        (*daemon.registry().stream(cmd))(reply, args);
        // One error line and nothing else; an accepted request gives two lines, as
        // claudeHistoryIsDisabled shows.
        QCOMPARE(lines.size(), 1);
        QVERIFY(!lines.first().isEmpty());
    } else {
        const CommandOutcome outcome = daemon.call(cmd, args);
        QVERIFY(!outcome.succeeded());
        QVERIFY(!outcome.error.isEmpty());
    }
    QVERIFY(!QFileInfo::exists(marker));
}

// Covers the three answers a client needs before it attaches: no pane asked for, a live pane, and
// a pane that is gone.
void TmuxCommandsTest::attachInfo()
{
    DaemonFixture daemon;
    // Without a server the call still succeeds and tells how to reach the socket; only the session
    // is absent.
    const auto none = decoded<AttachInfoResult>(daemon.call(u"attach-info"_s));
    QVERIFY(none && none->ok);
    QCOMPARE(none->session, std::nullopt);
    QCOMPARE(none->socketArgs, (QList<QString>{u"-S"_s, daemon.tmux().vaskelSocketPath()}));
    QVERIFY(QFileInfo(none->tmuxBin).isExecutable());

    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    const QList<PaneEntry> panes = daemon.panes();
    const PaneEntry *pane = findPane(panes, paneId);
    QVERIFY(pane);
    const auto info =
        decoded<AttachInfoResult>(daemon.call(u"attach-info"_s, {{"paneId"_L1, paneId}}));
    QVERIFY(info && info->ok);
    QCOMPARE(info->session, u"vaskel"_s);
    QCOMPARE(info->windowId, pane->windowId);

    // A well-formed id of no existing pane gives a decodable reply with `ok` false, unlike a
    // malformed id, which fails the command.
    const auto gone =
        decoded<AttachInfoResult>(daemon.call(u"attach-info"_s, {{"paneId"_L1, "%999"_L1}}));
    QVERIFY(gone);
    QVERIFY(!gone->ok);
}

// Switches the daemon to the user's default tmux server and checks that the choice is announced
// once, stored, and read back by a new Tmux on the same data home.
void TmuxCommandsTest::tmuxSourceSetPersists()
{
    // A default server of this test's own, so the switch finds it live.
    QTemporaryDir servers;
    QVERIFY(servers.isValid());
    DaemonFixture daemon({{u"TMUX_TMPDIR"_s, servers.path()}});
    // tmux keeps its named sockets below TMUX_TMPDIR. This helper process gets the same value as
    // the daemon, so both mean the same "default" server, and not one the user is running.
    QProcess start;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMUX_TMPDIR"_s, servers.path());
    start.setProcessEnvironment(env);
    // The -d option starts the session detached, since the test may have no terminal to attach.
    start.start(u"tmux"_s, {u"-L"_s, u"default"_s, u"new-session"_s, u"-d"_s, u"-s"_s, u"own"_s});
    QVERIFY(start.waitForFinished() && start.exitCode() == 0);
    // Stops the server on every way out, including a failed check. It is declared after the folder
    // and the environment it uses, so it runs while both still exist.
    const auto stopDefault = qScopeGuard([&] {
        QProcess stop;
        stop.setProcessEnvironment(env);
        stop.start(u"tmux"_s, {u"-L"_s, u"default"_s, u"kill-server"_s});
        stop.waitForFinished();
    });
    // Connected before the call, as a signal emitted earlier would be missed.
    QSignalSpy changes(&daemon.tmux(), &Tmux::sourceChanged);
    const auto set = decoded<TmuxSourceSetResult>(
        daemon.call(u"tmux-source-set"_s, {{"value"_L1, "default"_L1}}));
    QVERIFY(set && set->ok);
    QCOMPARE(set->current, u"default"_s);
    QCOMPARE(set->applied, u"default"_s);
    // Compares with an optional holding false, so a reply that leaves the field out fails too.
    QCOMPARE(set->fellBack, std::optional<bool>(false));
    QCOMPARE(changes.count(), 1);

    const QString file = daemon.dataHome() + u"/daemon/tmux-source.json"_s;
    QCOMPARE(modeOf(file), 0600);
    QCOMPARE(modeOf(daemon.dataHome() + u"/daemon"_s), 0700);
    // Built from the data home alone, so its source can come only from what was stored.
    const Tmux reloaded(daemon.dataHome());
    QCOMPARE(reloaded.source(), u"default"_s);
    // The default server is reached by socket name with -L, the daemon's own by path with -S.
    QCOMPARE(reloaded.serverArguments(), (QStringList{u"-L"_s, u"default"_s}));
    const auto listed = decoded<TmuxSourceListResult>(daemon.call(u"tmux-source-list"_s));
    QVERIFY(listed);
    QCOMPARE(listed->current, u"default"_s);

    // An unknown source is answered, not failed, and neither the source in use nor the stored one
    // changes.
    const auto refused = decoded<TmuxSourceSetResult>(
        daemon.call(u"tmux-source-set"_s, {{"value"_L1, "elsewhere"_L1}}));
    QVERIFY(refused);
    QVERIFY(!refused->ok);
    QCOMPARE(refused->current, u"default"_s);
    QCOMPARE(refused->error, u"unknown tmux source: elsewhere"_s);
    QCOMPARE(Tmux(daemon.dataHome()).source(), u"default"_s);
}

// Choosing a server that is not running is answered with `ok` true and fellBack set: the daemon
// stays on its own source. Because nothing changed, the change signal must not fire.
void TmuxCommandsTest::tmuxSourceWithoutServerFallsBack()
{
    QTemporaryDir servers; // no default server runs here
    QVERIFY(servers.isValid());
    DaemonFixture daemon({{u"TMUX_TMPDIR"_s, servers.path()}});
    QSignalSpy changes(&daemon.tmux(), &Tmux::sourceChanged);
    const auto set = decoded<TmuxSourceSetResult>(
        daemon.call(u"tmux-source-set"_s, {{"value"_L1, "default"_L1}}));
    QVERIFY(set && set->ok);
    QCOMPARE(set->fellBack, std::optional<bool>(true));
    QCOMPARE(set->current, u"vaskel"_s);
    QCOMPARE(set->applied, u"vaskel"_s);
    QCOMPARE(daemon.tmux().source(), u"vaskel"_s);
    // The fallback must hold after a reload as well, so "default" must not have been stored.
    QCOMPARE(Tmux(daemon.dataHome()).source(), u"vaskel"_s);
    QCOMPARE(changes.count(), 0);
}

// `error` decides the course of the test: rows without one expect two stored files, the others a
// refusal with exactly that message.
void TmuxCommandsTest::sendImage_data()
{
    QTest::addColumn<QJsonArray>("images");
    QTest::addColumn<QString>("error");

    // A PNG signature followed by plain text. The same bytes are also accepted as "JPG", so the
    // given extension decides the type, not the content.
    const QString png = QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\npixels").toBase64());
    QTest::newRow("two images") << QJsonArray{QJsonObject{{"base64"_L1, png}, {"ext"_L1, "png"_L1}},
                                              QJsonObject{{"base64"_L1, png}, {"ext"_L1, "JPG"_L1}}}
                                << QString();
    // The first image is good and the second is not. The batch is refused as a whole, and the test
    // checks that the first one leaves no file behind.
    QTest::newRow("executable extension")
        << QJsonArray{QJsonObject{{"base64"_L1, png}, {"ext"_L1, "png"_L1}},
                      QJsonObject{{"base64"_L1, png}, {"ext"_L1, "sh"_L1}}}
        << u"unsupported image type: sh"_s;
    // The extension becomes part of a file name, so one with path parts must be refused and not
    // used.
    QTest::newRow("path in the extension")
        << QJsonArray{QJsonObject{{"base64"_L1, png}, {"ext"_L1, "../../x.png"_L1}}}
        << u"unsupported image type: ../../x.png"_s;
    QTest::newRow("not Base64") << QJsonArray{QJsonObject{{"base64"_L1, "@@@"_L1},
                                                          {"ext"_L1, "png"_L1}}}
                                << u"an image is not valid Base64"_s;
    QTest::newRow("no images") << QJsonArray{} << u"no images"_s;
}

// Follows the images from Base64 to private files on disk and on to their paths typed into the
// pane.
void TmuxCommandsTest::sendImage()
{
    QFETCH(QJsonArray, images);
    QFETCH(QString, error);

    DaemonFixture daemon;
    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    // Wide enough that the typed paths do not wrap.
    QVERIFY(daemon
                .call(u"resize-window"_s,
                      {{"paneId"_L1, paneId}, {"mode"_L1, "manual"_L1}, {"cols"_L1, 1000}})
                .succeeded());
    const auto result = decoded<ImageSendResult>(
        daemon.call(u"send-image"_s,
                    {{"paneId"_L1, paneId}, {"images"_L1, images}, {"text"_L1, "look-here"_L1}}));
    QVERIFY(result);
    const QString folder = daemon.dataHome() + u"/daemon/images"_s;
    if (!error.isEmpty()) {
        QVERIFY(!result->ok);
        QCOMPARE(result->error, error);
        // A folder that was never created counts as empty too.
        QVERIFY(QDir(folder).isEmpty());
        return;
    }
    QVERIFY(result->ok);
    QVERIFY(result->paths);
    QCOMPARE(result->paths->size(), 2);
    QCOMPARE(modeOf(folder), 0700);
    QVERIFY(result->paths->at(0).endsWith(u".png"_s));
    // Sent as "JPG" and stored in lower case.
    QVERIFY(result->paths->at(1).endsWith(u".jpg"_s));
    // Equal content still gets separate files, so one image cannot overwrite another.
    QVERIFY(result->paths->at(0) != result->paths->at(1));
    for (const QString &path : *result->paths) {
        // The files lie directly in the images folder, not in a folder below it or outside.
        QCOMPARE(QFileInfo(path).absolutePath(), folder);
        QCOMPARE(modeOf(path), 0600);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("\x89PNG\r\n\x1a\npixels"));
    }
    // Typed as one command line: the shell complains about the first path.
    const QString typed = result->paths->join(u' ') + u" look-here"_s;
    QTRY_VERIFY_WITH_TIMEOUT(daemon.capture(paneId).contains(result->paths->at(0)), 5000);
    QVERIFY(daemon.capture(paneId).contains(typed));
}

// `storedTail` is the end of the stored file's name. What stands before it is left open, so these
// rows do not depend on how names are kept unique.
void TmuxCommandsTest::sendFile_data()
{
    QTest::addColumn<QJsonArray>("files");
    QTest::addColumn<QString>("storedTail");
    QTest::addColumn<QString>("error");

    const QString bytes = QString::fromLatin1(QByteArray("line one\nline two\n").toBase64());
    QTest::newRow("plain name") << QJsonArray{QJsonObject{{"name"_L1, "notes.txt"_L1},
                                                          {"base64"_L1, bytes}}}
                                << u"-notes.txt"_s << QString();
    // The folders are dropped and each character outside the plain set becomes "_": "../../a
    // b;$(x).sh" leaves "a b;$(x).sh", which is stored as "a_b___x_.sh". The path can then be
    // typed into a shell as one plain word.
    QTest::newRow("path and shell characters in the name")
        << QJsonArray{QJsonObject{{"name"_L1, "../../a b;$(x).sh"_L1}, {"base64"_L1, bytes}}}
        << u"-a_b___x_.sh"_s << QString();
    // A name made only of dots would mean a folder, so the stored name ends in "-file" instead.
    QTest::newRow("only dots") << QJsonArray{QJsonObject{{"name"_L1, ".."_L1},
                                                         {"base64"_L1, bytes}}}
                               << u"-file"_s << QString();
    QTest::newRow("not Base64") << QJsonArray{QJsonObject{{"name"_L1, "a.txt"_L1},
                                                          {"base64"_L1, "@@@"_L1}}}
                                << QString() << u"a file is not valid Base64"_s;
    QTest::newRow("no name") << QJsonArray{QJsonObject{{"base64"_L1, bytes}}} << QString()
                             << u"each file needs \"name\" and \"base64\" texts"_s;
    QTest::newRow("no files") << QJsonArray{} << QString() << u"no files"_s;
}

// The counterpart of sendImage for files of any kind: the client's name is kept in cleaned form,
// and the content must arrive unchanged.
void TmuxCommandsTest::sendFile()
{
    QFETCH(QJsonArray, files);
    QFETCH(QString, storedTail);
    QFETCH(QString, error);

    DaemonFixture daemon;
    const QString paneId = daemon.spawnShell();
    QVERIFY(!paneId.isEmpty());
    QVERIFY(daemon
                .call(u"resize-window"_s,
                      {{"paneId"_L1, paneId}, {"mode"_L1, "manual"_L1}, {"cols"_L1, 1000}})
                .succeeded());
    // Kept beside the decoded record because the refusal's message is read from the raw JSON
    // below.
    const CommandOutcome outcome = daemon.call(
        u"send-file"_s, {{"paneId"_L1, paneId}, {"files"_L1, files}, {"text"_L1, "read-it"_L1}});
    const auto result = decoded<FileSendResult>(outcome);
    QVERIFY(result);
    const QString folder = daemon.dataHome() + u"/daemon/uploads"_s;
    if (!error.isEmpty()) {
        QVERIFY(!result->ok);
        QCOMPARE(outcome.data->toObject().value("error"_L1).toString(), error);
        // A refused upload leaves nothing on disk.
        QVERIFY(QDir(folder).isEmpty());
        return;
    }
    QVERIFY(result->ok);
    QVERIFY(result->paths);
    // Each row that is expected to succeed has a single file.
    QCOMPARE(result->paths->size(), 1);
    const QString path = result->paths->first();
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
    QVERIFY2(path.endsWith(storedTail), qPrintable(path));
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(path), 0600);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("line one\nline two\n"));
    QTRY_VERIFY_WITH_TIMEOUT(daemon.capture(paneId).contains(path + u" read-it"_s), 5000);
}

// Acknowledgements follow a rising sequence number, counted separately for each pane and composer
// session. No pane is spawned: the ids need only be well formed for a report to be accepted.
void TmuxCommandsTest::submitReportsAreAcknowledgedOnce()
{
    DaemonFixture daemon;
    const auto report = [&](const QString &paneId, const QString &sessionId, qint64 seq) {
        return daemon.call(u"input-state"_s, {{"paneId"_L1, paneId},
                                              {"clientId"_L1, "console"_L1},
                                              {"sessionId"_L1, sessionId},
                                              {"event"_L1, "submit"_L1},
                                              {"seq"_L1, seq},
                                              {"ts"_L1, qint64(1700000000000)},
                                              {"text"_L1, "ls"_L1}});
    };
    // Separates the two levels of an answer: the command can succeed while the report itself is
    // turned down with `ok` false.
    const auto ok = [](const CommandOutcome &outcome) {
        return outcome.succeeded() && outcome.data->toObject().value("ok"_L1).toBool();
    };
    QVERIFY(ok(report(u"%1"_s, u"s1"_s, 1)));
    QVERIFY(ok(report(u"%1"_s, u"s1"_s, 2)));
    // After 2 was accepted, both 2 again and the older 1 are turned down; a number has to be above
    // the last one taken.
    QVERIFY(!ok(report(u"%1"_s, u"s1"_s, 2)));
    QVERIFY(!ok(report(u"%1"_s, u"s1"_s, 1)));
    // A repeat is an ordinary answer, not an error, so a client that resends is not told that its
    // request was bad.
    QVERIFY(report(u"%1"_s, u"s1"_s, 1).succeeded());
    // Another composer session or pane counts on its own.
    QVERIFY(ok(report(u"%1"_s, u"s2"_s, 1)));
    QVERIFY(ok(report(u"%2"_s, u"s1"_s, 1)));

    // Only the event differs in kind from a good report: "typing" is not accepted here.
    const CommandOutcome other = daemon.call(
        u"input-state"_s, {{"paneId"_L1, "%1"_L1}, {"clientId"_L1, "c"_L1},
                           {"sessionId"_L1, "s"_L1}, {"event"_L1, "typing"_L1}, {"seq"_L1, 9},
                           {"ts"_L1, 1}, {"text"_L1, "x"_L1}});
    QVERIFY(!other.succeeded());
    // The number is sent as a text, "9", and is refused rather than converted.
    const CommandOutcome noSeq = daemon.call(
        u"input-state"_s, {{"paneId"_L1, "%1"_L1}, {"clientId"_L1, "c"_L1},
                           {"sessionId"_L1, "s"_L1}, {"event"_L1, "submit"_L1},
                           {"seq"_L1, "9"_L1}, {"ts"_L1, 1}, {"text"_L1, "x"_L1}});
    QVERIFY(!noSeq.succeeded());
}

// `screen` is the line the fake agent must print, which shows the arguments it was really started
// with. Rows with an `error` expect no pane at all.
void TmuxCommandsTest::spawnAgent_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("screen");

    // The goal holds a semicolon. If it reached a shell unquoted, the command would end at "fix
    // it" and the brackets would not show the full text.
    QTest::newRow("installed, with a goal")
        << QJsonObject{{"model"_L1, "claude"_L1}, {"solo"_L1, true}, {"goal"_L1, "fix it; now"_L1}}
        << QString() << u"fake claude [fix it; now]"_s;
    QTest::newRow("installed, no goal") << QJsonObject{{"model"_L1, "claude"_L1}, {"solo"_L1, true}}
                                        << QString() << u"fake claude []"_s;
    // The fixture writes only a "claude" script, so this agent is missing unless a system folder
    // has it.
    QTest::newRow("not installed")
        << QJsonObject{{"model"_L1, "codex"_L1}, {"solo"_L1, true}}
        << u"Codex is not installed: no \"codex\" on PATH"_s << QString();
    QTest::newRow("unknown kind") << QJsonObject{{"model"_L1, "nonsense"_L1}}
                                  << u"unknown agent kind: nonsense"_s << QString();
    QTest::newRow("root is not a folder")
        << QJsonObject{{"model"_L1, "claude"_L1}, {"agentRoot"_L1, "relative/path"_L1}}
        << u"agentRoot is not a folder: relative/path"_s << QString();
}

// Starts an agent through the command and judges it by what it prints and by how the listing
// describes its pane.
void TmuxCommandsTest::spawnAgent()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, error);
    QFETCH(QString, screen);

    DaemonFixture daemon;
    // "$*" joins all the arguments into one text. The cat at the end keeps the pane open; without
    // it the script would exit and its screen would be gone before it could be read.
    writeScript(daemon.binFolder() + u"/claude"_s, "echo \"fake claude [$*]\"\nexec cat\n");
    const auto result = decoded<SpawnAgentResult>(daemon.call(u"spawn-agent"_s, args));
    QVERIFY(result);
    if (!error.isEmpty()) {
        QVERIFY(!result->ok);
        QCOMPARE(result->error, error);
        QCOMPARE(result->paneId, std::nullopt);
        // A refusal must not leave a half-started pane behind.
        QVERIFY(daemon.panes().isEmpty());
        return;
    }
    QVERIFY(result->ok);
    QVERIFY(result->paneId);
    QTRY_VERIFY_WITH_TIMEOUT(screenLines(daemon.capture(*result->paneId)).contains(screen), 5000);
    const QList<PaneEntry> panes = daemon.panes();
    const PaneEntry *pane = findPane(panes, *result->paneId);
    QVERIFY(pane);
    QCOMPARE(pane->agentKind, u"claude"_s);
    QCOMPARE(pane->windowName, u"claude"_s);
}

// `agent` is the script that plays the agent, and `screen` is the first line expected after the
// answer.
void TmuxCommandsTest::answerReportsWhatItSaw_data()
{
    QTest::addColumn<QByteArray>("agent");
    QTest::addColumn<QJsonObject>("reply");
    QTest::addColumn<QString>("screen");

    // cat echoes what the terminal received.
    QTest::addRow("the digit shows")
        << QByteArray("exec cat\n")
        << QJsonObject{{"ok"_L1, true}, {"receipt"_L1, "submit-verified"_L1}} << u"3"_s;
    QTest::addRow("nothing shows")
        << QByteArray("stty raw -echo\nexec cat >/dev/null\n")
        << QJsonObject{{"ok"_L1, true}, {"receipt"_L1, "submit-unverified"_L1}} << QString();
}

// Answers a numbered question in an agent's pane and checks both the receipt and the key that
// arrived.
void TmuxCommandsTest::answerReportsWhatItSaw()
{
    QFETCH(QByteArray, agent);
    QFETCH(QJsonObject, reply);
    QFETCH(QString, screen);
    DaemonFixture daemon;
    writeScript(daemon.binFolder() + u"/claude"_s, agent);
    const auto spawned =
        decoded<SpawnAgentResult>(daemon.call(u"spawn-agent"_s, {{"model"_L1, "claude"_L1}}));
    QVERIFY(spawned && spawned->ok);
    const QString paneId = *spawned->paneId;
    // Waits until cat has replaced the script: by then the terminal mode that the row depends on
    // has been set.
    QTRY_VERIFY_WITH_TIMEOUT(findPane(daemon.panes(), paneId) &&
                                 findPane(daemon.panes(), paneId)->cmd == u"cat"_s,
                             5000);
    // `choice` is a position counted from 0, while `index` is the number shown to the user. Choice
    // 1 is therefore the second entry, whose index 3 is the digit typed. The gap in the numbers
    // makes a mix-up of the two visible.
    const QJsonArray options{QJsonObject{{"index"_L1, 1}, {"label"_L1, "Yes"_L1}},
                             QJsonObject{{"index"_L1, 3}, {"label"_L1, "No"_L1}}};

    const CommandOutcome answered = daemon.call(
        u"answer"_s, {{"paneId"_L1, paneId}, {"choice"_L1, 1}, {"options"_L1, options}});

    QVERIFY2(answered.succeeded(), qPrintable(answered.error));
    QCOMPARE(answered.data->toObject(), reply);
    // In the silent row the first line stays empty.
    QCOMPARE(screenLines(daemon.capture(paneId)).value(0), screen);

    // A pane that takes no input is refused, not reported as answered.
    QVERIFY(daemon.tmuxCommand({u"select-pane"_s, u"-d"_s, u"-t"_s, paneId}));
    const CommandOutcome refused =
        daemon.call(u"answer"_s, {{"paneId"_L1, paneId}, {"choice"_L1, 0}});
    QVERIFY2(refused.succeeded(), qPrintable(refused.error));
    // The whole object is compared, so the refusal must carry these three fields and no others.
    QCOMPARE(refused.data->toObject(),
             (QJsonObject{{"ok"_L1, false},
                          {"receipt"_L1, "refused"_L1},
                          {"error"_L1, u"the pane does not take input: "_s + paneId}}));
}

// Follows the agent settings from their defaults through a change, a reload and a refused change.
void TmuxCommandsTest::agentSettings()
{
    DaemonFixture daemon;
    // Makes "claude" count as installed; the script is not meant to do any work.
    writeScript(daemon.binFolder() + u"/claude"_s, "exit 0\n");
    const auto initial = decoded<AgentSettings>(daemon.call(u"get-agent-config"_s));
    QVERIFY(initial);
    QStringList ids;
    for (const AgentConfigEntry &agent : initial->agents)
        ids.append(agent.id);
    QCOMPARE(ids, (QStringList{u"claude"_s, u"codex"_s, u"gemini"_s, u"opencode"_s, u"shell"_s}));
    QCOMPARE(initial->agentsConfirmed, false);
    // Before the user has chosen, the one installed agent and the shell are enabled.
    QCOMPARE(initial->enabledAgents, (QList<QString>{u"claude"_s, u"shell"_s}));
    QVERIFY(initial->agentsAvailability);
    // The availability entries follow the order of the agents above: 0 is "claude", 1 is "codex".
    QCOMPARE(initial->agentsAvailability->at(0).status, u"ready"_s);
    QCOMPARE(initial->agentsAvailability->at(0).executable, daemon.binFolder() + u"/claude"_s);
    QCOMPARE(initial->agentsAvailability->at(1).status, u"not_installed"_s);

    const CommandOutcome usability = daemon.call(
        u"get-agent-config"_s,
        {{"checkUsability"_L1, true}, {"refresh"_L1, false}, {"kinds"_L1, QJsonArray{"codex"_L1}}});
    QVERIFY(usability.succeeded());
    const QJsonArray checked = usability.data->toObject().value("agentUsability"_L1).toArray();
    // `kinds` limits the check to the agents named, so there is a single entry.
    QCOMPARE(checked.size(), 1);
    const auto codex = AgentSettings::Availability::fromJson(checked.at(0));
    QVERIFY(codex);
    QCOMPARE(codex->id, u"codex"_s);
    QCOMPARE(codex->status, u"not_installed"_s);

    const auto set = decoded<AgentSettings>(daemon.call(
        u"set-enabled-agents"_s,
        {{"enabled"_L1, QJsonArray{"codex"_L1, "claude"_L1, "codex"_L1}}, {"confirmed"_L1, true}}));
    QVERIFY(set);
    // The second "codex" is dropped and the order of first mention is kept. An agent that is not
    // installed may still be enabled.
    QCOMPARE(set->enabledAgents, (QList<QString>{u"codex"_s, u"claude"_s}));
    QCOMPARE(set->agentsConfirmed, true);
    QCOMPARE(modeOf(daemon.dataHome() + u"/daemon/agents.json"_s), 0600);

    // A new registry on the same data home takes the place of a restarted daemon, so the settings
    // it returns must have been read back and not remembered by the first one.
    CommandRegistry restarted;
    registerTmuxCommands(restarted, daemon.context());
    const OneShotHandler *handler = restarted.oneShot(u"get-agent-config"_s);
    QVERIFY(handler);
    // The same waiting pattern as in the fixture's call(), which works only on the fixture's own
    // registry; here there is no deadline.
    auto out = std::make_shared<std::optional<CommandOutcome>>();
    QEventLoop loop;
    QCoro::Task<> runner = storeInto((*handler)({}), out, QPointer<QEventLoop>(&loop));
    if (!out->has_value())
        loop.exec();
    const auto persisted = decoded<AgentSettings>(out->value());
    QVERIFY(persisted);
    QCOMPARE(persisted->enabledAgents, (QList<QString>{u"codex"_s, u"claude"_s}));

    // One unknown name refuses the whole list: "claude" alone is not applied, as the settings read
    // afterwards show.
    const CommandOutcome unknown =
        daemon.call(u"set-enabled-agents"_s, {{"enabled"_L1, QJsonArray{"claude"_L1, "bogus"_L1}}});
    QVERIFY(!unknown.succeeded());
    QCOMPARE(unknown.error, u"unknown agent kind: bogus"_s);
    const auto unchanged = decoded<AgentSettings>(daemon.call(u"get-agent-config"_s));
    QVERIFY(unchanged);
    QCOMPARE(unchanged->enabledAgents, (QList<QString>{u"codex"_s, u"claude"_s}));
}

// A valid history request gets one "disabled" event and then the end of the stream, so a client is
// told at once and is not left waiting.
void TmuxCommandsTest::claudeHistoryIsDisabled()
{
    DaemonFixture daemon;
    // Declared before the reply, whose callback appends to it by reference.
    QList<QJsonObject> lines;
    auto reply =
        std::make_shared<StreamReply>(u"7"_s, [&](const QJsonObject &line) { lines.append(line); });
    const StreamHandler *handler = daemon.registry().stream(u"claude-history"_s);
    QVERIFY(handler);
    (*handler)(reply, {{"paneId"_L1, "%4"_L1}, {"width"_L1, 80}});
    QCOMPARE(lines.size(), 2);
    const auto event = ClaudeHistoryStreamEvent::fromJson(lines.at(0));
    QVERIFY(event);
    QCOMPARE(event->type, u"disabled"_s);
    QCOMPARE(event->paneId, u"%4"_s);
    // The closing line is separate from the event, and the handler must also have closed the reply
    // itself.
    QCOMPARE(lines.at(1).value("done"_L1), QJsonValue(true));
    QVERIFY(!reply->isOpen());
}

// These commands have little behind them in this setup, but their replies must still decode as the
// record types a client expects.
void TmuxCommandsTest::placeholdersDecode()
{
    DaemonFixture daemon;
    const auto relay = decoded<LocalRelayStatus>(daemon.call(u"relay-status"_s));
    QVERIFY(relay);
    QVERIFY(!relay->connected);
    QCOMPARE(relay->transportState, u"disabled"_s);
    // Ties the status to this run of the daemon through the context's session id.
    QCOMPARE(relay->daemonSessionId, daemon.context().sessionId);
    const auto windows = decoded<CrewWindowInventory>(daemon.call(u"crew-window-list"_s));
    QVERIFY(windows);
    QVERIFY(windows->windows.isEmpty());
    // A well-formed request is answered with `ok` false and a reason.
    const auto deleted = decoded<CrewWindowDeleteResult>(
        daemon.call(u"crew-window-delete"_s,
                    {{"source"_L1, "vaskel"_L1}, {"windowId"_L1, "@3"_L1}, {"expected"_L1, 1}}));
    QVERIFY(deleted);
    QVERIFY(!deleted->ok);
    QVERIFY(deleted->error);
    // Here the command itself fails, unlike the well-formed request above.
    QVERIFY(!daemon
                 .call(u"crew-window-delete"_s,
                       {{"source"_L1, "vaskel"_L1}, {"windowId"_L1, "@3;kill-server"_L1}})
                 .succeeded());
}

// Supplies a main with a QCoreApplication, which the event loops and processes need, and no
// display. The moc file is included after it because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TmuxCommandsTest)

#include "TmuxCommandsTest.moc"
