#pragma once

#include "JsonFields.h"
#include "ManagedTeamRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <map>
#include <optional>

/// The trace of the work one team's daemon ran locally, as the relay serves it for a scope,
/// and the projection that folds such traces together. Pure values; any thread.
///
/// Each record is decoded strictly by its listed members (types, required members, the texts
/// of its enumerations) and kept as the canonical object of those members: two records are
/// equal when their listed members are. A run's "managed" display document, when present, must
/// decode as a `ManagedRunDisplay`; it is kept as that document encodes again.
namespace BrivaneCore {

struct LocalTaskTraceTask
{
    QString id;
    qint64 revision = 0;
    QJsonObject canonical;

    static Decoded<LocalTaskTraceTask> fromJson(const QJsonValue &value);
    bool operator==(const LocalTaskTraceTask &) const = default;
};

struct LocalTaskTraceRun
{
    QString id;
    qint64 version = 0;
    qint64 authorityEpoch = 0;
    QJsonObject canonical;

    static Decoded<LocalTaskTraceRun> fromJson(const QJsonValue &value);
    /// The run is of `task`'s current revision, succeeded with a result, and its review
    /// approved it.
    bool isExecutionReviewApproved(const LocalTaskTraceTask &task) const;
    /// The run is of an earlier revision of `task` and has a result, whatever its state.
    bool hasHistoricalResult(const LocalTaskTraceTask &task) const;
    bool operator==(const LocalTaskTraceRun &) const = default;
};

struct LocalTaskTraceInput
{
    QString id;
    QJsonObject canonical;

    static Decoded<LocalTaskTraceInput> fromJson(const QJsonValue &value);
    bool operator==(const LocalTaskTraceInput &) const = default;
};

struct LocalTaskTraceResolution
{
    QString id;
    QJsonObject canonical;

    static Decoded<LocalTaskTraceResolution> fromJson(const QJsonValue &value);
    bool operator==(const LocalTaskTraceResolution &) const = default;
};

/// One scope's trace: "tasks", "runs", "inputs" and "resolutions", all required.
struct LocalTaskTraceView
{
    QList<LocalTaskTraceTask> tasks;
    QList<LocalTaskTraceRun> runs;
    QList<LocalTaskTraceInput> inputs;
    QList<LocalTaskTraceResolution> resolutions;

    static Decoded<LocalTaskTraceView> fromJson(const QJsonValue &value);
    bool operator==(const LocalTaskTraceView &) const = default;
};

/// What the console knows of one scope: the highest task revision and run version seen, and
/// each input and resolution as first published. Nothing is ever removed.
class LocalTaskTraceProjection
{
public:
    enum class MergeError { ScopeMismatch, EpochMismatch, ConflictingVersion };

    explicit LocalTaskTraceProjection(LocalTaskTraceScope scope) : m_scope(std::move(scope)) {}

    /// Folds `view` in; on failure the projection is left exactly as it was.
    std::expected<void, MergeError> merge(const LocalTaskTraceView &view,
                                          const LocalTaskTraceScope &scope);

    const LocalTaskTraceScope &scope() const { return m_scope; }
    const std::map<QString, LocalTaskTraceTask> &tasks() const { return m_tasks; }
    const std::map<QString, LocalTaskTraceRun> &runs() const { return m_runs; }
    const std::map<QString, LocalTaskTraceInput> &inputs() const { return m_inputs; }
    const std::map<QString, LocalTaskTraceResolution> &resolutions() const { return m_resolutions; }

    bool operator==(const LocalTaskTraceProjection &) const = default;

private:
    LocalTaskTraceScope m_scope;
    std::map<QString, LocalTaskTraceTask> m_tasks;
    std::map<QString, LocalTaskTraceRun> m_runs;
    std::map<QString, LocalTaskTraceInput> m_inputs;
    std::map<QString, LocalTaskTraceResolution> m_resolutions;
};

} // namespace BrivaneCore
