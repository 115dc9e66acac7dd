// The live terminal surface against the real daemon on real tmux: its status, its exit card
// when another surface takes the pane, and "Take back".

#include "DaemonFixture.h"

#include "Terminal/LiveTerminalSurfaceView.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalViewerExitOverlay.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/tests/WebEngineTestMain.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QWebEnginePage>

using namespace Qt::StringLiterals;
using namespace DaemonFixture;
using namespace VaskelDesktop;

namespace {

constexpr int kLiveMs = 20000;
constexpr int kStepMs = 8000;

std::unique_ptr<LiveTerminalSurfaceView> surfaceFor(const VaskelDaemon &daemon, const QString &pane,
                                                    QWidget *parent, int *closes)
{
    LiveTerminalSurfaceView::Inputs inputs;
    inputs.paneId = pane;
    inputs.expandWidth = true;
    inputs.contextLabel = u"surface test · "_s + pane;
    inputs.onCloseViewer = [closes] { ++*closes; };
    const ControlPlaneCore::ControlPlaneClient client = daemon.client();
    return std::make_unique<LiveTerminalSurfaceView>(
        inputs,
        [client](const MacRealTerminalWebView &view) {
            auto coordinator = std::make_unique<MacRealTerminalCoordinator>(view);
            coordinator->setTransportFactory(
                MacRealTerminalCoordinator::localTransportFactory(client));
            return coordinator;
        },
        parent);
}

/// Whether the surface's page shows any text yet.
bool pageShowsText(LiveTerminalSurfaceView &surface)
{
    if (!surface.webView())
        return false;
    bool done = false;
    bool shown = false;
    surface.webView()->page()->runJavaScript(
        u"(() => { const b = window.__term && window.__term.buffer.active; if (!b) return false; "
        u"for (let y = 0; y < b.length; ++y) if (b.getLine(y).translateToString(true).trim()) "
        u"return true; return false; })()"_s,
        [&](const QVariant &v) {
            shown = v.toBool();
            done = true;
        });
    QTest::qWaitFor([&] { return done; }, kStepMs);
    return shown;
}

} // namespace

class LiveTerminalSurfaceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY2(QFile::exists(daemonProgram()), qPrintable(daemonProgram()));
    }

    void init()
    {
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        const std::optional<QString> failure = m_daemon->start();
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
    }

    void cleanup()
    {
        flushTerminalDiagLog();
        flushFenceDiagLog();
        m_daemon.reset();
    }

    void takingThePaneShowsTheExitCardAndTakeBackReturnsIt()
    {
        const auto spawned = awaitResult(m_daemon->client().spawnShell());
        QVERIFY(spawned && *spawned);
        const QString pane = **spawned;

        QWidget window;
        window.resize(1200, 420);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        int closes = 0;
        auto first = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(first.get());
        window.show();
        WebEngineTest::saveScreenshot(&window, u"surface-connecting"_s);
        QTRY_VERIFY_WITH_TIMEOUT(first->state().as<MacRealTermState::Ready>(), kLiveMs);
        QTRY_VERIFY_WITH_TIMEOUT(first->coordinator()->attachmentInputReady(), kStepMs);

        // A second surface takes the pane: the first shows the card, named by the newcomer.
        auto second = surfaceFor(*m_daemon, pane, &window, &closes);
        row->addWidget(second.get());
        QTRY_VERIFY_WITH_TIMEOUT(first->exitOverlay(), kLiveMs);
        QVERIFY(!first->coordinator());
        QTRY_VERIFY_WITH_TIMEOUT(second->state().as<MacRealTermState::Ready>(), kLiveMs);
        MacTerminalViewerExitOverlay *card = first->exitOverlay();
        QCOMPARE(card->card().title, u"This terminal is being viewed on another device"_s);
        QVERIFY(card->reopenButton() && card->closeButton());
        QVERIFY(!second->exitOverlay());
        QTRY_VERIFY_WITH_TIMEOUT(pageShowsText(*second), kStepMs);
        WebEngineTest::saveScreenshot(&window, u"surface-displaced"_s);

        QTest::mouseClick(card->closeButton(), Qt::LeftButton);
        QCOMPARE(closes, 1);

        // Take back: the first attaches again and displaces the second.
        QTest::mouseClick(card->reopenButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!first->exitOverlay() && first->coordinator(), kStepMs);
        QCOMPARE(first->explicitTakeover().has_value(), true);
        QTRY_VERIFY2_WITH_TIMEOUT(
            second->exitOverlay(),
            qPrintable(first->state().description() + u" / "_s + second->state().description()),
            kLiveMs);
        QTRY_VERIFY_WITH_TIMEOUT(first->state().as<MacRealTermState::Ready>(), kLiveMs);
        // The granted takeover ends the explicit request.
        QTRY_VERIFY_WITH_TIMEOUT(!first->explicitTakeover(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(first->coordinator()->attachmentInputReady(), kStepMs);
        QTRY_VERIFY_WITH_TIMEOUT(pageShowsText(*first), kStepMs);
        WebEngineTest::saveScreenshot(&window, u"surface-taken-back"_s);

        // The first types into the pane again.
        QTest::keyClicks(first->webView()->focusProxy(), u"echo back"_s);
        QTest::keyClick(first->webView()->focusProxy(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(m_daemon->tmux({u"capture-pane"_s, u"-p"_s, u"-t"_s, pane})
                                     .value_or(QString())
                                     .contains(u"\nback"_s),
                                 kStepMs);
    }

private:
    std::unique_ptr<VaskelDaemon> m_daemon;
};

WEBENGINE_TEST_MAIN(LiveTerminalSurfaceTest)
#include "LiveTerminalSurfaceTest.moc"
