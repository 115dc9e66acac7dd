#include "Terminal/TerminalPageWebView.h"

#include "Terminal/TerminalKeyRoute.h"

#include "App/AppBuildInfo.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/Environment.h>
#include <HostPlatform/InputMethodSource.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

Q_LOGGING_CATEGORY(lcTerminalPage, "com.bremaldoun.vaskel-desktop.RealTerminal.page")

namespace {

constexpr int kBuildLabelMaxLength = 24;

QString geometryValue(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= 1000000.0)
        return u"n/a"_s;
    return QString::asprintf("%.3f", value);
}

bool buildLabelCharacter(QChar c)
{
    return c.isLetter() || c.isNumber() || QStringView(u"._()+-").contains(c);
}

} // namespace

std::optional<QUrl> terminalPageURL()
{
    if (!QFile::exists(QLatin1String(kTerminalPageResource)))
        return std::nullopt;
    return QUrl(u"qrc"_s + QLatin1String(kTerminalPageResource));
}

QString terminalBuildLabel(const QString &shortVersion, const QString &build)
{
    const QString joined = shortVersion + u'(' + build + u')';
    QString label;
    for (const QChar c : joined) {
        if (label.size() == kBuildLabelMaxLength)
            break;
        if (buildLabelCharacter(c))
            label.append(c);
    }
    return label;
}

QString terminalGlobalsScript(const QString &buildLabel, bool perfEnabled)
{
    return u"window.__termBuild = '"_s + buildLabel + u"'; window.__termPerfEnabled = "_s +
           (perfEnabled ? u"true"_s : u"false"_s) + u';';
}

bool terminalPerfEnabled()
{
    if (qgetenv("BRIVANE_PERF") == "0")
        return false;
    return DesktopIsolationCore::DesktopIsolation::standardDefaults()
        ->boolValue(u"brivane.perfEnabled"_s)
        .value_or(true);
}

QString webViewGeometryDescription(const QWidget *view)
{
    if (!view)
        return u"view=absent"_s;
    const QRect bounds = view->rect();
    const QRect frame = view->geometry();
    const QRect visible = view->visibleRegion().boundingRect();
    const QWindow *window = view->window() ? view->window()->windowHandle() : nullptr;
    const double backingScale = window ? window->devicePixelRatio() : 0.0;
    const double layerScale = view->isWindow() || window ? view->devicePixelRatioF() : 0.0;
    const std::pair<const char *, double> items[] = {
        {"boundsX", bounds.x()},   {"boundsY", bounds.y()},   {"boundsW", bounds.width()},
        {"boundsH", bounds.height()}, {"frameX", frame.x()},  {"frameY", frame.y()},
        {"frameW", frame.width()}, {"frameH", frame.height()}, {"visibleX", visible.x()},
        {"visibleY", visible.y()}, {"visibleW", visible.width()},
        {"visibleH", visible.height()}, {"backingScale", backingScale},
        {"layerScale", layerScale},
    };
    QStringList parts;
    for (const auto &[name, value] : items)
        parts.append(QLatin1String(name) + u'=' + geometryValue(value));
    return parts.join(u' ');
}

void openExternalURL(const QUrl &url)
{
    QTimer::singleShot(0, qApp, [url] { QDesktopServices::openUrl(url); });
}

bool terminalNavigationAllowed(const QUrl &target, bool isMainFrame,
                               const std::optional<QUrl> &pageUrl)
{
    return isMainFrame && pageUrl && target == *pageUrl;
}

