/*
 * Keeps one pending pane request and announces it. A request emits a change signal for pane, ask
 * or mode where that value differs, and bumps the token last, so a slot on the token signal reads
 * a complete request. Clearing empties the fields but emits no token signal, so it is not mistaken
 * for a new request.
 */
#include "Terminal/TerminalFocusBus.h"

namespace VaskelDesktop {

TerminalFocusBus::TerminalFocusBus(QObject *parent) : QObject(parent) {}

TerminalFocusBus &TerminalFocusBus::shared()
{
    static TerminalFocusBus bus;
    return bus;
}

void TerminalFocusBus::request(const Request &request)
{
    if (m_requestedPaneId != request.paneId) {
        m_requestedPaneId = request.paneId;
        emit requestedPaneIdChanged();
    }
    if (m_requestedAskId != request.askId) {
        m_requestedAskId = request.askId;
        emit requestedAskIdChanged();
    }
    if (m_requestedMode != request.mode) {
        m_requestedMode = request.mode;
        emit requestedModeChanged();
    }
    // These three have no signal of their own; a slot run by one of the signals above still reads
    // their previous values.
    m_requestedMachine = request.machine;
    m_inboxManagerBinding = request.inboxManagerBinding;
    m_requestedPersist = request.persist;
    // Every request is new to the viewer, also one that repeats the last.
    ++m_token;
    emit tokenChanged(m_token);
}

void TerminalFocusBus::clear()
{
    if (m_requestedPaneId) {
        m_requestedPaneId.reset();
        emit requestedPaneIdChanged();
    }
    if (m_requestedAskId) {
        m_requestedAskId.reset();
        emit requestedAskIdChanged();
    }
    if (m_requestedMode) {
        m_requestedMode.reset();
        emit requestedModeChanged();
    }
    m_requestedMachine.reset();
    m_inboxManagerBinding.reset();
    m_requestedPersist = false;
}

} // namespace VaskelDesktop

#include "moc_TerminalFocusBus.cpp"
