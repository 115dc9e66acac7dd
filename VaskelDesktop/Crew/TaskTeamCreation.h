#pragma once

#include "Crew/TaskTeamLocalIdentity.h"

#include <BrivaneCore/CoreCodingAgentKind.h>
#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Where a task team is created: the account, relay, home and tmux source of the app.
struct TaskTeamAppContext
{
    QString accountID;
    QString realm;
    QString home;
    QString tmuxSource;

    static BrivaneCore::Decoded<TaskTeamAppContext> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamAppContext &) const = default;
};

/// The app context and the id of this machine's local daemon.
struct TaskTeamCreationTarget
{
    TaskTeamAppContext context;
    qint64 daemonID = 0;

    static BrivaneCore::Decoded<TaskTeamCreationTarget> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamCreationTarget &) const = default;
};

struct TaskTeamCreationRequest
{
    QString project;
    qint64 workerCount = 0;
    QString model;
    std::optional<QString> backend;
    std::optional<QString> coreContract;
    std::optional<BrivaneCore::CoreCodingAgentKind> managerAgentKind;
    std::optional<QList<BrivaneCore::CoreCodingAgentKind>> workerAgentKinds;
    std::optional<QString> agentRoot;

    static BrivaneCore::Decoded<TaskTeamCreationRequest> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamCreationRequest &) const = default;
};

/// The last known state of a creation operation.
struct TaskTeamCreationStatus
{
    enum class Phase { creating, frozen, initializing, qualified, enabled, held, unknown };
    static QString rawValue(Phase phase);
    /// One of the seven words exactly; none for anything else.
    static std::optional<Phase> phaseFromRaw(const QString &raw);

    QString operationId;
    Phase phase = Phase::unknown;
    std::optional<QString> crewId;
    QList<QString> paneIds;
    bool effectsMayExist = false;
    std::optional<QString> reason;
    std::optional<QString> schema;
    std::optional<QString> backend;
    std::optional<QString> coreContract;
    std::optional<BrivaneCore::CoreCodingAgentKind> managerAgentKind;
    std::optional<QList<BrivaneCore::CoreCodingAgentKind>> workerAgentKinds;

    static BrivaneCore::Decoded<TaskTeamCreationStatus> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamCreationStatus &) const = default;
};

struct TaskTeamCreationRecord
{
    QString operationID;
    TaskTeamCreationTarget target;
    TaskTeamCreationRequest request;
    std::optional<TaskTeamCreationStatus> status;
    std::optional<QString> issue;

    static BrivaneCore::Decoded<TaskTeamCreationRecord> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamCreationRecord &) const = default;
};

/// What the command-line runner gives back; every outcome is one.
struct TaskTeamCLIResult
{
    int exitCode = 0;
    QString stdoutText;
    QString stderrText;
};

/// The file of the creation journal.
struct TaskTeamCreationJournal
{
    QString file;
};

/// Holds task team creation records with their journal and the providers a creation needs:
/// the app context, this machine's local execution identity and a command-line runner. Its
/// journal and providers are fixed at construction. Main thread.
class TaskTeamCreationModel : public QObject
{
public:
    using ContextProvider = std::function<std::optional<TaskTeamAppContext>()>;
    using IdentityProvider = std::function<QCoro::Task<std::optional<TaskTeamLocalIdentity>>()>;
    using Runner =
        std::function<QCoro::Task<TaskTeamCLIResult>(QList<QString>, TaskTeamAppContext)>;

    TaskTeamCreationModel(TaskTeamCreationJournal journal, ContextProvider context,
                          IdentityProvider identity, Runner execute, QObject *parent = nullptr);

    const std::optional<TaskTeamCreationRecord> &record() const { return m_record; }
    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &issue() const { return m_issue; }
    QList<TaskTeamCreationRecord> &records() { return m_records; }
    const TaskTeamCreationJournal &journal() const { return m_journal; }
    const ContextProvider &context() const { return m_context; }
    const IdentityProvider &identity() const { return m_identity; }
    const Runner &execute() const { return m_execute; }

private:
    std::optional<TaskTeamCreationRecord> m_record;
    bool m_busy = false;
    bool m_loaded = false;
    std::optional<QString> m_issue;
    QList<TaskTeamCreationRecord> m_records;
    const TaskTeamCreationJournal m_journal;
    const ContextProvider m_context;
    const IdentityProvider m_identity;
    const Runner m_execute;
};

} // namespace VaskelDesktop
