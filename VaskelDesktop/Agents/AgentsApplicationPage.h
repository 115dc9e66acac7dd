#pragma once

class QWidget;

namespace VaskelDesktop {

class CrewControlView;

/// The Agents page as the application builds it: its crew control manager on this machine's
/// daemon and data home, following the active machine, the account and the relay settings,
/// with the relay client of the stored account token for other machines and the approval feed.
CrewControlView *makeApplicationAgentsPage(QWidget *parent = nullptr);

} // namespace VaskelDesktop
