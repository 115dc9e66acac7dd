/*
 * Holds the state behind the forms that create a team, a single agent or a plain terminal, and
 * turns a submit into spawn calls on CrewControlManager. Setters write the form state and emit
 * changed. Team and agent submits pass through the readiness gate first, and the manager's spawn
 * signals later close the team dialog and report the new team. The local machine's kinds follow
 * the enablement settings, a remote one's follow the form options and what it reports it can run.
 * Coroutines copy m_alive and test it before touching the controller again after a wait.
 */
#include "Agents/CreationController.h"

#include "CodingAgents/AgentEnablementStore.h"
#include "CodingAgents/CodingAgentsStore.h"
#include "Crew/CrewNamingRules.h"
#include "MainWindow/MainWindowRouter.h"
#include "Machines/ActiveMachineStore.h"
#include "Terminal/TerminalFocusBus.h"
#include "SharedUI/LanguageManager.h"

#include <QSysInfo>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::rawValue;
using SpawnKind = VaskelDesktop::CrewControlManager::SpawnKind;

namespace VaskelDesktop {

namespace {

bool isOneOf(const QString &model, const QList<AgentModelOption> &options)
{
    for (const AgentModelOption &option : options) {
        if (option.id == model)
            return true;
    }
    return false;
}

QList<CreationMenuOption> modelMenu(const QString &current, const QList<AgentModelOption> &options,
                                    bool custom)
{
    // An unlisted current model stays visible as the first entry, under a title asking for a new
    // choice, so the menu does not seem to have picked another model on its own.
    QList<CreationMenuOption> menu;
    if (custom)
        menu.append({current, LanguageManager::localized("crew.model.removed_reselect"), false});
    for (const AgentModelOption &option : options)
        menu.append({option.id, option.title, true});
    return menu;
}

/// The kind a form takes on a machine whose runnable offered kinds are `offered` (not empty): a
/// kind the user did not pick becomes the preferred one among them; a picked kind the machine
/// does not run becomes the first of them. None when `current` stays.
std::optional<PaneAgentKind> kindTheMachineRuns(PaneAgentKind current, bool picked,
                                                const QList<PaneAgentKind> &offered,
                                                const std::optional<AgentModelOption::Scores> &scores,
                                                const DesktopIsolationCore::Defaults *defaults)
{
    if (!picked) {
        const PaneAgentKind preferred =
            AgentModelOption::preferredManagerKind(offered, {}, scores, defaults);
        // Returning nothing for "no change" matters because the team callers pass a result to
        // selectManagerKind, which would also replace the model.
        return preferred == current ? std::nullopt : std::optional(preferred);
    }
    if (!offered.contains(current))
        return offered.first();
    return std::nullopt;
}

QList<PaneAgentKind> runnableOf(QList<PaneAgentKind> kinds, const QStringList &runnable)
{
    // Removal keeps the incoming order, so first() on the result is still the earliest kind of the
    // original list.
    kinds.removeIf([&](PaneAgentKind kind) { return !runnable.contains(rawValue(kind)); });
    return kinds;
}

} // namespace

// The initialisers read m_deps, so the class has to declare it ahead of m_ownState, m_state and
// m_gate: C++ initialises members in declaration order, not in the order written here. With no
// state supplied by the caller, the form works on m_ownState.
CreationController::CreationController(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies)),
      m_ownState(AgentsPageState::initial(m_deps.defaults.get(), m_deps.homePath)),
      m_state(m_deps.state ? *m_deps.state : m_ownState),
      m_gate(CreationReadinessGate::Dependencies{
                 .check = [manager = m_deps.manager](QStringList kinds)
                     -> QCoro::Task<ControlPlaneCore::ControlResult<
                         CreationReadinessGate::Availabilities>> {
                     // A missing manager yields an error value, so the gate hears of a failed
                     // check rather than an empty answer.
                     if (!manager)
                         co_return std::unexpected(ControlPlaneCore::ControlError{});
                     co_return co_await manager->checkAgentUsability(kinds);
                 },
                 .machine = [machine = m_deps.machine] {
                     // Read on each call, so the gate sees the machine that is active at that
                     // moment. Without a machine store it is this Mac.
                     return machine ? machine->target() : MachineTarget::thisMac();
                 },
                 .accountId = m_deps.accountId,
             },
             this)
{
    // Scores and the model catalogue are passed as absent at this stage; selectManagerKind uses
    // them for later choices. The kind is settled before the model because the remembered and
    // default models both depend on it.
    m_state.managerAgentKind = AgentModelOption::preferredManagerKind(
        m_state.agentKindOptions, {}, std::nullopt, m_deps.defaults.get());
    m_state.managerModel = AgentModelOption::rememberedManagerModel(
                               m_state.managerAgentKind, std::nullopt, m_deps.defaults.get())
                               .value_or(AgentModelOption::defaultModel(m_state.managerAgentKind));
    m_state.standaloneAgentKind = AgentModelOption::preferredManagerKind(
        AgentsPageState::standaloneAgentKinds(), {}, std::nullopt, m_deps.defaults.get());
    m_state.standaloneAgentRoot = m_deps.homePath;
    connect(&m_gate, &CreationReadinessGate::validatingChanged, this, &CreationController::emitChanged);
    connect(&m_gate, &CreationReadinessGate::failedChanged, this, &CreationController::emitChanged);
    if (CrewControlManager *manager = m_deps.manager) {
        // The signal handler is told which kind of spawn it stands for, so one method serves both
        // and reads the matching state.
        connect(manager, &CrewControlManager::spawnStateChanged, this,
                [this] { handleTeamSpawnState(SpawnKind::Team); });
        connect(manager, &CrewControlManager::groupSpawnStateChanged, this,
                [this] { handleTeamSpawnState(SpawnKind::Group); });
        // isDialogShown reads the agent and terminal spawn states, so a change in them can open or
        // close a dialog and needs dialogsChanged besides changed.
        for (auto signal : {&CrewControlManager::standaloneAgentSpawnStateChanged,
                            &CrewControlManager::plainTerminalSpawnStateChanged,
                            &CrewControlManager::pendingDirectoryConfirmationChanged}) {
            connect(manager, signal, this, [this] {
                emit changed();
                emit dialogsChanged();
            });
        }
    }
    if (AgentEnablementStore *enablement = m_deps.enablement) {
        connect(enablement, &AgentEnablementStore::settingsChanged, this,
                &CreationController::emitChanged);
        connect(enablement, &AgentEnablementStore::loadingChanged, this, &CreationController::emitChanged);
        connect(enablement, &AgentEnablementStore::loadFailedChanged, this,
                &CreationController::emitChanged);
    }
    if (CodingAgentsStore *coding = m_deps.codingAgents) {
        connect(coding, &CodingAgentsStore::usableIDsChanged, this, &CreationController::emitChanged);
        connect(coding, &CodingAgentsStore::guideChanged, this, &CreationController::emitChanged);
    }
    if (ActiveMachineStore *machine = m_deps.machine) {
        connect(machine, &ActiveMachineStore::targetChanged, this, &CreationController::emitChanged);
        // Connected after the plain change signal, so views redraw for the new machine at once and
        // the kinds it can run follow when they arrive.
        connect(machine, &ActiveMachineStore::targetChanged, this,
                [this] { loadTargetAgentKinds(); });
    }
    // Without a journal path there is no starter store, and the methods that use m_starter test it
    // for null first.
    if (!m_deps.starterJournal.isEmpty()) {
        m_starter = new GuidedStarterTeamStore(m_deps.starterJournal,
                                               &GuidedStarterTeamStore::makeStarterDirectory, this);
        connect(m_starter, &GuidedStarterTeamStore::changed, this, &CreationController::emitChanged);
    }
}

