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
#include <memory>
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

/// Creates task teams as journaled operations. Each creation is a record in the journal file
/// (`{"records": [...]}`) written before the command runs and again with its outcome, so an
/// operation under way survives the app; a retry runs the same operation id again, which the
/// daemon answers with the same team. Its journal and providers (the app context, this
/// machine's local execution identity, the command-line runner) are fixed at construction.
/// Main thread.
class TaskTeamCreationModel : public QObject
{
    Q_OBJECT

public:
    using ContextProvider = std::function<std::optional<TaskTeamAppContext>()>;
    using IdentityProvider = std::function<QCoro::Task<std::optional<TaskTeamLocalIdentity>>()>;
    using Runner =
        std::function<QCoro::Task<TaskTeamCLIResult>(QList<QString>, TaskTeamAppContext)>;

    TaskTeamCreationModel(TaskTeamCreationJournal journal, ContextProvider context,
                          IdentityProvider identity, Runner execute, QObject *parent = nullptr);
    ~TaskTeamCreationModel() override;

    const std::optional<TaskTeamCreationRecord> &record() const { return m_record; }
    bool busy() const { return m_busy; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &issue() const { return m_issue; }
    QList<TaskTeamCreationRecord> &records() { return m_records; }
    const TaskTeamCreationJournal &journal() const { return m_journal; }
    const ContextProvider &context() const { return m_context; }
    const IdentityProvider &identity() const { return m_identity; }
    const Runner &execute() const { return m_execute; }

    /// Reads the journal; the last record becomes the current one. A missing file is an empty
    /// journal; one that cannot be read is left as it is, reported in `issue`, and holds no
    /// records until it is read again.
    void load();
    /// Creates a team for `request` under a new operation id. Nothing happens while busy or
    /// before the journal was read; with an unreadable journal, without an app context, or
    /// without a local identity for its account and relay, only `issue` is set.
    QCoro::Task<> create(TaskTeamCreationRequest request);
    /// Runs the current record's operation again, unless its team is enabled: under its id
    /// while its outcome is not known, under a new one after the daemon refused it.
    QCoro::Task<> retry();

    /// The command line of a record's operation.
    static QList<QString> arguments(const TaskTeamCreationRecord &record);
    /// The status the daemon's operation receipt gives; none when it is no receipt of
    /// `operationID`.
    static std::optional<TaskTeamCreationStatus> statusFromReceipt(const QString &operationID,
                                                                   const QJsonObject &receipt);

signals:
    /// `record`, `busy`, `loaded` or `issue` changed.
    void changed();

private:
    QCoro::Task<> run(std::optional<TaskTeamCreationRecord> previous,
                      TaskTeamCreationRequest request);
    /// Writes the records; the problem text when the file could not be written.
    std::optional<QString> save() const;
    void keep(const TaskTeamCreationRecord &record);
    void setIssue(std::optional<QString> issue);

    std::optional<TaskTeamCreationRecord> m_record;
    bool m_busy = false;
    bool m_loaded = false;
    bool m_journalUnreadable = false;
    std::optional<QString> m_issue;
    QList<TaskTeamCreationRecord> m_records;
    const TaskTeamCreationJournal m_journal;
    const ContextProvider m_context;
    const IdentityProvider m_identity;
    const Runner m_execute;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
