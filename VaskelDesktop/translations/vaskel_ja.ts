<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name></name>
    <message id="Answered">
        <source>Answered</source>
        <translation>回答済み</translation>
    </message>
    <message id="Cancel">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="Clear role">
        <source>Clear role</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Couldn’t update role">
        <source>Couldn’t update role</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Create Team">
        <source>Create Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Custom…">
        <source>Custom…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Decrease">
        <source>Decrease</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Increase">
        <source>Increase</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Manager">
        <source>Manager</source>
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
    <message id="OK">
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Pair">
        <source>Pair</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Pair with Code">
        <source>Pair with Code</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Preparing dry-run preview…">
        <source>Preparing dry-run preview…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Recent answers">
        <source>Recent answers</source>
        <translation>最近の回答</translation>
    </message>
    <message id="Rename group">
        <source>Rename group</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Rename team">
        <source>Rename team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Restart Daemon">
        <source>Restart Daemon</source>
        <translation>デーモンを再起動</translation>
    </message>
    <message id="Specialization">
        <source>Specialization</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Stop and Quit">
        <source>Stop and Quit</source>
        <translation>停止して終了</translation>
    </message>
    <message id="Team">
        <source>Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Uninstall ">
        <source>Uninstall </source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Uninstalling with journal protection…">
        <source>Uninstalling with journal protection…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.">
        <source>Use up to 32 lowercase letters, digits, and hyphens. Start with a letter.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Vaskel Error">
        <source>Nelvar Error</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="Worker">
        <source>Worker</source>
        <translation>ワーカー</translation>
    </message>
    <message id="Working members (activity, not send readiness)">
        <source>Working members (activity, not send readiness)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.all">
        <source>All %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.choose">
        <source>Choose an agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.confirm">
        <source>Use these agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.confirm_hint">
        <source>Choose the coding agents your teams may use. You can change this later.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.disabled">
        <source>Turned off</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.mixed">
        <source>Mixed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.no_team_agents">
        <source>No coding agent that can join a team is turned on.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.preset">
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="agent_enablement.unavailable">
        <source>The coding agents of this computer could not be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="ai-engine.low">
        <source>Low quota</source>
        <translation>残りわずか</translation>
    </message>
    <message id="approval.required">
        <source>Approval needed</source>
        <translation>承認が必要です</translation>
    </message>
    <message id="attention.required">
        <source>Needs attention</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="board.page.attention">
        <source>Attention</source>
        <translation>要対応</translation>
    </message>
    <message id="board.page.history">
        <source>History</source>
        <translation>履歴</translation>
    </message>
    <message id="board.page.progress">
        <source>In Progress</source>
        <translation>進行中</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>準備完了</translation>
    </message>
    <message id="board.page.retry">
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
    <message id="ceo.status.draft">
        <source>Draft</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="checking…">
        <source>Checking…</source>
        <translation>確認中…</translation>
    </message>
    <message id="checklist.action.chooseProjectFolder">
        <source>Choose Project Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="checklist.action.locateAgent">
        <source>Use This Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="checklist.row.agent.detail.locateNotExecutable">
        <source>The chosen file isn’t an executable program. Choose the agent’s command-line tool itself.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="coding_agents.checking">
        <source>Checking coding agents…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="coding_agents.partial_team">
        <source>The team was only partly created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="coding_agents.refresh">
        <source>Refresh</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="coding_agents.team_created">
        <source>Agent team created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="core.task.failed">
        <source>Task failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="core.task.queued">
        <source>Queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.agent_count_format">
        <source>%1 agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.agent_kind">
        <source>Agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.close">
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_error.invalid_path">
        <source>The project folder path isn't valid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_error.not_a_directory">
        <source>The project path isn't a folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_missing.body">
        <source>The folder %1 doesn't exist. Create it and start the team there?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_missing.confirm">
        <source>Create Folder and Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_missing.edit">
        <source>Change Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.create.dir_missing.title">
        <source>Folder not found</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.groups.grow">
        <source>A team without a manager has 2, 4, 6 or 8 agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.model.removed_reselect">
        <source>Model no longer offered — choose another</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.name_optional">
        <source>Name (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.new_agent_group.subtitle">
        <source>Agents of one kind side by side in one window, without a manager.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="crew.new_agent_team">
        <source>New Agent Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_identity_migration.title">
        <source>The daemon needs its permissions again</source>
        <translation>デーモンに再度権限が必要です</translation>
    </message>
    <message id="daemon_prompts.quit.active_agent_or_remote">
        <source>%1 has active agent or remote activity. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.quit.activity_unknown">
        <source>%1 could not verify whether panes are active. Quitting will stop the daemon and remote access to this Mac.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.quit.open_panes.one">
        <source>%1 has %2 open pane. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.quit.open_panes.other">
        <source>%1 has %2 open panes. Quitting will stop the daemon and remote access to this Mac. Your terminal panes stay local, but %1 clients and agent coordination will disconnect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.restart.binary_missing">
        <source>Could not restart the %1 daemon: binary not found at %2.

Please download the latest %1 AppImage.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.rollback_pin.clear_failed">
        <source>%1 could not clear the daemon rollback pin at %2/%3.

%4</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_prompts.start.binary_missing">
        <source>Could not start the %1 daemon: binary not found at %2.

Please reinstall %3.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.body">
        <source>Download a fresh copy of Nelvar to get a verified daemon.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.download">
        <source>Download Nelvar</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.restart.body">
        <source>Restart the daemon to apply the update.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.restart.manual">
        <source>Restart the daemon, or download a fresh copy of Nelvar if this keeps happening.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.title.not_running">
        <source>Nelvar's daemon is not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.title.previous_daemon_restored">
        <source>Nelvar restored the previous daemon</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="daemon_provision_failure.title.running_daemon_kept">
        <source>Nelvar kept the running daemon</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.conflict.body">
        <source>Both folders below hold data, so neither was moved. This launch goes on with the previous daemon. Keep the folder you want, move the other one away, then open the app again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.conflict.title">
        <source>Two data folders found</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.failed">
        <source>Moving your data into its new folder failed. Try again, or close this window to go on with the previous daemon and your data where it is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.failed.title">
        <source>Your data could not be moved</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.migrating">
        <source>Your data is being moved into its new folder. This takes a moment.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.migrating.title">
        <source>Moving your data</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.retry">
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="data_home.show_finder">
        <source>Show in File Manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="dispatch.status.exited">
        <source>Exited</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="dispatch.status.received">
        <source>Received</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.account_sign_in_page.sign_in">
        <source>Sign In</source>
        <translation>サインイン</translation>
    </message>
    <message id="macos.agent.current_process">
        <source>Running %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.idle">
        <source>Idle</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.manager_restore_requested">
        <source>Asked the daemon to restore the manager.</source>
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
    <message id="macos.agent.restart_unavailable">
        <source>This agent can't be restarted from here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.running">
        <source>Running</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.status_unknown">
        <source>Status unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.stopped">
        <source>Stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent.worker_index">
        <source>Worker %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agent_ask.badge_accessibility">
        <source>%1 open questions</source>
        <translation>未回答の質問 %1 件</translation>
    </message>
    <message id="macos.agent_ask.dismiss">
        <source>Dismiss</source>
        <translation>閉じる</translation>
    </message>
    <message id="macos.agent_ask.dismiss_all">
        <source>Dismiss all</source>
        <translation>すべて閉じる</translation>
    </message>
    <message id="macos.agent_ask.next">
        <source>Next</source>
        <translation>次へ</translation>
    </message>
    <message id="macos.agent_ask.no_options">
        <source>This question has no options to choose from.</source>
        <translation>この質問には選択肢がありません。</translation>
    </message>
    <message id="macos.agent_ask.open_from_inbox">
        <source>Open the waiting agent question</source>
        <translation>待機中のエージェントの質問を開く</translation>
    </message>
    <message id="macos.agent_ask.open_pane">
        <source>Open the asking pane</source>
        <translation>質問しているペインを開く</translation>
    </message>
    <message id="macos.agent_ask.option_hint">
        <source>Option %1</source>
        <translation>選択肢 %1</translation>
    </message>
    <message id="macos.agent_ask.page">
        <source>Question %1 of %2</source>
        <translation>質問 %1 / %2</translation>
    </message>
    <message id="macos.agent_ask.previous">
        <source>Previous</source>
        <translation>前へ</translation>
    </message>
    <message id="macos.agent_ask.recommended">
        <source>Recommended</source>
        <translation>おすすめ</translation>
    </message>
    <message id="macos.agent_ask.retry_hint">
        <source>Click to send it again</source>
        <translation>クリックしてもう一度送信</translation>
    </message>
    <message id="macos.agent_ask.retry_title">
        <source>The answer didn't go through</source>
        <translation>回答を送信できませんでした</translation>
    </message>
    <message id="macos.agent_ask.submit_all">
        <source>Submit</source>
        <translation>送信</translation>
    </message>
    <message id="macos.agent_ask.title">
        <source>Agent question</source>
        <translation>エージェントの質問</translation>
    </message>
    <message id="macos.agents.add_count">
        <source>Count</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.add_member">
        <source>Add agents</source>
        <translation>エージェントを追加</translation>
    </message>
    <message id="macos.agents.branch_dirty">
        <source>The worktree has uncommitted changes, so it was kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_duplicate">
        <source>That branch is already checked out in another worktree.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_exists">
        <source>A branch with that name already exists.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_invalid">
        <source>That isn't a valid branch name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_local_only">
        <source>Worktree branches can only be made on This Mac.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_slug">
        <source>Branch name</source>
        <translation>ブランチ名</translation>
    </message>
    <message id="macos.agents.branch_slug_help">
        <source>The agent works on branch crew/%1.</source>
        <translation>エージェントはブランチ crew/%1 で作業します。</translation>
    </message>
    <message id="macos.agents.branch_started">
        <source>Started an agent on branch crew/%1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.branch_unmerged_kept">
        <source>The branch isn't merged, so it was kept.</source>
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
        <source>The team's manager is stopped and its pane is closed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.delete_team_title">
        <source>Delete the team “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.manager_suffix">
        <source>manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.member_removed">
        <source>Removed the member.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.menu.actions">
        <source>Actions</source>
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
    <message id="macos.agents.new_tooltip">
        <source>Create a team, an agent or a terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.open_terminal">
        <source>Open Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.remove_also_branch">
        <source>Also delete the branch</source>
        <translation>ブランチも削除</translation>
    </message>
    <message id="macos.agents.remove_member">
        <source>Remove member</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.remove_member_message_plain">
        <source>The agent is stopped and its pane is closed.</source>
        <translation>エージェントを停止し、ペインを閉じます。</translation>
    </message>
    <message id="macos.agents.remove_member_title">
        <source>Remove %1 from the team?</source>
        <translation>%1 をチームから外しますか？</translation>
    </message>
    <message id="macos.agents.remove_message_branch">
        <source>The agent is stopped and its worktree on branch %1 is removed. The branch is kept unless you delete it too.</source>
        <translation>エージェントを停止し、ブランチ %1 の worktree を削除します。ブランチも削除しない限り、ブランチは残ります。</translation>
    </message>
    <message id="macos.agents.roster_counts">
        <source>%1 teams · %2 agents</source>
        <translation>%1 チーム · %2 エージェント</translation>
    </message>
    <message id="macos.agents.search_hint">
        <source>Search teams and agents</source>
        <translation>チームとエージェントを検索</translation>
    </message>
    <message id="macos.agents.shell_label">
        <source>Shell</source>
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
    <message id="macos.agents.this_mac_name">
        <source>On %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.changed">
        <source>The team windows changed. Look at the list again before removing one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.confirm_close">
        <source>This closes the window and its %1 running agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.confirm_disband">
        <source>This removes the team and stops its %1 running agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.confirm_title">
        <source>Delete the window “%1”?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.missing_info">
        <source>Missing team info</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.not_running">
        <source>Not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.remove_failed">
        <source>Couldn't remove the window.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.removed">
        <source>Removed the window %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.target">
        <source>%1 · %2 panes</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.terminal">
        <source>Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.unavailable">
        <source>Leftover team windows could not be listed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.windows.unknown">
        <source>Unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.work_in_worktree">
        <source>Work in its own git worktree</source>
        <translation>専用の git worktree で作業</translation>
    </message>
    <message id="macos.agents.working_count">
        <source>%1 working</source>
        <translation>%1 件作業中</translation>
    </message>
    <message id="macos.approval_card_view.dismiss_stays_live_in_the_terminal_on_your">
        <source>Dismiss (stays live in the terminal / on your phone)</source>
        <translation>閉じる（ターミナル／スマートフォンでは引き続き表示されます）</translation>
    </message>
    <message id="macos.approval_card_view.send_return">
        <source>Send (Return)</source>
        <translation>送信（Return）</translation>
    </message>
    <message id="macos.approval_card_view.this_agent_is_waiting_on_you_reply_below">
        <source>This agent is waiting on you — reply below, or answer from your phone.</source>
        <translation>このエージェントはあなたを待っています。下で返信するか、スマートフォンから答えてください。</translation>
    </message>
    <message id="macos.approval_card_view.type_your_reply">
        <source>Type your reply…</source>
        <translation>返信を入力…</translation>
    </message>
    <message id="macos.board.created_at">
        <source>Created %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.common.dismiss">
        <source>Dismiss</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.delivery.confirmed">
        <source>Delivered</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.delivery.queued">
        <source>Queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.delivery.refused">
        <source>Refused</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.delivery.unknown">
        <source>Sending…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.placeholder">
        <source>Message the pane…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.composer.send">
        <source>Send</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.creation.first_task">
        <source>First task</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.accessibility_summary">
        <source>%1, %2, %3 members</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.ceo_worker_cap_reached">
        <source>The CEO team takes at most 3 agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.collapsed">
        <source>collapsed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.create.directory_help">
        <source>The agents work in this folder. Leave it empty for the default folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.create.directory_label">
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.create.directory_placeholder">
        <source>/path/to/project or ~/project</source>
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
    <message id="macos.crew.recover_failed">
        <source>Couldn't recover the manager</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew.recover_started">
        <source>Recovering the manager…</source>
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
        <source>This team has as many agents as it can take.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.add_agents">
        <source>Add agents</source>
        <translation>エージェントを追加</translation>
    </message>
    <message id="macos.crew_control_view.cancel">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="macos.crew_control_view.e_g_vaskel">
        <source>e.g. shop</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.loading_roster">
        <source>Loading teams…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.new_terminal">
        <source>New Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.optional_e_g_scratch">
        <source>Optional, e.g. scratch</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.crew_control_view.optional_seeds_the_manager">
        <source>Optional — handed to the manager first</source>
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
    <message id="macos.inbox_view.refresh">
        <source>Refresh</source>
        <translation>更新</translation>
    </message>
    <message id="macos.launch_at_login_section.launch_at_login_2">
        <source>Launch at login</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_at_login_section.vaskel_opens_in_the_menu_bar_after_a">
        <source>Nelvar opens in the menu bar after a restart, so your phone can always reach this Mac.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_location_guard.couldn_t_move_vaskel">
        <source>Couldn't Move Nelvar</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_location_guard.move_vaskel_to_applications">
        <source>Move Nelvar to %1?</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_redirect.message">
        <source>This copy of Nelvar is older than the installed one. Open the installed copy so updates and the background service keep working.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_redirect.open_current">
        <source>Open Installed Copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_redirect.quit">
        <source>Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.launch_redirect.title">
        <source>A Newer Nelvar Is Installed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_servers.label_placeholder">
        <source>Label</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_upload.attached_named">
        <source>Attached %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_upload.copying_named">
        <source>Copying %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_upload.failed">
        <source>Attachment failed: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_upload.not_inserted_pane_changed">
        <source>Uploaded, but not inserted: the selected pane changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.local_upload.uploading_named">
        <source>Uploading %1…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_board_sheets.delete">
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.first_frame_delayed">
        <source>The terminal has not drawn its first frame yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.live">
        <source>Live</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.reconnect">
        <source>Reconnect</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.retry_attach">
        <source>Retry</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.scroll_back_to_latest">
        <source>%1 lines above · Back to latest</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_real_terminal_surface.scroll_back_to_latest_help">
        <source>Scroll to the latest output</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.mac_takeover_chrome.another_device_has_control">
        <source>Another device has control</source>
        <translation>別のデバイスが操作中です</translation>
    </message>
    <message id="macos.mac_takeover_chrome.keep_watching">
        <source>Keep Watching</source>
        <translation>このまま見る</translation>
    </message>
    <message id="macos.mac_takeover_chrome.read_only">
        <source>Read-only</source>
        <translation>読み取り専用</translation>
    </message>
    <message id="macos.mac_takeover_chrome.taking_over">
        <source>Taking over…</source>
        <translation>引き継ぎ中…</translation>
    </message>
    <message id="macos.mac_takeover_chrome.you_have_control">
        <source>You have control of this terminal</source>
        <translation>この端末を操作できます</translation>
    </message>
    <message id="macos.mac_terminal_wallpaper_storage.vaskel_cannot_start_safely">
        <source>VaskelDesktop cannot start safely</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.machine.offline">
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.machine.unnamed">
        <source>Unnamed Mac</source>
        <translation>名前のない Mac</translation>
    </message>
    <message id="macos.machine_switcher_menu.empty">
        <source>No other Macs on your account</source>
        <translation>アカウントに他の Mac はありません</translation>
    </message>
    <message id="macos.machine_switcher_menu.failed">
        <source>Couldn’t load your Macs</source>
        <translation>Mac を読み込めませんでした</translation>
    </message>
    <message id="macos.machine_switcher_menu.loading">
        <source>Loading your Macs…</source>
        <translation>Mac を読み込み中…</translation>
    </message>
    <message id="macos.machine_switcher_menu.mac_removed">
        <source>That Mac is no longer on your account.</source>
        <translation>その Mac はアカウントから削除されています。</translation>
    </message>
    <message id="macos.machine_switcher_menu.refresh_failed">
        <source>Couldn’t check your Macs. Try again.</source>
        <translation>Mac を確認できませんでした。もう一度お試しください。</translation>
    </message>
    <message id="macos.machine_switcher_menu.this_mac">
        <source>This Mac</source>
        <translation>この Mac</translation>
    </message>
    <message id="macos.menu.check_for_updates">
        <source>Check for Updates…</source>
        <translation>アップデートを確認…</translation>
    </message>
    <message id="macos.menu.daemon_stopped">
        <source>Daemon stopped</source>
        <translation>デーモン停止中</translation>
    </message>
    <message id="macos.menu.fda_detail">
        <source>Choose your project folder so agents can read it.</source>
        <translation>エージェントが読めるようにプロジェクトフォルダを選択してください。</translation>
    </message>
    <message id="macos.menu.fix_permissions">
        <source>Fix Permissions</source>
        <translation>権限を修正</translation>
    </message>
    <message id="macos.menu.no_agent_detail">
        <source>Install a coding agent's command-line tool to start agents.</source>
        <translation>エージェントを開始するには、コーディングエージェントのコマンドラインツールをインストールしてください。</translation>
    </message>
    <message id="macos.menu.no_tmux_detail">
        <source>Install tmux so the daemon can open terminals.</source>
        <translation>デーモンが端末を開けるよう tmux をインストールしてください。</translation>
    </message>
    <message id="macos.menu.not_paired">
        <source>Not paired</source>
        <translation>未ペアリング</translation>
    </message>
    <message id="macos.menu.open">
        <source>Open %1</source>
        <translation>%1 を開く</translation>
    </message>
    <message id="macos.menu.pair">
        <source>Pair</source>
        <translation>ペアリング</translation>
    </message>
    <message id="macos.menu.pair_detail">
        <source>Pair a phone to reach your agents from anywhere.</source>
        <translation>スマートフォンをペアリングすると、どこからでもエージェントにアクセスできます。</translation>
    </message>
    <message id="macos.menu.pair_device">
        <source>Pair with Code…</source>
        <translation>コードでペアリング…</translation>
    </message>
    <message id="macos.menu.permission_missing">
        <source>Permission missing</source>
        <translation>権限がありません</translation>
    </message>
    <message id="macos.menu.permission_reset">
        <source>An update reset a permission. Grant it again.</source>
        <translation>アップデートで権限がリセットされました。もう一度許可してください。</translation>
    </message>
    <message id="macos.menu.provision_detail">
        <source>The daemon couldn't be installed. Reinstall the app to repair it.</source>
        <translation>デーモンをインストールできませんでした。アプリを再インストールして修復してください。</translation>
    </message>
    <message id="macos.menu.reinstall">
        <source>Reinstall</source>
        <translation>再インストール</translation>
    </message>
    <message id="macos.menu.resume_updates">
        <source>Resume Updates</source>
        <translation>アップデートを再開</translation>
    </message>
    <message id="macos.menu.rollback">
        <source>Daemon updates are paused after a rollback.</source>
        <translation>ロールバック後、デーモンのアップデートは一時停止中です。</translation>
    </message>
    <message id="macos.menu.set_up">
        <source>Set Up</source>
        <translation>設定する</translation>
    </message>
    <message id="macos.menu.settings">
        <source>Settings…</source>
        <translation>設定…</translation>
    </message>
    <message id="macos.menu.start">
        <source>Start Daemon</source>
        <translation>デーモンを起動</translation>
    </message>
    <message id="macos.menu.stop_confirm">
        <source>Stop the %1 daemon and quit?</source>
        <translation>%1 デーモンを停止して終了しますか？</translation>
    </message>
    <message id="macos.menu.stopped_detail">
        <source>The daemon isn't running. Start it to run your agents.</source>
        <translation>デーモンが動いていません。エージェントを動かすには起動してください。</translation>
    </message>
    <message id="macos.menu.update_available">
        <source>Update to %1</source>
        <translation>%1 にアップデート</translation>
    </message>
    <message id="macos.menu.update_available_short">
        <source>Update available</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.menu_content.checking_account">
        <source>Checking account…</source>
        <translation>アカウントを確認中…</translation>
    </message>
    <message id="macos.pane_status.needs_you">
        <source>Needs you</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.phone_discovery.aha.dismiss">
        <source>Dismiss</source>
        <translation>閉じる</translation>
    </message>
    <message id="macos.phone_discovery.aha.message">
        <source>Your agents keep working while you're away. Follow them from your phone.</source>
        <translation>離れている間もエージェントは作業を続けます。スマートフォンから確認できます。</translation>
    </message>
    <message id="macos.phone_discovery.connect_phone">
        <source>Connect phone</source>
        <translation>スマートフォンを接続</translation>
    </message>
    <message id="macos.role.manager">
        <source>Manager</source>
        <translation>マネージャー</translation>
    </message>
    <message id="macos.settings.tab.agents">
        <source>Agents</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.settings_view.settings">
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message id="macos.sidebar.account">
        <source>Account</source>
        <translation>アカウント</translation>
    </message>
    <message id="macos.sidebar.account-board">
        <source>Board</source>
        <translation>ボード</translation>
    </message>
    <message id="macos.sidebar.active_team">
        <source>Active team</source>
        <translation>アクティブなチーム</translation>
    </message>
    <message id="macos.sidebar.activity">
        <source>Activity</source>
        <translation>アクティビティ</translation>
    </message>
    <message id="macos.sidebar.add_agent">
        <source>Add agent</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.sidebar.ai-engine-hub">
        <source>AI Engine Hub</source>
        <translation>AI エンジンハブ</translation>
    </message>
    <message id="macos.sidebar.clear_filter">
        <source>Clear filter</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.sidebar.collapse">
        <source>Collapse sidebar</source>
        <translation>サイドバーを折りたたむ</translation>
    </message>
    <message id="macos.sidebar.crew-control">
        <source>Team</source>
        <translation>チーム</translation>
    </message>
    <message id="macos.sidebar.devices">
        <source>Devices</source>
        <translation>デバイス</translation>
    </message>
    <message id="macos.sidebar.expand">
        <source>Expand sidebar</source>
        <translation>サイドバーを展開</translation>
    </message>
    <message id="macos.sidebar.find_pane">
        <source>Find pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.sidebar.group_title_count">
        <source>%1, %2 panes</source>
        <translation>%1、%2 個のペイン</translation>
    </message>
    <message id="macos.sidebar.hide_teams">
        <source>Hide teams</source>
        <translation>チームを隠す</translation>
    </message>
    <message id="macos.sidebar.inbox">
        <source>Inbox</source>
        <translation>受信箱</translation>
    </message>
    <message id="macos.sidebar.local-servers">
        <source>Local Servers</source>
        <translation>ローカルサーバー</translation>
    </message>
    <message id="macos.sidebar.online">
        <source>Online</source>
        <translation>オンライン</translation>
    </message>
    <message id="macos.sidebar.open_questions">
        <source>%1 open questions</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.sidebar.paneIdChip.accessibility">
        <source>Pane %1</source>
        <translation>ペイン %1</translation>
    </message>
    <message id="macos.sidebar.paneWindowChip.accessibility">
        <source>Window %1</source>
        <translation>ウィンドウ %1</translation>
    </message>
    <message id="macos.sidebar.running_count">
        <source>%1 running</source>
        <translation>%1 件実行中</translation>
    </message>
    <message id="macos.sidebar.settings">
        <source>Settings</source>
        <translation>設定</translation>
    </message>
    <message id="macos.sidebar.setup-status">
        <source>Get started</source>
        <translation>はじめに</translation>
    </message>
    <message id="macos.sidebar.show_teams">
        <source>Show teams</source>
        <translation>チームを表示</translation>
    </message>
    <message id="macos.sidebar.sign_in">
        <source>Sign In</source>
        <translation>サインイン</translation>
    </message>
    <message id="macos.sidebar.sign_out_confirm">
        <source>Sign out of this account?</source>
        <translation>このアカウントからサインアウトしますか？</translation>
    </message>
    <message id="macos.sidebar.skills">
        <source>Skills</source>
        <translation>スキル</translation>
    </message>
    <message id="macos.sidebar.teams">
        <source>Teams</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.sidebar.terminal-viewer">
        <source>Terminal</source>
        <translation>ターミナル</translation>
    </message>
    <message id="macos.sidebar.this_mac">
        <source>This computer</source>
        <translation>このコンピュータ</translation>
    </message>
    <message id="macos.sidebar.toggle">
        <source>Toggle Sidebar</source>
        <translation>サイドバーを切り替え</translation>
    </message>
    <message id="macos.sidebar.toggle_teams_width">
        <source>Toggle Teams Width</source>
        <translation>チーム欄の幅を切り替え</translation>
    </message>
    <message id="macos.sidebar.work">
        <source>Work</source>
        <translation>作業</translation>
    </message>
    <message id="macos.status_poller.open_the_vaskel_ios_app_settings_pair_a">
        <source>On your phone, open the app's Settings, choose Pair a Computer and type the code it shows here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.status_poller.pairing_code_label">
        <source>Pairing code</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.status_poller.vaskel_daemon_identity_was_upgraded">
        <source>Nelvar's daemon identity was upgraded</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.storage.unavailable">
        <source>Unavailable</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.surface_launcher.sign_out">
        <source>Sign Out</source>
        <translation>サインアウト</translation>
    </message>
    <message id="macos.surface_launcher.surface_launcher">
        <source>Pages</source>
        <translation>ページ</translation>
    </message>
    <message id="macos.surface_launcher.this_mac_keeps_working_locally_you_ll_just">
        <source>This computer keeps working locally. You'll just stop seeing your other machines and phone until you sign in again.</source>
        <translation>このコンピュータはローカルで動作し続けます。再度サインインするまで、ほかのマシンやスマートフォンが表示されなくなるだけです。</translation>
    </message>
    <message id="macos.terminal.header.checking_local_connection">
        <source>Checking the local connection…</source>
        <translation>ローカル接続を確認しています…</translation>
    </message>
    <message id="macos.terminal.header.connecting_daemon">
        <source>Connecting to the terminal…</source>
        <translation>ターミナルに接続しています…</translation>
    </message>
    <message id="macos.terminal.header.reconnecting_daemon">
        <source>Reconnecting to the terminal…</source>
        <translation>ターミナルに再接続しています…</translation>
    </message>
    <message id="macos.terminal_drop.attach_file">
        <source>Attach files</source>
        <translation>ファイルを添付</translation>
    </message>
    <message id="macos.terminal_drop.attach_image">
        <source>Attach images</source>
        <translation>画像を添付</translation>
    </message>
    <message id="macos.terminal_drop.error.delivery_failed">
        <source>The file could not be delivered to the pane.</source>
        <translation>ファイルをペインに届けられませんでした。</translation>
    </message>
    <message id="macos.terminal_drop.error.input_unavailable">
        <source>The pane takes no input now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_drop.error.pane_changed">
        <source>The pane changed before the file was ready.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_drop.error.too_large">
        <source>The file is %1, over the %2 upload limit.</source>
        <translation>ファイルは %1 で、アップロード上限 %2 を超えています。</translation>
    </message>
    <message id="macos.terminal_drop.inserted">
        <source>Inserted %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_paste.error.image_unwritable">
        <source>The pasted image could not be saved.</source>
        <translation>貼り付けた画像を保存できませんでした。</translation>
    </message>
    <message id="macos.terminal_viewer_window.checking_connection">
        <source>Checking the connection…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.close_pane">
        <source>Stop showing this pane</source>
        <translation>このペインの表示をやめる</translation>
    </message>
    <message id="macos.terminal_viewer_window.closed_title">
        <source>The terminal was closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.connected">
        <source>Connected</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.connecting">
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.create_an_agent_team">
        <source>Create an agent team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.create_your_first_agent_team_to_get_started">
        <source>Create your first agent team to get started.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.detached_title">
        <source>This pane is no longer mirrored here</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.mirror_again">
        <source>Mirror Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.no_sessions_yet">
        <source>No sessions yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.open_terminal">
        <source>Open a New Terminal</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.pane_ended">
        <source>This pane has ended.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.reaching_the_vaskel_daemon">
        <source>Reaching the daemon on this computer…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.reconnecting">
        <source>Reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.resize_sidebar">
        <source>Resize sidebar</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.select_a_pane">
        <source>Select a pane</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.terminal_viewer_window.switch_machine">
        <source>Switch machine</source>
        <translation>マシンを切り替え</translation>
    </message>
    <message id="macos.tmux.session_count.many">
        <source>%1$d sessions</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux.session_count.one">
        <source>%1$d session</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.reading_from">
        <source>Reading from</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.recommended">
        <source>Recommended</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.terminal_source">
        <source>Terminal Source</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.use_my_own_tmux">
        <source>Use My Own Tmux</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.vaskel_will_show_and_control_every_session_on">
        <source>Nelvar will show and control every session on this tmux server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.tmux_source_header_control.which_tmux_server_vaskel_reads_from_applies_instantly">
        <source>Which tmux server Nelvar reads from — applies instantly.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.confirm_uninstall">
        <source>Confirm uninstall…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.manual_tcc">
        <source>Manual TCC</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.none">
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.not_fully_removed">
        <source>Not fully removed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.off_by_default_removes_local_pairing_tokens_messages">
        <source>Off by default. Removes local pairing tokens, messages, diagnostics, and logs. It does not delete your remote account.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.only_the_exact_items_in_will_remove_are">
        <source>Only the exact items in Will remove are changed. Retained items stay untouched. macOS privacy grants still require manual removal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.preview_exact_manifest_proven_changes_before_anything_is">
        <source>Preview exact manifest-proven changes before anything is removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.preview_uninstall">
        <source>Preview uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.remove_local_data">
        <source>Remove local data</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.retry_uninstall">
        <source>Retry uninstall</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.uninstall_stopped_safely">
        <source>Uninstall stopped safely</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.uninstall_vaskel">
        <source>Uninstall Nelvar</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.vaskel_cannot_remove_these_macos_privacy_grants_the">
        <source>Nelvar cannot remove these macOS privacy grants. The Mac is not fully clean until you remove both manually.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.uninstall_section.vaskel_runtime_was_retained_so_any_remaining_hooks">
        <source>Nelvar runtime was retained so any remaining hooks still resolve. Retry resumes from the journal.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.update_installer.install_update">
        <source>Install update?</source>
        <translation>アップデートをインストールしますか？</translation>
    </message>
    <message id="macos.update_installer.vaskel_will_download_and_install_the_update_the">
        <source>The update will be downloaded and installed. The app restarts when it is done.</source>
        <translation>アップデートをダウンロードしてインストールします。完了するとアプリが再起動します。</translation>
    </message>
    <message id="macos.update_stage.checking">
        <source>Checking for updates…</source>
        <translation>アップデートを確認中…</translation>
    </message>
    <message id="macos.update_stage.downloading">
        <source>Downloading…</source>
        <translation>ダウンロード中…</translation>
    </message>
    <message id="macos.update_stage.failed">
        <source>Update failed</source>
        <translation>アップデートに失敗しました</translation>
    </message>
    <message id="macos.update_stage.idle">
        <source>Idle</source>
        <translation>待機中</translation>
    </message>
    <message id="macos.update_stage.installing">
        <source>Installing…</source>
        <translation>インストール中…</translation>
    </message>
    <message id="macos.update_stage.restarting">
        <source>Restarting…</source>
        <translation>再起動中…</translation>
    </message>
    <message id="macos.update_stage.up_to_date">
        <source>Up to date</source>
        <translation>最新です</translation>
    </message>
    <message id="macos.update_stage.verifying">
        <source>Verifying…</source>
        <translation>検証中…</translation>
    </message>
    <message id="macos.vaskel_desktop_app.new_terminal">
        <source>New Terminal</source>
        <translation>新規ターミナル</translation>
    </message>
    <message id="mainWindow.page.placeholder">
        <source>This page is on its way.</source>
        <translation>このページは準備中です。</translation>
    </message>
    <message id="managed_owner.delivery_refused">
        <source>The message was refused and not delivered.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="managed_owner.delivery_unknown">
        <source>Delivery could not be confirmed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="menu.quit">
        <source>Quit %1</source>
        <translation>%1 を終了</translation>
    </message>
    <message id="model.notReported">
        <source>Model not reported</source>
        <translation>モデル未報告</translation>
    </message>
    <message id="offline.daemon.body">
        <source>The local daemon isn't answering. Start it to see your agents.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="offline.mac.body">
        <source>The daemon of this machine isn't answering. Start it from the status menu, then retry.</source>
        <translation>このマシンのデーモンが応答しません。ステータスメニューから起動して再試行してください。</translation>
    </message>
    <message id="offline.mac.saved">
        <source>The daemon isn't reachable — showing saved data.</source>
        <translation>デーモンに接続できません — 保存済みのデータを表示しています。</translation>
    </message>
    <message id="offline.mac.title">
        <source>The daemon isn't reachable</source>
        <translation>デーモンに接続できません</translation>
    </message>
    <message id="offline.network.body">
        <source>This computer has no network connection. Reconnect to see live data.</source>
        <translation>このコンピュータはネットワークに接続されていません。再接続するとライブデータが表示されます。</translation>
    </message>
    <message id="offline.network.saved">
        <source>Offline — showing saved data.</source>
        <translation>オフライン — 保存済みのデータを表示しています。</translation>
    </message>
    <message id="offline.network.title">
        <source>You're offline</source>
        <translation>オフラインです</translation>
    </message>
    <message id="offline.picker.saved">
        <source>Saved</source>
        <translation>保存済み</translation>
    </message>
    <message id="offline.reconnecting.body">
        <source>Checking whether this machine can be reached.</source>
        <translation>このマシンに接続できるか確認しています。</translation>
    </message>
    <message id="offline.reconnecting.saved">
        <source>Reconnecting — showing saved data.</source>
        <translation>再接続中 — 保存済みのデータを表示しています。</translation>
    </message>
    <message id="offline.reconnecting.title">
        <source>Reconnecting…</source>
        <translation>再接続しています…</translation>
    </message>
    <message id="offline.relay.body">
        <source>The relay isn't answering. Check your connection or sign in again, then retry.</source>
        <translation>リレーが応答しません。接続を確認するか再度サインインしてから再試行してください。</translation>
    </message>
    <message id="offline.relay.saved">
        <source>The relay isn't reachable — showing saved data.</source>
        <translation>リレーに接続できません — 保存済みのデータを表示しています。</translation>
    </message>
    <message id="offline.relay.title">
        <source>The relay isn't reachable</source>
        <translation>リレーに接続できません</translation>
    </message>
    <message id="openInbox">
        <source>Open Inbox</source>
        <translation>受信箱を開く</translation>
    </message>
    <message id="owner.entry.unread_count">
        <source>%1 unread</source>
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
    <message id="setup.pairCode.consumed">
        <source>This pairing code was already used. Ask your phone for a new one.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.pairCode.expired">
        <source>This pairing code has expired. Ask your phone for a new one and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.pairCode.regionMismatch">
        <source>This pairing code belongs to the relay of the other region. Switch the relay in Settings and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.pairCode.unrecognized">
        <source>This pairing code was not recognised. Check the code on your phone and type it again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.state.in_progress">
        <source>Working…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.tmux.descriptor_missing">
        <source>The terminal engine is not included in this build. Install a current release.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.tmux.installing">
        <source>Installing the terminal engine…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.tmux.isolated">
        <source>Terminal engine setup is disabled: this is an isolated instance.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup.tmux.provision_failed">
        <source>Terminal engine setup failed. Retry, or install a current release.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup_actions.error.corrupt_file">
        <source>The file “%1” couldn’t be opened because it isn’t in the correct format.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup_actions.error.create_folder_failed">
        <source>The folder “%1” couldn’t be created.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup_actions.error.not_json">
        <source>The file “%1” isn’t valid JSON: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup_actions.error.read_failed">
        <source>The file “%1” couldn’t be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="setup_actions.error.write_failed">
        <source>The file “%1” couldn’t be saved in the folder “%2”: %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.check_sample_reply">
        <source>Check the sample reply</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.first_request">
        <source>Send the first request</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.no_ready_agent">
        <source>No ready coding agent: install the agent or sign in to it, then try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.pending">
        <source>The team is still starting. Press Retry to check on it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.progress">
        <source>Starting the team…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.project">
        <source>Starter team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.project_invalid">
        <source>Use a name of at most 40 characters without special characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.project_label">
        <source>Project</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.sample">
        <source>Include a text-only sample task</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.source_changed">
        <source>The tmux source changed since this team was prepared.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.start">
        <source>Start Team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.subtitle">
        <source>A manager and one worker of a ready coding agent, in a fresh scratch folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.title">
        <source>Start with a guided team</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="starter_team.unconfirmed">
        <source>The daemon did not confirm the team. Press Retry to ask again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="state.needsYou">
        <source>Needs you</source>
        <translation>あなたの対応が必要</translation>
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
    <message id="states.terminal.empty.message">
        <source>Create a team to run agents in panes here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.terminal.empty.title">
        <source>No panes yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.terminal.error.message">
        <source>This pane's terminal is no longer running. Retry to reload the pane list, or pick another pane.</source>
        <translation>このペインのターミナルは実行されていません。再試行して一覧を再読み込みするか、別のペインを選んでください。</translation>
    </message>
    <message id="states.terminal.error.title">
        <source>The terminal stopped</source>
        <translation>ターミナルが停止しました</translation>
    </message>
    <message id="states.terminal.service.message">
        <source>Start the service to see your agents' panes here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.terminal.service.title">
        <source>The %1 service is not running</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="states.terminal.start">
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="status.connected">
        <source>Connected</source>
        <translation>接続済み</translation>
    </message>
    <message id="status.label.paired_no_agent">
        <source>Coding agent missing</source>
        <translation>コーディングエージェントがありません</translation>
    </message>
    <message id="status.label.paired_no_tmux">
        <source>tmux missing</source>
        <translation>tmux がありません</translation>
    </message>
    <message id="status_panel.daemon_not_running">
        <source>Daemon not running</source>
        <translation>デーモンは停止中</translation>
    </message>
    <message id="status_panel.daemon_running">
        <source>Daemon running</source>
        <translation>デーモンは実行中</translation>
    </message>
    <message id="status_panel.open">
        <source>Open</source>
        <translation>開く</translation>
    </message>
    <message id="status_panel.quit">
        <source>Quit</source>
        <translation>終了</translation>
    </message>
    <message id="terminal.closed.message">
        <source>Open a new terminal to keep working on this machine.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.closed.title">
        <source>The terminal was closed</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.input.recovering">
        <source>Reconnecting input…</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.mirror.detach">
        <source>Close this pane's view</source>
        <translation>このペインの表示を閉じる</translation>
    </message>
    <message id="terminal.mirror.detached.message">
        <source>The pane keeps running. Mirror it again to see it here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.mirror.detached.title">
        <source>This pane is no longer mirrored here</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.mirror.resume">
        <source>Mirror Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal.remove.cancel">
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message id="terminal.remove.changed">
        <source>This terminal changed or is gone; nothing was removed.</source>
        <translation>このターミナルは変更されたか、存在しません。何も削除されていません。</translation>
    </message>
    <message id="terminal.remove.crewRefused">
        <source>This pane belongs to a crew and is not removed here.</source>
        <translation>このペインはクルーに属しているため、ここでは削除されません。</translation>
    </message>
    <message id="terminal.remove.done">
        <source>Done</source>
        <translation>完了</translation>
    </message>
    <message id="terminal.remove.pane">
        <source>Remove Terminal</source>
        <translation>ターミナルを削除</translation>
    </message>
    <message id="terminal.remove.paneWarning">
        <source>The terminal and everything running in it end. This cannot be undone.</source>
        <translation>ターミナルとその中で実行中のものがすべて終了します。元に戻せません。</translation>
    </message>
    <message id="terminal.remove.removed">
        <source>Removed %1.</source>
        <translation>%1 を削除しました。</translation>
    </message>
    <message id="terminal_viewer_exit.body">
        <source>The view will reopen when they leave. You can take it back now.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.busy">
        <source>Another device is viewing another terminal in this session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.busy_named">
        <source>{name} is viewing another terminal in this session.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.close">
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.deleted_body">
        <source>Choose another terminal to keep working.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.deleted_team_title">
        <source>This terminal's team was deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.deleted_title">
        <source>This terminal was deleted</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.reopen">
        <source>Take back</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.title">
        <source>This terminal is being viewed on another device</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="terminal_viewer_exit.title_named">
        <source>This terminal is being viewed on {name}</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="update.pending_restart">
        <source>Restart %1 to finish updating</source>
        <translation>%1 を再起動してアップデートを完了</translation>
    </message>
    <message id="wallpaper.gallery.canyon">
        <source>Canyon</source>
        <translation>峡谷</translation>
    </message>
    <message id="wallpaper.gallery.forest">
        <source>Forest</source>
        <translation>森</translation>
    </message>
    <message id="wallpaper.gallery.lake">
        <source>Lake</source>
        <translation>湖</translation>
    </message>
    <message id="window.name.characters_error">
        <source>Names can't contain punctuation such as ( ) [ ] { } &lt; &gt; : . ; ' " ` $ \ | &amp; * ? ! # % or control characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.help">
        <source>Up to 40 characters, without brackets or punctuation marks.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.length_error">
        <source>Use a name of 1 to 40 characters.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.mutation_succeeded">
        <source>Done.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.rename_failed">
        <source>Couldn't rename.</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="window.name.renamed">
        <source>Renamed to “%1”.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
