#pragma once

// Screenshots of widgets holding web views, taken once the views have drawn what their pages
// hold. A grab shows a web view's last delivered frame, and a test that waits in a running event
// loop reaches its screenshot before the page's next frame has arrived.

#include <TestSupport/EventLoopWait.h>

#include <QDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <memory>

namespace TestSupport {

/// Waits (at most `limit`) until `view`'s page has drawn two animation frames from now; false when
/// it did not (a hidden page draws none).
inline bool waitForPageFrames(QWebEngineView *view,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    QWebEnginePage *page = view ? view->page() : nullptr;
    if (!page)
        return false;
    page->runJavaScript(QStringLiteral(
        "window.__screenshotFrame = false; requestAnimationFrame(() => "
        "requestAnimationFrame(() => { window.__screenshotFrame = true; }));"));
    // Shared with the answers, which may come after this returns.
    struct Asked
    {
        bool drawn = false;
        bool asking = false;
    };
    const auto asked = std::make_shared<Asked>();
    const bool met = waitInEventLoop(
        [&] {
            if (!asked->drawn && !asked->asking) {
                asked->asking = true;
                page->runJavaScript(QStringLiteral("window.__screenshotFrame === true"),
                                    [asked](const QVariant &value) {
                                        asked->drawn = value.toBool();
                                        asked->asking = false;
                                    });
            }
            return asked->drawn;
        },
        limit, std::chrono::milliseconds(10));
    return met;
}

/// Saves `widget`'s grab as `name`.png to $VASKEL_TEST_ARTIFACTS after its web views drew.
inline void saveWebViewScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty() || !widget)
        return;
    QList<QWebEngineView *> views = widget->findChildren<QWebEngineView *>();
    if (auto *self = qobject_cast<QWebEngineView *>(widget))
        views.prepend(self);
    // Twice: frames are drawn ahead of the one on screen, so by the second round the frame
    // showing what the page held now has reached the view.
    for (int round = 0; round < 2; ++round) {
        for (QWebEngineView *view : std::as_const(views)) {
            if (view->isVisible())
                waitForPageFrames(view);
        }
    }
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

} // namespace TestSupport
