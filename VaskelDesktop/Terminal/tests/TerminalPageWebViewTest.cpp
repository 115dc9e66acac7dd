/*
 * Tests the web page that hosts the terminal, from pure helpers (build label, globals script,
 * navigation rules, geometry text) to pages really loaded from the resources. Loaded pages come
 * either through loadPage(), which sets a receiver at once and records what is delivered, or
 * straight from makeTerminalWebView(), where the bridge keeps the pageLoaded message until someone
 * takes it. Script results and page messages arrive through this thread's event loop, so they are
 * awaited there. Several tests show that something did not happen by a round trip: the page posts
 * a fresh message, and whatever it posted earlier has arrived by then.
 */
#include "App/AppBuildInfo.h"
#include "Terminal/MacTerminalPagePool.h"
#include "Terminal/TerminalPageWebView.h"

#include "WebEngineTestMain.h"

#include <TestSupport/EventLoopWait.h>

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <chrono>
#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

using namespace std::chrono_literals;

// The same 5 s as kMessage, as plain milliseconds for the QTRY_ macros. waitInEventLoop takes the
// chrono value, so the two have to change together.
constexpr int kMessageMs = 5000;
// Longest wait for a page load. The wait ends as soon as its condition holds, so a large bound
// costs time only when a load fails.
constexpr auto kLoad = 20s;
constexpr auto kMessage = 5s;

/// Collects what the desktop would open for http and https links.
class LinkCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this slot by the name "open" given to setUrlHandler. Renaming it, or
    // moving it out of the slots section, would show only at run time.
    void open(const QUrl &url) { opened.append(url); }
};

/// The least page that says it is ready the way the terminal page does: it opens a web channel
/// and posts one message on it. Its load is the yardstick of a page load on this machine now.
class ReferencePage : public QObject
{
    Q_OBJECT

public:
    ReferencePage()
    {
        // Ownership runs downward: the view owns the page and the page owns the channel.
        auto *page = new QWebEnginePage(&view);
        auto *channel = new QWebChannel(page);
        channel->registerObject(u"probe"_s, this);
        page->setWebChannel(channel);
        QFile library(u":/qtwebchannel/qwebchannel.js"_s);
        if (library.open(QIODevice::ReadOnly)) {
            // The library goes in at document creation and into the page's own script world, so
            // that QWebChannel is defined there before the inline script of load() uses it.
            QWebEngineScript script;
            script.setInjectionPoint(QWebEngineScript::DocumentCreation);
            script.setWorldId(QWebEngineScript::MainWorld);
            script.setSourceCode(QString::fromUtf8(library.readAll()));
            page->scripts().insert(script);
        }
        view.setPage(page);
        view.resize(0, 0);
    }

    void load()
    {
        // Returns at once. `ready` turns true only later, when the channel is connected and the
        // script's call of probe.postMessage has come back to this object.
        view.page()->setHtml(u"<!DOCTYPE html><meta charset=\"utf-8\"><script>"
                             u"new QWebChannel(qt.webChannelTransport, (channel) => "
                             u"channel.objects.probe.postMessage({e: 'ready'}));</script>"_s,
                             QUrl(u"qrc:/reference/"_s));
    }

    // Q_INVOKABLE is what makes the method callable on channel.objects.probe. The message's
    // content is ignored; its arrival is the sign.
    Q_INVOKABLE void postMessage(const QVariantMap &) { ready = true; }

    QWebEngineView view;
    bool ready = false;
};

/// A page made as the pool makes it, with every believed message recorded.
struct LoadedPage
{
    MacTerminalPagePool::Prepared prepared;
    // Filled in order of arrival by the receiver that loadPage() sets. Index i here matches index
    // i of kinds().
    QList<QVariantMap> messages;

    RawTerminalCaptureWebView *view() const { return captureViewOf(prepared); }
    PreparedTerminalPageBridge *bridge() const { return bridgeOf(prepared); }

    QStringList kinds() const
    {
        QStringList result;
        for (const QVariantMap &message : messages)
            result.append(message.value(u"e"_s).toString());
        return result;
    }

    // Turns the asynchronous runJavaScript into a plain call by waiting in the event loop for its
    // result. After 5 s without an answer it warns and returns an invalid QVariant. Page messages
    // are delivered during the wait too, so `messages` may grow meanwhile.
    QVariant run(const QString &script)
    {
        QVariant result;
        bool done = false;
        view()->page()->runJavaScript(script, [&](const QVariant &value) {
            result = value;
            done = true;
        });
        if (!TestSupport::waitInEventLoop([&] { return done; }, kMessage))
            qWarning("script did not finish: %s", qPrintable(script));
        return result;
    }