void CreationController::setGuidedStarterShown(bool shown)
{
    // Set before setOverride, which emits dialogsChanged: listeners reading the flag then already
    // see its new value. Without a starter store the team dialog still opens, but with the flag
    // off.
    m_state.showsGuidedStarter = shown && m_starter;
    setOverride(Dialog::Team, shown);
    emit changed();
    emit dialogsChanged();
    if (m_state.showsGuidedStarter)
        prepareGuidedStarter();
}

QCoro::Task<> CreationController::prepareGuidedStarter()
{
    // A copy of the shared flag lives in the coroutine, so it can be read even after the
    // controller is destroyed.
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_starter)
        co_return;
    co_await m_starter->load();
    if (!*alive)
        co_return;
    // The readiness step of submitGuidedStarter reads these settings. When the store already holds
    // an operation they are left as they are.
    if (!m_starter->operation() && m_deps.enablement)
        co_await m_deps.enablement->refresh();
}

void CreationController::submitGuidedStarter()
{
    CrewControlManager *manager = m_deps.manager;
    // A start needs an active tmux source, because the result is later accepted by comparing
    // sources, and a busy store is not started twice.
    if (!m_starter || !manager || !manager->activeTmuxSource() || m_starter->busy())
        return;
    // The lambda captures nothing and takes `self` and `alive` as parameters on purpose.
    // Parameters are copied into the coroutine frame, whereas captures would live in the temporary
    // lambda, which is gone after this statement while the coroutine is still suspended.
    [](CreationController *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        GuidedStarterTeamStore *starter = self->m_starter;
        // A submit that comes before the journal is loaded just loads it and starts nothing;
        // starting takes another submit.
        if (!starter->loaded()) {
            co_await starter->load();
            co_return;
        }
        const MachineTarget host =
            self->m_deps.machine ? self->m_deps.machine->target() : MachineTarget::thisMac();
        // Marks this submit. A result that returns after a newer submit finds another id in
        // m_starterAttempt and is dropped.
        const QUuid attempt = QUuid::createUuid();
        self->m_starterAttempt = attempt;
        self->m_starterReady.reset();
        // Shared with the execute step, which fills it in, so the code after the wait can tell
        // which operation was sent and from which source. It stays empty if that step does not
        // run.
        auto sent = std::make_shared<std::optional<GuidedStarterTeamOperation>>();
        // QPointer turns null when its object is deleted, which can happen while a step is
        // waiting.
        QPointer<CrewControlManager> manager = self->m_deps.manager;
        QPointer<AgentEnablementStore> enablement = self->m_deps.enablement;
        GuidedStarterTeamStore::Steps steps{
            .readiness = [manager, enablement]()
                -> QCoro::Task<GuidedStarterTeamStore::Result<GuidedStarterTeamStore::Availabilities>> {
                // Unknown settings give an empty availability list, not an error.
                if (!enablement || !enablement->settings() || !manager)
                    co_return GuidedStarterTeamStore::Availabilities();
                const ControlPlaneCore::AgentSettings settings = *enablement->settings();
                QStringList ids;
                for (const auto &agent : settings.agents) {
                    // An absent enabledAgents means no restriction. With agents codex and claude
                    // and enabledAgents holding claude, just claude is checked; with it absent,
                    // both are.
                    if (!settings.enabledAgents || settings.enabledAgents->contains(agent.id))
                        ids.append(agent.id);
                }
                QList<QString> kinds;
                for (const PaneAgentKind kind : AgentEnablementStore::normalizedAgentIDs(ids))
                    kinds.append(rawValue(kind));
                auto checking = manager->checkAgentUsability(kinds);
                auto checked = co_await checking;
                if (!checked)
                    co_return std::unexpected(ControlPlaneCore::describe(checked.error()));
                co_return GuidedStarterTeamStore::Availabilities(*checked);
            },
            .scores = self->scores(),
            .execute = [manager, sent](GuidedStarterTeamOperation operation)
                -> QCoro::Task<GuidedStarterTeamStore::Result<GuidedStarterTeamReceipt>> {
                *sent = operation;
                // The operation was recorded before this test, so a send that fails still leaves
                // its source for the comparison after the wait.
                if (!manager)
                    co_return std::unexpected(u"starter_team.unconfirmed"_s);
                auto sending = manager->submitStarterTeamOperation(operation);
                auto receipt = co_await sending;
                if (!receipt)
                    co_return std::unexpected(ControlPlaneCore::describe(receipt.error()));
                co_return GuidedStarterTeamReceipt(*receipt);
            },
            .source = [manager]() -> QCoro::Task<GuidedStarterTeamStore::Result<QString>> {
                if (!manager)
                    co_return std::unexpected(u"starter_team.source_changed"_s);
                auto checking = manager->checkStarterTeamSource();
                auto source = co_await checking;
                if (!source)
                    co_return std::unexpected(ControlPlaneCore::describe(source.error()));
                co_return QString(*source);
            },
        };
        // The steps are handed over whole; the store decides when to run them, and this coroutine
        // resumes once it has an outcome.
        auto starting = starter->start(std::move(steps));
        const std::optional<QString> crewId = co_await starting;
        if (!*alive)
            co_return;
        const MachineTarget now =
            self->m_deps.machine ? self->m_deps.machine->target() : MachineTarget::thisMac();
        const std::optional<QString> source =
            self->m_deps.manager ? self->m_deps.manager->activeTmuxSource() : std::nullopt;
        const std::optional<QString> sentSource =
            *sent ? std::optional((*sent)->source) : std::nullopt;
        // The outcome counts only if machine, source and attempt are what they were at the send.
        // If the user switched to a remote machine meanwhile, `now` differs from `host` and no
        // team is announced on the wrong machine.
        if (now != host || sentSource != source || self->m_starterAttempt != attempt)
            co_return;
        self->m_starterAttempt.reset();
        if (crewId && *sent && host.isLocal()) {
            // Remembers where the team was made, so starterHandoffMatches can later insist on the
            // same machine and source before its manager is opened.
            self->m_starterReady = StarterReady{*crewId, host, (*sent)->source,
                                                (*sent)->preset.task.has_value()};
            // Cleared before the override changes, for the same reason as in
            // setGuidedStarterShown: setOverride notifies listeners immediately.
            self->m_state.showsGuidedStarter = false;
            self->setOverride(Dialog::Team, false);
            emit self->teamCreated(*crewId);
            if (self->m_deps.manager)
                self->m_deps.manager->refresh();
        }
        emit self->changed();
        emit self->dialogsChanged();
    }(this, m_alive);
}

