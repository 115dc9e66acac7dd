#pragma once

#include "Terminal/MacTerminalPagePool.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>
#include <optional>

class QWebChannel;

namespace HostPlatform {
class InputMethodSource;
}

/// The terminal page's web view, its page and its one message object, and the rules that keep
/// the page closed: which messages are believed, which navigations happen, where links go.
/// Main thread only.
namespace VaskelDesktop {

/// The resource path of the page; its assets sit beside it.
inline constexpr auto kTerminalPageResource = ":/terminalweb/xterm/terminal.html";
/// The name the page's message object has on its channel and under
/// `window.webkit.messageHandlers`.
inline constexpr auto kTerminalHostObjectName = "termHost";

/// The page's URL when the page is built into the resources; absent otherwise.
std::optional<QUrl> terminalPageURL();

/// The build label injected into the page: `shortVersion` "(" `build` ")", keeping only
/// letters, digits and . _ ( ) + -, at most 24 characters.
QString terminalBuildLabel(const QString &shortVersion, const QString &build);
/// "window.__termBuild = '<label>'; window.__termPerfEnabled = <true|false>;"
QString terminalGlobalsScript(const QString &buildLabel, bool perfEnabled);
/// The performance switch the page is told about: off when BRIVANE_PERF is "0", else the
/// Boolean "brivane.perfEnabled" of the standard preferences, on when it is missing. Read at
/// each use.
bool terminalPerfEnabled();

/// The fourteen geometry items of a view for trace lines, or "view=absent".
QString webViewGeometryDescription(const QWidget *view);

/// Hands `url` to the desktop's handler on the next turn of the event loop.
void openExternalURL(const QUrl &url);

/// Whether a navigation of the page may happen: only the main frame loading the page's own
/// URL. Pure; `pageUrl` absent allows nothing.
bool terminalNavigationAllowed(const QUrl &target, bool isMainFrame,
                               const std::optional<QUrl> &pageUrl);
/// Whether a refused navigation opens outside: http and https, any letter case.
bool opensExternally(const QUrl &target);
/// The link of a page's "openUrl" message that may open outside: its "url" text parsed
/// strictly, with scheme http or https in any letter case; absent for anything else.
std::optional<QUrl> externalLinkFromPage(const QVariant &url);

/// The page's only message object, published as "termHost" on the page's channel. A message
/// counts only while the page shows its own URL; before a surface sets `receiver`, only the
/// "pageLoaded" message is kept (the latest), everything else is dropped.
class PreparedTerminalPageBridge : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const QVariantMap &body)>;

    /// `page` is the page whose URL must be the page URL when a message arrives.
    explicit PreparedTerminalPageBridge(QWebEnginePage *page, QObject *parent = nullptr);

    /// The page's entry point: `window.webkit.messageHandlers.termHost.postMessage(body)`.
    Q_INVOKABLE void postMessage(const QVariantMap &body);

    /// Where believed messages go from now on; empty to hold them again.
    void setReceiver(Receiver receiver) { m_receiver = std::move(receiver); }
    bool hasReceiver() const { return bool(m_receiver); }
    const std::optional<QVariantMap> &keptPageLoaded() const { return m_pageLoaded; }
    /// Takes the "pageLoaded" message kept while no receiver was set.
    std::optional<QVariantMap> takePageLoaded() { return std::exchange(m_pageLoaded, {}); }

    /// Stops believing messages for good (the page is being blanked).
    void close() { m_closed = true; }

private:
    bool accepts() const;

    QPointer<QWebEnginePage> m_page;
    Receiver m_receiver;
    std::optional<QVariantMap> m_pageLoaded;
    bool m_closed = false;
};

/// The terminal page: navigations other than its own load are refused, web links go to the
/// desktop, new windows are never made.
class TerminalWebPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit TerminalWebPage(QObject *parent = nullptr);

    /// Told of every navigation request and whether it was allowed (traces).
    std::function<void(const QUrl &url, bool allowed)> onNavigation;

    /// Stops loading and shows an empty document; from then on nothing navigates.
    void blank();
    bool isBlanked() const { return m_blanked; }

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;

private:
    bool m_blanked = false;
};

/// The web view of one terminal page. Key presses reach `onKeyEvent` before the page sees them
/// (an event filter on the view's focus proxy): a key routed to the encoder goes to the callback
/// and, when it returns true, never to the page; keys for the input method go on to the page.
/// A key the terminal takes is kept from the window's shortcuts too, except Super and
/// Ctrl+Shift chords. With keyboard input off the page gets no keys and no focus.
class RawTerminalCaptureWebView : public QWebEngineView
{
    Q_OBJECT

public:
    explicit RawTerminalCaptureWebView(QWidget *parent = nullptr);

    /// Gets each key press first; true when it handled the key.
    std::function<bool(QKeyEvent *event)> onKeyEvent;

    bool keyboardInputEnabled() const { return m_keyboardInputEnabled; }
    void setKeyboardInputEnabled(bool enabled);

    /// An inactive surface's page is hidden and shows no cursor of its own.
    bool suppressesCursor() const { return m_suppressesCursor; }
    void setSuppressesCursor(bool suppress);

    /// Where the view learns whether the keyboard's source is an input method; the view asks
    /// it again each time it takes the focus. Not owned; null: never armed.
    void setInputMethodSource(HostPlatform::InputMethodSource *source);
    /// Keys go to the page's own text input for the system input method while armed.
    bool imeArmed() const { return m_imeArmed; }
    /// Told when `imeArmed` changes.
    std::function<void(bool armed)> onImeArmedChange;
    /// Whether the page has an input-method composition open; none: never.
    std::function<bool()> compositionInFlight;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    void watchFocusProxy();
    void refreshImeArmed();

    QPointer<HostPlatform::InputMethodSource> m_inputMethods;
    bool m_imeArmed = false;
    QPointer<QWidget> m_watchedProxy;
    bool m_keyboardInputEnabled = true;
    bool m_suppressesCursor = false;
};

/// Builds a terminal page with its bridge and starts loading it; `assetsAvailable` is false
/// when the page is not in the resources (no load is started then). Main thread.
MacTerminalPagePool::Prepared makeTerminalPage();
/// Makes a page inert for good: its bridge closed, loading stopped, an empty document shown.
void blankTerminalPage(MacTerminalPagePool::Prepared &page);
void blankTerminalPage(RawTerminalCaptureWebView *webView, PreparedTerminalPageBridge *bridge);
/// Makes `makeTerminalWebView` build real pages in this program.
void installTerminalPageFactory();

/// The page's view and bridge inside a prepared page; null when it holds none.
RawTerminalCaptureWebView *captureViewOf(const MacTerminalPagePool::Prepared &page);
PreparedTerminalPageBridge *bridgeOf(const MacTerminalPagePool::Prepared &page);

} // namespace VaskelDesktop
