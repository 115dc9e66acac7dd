// The coordinator's typed input: keys from the capture view, the page's composition messages,
// and the one place typed bytes leave for the pane.

#include "Terminal/MacRealTerminalCoordinator.h"

#include "Terminal/OwnerInputActivityBridge.h"
#include "Terminal/TerminalClipboard.h"
#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalInputTrace.h"
#include "Terminal/TerminalPageWebView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QWebEnginePage>

#include <QKeyEvent>

#include <chrono>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// Milliseconds on the monotonic clock, the clock X11 and Wayland stamp key events with.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The hooks read the coordinator when they are called, not when they are built, so the gate,
// attach generation, client and cursor-key mode are current for each key and a reattach needs no
// new pipeline. They capture a bare `this`, which holds because the coordinator owns the pipeline.
void MacRealTerminalCoordinator::makeKeystrokePipeline()
{
    TerminalKeystrokePipeline::Hooks hooks;
    hooks.inputGate = [this] { return inputGate(); };
    hooks.send = [this](const QByteArray &bytes) { writeTypedBytes(bytes); };
    hooks.applicationCursorKeys = [this] { return m_applicationCursorKeys; };
    m_traceRecorder = std::make_unique<MacTerminalTraceRecorder>(
        m_pageInstanceId, m_paneId, [] { return applyTapArmed(); },
        [](const QString &line) { appendApplyTapLine(line); });
    // The hook is a plain pointer, so the recorder has to outlive the pipeline. The member order
    // in the class sees to that: `m_traceRecorder` is declared before `m_keystrokes` and is
    // therefore destroyed after it.
    hooks.trace = m_traceRecorder.get();
    hooks.generation = [this] { return m_attachGeneration; };
    hooks.attached = [this] { return m_attached; };
    hooks.clientPresent = [this] { return bool(m_client); };
    hooks.ownerInput = [this] {
        OwnerInputActivityBridge::report(ownerViewId(), u"html_input"_s);
    };
    hooks.perfEnabled = [] { return terminalPerfEnabled(); };
    hooks.perfEvent = [](const QVariantMap &event) {
        terminalDiagLog(u"PERF "_s + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(
                                                           event))
                                                           .toJson(QJsonDocument::Compact)));
    };
    // The tap is checked for each token, so tracing can be switched while the view lives. The call
    // is queued without a generation, so a reattach does not drop it, and the `&&` makes it a
    // no-op on a page that lacks the function.
    hooks.traced = [this](const MacTerminalTraceRecorder::InputToken &token) {
        if (applyTapArmed())
            enqueueJavaScript(
                u"window.__termTraceNativeInput && window.__termTraceNativeInput(%1, '%2', 'send');"_s
                    .arg(token.sequence)
                    .arg(token.source));
    };
    m_keystrokes = std::make_unique<TerminalKeystrokePipeline>(
        std::move(hooks), TerminalKeystrokePipeline::systemRepeatIntervalSeconds(),
        TerminalKeystrokePipeline::storedHeldKeyIntervalMs());
}

// `makeKeystrokePipeline` must have run before the view delivers a key, since these callbacks use
// `m_keystrokes` unchecked. The caller of `makeView` owns the view, which may outlive the
// coordinator, hence the guarded pointer in each callback.
void MacRealTerminalCoordinator::wireKeyInput(RawTerminalCaptureWebView *webView)
{
    const QPointer<MacRealTerminalCoordinator> self(this);
    webView->onKeyEvent = [self](QKeyEvent *event) {
        if (!self)
            return false;
        (void)self->handleKeyDown(event);
        // True whatever the key led to: a copy, a paste or a key that gave no bytes counts as
        // taken too. The view gets false only once the coordinator is gone.
        return true;
    };
    webView->compositionInFlight = [self] { return self && self->m_keystrokes->compositionOpen(); };
    // The init capture takes the handler already set before this assignment replaces it. That
    // earlier handler still runs, after the pipeline is disarmed, and even when the coordinator is
    // gone.
    webView->onImeArmedChange = [self, armedChanged = webView->onImeArmedChange](bool armed) {
        if (self && !armed)
            self->m_keystrokes->disarmInputMethod();
        if (armedChanged)
            armedChanged(armed);
    };
}

