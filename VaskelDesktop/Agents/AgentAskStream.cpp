/*
 * Turns the relay's server-sent events into signals. Incoming bytes collect in a buffer, whole
 * lines are cut from it, and `handleLine` pairs an event line with the data line that follows. A
 * refused reply, a broken connection and the end of the body all meet in `end`, where only the
 * first one counts.
 */
#include "Agents/AgentAskStream.h"

#include <RelayClientCore/RelayByteStream.h>
#include <RelayClientCore/RelayClient.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kAskStreamPath = "/api/pane-status?asks=1";

} // namespace

AgentAskStream::AgentAskStream() = default;

AgentAskStream::AgentAskStream(std::unique_ptr<RelayClientCore::RelayByteStream> bytes)
    : m_bytes(std::move(bytes))
{
    using RelayClientCore::RelayByteStream;
    connect(m_bytes.get(), &RelayByteStream::opened, this,
            [this](const RelayClientCore::RelayReply &reply) {
                if (reply.http && reply.status == 401)
                    end(End::notAuthenticated);
                else if (!reply.http || reply.status < 200 || reply.status > 299)
                    end(End::failed);
            });
    connect(m_bytes.get(), &RelayByteStream::received, this, [this](const QByteArray &bytes) {
        m_pending += bytes;
        qsizetype newline;
        // An unfinished line stays in the buffer for the next chunk. Decoding whole lines only
        // also keeps a UTF-8 character split between two chunks intact.
        while (!m_done && (newline = m_pending.indexOf('\n')) >= 0) {
            QByteArray line = m_pending.left(newline);
            m_pending.remove(0, newline + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            handleLine(QString::fromUtf8(line));
        }
    });
    connect(m_bytes.get(), &RelayByteStream::ended, this,
            [this](const RelayClientCore::RelayStreamEnd &ending) {
                end(ending.failure ? End::failed : End::finished);
            });
}

AgentAskStream::~AgentAskStream()
{
    // The default constructor leaves this null.
    if (m_bytes)
        m_bytes->cancel();
}

std::unique_ptr<AgentAskStream> AgentAskStream::open(RelayClientCore::RelayClient &client)
{
    RelayClientCore::RelayRequest request = client.makeRequest(QString::fromLatin1(kAskStreamPath));
    // Zero turns off Qt's transfer timeout, which would otherwise abort a stream that stays quiet
    // for long.
    request.request.setTransferTimeout(0);
    return std::make_unique<AgentAskStream>(client.streamBytes(std::move(request)));
}

void AgentAskStream::handleLine(const QString &line)
{
    if (line.startsWith("event:"_L1)) {
        // Skips the six characters of "event:". Any other event name clears the flag, so its data
        // is ignored.
        m_inAskEvent = line.sliced(6).trimmed() == "agent-ask-activity"_L1;
        return;
    }
    if (m_inAskEvent && line.startsWith("data:"_L1)) {
        // Cleared at once, so one event yields at most one list; data that doesn't parse emits
        // nothing.
        m_inAskEvent = false;
        if (const auto list = ManagerApproval::listFromJson(line.sliced(5).toUtf8()))
            emit approvals(*list);
    }
}

void AgentAskStream::end(End how)
{
    if (m_done)
        return;
    // Set before `cancel`, so an ending reported during the call can't emit `ended` again.
    m_done = true;
    if (m_bytes)
        m_bytes->cancel();
    emit ended(how);
}

} // namespace VaskelDesktop

#include "moc_AgentAskStream.cpp"