    /// Posts a message of kind `tag` from the page and waits until it arrives: everything the
    /// page posted before it has arrived by then.
    bool roundTrip(const QString &tag)
    {
        // The tag is pasted between single quotes, so it must hold none. It also has to be new for
        // this page: a kind already recorded would end the wait before the new message came.
        run(u"window.webkit.messageHandlers.termHost.postMessage({e: '"_s + tag + u"'})"_s);
        return TestSupport::waitInEventLoop([&] { return kinds().contains(tag); }, kMessage);
    }
};

// The load is only started here; tests call waitLoaded() next. Without the assets the function
// returns early, with no receiver set and the view not shown.
std::unique_ptr<LoadedPage> loadPage()
{
    auto page = std::make_unique<LoadedPage>();
    page->prepared = makeTerminalWebView();
    if (!page->prepared.assetsAvailable)
        return page;
    LoadedPage *raw = page.get();
    // Set before the caller next waits in the event loop, so pageLoaded goes to the receiver
    // instead of being kept by the bridge. The lambda holds the raw address, which is why the page
    // lives on the heap and must not move.
    page->bridge()->setReceiver([raw](const QVariantMap &body) {
        raw->messages.append(body);
    });
    page->view()->resize(640, 360);
    page->view()->show();
    return page;
}

/// Waits in the event loop until the page said it loaded.
bool waitLoaded(const LoadedPage &page)
{
    return TestSupport::waitInEventLoop([&] { return page.kinds().contains(u"pageLoaded"_s); },
                                        kLoad);
}

} // namespace

// Qt Test runs a slot once for each row added by the slot of the same name ending in _data. QFETCH
// looks columns up by name, so both sides must be renamed together.
class TerminalPageWebViewTest : public QObject
{
    Q_OBJECT

private slots:
    // The label is version(build) without the characters it does not accept, at most 24 long. In
    // the long row the version alone has 25 characters, so its last letter and the whole "(999)"
    // are lost.
    void buildLabel_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("label");

