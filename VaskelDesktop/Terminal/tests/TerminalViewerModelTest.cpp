// The viewer model's remote roster poll and its selection, against a scripted relay.

#include "Terminal/TerminalViewerModel.h"
#include "SharedUI/LanguageManager.h"
#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowOwnerConversationObserver.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "Terminal/ComposerDeliveryHistory.h"

#include <BrivaneCore/TerminalOpenSample.h>
#include <BrivaneUI/DesktopTypography.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/RelayPaneSource.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ControlPlaneCore::ConnectionState;
using TerminalViewerCore::ViewerState;
using TerminalViewerCore::Testing::FakeRelay;
using namespace VaskelDesktop;

// Qt Test keeps its columns as QVariant, so a type used with addColumn and QFETCH must be declared
// as a metatype, and that has to happen outside any namespace.
Q_DECLARE_METATYPE(VaskelDesktop::MessageDeliveryDisposition)
Q_DECLARE_METATYPE(TerminalViewerCore::Testing::FakeRelay::Reply)

namespace {

// The longest a wait may take. Waits end as soon as their condition holds, so the full time is
// spent only by a test that fails.
constexpr int kWaitMs = 5000;

// One roster entry as the relay sends it. Entries differ only in id, label and tmux epoch: all lie
// in window @1 of session main, and registeredAt is fixed, so repeated listings of a pane are
// equal.
QJsonObject pane(const QString &id, const QString &epoch = u"100-1"_s)
{
    return QJsonObject{{"paneId"_L1, id},
                       {"label"_L1, u"pane "_s + id},
                       {"registeredAt"_L1, 1765000000000.0},
                       {"sessionName"_L1, "main"_L1},
                       {"windowIndex"_L1, 0},
                       {"windowId"_L1, "@1"_L1},
                       {"windowName"_L1, "main"_L1},
                       {"paneIndex"_L1, 0},
                       {"paneTitle"_L1, ""_L1},
                       {"cwdBasename"_L1, ""_L1},
                       {"cmd"_L1, ""_L1},
                       {"topicPreview"_L1, ""_L1},
                       {"paneWidth"_L1, 160},
                       {"tmuxSocket"_L1, "/tmp/t.sock"_L1},
                       {"tmuxEpoch"_L1, epoch}};
}

/// The roster listings the relay received.
int listings(const FakeRelay &relay)
{
    int count = 0;
    // path() leaves out the query, so listings for different daemons are counted together.
    for (const FakeRelay::Request &request : relay.requests())
        count += request.path() == "/api/panes" ? 1 : 0;
    return count;
}

/// The question streams the relay was asked for.
int questionStreams(const FakeRelay &relay)
{
    // Counts requests, not open streams; a stream that ended and was asked for again counts twice.
    int count = 0;
    for (const FakeRelay::Request &request : relay.requests())
        count += request.path() == "/api/pane-status" ? 1 : 0;
    return count;
}

/// Two open questions of daemon 7, one on each of panes %1 and %2.
QJsonArray askArray()
{
    // createdAt is the time of the call, so two calls give the same question ids with different
    // times. Option 0 is "no" and option 1 is "yes".
    const auto ask = [](const QString &id, const QString &pane) {
        return QJsonObject{
            {"askId"_L1, id},
            {"paneId"_L1, pane},
            {"daemonId"_L1, 7},
            {"createdAt"_L1, double(QDateTime::currentMSecsSinceEpoch())},
            {"questions"_L1,
             QJsonArray{QJsonObject{{"question"_L1, "Go on?"_L1},
                                    {"options"_L1, QJsonArray{QJsonObject{{"label"_L1, "no"_L1}},
                                                             QJsonObject{{"label"_L1, "yes"_L1}}}}}}}};
    };
    return {ask(u"agent-ask:a"_s, u"%1"_s), ask(u"agent-ask:b"_s, u"%2"_s)};
}

// Both questions are included whatever the roster holds; a test whose roster lacks %2 therefore
// sees only the one for %1.
QByteArray askReply()
{
    return QJsonDocument(QJsonObject{{"asks"_L1, askArray()}}).toJson(QJsonDocument::Compact);
}

// Takes the questions through the same reader as a reply from the relay, for tests that put them
// into the store directly.
QList<TerminalViewerCore::AgentAsk> askList()
{
    QList<TerminalViewerCore::AgentAsk> asks;
    for (const QJsonValue &wire : askArray())
        asks.append(*TerminalViewerCore::AgentAskWire::read(wire));
    return asks;
}

/// Turns the event loop until `count` listings arrived or `timeoutMs` passed.
bool waitForListings(const FakeRelay &relay, int count, int timeoutMs)
{
    // `count` is a total since the relay started, not a number of new listings. To wait for two
    // more, a caller passes listings(relay) + 2.
    return QTest::qWaitFor([&] { return listings(relay) >= count; }, timeoutMs);
}

// `resolved` is the daemon the relay says it answered for. Without a value the header is left out,
// which the model must treat as a failure and not as its own daemon.
FakeRelay::Reply roster(const QJsonArray &panes, std::optional<QByteArray> resolved)
{
    FakeRelay::Reply reply{200, QJsonDocument(panes).toJson(QJsonDocument::Compact), {}, {}};
    if (resolved)
        reply.headers.append({"X-Resolved-Daemon-Id", *resolved});
    return reply;
}

// Gives each state a word, so a whole history can be compared as one list. Only reconnecting
// carries a number, its attempt.
QString describe(ConnectionState state)
{
    switch (state.kind) {
    case ConnectionState::Kind::Idle:
        return u"idle"_s;
    case ConnectionState::Kind::Connecting:
        return u"connecting"_s;
    case ConnectionState::Kind::Connected:
        return u"connected"_s;
    case ConnectionState::Kind::Reconnecting:
        return u"reconnecting %1"_s.arg(state.attempt);
    case ConnectionState::Kind::Unavailable:
        return u"unavailable"_s;
    }
    return {};
}

/// The daemon's tmux source choice, as the test sets it.
class ScriptedTmuxSources : public TmuxSourceSettingsModel
{
public:
    QString currentSource() const override { return m_source; }
    QList<TmuxSourceCandidate> candidates() const override { return {}; }
    bool isRefreshing() const override { return false; }
    bool isSwitching() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    QCoro::Task<> refreshSources(std::stop_token) override { co_return; }
    QCoro::Task<bool> switchSource(QString source) override
    {
        set(source);
        co_return true;
    }
    /// Announces a change even when the source stays.
    void set(const QString &source)
    {
        // Stored before the signal goes out, so a listener that reads currentSource in its slot
        // already gets the new one.
        m_source = source;
        emit changed();
    }

private:
    QString m_source = u"vaskel"_s;
};

/// A model viewing remote daemon 7 through `relay`, with short pauses that record their length.
struct RemoteViewer
{
    // `defaultsFile` lets two viewers, one after the other, share their stored preferences;
    // without it they go into the viewer's own temporary folder and end with it.
    explicit RemoteViewer(FakeRelay &relay, QString defaultsFile = {})
    {
        // Set before the model is built, so the model finds a remote machine as its target from
        // the start.
        machines.setTarget(MachineTarget::remote(7, u"B"_s));
        TerminalViewerEnvironment env;
        // The environment holds plain pointers to members of this struct. They are declared ahead
        // of `model`, so they are destroyed after it.
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = std::make_shared<DesktopIsolationCore::Defaults>(
            defaultsFile.isEmpty() ? dir.filePath(u"d.ini"_s) : defaultsFile);
        const QUrl base = relay.baseUrl();
        env.relayBaseUrl = [base] { return base; };
        env.relayBearer = [](const QUrl &) { return std::optional<QString>(u"tok"_s); };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return false; };
        // Records the pause the model asked for and then waits only 20 ms. A poll pause of 2000 ms
        // is thus seen as 2000 in `sleeps` while the test runs a hundred times faster.
        env.sleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            sleeps.append(duration);
            return TerminalViewerCore::sleepFor(20ms, stop);
        };
        // The question feed has its own list, so its growing pauses do not mix with the steady
        // ones of the roster poll.
        env.askSleep = [this](std::chrono::milliseconds duration, std::stop_token stop) {
            askSleeps.append(duration);
            return TerminalViewerCore::sleepFor(20ms, stop);
        };
        env.askPreferences = env.defaults;
        env.badges = &badges;
        env.relaySettings = &relaySettings;
        env.demoPreset = [] { return false; };
        env.typography = &typography;
        env.tmuxSources = &tmuxSources;
        // Built before the model, which gets a plain pointer to it, and on the same defaults, so
        // it is stored in the same file.
        history = std::make_unique<ComposerDeliveryHistory>(env.defaults);
        env.deliveryHistory = history.get();
        // No test creates the socket none.sock, so the client for this computer has nothing to
        // talk to and what the tests see comes from the relay.
        model = std::make_unique<TerminalViewerModel>(
            ControlPlaneCore::ControlPlaneClient(dir.filePath(u"none.sock"_s), std::nullopt, 1s),
            &session, env);
        // Notes each state at the moment it is announced. The model is also the context object, so
        // the connection ends with it.
        QObject::connect(model.get(), &TerminalViewerModel::remoteConnectionChanged, model.get(),
                         [this] { connections.append(describe(model->remoteConnection())); });
    }

    /// The model's stopped tasks resume on the event loop to end: let them.
    ~RemoteViewer()
    {
        // The model goes first, while the members its tasks may still use are alive; those are
        // destroyed only after this body ends.
        model.reset();
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    /// Shows the viewer once the chosen machine is applied, so no local watch starts first.
    void show()
    {
        // When the wait fails, the macro returns from show() only: the viewer is then never
        // started and the caller's next wait fails.
        QTRY_VERIFY_WITH_TIMEOUT(model->remoteSource(), kWaitMs);
        model->setTerminalSurfaceActive(true);
        model->start(false);
    }

    // Declared first and so removed last, after everything that may have a file in it.
    QTemporaryDir dir;
    QNetworkAccessManager session;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    QList<std::chrono::milliseconds> sleeps;
    QList<std::chrono::milliseconds> askSleeps;
    SidebarBadgeCounts badges;
    RelaySettings relaySettings;
    BrivaneUI::DesktopTypography typography;
    ScriptedTmuxSources tmuxSources;
    QList<QString> connections;
    std::unique_ptr<ComposerDeliveryHistory> history;
    std::unique_ptr<TerminalViewerModel> model;
};

