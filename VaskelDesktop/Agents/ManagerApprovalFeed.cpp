/*
 * Keeps one ask stream open, publishes the lists it delivers and schedules a reopening when it
 * ends. Opening may first wait for an asynchronous preparation, and the first non-empty list
 * triggers a lookup of the local daemon id. Every delayed step remembers the generation it began
 * in and gives up if a stop or restart has happened since.
 */
#include "Agents/ManagerApprovalFeed.h"

#include "Agents/AgentsPageRules.h"

#include <QPointer>

namespace VaskelDesktop {

ManagerApprovalFeed::ManagerApprovalFeed(Services services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
}

ManagerApprovalFeed::~ManagerApprovalFeed() = default;

void ManagerApprovalFeed::start()
{
    stop();
    m_running = true;
    m_delay = 1;
    openStream();
}

void ManagerApprovalFeed::stop()
{
    // Invalidates the preparations, id reads and sleeps still pending, which cannot be cancelled
    // themselves.
    ++m_generation;
    m_running = false;
    m_stream.reset();
    m_localDaemonId.reset();
    m_readingDaemonId = false;
    setSnapshot({});
}

void ManagerApprovalFeed::openStream()
{
    if (m_services.prepare)
        prepareAndOpen();
    else
        openNow();
}

QCoro::Task<> ManagerApprovalFeed::prepareAndOpen()
{
    // The feed may be destroyed while the coroutine is suspended, so the pointer has to be tested
    // before any member is read.
    QPointer self(this);
    const quint64 generation = m_generation;
    auto preparing = m_services.prepare();
    co_await std::move(preparing);
    if (self && generation == m_generation && m_running)
        openNow();
}

QCoro::Task<> ManagerApprovalFeed::readLocalDaemonId()
{
    if (!m_services.localDaemonId)
        co_return;
    QPointer self(this);
    const quint64 generation = m_generation;
    m_readingDaemonId = true;
    auto reading = m_services.localDaemonId();
    const std::optional<qint64> id = co_await std::move(reading);
    // A stale read must leave the reading flag alone: stop() has already cleared it, and a newer
    // run may have set it for its own read.
    if (!self || generation != m_generation)
        co_return;
    m_readingDaemonId = false;
    // With the flag cleared and still no id, the next non-empty list tries again.
    if (!id)
        co_return;
    m_localDaemonId = id;
    // The list is unchanged, but listeners learn through this signal that the daemon id is now
    // available.
    emit snapshotChanged();
}

void ManagerApprovalFeed::openNow()
{
    m_stream = m_services.open ? m_services.open() : nullptr;
    if (!m_stream)
        return;
    AgentAskStream *stream = m_stream.get();
    connect(stream, &AgentAskStream::approvals, this,
            [this](const QList<ManagerApproval> &approvals) {
                m_delay = 1;
                setSnapshot(approvals);
                if (!m_localDaemonId && !m_readingDaemonId && !approvals.isEmpty())
                    readLocalDaemonId();
            });
    connect(stream, &AgentAskStream::ended, this, [this, stream](AgentAskStream::End end) {
        // Ignores a stream that is no longer the current one.
        if (stream != m_stream.get())
            return;
        // The stream emits from inside itself: it goes once this turn of the loop is over.
        m_stream.release()->deleteLater();
        if (end == AgentAskStream::End::notAuthenticated) {
            m_running = false;
            return;
        }
        setSnapshot({});
        // The current delay is taken before it is advanced, so the first retry waits 1 s and the
        // longer delay applies to the next one.
        const int delay = m_delay;
        m_delay = AgentsPageRules::nextApprovalBackoff(m_delay);
        const quint64 generation = m_generation;
        m_services.sleep(std::chrono::seconds(delay), this, [this, generation] {
            if (generation == m_generation && m_running)
                openStream();
        });
    });
}

void ManagerApprovalFeed::setSnapshot(QList<ManagerApproval> snapshot)
{
    // A repeated identical list emits nothing.
    if (snapshot == m_snapshot)
        return;
    m_snapshot = std::move(snapshot);
    emit snapshotChanged();
}

} // namespace VaskelDesktop

#include "moc_ManagerApprovalFeed.cpp"