        QTest::newRow("plain") << u"1.4"_s << u"210"_s << u"1.4(210)"_s;
        QTest::newRow("space and quote dropped") << u"2.0 beta"_s << u"17'x"_s
                                                 << u"2.0beta(17x)"_s;
        QTest::newRow("cut to 24 characters") << u"2026.12.19-nightly+abcdef"_s << u"999"_s
                                              << u"2026.12.19-nightly+abcde"_s;
        QTest::newRow("nothing known") << QString() << QString() << u"()"_s;
        QTest::newRow("script characters dropped") << u"1</script><b>"_s << u"\\n;"_s
                                                   << u"1scriptb(n)"_s;
    }

    void buildLabel()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, label);
        QCOMPARE(terminalBuildLabel(version, build), label);
    }

    // The label ends up between single quotes in a script, which is why quotes and backslashes
    // must be gone from it by then. The flag has to come out as a bare true or false, not as a
    // string.
    void globalsScript()
    {
        QCOMPARE(terminalGlobalsScript(u"1.4(210)"_s, true),
                 u"window.__termBuild = '1.4(210)'; window.__termPerfEnabled = true;"_s);
        QCOMPARE(terminalGlobalsScript(u"()"_s, false),
                 u"window.__termBuild = '()'; window.__termPerfEnabled = false;"_s);
    }

    void navigationPolicy_data()
    {
        QTest::addColumn<QUrl>("target");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("external");

        // Only the exact page URL in the main frame may load. `external` is a separate answer that
        // depends on the scheme alone: an http link in a frame is still external, while mailto and
        // file are neither loaded nor opened outside.
        const QUrl page = *terminalPageURL();
        QTest::newRow("the page itself") << page << true << true << false;
        QTest::newRow("the page in a frame") << page << false << false << false;
        QTest::newRow("another file of the page")
            << QUrl(u"qrc:/terminalweb/xterm/xterm.css"_s) << true << false << false;
        QTest::newRow("https link") << QUrl(u"https://example.test/a"_s) << true << false << true;
        QTest::newRow("HTTPS in capitals")
            << QUrl(u"HTTPS://example.test/a"_s) << true << false << true;
        QTest::newRow("http from a frame") << QUrl(u"http://example.test/"_s) << false << false
                                           << true;
        QTest::newRow("mailto") << QUrl(u"mailto:a@example.test"_s) << true << false << false;
        QTest::newRow("file") << QUrl(u"file:///etc/passwd"_s) << true << false << false;
    }

    void navigationPolicy()
    {
        QFETCH(QUrl, target);
        QFETCH(bool, mainFrame);
        QFETCH(bool, allowed);
        QFETCH(bool, external);
        QCOMPARE(terminalNavigationAllowed(target, mainFrame, terminalPageURL()), allowed);
        QCOMPARE(opensExternally(target), external);
        // While no page URL is known nothing may load, whatever the row's target.
        QVERIFY(!terminalNavigationAllowed(target, mainFrame, std::nullopt));
    }

    void geometryDescription()
    {
        QCOMPARE(webViewGeometryDescription(nullptr), u"view=absent"_s);
        // Bounds start at 0,0 in the widget's own coordinates, while the frame keeps the position
        // 3,4 set below. The widget is never shown, and its scale is expected as 0.000.
        QWidget loose;
        loose.setGeometry(3, 4, 200, 100);
        const QString text = webViewGeometryDescription(&loose);
        QVERIFY2(text.startsWith(u"boundsX=0.000 boundsY=0.000 boundsW=200.000 boundsH=100.000 "
                                 u"frameX=3.000 frameY=4.000 frameW=200.000 frameH=100.000 "_s),
                 qPrintable(text));
        QVERIFY2(text.contains(u" backingScale=0.000 "_s), qPrintable(text));
        // The fields are joined by single spaces, so the count of 14 would also change if a value
        // contained a space.
        QCOMPARE(text.split(u' ').size(), 14);
    }

    void pageLoadsWithItsGlobalsAndSaysSoOnce()
    {
        auto page = loadPage();
        QVERIFY2(page->prepared.assetsAvailable, "the page is not in the resources");
        QVERIFY(waitLoaded(*page));

        // The page's own script read the globals, so they were there before it ran.
        const QVariantMap loaded = page->messages.at(page->kinds().indexOf(u"pageLoaded"_s));
        // Built from the application's own version values, so the expectation follows a version
        // change without an edit here.
        const QString expectedBuild = terminalBuildLabel(
            AppBuildInfo::marketingVersion(),
            AppBuildInfo::infoString(QLatin1String(AppBuildInfo::kBuildNumberKey)));
        QCOMPARE(loaded.value(u"context"_s).toString(),
                 u"load build="_s + expectedBuild + u" perf=true"_s);
        QCOMPARE(page->run(u"typeof window.__termBuild + ' ' + window.__termPerfEnabled"_s)
                     .toString(),
                 u"string true"_s);
        QCOMPARE(page->run(u"typeof window.__termWrite + ' ' + typeof window.__termInit"_s)
                     .toString(),
                 u"function function"_s);
        // The terminal took the keyboard focus inside the page.
        QCOMPARE(page->run(u"document.activeElement.classList.contains('xterm-helper-textarea')"_s)
                     .toBool(),
                 true);

        // Once the probe is back, a second pageLoaded posted before it would be in the list as
        // well. Only then does the count of 1 mean something.
        QVERIFY(page->roundTrip(u"probe"_s));
        QCOMPARE(page->kinds().count(u"pageLoaded"_s), 1);

        page->run(u"window.__termInit(60, 12, 13, false, 'takeover', true, 500, true, '#0a84ff', "
                  u"undefined, 1.0, true, false);"
                  u"window.__termWrite(btoa('\\x1b[1;32mvaskel\\x1b[0m terminal page\\r\\n'), "
                  u"1, false, null, null);"_s);
        // The terminal processes written data after the call returns, so the line is read again
        // until it matches. translateToString(true) leaves out trailing blanks.
        QTRY_COMPARE_WITH_TIMEOUT(
            page->run(u"window.__term.buffer.active.getLine(0).translateToString(true)"_s)
                .toString(),
            u"vaskel terminal page"_s, kMessageMs);
        WebEngineTest::saveScreenshot(page->view(), u"terminal-page-loaded"_s);
    }

    void aPageIsReadyAsSoonAsItHasLoaded()
    {
        // Both loads are waited for in the event loop: a wait that sleeps between its checks
        // holds up the web engine's work on this thread and makes every load take seconds.
        ReferencePage reference;
        QElapsedTimer clock;
        clock.start();
        reference.load();
        QVERIFY(TestSupport::waitInEventLoop([&] { return reference.ready; }, kLoad));
        const qint64 referenceMs = clock.elapsed();

        // The pool's spare: built hidden and never shown until a surface takes it.
        clock.restart();
        // This clock includes building the view, while the reference was built before its clock
        // started. No receiver is set, so the loaded message stays with the bridge, and finding it
        // there is the sign of readiness.
        MacTerminalPagePool::Prepared prepared = makeTerminalWebView();
        QVERIFY(prepared.assetsAvailable);
        QVERIFY(TestSupport::waitInEventLoop(
            [&] { return bridgeOf(prepared)->keptPageLoaded().has_value(); }, kLoad));
        const qint64 pageMs = clock.elapsed();

        // A page that becomes ready only when a time-out of seconds runs out fails here; the
        // bound grows with the reference, so a busy machine slows both alike.
        const qint64 boundMs = std::max<qint64>(2000, 4 * referenceMs);
        // A reference of 300 ms gives max(2000, 1200) = 2000 ms, one of 900 ms gives 3600 ms. The
        // floor of 2 s keeps a very quick reference from making the bound too tight.
        QVERIFY2(pageMs < boundMs, qPrintable(u"the page was ready after %1 ms, the reference "
                                              u"after %2 ms (bound %3 ms)"_s
                                                  .arg(pageMs)
                                                  .arg(referenceMs)
                                                  .arg(boundMs)));
    }

    // keptPageLoaded() only looks at the stored message; takePageLoaded() hands it over and leaves
    // nothing behind, so a second take is empty.
    void pageLoadedIsKeptUntilAReceiverIsSet()
    {
        MacTerminalPagePool::Prepared prepared = makeTerminalWebView();
        QVERIFY(prepared.assetsAvailable);
        auto bridge = [&] { return bridgeOf(prepared); };
        auto view = [&] { return captureViewOf(prepared); };
        QVERIFY(TestSupport::waitInEventLoop([&] { return bridge()->keptPageLoaded().has_value(); },
                                            kLoad));
        QCOMPARE(bridge()->keptPageLoaded()->value(u"e"_s).toString(), u"pageLoaded"_s);

        // Anything else posted while no surface holds the page is dropped.
        QList<QVariantMap> received;
        bool done = false;
        view()->page()->runJavaScript(
            u"window.webkit.messageHandlers.termHost.postMessage({e: 'input', data: 'x'}); 1"_s,
            [&](const QVariant &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kMessageMs);
        // Setting the receiver replays nothing. The first and only message it gets is the probe,
        // so the earlier input was not queued, and the kept pageLoaded still has to be taken
        // separately.
        bridge()->setReceiver([&](const QVariantMap &body) { received.append(body); });
        view()->page()->runJavaScript(
            u"window.webkit.messageHandlers.termHost.postMessage({e: 'probe'})"_s);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kMessageMs);
        QCOMPARE(received.first().value(u"e"_s).toString(), u"probe"_s);

        const std::optional<QVariantMap> kept = bridge()->takePageLoaded();
        QVERIFY(kept);
        QCOMPARE(kept->value(u"e"_s).toString(), u"pageLoaded"_s);
        QVERIFY(!bridge()->takePageLoaded());
    }

    void navigationAwayIsRefusedAndLinksGoOutside_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("opensOutside");

        QTest::newRow("https") << u"https://example.test/docs"_s << true;
        QTest::newRow("another file of the page") << u"qrc:/terminalweb/xterm/xterm.css"_s
                                                  << false;
        QTest::newRow("data document") << u"data:text/html,<p>x</p>"_s << false;
    }

    void navigationAwayIsRefusedAndLinksGoOutside()
    {
        QFETCH(QString, target);
        QFETCH(bool, opensOutside);

        LinkCatcher catcher;
        // The handlers take the place of the desktop's own for these two schemes, so a link lands
        // in `catcher` and no browser starts. They must be in place before the page tries to
        // navigate.
        QDesktopServices::setUrlHandler(u"https"_s, &catcher, "open");
        QDesktopServices::setUrlHandler(u"http"_s, &catcher, "open");
        auto page = loadPage();
        QVERIFY(waitLoaded(*page));

        page->run(u"location.href = '"_s + target + u"';"_s);
        if (opensOutside)
            QTRY_COMPARE_WITH_TIMEOUT(catcher.opened, QList<QUrl>{QUrl(target)}, kMessageMs);
        // An answer shows that the page's script still runs after the attempt. The unchanged URL
        // and the single pageLoaded show that the page was neither replaced nor loaded again.
        QVERIFY(page->roundTrip(u"after-navigation"_s));
        QCOMPARE(page->view()->url(), *terminalPageURL());
        QCOMPARE(page->kinds().count(u"pageLoaded"_s), 1);
        if (!opensOutside)
            QVERIFY(catcher.opened.isEmpty());
        // The handlers belong to the whole process, while `catcher` ends with this row.
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"http"_s);
    }

    void pageLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");

        QTest::newRow("https") << u"https://example.test/a?b=1"_s << true;
        QTest::newRow("HTTP in capitals") << u"HTTP://example.test/"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << false;
        QTest::newRow("no scheme") << u"example.test/a"_s << false;
    }

    void pageLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        // The page hands over an untyped value, and only a string with an http or https scheme
        // becomes a link. Capitals pass because QUrl lowers the scheme; the number 42 below gives
        // none.
        const std::optional<QUrl> link = externalLinkFromPage(QVariant(url));
        QCOMPARE(link.has_value(), opens);
        if (opens)
            QCOMPARE(*link, QUrl(url));
        QVERIFY(!externalLinkFromPage(QVariant(42)));
    }

    // Each row points a frame `f` at some content. The first calls the parent's handler, the
    // second writes to the channel transport itself and swallows errors, the third loads the
    // terminal page again. The third has no fromFrame to post; its message would show up as a
    // second pageLoaded.
    void insertedFrameCannotPost_data()
    {
        QTest::addColumn<QString>("insert");

        QTest::newRow("srcdoc frame calling its parent")
            << u"f.srcdoc = \"<script>parent.webkit.messageHandlers.termHost.postMessage("
               u"{e: 'fromFrame'})</script>\";"_s;
        QTest::newRow("data frame with its own channel")
            << u"f.src = 'data:text/html,<script>try { qt.webChannelTransport.send("
               u"JSON.stringify({type: 6, object: \"termHost\", method: 0, args: [{e: "
               u"\"fromFrame\"}]})) } catch (e) {}</script>';"_s;
        QTest::newRow("page file in a frame")
            << u"f.src = 'qrc:/terminalweb/xterm/terminal.html';"_s;
    }

    void insertedFrameCannotPost()
    {
        QFETCH(QString, insert);
        auto page = loadPage();
        QVERIFY(waitLoaded(*page));

        // `var f` makes the frame a global of the page, so the later script that checks its state
        // can reach it.
        page->run(u"var f = document.createElement('iframe'); "_s + insert +
                  u" document.body.appendChild(f); 'inserted'"_s);
        // Confirms that the frame really is in the document; otherwise the missing fromFrame would
        // prove nothing.
        QCOMPARE(page->run(u"document.getElementsByTagName('iframe').length"_s).toInt(), 1);
        // Give the frame its load: the page's own message after the frame's would-be message.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->run(u"(function(){ try { return f.contentDocument === null || "
                      u"f.contentDocument.readyState === 'complete'; } catch (e) { return true; } "
                      u"})()"_s)
                .toBool(),
            kMessageMs);
        // A null or unreadable contentDocument counted as loaded above, because a frame of another
        // origin does not show its state.
        QVERIFY(page->roundTrip(u"after-frame"_s));
        QVERIFY2(!page->kinds().contains(u"fromFrame"_s), qPrintable(page->kinds().join(u',')));
        QCOMPARE(page->kinds().count(u"pageLoaded"_s), 1);
    }

    void messagesAreDroppedOnceThePageLeftItsUrl()
    {
        // This page never had the terminal's URL, so the bridge drops even a message handed to it
        // directly from C++. `bridge` is declared after `other` and is therefore destroyed before
        // it.
        QWebEnginePage other;
        PreparedTerminalPageBridge bridge(&other);
        QList<QVariantMap> received;
        bridge.setReceiver([&](const QVariantMap &body) { received.append(body); });
        bridge.postMessage({{u"e"_s, u"input"_s}, {u"data"_s, u"x"_s}});
        QVERIFY(received.isEmpty());

        auto page = loadPage();
        QVERIFY(waitLoaded(*page));
        const qsizetype before = page->messages.size();
        // No event loop runs between blanking and posting, so messages must be refused at once,
        // not only when the blank page has finished loading.
        blankTerminalPage(page->prepared);
        page->bridge()->postMessage({{u"e"_s, u"input"_s}, {u"data"_s, u"x"_s}});
        QCOMPARE(page->messages.size(), before);
    }
};

// The classes with Q_OBJECT are defined in this .cpp, so their moc output is included at its end,
// after the definitions.
WEBENGINE_TEST_MAIN(TerminalPageWebViewTest)
#include "TerminalPageWebViewTest.moc"
