#pragma once

#include "AgentModelOption.h"
#include "CrewRecords.h"

#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QList>
#include <QSet>
#include <QString>

#include <limits>
#include <optional>

namespace VaskelDesktop {

/// Where the Agents page's forms start: a plain state record the page reads and edits.
struct AgentsPageState
{
    enum class TeamCreationShape { Ordinary, Managerless };
    /// The width class of the team creation form: `Stacked` arranges its parts in a column,
    /// the others in a row.
    enum class CreationFormLayoutClass { Wide, Medium, Narrow, Stacked };

    static constexpr auto kLastManagerModelKeyPrefix = "crewCreate.lastManagerModel.";

    QSet<QString> selectedCodingAgents;
    bool validatingCreation = false;
    bool creationReadinessFailed = false;
    bool mixedPreset = true;
    QString project;
    QString projectDirectory;
    TeamCreationShape creationShape = TeamCreationShape::Ordinary;
    int groupCount = 2;
    int workerCount = 3;
    QString model = QStringLiteral("sonnet");
    QString firstTask;
    bool showsScenarioGoalEditor = false;
    QList<TerminalViewerCore::PaneAgentKind> agentKindOptions;
    TerminalViewerCore::PaneAgentKind agentKind = TerminalViewerCore::PaneAgentKind::Claude;
    TerminalViewerCore::PaneAgentKind managerAgentKind = TerminalViewerCore::PaneAgentKind::Claude;
    QString managerModel;
    bool managerProviderPopover = false;
    bool workerProviderPopover = false;
    bool userPickedManagerKind = false;
    bool showAgentDiagnostics = false;
    TerminalViewerCore::PaneAgentKind standaloneAgentKind =
        TerminalViewerCore::PaneAgentKind::Claude;
    QString standaloneAgentRoot;
    QString standaloneInitialPrompt;
    bool showMoreStandaloneAgents = false;
    bool showStandalonePrompt = false;
    QString searchText;
    double rosterContentWidth = std::numeric_limits<double>::infinity();
    std::optional<QString> hoveredCrewId;
    std::optional<CrewInfo> pendingRemove;
    std::optional<CrewInfo> pendingGroupClose;
    std::optional<CrewInfo> pendingGroupRename;
    std::optional<CrewInfo> pendingTeamRename;
    std::optional<CrewInfo> pendingAdd;
    int addCount = 1;
    QString addKind = QStringLiteral("claude");
    bool useWorktree = false;
    QString branchSlug;
    bool deleteBranch = false;
    QString customRoleText;
    QString groupRenameText;
    bool showsGuidedStarter = false;
    QString plainTerminalLabel;

    /// The kinds a new team may use, in the order the page offers them.
    static QList<TerminalViewerCore::PaneAgentKind> teamAgentKinds();
    /// The kinds a standalone agent may be, in order.
    static QList<TerminalViewerCore::PaneAgentKind> standaloneAgentKinds();
    /// The page's starting state: the preferred manager kind with its remembered model when
    /// that is one of the kind's choices, else the kind's default; the standalone agent in
    /// `homePath`.
    static AgentsPageState initial(const DesktopIsolationCore::Defaults *defaults,
                                   const QString &homePath);
    /// The class of a form `width` points wide; a width that is not a number is `Stacked`.
    static CreationFormLayoutClass creationFormLayoutClass(double width);
};

} // namespace VaskelDesktop
