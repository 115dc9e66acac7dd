/*
 * Ties one Agents page to its creation dialogs and keeps the agent kinds chosen in the forms
 * valid. When the page is shown, a coroutine refreshes the local agent settings and then loads the
 * model catalog. A settings change, a change of machine or the opening of the team form leads to
 * reconcileAgentKinds, which writes its picks back through the controller. The coroutine can
 * outlast this object, so it watches a shared flag that the destructor clears.
 */
#include "Agents/AgentsCreationEntries.h"

#include "Agents/AgentsPageHeader.h"
#include "Agents/AgentsPageRules.h"
#include "Agents/CreationController.h"
#include "Agents/CreationPresenter.h"
#include "Agents/CrewControlView.h"
#include "CodingAgents/AgentEnablementStore.h"
#include "CodingAgents/CodingAgentsStore.h"
#include "Machines/ActiveMachineStore.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDir>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

// The enablement store takes a raw pointer to the coding agents store, and the controller takes
// pointers to both. The declaration order of the members builds them in that order and destroys
// the users first.
AgentsCreationEntries::AgentsCreationEntries(CrewControlView *page,
                                             ControlPlaneCore::ControlPlaneClient client,
                                             const QString &dataHome)
    : QObject(page), m_coding(std::make_unique<CodingAgentsStore>()),
      m_enablement(std::make_unique<AgentEnablementStore>(std::move(client), m_coding.get()))
{
    // Connected before the controller's own handler, so the kinds are settled here first.
    connect(m_enablement.get(), &AgentEnablementStore::settingsChanged, this,
            &AgentsCreationEntries::reconcileAgentKinds);
    m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
        .manager = &page->manager(),
        .codingAgents = m_coding.get(),
        .enablement = m_enablement.get(),
        .machine = &page->machines(),
        .defaults = DesktopIsolationCore::DesktopIsolation::defaults(),
        .homePath = QDir::homePath(),
        .starterJournal = dataHome + u"/macos/guided-starter-team.json"_s,
        .state = &page->state(),
    });
    m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), page);
    connect(m_controller.get(), &CreationController::dialogsChanged, page, [this, page] {
        page->setCreationFormsShown(
            m_controller->isDialogShown(CreationController::Dialog::Team),
            m_controller->isDialogShown(CreationController::Dialog::PlainTerminal));
    });
    connect(m_controller.get(), &CreationController::teamCreated, page,
            [page](const QString &crewId) { page->openCreatedTeam(crewId); });
    // The enabled kinds change with the machine shown too; the team form checks them again
    // when it opens.
    connect(&page->machines(), &ActiveMachineStore::targetChanged, this,
            &AgentsCreationEntries::reconcileAgentKinds);
    // The signal also fires for other dialogs, so the earlier value is kept and only the step from
    // hidden to shown reconciles. If the terminal form opens while the team form is up, the kinds
    // picked there are not reconciled again.
    connect(m_controller.get(), &CreationController::dialogsChanged, this, [this] {
        const bool shown = m_controller->isDialogShown(CreationController::Dialog::Team);
        if (shown && !m_teamDialogShown)
            reconcileAgentKinds();
        m_teamDialogShown = shown;
    });
    // Installed last, because the presenter methods use the controller without a null test.
    page->setCreationEntryPresenter(this);
}

AgentsCreationEntries::~AgentsCreationEntries()
{
    *m_alive = false;
}

void AgentsCreationEntries::pageShown(CrewControlView &)
{
    // The returned task is dropped and the coroutine runs on by itself.
    loadCreationPrerequisites();
}

QCoro::Task<> AgentsCreationEntries::loadCreationPrerequisites()
{
    // This copy lives in the coroutine frame. After a wait the object may be gone, so the flag
    // must not be read through the member.
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_controller->isRemote()) {
        co_await m_enablement->refresh();
        if (!*alive)
            co_return;
        // Set only after the refresh has finished, so the selection comes from the refreshed
        // stores.
        m_controller->state().selectedCodingAgents = m_coding->usableIDs();
    }
    // Another machine's agent settings are not this machine's daemon's to tell: its kinds
    // stay as they are.
    CrewControlManager *manager = m_controller->manager();
    if (!manager)
        co_return;
    auto loading = manager->loadModelCatalog();
    const auto catalog = co_await loading;
    // The flag is tested before the controller is touched. A missing catalog leaves the one
    // already set in place.
    if (*alive && catalog)
        m_controller->setModelCatalog(catalog);
}

void AgentsCreationEntries::reconcileAgentKinds()
{
    // The settings signal is connected before the controller is built, so this can be reached
    // without one.
    if (!m_controller)
        return;
    const AgentsPageState &state = m_controller->state();
    const std::optional<AgentModelOption::Scores> scores =
        m_enablement->settings() ? m_enablement->settings()->agentScores : std::nullopt;
    const AgentsPageRules::KindSelection selection = AgentsPageRules::reconcileAgentKinds(
        state, m_controller->settingsAgentKinds(), m_controller->creatableAgentKinds(), scores,
        DesktopIsolationCore::DesktopIsolation::defaults().get());
    // Both picks were worked out before either is applied; an empty pick leaves that kind
    // unchanged.
    if (selection.worker)
        m_controller->selectCreationAgentKind(*selection.worker);
    if (selection.manager)
        m_controller->selectManagerKind(*selection.manager);
}

std::optional<QStringList> AgentsCreationEntries::addAgentKinds(CrewControlView &)
{
    const std::optional<AgentModelOption::Scores> scores =
        m_enablement->settings() ? m_enablement->settings()->agentScores : std::nullopt;
    return AgentsPageRules::addAgentKindOptions(m_controller->settingsAgentKinds(),
                                                m_controller->state().agentKindOptions, scores);
}

QWidget *AgentsCreationEntries::teamCardExtras(CrewControlView &, const QString &crewId)
{
    // Created without a parent, so the caller must place it in a widget that owns it.
    return new StarterHandoffButton(m_controller.get(), crewId);
}

void AgentsCreationEntries::openTeamCreation(CrewControlView &, bool guided)
{
    // The guided starter is for this machine only; a guided request while another machine is shown
    // opens the ordinary team form.
    if (guided && !m_controller->isRemote())
        m_controller->setGuidedStarterShown(true);
    else
        m_controller->openTeamCreation();
}

QWidget *AgentsCreationEntries::headerControls(CrewControlView &)
{
    return new CreateMenuButton(m_controller.get());
}

} // namespace VaskelDesktop

#include "moc_AgentsCreationEntries.cpp"
