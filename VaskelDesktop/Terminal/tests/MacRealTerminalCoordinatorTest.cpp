/*
 * Runs the terminal coordinator on a real web page with recorded transports, and checks how it
 * attaches, publishes states, gates page input and recovers from exits, lost paints, killed page
 * processes, hidden windows and wake. Harness builds coordinator and view from one value, installs
 * a factory that keeps every attach spec, and collects states and viewer exits through callbacks.
 * A test waits for the first attach, plays the stream's side through the newest spec's listener,
 * then reads the call log, the states or the page. The factory has to be set before the page has
 * loaded, because the attach follows the load. Work is posted, so checks that nothing happened
 * come after settling, and expected changes are polled with a time limit.
 */
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalGeometryCache.h"
#include "Terminal/TerminalPageWebView.h"

#include "WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include "MainWindow/MainWindowForegroundTracker.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalAppearance.h"

#include <BrivaneCore/TerminalOpenSample.h>

#include <HostPlatform/InputMethodSource.h>
#include <HostPlatform/SystemWake.h>

#include <QLineEdit>
#include <QVBoxLayout>

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

// For waits that include loading a page or starting a page process, and for those that must
// outlast the coordinator's 3000 ms paint time-out.
constexpr int kLoadMs = 20000;
// For a step on a page that is already loaded. It equals the paint time-out, so it is too short
// for waiting until a missed paint is noticed.
constexpr int kStepMs = 3000;

/// A transport that records what the coordinator asks of it.
class FakeTransport : public BrivaneCore::TerminalTransportClient
{
public:
    // One text entry per call, in call order. Tests compare the whole list or its last entry, so a
    // changed wording or an extra entry here changes what they expect.
    QStringList calls;

    void connect() override { calls.append(u"connect"_s); }
    void setViewVisible(bool visible) override
    {
        calls.append(visible ? u"visible"_s : u"hidden"_s);
    }
    void detach() override { calls.append(u"detach"_s); }
    void reattach() override { calls.append(u"reattach"_s); }
    void sendResize(qint64 cols, qint64 rows) override
    {
        // The size is part of the entry: 120 columns by 40 rows becomes "resize 120x40".
        calls.append(u"resize %1x%2"_s.arg(cols).arg(rows));
    }
    void takeInput() override { calls.append(u"take"_s); }
    void sendInput(const QByteArray &bytes) override
    {
        // Hex keeps control bytes readable and comparable as text: "ls" is logged as "input 6c73".
        calls.append(u"input "_s + QString::fromLatin1(bytes.toHex()));
    }
    void sendWheel(const QByteArray &bytes) override
    {
        // A prefix of its own shows which way the bytes went: page input flagged as wheel still
        // arrives through sendInput, while the page's "wheel" message arrives here.
        calls.append(u"wheel "_s + QString::fromLatin1(bytes.toHex()));
    }
    void sendHistoryMore() override { calls.append(u"more"_s); }
    // The payload is dropped because the tests count how often an open is reported, not what the
    // report holds.
    void sendOpenLatency(const QByteArray &) override { calls.append(u"latency"_s); }
    void sendContentParity(const QString &text) override { calls.append(u"parity "_s + text); }
};

/// A coordinator on a real page with fake transports.
struct Harness
{
    // Stays editable after construction. A changed field reaches the coordinator with the next
    // updateView(value), as setForeground() does; the bridge is shared, so callbacks set on it
    // need no update.
    MacRealTerminalWebView value;
    QList<MacRealTermState> states;
    QList<Protocol::ExitPayload> exits;
    // Grows in step with `transports`: entry i of both lists belongs to the same attach. A size of
    // 2 therefore means the coordinator has attached twice.
    QList<MacRealTerminalCoordinator::AttachSpec> specs;
    QList<std::shared_ptr<FakeTransport>> transports;
    // Declared after the lists that its callbacks append to. Members are destroyed in reverse
    // order, so the view and then the coordinator go while those lists still exist.
    std::unique_ptr<MacRealTerminalCoordinator> coordinator;
    std::unique_ptr<RawTerminalCaptureWebView> view;

    // Filled by position in several tests, such as {true, takeover, &host, &tracker, nullptr}, so
    // new fields belong at the end.
    struct Options
    {
        bool keyboard = true;
        bool takeover = false;
        /// Holds the view in its layout and is shown in its place.
        QWidget *host = nullptr;
        // The tracker and the wake source are borrowed and may be null. Tests declare them before
        // the Harness so that they outlive it.
        MainWindowForegroundTracker *tracker = nullptr;
        HostPlatform::SystemWake *wake = nullptr;
        // Unset for a pane of this machine; a value makes the pane a remote one that is reached
        // through the relay.
        std::optional<qint64> daemonId;
    };

    explicit Harness(bool keyboard = true) : Harness(Options{keyboard}) {}

    // The callbacks go onto the value before the coordinator is built from it, and the factory and
    // idle-return sources are set before the view exists. The view gets its size and is shown
    // before the first updateView().
    explicit Harness(const Options &options)
    {
        value.paneId = u"%7"_s;
        value.daemonId = options.daemonId;
        value.keyboardInputEnabled = options.keyboard;
        value.expandWidth = options.takeover;
        // The callbacks capture `this`, so a Harness must stay where it was built. Its unique_ptr
        // members rule out copying, and the declared destructor suppresses the implicit move.
        value.onState = [this](const MacRealTermState &state) { states.append(state); };
        auto bridge = std::make_shared<MacTakeoverControlBridge>();
        bridge->onViewerExit = [this](const Protocol::ExitPayload &exit,
                                      const MacTerminalSurfaceIdentity &identity) {
            // QCOMPARE inside a lambda returns from the lambda alone: an exit for the wrong pane
            // marks the test failed and stays out of `exits`, while the test itself runs on.
            QCOMPARE(identity.paneId, u"%7"_s);
            exits.append(exit);
        };
        value.takeoverBridge = bridge;
        coordinator = std::make_unique<MacRealTerminalCoordinator>(value);
        coordinator->setTransportFactory([this](const MacRealTerminalCoordinator::AttachSpec &spec) {
            specs.append(spec);
            // The list keeps its own reference, so the log of a replaced transport can still be
            // read, for example to see that it ended with "detach".
            transports.append(std::make_shared<FakeTransport>());
            return transports.last();
        });
        coordinator->setIdleReturnSources(options.tracker, options.wake);
        view = coordinator->makeView(value);
        if (options.host) {
            // The host needs a layout already. Adding the view makes it a child of the host
            // although `view` still owns it, so the Harness has to be destroyed before the host,
            // or the view would be deleted twice.
            options.host->layout()->addWidget(view.get());
            options.host->resize(640, 420);
            options.host->show();
        } else {
            view->resize(640, 360);
            view->show();
        }
        coordinator->updateView(value);
    }

    void setForeground(bool foreground)
    {
        // Changes the application's foreground flag and leaves the widget shown, which separates
        // this case from a hidden main window.
        value.appForeground = foreground;
        coordinator->updateView(value);
        settle();
    }

    /// Queues `count` page calls of the current attach that count themselves in the page.
    void queueCountedCalls(int count)
    {
        // The generation ties each call to the attach that is current now. The counter lives in
        // the page's window and starts from `|| 0`, so it tells how many calls were evaluated, not
        // how many were queued.
        for (int i = 0; i < count; ++i)
            coordinator->enqueueJavaScript(
                u"window.__heldCalls = (window.__heldCalls || 0) + 1;"_s,
                coordinator->attachGeneration());
        settle();
    }

    // Asks the page directly instead of through the coordinator's queue, so it gets an answer
    // while that queue is being held. It reads 0 when no call has run.
    int heldCallsRun() { return run(u"window.__heldCalls || 0"_s).toInt(); }

    // Runs before any member is destroyed, so the coordinator is dismantled while its view, the
    // lists and the transports are all alive.
    ~Harness() { coordinator->dismantleView(); }