/// Runs `task` to its end under a deadline; absent when it did not end in time.
template <typename T> std::optional<T> finish(QCoro::Task<T> task)
{
    // Stays absent until the task ends, so a caller that compares with std::optional(false) can
    // tell a refusal from a task that never finished.
    std::optional<T> out;
    bool done = false;
    // The coroutine reads its captures from the lambda object, so the lambda needs a name that
    // lives on while the task runs; called as a temporary, it would leave the coroutine with dead
    // captures.
    auto runner = [&]() -> QCoro::Task<> {
        out = co_await std::move(task);
        done = true;
    };
    // A QCoro task starts at the call and runs to its first suspension, so a task that never
    // suspends is done before the wait begins.
    const QCoro::Task<> running = runner();
    if (!QTest::qWaitFor([&] { return done; }, kWaitMs))
        return std::nullopt;
    return out;
}

/// Runs `task` to its end under a deadline; false when it did not end in time.
bool finish(QCoro::Task<> task)
{
    // The overload for tasks without a value has only this flag to report; true says that the task
    // ended, not that it achieved anything.
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    const QCoro::Task<> running = runner();
    return QTest::qWaitFor([&] { return done; }, kWaitMs);
}

/// A relay for daemon 7 with one pane, whose send and send-status answers the test picks.
struct DeliveryRelay
{
    // The handler reads the fields below at each request, so a test may change an answer between
    // two sends. It also holds `this`, so the struct must not move.
    DeliveryRelay()
    {
        relay.setHandler(
            [this](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
                const QByteArray path = request.path();
                if (path == "/api/panes")
                    return roster({pane(u"%1"_s)}, "7");
                if (path == "/api/send") {
                    // Notes the id of each send in order, which lets a test see whether a retry
                    // went out under the old id or a new one.
                    sentIds.append(QJsonDocument::fromJson(request.body)
                                       .object()
                                       .value("clientRequestId"_L1)
                                       .toString());
                    return FakeRelay::Reply{sendStatus, R"({"ok":true})", {}, {}};
                }
                if (path == "/api/send-status") {
                    // An empty list here proves that the model did not ask for the fate of a send.
                    statusQueries.append(request.query());
                    return FakeRelay::Reply{stateStatus, stateBody, {}, {}};
                }
                if (path == "/api/pane/input-state") {
                    ++reports;
                    return reportReply;
                }
                // All other requests, the pane's screen among them, get a screen that shows a bare
                // prompt.
                return FakeRelay::Reply{200, R"({"content":"$ "})", {}, {}};
            });
    }

    FakeRelay relay;
    int sendStatus = 200;
    int stateStatus = 200;
    // By default a send ends as confirmed; a test replaces this for the other outcomes.
    QByteArray stateBody = R"({"state":"committed"})";
    QList<QString> sentIds;
    QList<QByteArray> statusQueries;
    // How often the model reported a submit through /api/pane/input-state.
    int reports = 0;
    FakeRelay::Reply reportReply{200, R"({"ok":true})", {}, {}};
};

/// Turns the event loop until everything queued before the call has run.
void settle()
{
    // The marker is posted to the end of the queue, so it runs after what was posted before.
    // Events that those post in turn come later still, which is why some tests call this twice.
    bool reached = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
    QVERIFY(QTest::qWaitFor([&reached] { return reached; }, kWaitMs));
}

} // namespace

// In the tests the relay is declared before the viewer and so outlives it. That matters because
// the viewer's destructor turns the event loop, in which the relay may still be called.
class TerminalViewerModelTest : public QObject
{
    Q_OBJECT

private slots:
    void aRemovalIsOfferedForPlainTerminalsOfThisComputer_data()
    {
        QTest::addColumn<QString>("windowKind"); // empty: none
        QTest::addColumn<QString>("crewId");     // empty: none
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("offered");
        QTest::newRow("plain terminal") << u"terminal"_s << QString() << false << true;
        QTest::newRow("group window") << u"group"_s << QString() << false << true;
        QTest::newRow("crew pane") << u"crew"_s << u"c1"_s << false << false;
        // A crew id is enough to withhold the removal, even when the window's kind alone would
        // allow it.
        QTest::newRow("crew id in a terminal window") << u"terminal"_s << u"c1"_s << false << false;
        QTest::newRow("no window kind") << QString() << QString() << false << false;
        // The machine makes no difference: a plain terminal is offered and a crew pane is not,
        // here as there.
        QTest::newRow("another machine's terminal") << u"terminal"_s << QString() << true << true;
        QTest::newRow("another machine's crew pane") << u"crew"_s << u"c1"_s << true << false;
    }

    void aRemovalIsOfferedForPlainTerminalsOfThisComputer()
    {
        QFETCH(QString, windowKind);
        QFETCH(QString, crewId);
        QFETCH(bool, remote);
        QFETCH(bool, offered);
        FakeRelay relay;
        RemoteViewer viewer(relay);
        // The viewer starts out aimed at daemon 7, so only the cases for this computer have to
        // change the target.
        if (!remote)
            viewer.machines.setTarget(MachineTarget::thisMac());
        if (remote)
            QTRY_VERIFY_WITH_TIMEOUT(viewer.model->remoteSource(), kWaitMs);
        // The model takes a new target over on a later turn of the event loop; until then it would
        // judge the pane for the wrong machine.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->appliedMachine().isLocal(), !remote, kWaitMs);
        ControlPlaneCore::PaneEntry entry;
        entry.paneId = u"%4"_s;
        entry.windowId = u"@2"_s;
        entry.windowName = u"shell"_s;
        if (!windowKind.isEmpty())
            entry.windowKind = windowKind;
        if (!crewId.isEmpty())
            entry.crewId = crewId;
        // The entry goes straight into the list. The viewer is never started here, so no poll
        // replaces it.
        viewer.model->paneList().apply({entry});
        QSignalSpy held(viewer.model.get(), &TerminalViewerModel::terminalRemovalChanged);
        QCOMPARE(viewer.model->offersTerminalRemoval(u"%4"_s), offered);
        // A pane that is not in the list is never offered.
        QVERIFY(!viewer.model->offersTerminalRemoval(u"%9"_s));
        DesktopTerminalRemoval *removal = viewer.model->beginTerminalRemoval(u"%4"_s);
        QCOMPARE(removal != nullptr, offered);
        // Holds in both cases: the model keeps the removal it returned, or none when it returned
        // null.
        QCOMPARE(viewer.model->terminalRemoval(), removal);
        // A refused request must not announce a change, since nothing is held.
        QCOMPARE(held.size(), offered ? 1 : 0);
        if (!removal)
            return;
        QCOMPARE(removal->windowId(), std::optional(u"@2"_s));
        // The window's name and the pane id, as the user is to recognise the terminal.
        QCOMPARE(removal->identity(), u"shell · %4"_s);
        // One at a time: none is offered while one is held; clearing it lets it go.
        QVERIFY(!viewer.model->offersTerminalRemoval(u"%4"_s));
        QVERIFY(!viewer.model->beginTerminalRemoval(u"%4"_s));
        // Watches the object without owning it, to see that the model really deletes it.
        QPointer<DesktopTerminalRemoval> gone(removal);
        viewer.model->setTerminalRemoval(nullptr);
        // One signal for taking the removal and one for clearing it; the second attempt in between
        // was turned down and added none.
        QCOMPARE(held.size(), 2);
        // The object may be deleted on a later turn of the event loop, so its end is waited for.
        QTRY_VERIFY(!gone);
        QVERIFY(viewer.model->offersTerminalRemoval(u"%4"_s));
    }