bool opensExternally(const QUrl &target)
{
    const QString scheme = target.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

std::optional<QUrl> externalLinkFromPage(const QVariant &url)
{
    if (url.typeId() != QMetaType::QString)
        return std::nullopt;
    const QUrl parsed(url.toString(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty() || !opensExternally(parsed))
        return std::nullopt;
    return parsed;
}

// ---- PreparedTerminalPageBridge -------------------------------------------------------------

PreparedTerminalPageBridge::PreparedTerminalPageBridge(QWebEnginePage *page, QObject *parent)
    : QObject(parent)
    , m_page(page)
{
    setObjectName(QLatin1String(kTerminalHostObjectName));
}

bool PreparedTerminalPageBridge::accepts() const
{
    // The channel's transport lives in the page's main frame only; what is left to check is
    // that the page still shows its own document.
    if (m_closed || !m_page)
        return false;
    const std::optional<QUrl> pageUrl = terminalPageURL();
    return pageUrl && m_page->url() == *pageUrl;
}

void PreparedTerminalPageBridge::postMessage(const QVariantMap &body)
{
    if (!accepts())
        return;
    if (m_receiver) {
        m_receiver(body);
        return;
    }
    const QVariant kind = body.value(u"e"_s);
    if (kind.typeId() == QMetaType::QString && kind.toString() == u"pageLoaded"_s)
        m_pageLoaded = body;
}

// ---- TerminalWebPage -----------------------------------------------------------------------

TerminalWebPage::TerminalWebPage(QObject *parent)
    : QWebEnginePage(parent)
{}

void TerminalWebPage::blank()
{
    m_blanked = true;
    onNavigation = {};
    triggerAction(Stop);
    setHtml(QString());
}

bool TerminalWebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame)
{
    if (m_blanked) {
        // Only the empty document blanking asks for; the bridge is closed already.
        return isMainFrame && url.scheme() == u"data"_s;
    }
    const bool allowed = terminalNavigationAllowed(url, isMainFrame, terminalPageURL());
    if (!allowed && opensExternally(url))
        openExternalURL(url);
    if (onNavigation)
        onNavigation(url, allowed);
    return allowed;
}

QWebEnginePage *TerminalWebPage::createWindow(WebWindowType)
{
    // A new window is a navigation away from the page: refused. A link opened that way reaches
    // no handler; the page posts "openUrl" for the links it shows.
    return nullptr;
}

void TerminalWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                               const QString &message, int lineNumber,
                                               const QString &sourceID)
{
    if (level == ErrorMessageLevel)
        qCWarning(lcTerminalPage).noquote() << sourceID << lineNumber << message;
    else
        qCDebug(lcTerminalPage).noquote() << sourceID << lineNumber << message;
}

// ---- RawTerminalCaptureWebView -------------------------------------------------------------

RawTerminalCaptureWebView::RawTerminalCaptureWebView(QWidget *parent)
    : QWebEngineView(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setContextMenuPolicy(Qt::NoContextMenu);
    watchFocusProxy();
}

void RawTerminalCaptureWebView::setKeyboardInputEnabled(bool enabled)
{
    if (m_keyboardInputEnabled == enabled)
        return;
    m_keyboardInputEnabled = enabled;
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    if (!enabled && hasFocus())
        clearFocus();
}

void RawTerminalCaptureWebView::setSuppressesCursor(bool suppress)
{
    if (m_suppressesCursor == suppress)
        return;
    m_suppressesCursor = suppress;
    if (suppress)
        setCursor(Qt::ArrowCursor);
    else
        unsetCursor();
}

void RawTerminalCaptureWebView::setInputMethodSource(HostPlatform::InputMethodSource *source)
{
    if (m_inputMethods)
        disconnect(m_inputMethods, nullptr, this, nullptr);
    m_inputMethods = source;
    if (source)
        connect(source, &HostPlatform::InputMethodSource::currentChanged, this,
                &RawTerminalCaptureWebView::refreshImeArmed);
    refreshImeArmed();
}

void RawTerminalCaptureWebView::refreshImeArmed()
{
    const bool armed = m_inputMethods && m_inputMethods->current() &&
                       m_inputMethods->current()->isInputMethod;
    if (armed == m_imeArmed)
        return;
    m_imeArmed = armed;
    if (onImeArmedChange)
        onImeArmedChange(armed);
}

void RawTerminalCaptureWebView::watchFocusProxy()
{
    QWidget *proxy = focusProxy();
    if (!proxy || proxy == m_watchedProxy)
        return;
    if (m_watchedProxy)
        m_watchedProxy->removeEventFilter(this);
    m_watchedProxy = proxy;
    proxy->installEventFilter(this);
}

