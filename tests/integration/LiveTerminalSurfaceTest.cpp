// The live terminal surface against the real daemon on real tmux: its status, its exit card
// and takeover chrome when another surface takes the pane, taking it back, and the scroll-back
// and copy-mode pills.

#include "DaemonFixture.h"

#include "Terminal/LiveSurfaceScrollControls.h"
#include "Terminal/LiveTerminalSurfaceView.h"
#include "GlassChrome/DesignPreferences.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalCanvasBackground.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include <DesktopIsolationCore/Defaults.h>
#include <QTemporaryDir>
#include "Terminal/TerminalAppearance.h"
#include "Terminal/MacTerminalTransportStatusOverlay.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <TestSupport/EventLoopTry.h>
#include <TestSupport/WebViewScreenshot.h>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QWebEnginePage>

#include <signal.h>

using namespace Qt::StringLiterals;
using namespace DaemonFixture;
using namespace VaskelDesktop;

namespace {

// Upper bound in milliseconds for steps that go through the daemon or a page load, such as an
// attach, a displacement or a page restart. The waits end as soon as their condition holds, so a
// generous bound costs time just when something fails.
constexpr int kLiveMs = 20000;
// Bound for shorter steps on a terminal that is already up: a script's answer, a pill's fade, a
// shell command's output.
constexpr int kStepMs = 8000;

// Builds a surface whose coordinator talks to the given daemon. The close callback keeps the raw
// `closes` pointer, so the counter has to outlive the surface. `firstFrameWait` is a parameter
// because two tests shorten it, to 0 ms and 200 ms, to drive the first-frame watch.
std::unique_ptr<LiveTerminalSurfaceView>
surfaceFor(const VaskelDaemon &daemon, const QString &pane, QWidget *parent, int *closes,
           std::chrono::milliseconds firstFrameWait = std::chrono::seconds(5))
{
    LiveTerminalSurfaceView::Inputs inputs;
    inputs.firstFrameWait = firstFrameWait;
    inputs.paneId = pane;
    inputs.expandWidth = true;
    inputs.contextLabel = u"surface test · "_s + pane;
    // Counts close requests instead of closing anything. Two surfaces may share one counter, as
    // the takeover test does.
    inputs.onCloseViewer = [closes] { ++*closes; };
    // The client is copied into the factory lambda below, so the factory doesn't refer to this
    // function's locals once it has returned.
    const ControlPlaneCore::ControlPlaneClient client = daemon.client();
    return std::make_unique<LiveTerminalSurfaceView>(
        inputs,
        [client](const MacRealTerminalWebView &view) {
            auto coordinator = std::make_unique<MacRealTerminalCoordinator>(view);
            // The transport factory is set before the coordinator is handed back, so the surface
            // receives one that already has its route to this test's daemon.
            coordinator->setTransportFactory(
                MacRealTerminalCoordinator::localTransportFactory(client));
            return coordinator;
        },
        parent);
}

/// Whether the surface's page shows any text yet.
bool pageShowsText(LiveTerminalSurfaceView &surface)
{
    // A surface without a web view counts as showing no text, so the check can be polled from the
    // start.
    if (!surface.webView())
        return false;
    bool done = false;
    bool shown = false;
    // The script answers false while the page has no terminal yet. Otherwise it walks the whole
    // active buffer, scroll-back included, and a single non-blank line is enough.
    surface.webView()->page()->runJavaScript(
        u"(() => { const b = window.__term && window.__term.buffer.active; if (!b) return false; "
        u"for (let y = 0; y < b.length; ++y) if (b.getLine(y).translateToString(true).trim()) "
        u"return true; return false; })()"_s,
        [&](const QVariant &v) {
            shown = v.toBool();
            done = true;
        });
    // The answer arrives through the event loop, so the loop has to run here. If none comes in
    // time, `shown` is still false and a polling caller simply asks again.
    TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs));
    return shown;
}

