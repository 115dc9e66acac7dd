// The live terminal's finishing layer against the real daemon on real tmux: the appearance the
// page is given, the cached opening size, the owner's input activity, the open trace, the
// connection banner's log and the input trace's arming file.

#include "DaemonFixture.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalConnectionBanner.h"
#include "Terminal/MacTerminalGeometryCache.h"
#include "Terminal/MacTerminalTransportStatusOverlay.h"
#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalAppearance.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include <BrivaneCore/TerminalOpenSample.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QCoro/QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;
using namespace DaemonFixture;
using namespace VaskelDesktop;
namespace Bridge = OwnerInputActivityBridge;

namespace {

// Opens live terminal views on a daemon started anew for each test method and checks what they
// leave behind: the page's appearance, a cached grid size, input events at the daemon, and log
// lines. View joins a coordinator, its web view and a status overlay in one window and records the
// states the coordinator reports. The work runs asynchronously, so the tests poll the page, the
// daemon's replies, tmux or files on disk. Gate lets a test decide when a stopped daemon may start
// again. Where a log may already hold older lines, the test notes its size first and reads from
// there.
constexpr int kLiveMs = 20000;
// For steps that follow soon once a view is up; kLiveMs covers opening, attaching again and
// outages.
constexpr int kStepMs = 8000;

/// Opens once; an awaiting daemon check waits for it.
class Gate : public QObject
{
    Q_OBJECT

public:
    bool isOpen() const { return m_open; }
    void open()
    {
        // The flag is set before the signal goes out, so a resumed waiter finds the gate open.
        // Code that arrives later must ask isOpen() first, because it would wait forever for a
        // signal already sent.
        m_open = true;
        emit opened();
    }

signals:
    void opened();

private:
    bool m_open = false;
};

/// A host window with one live terminal view.
struct View
{
    // Held by reference, so the daemon object must outlive the view: the destructor still asks its
    // tmux for clients.
    const VaskelDaemon &daemon;
    QWidget host;
    MacRealTermState state;
    // Keeps the reported states in order, so a test can find a short-lived one that came and went
    // between two polls; state holds only the latest.
    QList<MacRealTermState> states;
    MacRealTerminalWebView value;
    std::unique_ptr<MacRealTerminalCoordinator> coordinator;
    // Adding it to the layout makes it a child of host. Members are destroyed in reverse order, so
    // it goes first and takes itself out of host, which would otherwise delete it a second time.
    std::unique_ptr<RawTerminalCaptureWebView> webView;
    // Owned by host as its child. It is null until the constructor creates it near the end, so
    // onState checks it before passing a state on.
    MacTerminalTransportStatusOverlay *overlay = nullptr;

    // The order of steps counts: adjust edits value before the coordinator is built from it, the
    // transport factory is set before the view is made, and updateView runs once the window is
    // shown at its fixed size.
    View(const VaskelDaemon &daemon, const QString &paneId, bool takeover,
         std::function<void(MacRealTerminalWebView &)> adjust = {},
         std::function<QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome>()>
             ensureDaemonRunning = {})
        : daemon(daemon)
    {
        value.paneId = paneId;
        value.expandWidth = takeover;
        value.ensureDaemonRunning = std::move(ensureDaemonRunning);
        // Captures this, so the coordinator is dismantled in the destructor while the members used
        // here still exist.
        value.onState = [this](const MacRealTermState &next) {
            state = next;
            states.append(next);
            if (overlay)
                overlay->setState(next);
        };
        value.takeoverBridge = std::make_shared<MacTakeoverControlBridge>();
        if (adjust)
            adjust(value);
        host.resize(760, 420);
        host.setStyleSheet(u"background: #000000;"_s);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        coordinator = std::make_unique<MacRealTerminalCoordinator>(value);
        coordinator->setTransportFactory(
            MacRealTerminalCoordinator::localTransportFactory(daemon.client()));
        webView = coordinator->makeView(value);
        layout->addWidget(webView.get());
        overlay = new MacTerminalTransportStatusOverlay(&host);
        overlay->setGeometry(0, 0, host.width(), 120);
        host.show();
        coordinator->updateView(value);
    }

