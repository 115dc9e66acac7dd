// The live terminal against the real daemon on real tmux: a coordinator's page in a host
// window attached through the daemon's terminal stream.

#include "CrewFixture.h"
#include "DaemonFixture.h"

#include "Terminal/MacRealTerminalCoordinator.h"

#include <ControlPlaneCore/CrewWindowInventory.h>
#include <ControlPlaneCore/PaneEntry.h>
#include "Terminal/MacTerminalTransportStatusOverlay.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include <QFileInfo>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace VaskelDesktop {
// A failed comparison names the states.
char *toString(const MacRealTermState &state)
{
    // QCOMPARE finds this overload through the state's namespace and releases the text with
    // `delete[]`, which is why it is a `qstrdup` copy and not a pointer into the temporary byte
    // array.
    return qstrdup(state.description().toUtf8().constData());
}
} // namespace VaskelDesktop

using namespace DaemonFixture;
using namespace VaskelDesktop;
namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

// Bounds for the polling waits: the long one for attaching, the short one for steps on a session
// that is already up. The flood test sets a longer one of its own for draining its output.
constexpr int kLiveMs = 20000;
constexpr int kStepMs = 8000;

/// A host window with one live terminal view and its status overlay.
struct LiveView
{
    // Must outlive this view, because the destructor still asks it for tmux clients. The tests
    // keep to that by creating the view after the daemon.
    const VaskelDaemon &daemon;
    // Declared before the web view so that it is destroyed after it. The web view belongs to a
    // unique_ptr and has to leave its parent before the parent deletes its children.
    QWidget host;
    // The latest state, for polling. `states` next to it keeps the whole sequence, so a test can
    // also show that some state did not occur in between.
    MacRealTermState state;
    QList<MacRealTermState> states;
    // Exits reported through the takeover bridge. They are kept apart from the states because a
    // process that ends by itself changes the state without an entry here.
    QList<Protocol::ExitPayload> viewerExits;
    // Counts paints over all attaches of this view, so a test that attaches again compares with an
    // earlier count.
    int firstPaints = 0;
    // The settings given to the coordinator. They are kept so that a test can change one field and
    // pass them to `updateView` again, as the flood test does to turn a mirror into a takeover.
    MacRealTerminalWebView value;
    std::unique_ptr<MacRealTerminalCoordinator> coordinator;
    std::unique_ptr<RawTerminalCaptureWebView> webView;
    // Owned by `host`. It is null until late in the constructor, and the state callback allows for
    // that.
    MacTerminalTransportStatusOverlay *overlay = nullptr;

    // `takeover` ends up as `expandWidth`: true opens the pane to control and size it, false
    // mirrors it. `tmuxEpoch` ties the view to one tmux server, and without it no particular
    // server is expected.
    LiveView(const VaskelDaemon &daemon, const QString &paneId, bool takeover,
             qint64 historyLimit = 200, std::optional<QString> tmuxEpoch = std::nullopt)
        : daemon(daemon)
    {
        value.paneId = paneId;
        value.expectedTmuxEpoch = tmuxEpoch;
        value.expandWidth = takeover;
        value.historyLimit = historyLimit;
        // This callback and the ones below capture `this`, so a LiveView has to stay where it was
        // constructed.
        value.onFirstPaint = [this] { ++firstPaints; };
        value.onState = [this](const MacRealTermState &next) {
            state = next;
            states.append(next);
            // A state can be reported while the view is still being put together, before the
            // overlay exists.
            if (overlay)
                overlay->setState(next);
        };
        auto bridge = std::make_shared<MacTakeoverControlBridge>();
        bridge->onViewerExit = [this](const Protocol::ExitPayload &exit,
                                      const MacTerminalSurfaceIdentity &) {
            viewerExits.append(exit);
        };
        value.takeoverBridge = bridge;

        host.resize(760, 420);
        host.setStyleSheet(u"background: #15171c;"_s);
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        coordinator = std::make_unique<MacRealTerminalCoordinator>(value);
        // Set before `makeView`, so the coordinator knows how to reach the daemon by the time it
        // has a page.
        coordinator->setTransportFactory(
            MacRealTerminalCoordinator::localTransportFactory(daemon.client()));
        webView = coordinator->makeView(value);
        layout->addWidget(webView.get());
        // The overlay is a child of the host but not in its layout, so it floats over the page.
        // Its geometry is therefore set by hand, here and in `resize()`.
        overlay = new MacTerminalTransportStatusOverlay(&host);
        overlay->setRetry(u"Retry"_s, [this] { coordinator->retryAttach(); });
        overlay->setGeometry(0, 0, host.width(), 120);
        host.show();
        // Comes last, when the callbacks, the overlay and the visible host are in place to receive
        // what follows.
        coordinator->updateView(value);
    }

