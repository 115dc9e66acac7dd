#pragma once

#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/UninstallItem.h>
#include <DesktopIsolationCore/Environment.h>

#include <QList>
#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// Drives the removal of the product from this computer in two steps, both carried out by the
/// command-line tool in the data home: a dry run that prints a plan, then, once the user has
/// confirmed, the execution of exactly that plan. The manager only runs the tool, decodes its
/// answers and publishes the state of the flow; it stops nothing and quits nothing itself.
/// Main thread only; the tool runs on the global thread pool.
class UninstallManager : public QObject
{
    Q_OBJECT

public:
    /// How long one run of the tool may take before it is killed.
    static constexpr std::chrono::milliseconds kToolTimeout = std::chrono::minutes(5);

    /// One entry of a plan's `willRemove` or `retained` list.
    using Item = BrivaneCore::UninstallItem;

    /// A privacy grant the tool cannot remove; the user removes it by hand.
    struct ManualTCC
    {
        QString id;
        QString title;
        QString detail;
        QString settingsURL;

        static BrivaneCore::Decoded<ManualTCC> fromJson(const QJsonValue &value);
        bool operator==(const ManualTCC &) const = default;
    };

    /// The dry run's answer.
    struct Plan
    {
        QString planId;
        bool removeLocalData = false;
        QList<Item> willRemove;
        QList<Item> retained;
        QList<ManualTCC> manualTCC;
        QString notice;

        static BrivaneCore::Decoded<Plan> fromJson(const QJsonValue &value);
        bool operator==(const Plan &) const = default;
    };

    /// The execution's answer.
    struct Execution
    {
        Plan plan;
        bool fullyClean = false;
        QString completion;

        static BrivaneCore::Decoded<Execution> fromJson(const QJsonValue &value);
        bool operator==(const Execution &) const = default;
    };

    /// Where the flow stands.
    struct State
    {
        enum class Kind { Idle, Previewing, Preview, Executing, Completed, Failed };

        Kind kind = Kind::Idle;
        /// Set in Preview and Executing; in Failed only when the failure came at or after the
        /// execution.
        std::optional<Plan> plan;
        /// Set in Completed.
        std::optional<Execution> execution;
        /// Set in Failed.
        QString message;

        static State idle() { return {}; }
        static State previewing() { return {Kind::Previewing, {}, {}, {}}; }
        static State preview(const Plan &plan) { return {Kind::Preview, plan, {}, {}}; }
        static State executing(const Plan &plan) { return {Kind::Executing, plan, {}, {}}; }
        static State completed(const Execution &execution)
        {
            return {Kind::Completed, {}, execution, {}};
        }
        static State failed(const QString &message, const std::optional<Plan> &plan)
        {
            return {Kind::Failed, plan, {}, message};
        }

        bool operator==(const State &) const = default;
    };

    /// One finished run of the tool.
    struct RunResult
    {
        /// The tool's exit status; -1 when it was not started, crashed or ran out of time.
        int exitCode = -1;
        /// Standard output as UTF-8; empty when it is not valid UTF-8 or the tool did not run.
        QString standardOutput;
        /// Standard error decoded the same way, or the refusal or launch-failure text.
        QString standardError;

        bool operator==(const RunResult &) const = default;
    };

    /// What a run of the tool depends on; `current()` reads this process.
    struct ToolContext
    {
        QString dataHome;
        /// The account's home directory from the user database.
        QString accountHome;
        bool isolated = false;
        /// The application's own environment, before it is prepared for the child.
        DesktopIsolationCore::Environment environment;
        std::chrono::milliseconds timeout = kToolTimeout;

        static ToolContext current();
    };

    /// Runs the tool with the given arguments after the executable.
    using Runner = std::function<QCoro::Task<RunResult>(const QStringList &arguments)>;

    /// The process-wide manager, created on first use; it runs the tool with `runCLI`.
    static UninstallManager &shared();

    explicit UninstallManager(Runner runner, QObject *parent = nullptr);

    const State &state() const { return m_state; }
    bool removeLocalData() const { return m_removeLocalData; }
    void setRemoveLocalData(bool on);

    /// Starts the dry run; nothing while one is running.
    void preview();
    /// Executes the shown plan; nothing unless a plan is shown.
    void execute();
    /// Back to idle; nothing while a step is running.
    void reset();
    /// After a failure: the same execution again without a new confirmation when a plan is
    /// kept, else a new dry run. Nothing in any other state.
    void retry();

    /// Runs the tool of this process's data home once, off the main thread. Never throws.
    static QCoro::Task<RunResult> runCLI(QStringList arguments);
    /// Runs `<dataHome>/bin/vaskel` once and blocks until it ends or `context.timeout` passes
    /// (then it is killed). Refused without starting anything in an isolated instance or for a
    /// data home that is not the account's production data home. Both pipes are read while the
    /// tool runs. Any thread.
    static RunResult runTool(const ToolContext &context, const QStringList &arguments);

    static QStringList dryRunArguments(bool removeLocalData);
    static QStringList executeArguments(const QString &planId, bool removeLocalData);
    /// The state a finished dry run leads to.
    static State previewOutcome(const RunResult &result);
    /// The state a finished execution of `plan` leads to.
    static State executionOutcome(const RunResult &result, const Plan &plan);

signals:
    void stateChanged();
    void removeLocalDataChanged();

private:
    void setState(const State &state);
    QCoro::Task<> runPreview(QStringList arguments);
    QCoro::Task<> runExecution(QStringList arguments, Plan plan);

    Runner m_runner;
    State m_state;
    bool m_removeLocalData = false;
};

} // namespace VaskelDesktop
