#pragma once

#include "Crew/AgentModelOption.h"
#include "Crew/GuidedStarterTeam.h"

#include <ControlPlaneCore/AgentSettings.h>
#include <ControlPlaneCore/ControlPlaneError.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QCoro/QCoroTask>
#include <QObject>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// The guided starter team: one press makes a team of a manager and one worker of a ready agent
/// in a fresh scratch folder. The attempt is an operation with an id of its own, kept in a
/// journal until the daemon reports it ready, so pressing again (also after a restart) asks
/// about the same operation instead of making a second team. Journal and folder work run off
/// the main thread. A journal that cannot be read is moved aside (".corrupt"), its error shown
/// once, and the store starts empty. Main thread.
class GuidedStarterTeamStore : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kSampleTask =
        "Ask the worker to reply with 'Starter team is ready.' This is a text-only sample. "
        "The worker should reply without reading or changing any files.";

    using Availabilities = QList<ControlPlaneCore::AgentSettings::Availability>;
    template <typename T> using Result = std::expected<T, QString>;

    struct Steps
    {
        /// The availability of the kinds to consider, asked afresh.
        std::function<QCoro::Task<Result<Availabilities>>()> readiness;
        std::optional<AgentModelOption::Scores> scores;
        /// Sends the operation; the daemon's receipt.
        std::function<QCoro::Task<Result<GuidedStarterTeamReceipt>>(GuidedStarterTeamOperation)>
            execute;
        /// This machine's current tmux source, asked afresh.
        std::function<QCoro::Task<Result<QString>>()> source;
    };

    /// `journal` is the journal file; `makeDirectory` makes a scratch folder (any thread).
    GuidedStarterTeamStore(QString journal, std::function<Result<QString>()> makeDirectory,
                           QObject *parent = nullptr);
    ~GuidedStarterTeamStore() override;

    /// "brivane-starter-XXXXXX" made by mkdtemp in the temporary folder, for the user only.
    static Result<QString> makeStarterDirectory();
    /// The ready, eligible kind of `entries` (the first, or the best by `scores`).
    static std::optional<TerminalViewerCore::PaneAgentKind>
    starterAgentKind(const Availabilities &entries,
                     const std::optional<AgentModelOption::Scores> &scores);
    static bool isStarterEligible(TerminalViewerCore::PaneAgentKind kind);
    /// The journal's JSON of `operation`: the id in upper-case text.
    static QByteArray journalJson(const GuidedStarterTeamOperation &operation);
    static std::optional<GuidedStarterTeamOperation> fromJournalJson(const QByteArray &json);

    const QString &project() const { return m_project; }
    void setProject(const QString &project);
    bool includeSample() const { return m_includeSample; }
    void setIncludeSample(bool include);
    const std::optional<GuidedStarterTeamOperation> &operation() const { return m_operation; }
    bool loaded() const { return m_loaded; }
    bool busy() const { return m_busy; }
    /// A key or a plain error text; shown through the localized lookup.
    const std::optional<QString> &issue() const { return m_issue; }
    bool canStartAgain() const { return m_canStartAgain; }

    /// Reads the journal once.
    QCoro::Task<> load();
    /// One press: the team id when the operation is ready; every failure ends in `issue`.
    QCoro::Task<std::optional<QString>> start(Steps steps);

signals:
    void changed();

private:
    QCoro::Task<bool> persist(std::optional<GuidedStarterTeamOperation> operation);
    QCoro::Task<std::optional<QString>> send(GuidedStarterTeamOperation operation, Steps steps);
    void finish(std::optional<QString> issue);

    QString m_journal;
    std::function<Result<QString>()> m_makeDirectory;
    QString m_project;
    bool m_includeSample = false;
    std::optional<GuidedStarterTeamOperation> m_operation;
    bool m_loaded = false;
    bool m_busy = false;
    std::optional<QString> m_issue;
    bool m_canStartAgain = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
