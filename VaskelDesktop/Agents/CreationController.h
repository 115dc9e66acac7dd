#pragma once

#include "Agents/CreationMenuPicker.h"
#include "Agents/CreationReadinessGate.h"
#include "Agents/GuidedStarterTeamStore.h"
#include "Agents/ScenarioGoalEditor.h"
#include "Crew/AgentsPageState.h"
#include "CodingAgents/AgentEnablementStore.h"
#include "CodingAgents/CodingAgentsStore.h"
#include "Crew/CrewControlManager.h"
#include "Machines/ActiveMachineStore.h"

#include <ControlPlaneCore/AgentSettings.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

/// The state and the actions of the Agents page's creation forms (team, agent group,
/// standalone agent, plain terminal): which kinds and models they offer, when their Create
/// buttons are enabled, the readiness gate between them and the crew store, and which dialog
/// is shown. The form values live in the page's state; the dialogs draw them and call these
/// actions. Main thread.
class CreationController : public QObject
{
    Q_OBJECT

public:
    using PaneAgentKind = TerminalViewerCore::PaneAgentKind;
    using Shape = AgentsPageState::TeamCreationShape;

    struct Dependencies
    {
        QPointer<CrewControlManager> manager;
        QPointer<CodingAgentsStore> codingAgents;
        QPointer<AgentEnablementStore> enablement;
        QPointer<ActiveMachineStore> machine;
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
        /// The signed-in account, read by the readiness gate.
        std::function<std::optional<qint64>()> accountId = [] { return std::optional<qint64>(); };
        QString homePath;
        /// The guided starter's journal file; the starter is not offered without one.
        QString starterJournal;
        /// Where the starter hand-off sends the user (the shared ones when null).
        QPointer<QObject> focusBus;
        QPointer<QObject> router;
        /// The page's state, whose creation fields the forms read and edit; the controller
        /// keeps its own when none is given. It outlives the controller.
        AgentsPageState *state = nullptr;
    };

    /// What the guided starter handed to the page: its ready team, until its button is used.
    struct StarterReady
    {
        QString crewId;
        MachineTarget host;
        QString source;
        bool hasSample = false;
        bool operator==(const StarterReady &) const = default;
    };

    /// The dialogs this controller shows; each is shown while its override is true, or while
    /// it is absent and its creation runs.
    enum class Dialog { Team, StandaloneAgent, PlainTerminal };

    explicit CreationController(Dependencies dependencies, QObject *parent = nullptr);
    ~CreationController() override;

    AgentsPageState &state() { return m_state; }
    const AgentsPageState &state() const { return m_state; }
    CreationReadinessGate &gate() { return m_gate; }
    CrewControlManager *manager() const { return m_deps.manager; }
    CodingAgentsStore *codingAgents() const { return m_deps.codingAgents; }
    bool isRemote() const;
    QString machineName() const;

    // Offered kinds and models.
    std::optional<QList<PaneAgentKind>> settingsAgentKinds() const;
    QList<PaneAgentKind> readyAgentKinds() const;
    QList<PaneAgentKind> creatableAgentKinds() const;
    QStringList orderedAgentKindOptions() const;
    QList<PaneAgentKind> disabledAgentKinds() const;
    std::optional<PaneAgentKind> presetKind() const;
    bool workerRowsVisible() const;
    bool workerModelIsCustom() const;
    bool managerModelIsCustom() const;
    QList<CreationMenuOption> managerModelOptions() const;
    QList<CreationMenuOption> workerModelOptions() const;
    const CrewControlManager::SpawnState &activeSpawnState() const;
    bool isSpawning() const;
    bool canCreateTeam() const;
    bool teamSubmitEnabled() const;
    /// The kinds the gate checks before a team of the current form is made.
    QStringList teamKindsToCheck() const;
    // Guided starter.
    GuidedStarterTeamStore *starter() const { return m_starter; }
    bool showsGuidedStarter() const { return m_state.showsGuidedStarter; }
    /// Opens (true) the creation panel on the starter, or closes it.
    void setGuidedStarterShown(bool shown);
    void submitGuidedStarter();
    /// Loads the starter's journal, then (with nothing pending) the agent settings.
    QCoro::Task<> prepareGuidedStarter();
    const std::optional<StarterReady> &starterReady() const { return m_starterReady; }
    /// Whether the hand-off button shows on the row of team `crewId`.
    bool starterHandoffMatches(const QString &crewId) const;
    /// The hand-off button: shows the manager's terminal of the ready team, once.
    void openStarterManager(const QString &crewId);

