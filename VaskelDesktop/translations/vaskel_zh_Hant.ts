<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hant">
<context>
    <name></name>
    <message id="Clear role">
        <source>Clear role</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Custom…">
        <source>Custom…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Manager status unknown; roster not current">
        <source>Manager status unknown; roster not current</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="No manager">
        <source>No manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Rename group">
        <source>Rename group</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Rename team">
        <source>Rename team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Specialization">
        <source>Specialization</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Team">
        <source>Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.">
        <source>Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Working members (activity, not send readiness)">
        <source>Working members (activity, not send readiness)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="attention.required">
        <source>Needs attention</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="board.page.attention">
        <source>Attention</source>
        <translation>需要關注</translation>
    </message>
    <message id="board.page.history">
        <source>History</source>
        <translation>歷史</translation>
    </message>
    <message id="board.page.progress">
        <source>In Progress</source>
        <translation>進行中</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>就緒</translation>
    </message>
    <message id="board.page.retry">
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="core.task.failed">
        <source>Task failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.close">
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.name_optional">
        <source>Name (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.current_process">
        <source>Running: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.more_actions">
        <source>More actions</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.needs_you">
        <source>Needs you</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.restart">
        <source>Restart</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.stopped">
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.add_confirm">
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.add_count">
        <source>Agents to add</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.add_kind">
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.close_terminal_message">
        <source>The terminal window and its shell are closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.close_terminal_title">
        <source>Close “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.context">
        <source>Context</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_group_message">
        <source>All %1 agents of the group are stopped and their window is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_group_title">
        <source>Close the group “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_message">
        <source>All %1 agents of the team are stopped and its panes are closed. Worktrees stay on disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_message_one">
        <source>The team&#x27;s manager is stopped and its pane is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_team_title">
        <source>Delete the team “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.add">
        <source>Add agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.delete">
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.recover_manager">
        <source>Recover manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.rename">
        <source>Rename group</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.stop_all">
        <source>Stop all tasks</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.release_branch">
        <source>Its worktree on branch %1 is removed; the branch is kept unless you delete it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.release_delete_branch">
        <source>Also delete the branch</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.release_message">
        <source>The agent is stopped and its pane is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.release_title">
        <source>Remove “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.specialized_count">
        <source>%1 specialized</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.stop_current_task">
        <source>Stop current task</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.use_worktree">
        <source>One agent in its own git worktree</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.confirm_title">
        <source>Delete the window “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.unavailable">
        <source>Leftover team windows could not be listed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.board.created_at">
        <source>Created %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.accessibility_summary">
        <source>%1, %2, %3 members</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.ceo_worker_cap_reached">
        <source>The CEO team has all the agents it can take.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.collapsed">
        <source>collapsed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.cross_device_approval_needed">
        <source>Approve this device on the other machine to see its teams.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.expanded">
        <source>expanded</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.manager_needs_approval">
        <source>Manager needs approval</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.manager_offline">
        <source>The manager is not running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.recover">
        <source>Recover</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.recovering">
        <source>Recovering…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.toggle_collapse">
        <source>Collapse the team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.toggle_expand">
        <source>Expand the team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.worker_cap_reached">
        <source>This team has all the agents it can take.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.cancel">
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.loading_roster">
        <source>Loading teams…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.reload_roster">
        <source>Reload teams</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_routing_section.save_custom_rules">
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_board_sheets.delete">
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.machine.offline">
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.settings.tab.agents">
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.storage.unavailable">
        <source>Unavailable</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.mac.body">
        <source>Start the daemon on this machine, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.mac.saved">
        <source>The daemon is not reachable; showing the last teams seen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.mac.title">
        <source>The daemon is not reachable</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.network.body">
        <source>Connect to a network, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.network.saved">
        <source>No network; showing the last teams seen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.network.title">
        <source>No network</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.reconnecting.body">
        <source>Waiting for the machine to answer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.reconnecting.saved">
        <source>Reconnecting; showing the last teams seen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.reconnecting.title">
        <source>Reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.relay.body">
        <source>Check your connection, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.relay.saved">
        <source>The relay is not reachable; showing the last teams seen.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.relay.title">
        <source>The relay is not reachable</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="personal_ceo.save">
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="qa-security">
        <source>qa-security</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.title">
        <source>Start with a guided team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.network.message">
        <source>Check that the daemon runs, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.newTeam">
        <source>New Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.search.empty">
        <source>Nothing matches “%1”</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.team.cached">
        <source>Showing saved teams; the last reload failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.team.empty.message">
        <source>Create a team on this machine to get started.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.team.empty.title">
        <source>No teams yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.team.error.title">
        <source>Teams could not be loaded</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.characters_error">
        <source>Brackets and punctuation marks are not allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.help">
        <source>Up to 40 characters, without brackets or punctuation marks.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.length_error">
        <source>Use 1 to 40 characters.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