    ~LiveView()
    {
        // Detaches while the members are still alive. Leaving it to their destructors would give
        // the event loop no chance to deliver the detach.
        coordinator->dismantleView();
        // The page's detach reaches the daemon (its tmux client goes) before the daemon goes.
        if (!TestSupport::waitInEventLoop(
                [this] {
                    // A failed tmux call gives an empty text and counts as no clients, so a tmux
                    // server that is already gone doesn't hold up the destructor for the full
                    // wait. An expired wait just warns, since a destructor can't return a test
                    // failure.
                    return daemon.tmux({u"list-clients"_s}).value_or(QString()).trimmed().isEmpty();
                },
                std::chrono::milliseconds(kStepMs), TestSupport::kTryCheckEvery))
            qWarning("the view's tmux client outlived its detach");
    }

    QVariant run(const QString &script)
    {
        // The page answers through the event loop. If that takes longer than `kStepMs`, the result
        // stays an invalid QVariant, which converts to 0, false or an empty list, so polling
        // callers try again.
        QVariant result;
        bool done = false;
        webView->page()->runJavaScript(script, [&](const QVariant &v) {
            result = v;
            done = true;
        });
        TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
        return result;
    }

    /// The xterm buffer's lines, trimmed on the right.
    QStringList bufferLines()
    {
        // Entry i of the list is buffer row i, scroll-back first and the live screen last. Blank
        // rows are kept as empty strings, so positions can be compared.
        return run(u"(() => { const b = window.__term.buffer.active; const out = []; "
                   u"for (let y = 0; y < b.length; ++y) out.push(b.getLine(y).translateToString(true)); "
                   u"return out; })()"_s)
            .toStringList();
    }

    std::pair<int, int> grid()
    {
        // Columns, then rows. Without a terminal in the page, or without an answer, the result is
        // {0, 0}, which matches no real pane.
        const QVariantList pair =
            run(u"[window.__term ? window.__term.cols : 0, window.__term ? window.__term.rows : 0]"_s)
                .toList();
        return {pair.value(0).toInt(), pair.value(1).toInt()};
    }

    void resize(int width, int height)
    {
        // The layout resizes the page along with the host, but the overlay is outside it and has
        // to be given its new width here.
        host.resize(width, height);
        overlay->setGeometry(0, 0, width, 120);
    }
};

std::pair<int, int> paneSize(const VaskelDaemon &daemon, const QString &pane)
{
    // tmux prints the two numbers with a space between, so `80 24` becomes {80, 24}. A failed call
    // leaves an empty text and gives {0, 0}.
    const QStringList size =
        daemon.tmux({u"display-message"_s, u"-p"_s, u"-t"_s, pane, u"#{pane_width} #{pane_height}"_s})
            .value_or(QString())
            .trimmed()
            .split(u' ');
    return {size.value(0).toInt(), size.value(1).toInt()};
}

} // namespace