    // A negative index means the newest attach. The spec refers to its listener weakly, so a test
    // that wants to use one after a later attach has to keep the returned pointer.
    std::shared_ptr<BrivaneCore::TerminalMirrorListener> listener(qsizetype i = -1) const
    {
        return specs.at(i < 0 ? specs.size() - 1 : i).listener.lock();
    }
    // The newest transport; there has to be one, so call attached() first. After a new attach this
    // is another object with an empty log.
    FakeTransport &transport() const { return *transports.last(); }

    // Waits for the first attach and returns at once if there has been one. Later attaches have to
    // be awaited by comparing the size of `specs`.
    bool attached() { return TestSupport::waitInEventLoop([this] { return !specs.isEmpty(); }, std::chrono::milliseconds(kLoadMs)); }

    // Plays the stream's READY without a lease version or role, which makes it an ordinary one.
    // The call returns before the ready state is published, because the page has to take the size
    // first.
    void ready(qint64 cols = 80, qint64 rows = 24, const QString &mode = u"mirror"_s)
    {
        Protocol::ReadyPayload payload;
        payload.paneId = u"%7"_s;
        payload.cols = cols;
        payload.rows = rows;
        payload.mode = mode;
        listener()->onReady(payload);
    }

    // Turns the event loop until the page answers. Without an answer in time the result is an
    // invalid QVariant, which toInt() turns into 0 and toString() into an empty string. It goes
    // straight to the page and is not held with the coordinator's calls.
    QVariant run(const QString &script)
    {
        QVariant result;
        bool done = false;
        view->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
        return result;
    }

    /// Turns the event loop until everything posted so far has run.
    static void settle()
    {
        bool done = false;
        // The inner timer is queued when the outer one fires, so work posted by the first round of
        // handlers gets its turn too. Answers from the page come from another process and are not
        // waited for; poll for those.
        QTimer::singleShot(0, [&] { QTimer::singleShot(0, [&] { done = true; }); });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
    }
};

/// The messages of the terminal's logging category while it lives; others go on as before.
class TerminalLogCapture
{
public:
    // Qt's message handler is a plain function without a context argument, so the target list is
    // static and one capture can live at a time. The list is set before the handler is installed,
    // so the first message already finds it.
    TerminalLogCapture()
    {
        s_lines = &m_lines;
        s_previous = qInstallMessageHandler(&TerminalLogCapture::handle);
    }
    ~TerminalLogCapture()
    {
        // The previous handler goes back in before the list pointer is cleared, so the capture
        // ends before its storage does.
        qInstallMessageHandler(s_previous);
        s_lines = nullptr;
    }
    const QStringList &lines() const { return m_lines; }
    bool contains(const QString &text) const
    {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const QString &line) { return line.contains(text); });
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // qstrcmp accepts a null category, which then simply does not match. A recorded message is
        // passed on as well, so it still shows in the test output.
        if (s_lines && qstrcmp(context.category, "com.bremaldoun.vaskel.RealTerminal") == 0)
            s_lines->append(message);
        if (s_previous)
            s_previous(type, context, message);
    }
    inline static QStringList *s_lines = nullptr;
    inline static QtMessageHandler s_previous = nullptr;
    QStringList m_lines;
};

/// Keeps the page's main thread busy for `ms` in one evaluation.
QString busyPageScript(int ms)
{
    // Spins on the clock instead of using a timer, because a timer would let the page go on
    // answering other calls in the meantime.
    return u"(() => { const end = Date.now() + %1; while (Date.now() < end) {} })();"_s.arg(ms);
}

// Sets the reason and leaves the other fields at their defaults. An end without any reason is a
// default ExitPayload instead, which is a different case from an empty text.
Protocol::ExitPayload exitWith(const QString &reason)
{
    Protocol::ExitPayload exit;
    exit.reason = reason;
    return exit;
}

} // namespace

// Qt Test runs the private slots as tests and takes a slot named with "_data" as the row table of
// its namesake. Tests build their own coordinator, but the environment, the geometry cache and the
// open samples belong to the process; tests that set an environment variable clear it again with a
// scope guard.
class MacRealTerminalCoordinatorTest : public QObject
{
    Q_OBJECT

private slots:
    void loadedPageAttachesAsAMirror()
    {
        Harness h;
        QVERIFY(h.attached());
        QVERIFY(h.coordinator->pageLoaded());
        QCOMPARE(h.specs.size(), 1);
        QCOMPARE(h.specs.first().mode, u"mirror"_s);
        QCOMPARE(h.specs.first().force, false);
        QCOMPARE(h.specs.first().cols, std::optional<qint64>(80));
        // The whole log is compared: the stream learns that the view is visible before it
        // connects, and nothing else, such as a resize or a take, is sent ahead of READY.
        QCOMPARE(h.transport().calls, (QStringList{u"visible"_s, u"connect"_s}));

        // READY names 100x30 although 80 columns were asked for, so the geometry read back below
        // can be told apart from the requested one.
        h.ready(100, 30, u"mirror"_s);
        VASKEL_TRY_VERIFY(h.states.contains(MacRealTermState::ready(100, 30, u"mirror"_s)),
                                 kStepMs);
        QVERIFY(h.coordinator->attachmentInputReady());
        // The page was set up at the pane's size.
        VASKEL_TRY_COMPARE(h.coordinator->lastKnownGeometry(),
                                  (std::optional<std::pair<qint64, qint64>>{{100, 30}}), kStepMs);
    }

