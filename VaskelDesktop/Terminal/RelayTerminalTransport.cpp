/*
 * Puts a terminal view's calls through to a relay client that is created asynchronously.
 * `connect()` starts `open()`, which waits for the client, hands it the remembered visibility and
 * connects it; from then on most calls pass straight through. Events come back through the
 * forwarder, which this object owns and which refers weakly to the view's listener. `m_opening`
 * and `m_detached` guard the time in between: the first stops a second client from being
 * requested, the second makes a finished wait discard its client.
 */
#include "Terminal/RelayTerminalTransport.h"

#include <RelayClientCore/TerminalMirrorClient.h>

namespace VaskelDesktop {

namespace Protocol = BrivaneCore::TerminalProtocol;
using ViewListener = BrivaneCore::TerminalMirrorListener;

/// Hands the relay client's events to the coordinator's listener while it lives.
class RelayTerminalTransport::Forwarder : public RelayClientCore::TerminalMirrorClient::Listener
{
public:
    explicit Forwarder(std::weak_ptr<ViewListener> target) : m_target(std::move(target)) {}

    void onReady(const Protocol::ReadyPayload &ready) override
    {
        // The lock holds the listener alive for the length of the call; once it is gone the event
        // is dropped. The other handlers follow the same pattern.
        if (const auto target = m_target.lock())
            target->onReady(ready);
    }
    void onNotice(const Protocol::NoticePayload &notice) override
    {
        if (const auto target = m_target.lock())
            target->onNotice(notice);
    }
    // Hands `isCurrent` on unevaluated, so the listener decides when to ask it.
    void onNotice(const Protocol::NoticePayload &notice,
                  const std::function<bool()> &isCurrent) override
    {
        if (const auto target = m_target.lock())
            target->onNotice(notice, isCurrent);
    }
    void onOutput(const QByteArray &bytes) override
    {
        if (const auto target = m_target.lock())
            target->onOutput(bytes);
    }
    void onExit(const Protocol::ExitPayload &exit) override
    {
        if (const auto target = m_target.lock())
            target->onExit(exit);
    }
    void onError(const QString &message) override
    {
        if (const auto target = m_target.lock())
            target->onError(message);
    }
    void onGeometry(int cols, int rows) override
    {
        if (const auto target = m_target.lock())
            target->onGeometry(cols, rows);
    }
    void onHistory(const QByteArray &bytes) override
    {
        if (const auto target = m_target.lock())
            target->onHistory(bytes);
    }
    void onHistoryEnd() override
    {
        if (const auto target = m_target.lock())
            target->onHistoryEnd();
    }
    void onHistoryOlder(const QByteArray &bytes) override
    {
        if (const auto target = m_target.lock())
            target->onHistoryOlder(bytes);
    }
    void onHistoryOlderEnd(bool atTop, int lines) override
    {
        if (const auto target = m_target.lock())
            target->onHistoryOlderEnd(atTop, lines);
    }
    void onReconnecting(int attempt, int delayMs) override
    {
        if (const auto target = m_target.lock())
            target->onReconnecting(attempt, delayMs);
    }
    void onPongMode(const QString &mode) override
    {
        if (const auto target = m_target.lock())
            target->onPongMode(mode);
    }
    void onMouseMode(bool enabled) override
    {
        if (const auto target = m_target.lock())
            target->onMouseMode(enabled);
    }
    void onDesktopWheelMode(const Protocol::MouseModePayload &payload) override
    {
        if (const auto target = m_target.lock())
            target->onDesktopWheelMode(payload);
    }

private:
    std::weak_ptr<ViewListener> m_target;
};

// The constructor is private, so `std::make_shared` cannot reach it. Shared ownership is required
// because `connect()` uses `weak_from_this()`, which would be empty on an object held any other
// way.
std::shared_ptr<RelayTerminalTransport>
RelayTerminalTransport::make(std::shared_ptr<RelayClientCore::RelayClient> relay,
                             RelayClientCore::RelayClient::TerminalAttach attach,
                             std::weak_ptr<ViewListener> listener)
{
    return std::shared_ptr<RelayTerminalTransport>(
        new RelayTerminalTransport(std::move(relay), std::move(attach), std::move(listener)));
}

RelayTerminalTransport::RelayTerminalTransport(std::shared_ptr<RelayClientCore::RelayClient> relay,
                                               RelayClientCore::RelayClient::TerminalAttach attach,
                                               std::weak_ptr<ViewListener> listener)
    : m_relay(std::move(relay))
    , m_attach(std::move(attach))
    , m_forwarder(std::make_shared<Forwarder>(std::move(listener)))
{}

// Defined here because destroying the client needs its full type, which the header only declares.
RelayTerminalTransport::~RelayTerminalTransport()
{
    if (m_client)
        m_client->detach();
}

void RelayTerminalTransport::connect()
{
    // Detaching is final: nothing sets the flag back, so a later connect does nothing.
    if (m_detached)
        return;
    if (m_client) {
        m_client->connect();
        return;
    }
    if (m_opening)
        return;
    m_opening = true;
    // A QCoro task starts running at once and goes on after its handle is dropped, so the result
    // need not be kept.
    open(weak_from_this());
}

// Static and given a weak pointer, so that a wait under way does not keep the transport alive.
// What is needed across the wait is copied into locals first, among them the shared relay, which
// must outlive the request.
QCoro::Task<> RelayTerminalTransport::open(std::weak_ptr<RelayTerminalTransport> weak)
{
    std::shared_ptr<RelayTerminalTransport> self = weak.lock();
    if (!self)
        co_return;
    const std::shared_ptr<RelayClientCore::RelayClient> relay = self->m_relay;
    RelayClientCore::RelayClient::TerminalAttach attach = self->m_attach;
    // A size reported before the opening replaces the one in the attach request: after
    // `sendResize(120, 40)` the terminal is asked for at 120 by 40.
    if (self->m_size) {
        attach.cols = self->m_size->first;
        attach.rows = self->m_size->second;
    }
    // The client gets a weak reference; `m_forwarder` is the owner here, so events stop once the
    // transport is destroyed.
    const std::weak_ptr<RelayClientCore::TerminalMirrorClient::Listener> forwarder =
        self->m_forwarder;
    self.reset(); // the view may drop the transport while the client is made
    QCoro::Task<std::unique_ptr<RelayClientCore::TerminalMirrorClient>> making =
        relay->makeTerminalMirrorClient(std::move(attach), forwarder);
    std::unique_ptr<RelayClientCore::TerminalMirrorClient> client = co_await making;
    // The transport may have been destroyed or detached during the wait. The new client is then
    // destroyed on return without having been connected.
    self = weak.lock();
    if (!self || self->m_detached || !client)
        co_return;
    self->m_opening = false;
    self->m_client = std::move(client);
    // Set before connecting, and read only now, so a change made during the wait counts.
    self->m_client->setViewVisible(self->m_visible);
    self->m_client->connect();
}

void RelayTerminalTransport::setViewVisible(bool visible)
{
    // Stored even without a client, for `open()` to apply later.
    m_visible = visible;
    if (m_client)
        m_client->setViewVisible(visible);
}

void RelayTerminalTransport::detach()
{
    // Also reaches an opening still under way, which checks the flag after its wait.
    m_detached = true;
    if (m_client)
        m_client->detach();
}

void RelayTerminalTransport::reattach()
{
    // Does not revive a detached transport, and does not start an opening either; that takes
    // `connect()`.
    if (m_client && !m_detached)
        m_client->reattach();
}

void RelayTerminalTransport::sendResize(qint64 cols, qint64 rows)
{
    // Remembered for `open()`, which reads it when it builds the attach request.
    m_size = std::pair{cols, rows};
    if (m_client)
        m_client->sendResize(int(cols), int(rows));
}

// Not remembered, unlike size and visibility: a call before the client exists has no later effect.
void RelayTerminalTransport::takeInput()
{
    if (m_client)
        m_client->takeInput();
}

void RelayTerminalTransport::sendInput(const QByteArray &bytes)
{
    if (m_client)
        m_client->sendInput(bytes);
}

void RelayTerminalTransport::sendWheel(const QByteArray &bytes)
{
    if (m_client)
        m_client->sendWheel(bytes);
}

// A request made before the client exists is dropped and not queued, so it has to be made again
// once `isOpen()` holds.
void RelayTerminalTransport::sendHistoryMore()
{
    if (m_client)
        m_client->sendHistoryMore();
}

void RelayTerminalTransport::sendOpenLatency(const QByteArray &frame)
{
    if (m_client)
        m_client->sendOpenLatency(frame);
}

// Takes the same path as input: with no client the event is lost, and the revision is not kept for
// later.
void RelayTerminalTransport::sendOwnerInputActivity(const QString &kind, qint64 revision,
                                                    const QString &paneId,
                                                    std::optional<qint64> clearsRevision)
{
    if (m_client)
        m_client->sendOwnerInputActivity(kind, revision, paneId, clearsRevision);
}

void RelayTerminalTransport::sendContentParity(const QString &text)
{
    if (m_client)
        m_client->sendContentParity(text);
}

} // namespace VaskelDesktop