    void anotherMachinesTerminalIsRemovedThroughTheRelay_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("shown");
        QTest::newRow("removed") << QByteArray(R"({"ok":true})") << true
                                 << LanguageManager::localized("terminal.remove.removed")
                                        .arg(u"main · %4"_s);
        // Both answers come with status 200, so it is the "ok" in the body that must decide, and
        // the daemon's own error text is what the user sees.
        QTest::newRow("the daemon refuses")
            << QByteArray(R"({"ok":false,"error":"no pane %4"})") << false << u"no pane %4"_s;
    }

    void anotherMachinesTerminalIsRemovedThroughTheRelay()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, applied);
        QFETCH(QString, shown);
        FakeRelay relay;
        QList<QJsonObject> kills;
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes") {
                // The common pane entry has no window kind, and without one no removal is offered.
                QJsonObject entry = pane(u"%4"_s);
                entry.insert("windowKind"_L1, "terminal"_L1);
                return roster({entry}, "7");
            }
            if (request.path() == "/api/window/kill") {
                kills.append(QJsonDocument::fromJson(request.body).object());
                return FakeRelay::Reply{200, answer, {}, {}};
            }
            return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.model->setTerminalSurfaceActive(true);
        viewer.model->start(false);
        // The removal can only be offered once the first listing has brought the pane.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->paneList().contains(u"%4"_s), kWaitMs);
        QVERIFY(viewer.model->offersTerminalRemoval(u"%4"_s));
        DesktopTerminalRemoval *removal = viewer.model->beginTerminalRemoval(u"%4"_s);
        QVERIFY(removal);
        // The model may delete the removal while the event loop turns in the waits below, so it is
        // looked at through a pointer that turns null.
        QPointer<DesktopTerminalRemoval> held(removal);
        // The check reads the other machine's fresh list.
        removal->prepare();
        // Confirming has to wait for the check to succeed, as only a ready removal may go ahead.
        QTRY_VERIFY_WITH_TIMEOUT(held && held->ready(), kWaitMs);
        removal->confirm();
        // Also stops waiting if the object disappears, so that case fails at once at the check on
        // `held` below and not after the full deadline.
        QTRY_VERIFY_WITH_TIMEOUT(!held || !held->busy(), kWaitMs);
        // Only the pane goes, on the machine it is on.
        QCOMPARE(kills, (QList<QJsonObject>{QJsonObject{
                            {"daemonId"_L1, 7}, {"paneId"_L1, "%4"_L1}, {"scope"_L1, "pane"_L1}}}));
        QVERIFY(held);
        QCOMPARE(held->applied(), applied);
        // The text of a success is in result() and that of a failure in error().
        QCOMPARE(applied ? held->result() : held->error(), std::optional(shown));
        viewer.model->stop();
    }

    void remotePollCountsFailuresAndNeverAppliesAnotherDaemon()
    {
        FakeRelay relay;
        // Five replies in order: a 500 gives "reconnecting 1", a list without its daemon named
        // "reconnecting 2", a list of daemon 99 "unavailable", the list of daemon 7 "connected",
        // and the 502 "reconnecting 1", so a success sets the count of failures back.
        QList<FakeRelay::Reply> script{
            {500, R"({"error":"boom"})", {}, {}}, roster({pane(u"%1"_s)}, std::nullopt),
            roster({pane(u"%1"_s)}, "99"),        roster({pane(u"%1"_s), pane(u"%2"_s)}, "7"),
            {502, R"({"error":"down"})", {}, {}},
        };
        relay.setHandler(
            [&script](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
                if (request.path() != "/api/panes")
                    return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
                // The sixth listing is left without an answer. The poll then hangs there, so the
                // numbers compared below cannot move on.
                if (script.isEmpty())
                    return std::nullopt;
                return script.takeFirst();
            });
        RemoteViewer viewer(relay);
        // Adds up the panes present at each change before "connected" was announced. It stays 0
        // only if the two unusable lists are never applied and the state is announced ahead of the
        // good one.
        int panesSeenBeforeDaemon7 = 0;
        QObject::connect(&viewer.model->paneList(),
                         &TerminalViewerCore::PaneListStore::panesChanged, viewer.model.get(), [&] {
                             if (!viewer.connections.contains(u"connected"_s))
                                 panesSeenBeforeDaemon7 += viewer.model->paneList().panes().size();
                         });
        viewer.show();

        QTRY_COMPARE_WITH_TIMEOUT(listings(relay), 6, kWaitMs);
        QCOMPARE(viewer.connections,
                 (QList<QString>{u"connecting"_s, u"reconnecting 1"_s, u"reconnecting 2"_s,
                                 u"unavailable"_s, u"connected"_s, u"reconnecting 1"_s}));
        QCOMPARE(panesSeenBeforeDaemon7, 0);
        // The panes of the fourth reply are still here after the 502: one failure does not empty
        // the list.
        QCOMPARE(viewer.model->paneList().orderedPaneIds(), (QList<QString>{u"%1"_s, u"%2"_s}));
        // With no choice remembered, the first pane of the roster is selected.
        QCOMPARE(viewer.model->selectedPaneId(), std::optional<QString>(u"%1"_s));
        QCOMPARE(relay.requests().first().target, QByteArray("/api/panes?daemonId=7"));
        QCOMPARE(relay.requests().first().header("Authorization"), QByteArray("Bearer tok"));
        // The pause stays at 2000 ms after failures too; the roster poll does not back off as the
        // question stream does.
        for (const auto sleep : viewer.sleeps)
            QCOMPARE(sleep, 2000ms);
    }

    void notAuthenticatedEndsThePollSignedOut()
    {
        FakeRelay relay;
        int answered = 0;
        relay.setHandler(
            [&answered](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
                if (request.path() != "/api/panes")
                    return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
                // The first listing succeeds and every later one is refused, so the sign-out hits
                // a viewer that already has a pane selected.
                if (answered++ == 0)
                    return roster({pane(u"%1"_s)}, "7");
                return FakeRelay::Reply{401, R"({"error":"unauthorized"})", {}, {}};
            });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->remoteSignedOut(), kWaitMs);
        QCOMPARE(viewer.model->selectedPaneId(), std::nullopt);
        QCOMPARE(viewer.model->state(), ViewerState::of(ViewerState::Kind::SignedOut));
        QVERIFY(viewer.model->awaitingPaneIds().isEmpty());
        // Two listings have come by now. With pauses of 20 ms, 300 ms would be ample for a third
        // if the poll still ran.
        QVERIFY(!waitForListings(relay, 3, 300));

        // Signing in again restarts the poll.
        viewer.account.markSignedIn(5);
        // The relay goes on refusing, so only the new listing itself shows that the poll was
        // started again.
        QVERIFY(waitForListings(relay, 3, kWaitMs));
    }

    void aListingInFlightIsDroppedWhenTheMachineChanges()
    {
        FakeRelay relay;
        relay.setHandler([](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.target.endsWith("daemonId=7"))
                return std::nullopt; // never answered while machine 7 is shown
            return roster({pane(u"%8"_s)}, "8");
        });
        RemoteViewer viewer(relay);
        // Keeps every roster the list went through, as a wrong one could be replaced before the
        // test looks.
        QList<QList<QString>> rosters;
        QObject::connect(&viewer.model->paneList(),
                         &TerminalViewerCore::PaneListStore::panesChanged, viewer.model.get(),
                         [&] { rosters.append(viewer.model->paneList().orderedPaneIds()); });
        viewer.show();
        // From here on a request for machine 7 is open, which is the case this test is about.
        QVERIFY(waitForListings(relay, 1, kWaitMs));

        viewer.model->selectMachine(MachineTarget::remote(8, u"C"_s));
        // Choosing a machine in the viewer writes it to the shared store at once.
        QCOMPARE(viewer.machines.target(), MachineTarget::remote(8, u"C"_s));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->paneList().orderedPaneIds(),
                                  QList<QString>{u"%8"_s}, kWaitMs);
        QCOMPARE(viewer.model->appliedMachine().id, 8);
        QCOMPARE(viewer.model->remoteSource()->target().daemonId, 8);
        // Between the machines the list may be empty, but it must never hold a pane that is not
        // from machine 8.
        for (const QList<QString> &ids : rosters)
            QVERIFY(ids.isEmpty() || ids == QList<QString>{u"%8"_s});

        // A rename only renames: the roster and the selection stay.
        const auto selected = viewer.model->selectedPaneId();
        // Machines are told apart by id, so the same id under another name must not start the
        // roster anew.
        viewer.model->applyMachine(MachineTarget::remote(8, u"C renamed"_s));
        QCOMPARE(viewer.model->appliedMachine().name, u"C renamed"_s);
        QCOMPARE(viewer.model->selectedPaneId(), selected);
        QCOMPARE(viewer.model->paneList().orderedPaneIds(), QList<QString>{u"%8"_s});

        // Back to this computer: the relay source goes and the local intervals return.
        viewer.model->selectMachine(MachineTarget::thisMac());
        // The source is gone when the call returns, with no turn of the event loop needed.
        QVERIFY(!viewer.model->remoteSource());
        // These two are the pauses for content of this computer, while a pane is running and while
        // it is idle.
        QCOMPARE(viewer.model->content().runningInterval(), 350ms);
        QCOMPARE(viewer.model->content().idleInterval(), 2000ms);
        QVERIFY(viewer.model->paneList().panes().isEmpty());
    }

    void adjacentStepsWrap_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("to");
        QTest::newRow("next") << u"%1"_s << 1 << u"%2"_s;
        // With three panes %1 is at place 0, and one step back from there is place 2, which is %3.
        QTest::newRow("before the first is the last") << u"%1"_s << -1 << u"%3"_s;
        QTest::newRow("after the last is the first") << u"%3"_s << 1 << u"%1"_s;
        // The pane has no place to count from, so the step ends at the first pane and not at the
        // second.
        QTest::newRow("a pane not in the roster steps to the first") << u"%9"_s << 1 << u"%1"_s;
        // From place 1 three steps lead to 4, which is place 1 again with three panes.
        QTest::newRow("a whole round") << u"%2"_s << 3 << u"%2"_s;
    }

    void adjacentStepsWrap()
    {
        QFETCH(QString, from);
        QFETCH(int, offset);
        QFETCH(QString, to);
        FakeRelay relay;
        // Every request gets the roster, the ones for content too; the test only needs the list of
        // panes.
        relay.answerAll(200,
                        QJsonDocument(QJsonArray{pane(u"%1"_s), pane(u"%2"_s), pane(u"%3"_s)})
                            .toJson(QJsonDocument::Compact),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->paneList().panes().size(), 3, kWaitMs);
        viewer.model->selectPane(from, PaneSelectionReason::UserOpen);
        viewer.model->selectAdjacentPane(offset);
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(to));
        // A step counts as the user's own choice, so it is remembered and recorded like a pane
        // that was clicked.
        QCOMPARE(viewer.model->persistedSelectedPaneId(), std::optional(to));
        QCOMPARE(BrivaneCore::TerminalOpenSample::reasonForPane(to), u"user_open"_s);
    }

    void theSelectionSurvivesANewModel()
    {
        FakeRelay relay;
        relay.answerAll(
            200,
            QJsonDocument(QJsonArray{pane(u"%1"_s), pane(u"%2"_s)}).toJson(QJsonDocument::Compact),
            {{"X-Resolved-Daemon-Id", "7"}});
        // Belongs to the test and not to a viewer, so the preferences outlive the first one.
        QTemporaryDir dir;
        const QString prefs = dir.filePath(u"prefs.ini"_s);
        {
            // The inner block destroys this viewer before the second is built, so the two never
            // use the file at the same time.
            RemoteViewer first(relay, prefs);
            first.show();
            QTRY_COMPARE_WITH_TIMEOUT(first.model->selectedPaneId(), std::optional(u"%1"_s),
                                      kWaitMs);
            // The quiet first choice is not remembered; the user's is.
            QCOMPARE(first.model->persistedSelectedPaneId(), std::nullopt);
            // The choice must be %2: the first pane would be selected anyway and prove nothing
            // about the memory.
            first.model->selectPane(u"%2"_s, PaneSelectionReason::UserOpen);
        }
        RemoteViewer second(relay, prefs);
        second.show();
        QTRY_COMPARE_WITH_TIMEOUT(second.model->selectedPaneId(), std::optional(u"%2"_s), kWaitMs);
        // The remembered pane was opened because the viewer appeared, not by the user, although
        // the first viewer had recorded a user's choice for the same pane.
        QCOMPARE(BrivaneCore::TerminalOpenSample::reasonForPane(u"%2"_s), u"surface_created"_s);
        QCOMPARE(second.model->persistedSelectedPaneId(), std::optional(u"%2"_s));
        QCOMPARE(second.model->selectedPaneLabel(), std::optional(u"pane %2"_s));
    }

    void aNewTmuxServerUnderTheSelectionIsReported()
    {
        FakeRelay relay;
        // The handler holds this by reference, so a change below shows in the very next listing.
        QString epoch = u"100-1"_s;
        relay.setHandler([&epoch](const FakeRelay::Request &) -> std::optional<FakeRelay::Reply> {
            return roster({pane(u"%1"_s, epoch), pane(u"%2"_s, epoch)}, "7");
        });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        QCOMPARE(viewer.model->selectedTmuxEpoch(), std::optional(u"100-1"_s));

        // Both pane ids stay while the epoch changes. A tmux server hands out its ids from the
        // start, so the same %1 now names another terminal, and the selection must not carry over
        // by id alone.
        epoch = u"200-2"_s;
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->terminalSourceChanged(), kWaitMs);
        QCOMPARE(viewer.model->selectedPaneId(), std::nullopt);
        // No pane is chosen by itself, and one outside the roster cannot be chosen.
        QVERIFY(waitForListings(relay, listings(relay) + 2, kWaitMs));
        QCOMPARE(viewer.model->selectedPaneId(), std::nullopt);
        viewer.model->selectPane(u"%9"_s, PaneSelectionReason::UserOpen);
        QCOMPARE(viewer.model->selectedPaneId(), std::nullopt);
        // Choosing a pane of the new roster accepts the new server: it clears the notice and takes
        // over the new epoch.
        viewer.model->selectPane(u"%2"_s, PaneSelectionReason::UserOpen);
        QVERIFY(!viewer.model->terminalSourceChanged());
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(u"%2"_s));
        QCOMPARE(viewer.model->selectedTmuxEpoch(), std::optional(u"200-2"_s));
    }

    void headerConnectionFollowsTheTransportOfTheSelectedPane()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        // Either kind will do, since the content is the same for both; what matters is that the
        // pane's stream has begun.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->state().kind == ViewerState::Kind::StreamingIdle ||
                                     viewer.model->state().kind ==
                                         ViewerState::Kind::StreamingRunning,
                                 kWaitMs);
        const auto pane1 = std::optional(u"%1"_s);
        // Another machine's identity, and one without the daemon id, are ignored.
        viewer.model->updateHeaderTransport({u"%1"_s, std::nullopt, std::nullopt},
                                            TerminalHeaderConnection::Quiet);
        viewer.model->updateHeaderTransport({u"%1"_s, 8, std::nullopt},
                                            TerminalHeaderConnection::Quiet);
        // Dot is the value without a transport. Had one of the two reports above been taken, it
        // would be Quiet.
        QCOMPARE(viewer.model->headerConnection(pane1), TerminalHeaderConnection::Dot);
        // This one names both the selected pane and daemon 7, the applied machine, so it counts.
        viewer.model->updateHeaderTransport({u"%1"_s, 7, std::nullopt},
                                            TerminalHeaderConnection::Quiet);
        QCOMPARE(viewer.model->headerConnection(pane1), TerminalHeaderConnection::Quiet);
        // With no pane given, the transport held for %1 must not be used.
        QCOMPARE(viewer.model->headerConnection(std::nullopt), TerminalHeaderConnection::Dot);
        // A bound inbox manager never shows its own connection.
        viewer.model->updateHeaderTransport({u"%1"_s, 7, u"inbox"_s},
                                            TerminalHeaderConnection::Reconnecting);
        QCOMPARE(viewer.model->headerConnection(pane1), TerminalHeaderConnection::Dot);
        // A new selection forgets the transport.
        viewer.model->selectPane(std::nullopt, PaneSelectionReason::UserOpen);
        QCOMPARE(viewer.model->headerTransport(), std::nullopt);
    }

    void remoteSendTakesTheRelaysSendStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // What submitComposer returns. Of these rows only "refused" gives false.
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<MessageDeliveryDisposition>("fate");
        QTest::newRow("committed") << 200 << QByteArray(R"({"state":"committed"})") << true
                                   << MessageDeliveryDisposition::Confirmed;
        QTest::newRow("queued") << 200 << QByteArray(R"({"state":"queued"})") << true
                                << MessageDeliveryDisposition::Queued;
        QTest::newRow("refused") << 200 << QByteArray(R"({"state":"refused"})") << false
                                 << MessageDeliveryDisposition::Refused;
        QTest::newRow("uncertain") << 200 << QByteArray(R"({"state":"uncertain"})") << true
                                   << MessageDeliveryDisposition::Unknown;
        // The send itself was taken with 200, so a relay that cannot name the message leaves its
        // fate unknown and does not make it a failure.
        QTest::newRow("unknown id") << 404 << QByteArray(R"({"error":"not_found"})") << true
                                    << MessageDeliveryDisposition::Unknown;
        // A word the model does not know must not be read as a success or a refusal, however clear
        // it sounds.
        QTest::newRow("a state it does not know") << 200 << QByteArray(R"({"state":"delivered"})")
                                                  << true << MessageDeliveryDisposition::Unknown;
    }

    void remoteSendTakesTheRelaysSendStatus()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, delivered);
        QFETCH(MessageDeliveryDisposition, fate);
        DeliveryRelay scripted;
        scripted.stateStatus = status;
        scripted.stateBody = body;
        RemoteViewer viewer(scripted.relay);
        // Connected before the viewer starts, so that no request for a refresh can be missed.
        QSignalSpy refreshes(viewer.model.get(), &TerminalViewerModel::ownerConversationNeedsRefresh);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        // A message can only be sent once nothing blocks the composer, which takes a little longer
        // than the selection.
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kWaitMs);

        // The white space around the text is cut off before sending, as the stored message below
        // shows; the blank inside stays.
        QCOMPARE(finish(viewer.model->submitComposer(u"  hello there \n"_s)), delivered);
        // One attempt makes one entry, whatever its outcome.
        QCOMPARE(viewer.history->messages().size(), 1);
        const ComposerDelivery sent = viewer.history->messages().first();
        QCOMPARE(sent.text, u"hello there"_s);
        QCOMPARE(sent.disposition, fate);
        QCOMPARE(sent.scope.daemonID, std::optional<qint64>(7));
        // The relay gets the id in capitals and without braces. The send, the status query and the
        // history entry must all name the same one, or the answer could not be matched to the
        // message.
        const QString id = sent.id.toString(QUuid::WithoutBraces).toUpper();
        QCOMPARE(scripted.sentIds, QList<QString>{id});
        QCOMPARE(scripted.statusQueries, QList<QByteArray>{"entry_uuid=" + id.toLatin1()});
        // Only the refused message leaves an error; an unknown fate is not shown as one.
        QCOMPARE(viewer.model->composerError().has_value(), !delivered);
        if (delivered && fate != MessageDeliveryDisposition::Refused) {
            // A message that went out is reported once to the relay, and that report leads to one
            // request to reload the conversation of daemon 7.
            QTRY_COMPARE_WITH_TIMEOUT(scripted.reports, 1, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(refreshes.size(), 1, kWaitMs);
            QCOMPARE(refreshes.first().first().toLongLong(), 7);
        }
    }

    void onlyASubmitReportTheRelayTakesAsksForARefresh_data()
    {
        QTest::addColumn<FakeRelay::Reply>("reply");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("taken") << FakeRelay::Reply{200, R"({"ok":true})", {}, {}} << 1;
        QTest::newRow("turned down") << FakeRelay::Reply{200, R"({"ok":false})", {}, {}} << 0;
        // A reply without the "ok" field counts as not taken, just as ok = false does, in spite of
        // its status 200.
        QTest::newRow("no verdict") << FakeRelay::Reply{200, R"({})", {}, {}} << 0;
        QTest::newRow("the relay failing")
            << FakeRelay::Reply{500, R"({"error":"boom"})", {}, {}} << 0;
        QTest::newRow("the connection dropped") << FakeRelay::Reply{200, {}, {}, QByteArray()} << 0;
    }

    void onlyASubmitReportTheRelayTakesAsksForARefresh()
    {
        QFETCH(FakeRelay::Reply, reply);
        QFETCH(int, refreshes);
        DeliveryRelay scripted;
        scripted.reportReply = reply;
        RemoteViewer viewer(scripted.relay);
        QSignalSpy asked(viewer.model.get(), &TerminalViewerModel::ownerConversationNeedsRefresh);
        // This object is shared by the whole process, so the spy counts only what is posted from
        // here on.
        QSignalSpy posted(&OwnerConversationRefreshRequests::shared(),
                          &OwnerConversationRefreshRequests::requested);
        // For rows that expect no refresh there is no signal to wait for. The end of the report's
        // request gives the test a fixed point after which one would have to come.
        bool reportAnswered = false;
        QObject::connect(&viewer.session, &QNetworkAccessManager::finished, &viewer.session,
                         [&reportAnswered](QNetworkReply *finished) {
                             if (finished->url().path() == "/api/pane/input-state"_L1)
                                 reportAnswered = true;
                         });
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kWaitMs);

        QCOMPARE(finish(viewer.model->submitComposer(u"hello"_s)), std::optional(true));
        QTRY_VERIFY_WITH_TIMEOUT(reportAnswered, kWaitMs);
        // The answer is handled in steps: the first turn runs what the finished request has
        // queued, and the second runs what that has queued in turn.
        settle();
        settle();
        // The model's own signal and the shared request must agree, so neither can fire without
        // the other.
        QCOMPARE(asked.size(), refreshes);
        // The owner conversation of daemon 7, and only that one, is asked to reload.
        QCOMPARE(posted.size(), refreshes);
        if (refreshes) {
            QCOMPARE(asked.first().first().toLongLong(), 7);
            // The id travels as a QVariant inside the signal's argument. Its type is checked too,
            // because a QVariant of another integer type could still convert to the same number.
            QCOMPARE(posted.first().first().value<QVariant>().typeId(), QMetaType::LongLong);
            QCOMPARE(posted.first().first().value<QVariant>().toLongLong(), 7);
        }
    }

    void anotherAccountIdRestartsTheQuestionFeed()
    {
        FakeRelay relay;
        bool otherAccount = false;
        // The stream of this relay is empty and ends at once, so the feed keeps asking for a new
        // one; the count of streams therefore grows while a feed runs.
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return roster({pane(u"%1"_s), pane(u"%2"_s)}, "7");
            // The new account's questions cannot be had: only the restart drops the old ones.
            if (request.path() == "/api/agent-asks/pending")
                return otherAccount ? FakeRelay::Reply{500, R"({"error":"boom"})", {}, {}}
                                    : FakeRelay::Reply{200, askReply(), {}, {}};
            if (request.path() == "/api/pane-status")
                return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
            return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.account.markSignedIn(42);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->agentAskCards().size(), 2, kWaitMs);
        // Kept to compare identities: another source means that the feed was started again.
        const auto before = viewer.model->agentAskSource();
        QVERIFY(before);

        // The relay names another account; no sign-in is announced.
        QSignalSpy signIns(&viewer.account, &AccountSession::accountDidSignIn);
        // Switched before the account changes, so the restarted feed already meets the failing
        // answer.
        otherAccount = true;
        viewer.account.setAccountID(43);
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->agentAskSource() != before, kWaitMs);
        QVERIFY(viewer.model->agentAskSource());
        // The old account's questions must go with its source. As no list can be fetched for the
        // new account, nothing else could have removed them.
        QVERIFY(viewer.model->agentAskCards().isEmpty());
        QVERIFY(viewer.model->agentAskCountsByPane().isEmpty());
        QCOMPARE(signIns.size(), 0);
        // Taken after the restart, so a higher count can only come from a stream asked for later.
        const int streams = questionStreams(relay);
        QTRY_VERIFY_WITH_TIMEOUT(questionStreams(relay) > streams, kWaitMs);

        // The same id again restarts nothing.
        const auto after = viewer.model->agentAskSource();
        // The source must stay the same one after a full turn of the event loop.
        viewer.account.setAccountID(43);
        settle();
        QCOMPARE(viewer.model->agentAskSource(), after);
    }

    void composerRecallKeepsOnlyLivePanes()
    {
        FakeRelay relay;
        bool shrunk = false;
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return shrunk ? roster({pane(u"%1"_s)}, "7")
                              : roster({pane(u"%1"_s), pane(u"%2"_s)}, "7");
            return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->paneList().orderedPaneIds().size(), 2, kWaitMs);
        // The text is kept without the white space around it.
        viewer.model->recordComposerRecall(u"%1"_s, u"  first \n"_s);
        viewer.model->recordComposerRecall(u"%2"_s, u"second"_s);
        // The same text twice in a row is stored once, so the list for %2 holds a single entry.
        viewer.model->recordComposerRecall(u"%2"_s, u"second"_s);
        QCOMPARE(viewer.model->composerRecall().historyByPane.value(u"%1"_s),
                 QStringList{u"first"_s});
        QCOMPARE(viewer.model->composerRecall().historyByPane.value(u"%2"_s),
                 QStringList{u"second"_s});
        shrunk = true;
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->paneList().orderedPaneIds().size(), 1, kWaitMs);
        // The history of %2 goes as soon as its pane leaves the roster; that of %1 is not touched.
        QCOMPARE(viewer.model->composerRecall().historyByPane.keys(), QList<QString>{u"%1"_s});
    }

    void theOwnerInputViewChangesOnlyFromTheExpectedOne_data()
    {
        QTest::addColumn<QString>("current"); // empty: none
        QTest::addColumn<QString>("next");    // empty: none
        QTest::addColumn<QString>("expected"); // empty: not given
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("announced");
        QTest::newRow("unconditional") << u"a"_s << u"b"_s << QString() << u"b"_s << 1;
        QTest::newRow("from the expected one") << u"a"_s << u"b"_s << u"a"_s << u"b"_s << 1;
        // The current id is "c" while the caller expects "a", so the change is turned down in
        // silence: the id stays and nothing is announced.
        QTest::newRow("from another one") << u"c"_s << u"b"_s << u"a"_s << u"c"_s << 0;
        QTest::newRow("while none reports") << QString() << u"b"_s << u"a"_s << QString() << 0;
        // Setting the id that is already there is no change and must not be announced.
        QTest::newRow("the same id") << u"a"_s << u"a"_s << QString() << u"a"_s << 0;
        // Giving up is a change to no id, and it too is bound to the expected one.
        QTest::newRow("given up by the expected one") << u"a"_s << QString() << u"a"_s
                                                      << QString() << 1;
    }

    void theOwnerInputViewChangesOnlyFromTheExpectedOne()
    {
        QFETCH(QString, current);
        QFETCH(QString, next);
        QFETCH(QString, expected);
        QFETCH(QString, after);
        QFETCH(int, announced);
        // The table cannot hold absent ids, so an empty text stands for them and is turned back
        // here.
        const auto id = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional(text);
        };
        FakeRelay relay;
        RemoteViewer viewer(relay);
        if (!current.isEmpty())
            QVERIFY(finish(viewer.model->setOwnerInputViewId(current)));
        QCOMPARE(viewer.model->ownerInputViewId(), id(current));
        // Connected after the starting id was set, so it counts only the change under test.
        QSignalSpy changed(viewer.model.get(), &TerminalViewerModel::ownerInputViewIdChanged);
        // Being finished says nothing about success: a change that is turned down ends normally
        // too.
        QVERIFY(finish(viewer.model->setOwnerInputViewId(id(next), id(expected))));
        QCOMPARE(viewer.model->ownerInputViewId(), id(after));
        QCOMPARE(changed.size(), announced);
    }

    void attachmentDeliveriesRunOneAfterAnother()
    {
        FakeRelay relay;
        RemoteViewer viewer(relay);
        QStringList log;
        // A delivery of file `name`: it begins a transfer, notes the error line it then shows,
        // waits for `gate` when given and fails when told to.
        const auto delivery = [&](QString name,
                                  std::shared_ptr<ControlPlaneCore::ResumeOnce<bool>> gate,
                                  bool fails) -> std::function<QCoro::Task<>()> {
            // The captures live in the function object and not in the coroutine, so the queue has
            // to keep the function until its delivery has ended.
            return [&log, &viewer, name, gate, fails]() -> QCoro::Task<> {
                // The id ties the later failure to this transfer, so a delivery cannot report an
                // error for another one.
                const QUuid generation = viewer.model->beginAttachmentTransfer(name);
                log.append(name + u" begins, showing "_s +
                           viewer.model->composerError().value_or(u"nothing"_s));
                if (gate)
                    co_await gate->wait();
                if (fails)
                    viewer.model->failAttachmentTransfer(generation, name + u" failed"_s);
                log.append(name + u" ends"_s);
            };
        };
        // Holds the first delivery open, which gives the second the chance to start too early if
        // the queue allowed it.
        auto gate = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
        viewer.model->queueAttachmentDelivery(delivery(u"a"_s, gate, true));
        viewer.model->queueAttachmentDelivery(delivery(u"b"_s, nullptr, false));
        // The count includes the delivery that is under way, not only the ones waiting.
        QCOMPARE(viewer.model->attachmentDeliveriesQueued(), 2);
        settle();
        // File b was queued and the event loop has turned, but b must not begin while a waits at
        // its gate.
        QCOMPARE(log, QStringList{u"a begins, showing nothing"_s});

        // The first failure of a series shows again when its next file begins.
        gate->resume(true);
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->attachmentDeliveriesQueued(), 0, kWaitMs);
        QCOMPARE(log, (QStringList{u"a begins, showing nothing"_s, u"a ends"_s,
                                   u"b begins, showing a failed"_s, u"b ends"_s}));

        // A new series forgets it.
        log.clear();
        // The queue had run empty, which ends a series, so this file starts with no error showing.
        viewer.model->queueAttachmentDelivery(delivery(u"c"_s, nullptr, false));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->attachmentDeliveriesQueued(), 0, kWaitMs);
        QCOMPARE(log, (QStringList{u"c begins, showing nothing"_s, u"c ends"_s}));
    }

    void anOlderConnectionValueNeverOvertakesANewerOne()
    {
        FakeRelay relay;
        RemoteViewer viewer(relay);
        // Lets what the start of the model has queued run first, so the spy sees only the two
        // values sent below.
        settle();
        QSignalSpy changed(viewer.model.get(), &TerminalViewerModel::connectionChanged);
        // Sent before the main loop turns: only the newest is taken, once.
        const auto subject = viewer.model->client().connectionState();
        subject->send(ConnectionState::reconnecting(1));
        subject->send(ConnectionState::connected());
        settle();
        // The model takes the value over on the event loop. Both sends come before it turns, so
        // "reconnecting" is passed over and a single change is announced.
        QCOMPARE(viewer.model->connection(), ConnectionState::connected());
        QCOMPARE(changed.size(), 1);
    }

    void anotherTmuxSourceDropsThePreviews()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        // A pane has a ticket only once it is known to the model, so the first roster is awaited.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->panePreviews().ticket(u"%1"_s), kWaitMs);
        // The preview is stored and looked up by this ticket and not by the pane id.
        const QUuid ticket = *viewer.model->panePreviews().ticket(u"%1"_s);
        viewer.model->panePreviews().store(QImage(4, 4, QImage::Format_RGB32), ticket);

        // A change that keeps the source keeps the previews.
        viewer.tmuxSources.set(u"vaskel"_s);
        settle();
        QVERIFY(viewer.model->panePreviews().value(ticket));
        viewer.tmuxSources.set(u"system"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->panePreviews().value(ticket), kWaitMs);
    }

    void anotherTerminalFontSizeFitsTheCanvasAgain()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        // Set before the viewer is shown, so the first number of columns belongs to a known size.
        viewer.typography.setTerminalSize(11);
        viewer.show();
        viewer.model->updateCanvasWidth(1200);
        const int columns = viewer.model->historyColumns();
        // Leaves room for the number to fall, without which the check below could not succeed.
        QVERIFY(columns > 1);
        viewer.typography.setTerminalSize(16);
        // The width stays at 1200 and the letters grow, so fewer columns fit. The width is not
        // sent again: the change of size alone must bring the new number.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->historyColumns() < columns, kWaitMs);
    }

    void aRefusedRemoteSendShowsItsErrorForSixSeconds()
    {
        DeliveryRelay scripted;
        // This is the answer to the send itself, unlike a state of "refused" that the relay names
        // later.
        scripted.sendStatus = 403;
        RemoteViewer viewer(scripted.relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kWaitMs);
        // Dropped so that the pause of 6000 ms found below must stem from the error of this send.
        viewer.sleeps.clear();

        QCOMPARE(finish(viewer.model->submitComposer(u"hello"_s)), std::optional(false));
        QCOMPARE(viewer.history->messages().first().disposition,
                 MessageDeliveryDisposition::Refused);
        // A refusal of the relay is not asked about.
        QVERIFY(scripted.statusQueries.isEmpty());
        QCOMPARE(viewer.model->composerError(),
                 std::optional(VaskelDesktop::LanguageManager::localized("managed_owner.delivery_refused")));
        // Ties the error line to the message in the history it is about, so a retry can find the
        // right attempt.
        QCOMPARE(viewer.model->composerErrorAttemptId(),
                 std::optional(viewer.history->messages().first().id));
        // The model asks for six seconds; in this fixture they pass in 20 ms, so the error is soon
        // gone.
        QVERIFY(viewer.sleeps.contains(6000ms));
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->composerError(), std::nullopt, kWaitMs);

        // The retry of a refused attempt goes out under a new id.
        scripted.sendStatus = 200;
        QCOMPARE(finish(viewer.model->retryLastComposerDelivery()), std::optional(true));
        QCOMPARE(scripted.sentIds.size(), 2);
        // The relay has settled the first id with a refusal, so the same text has to go out as a
        // new message.
        QVERIFY(scripted.sentIds.at(0) != scripted.sentIds.at(1));
        // Once confirmed, there is nothing to retry.
        QCOMPARE(finish(viewer.model->retryLastComposerDelivery()), std::optional(false));
        QCOMPARE(scripted.sentIds.size(), 2);
    }

    void aRetryOfAnOpenAttemptKeepsItsId()
    {
        DeliveryRelay scripted;
        // A queued message is still open: the relay has it, but its end is not known.
        scripted.stateBody = R"({"state":"queued"})";
        RemoteViewer viewer(scripted.relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kWaitMs);
        QCOMPARE(finish(viewer.model->submitComposer(u"hello"_s)), std::optional(true));
        QCOMPARE(finish(viewer.model->retryLastComposerDelivery()), std::optional(true));
        QCOMPARE(scripted.sentIds.size(), 2);
        // With the old id both requests name one message, and the history keeps one entry for it.
        // Only a refused attempt gets a new id.
        QCOMPARE(scripted.sentIds.at(0), scripted.sentIds.at(1));
        QCOMPARE(viewer.history->messages().size(), 1);
        // Blank text sends nothing and shows nothing.
        QCOMPARE(finish(viewer.model->submitComposer(u" \n "_s)), std::optional(false));
        QCOMPARE(scripted.sentIds.size(), 2);
        QCOMPARE(viewer.model->composerError(), std::nullopt);
        // A pane that left the roster is refused by name.
        QCOMPARE(finish(viewer.model->submitComposer(u"x"_s, u"%9"_s)), std::optional(false));
        QCOMPARE(viewer.model->composerError(),
                 std::optional(u"pane %9 is not a live pane in this window any more; the message "
                               u"was not sent"_s));
    }

    void filesForAnotherMachine_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Whether the file reaches the relay at all, which tells a refusal made here from one made
        // there.
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<std::optional<QString>>("error");
        const qint64 limit = TerminalViewerModel::kUploadLimitBytes;
        QTest::newRow("at the limit") << limit << 200 << QByteArray(R"({"ok":true,"paths":["/x"]})")
                                      << true << std::optional<QString>();
        // The size is checked before anything is sent. One byte more than the limit still rounds
        // to 3.0 MB, so the text shows the same figure for both.
        QTest::newRow("one byte over the limit, refused before the upload")
            << limit + 1 << 200 << QByteArray(R"({"ok":true})") << false
            << std::optional(u"The file is 3.0 MB, over the 3.0 MB upload limit."_s);
        // The relay may have a limit of its own, so a small file can still be refused for its
        // size; the status 413 gives that its own text.
        QTest::newRow("the relay's upload limit")
            << qint64(10) << 413 << QByteArray(R"({"error":"too big"})") << true
            << std::optional(u"macos.terminal_drop.error.exceeds_upload_limit"_s);
        QTest::newRow("a pane that is gone")
            << qint64(10) << 404 << QByteArray(R"({"error":"pane not found"})") << true
            << std::optional(u"macos.terminal_drop.error.pane_gone"_s);
        QTest::newRow("the relay failing")
            << qint64(10) << 500 << QByteArray(R"({"error":"unavailable"})") << true
            << std::optional(u"macos.terminal_drop.error.send_failed"_s);
    }

    void filesForAnotherMachine()
    {
        QFETCH(qint64, size);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, uploaded);
        QFETCH(std::optional<QString>, error);
        QTemporaryDir files;
        QFile file(files.filePath(u"notes.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Gives the file its length without writing any content.
        QVERIFY(file.resize(size));
        file.close();
        DeliveryRelay scripted;
        int uploads = 0;
        FakeRelay &relay = scripted.relay;
        // Replaces the handler of DeliveryRelay, so its fields for send and status answers have no
        // part in this test.
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return roster({pane(u"%1"_s)}, "7");
            if (request.path() == "/api/upload-file") {
                ++uploads;
                return FakeRelay::Reply{status, body, {}, {}};
            }
            return FakeRelay::Reply{200, R"({"content":"$ "})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->composerBlockedReason(), kWaitMs);
        // The transfer is begun first, since the insert needs its id to report progress and errors
        // to it.
        const QUuid transfer = viewer.model->beginAttachmentTransfer(u"notes.bin"_s);
        const auto done =
            finish(viewer.model->insertAttachment(QUrl::fromLocalFile(file.fileName()), transfer,
                                                  viewer.model->currentAttachmentTarget()));
        // The task gives true exactly in the row without an error.
        QCOMPARE(done, std::optional(!error.has_value()));
        QCOMPARE(uploads, uploaded ? 1 : 0);
        QCOMPARE(viewer.model->composerError(), error);
        // The mark must be cleared after a failure too, or the composer would stay busy.
        QVERIFY(!viewer.model->isSending());
    }

    void transfersIgnoreLateCallsOfAnOlderOne()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        // The viewer is not started here; the transfer bookkeeping needs only the chosen machine.
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->remoteSource(), kWaitMs);
        const QUuid older = viewer.model->beginAttachmentTransfer(u"a.txt"_s);
        // A new transfer takes the place of the older one, whose id is out of date from here on.
        const QUuid newer = viewer.model->beginAttachmentTransfer(u"b.txt"_s);
        // The late call for a.txt must not move b.txt on, so name and phase below stay those of a
        // transfer that has just begun.
        viewer.model->finishLocalUpload(older);
        QCOMPARE(viewer.model->attachmentTransfer()->name, u"b.txt"_s);
        QCOMPARE(viewer.model->attachmentTransfer()->phase,
                 TerminalViewerModel::AttachmentTransfer::Phase::Preparing);
        viewer.model->updateAttachmentProgress(newer, 0.5);
        QCOMPARE(viewer.model->attachmentTransfer()->fraction, std::optional(0.5));
        viewer.model->finishLocalUpload(newer);
        QCOMPARE(viewer.model->attachmentTransfer()->phase,
                 TerminalViewerModel::AttachmentTransfer::Phase::Attached);
        // The finished transfer stays in view for a pause of 1500 ms and is then removed by
        // itself.
        QVERIFY(viewer.sleeps.contains(1500ms));
        QTRY_VERIFY_WITH_TIMEOUT(!viewer.model->attachmentTransfer(), kWaitMs);
    }

    void autoFitEngagesAfterItsDwellAndFollowsThePane()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s), pane(u"%2"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->selectedPaneId(), std::optional(u"%1"_s), kWaitMs);
        viewer.sleeps.clear();
        viewer.model->setSelectedSurface(u"terminal-viewer"_s);
        // The surface, the foreground and a selected pane together start the wait.
        viewer.model->setWindowForeground(true);
        // Not at once: the conditions must hold for a second first.
        QVERIFY(!viewer.model->autoFitEngaged());
        // The pause asked for is what is left of one second since the conditions began to hold, so
        // it may lie a little below 1000 ms; the bound of 900 allows for a slow computer.
        QVERIFY(std::any_of(viewer.sleeps.cbegin(), viewer.sleeps.cend(),
                            [](auto pause) { return pause > 900ms && pause <= 1000ms; }));
        QTRY_VERIFY_WITH_TIMEOUT(viewer.model->autoFitEngaged(), kWaitMs);

        // Visiting another page keeps it for the pane; choosing another pane lets it go.
        viewer.model->setSelectedSurface(u"crew"_s);
        QVERIFY(viewer.model->autoFitEngaged());
        viewer.model->selectPane(u"%2"_s, PaneSelectionReason::UserOpen);
        // Gone when the call returns, not after another pause.
        QVERIFY(!viewer.model->autoFitEngaged());

        // Switched off, it never engages.
        viewer.model->setAutoFitEnabled(false);
        viewer.model->setSelectedSurface(u"terminal-viewer"_s);
        QVERIFY(!viewer.model->autoFitEngaged());
        QCOMPARE(viewer.model->autoFitEnabled(), false);
    }

    void hidingTheViewerStopsTheFeed()
    {
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        // A second listing shows that the poll repeats, so stopping it is a real change.
        QVERIFY(waitForListings(relay, 2, kWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(questionStreams(relay) >= 1, kWaitMs);
        viewer.model->setWindowVisibleForRendering(false);
        // Hiding stops the feed, the content poll and the question source before the call returns.
        QVERIFY(!viewer.model->isFeedRunning());
        QVERIFY(!viewer.model->content().pollingActive());
        QVERIFY(!viewer.model->agentAskSource());
        const int seen = listings(relay);
        const int streams = questionStreams(relay);
        const qsizetype pauses = viewer.askSleeps.size();
        // One listing may have been on its way when the window was hidden; a second would mean
        // that the poll goes on.
        QVERIFY(!waitForListings(relay, seen + 2, 300));
        // No reconnect follows; a request already on its way may still arrive.
        QCOMPARE(viewer.askSleeps.size(), pauses);
        QVERIFY(questionStreams(relay) <= streams + 1);
        viewer.model->setWindowVisibleForRendering(true);
        QVERIFY(viewer.model->isFeedRunning());
        QVERIFY(viewer.model->content().pollingActive());
        QVERIFY(viewer.model->agentAskSource());
        QVERIFY(waitForListings(relay, seen + 1, kWaitMs));
        // The stream is asked for again as well, so showing the window restores both feeds.
        QTRY_VERIFY_WITH_TIMEOUT(questionStreams(relay) > streams, kWaitMs);
        // Another relay endpoint starts the question feed again.
        const auto before = viewer.model->agentAskSource();
        // The viewer's environment goes on naming the fake relay as its address, so what is
        // checked here is that the change itself starts the feed again.
        viewer.relaySettings.setEndpoint(RelayEndpoint::customURL(u"https://relay.example.test"_s));
        // The old source is replaced within the call; there is no moment in which the test could
        // see none.
        QVERIFY(viewer.model->agentAskSource() && viewer.model->agentAskSource() != before);
        viewer.model->stop();
        QVERIFY(!viewer.model->isFeedRunning());
        QVERIFY(!viewer.model->agentAskSource());
    }

    void theQuestionStreamBacksOffAndAnEventResetsIt()
    {
        FakeRelay relay;
        int connections = 0;
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return roster({pane(u"%1"_s)}, "7");
            if (request.path() == "/api/agent-asks/pending")
                return FakeRelay::Reply{200, R"({"asks":[]})", {}, {}};
            if (request.path() != "/api/pane-status")
                return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
            // Six connections that end at once, then one that carries an event.
            if (++connections == 7)
                return FakeRelay::Reply{
                    200, "event: pane-status\ndata: {\"paneId\":\"%1\",\"daemonId\":7}\n\n",
                    {{"Content-Type", "text/event-stream"}}, {}};
            return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_VERIFY_WITH_TIMEOUT(viewer.askSleeps.size() >= 8, kWaitMs);
        // After each of the first six empty streams the pause doubles from 2 s: 2, 4, 8, 16, then
        // 30 and 30, as 32 lies over the top value. The seventh stream brings an event, so the
        // pause begins again at 2 and the eighth makes it 4.
        QCOMPARE(viewer.askSleeps.mid(0, 8),
                 (QList<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 2s, 4s}));
        // Gives a copy of the first stream request, or an empty one when there was none, in which
        // case the checks below fail.
        const FakeRelay::Request first = [&relay] {
            for (const FakeRelay::Request &request : relay.requests())
                if (request.path() == "/api/pane-status")
                    return request;
            return FakeRelay::Request{};
        }();
        QCOMPARE(first.query(), QByteArray("all=1&asks=include"));
        QCOMPARE(first.header("Authorization"), QByteArray("Bearer tok"));
    }

    void answeringAQuestionOfAnotherMachine_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("finished");
        QTest::newRow("answered") << 200 << QByteArray(R"({"kind":"answered"})") << true;
        // The question is settled although this answer was too late, so the card has to go all the
        // same.
        QTest::newRow("already answered elsewhere") << 200 << QByteArray(R"({"error":"expired"})")
                                                    << true;
        QTest::newRow("gone on the relay") << 409 << QByteArray("{}") << true;
        // A reply with status 200 that names no outcome proves nothing, so the question stays open
        // and can be answered again.
        QTest::newRow("no outcome word") << 200 << QByteArray("{}") << false;
        QTest::newRow("the relay failing") << 500 << QByteArray(R"({"error":"boom"})") << false;
    }

    void answeringAQuestionOfAnotherMachine()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, finished);
        FakeRelay relay;
        QList<QJsonObject> posted;
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return roster({pane(u"%1"_s)}, "7");
            if (request.path() == "/api/agent-asks/pending")
                return FakeRelay::Reply{200, askReply(), {}, {}};
            if (request.path() == "/api/answer-popup") {
                posted.append(QJsonDocument::fromJson(request.body).object());
                return FakeRelay::Reply{status, body, {}, {}};
            }
            if (request.path() == "/api/pane-status")
                return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
            return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.show();
        // The relay lists questions for %1 and %2, but only %1 is in the roster, so a single card
        // is shown.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->agentAskCards().size(), 1, kWaitMs);
        const TerminalViewerCore::AgentAsk ask = viewer.model->agentAskCards().first();
        QCOMPARE(ask.paneId, u"%1"_s);
        QCOMPARE(viewer.model->agentAskCountsByPane().value(u"%1"_s), 1);

        const auto answered = finish(viewer.model->answerAgentAsk(
            ask, {TerminalViewerCore::AgentAskAnswer::of(0, {1})}));
        QCOMPARE(answered, std::optional(finished));
        QCOMPARE(posted.size(), 1);
        // Another machine's question goes to the relay with that machine as its daemon.
        QCOMPARE(posted.first(), (QJsonObject{{"paneId"_L1, "%1"_L1},
                                              {"toolUseId"_L1, "agent-ask:a"_L1},
                                              {"optionIndex"_L1, 1},
                                              {"optionIndices"_L1, QJsonArray{1}},
                                              {"daemonId"_L1, 7}}));
        // The card goes only when the question is settled; after a failure it must still be there
        // for another try.
        QCOMPARE(viewer.model->agentAskCards().isEmpty(), finished);
    }

    void dismissingAndOpeningQuestions()
    {
        FakeRelay relay;
        QList<QJsonObject> posted;
        relay.setHandler([&](const FakeRelay::Request &request) -> std::optional<FakeRelay::Reply> {
            if (request.path() == "/api/panes")
                return roster({pane(u"%1"_s), pane(u"%2"_s)}, "7");
            if (request.path() == "/api/agent-asks/pending")
                return FakeRelay::Reply{200, askReply(), {}, {}};
            if (request.path() == "/api/answer-popup") {
                posted.append(QJsonDocument::fromJson(request.body).object());
                return FakeRelay::Reply{200, "{}", {}, {}};
            }
            if (request.path() == "/api/pane-status")
                return FakeRelay::Reply{200, {}, {{"Content-Type", "text/event-stream"}}, {}};
            return FakeRelay::Reply{200, R"({"content":""})", {}, {}};
        });
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->agentAskCards().size(), 2, kWaitMs);
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(u"%1"_s));

        // Opening a question of another pane selects it; without an id its first one is focused.
        viewer.model->openAgentAsk(u"%2"_s);
        // Opening a question moves the selection to its pane, so the user sees the terminal that
        // asks.
        QCOMPARE(viewer.model->selectedPaneId(), std::optional(u"%2"_s));
        QCOMPARE(viewer.model->focusedAgentAskId(), std::optional(u"agent-ask:b"_s));
        viewer.model->openAgentAsk(u"%1"_s, u"agent-ask:a"_s);
        QCOMPARE(viewer.model->focusedAgentAskId(), std::optional(u"agent-ask:a"_s));

        // Dismissing the focused question clears the focus and tells the relay.
        viewer.model->dismissAgentAsk(viewer.model->agentAskCards().first());
        QCOMPARE(viewer.model->agentAskCards().size(), 1);
        QCOMPARE(viewer.model->focusedAgentAskId(), std::nullopt);
        // The card is gone at once while the message to the relay follows on the event loop, so
        // that one is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(posted.size(), 1, kWaitMs);
        // A dismissal carries "dismissed" in place of any option, so the relay cannot take it for
        // an answer.
        QCOMPARE(posted.first(), (QJsonObject{{"paneId"_L1, "%1"_L1},
                                              {"toolUseId"_L1, "agent-ask:a"_L1},
                                              {"dismissed"_L1, true},
                                              {"daemonId"_L1, 7}}));
        // A dismissed question stays away when the relay lists it again.
        viewer.model->agentAsks().applyPending(u"%1"_s, 7, askList(), {});
        QCOMPARE(viewer.model->agentAskCards().size(), 1);
    }

    void theErrorLineNamesWhyAnotherMachineIsOut_data()
    {
        QTest::addColumn<bool>("network");
        // An int, because the column also needs a value for no reason at all.
        QTest::addColumn<int>("ambient"); // -1: none
        QTest::addColumn<QString>("key");
        QTest::newRow("no network") << false << -1 << u"offline.network.body"_s;
        // The reason is stored by its number and turned back into the enum in the test.
        QTest::newRow("the relay is out") << true << int(DesktopOfflineReason::Relay)
                                          << u"offline.relay.body"_s;
        QTest::newRow("the daemon is out") << true << int(DesktopOfflineReason::Daemon)
                                           << u"offline.daemon.body"_s;
        QTest::newRow("all well") << true << -1 << QString();
    }

    void theErrorLineNamesWhyAnotherMachineIsOut()
    {
        QFETCH(bool, network);
        QFETCH(int, ambient);
        QFETCH(QString, key);
        FakeRelay relay;
        relay.answerAll(200, QJsonDocument(QJsonArray{pane(u"%1"_s)}).toJson(),
                        {{"X-Resolved-Daemon-Id", "7"}});
        RemoteViewer viewer(relay);
        viewer.show();
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->remoteConnection(), ConnectionState::connected(),
                                  kWaitMs);
        // Nothing may block the composer yet, so that a reason found below can only come from the
        // two calls in between.
        QTRY_COMPARE_WITH_TIMEOUT(viewer.model->composerBlockedReason(), std::nullopt, kWaitMs);
        QSignalSpy ambientChanged(viewer.model.get(), &TerminalViewerModel::ambientChanged);
        viewer.model->setClientNetworkAvailable(network);
        viewer.model->setRemoteAmbientReason(
            ambient < 0 ? std::nullopt : std::optional(DesktopOfflineReason(ambient)));
        // Only a real change is announced. Without a network the first call gives 1 and the second
        // none; with a reason it is the other way round; in the last row both repeat what already
        // holds and the count is 0.
        QCOMPARE(ambientChanged.size(), int(!network) + int(ambient >= 0));
        // The reason is in place when the calls return and needs no turn of the event loop.
        QCOMPARE(viewer.model->composerBlockedReason(),
                 key.isEmpty() ? std::nullopt : std::optional(LanguageManager::localized(key)));
    }
};

QTEST_MAIN(TerminalViewerModelTest)
#include "TerminalViewerModelTest.moc"
