/*
 * Counts agents for the roster summary and provides two buttons that act through the creation
 * controller. The create button forwards each menu choice to the controller. The hand-off button
 * checks again after controller and manager changes whether it applies to its team, and hides
 * itself when it does not.
 */
#include "Agents/AgentsPageHeader.h"

#include "Agents/CreationController.h"
#include "Agents/CreationTexts.h"
#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"

#include <QHBoxLayout>

#include <QMenu>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

RosterCounts rosterCounts(const QList<CrewInfo> &crews)
{
    RosterCounts counts;
    for (const CrewInfo &crew : crews) {
        if (!crew.isAgentGroup && !crew.isLooseWindow)
            ++counts.agents;
        // The two tests are independent. A team with a working shell and an idle worker gives 2
        // agents, the manager and the worker, while the working list holds the shell. The
        // manager's own state is not looked at.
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
    // A click opens the menu at once; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(this);
    menu->setObjectName(u"crew-control-create-menu"_s);
    m_team = menu->addAction(LanguageManager::localized("crew.new_agent_team"));
    m_team->setObjectName(u"crew-control-create-team"_s);
    m_standalone = menu->addAction(fixedText(u"New Standalone Agent"_s, u"新建独立 Agent"_s));
    m_standalone->setObjectName(u"crew-control-create-standalone"_s);
    m_terminal = menu->addAction(LanguageManager::localized("macos.crew_control_view.new_terminal"));
    m_terminal->setObjectName(u"crew-control-create-terminal"_s);
    // The controller is the receiver, so it must not be null here, and these connections end when
    // it is destroyed.
    connect(m_team, &QAction::triggered, controller, &CreationController::openTeamCreation);
    connect(m_standalone, &QAction::triggered, controller,
            &CreationController::openStandaloneAgentCreation);
    connect(m_terminal, &QAction::triggered, controller,
            &CreationController::openPlainTerminalCreation);
    setMenu(menu);
}

StarterHandoffButton::StarterHandoffButton(CreationController *controller, QString crewId,
                                           QWidget *parent)
    : QWidget(parent), m_controller(controller), m_crewId(std::move(crewId))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 8);
    GlassButton::Style style{GlassButton::Kind::prominent};
    style.capsule = true;
    m_button = new GlassButton(QString(), style, this);
    // The team id in the name tells the buttons of different rows apart.
    m_button->setObjectName(u"guided-starter-open-manager-"_s + m_crewId);
    row->addWidget(m_button);
    row->addStretch();
    connect(m_button, &GlassButton::clicked, this, [this] {
        // The guarded pointer turns a click after the controller's destruction into a no-op.
        if (m_controller)
            m_controller->openStarterManager(m_crewId);
    });
    connect(controller, &CreationController::changed, this, &StarterHandoffButton::sync);
    if (CrewControlManager *manager = controller->manager()) {
        // The match can also change with the roster, its load state or the machine. The loop works
        // because the three signals have the same type.
        for (auto signal : {&CrewControlManager::crewsChanged, &CrewControlManager::loadStateChanged,
                            &CrewControlManager::rosterMachineChanged})
            connect(manager, signal, this, &StarterHandoffButton::sync);
    }
    // The signals report later changes only; without this call the button would start with an
    // empty label.
    sync();
}

void StarterHandoffButton::sync()
{
    const bool matches = m_controller && m_controller->starterHandoffMatches(m_crewId);
    setVisible(matches);
    // The ready record is dereferenced below, so the text is chosen only after a match has been
    // confirmed.
    if (!matches)
        return;
    m_button->setText(m_controller->starterReady()->hasSample
                          ? LanguageManager::localized("starter_team.check_sample_reply")
                          : LanguageManager::localized("starter_team.first_request"));
}

} // namespace VaskelDesktop

#include "moc_AgentsPageHeader.cpp"
