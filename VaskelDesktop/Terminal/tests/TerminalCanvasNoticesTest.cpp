/*
 * Tests the notices laid over the terminal canvas: the connection notice, the card for an ended
 * pane, the empty-state surface and the input recovery banner. Where a rule is available as a
 * function of TerminalCanvasNotices, the test checks that function first and then a real widget
 * given the same inputs, so the two cannot drift apart. Widget tests show the window and wait for
 * it before they measure or click, because layout and exposure arrive through the event loop.
 * Pictures are written along the way when an environment variable names a folder.
 */
#include "Terminal/TerminalCanvasNotices.h"

#include "GlassChrome/GlassButton.h"
#include "MainWindow/DesktopOfflineState.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QThread>

#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using TerminalViewerCore::ViewerState;
using Kind = ViewerState::Kind;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Does nothing unless the variable is set, so ordinary runs leave no files behind. QVERIFY in a
// helper returns from the helper alone: a failed save marks the test as failed, but the calling
// test carries on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

// Sets the kind and leaves the other fields at their defaults, which is enough for rules that look
// at the kind.
ViewerState state(Kind kind)
{
    ViewerState value;
    value.kind = kind;
    return value;
}

} // namespace

class TerminalCanvasNoticesTest : public QObject
{
    Q_OBJECT

private slots:
    // A given reason wins over the state. Without one, DaemonNotRunning supplies Daemon and
    // StreamingIdle supplies nothing, so no notice appears.
    void noticeReason_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<std::optional<DesktopOfflineReason>>("reason");
        QTest::addColumn<std::optional<DesktopOfflineReason>>("shown");
        const std::optional<DesktopOfflineReason> none;
        QTest::newRow("daemon down without a reason")
            << int(Kind::DaemonNotRunning) << none << std::optional(DesktopOfflineReason::Daemon);
        QTest::newRow("streaming without a reason") << int(Kind::StreamingIdle) << none << none;
        QTest::newRow("relay whatever the state")
            << int(Kind::StreamingRunning) << std::optional(DesktopOfflineReason::Relay)
            << std::optional(DesktopOfflineReason::Relay);
        QTest::newRow("the given reason over the daemon")
            << int(Kind::DaemonNotRunning) << std::optional(DesktopOfflineReason::Network)
            << std::optional(DesktopOfflineReason::Network);
    }

    void noticeReason()
    {
        QFETCH(int, kind);
        QFETCH(std::optional<DesktopOfflineReason>, reason);
        QFETCH(std::optional<DesktopOfflineReason>, shown);
        QCOMPARE(TerminalCanvasNotices::connectionNoticeReason(state(Kind(kind)), reason), shown);
        CanvasConnectionNotice notice({});
        notice.setInputs(state(Kind(kind)), reason);
        QCOMPARE(notice.reason(), shown);
        // With a null ancestor this reports plain visibility. Nothing here calls show(), so
        // setInputs alone has to show or hide the notice.
        QCOMPARE(notice.isVisibleTo(nullptr), shown.has_value());
        if (shown)
            QCOMPARE(notice.banner()->reason(), *shown);
    }

    void retryRunsTheCanvasRetryOnce()
    {
        int retries = 0;
        // Records where the callback ran, since a retry must come back on the GUI thread to touch
        // widgets. Both locals are declared before the notice and so outlive the callback that
        // refers to them.
        QThread *thread = nullptr;
        CanvasConnectionNotice notice([&] {
            ++retries;
            thread = QThread::currentThread();
        });
        notice.resize(640, 60);
        notice.setInputs(state(Kind::DaemonNotRunning), std::nullopt);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        saveScreenshot(&notice, u"canvas-connection-notice-daemon"_s);
        QVERIFY(notice.banner()->retryButton());
        QTest::mouseClick(notice.banner()->retryButton(), Qt::LeftButton);
        // The retry may run after the click returns, hence the wait. The count is compared again
        // once the banner has stopped retrying, which catches a second call made in between.
        QTRY_COMPARE(retries, 1);
        QCOMPARE(thread, qApp->thread());
        QTRY_VERIFY(!notice.banner()->isRetrying());
        QCOMPARE(retries, 1);
    }

    // On glass the tint runs from 0.62 at transparency 0 down to 0.38 at 1. A value of 2.0 is
    // clamped to 1, and not a number also counts as fully clear. Without glass the tint is 0.9
    // whatever the transparency.
    void paneEndedTint_data()
    {
        QTest::addColumn<bool>("glass");
        QTest::addColumn<double>("transparency");
        QTest::addColumn<double>("opacity");
        QTest::newRow("glass, opaque surfaces") << true << 0.0 << 0.62;
        QTest::newRow("glass, clear surfaces") << true << 1.0 << 0.38;
        QTest::newRow("glass, above 1") << true << 2.0 << 0.38;
        QTest::newRow("glass, not a number") << true << kNaN << 0.38;
        QTest::newRow("no glass") << false << 0.0 << 0.9;
        QTest::newRow("no glass, not a number") << false << kNaN << 0.9;
    }

    void paneEndedTint()
    {
        QFETCH(bool, glass);
        QFETCH(double, transparency);
        QFETCH(double, opacity);
        QVERIFY(qFuzzyCompare(TerminalCanvasNotices::paneEndedCardTintOpacity(glass, transparency),
                              opacity));
        PaneEndedOverlay overlay;
        overlay.refresh({}, glass, transparency);
        QVERIFY(qFuzzyCompare(overlay.cardTintOpacity(), opacity));
    }

    // The stored number works as an opacity: transparency is 1 minus the value held within 0 to 1,
    // so 0.25 gives 0.75 and 1.5 gives 0.
    void paneEndedTransparency_data()
    {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("transparency");
        QTest::newRow("0.25") << 0.25 << 0.75;
        QTest::newRow("1.5") << 1.5 << 0.0;
        QTest::newRow("not a number") << kNaN << 1.0;
        QTest::newRow("negative") << -0.5 << 1.0;
        // Infinity is not clamped like 1.5, which would give 0. It is handled like not a number
        // and gives full transparency.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 1.0;
    }

    void paneEndedTransparency()
    {
        QFETCH(double, stored);
        QFETCH(double, transparency);
        QCOMPARE(TerminalCanvasNotices::paneEndedTransparency(stored), transparency);
    }

    // The stored value is turned round as for the ended pane, and the last row shows that the
    // result does not depend on the wallpaper flag.
    void stateCardSurface_data()
    {
        QTest::addColumn<bool>("glass");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("transparency");
        QTest::newRow("over a wallpaper, 0.25 stored") << true << 0.25 << 0.75;
        QTest::newRow("over a wallpaper, nothing stored") << true << 0.0 << 1.0;
        QTest::newRow("over a wallpaper, above 1") << true << 1.5 << 0.0;
        QTest::newRow("over a wallpaper, not a number") << true << kNaN << 1.0;
        QTest::newRow("steam glass") << false << 0.25 << 0.75;
    }

    void stateCardSurface()
    {
        QFETCH(bool, glass);
        QFETCH(double, stored);
        QFETCH(double, transparency);
        QCOMPARE(TerminalCanvasNotices::viewerEmptyStateTransparency(stored), transparency);
        auto *card = new SurfaceEmptyState({u"terminal"_s, u"No panes yet"_s, u"Start a team."_s});
        ViewerEmptyStateSurface surface(card);
        surface.resize(700, 420);
        surface.refresh(glass, stored);
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QCOMPARE(surface.onWallpaper(), glass);
        QCOMPARE(surface.transparency(), transparency);
        // The card keeps its own size, centred, with its surface behind it.
        QTRY_VERIFY(std::abs(surface.cardRect().center().x() - 350) <= 1 &&
                    surface.cardRect().width() < 600 && surface.cardRect().height() > 60);
        // One row takes the picture, because the file name is fixed and later rows would overwrite
        // it.
        if (QByteArray(QTest::currentDataTag()) == "over a wallpaper, 0.25 stored")
            saveScreenshot(&surface, u"viewer-empty-state-card"_s);
    }

    void paneEndedCardOffersRetryOnlyWhenGivenAndStaysSmall()
    {
        PaneEndedOverlay overlay;
        overlay.resize(1600, 1000);
        overlay.refresh({}, false, 1);
        overlay.show();
        QVERIFY(QTest::qWaitForWindowExposed(&overlay));
        QCOMPARE(overlay.card()->content().title,
                 LanguageManager::localized("states.terminal.error.title"));
        // An empty callback means there is nothing to retry, so no button is offered. The refresh
        // below passes a real one and the button appears on the same overlay.
        QVERIFY(!overlay.card()->primaryButton());
        int retries = 0;
        overlay.refresh([&] { ++retries; }, true, 0.0);
        QVERIFY(overlay.card()->primaryButton());
        QCOMPARE(overlay.card()->primaryButton()->text(),
                 LanguageManager::localized("board.page.retry"));
        QTest::mouseClick(overlay.card()->primaryButton(), Qt::LeftButton);
        QCOMPARE(retries, 1);
        // However large the canvas, the card keeps within 420 by 280, centred.
        const auto card = [&] { return overlay.cardFrame()->geometry(); };
        QTRY_VERIFY2(std::abs(card().center().x() - 800) <= 1 &&
                         std::abs(card().center().y() - 500) <= 1,
                     qPrintable(u"%1,%2"_s.arg(card().center().x()).arg(card().center().y())));
        // The lower bound of 120 catches a card that has collapsed, which the two upper limits
        // would accept.
        QVERIFY2(card().width() <= PaneEndedOverlay::kCardMaxWidth &&
                     card().height() <= PaneEndedOverlay::kCardMaxHeight && card().height() > 120,
                 qPrintable(u"%1x%2"_s.arg(card().width()).arg(card().height())));
        QVERIFY(overlay.card()->isVisible());
        saveScreenshot(&overlay, u"pane-ended-overlay-retry"_s);
    }

    void recoveryBannerLetsClicksThrough()
    {
        QWidget host;
        host.resize(500, 120);
        auto *beneath = new QLabel(u"terminal"_s, &host);
        beneath->setGeometry(host.rect());
        auto *banner = new TerminalInputRecoveryBanner(&host);
        banner->setGeometry(0, 0, 500, banner->sizeHint().height());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(banner->label()->text(), LanguageManager::localized("terminal.input.recovering"));
        // childAt() skips widgets that are transparent to the mouse. The banner was created after
        // the label and lies above it, so getting the label at a point inside the banner shows
        // that a click there would reach the terminal.
        QCOMPARE(host.childAt(20, banner->height() / 2), beneath);
        saveScreenshot(banner, u"terminal-input-recovery-banner"_s);
    }
};

// Unlike a guiless main this creates a QApplication, without which no widget can be built.
QTEST_MAIN(TerminalCanvasNoticesTest)
#include "TerminalCanvasNoticesTest.moc"
