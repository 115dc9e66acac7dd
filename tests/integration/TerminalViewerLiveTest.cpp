// The terminal viewer model on the real daemon and real tmux: the roster, the daemon and the
// tmux server going and coming, and the account check before the watch.

#include "DaemonFixture.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/TerminalViewerModel.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/AgentAskWire.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ControlPlaneCore::ConnectionState;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using TerminalViewerCore::ViewerState;
using namespace VaskelDesktop;

namespace {

// Upper limit in milliseconds for each awaited step, not a delay: the QTRY macros poll and go on
// as soon as their condition holds.
constexpr int kStepMs = 15000;

// Turns a connection state into the text that the viewer's log stores. connectionAfterEmptied
// compares these exact words, and the restart test expects "reconnecting 1", so a change of
// wording here has to be made there too. A kind without a case of its own reads as "connecting".
QString describe(ConnectionState state)
{
    switch (state.kind) {
    case ConnectionState::Kind::Reconnecting:
        return u"reconnecting %1"_s.arg(state.attempt);
    case ConnectionState::Kind::Connected:
        return u"connected"_s;
    case ConnectionState::Kind::Unavailable:
        return u"unavailable"_s;
    default:
        return u"connecting"_s;
    }
}

/// The connection the model held after its roster was emptied: the one it already had when the
/// next value it took is "connected", else that next value.
QString connectionAfterEmptied(const QList<QString> &log)
{
    // Only the first emptying counts, so a caller clears the log before the event it wants to
    // judge.
    const auto emptied = std::find_if(log.begin(), log.end(), [](const QString &entry) {
        return entry.startsWith(u"panes 0 "_s);
    });
    if (emptied == log.end())
        return u"never emptied"_s;
    // Entries that do not start with "panes " are connection changes. The roster signal and the
    // connection signal may come in either order, and both orders give one answer: "panes 0 while
    // reconnecting 1", "connected" yields "reconnecting 1", and so does "panes 0 while connected",
    // "reconnecting 1".
    const auto next = std::find_if(emptied + 1, log.end(), [](const QString &entry) {
        return !entry.startsWith(u"panes "_s);
    });
    // With no later change, or with a recovery as the next one, the state that mattered was
    // already in force at the emptying, so it is read from the text after " while " in that entry.
    if (next == log.end() || *next == u"connected"_s)
        return emptied->section(u" while "_s, 1);
    return *next;
}

/// A viewer model of `daemon`'s computer, shown, with its own account, machine store and
/// preferences; pauses are recorded and cut short.
struct LocalViewer
{
    // Fills the environment with pointers to this object's own members before the model is built
    // from it. The callbacks capture `this`, so the viewer has to stay where it was built. Nothing
    // is watched until show() is called, which leaves a test time to connect its own observers or
    // sign the account in.
    explicit LocalViewer(const VaskelDaemon &daemon, bool tokenStored = false)
    {
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s));
        history = std::make_unique<ComposerDeliveryHistory>(env.defaults);
        env.deliveryHistory = history.get();
        env.relayBaseUrl = [] { return QUrl(u"http://127.0.0.1:9"_s); };
        env.relayBearer = [](const QUrl &) { return std::optional<QString>(); };
        env.relayTokenStored = [tokenStored]() -> QCoro::Task<bool> { co_return tokenStored; };
        // Records the pause the model asked for but waits only 50 ms, so a test can check the
        // intended length without spending it. The stop token is passed on so that a cancelled
        // wait still ends early.
        env.sleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            sleeps.append(duration);
            return TerminalViewerCore::sleepFor(50ms, stop);
        };
        // The question feed's reconnects to the unreachable relay pause apart.
        env.askSleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(50ms, stop);
        };
        model = std::make_unique<TerminalViewerModel>(daemon.client(), &session, env);
        // Connected before the model starts, so the log also holds the first change. The model is
        // the context object as well as the sender, which ends the connection together with the
        // model.
        QObject::connect(model.get(), &TerminalViewerModel::connectionChanged, model.get(),
                         [this] { log.append(describe(model->connection())); });
        // Each roster entry keeps the connection as it was at that very moment, for example "panes
        // 0 while reconnecting 1". connectionAfterEmptied needs this pairing, which could not be
        // rebuilt afterwards.
        QObject::connect(&model->paneList(), &TerminalViewerCore::PaneListStore::panesChanged,
                         model.get(), [this] {
                             log.append(u"panes %1 while %2"_s.arg(model->paneList().panes().size())
                                            .arg(describe(model->connection())));
                         });
    }

    // The model goes first, while the stores, the account and the network session it points to
    // still exist. The event rounds then run work that was already queued; several are made
    // because handling one event can queue another. They do not wait for anything that is still to
    // come.
    ~LocalViewer()
    {
        model.reset();
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    void show()
    {
        model->setTerminalSurfaceActive(true);
        model->start(true);
    }

    // Members are destroyed in reverse order of declaration, so this order matters: the directory
    // holding the preferences file comes first and outlives all that may write to it, and the
    // model comes last because it uses the members above it.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    QList<std::chrono::milliseconds> sleeps;
    QList<QString> log;
    std::unique_ptr<ComposerDeliveryHistory> history;
    std::unique_ptr<TerminalViewerModel> model;
};

