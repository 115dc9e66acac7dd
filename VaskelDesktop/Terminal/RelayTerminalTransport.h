#pragma once

#include <BrivaneCore/TerminalTransport.h>
#include <RelayClientCore/RelayClient.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace RelayClientCore {
class TerminalMirrorClient;
}

namespace VaskelDesktop {

/// The transport of another machine's pane: the relay's terminal socket, end to end encrypted
/// when the daemon has a workspace key, through `RelayClient::makeTerminalMirrorClient`. The
/// relay's client is made on `connect`; what the view asks before it exists is kept (its
/// visibility, its size) or dropped (input, which nothing would read yet). The listener is held
/// weakly and called on the main thread. Main thread only; held through `std::shared_ptr`.
class RelayTerminalTransport : public BrivaneCore::TerminalTransportClient,
                               public std::enable_shared_from_this<RelayTerminalTransport>
{
public:
    static std::shared_ptr<RelayTerminalTransport>
    make(std::shared_ptr<RelayClientCore::RelayClient> relay,
         RelayClientCore::RelayClient::TerminalAttach attach,
         std::weak_ptr<BrivaneCore::TerminalMirrorListener> listener);
    ~RelayTerminalTransport() override;

    void connect() override;
    void setViewVisible(bool visible) override;
    void detach() override;
    void reattach() override;
    void sendResize(qint64 cols, qint64 rows) override;
    void takeInput() override;
    void sendInput(const QByteArray &bytes) override;
    void sendWheel(const QByteArray &bytes) override;
    void sendHistoryMore() override;
    void sendOpenLatency(const QByteArray &frame) override;
    void sendContentParity(const QString &text) override;
    /// One owner-input activity event on the relay's stream.
    void sendOwnerInputActivity(const QString &kind, qint64 revision, const QString &paneId,
                                std::optional<qint64> clearsRevision);

    /// Whether the relay's client has been made.
    bool isOpen() const { return m_client != nullptr; }

private:
    class Forwarder;

    RelayTerminalTransport(std::shared_ptr<RelayClientCore::RelayClient> relay,
                           RelayClientCore::RelayClient::TerminalAttach attach,
                           std::weak_ptr<BrivaneCore::TerminalMirrorListener> listener);
    static QCoro::Task<> open(std::weak_ptr<RelayTerminalTransport> weak);

    std::shared_ptr<RelayClientCore::RelayClient> m_relay;
    RelayClientCore::RelayClient::TerminalAttach m_attach;
    std::shared_ptr<Forwarder> m_forwarder;
    std::unique_ptr<RelayClientCore::TerminalMirrorClient> m_client;
    bool m_opening = false;
    bool m_detached = false;
    bool m_visible = true;
    std::optional<std::pair<qint64, qint64>> m_size;
};

} // namespace VaskelDesktop