bool CreationController::starterHandoffMatches(const QString &crewId) const
{
    CrewControlManager *manager = m_deps.manager;
    if (!m_starterReady || m_starterReady->crewId != crewId || !manager)
        return false;
    const MachineTarget active =
        m_deps.machine ? m_deps.machine->target() : MachineTarget::thisMac();
    // The roster has to belong to the active machine and be fully loaded. Otherwise the search
    // below could run over another machine's teams or over an unfinished list.
    if (m_starterReady->host != active || manager->activeTmuxSource() != m_starterReady->source ||
        manager->rosterMachine() != active ||
        manager->loadState().kind != CrewControlManager::LoadState::Kind::Loaded)
        return false;
    for (const CrewInfo &crew : manager->crews()) {
        // A listed team whose manager has no pane yet does not match, since there is nothing to
        // focus.
        if (crew.crewId == crewId)
            return !crew.managerPaneId.isEmpty();
    }
    return false;
}

void CreationController::openStarterManager(const QString &crewId)
{
    if (!starterHandoffMatches(crewId))
        return;
    QString pane;
    for (const CrewInfo &crew : m_deps.manager->crews()) {
        if (crew.crewId == crewId)
            pane = crew.managerPaneId;
    }
    // Makes the handoff work once: a second call no longer matches and returns early. The pane id
    // was copied out first.
    m_starterReady.reset();
    // An injected bus is used when it has the right type. The cast gives null for a missing or
    // different object, and the shared bus takes over; the router below follows the same pattern.
    auto *bus = qobject_cast<TerminalFocusBus *>(m_deps.focusBus.data());
    (bus ? *bus : TerminalFocusBus::shared())
        .request({.paneId = pane,
                  .askId = std::nullopt,
                  .mode = TerminalFocusMode::Terminal,
                  .machine = m_deps.machine ? m_deps.machine->target() : MachineTarget::thisMac(),
                  .inboxManagerBinding = std::nullopt,
                  .persist = false});
    auto *router = qobject_cast<MainWindowRouter *>(m_deps.router.data());
    (router ? *router : MainWindowRouter::shared()).select(u"terminal-viewer"_s);
    emit changed();
}

// Suspended coroutines hold their own copy of m_alive, so the flag outlives this object and tells
// them to stop.
CreationController::~CreationController()
{
    *m_alive = false;
}

std::optional<QString>
CreationController::templateProvider(const ScenarioTeamTemplate &scenario) const
{
    // The template chooses among kinds that can be created now, with the form's present manager
    // kind passed along as a second input.
    QList<QString> available;
    for (const PaneAgentKind kind : creatableAgentKinds())
        available.append(rawValue(kind));
    return scenario.preferredProvider(available, rawValue(m_state.managerAgentKind));
}

