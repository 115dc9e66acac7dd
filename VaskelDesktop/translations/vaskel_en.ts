<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Answered">
        <source>Answered</source>
        <translation>Answered</translation>
    </message>
    <message id="Cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="Clear role">
        <source>Clear role</source>
        <translation>Clear role</translation>
    </message>
    <message id="Couldn’t update role">
        <source>Couldn’t update role</source>
        <translation>Couldn’t update role</translation>
    </message>
    <message id="Create Team">
        <source>Create Team</source>
        <translation>Create Team</translation>
    </message>
    <message id="Custom…">
        <source>Custom…</source>
        <translation>Custom…</translation>
    </message>
    <message id="Decrease">
        <source>Decrease</source>
        <translation>Decrease</translation>
    </message>
    <message id="Increase">
        <source>Increase</source>
        <translation>Increase</translation>
    </message>
    <message id="Manager">
        <source>Manager</source>
        <translation>Manager</translation>
    </message>
    <message id="Manager status unknown; roster not current">
        <source>Manager status unknown; roster not current</source>
        <translation>Manager status unknown; roster not current</translation>
    </message>
    <message id="No manager">
        <source>No manager</source>
        <translation>No manager</translation>
    </message>
    <message id="OK">
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message id="Pair">
        <source>Pair</source>
        <translation>Pair</translation>
    </message>
    <message id="Pair with Code">
        <source>Pair with Code</source>
        <translation>Pair with Code</translation>
    </message>
    <message id="Preparing dry-run preview…">
        <source>Preparing dry-run preview…</source>
        <translation>Preparing dry-run preview…</translation>
    </message>
    <message id="Recent answers">
        <source>Recent answers</source>
        <translation>Recent answers</translation>
    </message>
    <message id="Rename group">
        <source>Rename group</source>
        <translation>Rename group</translation>
    </message>
    <message id="Rename team">
        <source>Rename team</source>
        <translation>Rename team</translation>
    </message>
    <message id="Restart Daemon">
        <source>Restart Daemon</source>
        <translation>Restart Daemon</translation>
    </message>
    <message id="Specialization">
        <source>Specialization</source>
        <translation>Specialization</translation>
    </message>
    <message id="Stop and Quit">
        <source>Stop and Quit</source>
        <translation>Stop and Quit</translation>
    </message>
    <message id="Team">
        <source>Team</source>
        <translation>Team</translation>
    </message>
    <message id="Uninstall ">
        <source>Uninstall </source>
        <translation>Uninstall </translation>
    </message>
    <message id="Uninstalling with journal protection…">
        <source>Uninstalling with journal protection…</source>
        <translation>Uninstalling with journal protection…</translation>
    </message>
    <message id="Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.">
        <source>Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.</source>
        <translation>Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.</translation>
    </message>
    <message id="Vaskel Error">
        <source>Nelvar Error</source>
        <translation>Nelvar Error</translation>
    </message>
    <message id="Worker">
        <source>Worker</source>
        <translation>Worker</translation>
    </message>
    <message id="Working members (activity, not send readiness)">
        <source>Working members (activity, not send readiness)</source>
        <translation>Working members (activity, not send readiness)</translation>
    </message>
    <message id="agent_enablement.all">
        <source>All %1</source>
        <translation>All %1</translation>
    </message>
    <message id="agent_enablement.choose">
        <source>Choose an agent</source>
        <translation>Choose an agent</translation>
    </message>
    <message id="agent_enablement.confirm">
        <source>Use these agents</source>
        <translation>Use these agents</translation>
    </message>
    <message id="agent_enablement.confirm_hint">
        <source>Choose the coding agents your teams may use. You can change this later.</source>
        <translation>Choose the coding agents your teams may use. You can change this later.</translation>
    </message>
    <message id="agent_enablement.disabled">
        <source>Turned off</source>
        <translation>Turned off</translation>
    </message>
    <message id="agent_enablement.mixed">
        <source>Mixed</source>
        <translation>Mixed</translation>
    </message>
    <message id="agent_enablement.no_team_agents">
        <source>No coding agent that can join a team is turned on.</source>
        <translation>No coding agent that can join a team is turned on.</translation>
    </message>
    <message id="agent_enablement.preset">
        <source>Agents</source>
        <translation>Agents</translation>
    </message>
    <message id="agent_enablement.unavailable">
        <source>The coding agents of this computer could not be read.</source>
        <translation>The coding agents of this computer could not be read.</translation>
    </message>
    <message id="ai-engine.low">
        <source>Low quota</source>
        <translation>Low quota</translation>
    </message>
    <message id="approval.required">
        <source>Approval needed</source>
        <translation>Approval needed</translation>
    </message>
    <message id="attention.required">
        <source>Needs attention</source>
        <translation>Needs attention</translation>
    </message>
    <message id="board.page.attention">
        <source>Attention</source>
        <translation>Attention</translation>
    </message>
    <message id="board.page.history">
        <source>History</source>
        <translation>History</translation>
    </message>
    <message id="board.page.progress">
        <source>In Progress</source>
        <translation>In Progress</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message id="board.page.retry">
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message id="ceo.status.draft">
        <source>Draft</source>
        <translation>Draft</translation>
    </message>
    <message id="checking…">
        <source>Checking…</source>
        <translation>Checking…</translation>
    </message>
    <message id="checklist.action.chooseProjectFolder">
        <source>Choose Project Folder</source>
        <translation>Choose Project Folder</translation>
    </message>
    <message id="checklist.action.locateAgent">
        <source>Use This Agent</source>
        <translation>Use This Agent</translation>
    </message>
    <message id="checklist.row.agent.detail.locateNotExecutable">
        <source>The chosen file isn’t an executable program. Choose the agent’s command-line tool itself.</source>
        <translation>The chosen file isn’t an executable program. Choose the agent’s command-line tool itself.</translation>
    </message>
    <message id="coding_agents.checking">
        <source>Checking coding agents…</source>
        <translation>Checking coding agents…</translation>
    </message>
    <message id="coding_agents.partial_team">
        <source>The team was only partly created.</source>
        <translation>The team was only partly created.</translation>
    </message>
    <message id="coding_agents.refresh">
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="coding_agents.team_created">
        <source>Agent team created.</source>
        <translation>Agent team created.</translation>
    </message>
    <message id="core.task.failed">
        <source>Task failed</source>
        <translation>Task failed</translation>
    </message>
    <message id="core.task.queued">
        <source>Queued</source>
        <translation>Queued</translation>
    </message>
    <message id="crew.agent_count_format">
        <source>%1 agents</source>
        <translation>%1 agents</translation>
    </message>
    <message id="crew.agent_kind">
        <source>Agent</source>
        <translation>Agent</translation>
    </message>
    <message id="crew.close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="crew.create.dir_error.invalid_path">
        <source>The project folder path isn't valid.</source>
        <translation>The project folder path isn't valid.</translation>
    </message>
    <message id="crew.create.dir_error.not_a_directory">
        <source>The project path isn't a folder.</source>
        <translation>The project path isn't a folder.</translation>
    </message>
    <message id="crew.create.dir_missing.body">
        <source>The folder %1 doesn't exist. Create it and start the team there?</source>
        <translation>The folder %1 doesn't exist. Create it and start the team there?</translation>
    </message>
    <message id="crew.create.dir_missing.confirm">
        <source>Create Folder and Team</source>
        <translation>Create Folder and Team</translation>
    </message>
    <message id="crew.create.dir_missing.edit">
        <source>Change Folder</source>
        <translation>Change Folder</translation>
    </message>
    <message id="crew.create.dir_missing.title">
        <source>Folder not found</source>
        <translation>Folder not found</translation>
    </message>
    <message id="crew.groups.grow">
        <source>A team without a manager has 2, 4, 6 or 8 agents.</source>
        <translation>A team without a manager has 2, 4, 6 or 8 agents.</translation>
    </message>
    <message id="crew.model.removed_reselect">
        <source>Model no longer offered — choose another</source>
        <translation>Model no longer offered — choose another</translation>
    </message>
    <message id="crew.name_optional">
        <source>Name (optional)</source>
        <translation>Name (optional)</translation>
    </message>
    <message id="crew.new_agent_group.subtitle">
        <source>Agents of one kind side by side in one window, without a manager.</source>
        <translation>Agents of one kind side by side in one window, without a manager.</translation>
    </message>
    <message id="crew.new_agent_team">
        <source>New Agent Team</source>
        <translation>New Agent Team</translation>
    </message>
    <message id="daemon_identity_migration.title">
        <source>The daemon needs its permissions again</source>
        <translation>The daemon needs its permissions again</translation>
    </message>
    <message id="daemon_prompts.quit.active_agent_or_remote">
        <source>%1 has active agent or remote activity. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation>%1 has active agent or remote activity. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</translation>
    </message>
    <message id="daemon_prompts.quit.activity_unknown">
        <source>%1 could not verify whether panes are active. Quitting will stop the daemon and remote access to this Mac.</source>
        <translation>%1 could not verify whether panes are active. Quitting will stop the daemon and remote access to this Mac.</translation>
    </message>
    <message id="daemon_prompts.quit.open_panes.one">
        <source>%1 has %2 open pane. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation>%1 has %2 open pane. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</translation>
    </message>
    <message id="daemon_prompts.quit.open_panes.other">
        <source>%1 has %2 open panes. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation>%1 has %2 open panes. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</translation>
    </message>
    <message id="daemon_prompts.restart.binary_missing">
        <source>Could not restart the %1 daemon: binary not found at %2.

