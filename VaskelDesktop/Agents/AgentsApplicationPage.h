#pragma once

#include "Agents/CrewControlView.h"

#include <memory>

class QWidget;

namespace VaskelDesktop {

class AgentsCreationEntries;

/// Where the page's add form takes its kind from: the kinds the creation forms can make and the
/// daemon's agent scores once its agent settings are loaded, and the remembered manager kind.
CrewControlView::AddKindSource
addKindSourceOf(AgentsCreationEntries *entries,
                std::shared_ptr<DesktopIsolationCore::Defaults> defaults);

/// The Agents page as the application builds it: its crew control manager on this machine's
/// daemon and data home, following the active machine, the account and the relay settings,
/// with the relay client of the stored account token for other machines and the approval feed.
CrewControlView *makeApplicationAgentsPage(QWidget *parent = nullptr);

} // namespace VaskelDesktop