// Returns the new pane's id, or an empty string on failure. The result has two layers: the outer
// one is empty when the wait brought no result, the inner one holds the id or the daemon's error.
// Only the error is printed as a warning.
QString spawnShell(const VaskelDaemon &daemon)
{
    const auto spawned = awaitResult(daemon.client().spawnShell());
    if (spawned && !*spawned)
        qWarning("spawning a shell failed: %s",
                 qPrintable(ControlPlaneCore::describe(spawned->error())));
    return spawned && *spawned ? **spawned : QString();
}

/// Stops the daemon while the viewer still polls it; the daemon finishes what was in flight
/// and exits cleanly.
void stopWhileWatched(VaskelDaemon &daemon)
{
    // stop() returns a text only when something went wrong, so an empty optional is success. A
    // failing QVERIFY2 in this helper marks the test as failed but returns only from the helper,
    // and the calling test goes on.
    const auto stopped = daemon.stop();
    QVERIFY2(!stopped, qPrintable(stopped.value_or(QString())));
}

} // namespace

// Drives the viewer model against a daemon and tmux started for the test and checks both ends:
// what the model reports, and what tmux shows or the daemon answers. Each test function builds its
// own daemon and, where it needs one, its own LocalViewer, so no state passes between tests. The
// usual order is to start the daemon, spawn a shell, connect observers, show the viewer and wait
// until the pane is selected; steps that rely on a selected pane must come after that wait.
class TerminalViewerLiveTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test calls init() before every test function and data row, so a skip here keeps the
        // body from running and reports a skip, not a failure.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
    }

    // Sets two kinds of restart against each other. When only the daemon restarts, tmux and its
    // panes live on, so the same pane id returns and stays selected. When the tmux server is
    // replaced, the old pane is gone, so the selection is dropped and stays empty until a pane is
    // chosen.
    void signedOutViewerFollowsDaemonAndTmuxRestarts()
    {
        VaskelDaemon daemon;
        const auto started = daemon.start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
        const QString paneId = spawnShell(daemon);
        QVERIFY(!paneId.isEmpty());

        LocalViewer viewer(daemon);
        viewer.show();
        // The test never calls selectPane here: the model has to choose the only pane by itself.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(paneId), kStepMs);
        QCOMPARE(viewer.model->connection(), ConnectionState::connected());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->state().kind == ViewerState::Kind::StreamingIdle ||
                                     viewer.model->state().kind ==
                                         ViewerState::Kind::StreamingRunning,
                                 kStepMs);
        QVERIFY(viewer.model->selectedTmuxEpoch().has_value());
        // Nobody is signed in and no token is stored: no account check was made.
        QVERIFY(viewer.sleeps.isEmpty());
        QVERIFY(!viewer.model->localAccountUnreachable());
        // The pane's screen reaches the content store.
        QVERIFY(awaitResult(daemon.client().send(paneId, u"echo viewer-$((6*7))"_s)).has_value());
        // The typed command holds the unevaluated sum, so "viewer-42" can come only from the
        // shell's output. Finding it proves that the text was run and that its output came back to
        // the model.
        QTRY_VERIFY_WITH_TIMEOUT(
            viewer.model->content().lines().join(u'\n').contains(u"viewer-42"_s), kStepMs);

        // A restarted daemon: the roster empties, reconnecting 1 shows, and the panes return.
        stopWhileWatched(daemon);
        // Cleared between stop and start, so entries made during the shutdown cannot be taken for
        // the emptying that follows the restart.
        viewer.log.clear();
        QVERIFY(!daemon.start());
        // Both halves are needed. The list may still hold the pane from before the restart, so its
        // presence proves a return only once an emptying has been logged.
        QTRY_VERIFY_WITH_TIMEOUT(connectionAfterEmptied(viewer.log) != u"never emptied"_s &&
                                     viewer.model->paneList().contains(paneId),
                                 kStepMs);
        QVERIFY2(connectionAfterEmptied(viewer.log) == u"reconnecting 1"_s,
                 qPrintable(viewer.log.join(u", "_s)));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->connection(), ConnectionState::connected(),
                                  kStepMs);
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(paneId));

        // A new tmux server under the same socket: the selection goes and the change shows.
        QVERIFY(daemon.tmux({u"kill-server"_s}).has_value());
        // The old server exits after it answered; a session started before it is gone would
        // reach the dying server.
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.tmux({u"list-sessions"_s}).has_value(), kStepMs);
        const QString fresh = spawnShell(daemon);
        QVERIFY(!fresh.isEmpty());
        // A new tmux server numbers its panes from the beginning again, so the fresh pane can
        // carry the same id as the old one. An id match is therefore no proof of the same
        // terminal, and the model has to report the changed source.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->terminalSourceChanged(), kStepMs);
        QCOMPARE(viewer.model->selectedPaneId(), std::nullopt);
        // Choosing a pane as the user accepts the new source. The checks that follow do not wait,
        // so the notice and the selection must change within this call.
        viewer.model->selectPane(fresh, PaneSelectionReason::UserOpen);
        QVERIFY(!viewer.model->terminalSourceChanged());
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(fresh));
    }

    // Follows one message id through typing, confirmation, repeated sends and a daemon restart.
    // The id is what makes a repeat harmless: the daemon answers for an id it knows without typing
    // the text again.
    void composerMessageIsTypedOnceAndConfirmed()
    {
        VaskelDaemon daemon;
        QVERIFY(!daemon.start());
        const QString paneId = spawnShell(daemon);
        LocalViewer viewer(daemon);
        // Collects the disposition of the newest message at every history change. The first must
        // be Unknown and the stored one Confirmed in the end, which shows that the message is
        // recorded before its outcome is known.
        QList<MessageDeliveryDisposition> fates;
        QObject::connect(viewer.history.get(), &ComposerDeliveryHistory::messagesChanged,
                         viewer.model.get(),
                         [&] { fates.append(viewer.history->messages().last().disposition); });
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(paneId), kStepMs);

        const QString text = u"echo composed-$((2*21))"_s;
        const auto submitted = awaitResult(viewer.model->submitComposer(text), 20s);
        QVERIFY(submitted && *submitted);
        QCOMPARE(viewer.history->messages().size(), 1);
        const QUuid id = viewer.history->messages().first().id;
        QCOMPARE(viewer.history->messages().first().text, text);
        // Counts runs, not typed text: the command line shows "composed-$((2*21))", and only the
        // shell's output contains "composed-42". One matching line therefore means one run.
        const auto typedCount = [&daemon, &paneId] {
            const QString screen =
                daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}).value_or(QString());
            return screen.split(u'\n').filter(u"composed-42"_s).size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(typedCount(), 1, kStepMs);
        QCOMPARE(fates.first(), MessageDeliveryDisposition::Unknown);
        QCOMPARE(viewer.history->find(id)->disposition, MessageDeliveryDisposition::Confirmed);
        // What was stored is what the next launch reads.
        const ComposerDeliveryHistory reread(
            std::make_shared<DesktopIsolationCore::Defaults>(viewer.dir.filePath(u"d.ini"_s)));
        QCOMPARE(reread.find(id)->disposition, MessageDeliveryDisposition::Confirmed);

        // The same id again, before and after a daemon restart: answered, not typed.
        const auto resend = [&] {
            const auto again = awaitResult(daemon.client().send(paneId, text, std::nullopt, id));
            return again && *again ? (**again).receipt.value_or(QString()) : QString();
        };
        QCOMPARE(resend(), u"already-delivered"_s);
        // The restart shows that the daemon's memory of delivered ids outlives its process; the
        // same resend has to get the same receipt afterwards.
        stopWhileWatched(daemon);
        QVERIFY(!daemon.start());
        QCOMPARE(resend(), u"already-delivered"_s);
        const auto status = awaitResult(daemon.client().requestLine(
            u"send-queue-status"_s,
            {{u"id"_s, ControlPlaneCore::JSONValue(id.toString(QUuid::WithoutBraces))}}));
        QVERIFY(status && *status);
        const QJsonObject entry =
            (**status).value("data"_L1).toObject().value("entry"_L1).toObject();
        QCOMPARE(entry.value("status"_L1).toString(), u"delivered"_s);
        QCOMPARE(entry.value("paneId"_L1).toString(), paneId);
        QVERIFY(!entry.value("writeUncertain"_L1).toBool());
        QVERIFY(entry.value("writeStartedAtMs"_L1).isDouble());
        // An id the daemon never saw is not an error: the request succeeds and its data simply has
        // no "entry".
        const auto unknown = awaitResult(daemon.client().requestLine(
            u"send-queue-status"_s,
            {{u"id"_s,
              ControlPlaneCore::JSONValue(QUuid::createUuid().toString(QUuid::WithoutBraces))}}));
        QVERIFY(unknown && *unknown);
        QVERIFY(!(**unknown).value("data"_L1).toObject().contains("entry"_L1));
        // Still one line on the screen, so neither resend reached the shell.
        QCOMPARE(typedCount(), 1);

        // A pending message another client left for this pane: reconciled and removed.
        const QUuid pendingId = QUuid::createUuid();
        QVERIFY(
            awaitResult(daemon.client().send(paneId, u"echo pending"_s, std::nullopt, pendingId))
                .has_value());
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(viewer.dir.filePath(u"d.ini"_s));
        const QString key(TerminalViewerModel::kPendingComposerMessageKey);
        // Written through a second Defaults object on the viewer's file, as another client would
        // do it. The id is in upper case here although the history lookup below uses the QUuid, so
        // reconciling must not depend on the letter case of the stored text.
        defaults->setValue(
            key,
            QJsonDocument(QJsonObject{{"id"_L1, pendingId.toString(QUuid::WithoutBraces).toUpper()},
                                      {"paneId"_L1, paneId},
                                      {"text"_L1, "echo pending"_L1}})
                .toJson());
        defaults->sync();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->connection(), ConnectionState::connected(),
                                  kStepMs);
        // Gives the task a result, so that awaitResult can tell that it finished. The lambda is
        // named and not called as a temporary because the coroutine reads its capture through the
        // closure, which must still exist when the coroutine resumes.
        const auto reconcile = [&viewer]() -> QCoro::Task<bool> {
            co_await viewer.model->reconcilePendingComposerMessage();
            co_return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(
            awaitResult(reconcile()) && viewer.history->find(pendingId).has_value(), kStepMs);
        QCOMPARE(viewer.history->find(pendingId)->disposition,
                 MessageDeliveryDisposition::Confirmed);
        QCOMPARE(viewer.history->find(pendingId)->text, u"echo pending"_s);
        // A new Defaults object is made at each poll, so the check reads the stored file and not a
        // copy kept by the viewer.
        QTRY_VERIFY_WITH_TIMEOUT(
            !DesktopIsolationCore::Defaults(viewer.dir.filePath(u"d.ini"_s)).contains(key),
            kStepMs);
    }

    void fitWidthPinsTheWindowAndReopenMakesOneTerminal()
    {
        VaskelDaemon daemon;
        QVERIFY(!daemon.start());
        const QString paneId = spawnShell(daemon);
        LocalViewer viewer(daemon);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(paneId), kStepMs);
        const auto width = [&daemon, &paneId] {
            return daemon
                .tmux({u"display-message"_s, u"-p"_s, u"-t"_s, paneId, u"#{window_width}"_s})
                .value_or(QString())
                .trimmed();
        };
        const QString before = width();
        // If the window were already 120 columns wide, the wait below would pass without the model
        // having done anything.
        QVERIFY(before != u"120"_s);

        viewer.model->setFitWidthMode(TerminalViewerCore::FitWidthMode::Cols120);
        QTRY_COMPARE_WITH_TIMEOUT(width(), u"120"_s, kStepMs);
        // The mode outlives the model.
        QCOMPARE(DesktopIsolationCore::Defaults(viewer.dir.filePath(u"d.ini"_s))
                     .value(QString(TerminalViewerModel::kFitWidthModeKey))
                     .toString(),
                 u"cols120"_s);
        viewer.model->releaseFitWidth();
        QTRY_COMPARE_WITH_TIMEOUT(width(), before, kStepMs);

        // A closed terminal: two reopen requests make one terminal, and it is selected.
        const auto panesNow = [&daemon] {
            // Lists the panes of all sessions on the server, so a terminal opened in another
            // session is counted too.
            return daemon.tmux({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id}"_s})
                .value_or(QString())
                .split(u'\n', Qt::SkipEmptyParts);
        };
        const QStringList panesBefore = panesNow();
        viewer.model->markTerminalClosed();
        QVERIFY(viewer.model->terminalClosed());
        const auto reopen = [&viewer]() -> QCoro::Task<bool> {
            co_await viewer.model->openPlainTerminal();
            co_return true;
        };
        // The first request is kept unawaited on purpose. A QCoro task runs at once up to its
        // first suspension, so the opening flag is already set on the next line and the second
        // request arrives while the first is under way.
        const QCoro::Task<bool> first = reopen();
        QVERIFY(viewer.model->openingClosedTerminal());
        QVERIFY(awaitResult(reopen()));
        // The second request may return before the first has finished, so the flag is awaited
        // before the panes are counted.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->openingClosedTerminal(), kStepMs);
        QCOMPARE(panesNow().size(), panesBefore.size() + 1);
        QVERIFY(!viewer.model->terminalClosed());
        const auto fresh = viewer.model->selectedPaneId();
        QVERIFY(fresh && !panesBefore.contains(*fresh));
        QCOMPARE(viewer.model->persistedSelectedPaneId(), fresh);
        QVERIFY(!viewer.model->closedTerminalError());
    }

    void numberedPromptIsAnsweredWhileItIsShown()
    {
        VaskelDaemon daemon;
        QVERIFY(!daemon.start());
        const QString paneId = spawnShell(daemon);
        LocalViewer viewer(daemon);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(paneId), kStepMs);
        // The script prints a prompt marker, then waits for a single key without Enter and prints
        // it, so pressing 3 gives "picked-3". The question and options are base64 encoded, and -w0
        // keeps each on one line so that line breaks cannot split the marker.
        const QString script =
            u"bash -c 'printf \"<<<PLIMSOR-AWAITING id=q1 question_b64=%s options_b64=%s "
            u"style=numbered>>>\\n\" \"$(printf \"Pick one\" | base64 -w0)\" "
            u"\"$(printf \"[\\\"red\\\",\\\"green\\\",\\\"blue\\\"]\" | base64 -w0)\"; "
            u"read -n 1 a; echo; echo \"<<<PLIMSOR-RESOLVED id=q1>>>\"; echo picked-$a'"_s;
        QVERIFY(awaitResult(daemon.client().send(paneId, script)).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->awaitingPrompt().has_value(), kStepMs);
        const TerminalViewerCore::AwaitingPrompt prompt = *viewer.model->awaitingPrompt();
        QCOMPARE(prompt.id, u"q1"_s);
        QCOMPARE(prompt.options.size(), 3);
        const auto screen = [&daemon, &paneId] {
            return daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, paneId}).value_or(QString());
        };
        // The option, prompt and pane are taken by value because a coroutine copies such
        // parameters into its frame, where they last across its suspensions.
        const auto answer = [&viewer](TerminalViewerCore::ApprovalOption option,
                                      TerminalViewerCore::AwaitingPrompt asked,
                                      QString pane) -> QCoro::Task<bool> {
            co_await viewer.model->answerAwaiting(option, asked, pane);
            co_return true;
        };

        // A card of a prompt that was replaced sends nothing.
        TerminalViewerCore::AwaitingPrompt replaced = prompt;
        // Only the id differs from the shown prompt, so the refusal can rest on nothing else.
        replaced.id = u"q0"_s;
        QVERIFY(awaitResult(answer(replaced.options.at(2), replaced, paneId)));
        QCOMPARE(viewer.model->answerError(),
                 std::optional(u"Couldn't answer — the prompt may have changed. Try again."_s));
        // Nor does the daemon press for a prompt the pane no longer shows.
        const auto refused = awaitResult(daemon.client().requestLine(
            u"answer"_s,
            {{u"paneId"_s, ControlPlaneCore::JSONValue(paneId)},
             {u"approval"_s,
              ControlPlaneCore::JSONValue(ControlPlaneCore::JSONObject{
                  {u"awaitingId"_s, ControlPlaneCore::JSONValue(u"gone"_s)},
                  {u"question"_s, ControlPlaneCore::JSONValue(u"Pick one"_s)},
                  {u"choice"_s, ControlPlaneCore::JSONValue(0)},
                  {u"options"_s,
                   ControlPlaneCore::JSONValue(ControlPlaneCore::JSONValue::Array{
                       ControlPlaneCore::JSONValue(ControlPlaneCore::JSONObject{
                           {u"index"_s, ControlPlaneCore::JSONValue(1)},
                           {u"label"_s, ControlPlaneCore::JSONValue(u"red"_s)},
                           {u"value"_s, ControlPlaneCore::JSONValue(u"red"_s)}})})}})}}));
        QVERIFY(refused && *refused);
        // The refusal comes as a normal reply whose "ok" is false, not as a failed request.
        QVERIFY(!(**refused).value("data"_L1).toObject().value("ok"_L1).toBool());
        const QRegularExpression printed(u"^picked-"_s, QRegularExpression::MultilineOption);
        QVERIFY(!screen().contains(printed));

        // The third option is pressed as the script's third choice and the prompt goes.
        QVERIFY(awaitResult(answer(prompt.options.at(2), prompt, paneId), 10s));
        // The earlier refusal had set an error, so this also shows that a successful answer clears
        // it.
        QCOMPARE(viewer.model->answerError(), std::nullopt);
        QVERIFY(!viewer.model->isAnswering());
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(QRegularExpression(
                                     u"^picked-3$"_s, QRegularExpression::MultilineOption)),
                                 kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->awaitingPrompt(), kStepMs);
    }

    void agentAskFromAPaneIsAnsweredThroughTheDaemon()
    {
        VaskelDaemon daemon;
        QVERIFY(!daemon.start());
        const QString paneId = spawnShell(daemon);
        const auto client = daemon.client();
        const auto screen = [&daemon, &paneId] {
            // The -J option joins lines that tmux wrapped at the window's edge, so the long
            // command does not break up what is matched.
            return daemon.tmux({u"capture-pane"_s, u"-p"_s, u"-J"_s, u"-t"_s, paneId})
                .value_or(QString());
        };
        const auto openAsks = [&client, &paneId] {
            const auto listed = awaitResult(client.requestLine(
                u"agent-asks"_s, {{u"paneId"_s, ControlPlaneCore::JSONValue(paneId)}}));
            return listed && *listed
                       ? (**listed).value("data"_L1).toObject().value("asks"_L1).toArray()
                       : QJsonArray();
        };
        // Sends one answer to the daemon and returns the reply's data. A failed request gives an
        // empty object, so the comparisons fail on a 0 or an empty string instead of reading a
        // missing value.
        const auto answer = [&client, &paneId](const QString &askId, QJsonObject extra) {
            ControlPlaneCore::JSONObject payload{
                {u"paneId"_s, ControlPlaneCore::JSONValue(paneId)},
                {u"toolUseId"_s, ControlPlaneCore::JSONValue(askId)}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                payload.emplace(it.key(), *ControlPlaneCore::JSONValue::fromJson(it.value()));
            const auto reply = awaitResult(client.requestLine(
                u"agent-ask-answer"_s,
                {{u"relayOrigin"_s, ControlPlaneCore::JSONValue(u"http://127.0.0.1:9"_s)},
                 {u"bearer"_s, ControlPlaneCore::JSONValue(u"secret"_s)},
                 {u"payload"_s, ControlPlaneCore::JSONValue(std::move(payload))}}));
            return reply && *reply ? (**reply).value("data"_L1).toObject() : QJsonObject();
        };
        // The hook form, typed into the pane: the question on standard input.
        const QString ask =
            u"echo '{\"questions\":[{\"question\":\"Colour?\",\"options\":[{\"label\":"
            u"\"red\"},{\"label\":\"green\"}]}]}' | '%1' agent-ask --pane \"$TMUX_PANE\"; "
            u"echo \"asked-$?\""_s.arg(DaemonFixture::daemonProgram());
        // The hook blocks in the pane until its question is settled, and only then does the shell
        // print "asked-" with the hook's exit status.
        QVERIFY(awaitResult(client.send(paneId, ask)).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(openAsks().size(), 1, kStepMs);
        const QJsonObject open = openAsks().first().toObject();
        const QString askId = open.value("askId"_L1).toString();
        QVERIFY(askId.startsWith(u"agent-ask:"_s));
        QCOMPARE(open.value("paneId"_L1).toString(), paneId);
        QCOMPARE(TerminalViewerCore::AgentAskWire::read(open)->questions.first().options.size(), 2);

        // Option indices count from zero, so 1 picks "green". The whole-line match below tells the
        // hook's output from the word inside the typed JSON.
        const QJsonObject answered =
            answer(askId, {{"optionIndex"_L1, 1}, {"optionIndices"_L1, QJsonArray{1}}});
        QCOMPARE(answered.value("status"_L1).toInt(), 200);
        QCOMPARE(answered.value("kind"_L1).toString(), u"answered"_s);
        const QRegularExpression printed(u"^green$"_s, QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(printed), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(u"asked-0"_s), kStepMs);
        QVERIFY(openAsks().isEmpty());
        // Answered once, the ask is gone.
        const QJsonObject gone = answer(askId, {{"optionIndices"_L1, QJsonArray{0}}});
        QCOMPARE(gone.value("status"_L1).toInt(), 404);
        QCOMPARE(gone.value("kind"_L1).toString(), u"gone"_s);

        // A dismissed question ends the hook with status 2.
        QVERIFY(awaitResult(client.send(paneId, ask)).has_value());
        QTRY_COMPARE_WITH_TIMEOUT(openAsks().size(), 1, kStepMs);
        const QString second = openAsks().first().toObject().value("askId"_L1).toString();
        QCOMPARE(answer(second, {{"dismissed"_L1, true}}).value("kind"_L1).toString(),
                 u"dismissed"_s);
        QTRY_VERIFY_WITH_TIMEOUT(screen().contains(u"asked-2"_s), kStepMs);
    }

    // Each row names a sign-in state, whether a relay token is stored, and the outcome the check
    // must reach before any pane is watched.
    void accountCheckBeforeTheWatch_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("tokenStored");
        QTest::addColumn<QString>("expected");
        // The daemon is not paired: its link reports no account.
        QTest::newRow("signed in, the daemon's link is down") << true << false << u"unreachable"_s;
        QTest::newRow("a stored token without a sign-in") << false << true << u"corrupt"_s;
    }

    void accountCheckBeforeTheWatch()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, tokenStored);
        QFETCH(QString, expected);
        VaskelDaemon daemon;
        QVERIFY(!daemon.start());
        // A pane really exists, so the empty roster at the end means that the watch was held back
        // and not that there was nothing to list.
        QVERIFY(!spawnShell(daemon).isEmpty());

        LocalViewer viewer(daemon, tokenStored);
        if (signedIn)
            viewer.account.markSignedIn(42);
        // Notes the attempt number at each change that reports the account as unreachable, which
        // shows the order of the retries and not just their final count.
        QList<int> attempts;
        QObject::connect(viewer.model.get(), &TerminalViewerModel::accountHealthChanged,
                         viewer.model.get(), [&] {
                             if (viewer.model->localAccountUnreachable())
                                 attempts.append(viewer.model->localAccountUnreachableAttempt());
                         });
        viewer.show();
        if (expected == u"unreachable"_s) {
            // Each recorded pause must be 2000 ms, but the waits are cut to 50 ms, so three
            // attempts fit easily into the step limit. More may follow before the check ends,
            // hence the comparison with the last attempt noted and not with 3.
            QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= 3, kStepMs);
            QCOMPARE(attempts.mid(0, 3), (QList<int>{1, 2, 3}));
            QCOMPARE(viewer.model->state(), ViewerState::localAccountUnreachable(attempts.last()));
            for (const auto pause : viewer.sleeps)
                QCOMPARE(pause, 2000ms);
        } else {
            // A stored token without a sign-in ends as corrupt, and the state shown is the
            // signed-out one, with no attempt number to wait for.
            QTRY_VERIFY_WITH_TIMEOUT(viewer.model->localAccountCorrupt(), kStepMs);
            QCOMPARE(viewer.model->state(), ViewerState::of(ViewerState::Kind::SignedOut));
            QVERIFY(!viewer.model->isFeedRunning() || viewer.model->paneList().panes().isEmpty());
        }
        QVERIFY(viewer.model->paneList().panes().isEmpty());
    }
};

// Creates a QCoreApplication only, so the tests need no display; its event loop is what the
// polling macros and the viewer's destructor run.
QTEST_GUILESS_MAIN(TerminalViewerLiveTest)
#include "TerminalViewerLiveTest.moc"