// Each test builds a `LiveView` on a pane, waits for `Ready` or for the end it expects, and
// compares the page's xterm buffer with what tmux reports. Commands go in through the daemon, as
// input messages from the page, or as key events to the coordinator, depending on the path under
// test. The ways a session can end are kept apart by reason: pane deleted, team deleted, process
// exited, source unavailable, and a failure that offers a retry.
class LiveTerminalTest : public QObject
{
    Q_OBJECT

private slots:
    // Without tmux there is nothing to test against, so the class is skipped. A daemon that was
    // not built counts as a failure.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
    }

    // A new daemon for each test function, so killed panes and even a killed tmux server don't
    // affect the next test.
    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    void cleanup()
    {
        // What the daemon saw tells a failure's story.
        if (QTest::currentTestFailed())
            qInfo().noquote() << "daemon output:\n" << m_daemon->output();
        // Dropped after its output has been printed, since the output is read from this object.
        m_daemon.reset();
    }

    void mirrorShowsThePaneLiveAtItsSize()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        LiveView view(*m_daemon, pane, false);
        WebEngineTest::saveScreenshot(&view.host, u"live-terminal-connecting"_s);

        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        // The page painted the attach and said so.
        VASKEL_TRY_VERIFY(view.firstPaints >= 1, kStepMs);
        const std::pair<int, int> size = paneSize(*m_daemon, pane);
        // A mirror takes on the pane's size instead of its own window's, so the grid has to match
        // what tmux reports.
        VASKEL_TRY_COMPARE(view.grid(), size, kStepMs);

        // `alert` is passed as an argument, so the command line on screen reads `red-%s` and just
        // the output holds `red-alert`. The escapes set palette red, then bold green.
        const auto sent = awaitResult(m_daemon->client().send(
            pane, uR"(printf '\033[31mred-%s\033[0m \033[1;32mgreen\033[0m\n' alert)"_s));
        QVERIFY(sent && *sent);
        // The match is on a whole line without the escape codes, so it also shows that xterm
        // consumed them and did not print them.
        VASKEL_TRY_VERIFY(view.bufferLines().contains(u"red-alert green"_s), kStepMs);
        // The colour reached xterm: palette red on the first cell of the line.
        const QVariantList cell =
            view.run(u"(() => { const b = window.__term.buffer.active; "
                     u"for (let y = 0; y < b.length; ++y) { const l = b.getLine(y); "
                     u"if (l.translateToString(true) === 'red-alert green') { const c = l.getCell(0); "
                     u"return [c.isFgPalette(), c.getFgColor()]; } } return []; })()"_s)
                .toList();
        // True says that the colour is a palette index, and 1 is the index for SGR 31, since 30 to
        // 37 stand for 0 to 7.
        QCOMPARE(cell, (QVariantList{true, 1}));
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-output"_s);

        // Typing in the page reaches the shell.
        view.run(u"window.webkit.messageHandlers.termHost.postMessage({e: 'input', data: "
                 u"'echo typed-$((6*7))\\r'})"_s);
        // The shell computes 6*7, so `typed-42` as a whole line can't be the echo of the input.
        VASKEL_TRY_VERIFY(view.bufferLines().contains(u"typed-42"_s), kStepMs);
    }

    void onlyTheTakeoverSizesThePane_data()
    {
        QTest::addColumn<bool>("takeover");
        QTest::newRow("takeover view") << true;
        QTest::newRow("mirror view") << false;
    }

    // Resizes the host window in both modes. A takeover view has to carry the pane along, and a
    // mirror has to leave it alone.
    void onlyTheTakeoverSizesThePane()
    {
        QFETCH(bool, takeover);
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // Measured before the view attaches, so the mirror case compares with a size that no
        // viewer has touched.
        const std::pair<int, int> before = paneSize(*m_daemon, pane);
        LiveView view(*m_daemon, pane, takeover);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        view.resize(980, 520);
        if (takeover) {
            // The page fits its view and the pane follows it.
            VASKEL_TRY_VERIFY(view.grid().first > before.first, kStepMs);
            // Both sides are read again on each poll, because the page's grid and the pane's size
            // settle one after the other.
            VASKEL_TRY_COMPARE(paneSize(*m_daemon, pane), view.grid(), kStepMs);
        } else {
            // The page asked for its size (the daemon was told) but the pane keeps its own.
            VASKEL_TRY_VERIFY(view.run(u"window.__term.cols"_s).toInt() > 0, kStepMs);
            QTest::qWait(0);
            // A harmless command makes a full round trip to the daemon, so the check that nothing
            // changed isn't made straight after the resize, before the daemon had anything to do.
            const auto probe = awaitResult(m_daemon->client().send(pane, u"true"_s));
            QVERIFY(probe && *probe);
            QCOMPARE(paneSize(*m_daemon, pane), before);
            QCOMPARE(view.grid(), before);
        }
    }

    // A pane deleted through the daemon has to end the viewer with a reason of its own, both as a
    // state and as a viewer exit.
    void killedPaneEndsTheViewer()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        LiveView view(*m_daemon, pane, true);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);

        const auto killed = awaitResult(m_daemon->client().kill(pane));
        QVERIFY(killed && *killed);
        VASKEL_TRY_COMPARE(view.state, MacRealTermState::ended(u"pane_deleted"_s), kStepMs);
        // Exactly one exit: a second report of the same end would make the surface react twice.
        QCOMPARE(view.viewerExits.size(), 1);
        QCOMPARE(view.viewerExits.first().reason, std::optional<QString>(u"pane_deleted"_s));
        QVERIFY(view.coordinator->viewerExited());
        QCOMPARE(view.overlay->capsuleText(),
                 u"This terminal was closed. Choose another terminal from the sidebar."_s);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-ended"_s);
    }

    void removedCrewWindowEndsItsViewersWithTheTeam()
    {
        // A daemon with crews of its own: fake agents on its PATH.
        VaskelDaemon crews;
        QVERIFY(crews.isValid());
        // Has to come before `start()`, because a process gets its PATH when it is launched.
        QVERIFY(CrewFixture::prepare(crews));
        const std::optional<QString> failure = crews.start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // A crew of size 1 has one worker besides its manager, which is why two panes are expected
        // further down.
        const CrewFixture::Run created = CrewFixture::vaskel(
            crews, {u"crew"_s, u"create"_s, u"--project"_s, u"left"_s, u"--size"_s, u"1"_s,
                    u"--model"_s, u"m"_s});
        QVERIFY2(created.exitCode == 0, qPrintable(created.err));
        const QString crewId = created.json().value("crewId"_L1).toString();
        // The window of a crew whose manager stopped may be removed.
        const auto listed = awaitResult(crews.client().crewWindowInventory());
        QVERIFY(listed && *listed);
        QCOMPARE((*listed)->windows.size(), 1);
        QCOMPARE((*listed)->windows.first().crewId, std::optional<QString>(crewId));
        const QList<ControlPlaneCore::CrewWindowEntry::Pane> panes =
            (*listed)->windows.first().panes;
        QCOMPARE(panes.size(), 2);
        // The inventory gives the crew's panes, and this list adds the role that tells the manager
        // from the worker.
        const auto manager = awaitResult(crews.client().listPanes());
        QVERIFY(manager && *manager);
        QString managerPane;
        for (const ControlPlaneCore::PaneEntry &pane : std::as_const(**manager))
            if (pane.crewTagId == crewId && pane.role == u"manager"_s)
                managerPane = pane.paneId;
        QVERIFY(!managerPane.isEmpty());
        // With exactly two panes, the one that isn't the manager's is the worker's.
        const QString worker =
            panes.first().paneId == managerPane ? panes.last().paneId : panes.first().paneId;
        // Killed through tmux directly, which leaves the crew window in place with just the
        // worker's pane.
        QVERIFY(crews.tmux({u"kill-pane"_s, u"-t"_s, managerPane}));

        // Created after `crews`, so it is destroyed first and can still ask that daemon whether
        // its tmux client has gone.
        LiveView view(crews, worker, false);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.firstPaints >= 1, kStepMs);

        // Read again because the first answer still lists the manager's pane. The deletion is
        // given the entry as it stands now.
        const auto again = awaitResult(crews.client().crewWindowInventory());
        QVERIFY(again && *again && (*again)->windows.size() == 1);
        const auto removed = awaitResult(crews.client().deleteCrewWindow((*again)->windows.first()));
        QVERIFY(removed && *removed);
        // A delivered answer can still carry a refusal, so `ok` is checked on its own, with the
        // daemon's error as the message.
        QVERIFY2((*removed)->ok, qPrintable((*removed)->error.value_or(QString())));
        // The reason has to be the team's deletion and not `pane_deleted`, although the worker's
        // pane goes as well, because the overlay picks its text by it.
        VASKEL_TRY_COMPARE(view.state, MacRealTermState::ended(u"team_deleted"_s), kStepMs);
        QCOMPARE(view.viewerExits.size(), 1);
        QCOMPARE(view.viewerExits.first().reason, std::optional<QString>(u"team_deleted"_s));
        QCOMPARE(view.overlay->capsuleText(),
                 u"This terminal's team was deleted. Choose another terminal from the sidebar."_s);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-team-deleted"_s);
    }

    // The shell ends by itself here. The state changes, but nothing is reported as a viewer exit.
    void exitedProcessEndsTheSession()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // A second pane keeps the session (and the server) alive after this one exits.
        QVERIFY(!spawnShell().isEmpty());
        LiveView view(*m_daemon, pane, true);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);

        view.run(u"window.webkit.messageHandlers.termHost.postMessage({e: 'input', data: "
                 u"'exit\\r'})"_s);
        VASKEL_TRY_COMPARE(view.state, MacRealTermState::ended(u"pane_exited"_s), kStepMs);
        // In contrast to a pane deleted through the daemon, which adds one entry to this list.
        QVERIFY(view.viewerExits.isEmpty());
        QCOMPARE(view.overlay->capsuleText(), u"The terminal process exited."_s);
    }

    // An attach to a pane that doesn't exist ends in `Failed`, and the retry button has to start a
    // new attach rather than repeat the old message.
    void missingPaneFailsWithRetry()
    {
        // Makes sure a tmux server with a pane is running, so that the missing pane is the cause
        // of the failure and not a missing server.
        QVERIFY(!spawnShell().isEmpty());
        LiveView view(*m_daemon, u"%999"_s, false);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Failed>(), kLiveMs);
        // The message has to name the pane, so the user can tell which terminal failed.
        QVERIFY2(view.state.as<MacRealTermState::Failed>()->message.contains(u"%999"_s),
                 qPrintable(view.state.description()));
        QVERIFY(view.overlay->retryShown());
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-failed"_s);

        // The retry button opens the session again (and it fails again the same way).
        const qint64 generation = view.coordinator->attachGeneration();
        // Cleared so that the `Failed` of the first attempt can't satisfy the wait below. Together
        // with the higher generation, this proves a second attempt.
        view.states.clear();
        view.overlay->retryButton()->click();
        VASKEL_TRY_VERIFY(view.coordinator->attachGeneration() > generation, kStepMs);
        VASKEL_TRY_VERIFY(!view.states.isEmpty() &&
                                     view.states.last().as<MacRealTermState::Failed>(),
                                 kLiveMs);
    }

    void scrollBackHoldsTheHistoryLimit()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        const auto printed = awaitResult(
            m_daemon->client().send(pane, u"clear; seq -f 'line-%g' 1 2000; echo done"_s));
        QVERIFY(printed && *printed);
        // Waits until all 2000 lines are out, so the page gets them as history and not as live
        // output. In the typed command `done` follows a space, so the leading line break rules the
        // command out.
        VASKEL_TRY_VERIFY(
            m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane}).value_or(QString())
                .contains(u"\ndone\n"_s),
            kStepMs);

        // The limit of 500 differs from the helper's default of 200, so a view that ignored the
        // argument would fail the count below.
        LiveView view(*m_daemon, pane, false, 500);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        // Painted: a page that missed its paint deadline reloads and attaches again.
        VASKEL_TRY_VERIFY(view.firstPaints >= 1, kStepMs);
        VASKEL_TRY_VERIFY(view.bufferLines().contains(u"done"_s), kStepMs);
        // 500 lines above the screen, the newest of them just above it; nothing older.
        const int scrollback = view.run(u"window.__term.buffer.active.baseY"_s).toInt();
        // One line of slack is allowed above the limit.
        QVERIFY2(scrollback >= 500 && scrollback <= 501, qPrintable(QString::number(scrollback)));
        const QStringList lines = view.bufferLines();
        // The first row that is a complete numbered line is the oldest one kept. The anchors leave
        // out the echoed `seq` command.
        const qsizetype oldest = lines.indexOf(QRegularExpression(u"^line-\\d+$"_s));
        QVERIFY(oldest >= 0);
        const int screenTop = lines.indexOf(u"done"_s) - view.grid().second + 1;
        // `mid(5)` drops `line-`, so `line-1480` gives 1480.
        const int first = lines.at(oldest).mid(5).toInt();
        // The oldest kept line depends on how many of the 2000 are still on the screen. With 24
        // rows it has to lie between 2000 - 500 - 24 = 1476 and 1502.
        QVERIFY2(first >= 2000 - 500 - view.grid().second && first <= 2000 - 498,
                 qPrintable(lines.at(oldest)));
        QVERIFY(!lines.contains(u"line-1"_s));
        Q_UNUSED(screenTop);
        view.run(u"window.__term.scrollToTop()"_s);
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-history"_s);
    }

    // Switches a mirror to a takeover while more than 10 MB of output is streaming. The new attach
    // must paint, the flood must arrive to its end, and typing must work afterwards.
    void takeoverDuringAnOutputFloodPaintsWithoutReloading()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"flood.txt"_s);
        constexpr int kLines = 150000;
        {
            // The inner scope closes the file, which writes out its buffered data before the size
            // is read and the shell opens it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray text;
            // A line is 6 + 7 + 1 + 55 + 1 = 70 bytes, so the file comes to 150000 * 70 =
            // 10,500,000 bytes, just above the minimum checked below.
            text.reserve(qsizetype(kLines) * 70);
            for (int i = 0; i < kLines; ++i)
                text += QByteArray("flood-") + QByteArray::number(i).rightJustified(7, '0') + ' ' +
                        QByteArray(55, 'x') + '\n';
            QVERIFY(file.write(text) == text.size());
        }
        const qint64 size = QFileInfo(path).size();
        QVERIFY(size >= 10'000'000);
        // The numbers are padded to seven digits as in the file, so the last line starts with
        // `flood-0149999`.
        const QString lastLine = u"flood-"_s + QString::number(kLines - 1).rightJustified(7, u'0');

        LiveView view(*m_daemon, pane, false);
        VASKEL_TRY_VERIFY(view.state.as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(view.firstPaints >= 1, kStepMs);
        // `flood-end` is printed once `cat` has finished, so that line on its own marks the end of
        // the flood.
        const auto sent = awaitResult(m_daemon->client().send(
            pane, u"head -c "_s + QString::number(size) + u" "_s + path + u" | cat; echo flood-end"_s));
        QVERIFY(sent && *sent);
        // Starts at `baseY`, so just the live screen is copied out of the page. Fetching the
        // scroll-back on each poll would add load during the flood.
        const QString screen = u"(() => { const b = window.__term.buffer.active; const out = []; "
                               u"for (let y = b.baseY; y < b.length; ++y) "
                               u"out.push(b.getLine(y).translateToString(true)); return out; })()"_s;
        // The padded numbers make `flood-0` the start of every flood line. The command itself
        // holds `flood.txt` and `flood-end`, so it can't match.
        VASKEL_TRY_VERIFY(view.run(screen).toStringList().join(u'\n').contains(u"flood-0"_s),
                                 kLiveMs);

        // Taken over while the flood runs: the new attach's paint request is answered.
        const int paints = view.firstPaints;
        // Together with the paint count this marks the moment before the switch, so the waits
        // below can't be met by the first attach.
        const qint64 generation = view.coordinator->attachGeneration();
        // Just this field changes. The coordinator has to notice the difference in `updateView`
        // and attach again in the new mode.
        view.value.expandWidth = true;
        view.coordinator->updateView(view.value);
        VASKEL_TRY_VERIFY(view.coordinator->attachGeneration() > generation, kStepMs);
        // The page paints it between chunks of the flood, later on a loaded machine.
        VASKEL_TRY_VERIFY(view.firstPaints > paints, kLiveMs);

        // The flood's last line, then the shell again, on the final screen; no reload on the way.
        VASKEL_TRY_VERIFY(view.run(screen).toStringList().contains(u"flood-end"_s), 120000);
        // A fresh copy of the screen for the checks below, so they all look at the same moment.
        const QStringList lines = view.run(screen).toStringList();
        const qsizetype end = lines.indexOf(u"flood-end"_s);
        // Compares the start of the row, as the filler follows the number. A flood line is 69
        // characters, so this needs a grid at least that wide: a wrapped line would put its tail
        // in this row.
        QVERIFY2(end > 0 && lines.at(end - 1).startsWith(lastLine + u' '),
                 qPrintable(lines.join(u'\n')));
        // Looks at the whole recorded sequence, because a failure that was recovered from would no
        // longer show in the current state.
        QVERIFY(std::none_of(view.states.begin(), view.states.end(), [](const MacRealTermState &s) {
            return bool(s.as<MacRealTermState::Failed>());
        }));
        // The coordinator's count of output handed to the page must be back at 0. Anything left
        // over would mean that some of it was not acknowledged.
        QCOMPARE(view.coordinator->pageOutputInFlight(), 0);

        // A command typed afterwards echoes and runs.
        VASKEL_TRY_VERIFY(view.coordinator->attachmentInputReady(), kStepMs);
        // The timestamps rise by 40 ms per key, starting at 1040, so the presses look like
        // separate keystrokes and not one event delivered again.
        ulong stamp = 1000;
        // Calls the coordinator's key handler directly, so the result doesn't depend on which
        // widget has the focus.
        const auto press = [&](int key, const QString &text) {
            QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
            down.setTimestamp(stamp += 40);
            view.coordinator->handleKeyDown(&down);
        };
        for (const QChar c : u"echo typed-$((6*7))"_s)
            press(c.unicode() >= u'a' && c.unicode() <= u'z' ? Qt::Key_A + (c.unicode() - u'a')
                                                            : c.unicode(),
                  QString(c));
        press(Qt::Key_Return, u"\r"_s);
        // On a timeout the message carries the last 400 characters of the screen, enough to see
        // where the typing got stuck.
        VASKEL_TRY_VERIFY2(view.run(screen).toStringList().contains(u"typed-42"_s),
                                  qPrintable(view.run(screen).toStringList().join(u'\n').right(400)),
                                  kStepMs);
        // The command line has to be on the screen as typed, so no key was lost or changed on its
        // way.
        QVERIFY(view.run(screen).toStringList().join(u'\n').contains(u"echo typed-$((6*7))"_s));
        TestSupport::saveWebViewScreenshot(&view.host, u"live-terminal-after-flood"_s);
    }

    void paneOfARestartedServerIsNeverShown()
    {
        const QString pane = spawnShell();
        QVERIFY(!pane.isEmpty());
        // The server's pid and start time together identify one tmux server, even if a later one
        // gets the same pid.
        const QString epoch =
            m_daemon->tmux({u"display-message"_s, u"-p"_s, u"#{pid}-#{start_time}"_s})
                .value_or(QString())
                .trimmed();
        QVERIFY(!epoch.isEmpty());
        // The server goes and a new one starts. Its pane ids count again, so a pane id the
        // surface knows may name another pane now: what the surface is given for the old
        // server's epoch is never shown.
        QVERIFY(m_daemon->tmux({u"kill-server"_s}));
        QString again;
        // Polled because spawning may fail for a moment while the old server goes away. An empty
        // string means not yet, and the assignment keeps the id from the attempt that worked.
        VASKEL_TRY_VERIFY(!(again = spawnShell()).isEmpty(), kStepMs);
        // Without a changed epoch the rest of the test would prove nothing.
        QVERIFY(m_daemon->tmux({u"display-message"_s, u"-p"_s, u"#{pid}-#{start_time}"_s})
                    .value_or(QString())
                    .trimmed() != epoch);
        QVERIFY(awaitResult(m_daemon->client().send(again, u"echo new-server-pane"_s)));

        // The pane exists and has output, and just the epoch belongs to the old server. So a
        // refusal can't be put down to a missing pane.
        LiveView view(*m_daemon, again, false, 200, epoch);
        // The expected result is an end and not `Failed`: trying again with the same epoch could
        // not succeed, and the overlay text sends the user to the list instead.
        VASKEL_TRY_COMPARE(view.state, MacRealTermState::ended(u"terminal_source_unavailable"_s),
                                  kLiveMs);
        // A late view must not have painted the pane before it was ended, so the page's buffer is
        // searched as well as the state.
        QVERIFY(!view.bufferLines().join(u'\n').contains(u"new-server-pane"_s));
        QCOMPARE(view.overlay->capsuleText(),
                 u"The terminal source is unavailable. Select a terminal from the refreshed list."_s);
    }

private:
    // Gives the pane id, or an empty string if there was no answer or the daemon refused. QVERIFY
    // can't be used in here because it returns without a value, so the callers check for empty.
    QString spawnShell()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        if (!spawned || !*spawned)
            return {};
        return **spawned;
    }

    // Belongs to the running test function: `init()` makes it and `cleanup()` drops it, after the
    // test's local views have detached.
    std::unique_ptr<VaskelDaemon> m_daemon;
};

WEBENGINE_TEST_MAIN(LiveTerminalTest)
#include "LiveTerminalTest.moc"