    // Of these reasons, only being opened elsewhere reports `elsewhere` as false. The last row
    // repeats one reason with a daemon id, to cover the remote route.
    void displacementKeepsWatchingUntilTakenBack_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<std::optional<qint64>>("daemonId");
        const std::optional<qint64> here;
        QTest::newRow("opened elsewhere") << u"displaced_by_open"_s << false << here;
        QTest::newRow("taken by another device") << u"displaced_by_other_device"_s << true << here;
        QTest::newRow("idle input") << u"displaced_input_idle"_s << true << here;
        // Through the relay the mirror is asked for as such, so watching never takes it back.
        QTest::newRow("remote, taken by another device")
            << u"displaced_by_other_device"_s << true << std::optional<qint64>(42);
    }

    void displacementKeepsWatchingUntilTakenBack()
    {
        QFETCH(QString, reason);
        QFETCH(bool, elsewhere);
        QFETCH(std::optional<qint64>, daemonId);
        // Keyboard and takeover are both on. Without takeover the same "displaced_by_other_device"
        // ends the viewer, as the rows of endReasons() show; here it turns the view into a
        // watcher.
        Harness::Options options{true, true};
        options.daemonId = daemonId;
        Harness h(options);
        QList<std::pair<bool, std::optional<QDateTime>>> displaced;
        // The bridge is shared with the coordinator, so this callback takes effect without another
        // updateView().
        h.value.takeoverBridge->onDisplaced = [&](bool away, const std::optional<QDateTime> &until) {
            displaced.append({away, until});
        };
        QVERIFY(h.attached());
        h.ready(80, 24, u"takeover"_s);
        Harness::settle();
        // A baseline count: the steps below are checked as exactly one more attach for watching
        // and one further attach for taking back.
        const qsizetype attaches = h.specs.size();
        // Read before the exit is delivered, so the measured span is the cooldown plus the few
        // milliseconds the delivery takes.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        h.listener()->onExit(exitWith(reason));
        Harness::settle();

        // Watching read-only: no exit card, a mirror attach, the chrome told with a cooldown.
        QCOMPARE(displaced.size(), 1);
        QCOMPARE(displaced.first().first, elsewhere);
        QVERIFY(displaced.first().second);
        // The cooldown is about five seconds. The range from 4900 to 5500 leaves room for the time
        // spent between the two clock readings.
        const qint64 cooldownMs = before.msecsTo(*displaced.first().second);
        QVERIFY2(cooldownMs >= 4900 && cooldownMs <= 5500, qPrintable(QString::number(cooldownMs)));
        QVERIFY(h.exits.isEmpty());
        QVERIFY(!h.coordinator->viewerExited());
        QVERIFY(h.coordinator->displacedMirror());
        VASKEL_TRY_COMPARE(h.specs.size(), attaches + 1, kStepMs);
        QCOMPARE(h.specs.last().mode, u"mirror"_s);
        QVERIFY(!h.specs.last().force);
        // Read-only: nothing typed or pasted reaches the pane.
        h.ready(80, 24, u"mirror"_s);
        Harness::settle();
        h.coordinator->paste(u"ls"_s);
        Harness::settle();
        // The mirror attach has a transport of its own, so this log holds nothing from the time
        // when the pane was owned.
        QVERIFY(!h.transport().calls.join(u' ').contains(u"input"_s));

        // The view asking for the pane again does not take it back by itself.
        h.coordinator->updateView(h.value);
        Harness::settle();
        QCOMPARE(h.specs.size(), attaches + 1);

        // The chrome's take-over does.
        QVERIFY(h.value.takeoverBridge->requestTakeover);
        h.value.takeoverBridge->requestTakeover();
        VASKEL_TRY_COMPARE(h.specs.size(), attaches + 2, kStepMs);
        QCOMPARE(h.specs.last().mode, u"takeover"_s);
        // `force` and `isOpen` mark a take-over that was asked for; the watching attach before it
        // had `force` off.
        QVERIFY(h.specs.last().force);
        QVERIFY(h.specs.last().isOpen);
        QVERIFY(!h.coordinator->displacedMirror());
        h.ready(80, 24, u"takeover"_s);
        Harness::settle();
        // The same paste as before now reaches the transport, which shows that the mirror mode was
        // what had kept it back.
        h.coordinator->paste(u"ls"_s);
        Harness::settle();
        QVERIFY(h.transport().calls.join(u' ').contains(u"input"_s));
    }

    void theAppearanceWaitsForThePageToLoad()
    {
        // There is deliberately no wait for the attach: the palette has to change while the page
        // is still loading.
        Harness h;
        // A palette chosen while the page loads is held, not evaluated.
        QVERIFY(!h.coordinator->pageLoaded());
        h.value.terminalColorPaletteRaw = u"pine"_s;
        h.coordinator->updateView(h.value);
        QCOMPARE(h.coordinator->appearanceEvaluations(), 0);
        // From here a lower bound is checked instead of an exact count, because the later attach
        // hands the appearance over once more.
        VASKEL_TRY_VERIFY(h.coordinator->pageLoaded(), kLoadMs);
        // Once loaded it is handed over (again when the stream attaches).
        QVERIFY(h.coordinator->appearanceEvaluations() >= 1);
        // Built from the same value fields, with "pine" given as its enum entry, so the comparison
        // also covers the mapping from the raw name to the palette.
        const QString expected = terminalAppearanceScript(
            h.value.darkScheme, TerminalColorPalette::Pine, h.value.wallpaperActive,
            h.value.terminalTransparency, h.value.terminalWallpaperOpacity);
        QCOMPARE(h.coordinator->appliedAppearance(), expected);
        // Asks the page itself whether the script arrived. Before the page defines its state
        // function the expression yields 0, and the check is repeated until the time limit.
        VASKEL_TRY_VERIFY(
            h.run(u"window.__termAppearanceState ? window.__termAppearanceState().calls : 0"_s)
                    .toInt() >= 1,
            kStepMs);
    }

    void aFirstReconnectAttemptShowsOnlyAfterTheGrace()
    {
        Harness h;
        QVERIFY(h.attached());
        h.ready();
        Harness::settle();
        // Drops the states of the normal attach, so the lists below hold what the outage
        // published.
        h.states.clear();
        h.listener()->onReconnecting(1, 0);
        Harness::settle();
        // Collects the attempt numbers of the published reconnecting states, in order; other kinds
        // of state are skipped.
        const auto reconnecting = [&] {
            QList<int> attempts;
            for (const MacRealTermState &state : std::as_const(h.states)) {
                if (const auto *r = state.as<MacRealTermState::Reconnecting>())
                    attempts.append(r->attempt);
            }
            return attempts;
        };
        QVERIFY(reconnecting().isEmpty());
        QVERIFY(h.coordinator->connectionBanner().gracePending());
        // A second attempt shows at once; the ready stream ends the outage.
        h.listener()->onReconnecting(2, 0);
        Harness::settle();
        // An exact list: attempt 2 is shown, and the held attempt 1 is not published afterwards.
        QCOMPARE(reconnecting(), QList<int>{2});
        QVERIFY(!h.coordinator->connectionBanner().gracePending());
        h.ready();
        Harness::settle();
        QCOMPARE(h.coordinator->connectionBanner().phase(), MacTerminalConnectionPhase::Connected);
    }

    void attachesCarryTheOpenTraceAndTheOpenIsReportedOnce()
    {
        // Fixing the draw at 0 takes chance out of the sampling decision. The hook is removed
        // right after begin(), so it affects this one open.
        BrivaneCore::TerminalOpenSample::setDrawForTesting([](int) { return 0; });
        BrivaneCore::TerminalOpenSample::begin(u"%7"_s, u"tap"_s, 1);
        BrivaneCore::TerminalOpenSample::setDrawForTesting({});
        const auto sample = BrivaneCore::TerminalOpenSample::forPane(u"%7"_s);
        QVERIFY(sample);
        Harness h;
        QVERIFY(h.attached());
        // A missing key gives an empty text, so an absent trace field fails the comparison instead
        // of going unnoticed.
        const auto field = [](const MacRealTerminalCoordinator::AttachSpec &spec, const QString &key) {
            for (const auto &[name, value] : spec.openTrace) {
                if (name == key)
                    return value;
            }
            return QString();
        };
        QCOMPARE(h.specs.first().openTrace.size(), 7);
        QCOMPARE(field(h.specs.first(), u"openId"_s), sample->openId);
        QCOMPARE(field(h.specs.first(), u"openReason"_s), u"tap"_s);
        QCOMPARE(field(h.specs.first(), u"clientPlatform"_s), u"linux"_s);
        h.ready();
        Harness::settle();
        // A second attach within the same open: its trace names "reattach" as the reason instead
        // of the original "tap".
        h.coordinator->retryAttach();
        VASKEL_TRY_VERIFY(h.specs.size() >= 2, kStepMs);
        QCOMPARE(field(h.specs.last(), u"openReason"_s), u"reattach"_s);
        h.ready();
        Harness::settle();

        // The page may tell of its first readable frame more than once; the second message must
        // not add a second "latency" entry.
        h.coordinator->handleScriptMessage({{u"e"_s, u"firstReadableFrame"_s}});
        h.coordinator->handleScriptMessage({{u"e"_s, u"firstReadableFrame"_s}});
        QCOMPARE(h.transport().calls.count(u"latency"_s), 1);
        QVERIFY(BrivaneCore::TerminalOpenSample::forPane(u"%7"_s)->reported);
    }

    void endReasons_data()
    {
        // The rows fall into three groups: ends that exit and detach and are told to the bridge,
        // ends that only mark the viewer as exited, and ends that do neither. In these rows
        // `viewerExit` and `detached` are equal, and both imply `exited`.
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("published"); // the state's description; empty: none
        QTest::addColumn<bool>("exited");
        QTest::addColumn<bool>("viewerExit");
        QTest::addColumn<bool>("detached");

        // The one row in which nothing at all is observable apart from input no longer being
        // ready: no state, no exit, no detach.
        QTest::newRow("superseded by a reconnect") << u"superseded_by_reconnect"_s << QString()
                                                   << false << false << false;
        QTest::newRow("viewer taken") << u"viewer_taken"_s << QString() << true << true << true;
        QTest::newRow("displaced by another device")
            << u"displaced_by_other_device"_s << QString() << true << true << true;
        QTest::newRow("pane deleted") << u"pane_deleted"_s << u"ended pane_deleted"_s << true
                                      << true << true;
        QTest::newRow("team deleted") << u"team_deleted"_s << u"ended team_deleted"_s << true
                                      << true << true;
        QTest::newRow("pane exited") << u"pane_exited"_s << u"ended pane_exited"_s << true
                                     << false << false;
        QTest::newRow("source unavailable")
            << u"terminal_source_unavailable"_s << u"ended terminal_source_unavailable"_s << true
            << false << false;
        // The state for this reason is a failure with a readable sentence, where the other
        // published rows carry "ended" and the reason itself.
        QTest::newRow("stream stalled")
            << u"terminal_stream_stalled"_s
            << u"failed Terminal output stopped. Retry the terminal connection."_s << false
            << false << false;
        // An unknown reason is passed through as text and does not freeze the viewer.
        QTest::newRow("unknown reason") << u"gone fishing"_s << u"ended gone fishing"_s << false
                                        << false << false;
        // A null text makes the test send a payload without a reason, for which the state says
        // "session ended".
        QTest::newRow("no reason") << QString() << u"ended session ended"_s << false << false
                                   << false;
    }

    void endReasons()
    {
        QFETCH(QString, reason);
        QFETCH(QString, published);
        QFETCH(bool, exited);
        QFETCH(bool, viewerExit);
        QFETCH(bool, detached);

        Harness h;
        QVERIFY(h.attached());
        h.ready();
        // The ready state is published once the page has taken the stream's size.
        VASKEL_TRY_VERIFY(h.states.contains(MacRealTermState::ready(80, 24, u"mirror"_s)), kStepMs);
        // The ready state has to be seen before this point; arriving later, it would show up among
        // the states of the end.
        h.states.clear();
        const qint64 generation = h.coordinator->attachGeneration();

        // Held strongly, because the second end is sent after the coordinator may have detached
        // and the spec itself has only a weak reference.
        const auto listener = h.listener();
        listener->onExit(reason.isNull() ? Protocol::ExitPayload{} : exitWith(reason));
        Harness::settle();
        QStringList descriptions;
        for (const MacRealTermState &state : std::as_const(h.states))
            descriptions.append(state.description());
        QCOMPARE(descriptions, published.isEmpty() ? QStringList() : QStringList{published});
        QCOMPARE(h.coordinator->viewerExited(), exited);
        QCOMPARE(h.exits.size(), viewerExit ? 1 : 0);
        QCOMPARE(h.transport().calls.contains(u"detach"_s), detached);
        // A detach also moves the generation on, which is what lets later events and calls of this
        // attach be recognised as old.
        QCOMPARE(h.coordinator->attachGeneration() > generation, detached);
        QVERIFY(!h.coordinator->attachmentInputReady());

        // A second end of the same kind changes nothing more.
        const qint64 after = h.coordinator->attachGeneration();
        listener->onExit(exitWith(reason));
        Harness::settle();
        QCOMPARE(h.exits.size(), viewerExit ? 1 : 0);
        QCOMPARE(h.coordinator->attachGeneration(), after);
    }

    void declinedTakeoverFreezesTheViewer()
    {
        Harness h;
        QVERIFY(h.attached());
        // Asked for a mirror, granted a mirror: an ordinary READY.
        h.ready(80, 24, u"mirror"_s);
        Harness::settle();
        QVERIFY(!h.coordinator->viewerExited());

        // A follower READY of lease version 1 is the "viewer_taken" exit.
        Protocol::ReadyPayload follower;
        follower.paneId = u"%7"_s;
        follower.cols = 80;
        follower.rows = 24;
        follower.mode = u"mirror"_s;
        // Pane, size and mode are the same as in the READY accepted above; the lease version and
        // the follower role are what turn this one into an exit.
        follower.viewerLeaseVersion = 1;
        follower.role = u"follower"_s;
        const auto listener = h.listener();
        listener->onReady(follower);
        Harness::settle();
        QVERIFY(h.coordinator->viewerExited());
        QCOMPARE(h.exits.size(), 1);
        QCOMPARE(h.exits.first().reason, std::optional<QString>(u"viewer_taken"_s));
    }

    void pageMessagesPassTheirGates_data()
    {
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QStringList>("sent");

        const QVariantMap typed{{u"e"_s, u"input"_s}, {u"data"_s, u"ls"_s}};
        // The wheel flag lets input through with the keyboard off: "w" is sent as the byte 77,
        // while typed "ls" without the flag is dropped in the row before.
        const QVariantMap wheeled{{u"e"_s, u"input"_s}, {u"data"_s, u"w"_s}, {u"wheel"_s, true}};
        QTest::newRow("typed input") << true << typed << QStringList{u"input 6c73"_s};
        QTest::newRow("typed input, keyboard off") << false << typed << QStringList();
        QTest::newRow("wheel input, keyboard off") << false << wheeled << QStringList{u"input 77"_s};
        // Base64 for bytes that need not be text: "G3s=" stands for the two bytes 1b 7b.
        QTest::newRow("input bytes")
            << true << QVariantMap{{u"e"_s, u"inputBytes"_s}, {u"data"_s, u"G3s="_s}}
            << QStringList{u"input 1b7b"_s};
        QTest::newRow("input bytes that are not base64")
            << true << QVariantMap{{u"e"_s, u"inputBytes"_s}, {u"data"_s, u"*not*"_s}}
            << QStringList();
        QTest::newRow("input without data") << true << QVariantMap{{u"e"_s, u"input"_s}}
                                            << QStringList();
        // This kind goes out through sendWheel and does not depend on the keyboard setting: "z"
        // arrives as "wheel 7a".
        QTest::newRow("wheel") << false << QVariantMap{{u"e"_s, u"wheel"_s}, {u"data"_s, u"z"_s}}
                               << QStringList{u"wheel 7a"_s};
        QTest::newRow("resize") << true
                                << QVariantMap{{u"e"_s, u"viewportResize"_s}, {u"cols"_s, 120},
                                               {u"rows"_s, 40}}
                                << QStringList{u"resize 120x40"_s};
        QTest::newRow("resize without rows")
            << true << QVariantMap{{u"e"_s, u"viewportResize"_s}, {u"cols"_s, 120}}
            << QStringList();
        // 120.5 columns makes the whole message void; it is neither rounded nor cut to 120.
        QTest::newRow("resize with a fraction")
            << true
            << QVariantMap{{u"e"_s, u"viewportResize"_s}, {u"cols"_s, 120.5}, {u"rows"_s, 40}}
            << QStringList();
        QTest::newRow("older history") << true << QVariantMap{{u"e"_s, u"requestOlderHistory"_s}}
                                       << QStringList{u"more"_s};
        // Message kinds are matched with their exact case, so "INPUT" is not taken for "input".
        QTest::newRow("kind in capitals") << true
                                          << QVariantMap{{u"e"_s, u"INPUT"_s}, {u"data"_s, u"x"_s}}
                                          << QStringList();
        QTest::newRow("no kind") << true << QVariantMap{{u"data"_s, u"x"_s}} << QStringList();
    }

    void pageMessagesPassTheirGates()
    {
        QFETCH(bool, keyboard);
        QFETCH(QVariantMap, message);
        QFETCH(QStringList, sent);

        Harness h(keyboard);
        QVERIFY(h.attached());
        h.ready();
        Harness::settle();
        // Removes the "visible" and "connect" entries of the attach, so the exact comparison
        // covers what this one message caused.
        h.transport().calls.clear();
        // Hands the message to the coordinator directly, so the gates are tested without depending
        // on what the page's script would send.
        h.coordinator->handleScriptMessage(message);
        Harness::settle();
        QCOMPARE(h.transport().calls, sent);
    }

    void thePagesOwnFitIsRemembered_data()
    {
        QTest::addColumn<QString>("instantSwitch");
        QTest::addColumn<bool>("remembered");
        QTest::addColumn<int>("cols");
        // The rows use different column counts because the geometry cache is shared by the
        // process. With 97 in both, the second row would find the entry left by the first and look
        // as if the fit had been remembered.
        QTest::newRow("instant switch on") << QString() << true << 97;
        QTest::newRow("instant switch off") << u"off"_s << false << 93;
    }

    void thePagesOwnFitIsRemembered()
    {
        // A fit the page measured after the open (its font settled late, or the open's probe ran
        // out of time) is what the next open at these bounds starts at.
        QFETCH(QString, instantSwitch);
        QFETCH(bool, remembered);
        QFETCH(int, cols);
        // Set up before the variable is changed, so it is cleared also when a failing check
        // returns early.
        const QScopeGuard restore([] { qunsetenv("VASKEL_INSTANT_SWITCH_OPT"); });
        if (!instantSwitch.isEmpty())
            qputenv("VASKEL_INSTANT_SWITCH_OPT", instantSwitch.toUtf8());
        Harness h;
        QVERIFY(h.attached());
        h.ready();
        Harness::settle();
        const double font = h.value.fontSize;
        // Looks up by view width, view height and font size, the bounds at which the next open
        // would ask.
        const auto cached = [&] {
            return MacTerminalGeometryCache::shared().geometry(h.view->width(), h.view->height(),
                                                               font);
        };
        h.coordinator->handleScriptMessage(
            {{u"e"_s, u"viewportResize"_s}, {u"cols"_s, cols}, {u"rows"_s, 31}});
        Harness::settle();
        QCOMPARE((cached() == std::pair<qint64, qint64>(cols, 31)), remembered);
        // A fit of nothing is not kept.
        h.coordinator->handleScriptMessage(
            {{u"e"_s, u"viewportResize"_s}, {u"cols"_s, 0}, {u"rows"_s, 31}});
        Harness::settle();
        // With 0 columns the earlier entry has to survive: 97x31 is still found in the first row,
        // and the second row still finds no 93x31.
        QCOMPARE((cached() == std::pair<qint64, qint64>(cols, 31)), remembered);
    }

    void scrollReportsAreClamped()
    {
        Harness h;
        QVERIFY(h.attached());
        QList<TerminalScrollState> reports;
        h.value.onScrollStateChange = [&](const TerminalScrollState &state) {
            reports.append(state);
        };
        // The scroll callback was put on the value after construction, so it has to be handed over
        // before a report can reach it.
        h.coordinator->updateView(h.value);
        h.coordinator->handleScriptMessage({{u"e"_s, u"scrollState"_s}, {u"linesAbove"_s, -3}});
        // Checked without settling, because the report is delivered within the call. The -3 lines
        // sent come out as 0.
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.first(), (TerminalScrollState{true, 0, false, false}));
    }

    void eventsOfAnOlderAttachAreDropped()
    {
        Harness h;
        QVERIFY(h.attached());
        h.ready();
        Harness::settle();
        // Keeps the first attach's listener alive beyond its attach, so late events can be sent
        // through it on purpose.
        const auto old = h.listener();
        h.coordinator->retryAttach(); // opens again: a new generation and transport
        VASKEL_TRY_COMPARE(h.specs.size(), 2, kStepMs);
        QCOMPARE(h.transports.first()->calls.last(), u"detach"_s);
        h.states.clear();

        // From the current attach this reason would publish an ended state and exit the viewer, so
        // silence here shows that the older generation is ignored.
        old->onExit(exitWith(u"pane_deleted"_s));
        old->onError(u"late"_s);
        Harness::settle();
        QVERIFY(h.states.isEmpty() ||
                std::none_of(h.states.begin(), h.states.end(), [](const MacRealTermState &s) {
                    return s.as<MacRealTermState::Ended>() || s.as<MacRealTermState::Failed>();
                }));
        QVERIFY(!h.coordinator->viewerExited());
        QVERIFY(h.exits.isEmpty());

        // The new attach's events do act.
        h.listener()->onError(u"broken"_s);
        VASKEL_TRY_VERIFY(h.states.contains(MacRealTermState::failed(u"broken"_s)), kStepMs);
    }

    void inputMethodArmsThePageInput()
    {
        Harness h;
        QVERIFY(h.attached());
        HostPlatform::FakeInputMethodSource inputMethods;
        h.coordinator->setInputMethodSource(&inputMethods);
        // The id of the focused element in the page, or an empty text when nothing has focus.
        const QString focused = u"document.activeElement ? document.activeElement.id : ''"_s;

        inputMethods.set(HostPlatform::InputSource{u"pinyin"_s, true});
        // Arming is visible at once, while the focus moves inside the page and has to be polled.
        QVERIFY(h.view->imeArmed());
        VASKEL_TRY_COMPARE(h.run(focused).toString(), u"ime-input"_s, kStepMs);

        // A keyboard layout is not an input method: keys go back to the terminal.
        inputMethods.set(HostPlatform::InputSource{u"xkb:us::eng"_s, false});
        QVERIFY(!h.view->imeArmed());
        VASKEL_TRY_VERIFY(h.run(focused).toString() != u"ime-input"_s, kStepMs);
    }

    void aMissedPaintReloadsThePageForThatReason()
    {
        // Declared before the Harness, so it records from the coordinator's start to its teardown.
        TerminalLogCapture log;
        Harness h;
        QVERIFY(h.attached());
        // A page that never answers its paint request.
        h.run(u"window.__armTerminalPaintAck = function () {};"_s);
        // READY makes the paint request, so the page's answer had to be disabled before it.
        h.ready();
        const MacRealTermState reloading =
            MacRealTermState::failed(u"Terminal did not render. Reloading\u2026"_s);
        // Needs the long limit: the failure comes after the 3000 ms time-out, which is as long as
        // a whole step wait.
        VASKEL_TRY_VERIFY(h.states.contains(reloading), kLoadMs);
        // A missed paint and a dead page process both reload the page; the log line is what tells
        // the two causes apart.
        QVERIFY2(log.contains(u"did not paint within 3000 ms"_s), qPrintable(log.lines().join('\n')));
        QVERIFY(!log.contains(u"WebContent process terminated"_s));
        // The reloaded page attaches again and paints.
        VASKEL_TRY_COMPARE(h.specs.size(), 2, kLoadMs);
        QCOMPARE(h.transports.first()->calls.last(), u"detach"_s);
        h.ready();
        VASKEL_TRY_VERIFY(h.states.last() == MacRealTermState::ready(80, 24, u"mirror"_s),
                                 kLoadMs);
    }

    void aPaintRequestBehindABusyPageWaitsFromItsLastAnswer()
    {
        Harness h;
        QVERIFY(h.attached());
        Harness::settle();
        // Page calls that keep the page busy for longer than the paint time-out, each answered
        // in turn; the paint request queues behind them.
        for (int i = 0; i < 9; ++i) {
            // Nine calls of 450 ms keep the page busy for 4050 ms, longer than the 3000 ms
            // time-out, while each single answer comes well within it. The extra second covers the
            // time spent queueing before the clock starts.
            h.coordinator->enqueueJavaScript(busyPageScript(450));
            Harness::settle();
        }
        QElapsedTimer sinceReady;
        sinceReady.start();
        h.ready();
        // Acknowledged after the page caught up, past the time-out: no reload, one attach.
        QVERIFY(h.coordinator->paintAckPending());
        VASKEL_TRY_VERIFY(!h.coordinator->paintAckPending(), kLoadMs);
        // Confirms that the wait really passed the time-out; on a faster path the absence of a
        // reload would prove nothing.
        QVERIFY2(sinceReady.elapsed() > 3000, qPrintable(QString::number(sinceReady.elapsed())));
        Harness::settle();
        QVERIFY(h.states.contains(MacRealTermState::ready(80, 24, u"mirror"_s)));
        QVERIFY(std::none_of(h.states.begin(), h.states.end(), [](const MacRealTermState &state) {
            return bool(state.as<MacRealTermState::Failed>());
        }));
        QCOMPARE(h.specs.size(), 1);
        QVERIFY(h.coordinator->attachmentInputReady());
    }

    void anOutputFloodKeepsThePageAnsweringAndArrivesWhole()
    {
        Harness h;
        QVERIFY(h.attached());
        Harness::settle();
        // Counts the bytes that reach the terminal.
        h.run(u"(() => { const t = window.__term; const write = t.write.bind(t); "
              u"window.__fed = 0; t.write = (data, done) => { window.__fed += data.length; "
              u"write(data, done); }; })()"_s);
        // The counting wrapper has to be in place before output starts. It passes the data and the
        // completion callback on, so the terminal behaves as usual. The flood is ASCII, so the
        // length equals the number of bytes.
        h.ready();
        // Each line is 6 + 7 + 1 + 54 + 2 = 70 bytes, so the flood is 10,500,000 bytes. In chunks
        // of 65,536 that makes 160 full ones and a last one of 14,240, where mid() stops at the
        // end of the data.
        constexpr int kLines = 150000;
        constexpr qsizetype kChunk = 65536;
        QByteArray flood;
        flood.reserve(qsizetype(kLines) * 70);
        for (int i = 0; i < kLines; ++i)
            flood += QByteArray("flood-") + QByteArray::number(i).rightJustified(7, '0') + ' ' +
                     QByteArray(54, 'x') + "\r\n";
        // The chunks are delivered in one go without turning the event loop, so a backlog has to
        // build up on the coordinator's side.
        const auto listener = h.listener();
        for (qsizetype at = 0; at < flood.size(); at += kChunk)
            listener->onOutput(flood.mid(at, kChunk));

        qint64 mostInFlight = 0;
        qint64 mostHeld = 0;
        // Samples both amounts while the waits below turn the event loop, so that their peaks are
        // seen and not only the final values.
        QTimer sample;
        sample.setInterval(2);
        sample.callOnTimeout([&] {
            mostInFlight = std::max(mostInFlight, h.coordinator->pageOutputInFlight());
            mostHeld = std::max(mostHeld, h.coordinator->heldOutputBytes());
        });
        sample.start();
        // The paint request made with the attach is answered in time, and a call made while the
        // flood is held comes back at once.
        VASKEL_TRY_VERIFY(!h.coordinator->paintAckPending(), 2500);
        VASKEL_TRY_VERIFY(h.coordinator->heldOutputBytes() > 0, kStepMs);
        QElapsedTimer answer;
        answer.start();
        QCOMPARE(h.run(u"1 + 1"_s).toInt(), 2);
        QVERIFY2(answer.elapsed() < 1000, qPrintable(QString::number(answer.elapsed())));
        // The flood must still be under way at this point, otherwise the quick answer above would
        // say nothing about a loaded page.
        QVERIFY(h.run(u"window.__fed"_s).toLongLong() < flood.size());

        // Every byte has to arrive, neither lost nor doubled. The long limit allows for the page
        // parsing the whole flood.
        VASKEL_TRY_COMPARE(h.run(u"window.__fed"_s).toLongLong(), flood.size(), 120000);
        sample.stop();
        QCOMPARE(h.coordinator->heldOutputBytes(), 0);
        VASKEL_TRY_COMPARE(h.coordinator->pageOutputInFlight(), 0, kStepMs);
        // The page never held more than its window and one chunk.
        QVERIFY2(mostInFlight <= MacRealTerminalCoordinator::kPageOutputWindow + kChunk,
                 qPrintable(QString::number(mostInFlight)));
        // The backlog was larger than the window, so the limit checked above was really put to
        // use.
        QVERIFY(mostHeld > MacRealTerminalCoordinator::kPageOutputWindow);
        QVERIFY(std::none_of(h.states.begin(), h.states.end(), [](const MacRealTermState &state) {
            return bool(state.as<MacRealTermState::Failed>());
        }));
        QCOMPARE(h.specs.size(), 1);

        // In order: every line the terminal keeps follows the one before it, up to the last.
        const QStringList lines =
            h.run(u"(() => { const b = window.__term.buffer.active; const out = []; "
                  u"for (let y = 0; y < b.length; ++y) "
                  u"out.push(b.getLine(y).translateToString(true)); return out; })()"_s)
                .toStringList();
        // No line seen yet. The terminal may have dropped the oldest lines, so the first one found
        // sets the start of the sequence.
        int previous = -1;
        for (const QString &line : lines) {
            if (!line.startsWith(u"flood-"_s))
                continue;
            // Skips the six characters of "flood-" and reads the seven digits: "0149999" gives
            // 149999.
            const int number = line.mid(6, 7).toInt();
            QVERIFY2(previous < 0 || number == previous + 1, qPrintable(line));
            previous = number;
        }
        // Also fails when no flood line was found at all, since `previous` would still be -1.
        QCOMPARE(previous, kLines - 1);
        TestSupport::saveWebViewScreenshot(h.view.get(), u"terminal-after-output-flood"_s);
    }

    void aKilledPageProcessReloads_data()
    {
        QTest::addColumn<QString>("recovery"); // VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY
        QTest::addColumn<bool>("reloadsAtOnce");
        // An empty text means that the variable is not set, and recovery is then on.
        QTest::newRow("recovery on") << QString() << true;
        QTest::newRow("recovery off") << u"off"_s << false;
    }

    void aKilledPageProcessReloads()
    {
        QFETCH(QString, recovery);
        QFETCH(bool, reloadsAtOnce);
        // Cleared explicitly, so a value from the surrounding environment cannot change what this
        // row tests.
        if (recovery.isEmpty())
            qunsetenv("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY");
        else
            qputenv("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY", recovery.toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY"); });
        TerminalLogCapture log;
        Harness h;
        QVERIFY(h.attached());
        h.ready();
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        const qint64 pid = h.view->page()->renderProcessPid();
        // Must hold before the kill: a process id of 0 would send the signal to the test's own
        // process group.
        QVERIFY(pid > 0);
        // Watching starts before the signal is sent, so the termination cannot slip by unseen.
        QSignalSpy ended(h.view->page(), &QWebEnginePage::renderProcessTerminated);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(ended.wait(kLoadMs));
        QVERIFY2(log.contains(u"WebContent process terminated"_s), qPrintable(log.lines().join('\n')));
        QVERIFY(!log.contains(u"did not paint"_s));
        QCOMPARE(h.transports.first()->calls.last(), u"detach"_s);
        // The dead page ends the attach in both rows; they differ in whether the page is loaded
        // again without being asked.
        QVERIFY(!h.coordinator->isAttached());
        if (!reloadsAtOnce) {
            QVERIFY(!h.coordinator->pageLoaded());
            // Gives an unwanted reload time to show itself before the attach count is checked.
            TestSupport::runEventLoopFor(std::chrono::milliseconds(300));
            QCOMPARE(h.specs.size(), 1);
            // The retry loads the page first.
            h.coordinator->retryAttach();
        }
        // A new page process: the page loads and attaches again, and it paints.
        VASKEL_TRY_COMPARE(h.specs.size(), 2, kLoadMs);
        // A different process id shows that the page really runs in a new process.
        QVERIFY(h.view->page()->renderProcessPid() != pid);
        h.ready();
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        // Checks that the new page has its write function again, which means that its script was
        // loaded and run.
        VASKEL_TRY_COMPARE(h.run(u"typeof window.__termWrite"_s).toString(),
                                  u"function"_s, kStepMs);
    }

    void backgroundCallsReplayOrReattach_data()
    {
        QTest::addColumn<int>("calls");
        QTest::addColumn<bool>("reattaches");
        QTest::addColumn<int>("evaluated");
        QTest::newRow("a few held calls run on return") << 12 << false << 12;
        // Beyond the bound the whole backlog is given up, not just the excess: none of the 5001
        // calls runs, and the stream is asked to reattach instead.
        QTest::newRow("past the queue's bound: reattach") << 5001 << true << 0;
    }

    void backgroundCallsReplayOrReattach()
    {
        QFETCH(int, calls);
        QFETCH(bool, reattaches);
        QFETCH(int, evaluated);
        Harness h;
        QVERIFY(h.attached());
        h.ready();
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        h.setForeground(false);
        h.queueCountedCalls(calls);
        // Nothing may run in the background. Without this check, calls that were never held would
        // also reach the expected count.
        QCOMPARE(h.heldCallsRun(), 0);
        h.setForeground(true);
        // "reattach" is asked of the existing transport, unlike retryAttach(), which ends in a new
        // spec and a new transport.
        QCOMPARE(h.transport().calls.contains(u"reattach"_s), reattaches);
        VASKEL_TRY_COMPARE(h.heldCallsRun(), evaluated, kStepMs);
    }

    void showingTheHiddenMainWindowResumesOrReopens_data()
    {
        QTest::addColumn<bool>("takeover");
        // The mode that READY grants, given apart from what was asked for. Both "owned" and
        // "takeover" let the attach be resumed, while a mirror is opened anew.
        QTest::addColumn<QString>("confirmedMode");
        QTest::addColumn<bool>("reopens");
        QTest::newRow("mirror: reopen") << false << u"mirror"_s << true;
        QTest::newRow("owned takeover: resume") << true << u"owned"_s << false;
        QTest::newRow("takeover: resume") << true << u"takeover"_s << false;
    }

    void showingTheHiddenMainWindowResumesOrReopens()
    {
        QFETCH(bool, takeover);
        QFETCH(QString, confirmedMode);
        QFETCH(bool, reopens);
        QWidget host;
        // The layout installs itself on the host and is owned by it. The Harness needs it to place
        // the view.
        new QVBoxLayout(&host);
        MainWindowForegroundTracker tracker;
        tracker.setWindow(&host);
        Harness h(Harness::Options{true, takeover, &host, &tracker, nullptr});
        QVERIFY(h.attached());
        QCOMPARE(h.specs.last().mode, takeover ? u"takeover"_s : u"mirror"_s);
        h.ready(80, 24, confirmedMode);
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        // The calls have to be queued in the background, otherwise they would run at once and the
        // return would have nothing to replay or drop.
        h.setForeground(false);
        h.queueCountedCalls(3);
        QCOMPARE(h.specs.size(), 1);

        host.hide();
        // The tracker learns of the hiding with a delay, so the test waits for it before looking
        // at the log.
        VASKEL_TRY_VERIFY(!tracker.isNotConfirmedHidden(), kStepMs);
        // The stream is told the view cannot be seen.
        QCOMPARE(h.transport().calls.last(), u"hidden"_s);
        host.show();
        VASKEL_TRY_VERIFY(tracker.isNotConfirmedHidden(), kStepMs);
        Harness::settle();
        if (reopens) {
            // A new attach; the calls held in the background are dropped.
            VASKEL_TRY_VERIFY(h.specs.size() >= 2, kStepMs);
            Harness::settle();
            // One new attach, also when the window reported its return more than once.
            QCOMPARE(h.specs.size(), 2);
            // The log of the first transport is checked, because `transport()` now gives the one
            // of the new attach.
            QVERIFY2(h.transports.first()->calls.last() == u"detach"_s,
                     qPrintable(h.transports.first()->calls.join(u' ')));
            QCOMPARE(h.heldCallsRun(), 0);
        } else {
            // The same attach; the held calls run.
            VASKEL_TRY_COMPARE(h.heldCallsRun(), 3, kStepMs);
            QCOMPARE(h.specs.size(), 1);
            QCOMPARE(h.transport().calls.last(), u"visible"_s);
        }
    }

    void focusReturnsOnlyToATerminalThatHadIt_data()
    {
        QTest::addColumn<bool>("terminalHadFocus");
        // What happens to the focus between hiding and showing: it is taken away, given to the
        // field by the user, or left as it was.
        QTest::addColumn<QString>("whileHidden"); // "cleared", "moved" (to the field), "kept"
        QTest::addColumn<QString>("focusAfter");  // "terminal", "field"
        QTest::newRow("terminal, focus lost meanwhile") << true << u"cleared"_s << u"terminal"_s;
        QTest::newRow("terminal, user moved it") << true << u"moved"_s << u"field"_s;
        QTest::newRow("field, left alone") << false << u"kept"_s << u"field"_s;
    }

    void focusReturnsOnlyToATerminalThatHadIt()
    {
        QFETCH(bool, terminalHadFocus);
        QFETCH(QString, whileHidden);
        QFETCH(QString, focusAfter);
        QWidget host;
        new QVBoxLayout(&host);
        auto *field = new QLineEdit(&host);
        host.layout()->addWidget(field);
        MainWindowForegroundTracker tracker;
        tracker.setWindow(&host);
        Harness h(Harness::Options{true, true, &host, &tracker, nullptr});
        QVERIFY(h.attached());
        h.ready(80, 24, u"owned"_s);
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        // host.focusWidget() is the child the window remembers as focused, also while the window
        // is hidden. The view may pass focus to an inner widget, so its descendants count as the
        // terminal too.
        const auto terminalFocused = [&] {
            QWidget *focus = host.focusWidget();
            return focus && (focus == h.view.get() || h.view->isAncestorOf(focus));
        };
        // The initialised page takes the focus; then the user may click into the field.
        VASKEL_TRY_VERIFY(terminalFocused(), kStepMs);
        // A round trip through the page lets its own focus handling finish before the test moves
        // the focus elsewhere.
        h.run(u"1"_s);
        if (!terminalHadFocus) {
            field->setFocus();
            h.run(u"1"_s);
            QCOMPARE(host.focusWidget(), field);
        }

        host.hide();
        VASKEL_TRY_VERIFY(!tracker.isNotConfirmedHidden(), kStepMs);
        if (whileHidden == u"moved"_s)
            field->setFocus();
        else if (whileHidden == u"cleared"_s && host.focusWidget())
            host.focusWidget()->clearFocus();
        host.show();
        VASKEL_TRY_VERIFY(tracker.isNotConfirmedHidden(), kStepMs);
        // Settles twice so that a focus return spread over several posted steps would have
        // happened before the field is checked.
        Harness::settle();
        Harness::settle();
        if (focusAfter == u"terminal"_s)
            VASKEL_TRY_VERIFY(terminalFocused(), kStepMs);
        else
            QCOMPARE(host.focusWidget(), field);
    }

    void theOwnerViewFollowsItsWindow()
    {
        QWidget host;
        new QVBoxLayout(&host);
        // Held by pointer, so the test can destroy the Harness before its end and look at the
        // bridge afterwards, while the host still exists.
        auto h = std::make_unique<Harness>(Harness::Options{true, false, &host, nullptr, nullptr});
        QVERIFY(h->attached());
        const QString viewId = h->coordinator->ownerViewId();
        // An exact list: one view for the pane, and none left over from earlier tests, which use
        // the same pane id.
        QCOMPARE(OwnerInputActivityBridge::viewsOfPane(u"%7"_s), QStringList{viewId});
        host.activateWindow();
        VASKEL_TRY_VERIFY(h->coordinator->ownerViewActive(), kStepMs);
        // Activation refreshes the page once however many reports it gets in a turn.
        const qint64 refreshes = h->coordinator->activationRefreshes();
        QEvent activate(QEvent::WindowActivate);
        // sendEvent delivers at once, so both activations arrive before the event loop turns, and
        // the posted refresh is expected to run once for the pair.
        QGuiApplication::sendEvent(&host, &activate);
        QGuiApplication::sendEvent(&host, &activate);
        Harness::settle();
        QCOMPARE(h->coordinator->activationRefreshes(), refreshes + 1);

        // Minimized, it is not the view the user looks at.
        host.showMinimized();
        VASKEL_TRY_VERIFY(!h->coordinator->ownerViewActive(), kStepMs);
        host.showNormal();
        host.activateWindow();
        VASKEL_TRY_VERIFY(h->coordinator->ownerViewActive(), kStepMs);

        // A resize settles into one refit of the page.
        h->run(u"window.__refits = 0; window.__refit = () => { window.__refits += 1; };"_s);
        // Three sizes in a row without turning the event loop; the counter that replaced the
        // page's refit function has to stop at 1.
        host.resize(700, 420);
        host.resize(720, 430);
        host.resize(740, 440);
        VASKEL_TRY_COMPARE(h->run(u"window.__refits"_s).toInt(), 1, kStepMs);

        // Dismantling releases the bridge slot.
        h.reset();
        QVERIFY(OwnerInputActivityBridge::viewsOfPane(u"%7"_s).isEmpty());
    }

    void wakeResumesTheTerminal_data()
    {
        QTest::addColumn<QString>("recovery");
        QTest::addColumn<int>("evaluated");
        QTest::newRow("recovery on") << QString() << 2;
        // "0" switches recovery off as "off" does in the test of the killed page process. The held
        // calls then stay held after the wake.
        QTest::newRow("recovery switched off") << u"0"_s << 0;
    }

    void wakeResumesTheTerminal()
    {
        QFETCH(QString, recovery);
        QFETCH(int, evaluated);
        if (!recovery.isEmpty())
            qputenv("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY", recovery.toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("VASKEL_MAC_TERMINAL_IDLE_RETURN_RECOVERY"); });
        // A wake source without a bus: the test tells the wake itself.
        HostPlatform::SystemWake wake(QDBusConnection(u"no-bus"_s));
        Harness h(Harness::Options{true, false, nullptr, nullptr, &wake});
        QVERIFY(h.attached());
        h.ready();
        VASKEL_TRY_VERIFY(h.coordinator->attachmentInputReady(), kStepMs);
        h.setForeground(false);
        h.queueCountedCalls(2);
        // The application is still in the background here, so whatever runs now was released by
        // the wake and not by a return to the foreground.
        emit wake.woke();
        Harness::settle();
        VASKEL_TRY_COMPARE(h.heldCallsRun(), evaluated, kStepMs);
        QCOMPARE(h.specs.size(), 1);
    }

    void localFailuresRetryThenFallBackToTheRelay_data()
    {
        using Kind = LocalAttachUnavailableReason::Kind;
        QTest::addColumn<int>("kind");
        // Counts the first attach too: 1 means straight to the relay, 3 means the first attempt
        // and two retries.
        QTest::addColumn<int>("localAttaches");
        QTest::addColumn<QString>("lead");
        QTest::newRow("stream error, no daemon check: at once")
            << int(Kind::StreamError) << 1
            << u"This Mac's terminal couldn't attach — the local daemon connection failed "
               u"(socket gone)"_s;
        QTest::newRow("channel disconnected: two direct retries")
            << int(Kind::ChannelDisconnected) << 3
            << u"This Mac's terminal disconnected while sending input (socket gone)"_s;
        QTest::newRow("closed without an exit: two direct retries")
            << int(Kind::StreamClosedWithoutTerminalEnd) << 3
            << u"This Mac's terminal couldn't attach — the local daemon closed the connection "
               u"unexpectedly, without ending the session normally"_s;
    }

    void localFailuresRetryThenFallBackToTheRelay()
    {
        QFETCH(int, kind);
        QFETCH(int, localAttaches);
        QFETCH(QString, lead);
        Harness h;
        int local = 0;
        QList<MacRealTerminalCoordinator::AttachSpec> relayed;
        // Replaces the Harness's factory before the page has loaded, so the first attach already
        // goes through this one. It still fills `specs` and `transports`, so listener() and
        // transport() keep working.
        h.coordinator->setTransportFactory([&](const MacRealTerminalCoordinator::AttachSpec &spec) {
            h.specs.append(spec);
            h.transports.append(std::make_shared<FakeTransport>());
            if (spec.ownMachineRelay) {
                relayed.append(spec);
            } else {
                ++local;
                // The failure is reported from the event loop, after the factory has returned its
                // transport. The callback is copied because the spec is a reference that is valid
                // for this call.
                QTimer::singleShot(0, [onUnavailable = spec.onUnavailable, kind] {
                    onUnavailable({LocalAttachUnavailableReason::Kind(kind), u"socket gone"_s});
                });
            }
            return h.transports.last();
        });
        VASKEL_TRY_COMPARE(relayed.size(), 1, kLoadMs);
        QCOMPARE(local, localAttaches);
        // The relay to this same machine carries no daemon id; the `ownMachineRelay` flag is what
        // marks it.
        QVERIFY(!relayed.first().daemonId);
        QVERIFY(h.coordinator->ownMachineRelayFallback());
        QCOMPARE(h.transport().calls, (QStringList{u"visible"_s, u"connect"_s}));
        // The relay fails too: both failures are told, with the pairing hint.
        h.listener()->onError(u"relay unreachable"_s);
        VASKEL_TRY_VERIFY(!h.states.isEmpty() && h.states.last().as<MacRealTermState::Failed>(),
                                 kStepMs);
        // The message joins the row's text for the local failure, the relay's own error in
        // brackets and the hint, so neither cause is lost.
        QCOMPARE(h.states.last(),
                 MacRealTermState::failed(
                     lead + u", and the relay fallback also failed (relay unreachable). Viewing "
                            u"this Mac's own terminals doesn't require pairing — give the daemon "
                            u"a few seconds and try again; restart Nelvar if it persists. Pairing "
                            u"is only needed to access this Mac from your phone."_s));
    }

    void invalidPaneIdFailsWithoutAttaching_data()
    {
        // A pane id is a percent sign followed by digits, such as the "%7" used elsewhere; each
        // row breaks that in another way.
        QTest::addColumn<QString>("paneId");
        QTest::newRow("percent alone") << u"%"_s;
        QTest::newRow("no percent") << u"12"_s;
        QTest::newRow("letter after it") << u"%1a"_s;
    }

    void invalidPaneIdFailsWithoutAttaching()
    {
        QFETCH(QString, paneId);
        // Built by hand because the Harness fixes the pane id at "%7".
        MacRealTerminalWebView value;
        value.paneId = paneId;
        QList<MacRealTermState> states;
        value.onState = [&](const MacRealTermState &state) { states.append(state); };
        MacRealTerminalCoordinator coordinator(value);
        int transports = 0;
        coordinator.setTransportFactory([&](const MacRealTerminalCoordinator::AttachSpec &) {
            ++transports;
            // Not expected to be reached; the count below would show it.
            return std::shared_ptr<BrivaneCore::TerminalTransportClient>();
        });
        auto view = coordinator.makeView(value);
        coordinator.updateView(value);
        VASKEL_TRY_VERIFY(!states.isEmpty(), kLoadMs);
        QCOMPARE(states.first(), MacRealTermState::failed(u"Select a single terminal pane."_s));
        QCOMPARE(transports, 0);
        // Not even an attach generation was started: the id is refused before any attach begins.
        QCOMPARE(coordinator.attachGeneration(), 0);
        // Does what the Harness destructor does elsewhere: dismantles while the view still exists.
        // The view was declared later, so it is also destroyed before the coordinator.
        coordinator.dismantleView();
    }
};

// The class with Q_OBJECT is defined in a source file, so its moc output has to be included here,
// after the class.
WEBENGINE_TEST_MAIN(MacRealTerminalCoordinatorTest)
#include "MacRealTerminalCoordinatorTest.moc"