Please download the latest %1 AppImage.</source>
        <translation>Could not restart the %1 daemon: binary not found at %2.

Please download the latest %1 AppImage.</translation>
    </message>
    <message id="daemon_prompts.rollback_pin.clear_failed">
        <source>%1 could not clear the daemon rollback pin at %2/%3.

%4</source>
        <translation>%1 could not clear the daemon rollback pin at %2/%3.

%4</translation>
    </message>
    <message id="daemon_prompts.start.binary_missing">
        <source>Could not start the %1 daemon: binary not found at %2.

Please reinstall %3.</source>
        <translation>Could not start the %1 daemon: binary not found at %2.

Please reinstall %3.</translation>
    </message>
    <message id="daemon_provision_failure.body">
        <source>Download a fresh copy of Nelvar to get a verified daemon.</source>
        <translation>Download a fresh copy of Nelvar to get a verified daemon.</translation>
    </message>
    <message id="daemon_provision_failure.download">
        <source>Download Nelvar</source>
        <translation>Download Nelvar</translation>
    </message>
    <message id="daemon_provision_failure.restart.body">
        <source>Restart the daemon to apply the update.</source>
        <translation>Restart the daemon to apply the update.</translation>
    </message>
    <message id="daemon_provision_failure.restart.manual">
        <source>Restart the daemon, or download a fresh copy of Nelvar if this keeps happening.</source>
        <translation>Restart the daemon, or download a fresh copy of Nelvar if this keeps happening.</translation>
    </message>
    <message id="daemon_provision_failure.title.not_running">
        <source>Nelvar's daemon is not running</source>
        <translation>Nelvar's daemon is not running</translation>
    </message>
    <message id="daemon_provision_failure.title.previous_daemon_restored">
        <source>Nelvar restored the previous daemon</source>
        <translation>Nelvar restored the previous daemon</translation>
    </message>
    <message id="daemon_provision_failure.title.running_daemon_kept">
        <source>Nelvar kept the running daemon</source>
        <translation>Nelvar kept the running daemon</translation>
    </message>
    <message id="data_home.conflict.body">
        <source>Both folders below hold data, so neither was moved. This launch goes on with the previous daemon. Keep the folder you want, move the other one away, then open the app again.</source>
        <translation>Both folders below hold data, so neither was moved. This launch goes on with the previous daemon. Keep the folder you want, move the other one away, then open the app again.</translation>
    </message>
    <message id="data_home.conflict.title">
        <source>Two data folders found</source>
        <translation>Two data folders found</translation>
    </message>
    <message id="data_home.failed">
        <source>Moving your data into its new folder failed. Try again, or close this window to go on with the previous daemon and your data where it is.</source>
        <translation>Moving your data into its new folder failed. Try again, or close this window to go on with the previous daemon and your data where it is.</translation>
    </message>
    <message id="data_home.failed.title">
        <source>Your data could not be moved</source>
        <translation>Your data could not be moved</translation>
    </message>
    <message id="data_home.migrating">
        <source>Your data is being moved into its new folder. This takes a moment.</source>
        <translation>Your data is being moved into its new folder. This takes a moment.</translation>
    </message>
    <message id="data_home.migrating.title">
        <source>Moving your data</source>
        <translation>Moving your data</translation>
    </message>
    <message id="data_home.retry">
        <source>Try Again</source>
        <translation>Try Again</translation>
    </message>
    <message id="data_home.show_finder">
        <source>Show in File Manager</source>
        <translation>Show in File Manager</translation>
    </message>
    <message id="dispatch.status.exited">
        <source>Exited</source>
        <translation>Exited</translation>
    </message>
    <message id="dispatch.status.received">
        <source>Received</source>
        <translation>Received</translation>
    </message>
    <message id="macos.account_sign_in_page.sign_in">
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message id="macos.agent.current_process">
        <source>Running %1</source>
        <translation>Running %1</translation>
    </message>
    <message id="macos.agent.idle">
        <source>Idle</source>
        <translation>Idle</translation>
    </message>
    <message id="macos.agent.manager_restore_requested">
        <source>Asked the daemon to restore the manager.</source>
        <translation>Asked the daemon to restore the manager.</translation>
    </message>
    <message id="macos.agent.more_actions">
        <source>More actions</source>
        <translation>More actions</translation>
    </message>
    <message id="macos.agent.needs_you">
        <source>Needs you</source>
        <translation>Needs you</translation>
    </message>
    <message id="macos.agent.restart">
        <source>Restart</source>
        <translation>Restart</translation>
    </message>
    <message id="macos.agent.restart_unavailable">
        <source>This agent can't be restarted from here.</source>
        <translation>This agent can't be restarted from here.</translation>
    </message>
    <message id="macos.agent.running">
        <source>Running</source>
        <translation>Running</translation>
    </message>
    <message id="macos.agent.status_unknown">
        <source>Status unknown</source>
        <translation>Status unknown</translation>
    </message>
    <message id="macos.agent.stopped">
        <source>Stopped</source>
        <translation>Stopped</translation>
    </message>
    <message id="macos.agent.worker_index">
        <source>Worker %1</source>
        <translation>Worker %1</translation>
    </message>
    <message id="macos.agent_ask.badge_accessibility">
        <source>%1 open questions</source>
        <translation>%1 open questions</translation>
    </message>
    <message id="macos.agent_ask.dismiss">
        <source>Dismiss</source>
        <translation>Dismiss</translation>
    </message>
    <message id="macos.agent_ask.dismiss_all">
        <source>Dismiss all</source>
        <translation>Dismiss all</translation>
    </message>
    <message id="macos.agent_ask.next">
        <source>Next</source>
        <translation>Next</translation>
    </message>
    <message id="macos.agent_ask.no_options">
        <source>This question has no options to choose from.</source>
        <translation>This question has no options to choose from.</translation>
    </message>
    <message id="macos.agent_ask.open_from_inbox">
        <source>Open the waiting agent question</source>
        <translation>Open the waiting agent question</translation>
    </message>
    <message id="macos.agent_ask.open_pane">
        <source>Open the asking pane</source>
        <translation>Open the asking pane</translation>
    </message>
    <message id="macos.agent_ask.option_hint">
        <source>Option %1</source>
        <translation>Option %1</translation>
    </message>
    <message id="macos.agent_ask.page">
        <source>Question %1 of %2</source>
        <translation>Question %1 of %2</translation>
    </message>
    <message id="macos.agent_ask.previous">
        <source>Previous</source>
        <translation>Previous</translation>
    </message>
    <message id="macos.agent_ask.recommended">
        <source>Recommended</source>
        <translation>Recommended</translation>
    </message>
    <message id="macos.agent_ask.retry_hint">
        <source>Click to send it again</source>
        <translation>Click to send it again</translation>
    </message>
    <message id="macos.agent_ask.retry_title">
        <source>The answer didn't go through</source>
        <translation>The answer didn't go through</translation>
    </message>
    <message id="macos.agent_ask.submit_all">
        <source>Submit</source>
        <translation>Submit</translation>
    </message>
    <message id="macos.agent_ask.title">
        <source>Agent question</source>
        <translation>Agent question</translation>
    </message>
    <message id="macos.agents.add_count">
        <source>Count</source>
        <translation>Count</translation>
    </message>
    <message id="macos.agents.add_member">
        <source>Add agents</source>
        <translation>Add agents</translation>
    </message>
    <message id="macos.agents.branch_dirty">
        <source>The worktree has uncommitted changes, so it was kept.</source>
        <translation>The worktree has uncommitted changes, so it was kept.</translation>
    </message>
    <message id="macos.agents.branch_duplicate">
        <source>That branch is already checked out in another worktree.</source>
        <translation>That branch is already checked out in another worktree.</translation>
    </message>
    <message id="macos.agents.branch_exists">
        <source>A branch with that name already exists.</source>
        <translation>A branch with that name already exists.</translation>
    </message>
    <message id="macos.agents.branch_invalid">
        <source>That isn't a valid branch name.</source>
        <translation>That isn't a valid branch name.</translation>
    </message>
    <message id="macos.agents.branch_local_only">
        <source>Worktree branches can only be made on This Mac.</source>
        <translation>Worktree branches can only be made on This Mac.</translation>
    </message>
    <message id="macos.agents.branch_slug">
        <source>Branch name</source>
        <translation>Branch name</translation>
    </message>
    <message id="macos.agents.branch_slug_help">
        <source>The agent works on branch crew/%1.</source>
        <translation>The agent works on branch crew/%1.</translation>
    </message>
    <message id="macos.agents.branch_started">
        <source>Started an agent on branch crew/%1.</source>
        <translation>Started an agent on branch crew/%1.</translation>
    </message>
    <message id="macos.agents.branch_unmerged_kept">
        <source>The branch isn't merged, so it was kept.</source>
        <translation>The branch isn't merged, so it was kept.</translation>
    </message>
    <message id="macos.agents.close_terminal_message">
        <source>The terminal window and its shell are closed.</source>
        <translation>The terminal window and its shell are closed.</translation>
    </message>
    <message id="macos.agents.close_terminal_title">
        <source>Close “%1”?</source>
        <translation>Close “%1”?</translation>
    </message>
    <message id="macos.agents.context">
        <source>Context</source>
        <translation>Context</translation>
    </message>
    <message id="macos.agents.delete_group_message">
        <source>All %1 agents of the group are stopped and their window is closed.</source>
        <translation>All %1 agents of the group are stopped and their window is closed.</translation>
    </message>
    <message id="macos.agents.delete_group_title">
        <source>Close the group “%1”?</source>
        <translation>Close the group “%1”?</translation>
    </message>
    <message id="macos.agents.delete_message">
        <source>All %1 agents of the team are stopped and its panes are closed. Worktrees stay on disk.</source>
        <translation>All %1 agents of the team are stopped and its panes are closed. Worktrees stay on disk.</translation>
    </message>
    <message id="macos.agents.delete_message_one">
        <source>The team's manager is stopped and its pane is closed.</source>
        <translation>The team's manager is stopped and its pane is closed.</translation>
    </message>
    <message id="macos.agents.delete_team_title">
        <source>Delete the team “%1”?</source>
        <translation>Delete the team “%1”?</translation>
    </message>
    <message id="macos.agents.manager_suffix">
        <source>manager</source>
        <translation>manager</translation>
    </message>
    <message id="macos.agents.member_removed">
        <source>Removed the member.</source>
        <translation>Removed the member.</translation>
    </message>
    <message id="macos.agents.menu.actions">
        <source>Actions</source>
        <translation>Actions</translation>
    </message>
    <message id="macos.agents.menu.add">
        <source>Add agents</source>
        <translation>Add agents</translation>
    </message>
    <message id="macos.agents.menu.delete">
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message id="macos.agents.menu.recover_manager">
        <source>Recover manager</source>
        <translation>Recover manager</translation>
    </message>
    <message id="macos.agents.menu.rename">
        <source>Rename group</source>
        <translation>Rename group</translation>
    </message>
    <message id="macos.agents.menu.stop_all">
        <source>Stop all tasks</source>
        <translation>Stop all tasks</translation>
    </message>
    <message id="macos.agents.new_tooltip">
        <source>Create a team, an agent or a terminal</source>
        <translation>Create a team, an agent or a terminal</translation>
    </message>
    <message id="macos.agents.open_terminal">
        <source>Open Terminal</source>
        <translation>Open Terminal</translation>
    </message>
    <message id="macos.agents.remove_also_branch">
        <source>Also delete the branch</source>
        <translation>Also delete the branch</translation>
    </message>
    <message id="macos.agents.remove_member">
        <source>Remove member</source>
        <translation>Remove member</translation>
    </message>
    <message id="macos.agents.remove_member_message_plain">
        <source>The agent is stopped and its pane is closed.</source>
        <translation>The agent is stopped and its pane is closed.</translation>
    </message>
    <message id="macos.agents.remove_member_title">
        <source>Remove %1 from the team?</source>
        <translation>Remove %1 from the team?</translation>
    </message>
    <message id="macos.agents.remove_message_branch">
        <source>The agent is stopped and its worktree on branch %1 is removed. The branch is kept unless you delete it too.</source>
        <translation>The agent is stopped and its worktree on branch %1 is removed. The branch is kept unless you delete it too.</translation>
    </message>
    <message id="macos.agents.roster_counts">
        <source>%1 teams · %2 agents</source>
        <translation>%1 teams · %2 agents</translation>
    </message>
    <message id="macos.agents.search_hint">
        <source>Search teams and agents</source>
        <translation>Search teams and agents</translation>
    </message>
    <message id="macos.agents.shell_label">
        <source>Shell</source>
        <translation>Shell</translation>
    </message>
    <message id="macos.agents.specialized_count">
        <source>%1 specialized</source>
        <translation>%1 specialized</translation>
    </message>
    <message id="macos.agents.stop_current_task">
        <source>Stop current task</source>
        <translation>Stop current task</translation>
    </message>
    <message id="macos.agents.this_mac_name">
        <source>On %1</source>
        <translation>On %1</translation>
    </message>
    <message id="macos.agents.windows.changed">
        <source>The team windows changed. Look at the list again before removing one.</source>
        <translation>The team windows changed. Look at the list again before removing one.</translation>
    </message>
    <message id="macos.agents.windows.confirm_close">
        <source>This closes the window and its %1 running agents.</source>
        <translation>This closes the window and its %1 running agents.</translation>
    </message>
    <message id="macos.agents.windows.confirm_disband">
        <source>This removes the team and stops its %1 running agents.</source>
        <translation>This removes the team and stops its %1 running agents.</translation>
    </message>
    <message id="macos.agents.windows.confirm_title">
        <source>Delete the window “%1”?</source>
        <translation>Delete the window “%1”?</translation>
    </message>
    <message id="macos.agents.windows.missing_info">
        <source>Missing team info</source>
        <translation>Missing team info</translation>
    </message>
    <message id="macos.agents.windows.not_running">
        <source>Not running</source>
        <translation>Not running</translation>
    </message>
    <message id="macos.agents.windows.remove_failed">
        <source>Couldn't remove the window.</source>
        <translation>Couldn't remove the window.</translation>
    </message>
    <message id="macos.agents.windows.removed">
        <source>Removed the window %1.</source>
        <translation>Removed the window %1.</translation>
    </message>
    <message id="macos.agents.windows.target">
        <source>%1 · %2 panes</source>
        <translation>%1 · %2 panes</translation>
    </message>
    <message id="macos.agents.windows.terminal">
        <source>Terminal</source>
        <translation>Terminal</translation>
    </message>
    <message id="macos.agents.windows.unavailable">
        <source>Leftover team windows could not be listed.</source>
        <translation>Leftover team windows could not be listed.</translation>
    </message>
    <message id="macos.agents.windows.unknown">
        <source>Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message id="macos.agents.work_in_worktree">
        <source>Work in its own git worktree</source>
        <translation>Work in its own git worktree</translation>
    </message>
    <message id="macos.agents.working_count">
        <source>%1 working</source>
        <translation>%1 working</translation>
    </message>
    <message id="macos.approval_card_view.dismiss_stays_live_in_the_terminal_on_your">
        <source>Dismiss (stays live in the terminal / on your phone)</source>
        <translation>Dismiss (stays live in the terminal / on your phone)</translation>
    </message>
    <message id="macos.approval_card_view.send_return">
        <source>Send (Return)</source>
        <translation>Send (Return)</translation>
    </message>
    <message id="macos.approval_card_view.this_agent_is_waiting_on_you_reply_below">
        <source>This agent is waiting on you — reply below, or answer from your phone.</source>
        <translation>This agent is waiting on you — reply below, or answer from your phone.</translation>
    </message>
    <message id="macos.approval_card_view.type_your_reply">
        <source>Type your reply…</source>
        <translation>Type your reply…</translation>
    </message>
    <message id="macos.board.created_at">
        <source>Created %1</source>
        <translation>Created %1</translation>
    </message>
    <message id="macos.common.dismiss">
        <source>Dismiss</source>
        <translation>Dismiss</translation>
    </message>
    <message id="macos.composer.delivery.confirmed">
        <source>Delivered</source>
        <translation>Delivered</translation>
    </message>
    <message id="macos.composer.delivery.queued">
        <source>Queued</source>
        <translation>Queued</translation>
    </message>
    <message id="macos.composer.delivery.refused">
        <source>Refused</source>
        <translation>Refused</translation>
    </message>
    <message id="macos.composer.delivery.unknown">
        <source>Sending…</source>
        <translation>Sending…</translation>
    </message>
    <message id="macos.composer.placeholder">
        <source>Message the pane…</source>
        <translation>Message the pane…</translation>
    </message>
    <message id="macos.composer.send">
        <source>Send</source>
        <translation>Send</translation>
    </message>
    <message id="macos.creation.first_task">
        <source>First task</source>
        <translation>First task</translation>
    </message>
    <message id="macos.crew.accessibility_summary">
        <source>%1, %2, %3 members</source>
        <translation>%1, %2, %3 members</translation>
    </message>
    <message id="macos.crew.ceo_worker_cap_reached">
        <source>The CEO team takes at most 3 agents.</source>
        <translation>The CEO team takes at most 3 agents.</translation>
    </message>
    <message id="macos.crew.collapsed">
        <source>collapsed</source>
        <translation>collapsed</translation>
    </message>
    <message id="macos.crew.create.directory_help">
        <source>The agents work in this folder. Leave it empty for the default folder.</source>
        <translation>The agents work in this folder. Leave it empty for the default folder.</translation>
    </message>
    <message id="macos.crew.create.directory_label">
        <source>Folder</source>
        <translation>Folder</translation>
    </message>
    <message id="macos.crew.create.directory_placeholder">
        <source>/path/to/project or ~/project</source>
        <translation>/path/to/project or ~/project</translation>
    </message>
    <message id="macos.crew.cross_device_approval_needed">
        <source>Approve this device on the other machine to see its teams.</source>
        <translation>Approve this device on the other machine to see its teams.</translation>
    </message>
    <message id="macos.crew.expanded">
        <source>expanded</source>
        <translation>expanded</translation>
    </message>
    <message id="macos.crew.manager_needs_approval">
        <source>Manager needs approval</source>
        <translation>Manager needs approval</translation>
    </message>
    <message id="macos.crew.manager_offline">
        <source>The manager is not running.</source>
        <translation>The manager is not running.</translation>
    </message>
    <message id="macos.crew.recover">
        <source>Recover</source>
        <translation>Recover</translation>
    </message>
    <message id="macos.crew.recover_failed">
        <source>Couldn't recover the manager</source>
        <translation>Couldn't recover the manager</translation>
    </message>
    <message id="macos.crew.recover_started">
        <source>Recovering the manager…</source>
        <translation>Recovering the manager…</translation>
    </message>
    <message id="macos.crew.recovering">
        <source>Recovering…</source>
        <translation>Recovering…</translation>
    </message>
    <message id="macos.crew.toggle_collapse">
        <source>Collapse the team</source>
        <translation>Collapse the team</translation>
    </message>
    <message id="macos.crew.toggle_expand">
        <source>Expand the team</source>
        <translation>Expand the team</translation>
    </message>
    <message id="macos.crew.worker_cap_reached">
        <source>This team has as many agents as it can take.</source>
        <translation>This team has as many agents as it can take.</translation>
    </message>
    <message id="macos.crew_control_view.add_agents">
        <source>Add agents</source>
        <translation>Add agents</translation>
    </message>
    <message id="macos.crew_control_view.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="macos.crew_control_view.e_g_vaskel">
        <source>e.g. shop</source>
        <translation>e.g. shop</translation>
    </message>
    <message id="macos.crew_control_view.loading_roster">
        <source>Loading teams…</source>
        <translation>Loading teams…</translation>
    </message>
    <message id="macos.crew_control_view.new_terminal">
        <source>New Terminal</source>
        <translation>New Terminal</translation>
    </message>
    <message id="macos.crew_control_view.optional_e_g_scratch">
        <source>Optional, e.g. scratch</source>
        <translation>Optional, e.g. scratch</translation>
    </message>
    <message id="macos.crew_control_view.optional_seeds_the_manager">
        <source>Optional — handed to the manager first</source>
        <translation>Optional — handed to the manager first</translation>
    </message>
    <message id="macos.crew_control_view.reload_roster">
        <source>Reload teams</source>
        <translation>Reload teams</translation>
    </message>
    <message id="macos.crew_routing_section.save_custom_rules">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="macos.inbox_view.refresh">
        <source>Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="macos.launch_at_login_section.launch_at_login_2">
        <source>Launch at login</source>
        <translation>Launch at login</translation>
    </message>
    <message id="macos.launch_at_login_section.vaskel_opens_in_the_menu_bar_after_a">
        <source>Nelvar opens in the menu bar after a restart, so your phone can always reach this Mac.</source>
        <translation>Nelvar opens in the menu bar after a restart, so your phone can always reach this Mac.</translation>
    </message>
    <message id="macos.launch_location_guard.couldn_t_move_vaskel">
        <source>Couldn't Move Nelvar</source>
        <translation>Couldn't Move Nelvar</translation>
    </message>
    <message id="macos.launch_location_guard.move_vaskel_to_applications">
        <source>Move Nelvar to %1?</source>
        <translation>Move Nelvar to %1?</translation>
    </message>
    <message id="macos.launch_redirect.message">
        <source>This copy of Nelvar is older than the installed one. Open the installed copy so updates and the background service keep working.</source>
        <translation>This copy of Nelvar is older than the installed one. Open the installed copy so updates and the background service keep working.</translation>
    </message>
    <message id="macos.launch_redirect.open_current">
        <source>Open Installed Copy</source>
        <translation>Open Installed Copy</translation>
    </message>
    <message id="macos.launch_redirect.quit">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="macos.launch_redirect.title">
        <source>A Newer Nelvar Is Installed</source>
        <translation>A Newer Nelvar Is Installed</translation>
    </message>
    <message id="macos.local_servers.label_placeholder">
        <source>Label</source>
        <translation>Label</translation>
    </message>
    <message id="macos.local_upload.attached_named">
        <source>Attached %1</source>
        <translation>Attached %1</translation>
    </message>
    <message id="macos.local_upload.copying_named">
        <source>Copying %1…</source>
        <translation>Copying %1…</translation>
    </message>
    <message id="macos.local_upload.failed">
        <source>Attachment failed: %1</source>
        <translation>Attachment failed: %1</translation>
    </message>
    <message id="macos.local_upload.not_inserted_pane_changed">
        <source>Uploaded, but not inserted: the selected pane changed.</source>
        <translation>Uploaded, but not inserted: the selected pane changed.</translation>
    </message>
    <message id="macos.local_upload.uploading_named">
        <source>Uploading %1…</source>
        <translation>Uploading %1…</translation>
    </message>
    <message id="macos.mac_board_sheets.delete">
        <source>Delete</source>
        <translation>Delete</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.first_frame_delayed">
        <source>The terminal has not drawn its first frame yet.</source>
        <translation>The terminal has not drawn its first frame yet.</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.live">
        <source>Live</source>
        <translation>Live</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.reconnect">
        <source>Reconnect</source>
        <translation>Reconnect</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.retry_attach">
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.scroll_back_to_latest">
        <source>%1 lines above · Back to latest</source>
        <translation>%1 lines above · Back to latest</translation>
    </message>
    <message id="macos.mac_real_terminal_surface.scroll_back_to_latest_help">
        <source>Scroll to the latest output</source>
        <translation>Scroll to the latest output</translation>
    </message>
    <message id="macos.mac_takeover_chrome.another_device_has_control">
        <source>Another device has control</source>
        <translation>Another device has control</translation>
    </message>
    <message id="macos.mac_takeover_chrome.keep_watching">
        <source>Keep Watching</source>
        <translation>Keep Watching</translation>
    </message>
    <message id="macos.mac_takeover_chrome.read_only">
        <source>Read-only</source>
        <translation>Read-only</translation>
    </message>
    <message id="macos.mac_takeover_chrome.taking_over">
        <source>Taking over…</source>
        <translation>Taking over…</translation>
    </message>
    <message id="macos.mac_takeover_chrome.you_have_control">
        <source>You have control of this terminal</source>
        <translation>You have control of this terminal</translation>
    </message>
    <message id="macos.mac_terminal_wallpaper_storage.vaskel_cannot_start_safely">
        <source>VaskelDesktop cannot start safely</source>
        <translation>VaskelDesktop cannot start safely</translation>
    </message>
    <message id="macos.machine.offline">
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message id="macos.machine.unnamed">
        <source>Unnamed Mac</source>
        <translation>Unnamed Mac</translation>
    </message>
    <message id="macos.machine_switcher_menu.empty">
        <source>No other Macs on your account</source>
        <translation>No other Macs on your account</translation>
    </message>
    <message id="macos.machine_switcher_menu.failed">
        <source>Couldn’t load your Macs</source>
        <translation>Couldn’t load your Macs</translation>
    </message>
    <message id="macos.machine_switcher_menu.loading">
        <source>Loading your Macs…</source>
        <translation>Loading your Macs…</translation>
    </message>
    <message id="macos.machine_switcher_menu.mac_removed">
        <source>That Mac is no longer on your account.</source>
        <translation>That Mac is no longer on your account.</translation>
    </message>
    <message id="macos.machine_switcher_menu.refresh_failed">
        <source>Couldn’t check your Macs. Try again.</source>
        <translation>Couldn’t check your Macs. Try again.</translation>
    </message>
    <message id="macos.machine_switcher_menu.this_mac">
        <source>This Mac</source>
        <translation>This Mac</translation>
    </message>
    <message id="macos.menu.check_for_updates">
        <source>Check for Updates…</source>
        <translation>Check for Updates…</translation>
    </message>
    <message id="macos.menu.daemon_stopped">
        <source>Daemon stopped</source>
        <translation>Daemon stopped</translation>
    </message>
    <message id="macos.menu.fda_detail">
        <source>Choose your project folder so agents can read it.</source>
        <translation>Choose your project folder so agents can read it.</translation>
    </message>
    <message id="macos.menu.fix_permissions">
        <source>Fix Permissions</source>
        <translation>Fix Permissions</translation>
    </message>
    <message id="macos.menu.no_agent_detail">
        <source>Install a coding agent's command-line tool to start agents.</source>
        <translation>Install a coding agent's command-line tool to start agents.</translation>
    </message>
    <message id="macos.menu.no_tmux_detail">
        <source>Install tmux so the daemon can open terminals.</source>
        <translation>Install tmux so the daemon can open terminals.</translation>
    </message>
    <message id="macos.menu.not_paired">
        <source>Not paired</source>
        <translation>Not paired</translation>
    </message>
    <message id="macos.menu.open">
        <source>Open %1</source>
        <translation>Open %1</translation>
    </message>
    <message id="macos.menu.pair">
        <source>Pair</source>
        <translation>Pair</translation>
    </message>
    <message id="macos.menu.pair_detail">
        <source>Pair a phone to reach your agents from anywhere.</source>
        <translation>Pair a phone to reach your agents from anywhere.</translation>
    </message>
    <message id="macos.menu.pair_device">
        <source>Pair with Code…</source>
        <translation>Pair with Code…</translation>
    </message>
    <message id="macos.menu.permission_missing">
        <source>Permission missing</source>
        <translation>Permission missing</translation>
    </message>
    <message id="macos.menu.permission_reset">
        <source>An update reset a permission. Grant it again.</source>
        <translation>An update reset a permission. Grant it again.</translation>
    </message>
    <message id="macos.menu.provision_detail">
        <source>The daemon couldn't be installed. Reinstall the app to repair it.</source>
        <translation>The daemon couldn't be installed. Reinstall the app to repair it.</translation>
    </message>
    <message id="macos.menu.reinstall">
        <source>Reinstall</source>
        <translation>Reinstall</translation>
    </message>
    <message id="macos.menu.resume_updates">
        <source>Resume Updates</source>
        <translation>Resume Updates</translation>
    </message>
    <message id="macos.menu.rollback">
        <source>Daemon updates are paused after a rollback.</source>
        <translation>Daemon updates are paused after a rollback.</translation>
    </message>
    <message id="macos.menu.set_up">
        <source>Set Up</source>
        <translation>Set Up</translation>
    </message>
    <message id="macos.menu.settings">
        <source>Settings…</source>
        <translation>Settings…</translation>
    </message>
    <message id="macos.menu.start">
        <source>Start Daemon</source>
        <translation>Start Daemon</translation>
    </message>
    <message id="macos.menu.stop_confirm">
        <source>Stop the %1 daemon and quit?</source>
        <translation>Stop the %1 daemon and quit?</translation>
    </message>
    <message id="macos.menu.stopped_detail">
        <source>The daemon isn't running. Start it to run your agents.</source>
        <translation>The daemon isn't running. Start it to run your agents.</translation>
    </message>
    <message id="macos.menu.update_available">
        <source>Update to %1</source>
        <translation>Update to %1</translation>
    </message>
    <message id="macos.menu.update_available_short">
        <source>Update available</source>
        <translation>Update available</translation>
    </message>
    <message id="macos.menu_content.checking_account">
        <source>Checking account…</source>
        <translation>Checking account…</translation>
    </message>
    <message id="macos.pane_status.needs_you">
        <source>Needs you</source>
        <translation>Needs you</translation>
    </message>
    <message id="macos.phone_discovery.aha.dismiss">
        <source>Dismiss</source>
        <translation>Dismiss</translation>
    </message>
    <message id="macos.phone_discovery.aha.message">
        <source>Your agents keep working while you're away. Follow them from your phone.</source>
        <translation>Your agents keep working while you're away. Follow them from your phone.</translation>
    </message>
    <message id="macos.phone_discovery.connect_phone">
        <source>Connect phone</source>
        <translation>Connect phone</translation>
    </message>
    <message id="macos.role.manager">
        <source>Manager</source>
        <translation>Manager</translation>
    </message>
    <message id="macos.settings.tab.agents">
        <source>Agents</source>
        <translation>Agents</translation>
    </message>
    <message id="macos.settings_view.settings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="macos.sidebar.account">
        <source>Account</source>
        <translation>Account</translation>
    </message>
    <message id="macos.sidebar.account-board">
        <source>Board</source>
        <translation>Board</translation>
    </message>
    <message id="macos.sidebar.active_team">
        <source>Active team</source>
        <translation>Active team</translation>
    </message>
    <message id="macos.sidebar.activity">
        <source>Activity</source>
        <translation>Activity</translation>
    </message>
    <message id="macos.sidebar.add_agent">
        <source>Add agent</source>
        <translation>Add agent</translation>
    </message>
    <message id="macos.sidebar.ai-engine-hub">
        <source>AI Engine Hub</source>
        <translation>AI Engine Hub</translation>
    </message>
    <message id="macos.sidebar.clear_filter">
        <source>Clear filter</source>
        <translation>Clear filter</translation>
    </message>
    <message id="macos.sidebar.collapse">
        <source>Collapse sidebar</source>
        <translation>Collapse sidebar</translation>
    </message>
    <message id="macos.sidebar.crew-control">
        <source>Team</source>
        <translation>Team</translation>
    </message>
    <message id="macos.sidebar.devices">
        <source>Devices</source>
        <translation>Devices</translation>
    </message>
    <message id="macos.sidebar.expand">
        <source>Expand sidebar</source>
        <translation>Expand sidebar</translation>
    </message>
    <message id="macos.sidebar.find_pane">
        <source>Find pane</source>
        <translation>Find pane</translation>
    </message>
    <message id="macos.sidebar.group_title_count">
        <source>%1, %2 panes</source>
        <translation>%1, %2 panes</translation>
    </message>
    <message id="macos.sidebar.hide_teams">
        <source>Hide teams</source>
        <translation>Hide teams</translation>
    </message>
    <message id="macos.sidebar.inbox">
        <source>Inbox</source>
        <translation>Inbox</translation>
    </message>
    <message id="macos.sidebar.local-servers">
        <source>Local Servers</source>
        <translation>Local Servers</translation>
    </message>
    <message id="macos.sidebar.online">
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message id="macos.sidebar.open_questions">
        <source>%1 open questions</source>
        <translation>%1 open questions</translation>
    </message>
    <message id="macos.sidebar.paneIdChip.accessibility">
        <source>Pane %1</source>
        <translation>Pane %1</translation>
    </message>
    <message id="macos.sidebar.paneWindowChip.accessibility">
        <source>Window %1</source>
        <translation>Window %1</translation>
    </message>
    <message id="macos.sidebar.running_count">
        <source>%1 running</source>
        <translation>%1 running</translation>
    </message>
    <message id="macos.sidebar.settings">
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message id="macos.sidebar.setup-status">
        <source>Get started</source>
        <translation>Get started</translation>
    </message>
    <message id="macos.sidebar.show_teams">
        <source>Show teams</source>
        <translation>Show teams</translation>
    </message>
    <message id="macos.sidebar.sign_in">
        <source>Sign In</source>
        <translation>Sign In</translation>
    </message>
    <message id="macos.sidebar.sign_out_confirm">
        <source>Sign out of this account?</source>
        <translation>Sign out of this account?</translation>
    </message>
    <message id="macos.sidebar.skills">
        <source>Skills</source>
        <translation>Skills</translation>
    </message>
    <message id="macos.sidebar.teams">
        <source>Teams</source>
        <translation>Teams</translation>
    </message>
    <message id="macos.sidebar.terminal-viewer">
        <source>Terminal</source>
        <translation>Terminal</translation>
    </message>
    <message id="macos.sidebar.this_mac">
        <source>This computer</source>
        <translation>This computer</translation>
    </message>
    <message id="macos.sidebar.toggle">
        <source>Toggle Sidebar</source>
        <translation>Toggle Sidebar</translation>
    </message>
    <message id="macos.sidebar.toggle_teams_width">
        <source>Toggle Teams Width</source>
        <translation>Toggle Teams Width</translation>
    </message>
    <message id="macos.sidebar.work">
        <source>Work</source>
        <translation>Work</translation>
    </message>
    <message id="macos.status_poller.open_the_vaskel_ios_app_settings_pair_a">
        <source>On your phone, open the app's Settings, choose Pair a Computer and type the code it shows here.</source>
        <translation>On your phone, open the app's Settings, choose Pair a Computer and type the code it shows here.</translation>
    </message>
    <message id="macos.status_poller.pairing_code_label">
        <source>Pairing code</source>
        <translation>Pairing code</translation>
    </message>
    <message id="macos.status_poller.vaskel_daemon_identity_was_upgraded">
        <source>Nelvar's daemon identity was upgraded</source>
        <translation>Nelvar's daemon identity was upgraded</translation>
    </message>
    <message id="macos.storage.unavailable">
        <source>Unavailable</source>
        <translation>Unavailable</translation>
    </message>
    <message id="macos.surface_launcher.sign_out">
        <source>Sign Out</source>
        <translation>Sign Out</translation>
    </message>
    <message id="macos.surface_launcher.surface_launcher">
        <source>Pages</source>
        <translation>Pages</translation>
    </message>
    <message id="macos.surface_launcher.this_mac_keeps_working_locally_you_ll_just">
        <source>This computer keeps working locally. You'll just stop seeing your other machines and phone until you sign in again.</source>
        <translation>This computer keeps working locally. You'll just stop seeing your other machines and phone until you sign in again.</translation>
    </message>
    <message id="macos.terminal.header.checking_local_connection">
        <source>Checking the local connection…</source>
        <translation>Checking the local connection…</translation>
    </message>
    <message id="macos.terminal.header.connecting_daemon">
        <source>Connecting to the terminal…</source>
        <translation>Connecting to the terminal…</translation>
    </message>
    <message id="macos.terminal.header.reconnecting_daemon">
        <source>Reconnecting to the terminal…</source>
        <translation>Reconnecting to the terminal…</translation>
    </message>
    <message id="macos.terminal_drop.attach_file">
        <source>Attach files</source>
        <translation>Attach files</translation>
    </message>
    <message id="macos.terminal_drop.attach_image">
        <source>Attach images</source>
        <translation>Attach images</translation>
    </message>
    <message id="macos.terminal_drop.error.delivery_failed">
        <source>The file could not be delivered to the pane.</source>
        <translation>The file could not be delivered to the pane.</translation>
    </message>
    <message id="macos.terminal_drop.error.input_unavailable">
        <source>The pane takes no input now.</source>
        <translation>The pane takes no input now.</translation>
    </message>
    <message id="macos.terminal_drop.error.pane_changed">
        <source>The pane changed before the file was ready.</source>
        <translation>The pane changed before the file was ready.</translation>
    </message>
    <message id="macos.terminal_drop.error.too_large">
        <source>The file is %1, over the %2 upload limit.</source>
        <translation>The file is %1, over the %2 upload limit.</translation>
    </message>
    <message id="macos.terminal_drop.inserted">
        <source>Inserted %1</source>
        <translation>Inserted %1</translation>
    </message>
    <message id="macos.terminal_paste.error.image_unwritable">
        <source>The pasted image could not be saved.</source>
        <translation>The pasted image could not be saved.</translation>
    </message>
    <message id="macos.terminal_viewer_window.checking_connection">
        <source>Checking the connection…</source>
        <translation>Checking the connection…</translation>
    </message>
    <message id="macos.terminal_viewer_window.close_pane">
        <source>Stop showing this pane</source>
        <translation>Stop showing this pane</translation>
    </message>
    <message id="macos.terminal_viewer_window.closed_title">
        <source>The terminal was closed</source>
        <translation>The terminal was closed</translation>
    </message>
    <message id="macos.terminal_viewer_window.connected">
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message id="macos.terminal_viewer_window.connecting">
        <source>Connecting…</source>
        <translation>Connecting…</translation>
    </message>
    <message id="macos.terminal_viewer_window.create_an_agent_team">
        <source>Create an agent team</source>
        <translation>Create an agent team</translation>
    </message>
    <message id="macos.terminal_viewer_window.create_your_first_agent_team_to_get_started">
        <source>Create your first agent team to get started.</source>
        <translation>Create your first agent team to get started.</translation>
    </message>
    <message id="macos.terminal_viewer_window.detached_title">
        <source>This pane is no longer mirrored here</source>
        <translation>This pane is no longer mirrored here</translation>
    </message>
    <message id="macos.terminal_viewer_window.mirror_again">
        <source>Mirror Again</source>
        <translation>Mirror Again</translation>
    </message>
    <message id="macos.terminal_viewer_window.no_sessions_yet">
        <source>No sessions yet</source>
        <translation>No sessions yet</translation>
    </message>
    <message id="macos.terminal_viewer_window.open_terminal">
        <source>Open a New Terminal</source>
        <translation>Open a New Terminal</translation>
    </message>
    <message id="macos.terminal_viewer_window.pane_ended">
        <source>This pane has ended.</source>
        <translation>This pane has ended.</translation>
    </message>
    <message id="macos.terminal_viewer_window.reaching_the_vaskel_daemon">
        <source>Reaching the daemon on this computer…</source>
        <translation>Reaching the daemon on this computer…</translation>
    </message>
    <message id="macos.terminal_viewer_window.reconnecting">
        <source>Reconnecting…</source>
        <translation>Reconnecting…</translation>
    </message>
    <message id="macos.terminal_viewer_window.resize_sidebar">
        <source>Resize sidebar</source>
        <translation>Resize sidebar</translation>
    </message>
    <message id="macos.terminal_viewer_window.select_a_pane">
        <source>Select a pane</source>
        <translation>Select a pane</translation>
    </message>
    <message id="macos.terminal_viewer_window.switch_machine">
        <source>Switch machine</source>
        <translation>Switch machine</translation>
    </message>
    <message id="macos.tmux.session_count.many">
        <source>%1$d sessions</source>
        <translation>%1$d sessions</translation>
    </message>
    <message id="macos.tmux.session_count.one">
        <source>%1$d session</source>
        <translation>%1$d session</translation>
    </message>
    <message id="macos.tmux_source_header_control.reading_from">
        <source>Reading from</source>
        <translation>Reading from</translation>
    </message>
    <message id="macos.tmux_source_header_control.recommended">
        <source>Recommended</source>
        <translation>Recommended</translation>
    </message>
    <message id="macos.tmux_source_header_control.terminal_source">
        <source>Terminal Source</source>
        <translation>Terminal Source</translation>
    </message>
    <message id="macos.tmux_source_header_control.use_my_own_tmux">
        <source>Use My Own Tmux</source>
        <translation>Use My Own Tmux</translation>
    </message>
    <message id="macos.tmux_source_header_control.vaskel_will_show_and_control_every_session_on">
        <source>Nelvar will show and control every session on this tmux server.</source>
        <translation>Nelvar will show and control every session on this tmux server.</translation>
    </message>
    <message id="macos.tmux_source_header_control.which_tmux_server_vaskel_reads_from_applies_instantly">
        <source>Which tmux server Nelvar reads from — applies instantly.</source>
        <translation>Which tmux server Nelvar reads from — applies instantly.</translation>
    </message>
    <message id="macos.uninstall_section.confirm_uninstall">
        <source>Confirm uninstall…</source>
        <translation>Confirm uninstall…</translation>
    </message>
    <message id="macos.uninstall_section.manual_tcc">
        <source>Manual TCC</source>
        <translation>Manual TCC</translation>
    </message>
    <message id="macos.uninstall_section.none">
        <source>None</source>
        <translation>None</translation>
    </message>
    <message id="macos.uninstall_section.not_fully_removed">
        <source>Not fully removed</source>
        <translation>Not fully removed</translation>
    </message>
    <message id="macos.uninstall_section.off_by_default_removes_local_pairing_tokens_messages">
        <source>Off by default. Removes local pairing tokens, messages, diagnostics, and logs. It does not delete your remote account.</source>
        <translation>Off by default. Removes local pairing tokens, messages, diagnostics, and logs. It does not delete your remote account.</translation>
    </message>
    <message id="macos.uninstall_section.only_the_exact_items_in_will_remove_are">
        <source>Only the exact items in Will remove are changed. Retained items stay untouched. macOS privacy grants still require manual removal.</source>
        <translation>Only the exact items in Will remove are changed. Retained items stay untouched. macOS privacy grants still require manual removal.</translation>
    </message>
    <message id="macos.uninstall_section.preview_exact_manifest_proven_changes_before_anything_is">
        <source>Preview exact manifest-proven changes before anything is removed.</source>
        <translation>Preview exact manifest-proven changes before anything is removed.</translation>
    </message>
    <message id="macos.uninstall_section.preview_uninstall">
        <source>Preview uninstall</source>
        <translation>Preview uninstall</translation>
    </message>
    <message id="macos.uninstall_section.remove_local_data">
        <source>Remove local data</source>
        <translation>Remove local data</translation>
    </message>
    <message id="macos.uninstall_section.retry_uninstall">
        <source>Retry uninstall</source>
        <translation>Retry uninstall</translation>
    </message>
    <message id="macos.uninstall_section.uninstall_stopped_safely">
        <source>Uninstall stopped safely</source>
        <translation>Uninstall stopped safely</translation>
    </message>
    <message id="macos.uninstall_section.uninstall_vaskel">
        <source>Uninstall Nelvar</source>
        <translation>Uninstall Nelvar</translation>
    </message>
    <message id="macos.uninstall_section.vaskel_cannot_remove_these_macos_privacy_grants_the">
        <source>Nelvar cannot remove these macOS privacy grants. The Mac is not fully clean until you remove both manually.</source>
        <translation>Nelvar cannot remove these macOS privacy grants. The Mac is not fully clean until you remove both manually.</translation>
    </message>
    <message id="macos.uninstall_section.vaskel_runtime_was_retained_so_any_remaining_hooks">
        <source>Nelvar runtime was retained so any remaining hooks still resolve. Retry resumes from the journal.</source>
        <translation>Nelvar runtime was retained so any remaining hooks still resolve. Retry resumes from the journal.</translation>
    </message>
    <message id="macos.update_installer.install_update">
        <source>Install update?</source>
        <translation>Install update?</translation>
    </message>
    <message id="macos.update_installer.vaskel_will_download_and_install_the_update_the">
        <source>The update will be downloaded and installed. The app restarts when it is done.</source>
        <translation>The update will be downloaded and installed. The app restarts when it is done.</translation>
    </message>
    <message id="macos.update_stage.checking">
        <source>Checking for updates…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message id="macos.update_stage.downloading">
        <source>Downloading…</source>
        <translation>Downloading…</translation>
    </message>
    <message id="macos.update_stage.failed">
        <source>Update failed</source>
        <translation>Update failed</translation>
    </message>
    <message id="macos.update_stage.idle">
        <source>Idle</source>
        <translation>Idle</translation>
    </message>
    <message id="macos.update_stage.installing">
        <source>Installing…</source>
        <translation>Installing…</translation>
    </message>
    <message id="macos.update_stage.restarting">
        <source>Restarting…</source>
        <translation>Restarting…</translation>
    </message>
    <message id="macos.update_stage.up_to_date">
        <source>Up to date</source>
        <translation>Up to date</translation>
    </message>
    <message id="macos.update_stage.verifying">
        <source>Verifying…</source>
        <translation>Verifying…</translation>
    </message>
    <message id="macos.vaskel_desktop_app.new_terminal">
        <source>New Terminal</source>
        <translation>New Terminal</translation>
    </message>
    <message id="mainWindow.page.placeholder">
        <source>This page is on its way.</source>
        <translation>This page is on its way.</translation>
    </message>
    <message id="managed_owner.delivery_refused">
        <source>The message was refused and not delivered.</source>
        <translation>The message was refused and not delivered.</translation>
    </message>
    <message id="managed_owner.delivery_unknown">
        <source>Delivery could not be confirmed.</source>
        <translation>Delivery could not be confirmed.</translation>
    </message>
    <message id="menu.quit">
        <source>Quit %1</source>
        <translation>Quit %1</translation>
    </message>
    <message id="model.notReported">
        <source>Model not reported</source>
        <translation>Model not reported</translation>
    </message>
    <message id="offline.daemon.body">
        <source>The local daemon isn't answering. Start it to see your agents.</source>
        <translation>The local daemon isn't answering. Start it to see your agents.</translation>
    </message>
    <message id="offline.mac.body">
        <source>The daemon of this machine isn't answering. Start it from the status menu, then retry.</source>
        <translation>The daemon of this machine isn't answering. Start it from the status menu, then retry.</translation>
    </message>
    <message id="offline.mac.saved">
        <source>The daemon isn't reachable — showing saved data.</source>
        <translation>The daemon isn't reachable — showing saved data.</translation>
    </message>
    <message id="offline.mac.title">
        <source>The daemon isn't reachable</source>
        <translation>The daemon isn't reachable</translation>
    </message>
    <message id="offline.network.body">
        <source>This computer has no network connection. Reconnect to see live data.</source>
        <translation>This computer has no network connection. Reconnect to see live data.</translation>
    </message>
    <message id="offline.network.saved">
        <source>Offline — showing saved data.</source>
        <translation>Offline — showing saved data.</translation>
    </message>
    <message id="offline.network.title">
        <source>You're offline</source>
        <translation>You're offline</translation>
    </message>
    <message id="offline.picker.saved">
        <source>Saved</source>
        <translation>Saved</translation>
    </message>
    <message id="offline.reconnecting.body">
        <source>Checking whether this machine can be reached.</source>
        <translation>Checking whether this machine can be reached.</translation>
    </message>
    <message id="offline.reconnecting.saved">
        <source>Reconnecting — showing saved data.</source>
        <translation>Reconnecting — showing saved data.</translation>
    </message>
    <message id="offline.reconnecting.title">
        <source>Reconnecting…</source>
        <translation>Reconnecting…</translation>
    </message>
    <message id="offline.relay.body">
        <source>The relay isn't answering. Check your connection or sign in again, then retry.</source>
        <translation>The relay isn't answering. Check your connection or sign in again, then retry.</translation>
    </message>
    <message id="offline.relay.saved">
        <source>The relay isn't reachable — showing saved data.</source>
        <translation>The relay isn't reachable — showing saved data.</translation>
    </message>
    <message id="offline.relay.title">
        <source>The relay isn't reachable</source>
        <translation>The relay isn't reachable</translation>
    </message>
    <message id="openInbox">
        <source>Open Inbox</source>
        <translation>Open Inbox</translation>
    </message>
    <message id="owner.entry.unread_count">
        <source>%1 unread</source>
        <translation>%1 unread</translation>
    </message>
    <message id="personal_ceo.save">
        <source>Save</source>
        <translation>Save</translation>
    </message>
    <message id="qa-security">
        <source>qa-security</source>
        <translation>qa-security</translation>
    </message>
    <message id="setup.pairCode.consumed">
        <source>This pairing code was already used. Ask your phone for a new one.</source>
        <translation>This pairing code was already used. Ask your phone for a new one.</translation>
    </message>
    <message id="setup.pairCode.expired">
        <source>This pairing code has expired. Ask your phone for a new one and try again.</source>
        <translation>This pairing code has expired. Ask your phone for a new one and try again.</translation>
    </message>
    <message id="setup.pairCode.regionMismatch">
        <source>This pairing code belongs to the relay of the other region. Switch the relay in Settings and try again.</source>
        <translation>This pairing code belongs to the relay of the other region. Switch the relay in Settings and try again.</translation>
    </message>
    <message id="setup.pairCode.unrecognized">
        <source>This pairing code was not recognised. Check the code on your phone and type it again.</source>
        <translation>This pairing code was not recognised. Check the code on your phone and type it again.</translation>
    </message>
    <message id="setup.state.in_progress">
        <source>Working…</source>
        <translation>Working…</translation>
    </message>
    <message id="setup.tmux.descriptor_missing">
        <source>The terminal engine is not included in this build. Install a current release.</source>
        <translation>The terminal engine is not included in this build. Install a current release.</translation>
    </message>
    <message id="setup.tmux.installing">
        <source>Installing the terminal engine…</source>
        <translation>Installing the terminal engine…</translation>
    </message>
    <message id="setup.tmux.isolated">
        <source>Terminal engine setup is disabled: this is an isolated instance.</source>
        <translation>Terminal engine setup is disabled: this is an isolated instance.</translation>
    </message>
    <message id="setup.tmux.provision_failed">
        <source>Terminal engine setup failed. Retry, or install a current release.</source>
        <translation>Terminal engine setup failed. Retry, or install a current release.</translation>
    </message>
    <message id="setup_actions.error.corrupt_file">
        <source>The file “%1” couldn’t be opened because it isn’t in the correct format.</source>
        <translation>The file “%1” couldn’t be opened because it isn’t in the correct format.</translation>
    </message>
    <message id="setup_actions.error.create_folder_failed">
        <source>The folder “%1” couldn’t be created.</source>
        <translation>The folder “%1” couldn’t be created.</translation>
    </message>
    <message id="setup_actions.error.not_json">
        <source>The file “%1” isn’t valid JSON: %2</source>
        <translation>The file “%1” isn’t valid JSON: %2</translation>
    </message>
    <message id="setup_actions.error.read_failed">
        <source>The file “%1” couldn’t be read: %2</source>
        <translation>The file “%1” couldn’t be read: %2</translation>
    </message>
    <message id="setup_actions.error.write_failed">
        <source>The file “%1” couldn’t be saved in the folder “%2”: %3</source>
        <translation>The file “%1” couldn’t be saved in the folder “%2”: %3</translation>
    </message>
    <message id="starter_team.check_sample_reply">
        <source>Check the sample reply</source>
        <translation>Check the sample reply</translation>
    </message>
    <message id="starter_team.first_request">
        <source>Send the first request</source>
        <translation>Send the first request</translation>
    </message>
    <message id="starter_team.no_ready_agent">
        <source>No ready coding agent: install the agent or sign in to it, then try again.</source>
        <translation>No ready coding agent: install the agent or sign in to it, then try again.</translation>
    </message>
    <message id="starter_team.pending">
        <source>The team is still starting. Press Retry to check on it.</source>
        <translation>The team is still starting. Press Retry to check on it.</translation>
    </message>
    <message id="starter_team.progress">
        <source>Starting the team…</source>
        <translation>Starting the team…</translation>
    </message>
    <message id="starter_team.project">
        <source>Starter team</source>
        <translation>Starter team</translation>
    </message>
    <message id="starter_team.project_invalid">
        <source>Use a name of at most 40 characters without special characters.</source>
        <translation>Use a name of at most 40 characters without special characters.</translation>
    </message>
    <message id="starter_team.project_label">
        <source>Project</source>
        <translation>Project</translation>
    </message>
    <message id="starter_team.sample">
        <source>Include a text-only sample task</source>
        <translation>Include a text-only sample task</translation>
    </message>
    <message id="starter_team.source_changed">
        <source>The tmux source changed since this team was prepared.</source>
        <translation>The tmux source changed since this team was prepared.</translation>
    </message>
    <message id="starter_team.start">
        <source>Start Team</source>
        <translation>Start Team</translation>
    </message>
    <message id="starter_team.subtitle">
        <source>A manager and one worker of a ready coding agent, in a fresh scratch folder.</source>
        <translation>A manager and one worker of a ready coding agent, in a fresh scratch folder.</translation>
    </message>
    <message id="starter_team.title">
        <source>Start with a guided team</source>
        <translation>Start with a guided team</translation>
    </message>
    <message id="starter_team.unconfirmed">
        <source>The daemon did not confirm the team. Press Retry to ask again.</source>
        <translation>The daemon did not confirm the team. Press Retry to ask again.</translation>
    </message>
    <message id="state.needsYou">
        <source>Needs you</source>
        <translation>Needs you</translation>
    </message>
    <message id="states.network.message">
        <source>Check that the daemon runs, then try again.</source>
        <translation>Check that the daemon runs, then try again.</translation>
    </message>
    <message id="states.newTeam">
        <source>New Team</source>
        <translation>New Team</translation>
    </message>
    <message id="states.search.empty">
        <source>Nothing matches “%1”</source>
        <translation>Nothing matches “%1”</translation>
    </message>
    <message id="states.team.cached">
        <source>Showing saved teams; the last reload failed.</source>
        <translation>Showing saved teams; the last reload failed.</translation>
    </message>
    <message id="states.team.empty.message">
        <source>Create a team on this machine to get started.</source>
        <translation>Create a team on this machine to get started.</translation>
    </message>
    <message id="states.team.empty.title">
        <source>No teams yet</source>
        <translation>No teams yet</translation>
    </message>
    <message id="states.team.error.title">
        <source>Teams could not be loaded</source>
        <translation>Teams could not be loaded</translation>
    </message>
    <message id="states.terminal.empty.message">
        <source>Create a team to run agents in panes here.</source>
        <translation>Create a team to run agents in panes here.</translation>
    </message>
    <message id="states.terminal.empty.title">
        <source>No panes yet</source>
        <translation>No panes yet</translation>
    </message>
    <message id="states.terminal.error.message">
        <source>This pane's terminal is no longer running. Retry to reload the pane list, or pick another pane.</source>
        <translation>This pane's terminal is no longer running. Retry to reload the pane list, or pick another pane.</translation>
    </message>
    <message id="states.terminal.error.title">
        <source>The terminal stopped</source>
        <translation>The terminal stopped</translation>
    </message>
    <message id="states.terminal.service.message">
        <source>Start the service to see your agents' panes here.</source>
        <translation>Start the service to see your agents' panes here.</translation>
    </message>
    <message id="states.terminal.service.title">
        <source>The %1 service is not running</source>
        <translation>The %1 service is not running</translation>
    </message>
    <message id="states.terminal.start">
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message id="status.connected">
        <source>Connected</source>
        <translation>Connected</translation>
    </message>
    <message id="status.label.paired_no_agent">
        <source>Coding agent missing</source>
        <translation>Coding agent missing</translation>
    </message>
    <message id="status.label.paired_no_tmux">
        <source>tmux missing</source>
        <translation>tmux missing</translation>
    </message>
    <message id="status_panel.daemon_not_running">
        <source>Daemon not running</source>
        <translation>Daemon not running</translation>
    </message>
    <message id="status_panel.daemon_running">
        <source>Daemon running</source>
        <translation>Daemon running</translation>
    </message>
    <message id="status_panel.open">
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message id="status_panel.quit">
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message id="terminal.closed.message">
        <source>Open a new terminal to keep working on this machine.</source>
        <translation>Open a new terminal to keep working on this machine.</translation>
    </message>
    <message id="terminal.closed.title">
        <source>The terminal was closed</source>
        <translation>The terminal was closed</translation>
    </message>
    <message id="terminal.input.recovering">
        <source>Reconnecting input…</source>
        <translation>Reconnecting input…</translation>
    </message>
    <message id="terminal.mirror.detach">
        <source>Close this pane's view</source>
        <translation>Close this pane's view</translation>
    </message>
    <message id="terminal.mirror.detached.message">
        <source>The pane keeps running. Mirror it again to see it here.</source>
        <translation>The pane keeps running. Mirror it again to see it here.</translation>
    </message>
    <message id="terminal.mirror.detached.title">
        <source>This pane is no longer mirrored here</source>
        <translation>This pane is no longer mirrored here</translation>
    </message>
    <message id="terminal.mirror.resume">
        <source>Mirror Again</source>
        <translation>Mirror Again</translation>
    </message>
    <message id="terminal.remove.cancel">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="terminal.remove.changed">
        <source>This terminal changed or is gone; nothing was removed.</source>
        <translation>This terminal changed or is gone; nothing was removed.</translation>
    </message>
    <message id="terminal.remove.crewRefused">
        <source>This pane belongs to a crew and is not removed here.</source>
        <translation>This pane belongs to a crew and is not removed here.</translation>
    </message>
    <message id="terminal.remove.done">
        <source>Done</source>
        <translation>Done</translation>
    </message>
    <message id="terminal.remove.pane">
        <source>Remove Terminal</source>
        <translation>Remove Terminal</translation>
    </message>
    <message id="terminal.remove.paneWarning">
        <source>The terminal and everything running in it end. This cannot be undone.</source>
        <translation>The terminal and everything running in it end. This cannot be undone.</translation>
    </message>
    <message id="terminal.remove.removed">
        <source>Removed %1.</source>
        <translation>Removed %1.</translation>
    </message>
    <message id="terminal_viewer_exit.body">
        <source>The view will reopen when they leave. You can take it back now.</source>
        <translation>The view will reopen when they leave. You can take it back now.</translation>
    </message>
    <message id="terminal_viewer_exit.busy">
        <source>Another device is viewing another terminal in this session.</source>
        <translation>Another device is viewing another terminal in this session.</translation>
    </message>
    <message id="terminal_viewer_exit.busy_named">
        <source>{name} is viewing another terminal in this session.</source>
        <translation>{name} is viewing another terminal in this session.</translation>
    </message>
    <message id="terminal_viewer_exit.close">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="terminal_viewer_exit.deleted_body">
        <source>Choose another terminal to keep working.</source>
        <translation>Choose another terminal to keep working.</translation>
    </message>
    <message id="terminal_viewer_exit.deleted_team_title">
        <source>This terminal's team was deleted</source>
        <translation>This terminal's team was deleted</translation>
    </message>
    <message id="terminal_viewer_exit.deleted_title">
        <source>This terminal was deleted</source>
        <translation>This terminal was deleted</translation>
    </message>
    <message id="terminal_viewer_exit.reopen">
        <source>Take back</source>
        <translation>Take back</translation>
    </message>
    <message id="terminal_viewer_exit.title">
        <source>This terminal is being viewed on another device</source>
        <translation>This terminal is being viewed on another device</translation>
    </message>
    <message id="terminal_viewer_exit.title_named">
        <source>This terminal is being viewed on {name}</source>
        <translation>This terminal is being viewed on {name}</translation>
    </message>
    <message id="update.pending_restart">
        <source>Restart %1 to finish updating</source>
        <translation>Restart %1 to finish updating</translation>
    </message>
    <message id="wallpaper.gallery.canyon">
        <source>Canyon</source>
        <translation>Canyon</translation>
    </message>
    <message id="wallpaper.gallery.forest">
        <source>Forest</source>
        <translation>Forest</translation>
    </message>
    <message id="wallpaper.gallery.lake">
        <source>Lake</source>
        <translation>Lake</translation>
    </message>
    <message id="window.name.characters_error">
        <source>Names can't contain punctuation such as ( ) [ ] { } &lt; &gt; : . ; ' " ` $ \ | &amp; * ? ! # % or control characters.</source>
        <translation>Names can't contain punctuation such as ( ) [ ] { } &lt; &gt; : . ; ' " ` $ \ | &amp; * ? ! # % or control characters.</translation>
    </message>
    <message id="window.name.help">
        <source>Up to 40 characters, without brackets or punctuation marks.</source>
        <translation>Up to 40 characters, without brackets or punctuation marks.</translation>
    </message>
    <message id="window.name.length_error">
        <source>Use a name of 1 to 40 characters.</source>
        <translation>Use a name of 1 to 40 characters.</translation>
    </message>
    <message id="window.name.mutation_succeeded">
        <source>Done.</source>
        <translation>Done.</translation>
    </message>
    <message id="window.name.rename_failed">
        <source>Couldn't rename.</source>
        <translation>Couldn't rename.</translation>
    </message>
    <message id="window.name.renamed">
        <source>Renamed to “%1”.</source>
        <translation>Renamed to “%1”.</translation>
    </message>
</context>
</TS>