void CreationController::applyScenarioTemplate(const ScenarioTeamTemplate &scenario, bool chinese)
{
    const std::optional<QString> provider = templateProvider(scenario);
    const auto kind = provider ? TerminalViewerCore::paneAgentKindFromRaw(*provider) : std::nullopt;
    // Returns before the first write, so a template without a provider that maps to a known kind
    // leaves the form as it was.
    if (!kind)
        return;
    // A template uses one kind for the manager and the workers alike, so both the managerless
    // shape and the mixed preset are switched off.
    m_state.creationShape = Shape::Ordinary;
    m_state.mixedPreset = false;
    m_state.project = scenario.id;
    m_state.workerCount = int(scenario.recommendedSize);
    m_state.firstTask = scenario.starterTask(chinese);
    m_selectedTemplate = scenario;
    m_state.showsScenarioGoalEditor = true;
    // Marks the template's kind as a deliberate choice. Without this, the answer of
    // loadTargetAgentKinds could swap it for the preferred kind.
    m_state.userPickedManagerKind = true;
    selectManagerKind(*kind);
    selectCreationAgentKind(*kind);
    emit dialogsChanged();
}

void CreationController::setGoalPreview(const ScenarioTeamGoalPreview &preview)
{
    // Reporting the same preview again emits nothing, so a view that sends its preview on redraw
    // does not trigger another redraw.
    if (m_goalPreview == preview)
        return;
    m_goalPreview = preview;
    emit changed();
}

void CreationController::setScenarioGoalEditorShown(bool shown)
{
    m_state.showsScenarioGoalEditor = shown;
    emit changed();
}

QCoro::Task<> CreationController::loadScenarioTemplates()
{
    const std::shared_ptr<bool> alive = m_alive;
    CrewControlManager *manager = m_deps.manager;
    if (!manager)
        co_return;
    auto loading = manager->fetchScenarioTemplates();
    const auto loaded = co_await loading;
    if (!*alive)
        co_return;
    // A failed fetch empties the list instead of keeping templates from an earlier one.
    m_templates = loaded ? loaded->templates : QList<ScenarioTeamTemplate>();
    emit changed();
}

bool CreationController::isRemote() const
{
    return m_deps.machine && !m_deps.machine->target().isLocal();
}

QString CreationController::machineName() const
{
    if (isRemote())
        return m_deps.machine->target().name;
    return QSysInfo::machineHostName();
}

std::optional<AgentModelOption::Scores> CreationController::scores() const
{
    if (!m_deps.enablement || !m_deps.enablement->settings())
        return std::nullopt;
    return m_deps.enablement->settings()->agentScores;
}

std::optional<QList<PaneAgentKind>> CreationController::settingsAgentKinds() const
{
    // Absent and empty mean different things here. Absent says the settings do not apply, as on a
    // remote machine, and lets creatableAgentKinds fall back to readyAgentKinds. Empty says this
    // machine's settings are not known yet, so no kind counts as enabled.
    if (isRemote())
        return std::nullopt;
    if (!m_deps.enablement || !m_deps.enablement->settings())
        return QList<PaneAgentKind>();
    return AgentEnablementStore::enabledAgentKinds(*m_deps.enablement->settings(),
                                                   AgentsPageState::teamAgentKinds());
}

QList<PaneAgentKind> CreationController::readyAgentKinds() const
{
    QList<PaneAgentKind> kinds = m_state.agentKindOptions;
    if (isRemote())
        return kinds;
    const QSet<QString> usable =
        m_deps.codingAgents ? m_deps.codingAgents->usableIDs() : QSet<QString>();
    // Claude, Codex and Cursor have to be among the usable ids, while other kinds pass untested.
    // With options claude and opencode and no usable ids, opencode alone remains.
    kinds.removeIf([&](PaneAgentKind kind) {
        return (kind == PaneAgentKind::Claude || kind == PaneAgentKind::Codex ||
                kind == PaneAgentKind::Cursor) &&
               !usable.contains(rawValue(kind));
    });
    return kinds;
}

QList<PaneAgentKind> CreationController::creatableAgentKinds() const
{
    // On this machine the settings decide alone, even when they are still unknown and the list is
    // empty; the ready kinds matter for a remote one.
    QList<PaneAgentKind> kinds = settingsAgentKinds().value_or(readyAgentKinds());
    kinds.removeAll(PaneAgentKind::DshTui);
    return kinds;
}

QStringList CreationController::orderedAgentKindOptions() const
{
    QStringList raw;
    if (const auto kinds = settingsAgentKinds()) {
        for (const PaneAgentKind kind : *kinds)
            raw.append(rawValue(kind));
    } else if (m_deps.codingAgents) {
        raw = QStringList(m_deps.codingAgents->usableIDs().cbegin(),
                          m_deps.codingAgents->usableIDs().cend());
        // A QSet has no dependable order, so sorting keeps the list the same from call to call.
        raw.sort();
    }
    return raw;
}

QList<PaneAgentKind> CreationController::disabledAgentKinds() const
{
    if (!settingsAgentKinds() || !m_deps.enablement || !m_deps.enablement->settings())
        return {};
    QList<PaneAgentKind> kinds =
        AgentEnablementStore::disabledAgentKinds(*m_deps.enablement->settings());
    kinds.removeAll(PaneAgentKind::DshTui);
    return kinds;
}

std::optional<PaneAgentKind> CreationController::presetKind() const
{
    QList<PaneAgentKind> kinds = settingsAgentKinds().value_or(QList<PaneAgentKind>());
    kinds.removeAll(PaneAgentKind::DshTui);
    // Without scores the order of the settings stands and its first kind becomes the preset. A
    // remote machine has no settings kinds here and so gets no preset.
    if (scores())
        kinds = AgentModelOption::sortedByDisplayOrder(kinds, scores());
    if (kinds.isEmpty())
        return std::nullopt;
    return kinds.first();
}

