#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace Daemon {

/// The receipts of "create-operation" requests, by operation id, kept in
/// `<data home>/daemon/create-operations.json` across daemon runs. A receipt is
/// {operationId, state, stage?, error?, retryable?, crew?: {crewId, panes}}; its state is
/// "accepted", "configuring", "starting_agents", "ready" or "failed".
class CrewOperations
{
public:
    explicit CrewOperations(QString dataHome);

    /// The receipt of `operationId`. One that was under way when an earlier daemon run ended
    /// reads as failed and retryable.
    std::optional<QJsonObject> receipt(const QString &operationId) const;
    /// Records `receipt` under its operation id; the error text when the file was not written.
    std::optional<QString> record(const QJsonObject &receipt);

    /// Marks `operationId` as running in this daemon run.
    void begin(const QString &operationId) { m_running.insert(operationId); }
    void end(const QString &operationId) { m_running.remove(operationId); }

    /// A receipt of `state` for `operationId`.
    static QJsonObject make(const QString &operationId, const QString &state);
    /// A failed receipt: `stage` reached, `error` to show.
    static QJsonObject failed(const QString &operationId, const QString &stage,
                              const QString &error, bool retryable);

private:
    QString filePath() const;

    QString m_dataHome;
    QSet<QString> m_running;
};

} // namespace Daemon