std::optional<QByteArray> MacRealTerminalCoordinator::handleKeyDown(QKeyEvent *event)
{
    if (!event || m_viewerExited)
        return std::nullopt;
    // Masking drops flags such as the keypad one, so the comparison below is exact on the four
    // real modifiers: Ctrl+Shift+C copies, while Ctrl+Shift+Alt+C goes on to the encoder.
    const Qt::KeyboardModifiers chord =
        event->modifiers() &
        (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (chord == (Qt::ControlModifier | Qt::ShiftModifier)) {
        if (event->key() == Qt::Key_C) {
            copySelection();
            return std::nullopt;
        }
        // The shortcut is used up even when nothing could be pasted, so the pane never receives it
        // as a key.
        if (event->key() == Qt::Key_V) {
            (void)pasteFromClipboard();
            return std::nullopt;
        }
    }
    return m_keystrokes->handleKeyDown(RawTerminalKeyEncoder::keyPress(*event, monotonicMs()));
}

void MacRealTerminalCoordinator::handleCompositionMessage(const QString &kind,
                                                          const QVariantMap &body)
{
    // A commit goes to the pipeline without the gate check that the composition boundaries below
    // must pass; the pipeline has the same gate as a hook.
    if (kind == u"imeCommit"_s) {
        m_keystrokes->handleImeCommit(body.value(u"text"_s).toString(), double(monotonicMs()));
        return;
    }
    if (!inputGate())
        return;
    const QString boundary = body.value(u"kind"_s).toString();
    if (boundary == u"start"_s)
        m_keystrokes->beginComposition();
    else if (boundary == u"end"_s)
        m_keystrokes->observeCompositionEnd();
}

void MacRealTerminalCoordinator::resetComposition()
{
    m_keystrokes->resetComposition();
}

// Keys and pastes both end here. The batcher is told to expect an echo before the bytes leave, so
// the mark is in place when the answer comes. Without a client the bytes are dropped, not kept for
// the next attach.
void MacRealTerminalCoordinator::writeTypedBytes(const QByteArray &bytes)
{
    m_outputBatcher.setAwaitingKeystrokeEcho();
    if (m_client)
        m_client->sendInput(bytes);
}

// Copying needs an active, attached view but does not ask the input gate, as nothing is sent to
// the pane.
void MacRealTerminalCoordinator::copySelection()
{
    if (!m_isActive || !m_attached || m_viewerExited || m_torndown || !m_webView)
        return;
    const QPointer<MacRealTerminalCoordinator> self(this);
    // The page answers later, when the coordinator may be torn down or destroyed, so the callback
    // checks both again before it touches the clipboard.
    m_webView->page()->runJavaScript(
        u"window.__termGetSelection && window.__termGetSelection()"_s,
        [self](const QVariant &result) {
            if (!self || self->m_torndown)
                return;
            // A page without the function answers undefined, which does not arrive as a string;
            // the clipboard then keeps what it had.
            if (result.typeId() != QMetaType::QString) {
                if (terminalDiagVerboseEnabled())
                    terminalDiagLog(u"CTRL-SHIFT-C copy result=error"_s);
                return;
            }
            const QString text = result.toString();
            const bool wrote = writeCopiedText(text, QGuiApplication::clipboard());
            if (terminalDiagVerboseEnabled())
                terminalDiagLog(u"CTRL-SHIFT-C copy result=selection utf8Len=%1 wrote=%2"_s
                                    .arg(text.toUtf8().size())
                                    .arg(wrote ? u"true"_s : u"false"_s));
        });
}

bool MacRealTerminalCoordinator::pasteFromClipboard()
{
    if (!inputGate())
        return false;
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Only content that is not plain text is offered to the host's handler. If the handler
    // declines, the text path below still gets its turn, so a clipboard holding both an image and
    // text can paste the text.
    if (m_view.onLocalPaste) {
        const PasteboardContent content = pasteboardContent(data);
        if (content.kind == PasteboardContent::Kind::Empty)
            return false;
        if (content.kind != PasteboardContent::Kind::Text && m_view.onLocalPaste(content))
            return true;
    }
    const std::optional<QString> text = clipboardPasteText(data);
    if (!text)
        return false;
    paste(*text);
    return true;
}

// Checks the gate itself because it can be called directly, not only from `pasteFromClipboard`.
void MacRealTerminalCoordinator::paste(const QString &text)
{
    if (!inputGate() || text.isEmpty())
        return;
    const QByteArray bytes = terminalPastePayload(text, m_bracketedPasteMode);
    terminalDiagLog(u"PASTE bracketed=%1 "_s.arg(m_bracketedPasteMode ? u"true"_s : u"false"_s) +
                    inputDigest(bytes));
    writeTypedBytes(bytes);
    // A paste skips the pipeline, and with it the `ownerInput` hook, so the owner's activity is
    // reported here.
    OwnerInputActivityBridge::report(ownerViewId(), u"html_input"_s);
}

} // namespace VaskelDesktop