bool CreationController::workerRowsVisible() const
{
    if (m_state.creationShape == Shape::Managerless)
        return false;
    // The mixed preset hides the worker rows on this machine only. On a remote one it is ignored,
    // as it is in teamKindsToCheck and submitTeamForm.
    return !m_state.mixedPreset || isRemote();
}

bool CreationController::workerModelIsCustom() const
{
    // Hidden rows do not count as custom; otherwise a model left over from an earlier choice would
    // block submitting with no visible field to correct.
    if (!workerRowsVisible())
        return false;
    return !isOneOf(m_state.model, AgentModelOption::options(m_state.agentKind, m_modelCatalog));
}

bool CreationController::managerModelIsCustom() const
{
    if (m_state.creationShape == Shape::Managerless)
        return false;
    return !isOneOf(m_state.managerModel,
                    AgentModelOption::options(m_state.managerAgentKind, m_modelCatalog));
}

QList<CreationMenuOption> CreationController::managerModelOptions() const
{
    return modelMenu(m_state.managerModel,
                     AgentModelOption::options(m_state.managerAgentKind, m_modelCatalog),
                     managerModelIsCustom());
}

QList<CreationMenuOption> CreationController::workerModelOptions() const
{
    return modelMenu(m_state.model, AgentModelOption::options(m_state.agentKind, m_modelCatalog),
                     workerModelIsCustom());
}

const CrewControlManager::SpawnState &CreationController::activeSpawnState() const
{
    // A reference is returned, so the idle value must outlive the call when there is no manager.
    static const CrewControlManager::SpawnState idle;
    if (!m_deps.manager)
        return idle;
    return m_state.creationShape == Shape::Managerless ? m_deps.manager->groupSpawnState()
                                                       : m_deps.manager->spawnState();
}

bool CreationController::isSpawning() const
{
    using Kind = CrewControlManager::SpawnState::Kind;
    // Both states are tested whatever shape the form has, so switching the shape during a spawn
    // does not enable a second submit.
    return m_deps.manager && (m_deps.manager->spawnState().kind == Kind::Spawning ||
                              m_deps.manager->groupSpawnState().kind == Kind::Spawning);
}

bool CreationController::canCreateTeam() const
{
    // The enablement settings describe this machine, so they cannot veto a team on a remote one.
    if (isRemote())
        return true;
    if (!m_deps.enablement || !m_deps.enablement->isAgentChoiceConfirmed())
        return false;
    if (m_state.creationShape == Shape::Ordinary) {
        if (!creatableAgentKinds().contains(m_state.managerAgentKind))
            return false;
        // The single worker kind is not looked at here, because the preset takes its workers from
        // the ordered list; one entry in it is enough.
        if (m_state.mixedPreset)
            return !orderedAgentKindOptions().isEmpty();
    }
    // Reached by managerless groups and by single-kind teams. It tests the settings kinds, not the
    // creatable ones, so DshTui passes as a worker although it is refused as a manager.
    return settingsAgentKinds().value_or(QList<PaneAgentKind>()).contains(m_state.agentKind);
}

bool CreationController::teamSubmitEnabled() const
{
    if (isSpawning() || m_gate.validating() || !canCreateTeam() || workerModelIsCustom() ||
        managerModelIsCustom())
        return false;
    // A managerless group may stay unnamed; submitTeamForm turns a blank name into none.
    return m_state.creationShape == Shape::Managerless || !m_state.project.trimmed().isEmpty();
}

QStringList CreationController::teamKindsToCheck() const
{
    if (m_state.creationShape == Shape::Managerless)
        return {rawValue(m_state.agentKind)};
    // The manager comes first and repeats are kept: a codex manager with codex workers gives codex
    // twice.
    QStringList kinds{rawValue(m_state.managerAgentKind)};
    if (m_state.mixedPreset && !isRemote()) {
        for (const QString &raw : orderedAgentKindOptions()) {
            // Raw values without a matching kind are left out of the check.
            if (TerminalViewerCore::paneAgentKindFromRaw(raw))
                kinds.append(raw);
        }
    } else {
        kinds.append(rawValue(m_state.agentKind));
    }
    return kinds;
}

bool CreationController::guideShown() const
{
    return m_deps.codingAgents && m_deps.codingAgents->guide().has_value();
}

QList<PaneAgentKind> CreationController::standaloneAgentKinds() const
{
    QList<PaneAgentKind> kinds = readyAgentKinds();
    for (const PaneAgentKind kind : AgentsPageState::standaloneAgentKinds()) {
        // Adds the missing standalone kinds after the ready ones. A kind that readyAgentKinds
        // dropped as unusable can return this way, and the primary and secondary lists then
        // separate it by usability.
        if (kind != PaneAgentKind::Gemini && !kinds.contains(kind))
            kinds.append(kind);
    }
    return kinds;
}

QList<PaneAgentKind> CreationController::primaryStandaloneAgentKinds() const
{
    const QList<PaneAgentKind> all = standaloneAgentKinds();
    if (isRemote() || !m_deps.codingAgents)
        return all;
    QList<PaneAgentKind> usable;
    for (const PaneAgentKind kind : all) {
        if (m_deps.codingAgents->usableIDs().contains(rawValue(kind)))
            usable.append(kind);
    }
    // With no usable kind the whole list becomes primary, so the main choice is not blank, and the
    // secondary list is empty.
    return usable.isEmpty() ? all : usable;
}