    // Dismantles the view and then waits until tmux lists no clients, so that the next view does
    // not meet this one's attachment. The result of the wait is dropped: a timeout ends the
    // waiting but does not fail the test.
    ~View()
    {
        coordinator->dismantleView();
        (void)TestSupport::waitInEventLoop(
            [this] {
                // A failed tmux call also reads as an empty list and ends the wait, as when the
                // daemon is already down.
                return daemon.tmux({u"list-clients"_s}).value_or(QString()).trimmed().isEmpty();
            },
            std::chrono::milliseconds(kStepMs), TestSupport::kTryCheckEvery);
    }

    // Makes a plain call out of the asynchronous runJavaScript by running the event loop until the
    // callback has stored the result. Blocking without the loop would keep the callback from ever
    // arriving.
    QVariant run(const QString &script)
    {
        QVariant result;
        bool done = false;
        webView->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
        return result;
    }

    QVariantMap appearance() { return run(u"window.__termAppearanceState()"_s).toMap(); }
    // The tests compare this count before and after an update to tell one evaluation from none or
    // several.
    int appearanceCalls() { return appearance().value(u"calls"_s).toInt(); }
};

// Uses the data home as this process resolves it, because the view's code runs here and not in the
// daemon.
QString logsFolder()
{
    return DesktopIsolationCore::VaskelIdentity::resolvedDataHome() + u"/logs"_s;
}

// Reads the lines from byte offset from onwards, so a caller that noted the size earlier gets only
// newer ones. The offset has to be the start of a line. A file that cannot be opened gives an
// empty list; a line that does not parse becomes an empty object and still counts.
QList<QJsonObject> jsonLines(const QString &path, qint64 from = 0)
{
    QFile file(path);
    QList<QJsonObject> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // When the file is shorter than the offset, reading starts at its end and gives no lines.
    file.seek(std::min(from, file.size()));
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// Gives 0 for a file that does not exist, so a log that is created later is read from its
// beginning.
qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

} // namespace

// Each test method gets its own daemon from init(), so stopping or restarting it in one leaves the
// others untouched.
class LiveTerminalFinishingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A skip in initTestCase leaves out all the test methods, not just this step.
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        // A missing daemon program is reported once here, with its path, instead of as a failed
        // start in each test.
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
    }

    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    // Runs after a failed test too, so the daemon's output has to be printed before the daemon
    // object goes.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qInfo().noquote() << "daemon output:\n" << m_daemon->output();
        flushTerminalDiagLog();
        // A check that fails while the variable is set returns from the test before its own
        // qunsetenv, and the setting would then carry over into the next test.
        qunsetenv("VASKEL_MAC_OWNER_INPUT_DISABLE");
        m_daemon.reset();
    }

    void appearanceReachesThePageOnceLoadedAndOnEachChange()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // A palette chosen before the page has loaded is evaluated once the page reports it.
        View view(*m_daemon, pane, true,
                  [](MacRealTerminalWebView &v) { v.terminalColorPaletteRaw = u"pine"_s; });
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.appearanceCalls() >= 1, kStepMs);
        const auto expected = [](TerminalColorPalette palette) {
            return transparentWebAppearance(palette, false, 0.7, 0.476);
        };
        // True when each expected key has the expected value on the page and the sampled theme
        // colours agree. The loop goes over the expected object, so extra keys on the page are
        // ignored.
        const auto matches = [&](const QMap<QString, QString> &object) {
            const QVariantMap state = view.appearance();
            const QVariantMap applied = state.value(u"appearance"_s).toMap();
            const QVariantMap theme = state.value(u"theme"_s).toMap();
            for (auto it = object.cbegin(); it != object.cend(); ++it) {
                if (applied.value(it.key()).toString() != it.value())
                    return false;
            }
            // The colours that reach xterm, and the dark glass over the canvas.
            return theme.value(u"foreground"_s).toString() == object.value(u"foreground"_s) &&
                   theme.value(u"blue"_s).toString() == object.value(u"blue"_s) &&
                   theme.value(u"background"_s).toString() == u"rgba(0, 0, 0, 0)"_s &&
                   state.value(u"bodyBackground"_s).toString() == u"rgba(0, 0, 0, 0.3)"_s;
        };
        QVERIFY(matches(expected(TerminalColorPalette::Pine)));
        // The page may have been given its appearance more than once while opening, so the later
        // counts are compared with this number and not with a fixed one.
        const int calls = view.appearanceCalls();
        const auto shown = awaitResult(m_daemon->client().send(
            pane,
            uR"(for c in 31 32 33 34 35 36; do printf '\033[%sm colour-%s \033[0m' $c $c; done; echo)"_s));
        QVERIFY(shown && *shown);
        // The typed command contains only 'colour-%s', while its output starts with ' colour-31'.
        // A match therefore means that the command ran and its output reached the page, not just
        // the echo of the typing.
        VASKEL_TRY_VERIFY(
            view.run(u"(() => { const b = window.__term.buffer.active; "
                     u"for (let y = 0; y < b.length; ++y) if (b.getLine(y).translateToString(true)"
                     u".startsWith(' colour-31')) return true; return false; })()"_s)
                .toBool(),
            kStepMs);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-appearance-pine"_s);

        // The same inputs again evaluate nothing; a palette change evaluates once.
        view.coordinator->updateView(view.value);
        view.value.terminalColorPaletteRaw = u"ocean"_s;
        view.coordinator->updateView(view.value);
        VASKEL_TRY_VERIFY(matches(expected(TerminalColorPalette::Ocean)), kStepMs);
        // One more call in total covers both updates: had the repeated one evaluated as well, the
        // count would be calls + 2 here.
        QCOMPARE(view.appearanceCalls(), calls + 1);
        // A light palette gives the dark glass object.
        view.value.terminalColorPaletteRaw = u"paper"_s;
        view.coordinator->updateView(view.value);
        VASKEL_TRY_VERIFY(matches(expected(TerminalColorPalette::TerminalDark)), kStepMs);
        QCOMPARE(view.appearanceCalls(), calls + 2);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-appearance-paper"_s);
    }

    // The first view fills the cache and closes; the second opens with the same width, height and
    // font size and has to attach from it. The diagnostic log is the evidence: no source=cache
    // line after the first view, exactly one after the second.
    void aSecondOpenAtTheSameSizeSkipsTheMeasurement()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        const QString diag = logsFolder() + u"/cmd-diag.log"_s;
        // Lines still waiting to be written must reach the file before its size is noted, or they
        // would count as belonging to this test.
        flushTerminalDiagLog();
        const qint64 before = fileSize(diag);
        // Flushes on each call, so the text returned includes lines logged just before.
        const auto logSinceStart = [&] {
            flushTerminalDiagLog();
            QFile file(diag);
            (void)file.open(QIODevice::ReadOnly);
            file.seek(std::min(before, file.size()));
            return QString::fromUtf8(file.readAll());
        };
        const auto cacheLines = [&] { return logSinceStart().count(u"source=cache"_s); };
        // Opened by the user, at a font no other view of this run uses: the cache holds nothing
        // for these bounds yet, so the first open measures the page before the attach.
        const auto openedByTheUser = [](MacRealTerminalWebView &v) {
            v.takesOverOnMount = true;
            v.fontSize = 14.5;
        };
        std::pair<int, int> firstGrid;
        {
            // The inner scope ends this view, and its destructor waits for tmux to lose the
            // client, before the second view opens.
            View first(*m_daemon, pane, true, openedByTheUser);
            VASKEL_TRY_VERIFY(first.coordinator->attachmentInputReady(), kLiveMs);
            // A later poll may measure again once the page's font has settled; what counts is
            // the grid the cache holds for these bounds when the first view goes.
            const auto cachedForFirst = [&] {
                // Width, height and font size together form the key, so the second view must match
                // in all three to find this entry.
                return MacTerminalGeometryCache::shared().geometry(
                    first.webView->width(), first.webView->height(), first.value.fontSize);
            };
            // The presence of an entry is checked first, since two empty optionals would compare
            // equal. The comparison then makes sure that the grid kept below is the one the view
            // measured last.
            VASKEL_TRY_VERIFY(cachedForFirst() &&
                                         cachedForFirst() == first.coordinator->lastKnownGeometry(),
                                     kStepMs);
            firstGrid = {int(cachedForFirst()->first), int(cachedForFirst()->second)};
        }
        QCOMPARE(cacheLines(), 0);
        View second(*m_daemon, pane, true, openedByTheUser);
        VASKEL_TRY_VERIFY(second.coordinator->attachmentInputReady(), kLiveMs);
        QCOMPARE(cacheLines(), 1);
        // The second attached at the grid the first left in the cache for these bounds. Its own
        // page may have measured again since, so the attach's decision line is what tells.
        const QString log = logSinceStart();
        const QRegularExpressionMatch hit =
            QRegularExpression(
                u"GEOMETRY_POLL gen=(\\d+) durationMs=0\\.0 measured=true source=cache"_s)
                .match(log);
        QVERIFY(hit.hasMatch());
        // The generation number from the cache line picks the decision of the same poll, and the
        // search starts where that line ended, so a decision logged earlier cannot match.
        const QRegularExpressionMatch decision =
            QRegularExpression(u"MODE_DECISION gen="_s + hit.captured(1) +
                               u" widthPt=\\S+ computedCols=(\\d+) computedRows=(\\d+)"_s)
                .match(log, hit.capturedEnd());
        QVERIFY2(decision.hasMatch(), qPrintable(log.right(2000)));
        // The extra parentheses keep the comma between the two numbers from splitting the macro's
        // arguments.
        QCOMPARE((std::pair{decision.captured(1).toInt(), decision.captured(2).toInt()}),
                 firstGrid);
        // Later polls may measure again; the cache then follows what the view measured.
        VASKEL_TRY_VERIFY(
            second.coordinator->lastKnownGeometry() ==
                MacTerminalGeometryCache::shared().geometry(
                    second.webView->width(), second.webView->height(), second.value.fontSize),
            kStepMs);
    }

    void ownerInputReachesTheDaemonInOrderAcrossAReattach()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // The view brings the daemon back when its attach finds it gone, once the stop is through.
        VaskelDaemon *daemon = m_daemon.get();
        // Declared before the view, so it outlives the callback that waits on it.
        Gate stopped;
        View view(*m_daemon, pane, true, {},
                  [daemon, &stopped]() -> QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> {
                      // Waiting by coroutine holds back the restart while the event loop keeps
                      // running, which the test needs for its own polling.
                      if (!stopped.isOpen())
                          co_await qCoro(&stopped, &Gate::opened);
                      // start() returns an error text on failure, so a value maps to notRunning
                      // and an empty result to ready.
                      co_return daemon->start()
                          ? DaemonProvisionCore::DaemonReadinessOutcome::notRunning
                          : DaemonProvisionCore::DaemonReadinessOutcome::ready;
                  });
        const QString viewId = view.coordinator->ownerViewId();
        // The view's slot has to exist at the bridge before anything is reported for it.
        VASKEL_TRY_VERIFY(Bridge::slotState(viewId).has_value(), kLiveMs);
        // Reported before the stream is ready: held, then sent in order.
        const qint64 early = Bridge::report(viewId, u"html_input"_s);
        // An accepted report returns its revision, which is above 0; the switched-off bridge
        // further down returns 0.
        QVERIFY(early > 0);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        Bridge::noteDraftEdit(viewId, u"draft"_s, true);
        const auto state = [&] {
            const auto reply = awaitResult(m_daemon->client().requestLine(
                u"owner-input-state"_s,
                ControlPlaneCore::JSONObject{{u"paneId"_s, ControlPlaneCore::JSONValue(pane)}}));
            return reply && *reply ? (*reply)->value(u"data"_s).toObject() : QJsonObject();
        };
        // Lists the kinds of the daemon's events in order, provided that the revisions rise
        // strictly from above 0. Revisions 3, 5, 5 would stop at the third event and return the
        // marker text alone, so a wait for "edit" could not succeed on a disordered list.
        const auto kinds = [&] {
            QStringList seen;
            qint64 last = 0;
            for (const QJsonValue &event : state().value(u"events"_s).toArray()) {
                const qint64 revision = event[u"revision"_s].toInteger();
                if (revision <= last)
                    return QStringList{u"revisions not rising"_s};
                last = revision;
                seen.append(event[u"kind"_s].toString());
            }
            return seen;
        };
        VASKEL_TRY_VERIFY(kinds().contains(u"edit"_s), kStepMs);
        QStringList seen = kinds();
        // indexOf gives -1 for a missing kind, which would also be smaller than the position of
        // "edit", so presence is checked before order.
        QVERIFY2(seen.indexOf(u"html_input"_s) >= 0 &&
                     seen.indexOf(u"html_input"_s) < seen.indexOf(u"edit"_s),
                 qPrintable(seen.join(u", "_s)));
        // Kept to show after the restart that the daemon sees a new attachment and not the old
        // one.
        const QString firstEpoch = state().value(u"attachmentEpoch"_s).toString();

        // The daemon drops the stream; once the view is back the draft is told again.
        const std::optional<QString> stopFailure = m_daemon->stop();
        QVERIFY2(!stopFailure, qPrintable(stopFailure.value_or(QString())));
        // Opened only after stop() has returned, so the callback cannot start the daemon while it
        // is still going down.
        stopped.open();
        // The loss has to be seen first; otherwise the next wait could be met by the old
        // attachment.
        VASKEL_TRY_VERIFY(!view.coordinator->attachmentInputReady(), kStepMs);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        VASKEL_TRY_VERIFY(kinds().contains(u"edit"_s), kStepMs);
        const QJsonObject after = state();
        QVERIFY(after.value(u"attachmentEpoch"_s).toString() != firstEpoch);
        // JSON numbers are doubles in Qt, so this means that the revision is present as a number,
        // neither absent nor null: the draft is still open for the new attachment.
        QVERIFY(after.value(u"draftOpenRevision"_s).isDouble());

        // Switched off, the bridge sends nothing more.
        const qint64 lastRevision = after.value(u"revision"_s).toInteger();
        // The view and its slot exist already, so the test relies on the variable taking effect at
        // the next report.
        qputenv("VASKEL_MAC_OWNER_INPUT_DISABLE", "1");
        QCOMPARE(Bridge::report(viewId, u"html_input"_s), qint64(0));
        qunsetenv("VASKEL_MAC_OWNER_INPUT_DISABLE");
        const qint64 probe = Bridge::report(viewId, u"html_input"_s);
        // The daemon's latest revision becomes that of the probe, which shows that sending works
        // again once the variable is gone.
        VASKEL_TRY_COMPARE(state().value(u"revision"_s).toInteger(), probe, kStepMs);
        QVERIFY(probe > lastRevision);
        QCOMPARE(state().value(u"events"_s).toArray().last()[u"kind"_s].toString(),
                 u"html_input"_s);
    }

    void eachAttachAndTheFirstReadableFrameAreLogged()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // A fixed draw of 0 takes chance out of whether this open is sampled. The override is
        // cleared before the sample is checked, so a failing check cannot leave it set.
        BrivaneCore::TerminalOpenSample::setDrawForTesting([](int) { return 0; });
        BrivaneCore::TerminalOpenSample::begin(pane, u"tap"_s, 1);
        const std::optional<BrivaneCore::TerminalOpenSample> sample =
            BrivaneCore::TerminalOpenSample::forPane(pane);
        BrivaneCore::TerminalOpenSample::setDrawForTesting({});
        QVERIFY(sample);
        const QString log = m_daemon->dataHome() + u"/logs/terminal-open.jsonl"_s;
        // Reads the log again on each call and keeps only the lines with this sample's open id, so
        // other opens in the same file do not disturb the counts.
        const auto linesOf = [&] {
            QList<QJsonObject> mine;
            for (const QJsonObject &line : jsonLines(log)) {
                if (line.value(u"openId"_s).toString() == sample->openId)
                    mine.append(line);
            }
            return mine;
        };
        View view(*m_daemon, pane, true);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        VASKEL_TRY_VERIFY(linesOf().size() >= 2, kStepMs);
        // Attach lines are known by the tap time they carry, and the first-frame report by a field
        // of its own, so the two kinds can be counted apart.
        const auto attaches = [&] {
            QList<QJsonObject> found;
            for (const QJsonObject &line : linesOf()) {
                if (line.contains(u"clientTapAtMonotonicMs"_s))
                    found.append(line);
            }
            return found;
        };
        const auto reports = [&] {
            int count = 0;
            for (const QJsonObject &line : linesOf())
                count += line.contains(u"clientFirstReadableFrameMonotonicMs"_s) ? 1 : 0;
            return count;
        };
        VASKEL_TRY_COMPARE(reports(), 1, kStepMs);
        QVERIFY(!attaches().isEmpty());
        const QJsonObject first = attaches().first();
        for (const QString key :
             {u"openId"_s, u"parentOpenId"_s, u"clientTapAtUtc"_s, u"clientBuild"_s,
              u"clientPlatform"_s, u"reason"_s, u"clientTapAtMonotonicMs"_s})
            QVERIFY2(first.contains(key), qPrintable(key));
        QCOMPARE(first.value(u"reason"_s).toString(), u"tap"_s);
        QCOMPARE(first.value(u"clientPlatform"_s).toString(), u"linux"_s);
        // QCOMPARE allows a tiny relative difference between doubles, so the trip through JSON
        // text does not matter.
        QCOMPARE(first.value(u"clientTapAtMonotonicMs"_s).toDouble(), sample->tapAtMonotonicMs);

        // A later attach of the page carries "reattach"; the open is reported only once.
        const qsizetype attached = attaches().size();
        for (qsizetype i = 1; i < attached; ++i)
            QCOMPARE(attaches().at(i).value(u"reason"_s).toString(), u"reattach"_s);
        view.coordinator->retryAttach();
        VASKEL_TRY_COMPARE(attaches().size(), attached + 1, kLiveMs);
        QCOMPARE(attaches().last().value(u"reason"_s).toString(), u"reattach"_s);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        // Checked only once input is ready again, so the new attach has completed without
        // reporting a second first frame.
        QCOMPARE(reports(), 1);
    }

    void aShortRestartShowsNoBannerAndALongOneIsLogged()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        const QString log = MacTerminalConnectionBanner::defaultLogPath();
        const qint64 before = fileSize(log);
        auto gate = std::make_unique<Gate>();
        VaskelDaemon *daemon = m_daemon.get();
        // The callback captures this pointer by reference, so pointing it at a new closed gate
        // holds back the next restart without building another view.
        Gate *current = gate.get();
        View view(*m_daemon, pane, true, {},
                  [daemon, &current]() -> QCoro::Task<DaemonProvisionCore::DaemonReadinessOutcome> {
                      // Copies the pointer before waiting, so the check and the wait use the same
                      // gate even if current is changed meanwhile.
                      Gate *waitFor = current;
                      if (!waitFor->isOpen())
                          co_await qCoro(waitFor, &Gate::opened);
                      co_return daemon->start()
                          ? DaemonProvisionCore::DaemonReadinessOutcome::notRunning
                          : DaemonProvisionCore::DaemonReadinessOutcome::ready;
                  });
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);

        // Back at once: the outage stays within the grace period, so nothing shows or is logged.
        view.states.clear();
        QElapsedTimer outage;
        outage.start();
        QVERIFY(!m_daemon->stop());
        gate->open();
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        const qint64 quickMs = outage.elapsed();
        const bool shown =
            std::any_of(view.states.cbegin(), view.states.cend(), [](const MacRealTermState &s) {
                return s.as<MacRealTermState::Reconnecting>();
            });
        // A restart slower than the grace period says nothing about short outages, so it gives a
        // warning and not a failure.
        if (quickMs < MacTerminalConnectionBanner::kGraceDelay.count()) {
            QVERIFY(!shown);
            QCOMPARE(jsonLines(log, before).size(), 0);
        } else {
            qWarning("the restart took %lld ms, past the grace period", quickMs);
        }

        // Down until the banner shows: one line going to reconnecting, one coming back.
        const qint64 second = fileSize(log);
        auto held = std::make_unique<Gate>();
        current = held.get();
        view.states.clear();
        QVERIFY(!m_daemon->stop());
        // The new gate is still closed, so the daemon cannot come back before the reconnecting
        // state has been seen.
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Reconnecting>(), kLiveMs);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-during-outage"_s);
        held->open();
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        VASKEL_TRY_COMPARE(jsonLines(log, second).size(), 2, kStepMs);
        const QList<QJsonObject> lines = jsonLines(log, second);
        QCOMPARE(lines.at(0).value(u"from"_s).toString(), u"connected"_s);
        QCOMPARE(lines.at(0).value(u"to"_s).toString(), u"reconnecting"_s);
        // The first line reports how long the connection had been down when the banner appeared,
        // at least 3 seconds.
        QVERIFY(lines.at(0).value(u"downMs"_s).toInteger() >= 3000);
        QCOMPARE(lines.at(1).value(u"from"_s).toString(), u"reconnecting"_s);
        QCOMPARE(lines.at(1).value(u"to"_s).toString(), u"connected"_s);
        // Both times count from the start of the same outage, so the one logged on return cannot
        // be smaller.
        QVERIFY(lines.at(1).value(u"downMs"_s).toInteger() >=
                lines.at(0).value(u"downMs"_s).toInteger());
        // keys() returns sorted names, so this fixes the exact set of fields and not the order in
        // which they were written.
        QCOMPARE(lines.at(1).keys(), (QStringList{u"downMs"_s, u"from"_s, u"to"_s, u"ts"_s}));
    }

    // One key is typed in each phase: a before the marker file exists, b while it does, c after it
    // is removed. Only b may add to the trace. The view stays attached throughout, so the marker
    // has to take effect without reopening it.
    void theArmingFileTurnsTheInputTraceOnAndOff()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        View view(*m_daemon, pane, true);
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kLiveMs);
        const QString armed = logsFolder() + u"/apply-tap-write-armed"_s;
        const QString trace = logsFolder() + u"/apply-tap.log"_s;
        // A trace left from earlier would make the check that none exists yet fail.
        QFile::remove(trace);
        // Qt WebEngine takes keyboard input in a child widget, its focus proxy, so key events have
        // to be sent there and not to the view itself.
        QWidget *keys = view.webView->focusProxy();
        QVERIFY(keys);
        keys->setFocus();

        QTest::keyClick(keys, Qt::Key_A);
        VASKEL_TRY_VERIFY(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u'a'),
                                 kStepMs);
        QVERIFY(!QFile::exists(trace));

        QVERIFY(QDir().mkpath(logsFolder()));
        // An empty file is enough, because its presence is the switch and nothing is written into
        // it.
        QFile marker(armed);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QTest::keyClick(keys, Qt::Key_B);
        // The file may exist for a moment before its first line is in it, so the wait also asks
        // for some content.
        VASKEL_TRY_VERIFY(QFile::exists(trace) && fileSize(trace) > 0, kStepMs);
        // The mask keeps just the read bits for group and others, and both must be clear; the
        // remaining bits are not checked.
        QCOMPARE(QFileInfo(trace).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFileDevice::Permissions());
        QFile written(trace);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(written.readAll());
        QVERIFY2(text.contains(u"nativeEvent=1 "_s) && text.contains(u"pane="_s + pane),
                 qPrintable(text));
        written.close();

        QVERIFY(QFile::remove(armed));
        const qint64 size = fileSize(trace);
        QTest::keyClick(keys, Qt::Key_C);
        // Waits until the third key has reached the shell. Without this, an unchanged size could
        // simply mean that the key had not been handled yet.
        VASKEL_TRY_VERIFY(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u"abc"_s),
                                 kStepMs);
        QCOMPARE(fileSize(trace), size);
    }

private:
    // Returns the new pane's id, or an empty string when the request fails, so callers check it
    // before opening a view.
    QString spawnShell()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        if (!spawned || !*spawned)
            return {};
        return **spawned;
    }

    // Made by init() and dropped by cleanup(). The views that refer to it are locals of the test
    // methods, so they are gone by then.
    std::unique_ptr<VaskelDaemon> m_daemon;
};

WEBENGINE_TEST_MAIN(LiveTerminalFinishingTest)
#include "LiveTerminalFinishingTest.moc"
