#pragma once

#include "Agents/AgentAskStream.h"
#include "Agents/ManagerApproval.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// Follows the manager approvals of the signed-in account: keeps the last list the ask stream
/// sent, reopens a stream that ended or failed after 1, 2, 4 … 30 s (back to 1 s after any
/// list) with the snapshot cleared meanwhile, and stops for good on `notAuthenticated`,
/// keeping the snapshot. Main thread.
class ManagerApprovalFeed : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        /// A new stream; null when no relay can be reached (the feed then stays empty).
        std::function<std::unique_ptr<AgentAskStream>()> open;
        /// Runs `then` after `delay`, unless `context` is gone.
        std::function<void(std::chrono::seconds delay, QObject *context, std::function<void()> then)>
            sleep;
        /// Runs before each stream opens (the device enrolment); may be empty.
        std::function<QCoro::Task<>()> prepare;
        /// This machine's daemon id in the account; absent when unknown. Read once the
        /// approvals list is not empty, until it gives an id.
        std::function<QCoro::Task<std::optional<qint64>>()> localDaemonId;
    };

    explicit ManagerApprovalFeed(Services services, QObject *parent = nullptr);
    ~ManagerApprovalFeed() override;

    /// Starts from an empty snapshot and no daemon id; a running feed starts over.
    void start();
    /// Ends the feed; the snapshot is emptied.
    void stop();
    bool isRunning() const { return m_running; }

    const QList<ManagerApproval> &snapshot() const { return m_snapshot; }
    std::optional<qint64> localDaemonId() const { return m_localDaemonId; }

signals:
    void snapshotChanged();

private:
    void openStream();
    QCoro::Task<> prepareAndOpen();
    void openNow();
    QCoro::Task<> readLocalDaemonId();
    void setSnapshot(QList<ManagerApproval> snapshot);

    Services m_services;
    std::unique_ptr<AgentAskStream> m_stream;
    QList<ManagerApproval> m_snapshot;
    std::optional<qint64> m_localDaemonId;
    bool m_readingDaemonId = false;
    int m_delay = 1;
    bool m_running = false;
    /// Each start makes a new generation; a sleep of an older one does nothing.
    quint64 m_generation = 0;
};

} // namespace VaskelDesktop