QList<PaneAgentKind> CreationController::secondaryStandaloneAgentKinds() const
{
    if (isRemote())
        return {};
    const QList<PaneAgentKind> primary = primaryStandaloneAgentKinds();
    QList<PaneAgentKind> rest;
    for (const PaneAgentKind kind : standaloneAgentKinds()) {
        if (!primary.contains(kind))
            rest.append(kind);
    }
    return rest;
}

bool CreationController::standaloneBusy() const
{
    return m_gate.validating() ||
           (m_deps.manager && m_deps.manager->standaloneAgentSpawnState().kind ==
                                  CrewControlManager::SpawnState::Kind::Spawning);
}

void CreationController::setProject(const QString &project)
{
    m_state.project = project;
    emit changed();
}

void CreationController::setProjectDirectory(const QString &directory)
{
    m_state.projectDirectory = directory;
    emit changed();
}

void CreationController::setFirstTask(const QString &task)
{
    m_state.firstTask = task;
    emit changed();
}

void CreationController::setWorkerCount(int count)
{
    m_state.workerCount = count;
    emit changed();
}

void CreationController::setGroupCount(int count)
{
    m_state.groupCount = count;
    emit changed();
}

void CreationController::setModel(const QString &model)
{
    // Stored unchecked. A value missing from the worker kind's options is reported by
    // workerModelIsCustom and keeps teamSubmitEnabled false until another is chosen.
    m_state.model = model;
    emit changed();
}

void CreationController::setManagerModel(const QString &model)
{
    m_state.managerModel = model;
    emit changed();
}

void CreationController::setManagerIncluded(bool included)
{
    if (included) {
        m_state.creationShape = Shape::Ordinary;
    } else {
        m_state.creationShape = Shape::Managerless;
        // A group starts again from two members each time the manager is removed. The mixed preset
        // is cleared because a group takes a single kind.
        m_state.groupCount = 2;
        m_state.mixedPreset = false;
    }
    emit changed();
    // The shape decides which spawn state activeSpawnState reads, and so possibly whether the team
    // dialog is shown.
    emit dialogsChanged();
}

void CreationController::selectManagerKind(PaneAgentKind kind)
{
    m_state.managerAgentKind = kind;
    // The user's remembered model for this kind wins, and one resolved from scores and catalogue
    // is the fallback. The picked flag is left alone, so automatic choices can call this method
    // too; pickManagerKind is the path for the user's own.
    m_state.managerModel =
        AgentModelOption::rememberedManagerModel(kind, m_modelCatalog, m_deps.defaults.get())
            .value_or(AgentModelOption::resolvedModel(kind, scores(), m_modelCatalog));
    emit changed();
}

void CreationController::pickManagerKind(PaneAgentKind kind)
{
    m_state.userPickedManagerKind = true;
    selectManagerKind(kind);
}

void CreationController::selectCreationAgentKind(PaneAgentKind kind)
{
    m_state.agentKind = kind;
    // The old model belongs to the old kind, so changing the kind replaces it as well.
    m_state.model = AgentModelOption::resolvedModel(kind, scores(), m_modelCatalog);
    emit changed();
}

void CreationController::selectMixedPreset()
{
    m_state.mixedPreset = true;
    emit changed();
}

void CreationController::selectSingleAgentPreset(PaneAgentKind kind)
{
    m_state.mixedPreset = false;
    // Set before the selections, whose signals let listeners read the form. The flag keeps later
    // automatic updates from replacing a manager kind that can still run.
    m_state.userPickedManagerKind = true;
    selectCreationAgentKind(kind);
    selectManagerKind(kind);
}

void CreationController::submitTeamForm()
{
    if (guideShown() || !m_deps.manager)
        return;
    if (!teamSubmitEnabled())
        return;
    // The readiness check takes time and the form stays editable. Sending this snapshot means the
    // team gets what was on the form at submit, not what was typed while the check ran.
    struct Captured
    {
        AgentsPageState form;
        bool remote;
        QStringList ordered;
    };
    const Captured captured{m_state, isRemote(), orderedAgentKindOptions()};
    m_gate.validate(teamKindsToCheck(), [this, captured] {
        // Fetched again because the manager may have gone while the gate was checking.
        CrewControlManager *manager = m_deps.manager;
        if (!manager)
            return;
        const AgentsPageState &form = captured.form;
        if (form.creationShape == Shape::Managerless) {
            // Group names become tmux window names: checked by the window-name rule, blank
            // meaning none.
            const QString name = form.project.trimmed();
            if (const auto refusal = CrewNamingRules::validateWindowName(name)) {
                // Clears the result of an earlier group spawn, so that it does not stand beside
                // the refusal of this name.
                manager->resetSpawnState(SpawnKind::Group);
                m_groupNameRefusal = LanguageManager::localized(*refusal);
                emit changed();
                return;
            }
            m_groupNameRefusal.reset();
            manager->createAgentGroup(form.groupCount, rawValue(form.agentKind),
                                      name.isEmpty() ? std::nullopt : std::optional(name));
            return;
        }
        // Remembered once an ordinary team has passed the gate, so selectManagerKind can offer the
        // same model for this kind next time.
        AgentModelOption::rememberManagerChoice(form.managerAgentKind, form.managerModel,
                                                m_deps.defaults.get());
        std::optional<QStringList> workerKinds;
        int size = form.workerCount;
        const QString directory = form.projectDirectory.trimmed();
        if (form.mixedPreset && !captured.remote) {
            // createTeam is called without a directory, so a mixed team with one takes the
            // createCrew route further down.
            if (directory.isEmpty()) {
                manager->createTeam(form.project, captured.ordered,
                                    form.firstTask.isEmpty() ? std::nullopt
                                                             : std::optional(form.firstTask),
                                    rawValue(form.managerAgentKind), form.managerModel);
                return;
            }
            workerKinds = captured.ordered;
            // A mixed team has one worker for each listed kind: with claude and codex listed the
            // size is 2, even if workerCount says 5.
            size = int(captured.ordered.size());
        } else if (form.agentKind != form.managerAgentKind) {
            // A claude manager with three codex workers gives codex three times. When manager and
            // workers share a kind the list stays absent.
            workerKinds = QStringList(form.workerCount, rawValue(form.agentKind));
        }
        // Tested again because another team spawn may have begun while the gate was checking.
        if (manager->spawnState().kind == CrewControlManager::SpawnState::Kind::Spawning)
            return;
        manager->createCrew(form.project, size, form.model,
                            form.firstTask.isEmpty() ? std::nullopt : std::optional(form.firstTask),
                            rawValue(form.managerAgentKind), form.managerModel, workerKinds,
                            directory.isEmpty() ? std::nullopt : std::optional(directory));
    });
}

