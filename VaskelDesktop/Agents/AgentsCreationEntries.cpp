#include "Agents/AgentsCreationEntries.h"

#include "Agents/AgentsPageHeader.h"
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

AgentsCreationEntries::AgentsCreationEntries(CrewControlView *page,
                                             ControlPlaneCore::ControlPlaneClient client,
                                             const QString &dataHome)
    : QObject(page), m_coding(std::make_unique<CodingAgentsStore>()),
      m_enablement(std::make_unique<AgentEnablementStore>(std::move(client), m_coding.get()))
{
    m_controller = std::make_unique<CreationController>(CreationController::Dependencies{
        .manager = &page->manager(),
        .codingAgents = m_coding.get(),
        .enablement = m_enablement.get(),
        .machine = &ActiveMachineStore::shared(),
        .defaults = DesktopIsolationCore::DesktopIsolation::defaults(),
        .homePath = QDir::homePath(),
        .starterJournal = dataHome + u"/macos/guided-starter-team.json"_s,
    });
    m_presenter = std::make_unique<CreationPresenter>(m_controller.get(), page);
    connect(m_controller.get(), &CreationController::dialogsChanged, page, [this, page] {
        page->setCreationFormsShown(
            m_controller->isDialogShown(CreationController::Dialog::Team),
            m_controller->isDialogShown(CreationController::Dialog::PlainTerminal));
    });
    // A team made by the guided starter opens its card, as one made by the team form does.
    connect(m_controller.get(), &CreationController::teamCreated, page,
            [page](const QString &crewId) { page->openTeamCard(crewId); });
    page->setCreationEntryPresenter(this);
}

AgentsCreationEntries::~AgentsCreationEntries() = default;

void AgentsCreationEntries::openTeamCreation(CrewControlView &, bool guided)
{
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
