#pragma once

#include "Machines/MachineTarget.h"

#include <QObject>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// How the terminal viewer shows a requested pane: as a plain terminal.
enum class TerminalFocusMode { Terminal };

/// Asks the terminal viewer to show a pane. Requesters write a whole request; the viewer reacts
/// to `tokenChanged` only and finds every field already written. One process-wide instance;
/// main thread only.
class TerminalFocusBus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(
        std::optional<QString> requestedPaneId READ requestedPaneId NOTIFY requestedPaneIdChanged)
    Q_PROPERTY(
        std::optional<QString> requestedAskId READ requestedAskId NOTIFY requestedAskIdChanged)
    Q_PROPERTY(std::optional<VaskelDesktop::TerminalFocusMode> requestedMode READ requestedMode
                   NOTIFY requestedModeChanged)
    Q_PROPERTY(int token READ token NOTIFY tokenChanged)

public:
    /// One focus request.
    struct Request
    {
        std::optional<QString> paneId = {};
        std::optional<QString> askId = {};
        std::optional<TerminalFocusMode> mode = {};
        std::optional<MachineTarget> machine = {};
        std::optional<QString> inboxManagerBinding = {};
        bool persist = false;
    };

    /// An empty bus at token 0. The application uses `shared()`; tests make their own.
    explicit TerminalFocusBus(QObject *parent = nullptr);

    /// The process-wide bus, created on first use.
    static TerminalFocusBus &shared();

    std::optional<QString> requestedPaneId() const { return m_requestedPaneId; }
    std::optional<QString> requestedAskId() const { return m_requestedAskId; }
    std::optional<TerminalFocusMode> requestedMode() const { return m_requestedMode; }
    std::optional<MachineTarget> requestedMachine() const { return m_requestedMachine; }
    std::optional<QString> inboxManagerBinding() const { return m_inboxManagerBinding; }
    bool requestedPersist() const { return m_requestedPersist; }
    /// Increased by one with every request.
    int token() const { return m_token; }

    /// Writes every field of `request` in declaration order, then increases the token.
    void request(const Request &request);
    /// Empties the bus once its request is applied; the token keeps its value.
    void clear();

signals:
    void requestedPaneIdChanged();
    void requestedAskIdChanged();
    void requestedModeChanged();
    void tokenChanged(int token);

private:
    std::optional<QString> m_requestedPaneId;
    std::optional<QString> m_requestedAskId;
    std::optional<TerminalFocusMode> m_requestedMode;
    std::optional<MachineTarget> m_requestedMachine;
    std::optional<QString> m_inboxManagerBinding;
    bool m_requestedPersist = false;
    int m_token = 0;
};

} // namespace VaskelDesktop
