#pragma once

#include "Agents/CreationEntryPresenter.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace VaskelDesktop {

class AgentEnablementStore;
class CodingAgentsStore;
class CreationController;
class CreationPresenter;

/// The creation dialogs of one Agents page: its create menu in the page header, and the team,
/// guided starter, standalone agent and terminal dialogs over the page's window, all driving
/// the page's crew control manager. A child of the page. Main thread.
class AgentsCreationEntries : public QObject, public CreationEntryPresenter
{
    Q_OBJECT

public:
    /// Installs itself on `page`; `client` reaches this machine's daemon for the agent settings,
    /// `dataHome` holds the starter's journal.
    AgentsCreationEntries(CrewControlView *page, ControlPlaneCore::ControlPlaneClient client,
                          const QString &dataHome);
    ~AgentsCreationEntries() override;

    void openTeamCreation(CrewControlView &page, bool guided) override;
    QWidget *headerControls(CrewControlView &page) override;
    void pageShown(CrewControlView &page) override;
    QWidget *teamCardExtras(CrewControlView &page, const QString &crewId) override;
    std::optional<QStringList> addAgentKinds(CrewControlView &page) override;
    CreationController *controller() const { return m_controller.get(); }
    AgentEnablementStore *enablement() const { return m_enablement.get(); }

    /// Readies the forms: on this machine the agent settings and the usable agents, then the
    /// models the daemon serves.
    QCoro::Task<> loadCreationPrerequisites();
    /// Keeps the form's worker and manager kinds among the enabled ones.
    void reconcileAgentKinds();

private:
    std::unique_ptr<CodingAgentsStore> m_coding;
    std::unique_ptr<AgentEnablementStore> m_enablement;
    std::unique_ptr<CreationController> m_controller;
    std::unique_ptr<CreationPresenter> m_presenter;
    bool m_teamDialogShown = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