void CreationController::confirmDirectory()
{
    if (m_deps.manager)
        m_deps.manager->confirmPendingDirectoryCreation();
}

void CreationController::dismissDirectoryConfirmation()
{
    if (m_deps.manager)
        m_deps.manager->dismissPendingDirectoryConfirmation();
}

void CreationController::setStandaloneAgentKind(PaneAgentKind kind)
{
    m_state.standaloneAgentKind = kind;
    // Lets useTargetAgentKinds keep this kind as long as the machine can run it.
    m_standaloneKindPicked = true;
    emit changed();
}

void CreationController::setStandaloneAgentRoot(const QString &root)
{
    m_state.standaloneAgentRoot = root;
    emit changed();
}

void CreationController::setStandaloneInitialPrompt(const QString &prompt)
{
    m_state.standaloneInitialPrompt = prompt;
    emit changed();
}

void CreationController::setShowMoreStandaloneAgents(bool shown)
{
    m_state.showMoreStandaloneAgents = shown;
    emit changed();
}

void CreationController::setShowStandalonePrompt(bool shown)
{
    m_state.showStandalonePrompt = shown;
    emit changed();
}

void CreationController::submitStandaloneAgent()
{
    if (!m_deps.manager || standaloneBusy())
        return;
    // Copied before the check for the same reason as the team form: later edits must not change
    // what is spawned.
    const QString kind = rawValue(m_state.standaloneAgentKind);
    const QString root = m_state.standaloneAgentRoot;
    const QString prompt = m_state.standaloneInitialPrompt;
    m_gate.validate({kind}, [this, kind, root, prompt] {
        if (m_deps.manager)
            m_deps.manager->spawnStandaloneAgent(kind, root, prompt);
    });
}

void CreationController::setPlainTerminalLabel(const QString &label)
{
    QString clamped = label;
    // Counting and cutting both go through CrewNamingRules, so they agree on what one character
    // is; QString's own length counts UTF-16 units.
    if (CrewNamingRules::characterCount(label) > CrewNamingRules::kMaxWindowNameLength)
        clamped = CrewNamingRules::leftCharacters(label, CrewNamingRules::kMaxWindowNameLength);
    // A cut label is drawn again even when the kept text did not change.
    if (clamped == m_state.plainTerminalLabel && clamped == label)
        return;
    m_state.plainTerminalLabel = clamped;
    emit changed();
}

void CreationController::submitPlainTerminal()
{
    // No agent is started, so the readiness gate is not involved.
    if (m_deps.manager)
        m_deps.manager->spawnPlainTerminal(m_state.plainTerminalLabel);
}

void CreationController::openTeamCreation()
{
    if (m_state.creationShape == Shape::Managerless)
        m_state.creationShape = Shape::Ordinary;
    if (m_deps.manager) {
        // Both states are cleared because the dialog serves teams and groups, and switching the
        // shape would otherwise bring up an old outcome.
        m_deps.manager->resetSpawnState(SpawnKind::Team);
        m_deps.manager->resetSpawnState(SpawnKind::Group);
    }
    m_groupNameRefusal.reset();
    setOverride(Dialog::Team, true);
    // The enablement settings are refreshed for this machine alone, as they do not govern a remote
    // one.
    if (m_deps.enablement && !isRemote())
        m_deps.enablement->refresh();
    // Neither load is waited for. The dialog opens with what is known, and each load signals when
    // it changes something; the second returns at once on this machine.
    loadScenarioTemplates();
    loadTargetAgentKinds();
    emit changed();
}

void CreationController::openStandaloneAgentCreation()
{
    if (m_deps.manager)
        m_deps.manager->resetSpawnState(SpawnKind::StandaloneAgent);
    const QSet<QString> usable = isRemote() || !m_deps.codingAgents
                                     ? QSet<QString>()
                                     : m_deps.codingAgents->usableIDs();
    m_state.standaloneAgentKind = AgentModelOption::preferredManagerKind(
        primaryStandaloneAgentKinds(), usable, scores(), m_deps.defaults.get());
    // Opening makes a fresh automatic choice, so a pick from an earlier visit no longer protects
    // the kind.
    m_standaloneKindPicked = false;
    // On another machine the kinds it was last heard to run apply at once; the fresh answer
    // follows.
    if (isRemote() && m_targetAgentKinds && m_targetAgentKinds->first == m_deps.machine->target())
        useTargetAgentKinds(m_targetAgentKinds->second);
    setOverride(Dialog::StandaloneAgent, true);
    loadTargetAgentKinds();
    emit changed();
}

void CreationController::openPlainTerminalCreation()
{
    if (m_deps.manager)
        m_deps.manager->resetSpawnState(SpawnKind::PlainTerminal);
    setOverride(Dialog::PlainTerminal, true);
    emit changed();
}