/// Evaluates `script` in the surface's page and waits for its answer.
QVariant pageAnswer(LiveTerminalSurfaceView &surface, const QString &script)
{
    // Unlike `pageShowsText`, this doesn't check for a missing web view, so callers wait until the
    // surface is up before asking.
    bool done = false;
    QVariant answer;
    surface.webView()->page()->runJavaScript(script, [&](const QVariant &v) {
        answer = v;
        done = true;
    });
    // A timeout gives an invalid QVariant, which converts to false, 0 or an empty string. Callers
    // that poll read that as "not yet".
    if (!TestSupport::waitInEventLoop([&] { return done; }, std::chrono::milliseconds(kStepMs)))
        return {};
    return answer;
}

} // namespace

// Each test spawns a shell through the daemon, puts one or two surfaces for it in a window and
// waits for their state before checking overlays and page content. The failure test names a pane
// that was not spawned instead. Expectations are read from three sides: the surface's own models,
// the page's terminal through scripts, and the tmux pane itself. A step that crosses a process
// border is polled, while an effect the widget must show by itself is checked directly after the
// call.
class LiveTerminalSurfaceTest : public QObject
{
    Q_OBJECT

private slots:
    // A machine without tmux skips the whole class, but a missing daemon binary is a failure, and
    // its message is the path that was tried.
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
    }

    // Runs before each test function, so every test gets its own daemon and no pane or control
    // state carries over from the one before.
    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        // An empty optional means the daemon started. `value_or` keeps the message expression
        // valid in that case too.
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    // The test's window and surfaces are locals and are gone by the time this runs, so the daemon
    // outlives the surfaces attached to it. The logs are flushed before it is dropped.
    void cleanup()
    {
        flushTerminalDiagLog();
        flushFenceDiagLog();
        m_daemon.reset();
    }

    // Follows one takeover both ways: the second surface displaces the first, the first watches as
    // a mirror, then takes the pane back and displaces the second.
    void anotherViewerTakingThePaneShowsTheTakeoverChrome()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        // Two levels are checked: that a result came back at all, and that it holds a pane id.
        // Reading `**spawned` needs both.
        QVERIFY(spawned && *spawned);
        const QString pane = **spawned;

        // The window is declared before the surfaces so that it is destroyed after them. They are
        // its children but belong to unique_ptrs, and a window that went first would delete them a
        // second time.
        QWidget window;
        window.resize(1200, 420);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        // Shared by both surfaces. It must still be 0 at the end, because losing or regaining
        // control is no request to close the viewer.
        int closes = 0;
        auto first = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(first.get());
        window.show();
        WebEngineTest::saveScreenshot(&window, u"surface-connecting"_s);
        VASKEL_TRY_VERIFY(first->state().as<MacRealTermState::Ready>(), kLiveMs);
        // The first surface has to accept input before the second one opens, so that there is real
        // control to lose.
        VASKEL_TRY_VERIFY(first->coordinator()->attachmentInputReady(), kStepMs);

        // A second surface opens the pane: the first keeps watching it read-only under the
        // dialog, with the take-over button held back by the cooldown.
        auto second = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(second.get());
        // `displaced` says two things. Having a value means control was lost, and the bool tells
        // how: true when it went while this surface watched, false when another open took it. That
        // is why `has_value()` is polled rather than the bool.
        VASKEL_TRY_VERIFY(first->takeoverChrome().model().displaced.has_value(), kLiveMs);
        // The newcomer took control without an open of its own: control went while this one
        // watched.
        QCOMPARE(*first->takeoverChrome().model().displaced, true);
        // Being displaced is not an exit. The exit card stays away and the coordinator lives on as
        // a mirror of the same pane.
        QVERIFY(!first->exitOverlay());
        QVERIFY(first->coordinator() && first->coordinator()->displacedMirror());
        MacTakeoverChromeOverlay *chrome = first->takeoverOverlay();
        QVERIFY(chrome->dialog()->isVisible());
        QCOMPARE(chrome->dialogTitle()->text(), u"Taken over while you were away"_s);
        // The button is there from the start but disabled, so this check needs the cooldown to be
        // still running.
        QVERIFY(!chrome->dialogTakeOver()->button()->isEnabled());
        // Both surfaces have to settle: the newcomer as the one in control, the displaced one on
        // its mirror attach.
        VASKEL_TRY_VERIFY(second->state().as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(first->state().as<MacRealTermState::Ready>(), kLiveMs);
        // The mirror attach may still be on its way on a loaded machine.
        VASKEL_TRY_COMPARE(first->coordinator()->lastConfirmedMode(), u"mirror"_s, kLiveMs);
        VASKEL_TRY_VERIFY(pageShowsText(*second), kStepMs);
        TestSupport::saveWebViewScreenshot(&window, u"surface-takeover-dialog"_s);

        // Keep watching: the lock bar, its button still counting down; a press does nothing.
        QTest::mouseClick(chrome->keepWatchingButton(), Qt::LeftButton);
        QVERIFY(chrome->lockBar()->isVisible());
        QVERIFY(!chrome->dialog()->isVisible());
        // The lock bar has a take-over control of its own, apart from the dialog's, and both are
        // held back by the cooldown.
        QAbstractButton *lockButton = chrome->lockBarTakeOver()->button();
        QVERIFY(!lockButton->isEnabled());
        // The prefix alone is compared, because the text after the dot changes as the cooldown
        // runs down.
        QVERIFY(lockButton->text().startsWith(u"Take Over \u00B7 "_s));
        WebEngineTest::saveScreenshot(&window, u"surface-takeover-lockbar-cooldown"_s);
        QTest::mouseClick(lockButton, Qt::LeftButton);
        // The press on the disabled button must not have started a request, or a takeover could
        // slip through before the cooldown ends.
        QVERIFY(!first->takeoverChrome().model().pending);

        // The mirror still follows the pane.
        const auto sent = awaitResult(m_daemon->client().send(pane, u"echo watched-$((3*4))"_s));
        QVERIFY(sent && *sent);
        // The shell works out 3*4, so the typed command shows `$((3*4))` and just its output reads
        // `watched-12`. Matching that whole line proves that output reached the mirror, not merely
        // the echo of the command.
        VASKEL_TRY_VERIFY(
            pageAnswer(*first, u"(() => { const b = window.__term.buffer.active; "
                               u"for (let y = 0; y < b.length; ++y) if (b.getLine(y)"
                               u".translateToString(true).trim() === 'watched-12') return true; "
                               u"return false; })()"_s)
                .toBool(),
            kStepMs);
        QVERIFY(chrome->lockBar()->isVisible()); // the mirror grant leaves the lock bar

        // Once the cooldown ran out: take over; the grant clears the chrome behind a toast and
        // the second surface is the one displaced now.
        VASKEL_TRY_VERIFY(lockButton->isEnabled(), kStepMs);
        // With the cooldown over, the label loses its countdown part, so now the full text can be
        // compared.
        QCOMPARE(lockButton->text(), u"Take Over"_s);
        QTest::mouseClick(lockButton, Qt::LeftButton);
        // No wait here: the click itself has to mark the request as pending, before the daemon's
        // answer is looked for.
        QVERIFY(first->takeoverChrome().model().pending);
        QVERIFY(chrome->pendingIndicator()->isVisible());
        // There is no toast object until the grant arrives, so the pointer is tested before its
        // visibility.
        VASKEL_TRY_VERIFY(chrome->toast() && chrome->toast()->isVisible(), kLiveMs);
        QVERIFY(!first->takeoverChrome().model().displaced);
        // The chrome is hidden while the toast is on screen. The toast therefore can't be a child
        // of the chrome, since a child of a hidden widget isn't visible.
        QVERIFY(!chrome->isVisible());
        // The roles are swapped now: the second surface has to learn of its loss through its own
        // model, with its own dialog.
        VASKEL_TRY_VERIFY(second->takeoverChrome().model().displaced.has_value(), kLiveMs);
        // The take-over opens the pane again, so the second was just displaced by an open.
        QCOMPARE(*second->takeoverChrome().model().displaced, false);
        QVERIFY(second->takeoverOverlay()->dialog()->isVisible());
        VASKEL_TRY_VERIFY(first->coordinator()->attachmentInputReady(), kStepMs);
        TestSupport::saveWebViewScreenshot(&window, u"surface-takeover-toast"_s);
        // The toast goes away without a click, and its pointer becomes null again.
        VASKEL_TRY_VERIFY(!chrome->toast(), kStepMs);

        // The first types into the pane again.
        QTest::keyClicks(first->webView()->focusProxy(), u"echo back"_s);
        // Keys are sent to the focus proxy because QWebEngineView passes its keyboard input to
        // that inner widget. Events sent to the view itself would not reach the page.
        QTest::keyClick(first->webView()->focusProxy(), Qt::Key_Return);
        // In the echoed command line `back` follows a space, so `\nback` matches nothing but the
        // output at the start of a line.
        VASKEL_TRY_VERIFY(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u"\nback"_s),
                                 kStepMs);
        QCOMPARE(closes, 0);
    }

    // Changes the shared palette setting while a surface is open and expects both the page and the
    // canvas behind it to follow without a new attach.
    void thePaletteSettingRestylesThePage()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        QWidget window;
        window.resize(760, 420);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto surface = surfaceFor(*m_daemon, **spawned, &window, &closes);
        row->addWidget(surface.get());
        window.show();
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        // The canvas behind the page is black without a wallpaper.
        QVERIFY(surface->canvas());
        QCOMPARE(surface->canvas()->grab().toImage().pixelColor(5, 5), QColor(Qt::black));
        // Asks the page afresh on each call, so it can be polled. It gives an empty string while
        // the page has no appearance.
        const auto applied = [&](const QString &key) {
            return pageAnswer(*surface, u"(() => { const s = window.__termAppearanceState(); "
                                        u"return s.appearance ? s.appearance['%1'] : ''; })()"_s
                                            .arg(key))
                .toString();
        };
        // The expected colours come from the application's own palette function, so the test holds
        // no copy of the values.
        const QMap<QString, QString> ocean =
            transparentWebAppearance(TerminalColorPalette::Ocean, false, 0.7, 0.476);
        // Guards against an empty pass: if the page wore the ocean colours already, the
        // comparisons after the change would prove nothing. One differing key is enough.
        QVERIFY(applied(u"blue"_s) != ocean.value(u"blue"_s) ||
                applied(u"selectionBackground"_s) != ocean.value(u"selectionBackground"_s));
        // This writes to the shared preferences rather than to a store of the test's own, which is
        // why the guard below is needed.
        DesignPreferences::shared().setValue("plimsor.terminalColorPalette", u"ocean"_s);
        // Writes an invalid QVariant back when the scope is left, also when a failed check returns
        // early, so the palette doesn't leak into later tests.
        const auto reset = qScopeGuard(
            [] { DesignPreferences::shared().setValue("plimsor.terminalColorPalette", QVariant()); });
        VASKEL_TRY_COMPARE(applied(u"blue"_s), ocean.value(u"blue"_s), kStepMs);
        // No second wait: the colours are expected to arrive as one appearance, so once `blue` has
        // changed the selection colour must be there too.
        QCOMPARE(applied(u"selectionBackground"_s), ocean.value(u"selectionBackground"_s));
        QCOMPARE(surface->canvas()->colorPalette(), std::optional(TerminalColorPalette::Ocean));
        TestSupport::saveWebViewScreenshot(&window, u"surface-palette-ocean"_s);
    }

    // Gives the surface's canvas a picture from settings built just for this test and checks that
    // the page above lets it show through.
    void aWallpaperShowsThroughThePage()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        // Preferences and wallpaper state live in this folder, so the shared preferences stay
        // untouched, and the folder is removed at the end of the test.
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
        DesignPreferences preferences(defaults);
        MacTerminalWallpaperSettings settings(
            {MacTerminalWallpaperStorage::Scope::Kind::Isolated, folder.filePath(u"state"_s)},
            preferences, defaults, true);
        // Settings and cache are declared before the window and the surface because the canvas is
        // given plain pointers to them. They have to be destroyed after it.
        MacTerminalWallpaperSettings::BlurCache blurCache(std::chrono::seconds(60));
        // A gradient with no flat areas. Hue runs from 0 to 299 (x = 1199 gives 1199 * 300 / 1200
        // = 299), below the limit of 359. Brightness runs from 120 to 219 (y = 799 gives 120 +
        // 99).
        QImage picture(1200, 800, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixelColor(x, y, QColor::fromHsv(x * 300 / picture.width(), 200,
                                                            120 + y * 100 / picture.height()));
        settings.setImage(picture);

        QWidget window;
        window.resize(900, 420);
        new TerminalWallpaperRoot(&window);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto surface = surfaceFor(*m_daemon, **spawned, &window, &closes);
        row->addWidget(surface.get());
        // The sources and the blur radius are in place before the wallpaper is switched on and the
        // window is shown, so the canvas has something to draw from its first paint.
        surface->canvas()->setSources(&settings, &blurCache);
        surface->canvas()->setBlurRadiusSource([] { return QVariant(12.0); });
        surface->canvas()->setWallpaperActive(true);
        window.show();
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        const auto sent = awaitResult(
            m_daemon->client().send(**spawned, u"echo over-the-wallpaper"_s));
        QVERIFY(sent && *sent);
        // The command is echoed behind the prompt, so a line made up of just these words can only
        // be its output.
        VASKEL_TRY_VERIFY(
            pageAnswer(*surface, u"(() => { const b = window.__term.buffer.active; "
                                 u"for (let y = 0; y < b.length; ++y) if (b.getLine(y)"
                                 u".translateToString(true).trim() === 'over-the-wallpaper') "
                                 u"return true; return false; })()"_s)
                .toBool(),
            kStepMs);
        // The blurred picture is rendered apart from the attach, so a ready terminal doesn't mean
        // it is there. The first finished render makes the version 1.
        VASKEL_TRY_VERIFY(blurCache.renderVersion() >= 1, kStepMs);
        // The canvas draws the picture; the page over it is dark glass, not opaque.
        QVERIFY(!surface->canvas()->drawnImage().isNull());
        // This is the browser's own spelling of the inline style. It is compared as text, so
        // spacing and alpha have to match exactly.
        QCOMPARE(pageAnswer(*surface, u"document.body.style.background"_s).toString(),
                 u"rgba(0, 0, 0, 0.3)"_s);
        TestSupport::saveWebViewScreenshot(&window, u"surface-wallpaper-glass"_s);
    }

    // Scrolls the page by script, as a user would by hand, and checks that the pills follow its
    // reports. It then feeds reports in directly to cover states that are hard to reach for real,
    // and ends with copy mode.
    void scrollBackAndCopyModePillsActOnThePage()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        const QString pane = **spawned;
        // History for the page to receive as it attaches.
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, pane, u"seq 1 150"_s, u"Enter"_s}));
        // The output has to be complete before the surface attaches, or the page might receive
        // part of the history. In the typed command `150` follows a space, so `\n150` matches just
        // the last number printed.
        VASKEL_TRY_VERIFY(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u"\n150"_s),
                                 kStepMs);

        QWidget window;
        window.resize(900, 420);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto surface = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(surface.get());
        window.show();
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(surface->coordinator()->attachmentInputReady(), kStepMs);
        SurfaceCapsulePill *scrollPill = surface->scrollBackPill();
        SurfaceCapsulePill *copyPill = surface->copyExitPill();
        QVERIFY(!scrollPill->isVisible() && !copyPill->isVisible());

        const QString baseY = u"window.__term.buffer.active.baseY"_s;
        // `baseY` is the number of lines above the live screen. More than 100 of them leaves room
        // for the scrolls by 60 and 40 lines below.
        VASKEL_TRY_VERIFY2(
            pageAnswer(*surface, baseY).toInt() > 100,
            qPrintable(pageAnswer(*surface, baseY).toString()), kStepMs);
        // History alone doesn't bring up the pill. The page also has to be scrolled away from the
        // bottom.
        QVERIFY(!scrollPill->isPresent());

        // Scrolled up into the history: the pill counts the lines the page reports above.
        pageAnswer(*surface, u"window.__term.scrollLines(-60)"_s);
        // `isPresent` is the pill's condition and `isVisible` is the widget's state. They can
        // differ for a while, because the pill fades.
        VASKEL_TRY_VERIFY(scrollPill->isPresent() && scrollPill->isVisible(), kStepMs);
        // Read back from the surface rather than assumed to be 60, so the label is compared with
        // the number it was made from.
        const qint64 above = surface->scrollState().linesAbove;
        QVERIFY(above > 0);
        QCOMPARE(scrollPill->text(), u"%1 lines above · Back to latest"_s.arg(above));
        QCOMPARE(scrollPill->toolTip(), u"Scroll to the latest output"_s);
        // QRect's `right()` is the last pixel inside the rectangle. On a surface 900 pixels wide
        // it must be 887, which leaves pixels 888 to 899 as the margin of 12. `bottom()` works the
        // same way.
        QCOMPARE(scrollPill->geometry().right(), surface->width() - 12 - 1);
        QCOMPARE(scrollPill->geometry().bottom(), surface->height() - 12 - 1);
        // Waits for the end of the fade-in before the screenshot. The message lists the values
        // that decide the opacity, so a timeout shows which of them was off.
        VASKEL_TRY_VERIFY2(scrollPill->drawnOpacity() == 1.0,
                                  qPrintable(u"%1 %2 %3 %4"_s.arg(scrollPill->drawnOpacity())
                                                 .arg(scrollPill->isPresent())
                                                 .arg(scrollPill->isVisible())
                                                 .arg(surface->scrollState().linesAbove)),
                                  kStepMs);
        TestSupport::saveWebViewScreenshot(&window, u"surface-scroll-back-pill"_s);

        QTest::mouseClick(scrollPill, Qt::LeftButton);
        VASKEL_TRY_VERIFY(surface->scrollState().atBottom, kStepMs);
        // The condition drops as soon as the bottom is reported, while the widget may stay visible
        // until it has faded out, hence the wait on the next line.
        QVERIFY(!scrollPill->isPresent());
        VASKEL_TRY_VERIFY(!scrollPill->isVisible(), kStepMs);

        // The jump token snaps only when it changes.
        pageAnswer(*surface, u"window.__term.scrollLines(-40)"_s);
        VASKEL_TRY_VERIFY(!surface->scrollState().atBottom, kStepMs);
        // The first value is just a starting point: after two calls with 4 the page must still be
        // scrolled up. The 5 below differs from it and makes the jump.
        surface->setJumpToLiveToken(4);
        surface->setJumpToLiveToken(4);
        // Asks the page itself instead of `scrollState()`, which changes when a report comes in
        // and could still show the old position.
        QVERIFY(!pageAnswer(*surface, u"window.__term.buffer.active.viewportY >= "
                                      u"window.__term.buffer.active.baseY"_s)
                     .toBool());
        surface->setJumpToLiveToken(5);
        VASKEL_TRY_VERIFY(surface->scrollState().atBottom, kStepMs);

        // The pill's condition on reported states: the alternate screen and the bottom hide it.
        struct Report
        {
            // The first four fields are what a page would report, and `shown` is the expected
            // outcome for the pill.
            bool atBottom;
            qint64 linesAbove;
            bool alternate;
            bool mouseReporting;
            bool shown;
        };
        // The rows vary one cause at a time. 300 lines above still hide the pill on the alternate
        // screen or at the bottom, while mouse reporting makes no difference. Both rows that show
        // it use 120 lines, so one fixed label fits them.
        for (const Report &report : {Report{false, 120, false, false, true},
                                     Report{false, 300, true, false, false},
                                     Report{true, 300, false, false, false},
                                     Report{false, 120, false, true, true},
                                     Report{true, 0, false, false, false}}) {
            // The report goes straight into the coordinator's message handler, without the page,
            // and the pill has to react before the call returns. That is why no wait follows.
            surface->coordinator()->handleScriptMessage(
                {{u"e"_s, u"scrollState"_s},
                 {u"atBottom"_s, report.atBottom},
                 {u"linesAbove"_s, report.linesAbove},
                 {u"alternate"_s, report.alternate},
                 {u"mouseReporting"_s, report.mouseReporting}});
            QCOMPARE(scrollPill->isPresent(), report.shown);
            if (report.shown)
                QCOMPARE(scrollPill->text(), u"120 lines above · Back to latest"_s);
        }

        // Copy mode: the live pill and the frame; the pill asks the page, the page answers.
        pageAnswer(*surface, u"window.__setCopyMode(true)"_s);
        VASKEL_TRY_VERIFY(surface->copyMode(), kStepMs);
        QVERIFY(copyPill->isVisible());
        QCOMPARE(copyPill->text(), u"Live"_s);
        QCOMPARE(copyPill->geometry().left(), 12);
        // The target jumps to its new value at once and the drawn opacity follows gradually, so
        // just the drawn one is polled.
        QCOMPARE(surface->copyModeFrame()->targetOpacity(), 0.9);
        VASKEL_TRY_COMPARE(surface->copyModeFrame()->drawnOpacity(), 0.9, kStepMs);
        TestSupport::saveWebViewScreenshot(&window, u"surface-copy-mode"_s);
        QTest::mouseClick(copyPill, Qt::LeftButton);
        // The click doesn't end copy mode by itself. The flag falls once the page has reported
        // back.
        VASKEL_TRY_VERIFY(!surface->copyMode(), kStepMs);
        QVERIFY(!copyPill->isVisible());
        QCOMPARE(surface->copyModeFrame()->targetOpacity(), 0.0);
    }

    // Forces the first-frame delay with a wait of 0 ms, then uses the overlay's button to get from
    // the delay to a painted terminal.
    void firstFrameDelayShowsReconnectUntilThePagePaints()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        const QString pane = **spawned;
        QWidget window;
        window.resize(900, 360);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        // A wait that runs out before any page can paint.
        auto surface = surfaceFor(*m_daemon, pane, &window, &closes, std::chrono::milliseconds(0));
        row->addWidget(surface.get());
        window.show();
        // One overlay serves connection state, failure and first-frame delay, so its capsule text
        // and button label tell which of them is showing.
        MacTerminalTransportStatusOverlay *status = surface->statusOverlay();
        const QString delayed = u"The terminal has not drawn its first frame yet."_s;
        VASKEL_TRY_COMPARE(status->capsuleText(), delayed, kStepMs);
        QVERIFY(status->retryShown());
        QCOMPARE(status->retryButton()->text(), u"Reconnect"_s);
        WebEngineTest::saveScreenshot(&window, u"surface-first-frame-delayed"_s);

        // Reconnect: a fresh attempt and the attach again; the first paint clears the delay.
        QTest::mouseClick(status->retryButton(), Qt::LeftButton);
        // Counted by the click itself: the first-frame watch starts a new attempt, in contrast to
        // a plain retry after a failed attach, which leaves this at 0.
        QCOMPARE(surface->firstFrameRetry(), 1);
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        // `painted()` stays empty until a first frame has been recorded. Waiting for it first
        // makes sure that the empty capsule below comes from a real paint.
        VASKEL_TRY_VERIFY(surface->firstFrame().painted().has_value(), kLiveMs);
        VASKEL_TRY_COMPARE(status->capsuleText(), QString(), kStepMs);
        QVERIFY(!surface->firstFrame().delayedTarget());
        VASKEL_TRY_VERIFY(pageShowsText(*surface), kStepMs);
    }

    // The 200 ms wait is short enough to run out while the page loads, so a watch that went on
    // after `setActive(false)` could report a delay here.
    void aWaitOnAnInactiveSurfaceFlagsNothing()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        QWidget window;
        window.resize(900, 360);
        auto *row = new QHBoxLayout(&window);
        int closes = 0;
        auto surface =
            surfaceFor(*m_daemon, **spawned, &window, &closes, std::chrono::milliseconds(200));
        row->addWidget(surface.get());
        // The watch is running as soon as the surface is built, before its window is shown, so
        // there is something to cancel.
        QVERIFY(surface->firstFrameWatching());
        // Going inactive cancels the watch: no delay is ever reported.
        surface->setActive(false);
        QVERIFY(!surface->firstFrameWatching());
        window.show();
        // Inactivity stops the watch, not the connection: the surface still attaches and becomes
        // ready.
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        QVERIFY(!surface->firstFrame().delayedTarget());
        QCOMPARE(surface->statusOverlay()->capsuleText(), QString());
    }

    // Kills the page's render process and expects the surface to recover without help, with a new
    // process, a new attach and the pane's old content.
    void aKilledPageProcessReloadsAndShowsThePaneAgain()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        const QString pane = **spawned;
        QWidget window;
        window.resize(900, 360);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto surface = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(surface.get());
        window.show();
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Ready>(), kLiveMs);
        VASKEL_TRY_VERIFY(surface->coordinator()->attachmentInputReady(), kStepMs);
        QVERIFY(m_daemon->tmux({u"send-keys"_s, u"-t"_s, pane, u"echo before-$((2*21))"_s,
                                u"Enter"_s}));
        // Joins the whole buffer, scroll-back included, into one text. A plain `contains` is
        // enough, as the typed command has `$((2*21))` where the output has 42.
        const QString bufferText =
            u"(() => { const b = window.__term.buffer.active; let t = ''; "
            u"for (let y = 0; y < b.length; ++y) t += b.getLine(y).translateToString(true) + "
            u"'\\n'; return t; })()"_s;
        VASKEL_TRY_VERIFY(
            pageAnswer(*surface, bufferText).toString().contains(u"before-42"_s), kStepMs);

        // Taken before the kill, so that the recovery can be told from the old attach by a higher
        // number.
        const qint64 generation = surface->coordinator()->attachGeneration();
        const qint64 pid = surface->webView()->page()->renderProcessPid();
        // Must hold before `kill`: a pid of 0 would signal the test's own process group, and a
        // negative one a whole group or more.
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        // A new page process, a new attach, and the pane's screen again.
        VASKEL_TRY_VERIFY(surface->coordinator()->attachGeneration() > generation, kLiveMs);
        // Checked after the generation has moved on. Before that, the flag could still be the
        // answer of the attach that died with the page.
        VASKEL_TRY_VERIFY(surface->coordinator()->attachmentInputReady(), kLiveMs);
        QVERIFY(surface->webView()->page()->renderProcessPid() != pid);
        VASKEL_TRY_VERIFY(pageShowsText(*surface), kStepMs);
        // The old page's buffer went with its process, so this text has to come from the pane
        // again.
        VASKEL_TRY_VERIFY(
            pageAnswer(*surface, bufferText).toString().contains(u"before-42"_s), kStepMs);
        TestSupport::saveWebViewScreenshot(&window, u"surface-page-reloaded"_s);
        // It takes typing again.
        QTest::keyClicks(surface->webView()->focusProxy(), u"echo after"_s);
        QTest::keyClick(surface->webView()->focusProxy(), Qt::Key_Return);
        // Read from tmux and not from the page, to show that the typing went all the way to the
        // shell.
        VASKEL_TRY_VERIFY(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u"\nafter"_s),
                                 kStepMs);
    }

    // Uses a pane id that was not spawned here, so the attach itself is refused and the overlay
    // has to offer a retry.
    void aPaneThatCannotAttachShowsTheFailureWithRetry()
    {
        QWidget window;
        window.resize(900, 360);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto surface = surfaceFor(*m_daemon, u"%4242"_s, &window, &closes);
        row->addWidget(surface.get());
        window.show();
        MacTerminalTransportStatusOverlay *status = surface->statusOverlay();
        VASKEL_TRY_VERIFY2(surface->state().as<MacRealTermState::Failed>(),
                                  qPrintable(surface->state().description()), kLiveMs);
        // The wording is left open, but a failure must not leave the overlay blank.
        QVERIFY(!status->capsuleText().isEmpty());
        QVERIFY(status->retryShown());
        // The label differs from the `Reconnect` of a delayed first frame: here the attach failed,
        // there the page was late.
        QCOMPARE(status->retryButton()->text(), u"Retry"_s);
        TestSupport::saveWebViewScreenshot(&window, u"surface-failed"_s);
        // Retry asks again and fails again; nothing was flagged, so no fresh first-frame attempt.
        QTest::mouseClick(status->retryButton(), Qt::LeftButton);
        // The counter belongs to the first-frame watch. A retry after a failed attach goes another
        // way and leaves it alone.
        QCOMPARE(surface->firstFrameRetry(), 0);
        VASKEL_TRY_VERIFY(surface->state().as<MacRealTermState::Failed>(), kLiveMs);
    }

private:
    // Created in `init()` and dropped in `cleanup()`, so it is set throughout each test function.
    std::unique_ptr<VaskelDaemon> m_daemon;
};

WEBENGINE_TEST_MAIN(LiveTerminalSurfaceTest)
#include "LiveTerminalSurfaceTest.moc"
