#pragma once

#include "Agents/ManagerApproval.h"

#include <QObject>

#include <memory>

namespace RelayClientCore {
class RelayByteStream;
class RelayClient;
} // namespace RelayClientCore

namespace VaskelDesktop {

/// One connection to the relay's agent-ask activity stream ("/api/pane-status?asks=1"): each
/// "agent-ask-activity" event as a list of approvals, then `ended` once. A 401 ends it as
/// `notAuthenticated`; any other refusal or a broken connection as `failed`; the end of the
/// body as `finished`. Never reconnects; deleting it closes the connection. Main thread.
class AgentAskStream : public QObject
{
    Q_OBJECT

public:
    enum class End { finished, failed, notAuthenticated };

    explicit AgentAskStream(std::unique_ptr<RelayClientCore::RelayByteStream> bytes);
    ~AgentAskStream() override;

    /// Opens the stream at `client`'s relay with its bearer token.
    static std::unique_ptr<AgentAskStream> open(RelayClientCore::RelayClient &client);

signals:
    void approvals(const QList<VaskelDesktop::ManagerApproval> &approvals);
    void ended(VaskelDesktop::AgentAskStream::End end);

protected:
    /// For stand-ins in tests: a stream with no connection of its own.
    AgentAskStream();

private:
    void handleLine(const QString &line);
    void end(End how);

    std::unique_ptr<RelayClientCore::RelayByteStream> m_bytes;
    QByteArray m_pending;
    bool m_inAskEvent = false;
    bool m_done = false;
};

} // namespace VaskelDesktop
