#include "Agents/AgentsPageHeader.h"

#include "Agents/CreationController.h"
#include "Agents/CreationTexts.h"
#include "SharedUI/LanguageManager.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

RosterCounts rosterCounts(const QList<CrewInfo> &crews)
{
    RosterCounts counts;
    for (const CrewInfo &crew : crews) {
        if (!crew.isAgentGroup && !crew.isLooseWindow)
            ++counts.agents;
        for (const CrewMember &member : crew.members) {
            if (member.role != u"shell"_s)
                ++counts.agents;
            if (member.state == u"working"_s || member.state == u"busy"_s)
                counts.working.append(member);
        }
    }
    return counts;
}

CreateMenuButton::CreateMenuButton(CreationController *controller, QWidget *parent)
    : QToolButton(parent), m_controller(controller)
{
    setObjectName(u"crew-control-create"_s);
    setText(u"+"_s);
    setToolTip(LanguageManager::localized("macos.agents.new_tooltip"));
    setAccessibleName(toolTip());
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(this);
    menu->setObjectName(u"crew-control-create-menu"_s);
    m_team = menu->addAction(LanguageManager::localized("crew.new_agent_team"));
    m_team->setObjectName(u"crew-control-create-team"_s);
    m_standalone = menu->addAction(fixedText(u"New Standalone Agent"_s, u"新建独立 Agent"_s));
    m_standalone->setObjectName(u"crew-control-create-standalone"_s);
    m_terminal = menu->addAction(LanguageManager::localized("macos.crew_control_view.new_terminal"));
    m_terminal->setObjectName(u"crew-control-create-terminal"_s);
    connect(m_team, &QAction::triggered, controller, &CreationController::openTeamCreation);
    connect(m_standalone, &QAction::triggered, controller,
            &CreationController::openStandaloneAgentCreation);
    connect(m_terminal, &QAction::triggered, controller,
            &CreationController::openPlainTerminalCreation);
    setMenu(menu);
}

} // namespace VaskelDesktop

#include "moc_AgentsPageHeader.cpp"