void CreationController::closeDialog(Dialog dialog)
{
    // Turned off ahead of setOverride, whose signal lets listeners read it.
    if (dialog == Dialog::Team)
        m_state.showsGuidedStarter = false;
    setOverride(dialog, false);
    if (dialog == Dialog::StandaloneAgent) {
        // The prompt belongs to one agent and is dropped on closing; the chosen root stays for the
        // next time.
        m_state.standaloneInitialPrompt.clear();
        if (m_deps.manager)
            m_deps.manager->resetSpawnState(SpawnKind::StandaloneAgent);
    }
    emit changed();
}

const std::optional<bool> &CreationController::manualOverride(Dialog dialog) const
{
    switch (dialog) {
    case Dialog::Team:
        return m_teamOverride;
    case Dialog::StandaloneAgent:
        return m_standaloneOverride;
    case Dialog::PlainTerminal:
        break;
    }
    return m_terminalOverride;
}

bool CreationController::isDialogShown(Dialog dialog) const
{
    // An explicit override wins over the spawn state in both directions, so a dialog the user
    // closed stays closed while its spawn is still running. Without one, a state other than Idle
    // shows the dialog, which keeps progress and failures visible.
    if (const std::optional<bool> &override = manualOverride(dialog))
        return *override;
    if (!m_deps.manager)
        return false;
    using Kind = CrewControlManager::SpawnState::Kind;
    switch (dialog) {
    case Dialog::Team:
        return activeSpawnState().kind != Kind::Idle;
    case Dialog::StandaloneAgent:
        return m_deps.manager->standaloneAgentSpawnState().kind != Kind::Idle;
    case Dialog::PlainTerminal:
        break;
    }
    return m_deps.manager->plainTerminalSpawnState().kind != Kind::Idle;
}

void CreationController::setOverride(Dialog dialog, std::optional<bool> value)
{
    std::optional<bool> &slot = dialog == Dialog::Team              ? m_teamOverride
                                : dialog == Dialog::StandaloneAgent ? m_standaloneOverride
                                                                    : m_terminalOverride;
    // Signals on a real change only, so repeated opening or closing does not wake listeners. An
    // absent value hands the decision back to the spawn state.
    if (slot == value)
        return;
    slot = value;
    emit dialogsChanged();
}

void CreationController::setModelCatalog(
    const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog)
{
    m_modelCatalog = catalog;
    emit changed();
}

QCoro::Task<> CreationController::loadTargetAgentKinds()
{
    const std::shared_ptr<bool> alive = m_alive;
    CrewControlManager *manager = m_deps.manager;
    if (!manager || !isRemote())
        co_return;
    // Kept to compare with the target after the wait.
    const MachineTarget asked = m_deps.machine->target();
    auto loading = manager->loadTargetAgentKinds();
    const std::optional<QStringList> runnable = co_await loading;
    // An answer for a machine that is no longer active is dropped, and a failed load keeps the
    // earlier answer.
    if (!*alive || !runnable || !m_deps.machine || m_deps.machine->target() != asked)
        co_return;
    // Stored together with its machine, so openStandaloneAgentCreation can apply it at once, but
    // just for that machine.
    m_targetAgentKinds = {asked, *runnable};
    useTargetAgentKinds(*runnable);
}

void CreationController::useTargetAgentKinds(const QStringList &runnable)
{
    const QList<PaneAgentKind> standalone = runnableOf(primaryStandaloneAgentKinds(), runnable);
    // The single agent form is handled apart from the team form: finding nothing to run here
    // leaves its kind alone and does not stop the update below.
    if (!standalone.isEmpty()) {
        if (const auto kind = kindTheMachineRuns(m_state.standaloneAgentKind, m_standaloneKindPicked,
                                                 standalone, scores(), m_deps.defaults.get())) {
            m_state.standaloneAgentKind = *kind;
            emit changed();
        }
    }
    const QList<PaneAgentKind> offered = runnableOf(m_state.agentKindOptions, runnable);
    // If the machine runs none of the offered kinds, the team selection stays as it is, since
    // first() needs an entry.
    if (offered.isEmpty())
        return;
    if (const auto kind = kindTheMachineRuns(m_state.managerAgentKind, m_state.userPickedManagerKind,
                                             offered, scores(), m_deps.defaults.get()))
        selectManagerKind(*kind);
    // A worker kind gives way only when it cannot run: with codex and claude offered, a machine
    // running claude alone changes a codex worker to claude.
    if (!offered.contains(m_state.agentKind))
        selectCreationAgentKind(offered.first());
}

void CreationController::handleTeamSpawnState(SpawnKind kind)
{
    CrewControlManager *manager = m_deps.manager;
    // Refers to the manager's live state, so it must not be read again after resetSpawnState
    // below. The manager needs no null test, because its own signals lead here.
    const CrewControlManager::SpawnState &spawn =
        kind == SpawnKind::Team ? manager->spawnState() : manager->groupSpawnState();
    if (spawn.kind == CrewControlManager::SpawnState::Kind::Done) {
        setOverride(Dialog::Team, false);
        m_state.firstTask.clear();
        // Read before the reset. A group has no manager and reports no team id, so teamCreated is
        // not emitted for it.
        const std::optional<QString> created =
            kind == SpawnKind::Team ? manager->lastCreatedCrewId() : std::nullopt;
        // Reset before teamCreated, so its listeners find the spawn state already cleared.
        manager->resetSpawnState(kind);
        if (created)
            emit teamCreated(*created);
    }
    emit changed();
    emit dialogsChanged();
}

} // namespace VaskelDesktop

#include "moc_CreationController.cpp"