    // Scenario templates.
    const QList<ScenarioTeamTemplate> &scenarioTemplates() const { return m_templates; }
    const std::optional<ScenarioTeamTemplate> &selectedScenarioTemplate() const
    {
        return m_selectedTemplate;
    }
    /// The manager kind a template would use now; absent when none of its providers can be
    /// made (its card is disabled).
    std::optional<QString> templateProvider(const ScenarioTeamTemplate &scenario) const;
    /// Fills the form from `scenario`: an ordinary team named by its id with its recommended
    /// size, its first task, and the manager and workers of its provider.
    void applyScenarioTemplate(const ScenarioTeamTemplate &scenario, bool chinese);
    const ScenarioTeamGoalPreview &goalPreview() const { return m_goalPreview; }
    void setGoalPreview(const ScenarioTeamGoalPreview &preview);
    void setScenarioGoalEditorShown(bool shown);
    /// Loads the daemon's templates; any failure leaves none.
    QCoro::Task<> loadScenarioTemplates();

    /// The window-name rule's refusal of the last agent group name, localized.
    const std::optional<QString> &groupNameRefusal() const { return m_groupNameRefusal; }
    /// Whether the setup guide of the coding agents store blocks the dialogs.
    bool guideShown() const;

    // Standalone agent kinds.
    QList<PaneAgentKind> standaloneAgentKinds() const;
    QList<PaneAgentKind> primaryStandaloneAgentKinds() const;
    QList<PaneAgentKind> secondaryStandaloneAgentKinds() const;
    bool standaloneBusy() const;

    // Form actions.
    void setProject(const QString &project);
    void setProjectDirectory(const QString &directory);
    void setFirstTask(const QString &task);
    void setWorkerCount(int count);
    void setGroupCount(int count);
    void setModel(const QString &model);
    void setManagerModel(const QString &model);
    void setManagerIncluded(bool included);
    void selectManagerKind(PaneAgentKind kind);
    void pickManagerKind(PaneAgentKind kind);
    void selectCreationAgentKind(PaneAgentKind kind);
    void selectMixedPreset();
    void selectSingleAgentPreset(PaneAgentKind kind);
    void submitTeamForm();
    void confirmDirectory();
    void dismissDirectoryConfirmation();

    void setStandaloneAgentKind(PaneAgentKind kind);
    void setStandaloneAgentRoot(const QString &root);
    void setStandaloneInitialPrompt(const QString &prompt);
    void setShowMoreStandaloneAgents(bool shown);
    void setShowStandalonePrompt(bool shown);
    void submitStandaloneAgent();

    /// Sets the label, cut to its first 40 characters.
    void setPlainTerminalLabel(const QString &label);
    void submitPlainTerminal();

    // The create menu's entries and the dialogs' closing.
    void openTeamCreation();
    void openStandaloneAgentCreation();
    void openPlainTerminalCreation();
    void closeDialog(Dialog dialog);
    bool isDialogShown(Dialog dialog) const;
    const std::optional<bool> &manualOverride(Dialog dialog) const;

    /// The served model catalog; the page loads it.
    AgentEnablementStore *enablement() const { return m_deps.enablement; }
    void setModelCatalog(const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog);
    /// Keeps the forms' kinds among those the shown machine runs (raw strings): a manager or
    /// standalone kind the user did not pick becomes the preferred one among the offered kinds
    /// it runs; a picked one, or a worker kind, it does not run becomes the first offered kind
    /// it runs. A form's kinds stay when it runs none of the kinds that form offers.
    void useTargetAgentKinds(const QStringList &runnable);

signals:
    /// Any form value or derived value may have changed.
    void changed();
    /// Which dialogs are shown may have changed.
    void dialogsChanged();
    /// A team was made: the page opens its card.
    void teamCreated(const QString &crewId);

private:
    std::optional<AgentModelOption::Scores> scores() const;
    void handleTeamSpawnState(CrewControlManager::SpawnKind kind);
    void setOverride(Dialog dialog, std::optional<bool> value);
    void emitChanged() { emit changed(); }
    /// Asks the relay which kinds the shown machine runs and keeps the form's kinds among them.
    QCoro::Task<> loadTargetAgentKinds();

    Dependencies m_deps;
    AgentsPageState m_ownState;
    AgentsPageState &m_state;
    CreationReadinessGate m_gate;
    std::optional<ControlPlaneCore::ServedModelCatalog> m_modelCatalog;
    std::optional<bool> m_teamOverride;
    std::optional<bool> m_standaloneOverride;
    std::optional<bool> m_terminalOverride;
    std::optional<QString> m_groupNameRefusal;
    QList<ScenarioTeamTemplate> m_templates;
    ScenarioTeamGoalPreview m_goalPreview;
    std::optional<ScenarioTeamTemplate> m_selectedTemplate;
    GuidedStarterTeamStore *m_starter = nullptr;
    std::optional<QUuid> m_starterAttempt;
    std::optional<StarterReady> m_starterReady;
    /// The user chose the standalone kind since the dialog opened.
    bool m_standaloneKindPicked = false;
    /// What the shown machine was last heard to run.
    std::optional<std::pair<MachineTarget, QStringList>> m_targetAgentKinds;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