bool RawTerminalCaptureWebView::event(QEvent *event)
{
    // The render widget that takes the keys is made when the page first shows.
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::Show)
        watchFocusProxy();
    return QWebEngineView::event(event);
}

bool RawTerminalCaptureWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedProxy && event->type() == QEvent::FocusIn && m_inputMethods)
        m_inputMethods->refresh();
    if (watched == m_watchedProxy &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        if (!m_keyboardInputEnabled)
            return true;
        auto *key = static_cast<QKeyEvent *>(event);
        const bool composing = compositionInFlight && compositionInFlight();
        const TerminalKeyRoute route =
            terminalKeyRoute(key->key(), key->modifiers(), key->text(), m_imeArmed, composing);
        if (route == TerminalKeyRoute::RawEncoder && onKeyEvent) {
            if (event->type() == QEvent::ShortcutOverride) {
                // Accepted: the key comes back as a KeyPress instead of firing a shortcut.
                if (terminalKeyLeftToShortcuts(key->modifiers()))
                    return QWebEngineView::eventFilter(watched, event);
                event->accept();
                return true;
            }
            if (onKeyEvent(key))
                return true;
        }
    }
    return QWebEngineView::eventFilter(watched, event);
}

// ---- making pages --------------------------------------------------------------------------

MacTerminalPagePool::Prepared makeTerminalPage()
{
    // The web engine sets environment variables as it starts; from here on every thread
    // reads the environment from a snapshot instead of walking `environ` under its writes.
    DesktopIsolationCore::freezeProcessEnvironment();
    auto view = std::make_unique<RawTerminalCaptureWebView>();
    auto *page = new TerminalWebPage(view.get());
    page->setBackgroundColor(Qt::transparent);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);

    auto *bridge = new PreparedTerminalPageBridge(page, page);
    auto *channel = new QWebChannel(page);
    channel->registerObject(QLatin1String(kTerminalHostObjectName), bridge);
    page->setWebChannel(channel);

    QWebEngineScript globals;
    globals.setName(u"terminal-globals"_s);
    globals.setInjectionPoint(QWebEngineScript::DocumentCreation);
    globals.setWorldId(QWebEngineScript::MainWorld);
    globals.setRunsOnSubFrames(false);
    globals.setSourceCode(terminalGlobalsScript(
        terminalBuildLabel(AppBuildInfo::marketingVersion(),
                           AppBuildInfo::infoString(QLatin1String(AppBuildInfo::kBuildNumberKey))),
        terminalPerfEnabled()));
    page->scripts().insert(globals);

    view->setPage(page);
    view->resize(0, 0);

    const std::optional<QUrl> url = terminalPageURL();
    if (url)
        view->load(*url);
    MacTerminalPagePool::Prepared prepared;
    prepared.webView = std::move(view);
    prepared.bridge = bridge;
    prepared.assetsAvailable = url.has_value();
    return prepared;
}

void blankTerminalPage(MacTerminalPagePool::Prepared &page)
{
    blankTerminalPage(captureViewOf(page), bridgeOf(page));
}

void blankTerminalPage(RawTerminalCaptureWebView *webView, PreparedTerminalPageBridge *bridge)
{
    if (bridge) {
        bridge->close();
        bridge->setReceiver({});
    }
    if (webView) {
        if (auto *terminalPage = qobject_cast<TerminalWebPage *>(webView->page()))
            terminalPage->blank();
    }
}

void installTerminalPageFactory()
{
    MacTerminalPagePool::setPageFactory(&makeTerminalPage, &blankTerminalPage);
}

RawTerminalCaptureWebView *captureViewOf(const MacTerminalPagePool::Prepared &page)
{
    return qobject_cast<RawTerminalCaptureWebView *>(page.webView.get());
}

PreparedTerminalPageBridge *bridgeOf(const MacTerminalPagePool::Prepared &page)
{
    return qobject_cast<PreparedTerminalPageBridge *>(page.bridge.data());
}

} // namespace VaskelDesktop

#include "moc_TerminalPageWebView.cpp"
