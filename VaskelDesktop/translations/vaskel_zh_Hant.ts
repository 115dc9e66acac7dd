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
    <message id="ai-engine.low">
        <source>Low quota</source>
        <translation>額度不足</translation>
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
        <translation>重試</translation>
    </message>
    <message id="checking…">
        <source>Checking…</source>
        <translation>正在檢查…</translation>
    </message>
    <message id="checklist.action.chooseProjectFolder">
        <source>Choose Folder…</source>
        <translation>選擇資料夾…</translation>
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
    <message id="daemon_identity_migration.title">
        <source>The daemon needs its permissions again</source>
        <translation>常駐程式需要重新取得權限</translation>
    </message>
    <message id="macos.account_sign_in_page.sign_in">
        <source>Sign In</source>
        <translation>登入</translation>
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
    <message id="macos.agent_ask.open_from_inbox">
        <source>Open the waiting agent question</source>
        <translation>開啟等待中的代理問題</translation>
    </message>
    <message id="macos.agents.add_count">
        <source>Agents to add</source>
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
    <message id="macos.agents.specialized_count">
        <source>%1 specialized</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.agents.stop_current_task">
        <source>Stop current task</source>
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
    <message id="macos.menu.check_for_updates">
        <source>Check for Updates…</source>
        <translation>檢查更新…</translation>
    </message>
    <message id="macos.menu.daemon_stopped">
        <source>Daemon stopped</source>
        <translation>常駐程式已停止</translation>
    </message>
    <message id="macos.menu.fda_detail">
        <source>Choose your project folder so agents can read it.</source>
        <translation>選擇專案資料夾，讓代理可以讀取。</translation>
    </message>
    <message id="macos.menu.fix_permissions">
        <source>Fix Permissions</source>
        <translation>修復權限</translation>
    </message>
    <message id="macos.menu.no_agent_detail">
        <source>Install a coding agent's command-line tool to start agents.</source>
        <translation>請安裝程式代理的命令列工具以啟動代理。</translation>
    </message>
    <message id="macos.menu.no_tmux_detail">
        <source>Install tmux so the daemon can open terminals.</source>
        <translation>請安裝 tmux，讓常駐程式可以開啟終端機。</translation>
    </message>
    <message id="macos.menu.not_paired">
        <source>Not paired</source>
        <translation>未配對</translation>
    </message>
    <message id="macos.menu.open">
        <source>Open %1</source>
        <translation>開啟 %1</translation>
    </message>
    <message id="macos.menu.pair">
        <source>Pair</source>
        <translation>配對</translation>
    </message>
    <message id="macos.menu.pair_detail">
        <source>Pair a phone to reach your agents from anywhere.</source>
        <translation>配對手機，隨時隨地存取你的代理。</translation>
    </message>
    <message id="macos.menu.pair_device">
        <source>Pair with Code…</source>
        <translation>使用代碼配對…</translation>
    </message>
    <message id="macos.menu.permission_missing">
        <source>Permission missing</source>
        <translation>缺少權限</translation>
    </message>
    <message id="macos.menu.permission_reset">
        <source>An update reset a permission. Grant it again.</source>
        <translation>更新重設了一項權限。請重新授予。</translation>
    </message>
    <message id="macos.menu.provision_detail">
        <source>The daemon couldn't be installed. Reinstall the app to repair it.</source>
        <translation>無法安裝常駐程式。請重新安裝應用程式以修復。</translation>
    </message>
    <message id="macos.menu.reinstall">
        <source>Reinstall</source>
        <translation>重新安裝</translation>
    </message>
    <message id="macos.menu.resume_updates">
        <source>Resume Updates</source>
        <translation>恢復更新</translation>
    </message>
    <message id="macos.menu.rollback">
        <source>Daemon updates are paused after a rollback.</source>
        <translation>回復後，常駐程式更新已暫停。</translation>
    </message>
    <message id="macos.menu.set_up">
        <source>Set Up</source>
        <translation>設定</translation>
    </message>
    <message id="macos.menu.settings">
        <source>Settings…</source>
        <translation>設定…</translation>
    </message>
    <message id="macos.menu.stopped_detail">
        <source>The daemon isn't running. Start it to run your agents.</source>
        <translation>常駐程式未執行。請啟動它以執行你的代理。</translation>
    </message>
    <message id="macos.menu.update_available">
        <source>Update to %1</source>
        <translation>更新至 %1</translation>
    </message>
    <message id="macos.menu_content.checking_account">
        <source>Checking account…</source>
        <translation>正在檢查帳號…</translation>
    </message>
    <message id="macos.phone_discovery.connect_phone">
        <source>Connect phone</source>
        <translation>連接手機</translation>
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
        <translation>帳號</translation>
    </message>
    <message id="macos.sidebar.collapse">
        <source>Collapse sidebar</source>
        <translation>收合側邊欄</translation>
    </message>
    <message id="macos.sidebar.expand">
        <source>Expand sidebar</source>
        <translation>展開側邊欄</translation>
    </message>
    <message id="macos.sidebar.hide_teams">
        <source>Hide teams</source>
        <translation>隱藏團隊</translation>
    </message>
    <message id="macos.sidebar.online">
        <source>Online</source>
        <translation>線上</translation>
    </message>
    <message id="macos.sidebar.show_teams">
        <source>Show teams</source>
        <translation>顯示團隊</translation>
    </message>
    <message id="macos.sidebar.sign_in">
        <source>Sign In</source>
        <translation>登入</translation>
    </message>
    <message id="macos.sidebar.sign_out_confirm">
        <source>Sign out of this account?</source>
        <translation>要登出此帳號嗎？</translation>
    </message>
    <message id="macos.sidebar.this_mac">
        <source>This computer</source>
        <translation>這台電腦</translation>
    </message>
    <message id="macos.sidebar.work">
        <source>Work</source>
        <translation>工作</translation>
    </message>
    <message id="macos.storage.unavailable">
        <source>Unavailable</source>
        <translation type="unfinished"></translation>
    </message>
    <message id="macos.surface_launcher.sign_out">
        <source>Sign Out</source>
        <translation>登出</translation>
    </message>
    <message id="macos.surface_launcher.surface_launcher">
        <source>Pages</source>
        <translation>頁面</translation>
    </message>
    <message id="macos.surface_launcher.this_mac_keeps_working_locally_you_ll_just">
        <source>This computer keeps working locally. You'll just stop seeing your other machines and phone until you sign in again.</source>
        <translation>這台電腦會繼續在本機運作。在重新登入之前，你只是看不到其他機器和手機。</translation>
    </message>
    <message id="menu.quit">
        <source>Quit %1</source>
        <translation>結束 %1</translation>
    </message>
    <message id="offline.mac.body">
        <source>The daemon of this machine isn't answering. Start it from the status menu, then retry.</source>
        <translation>這台機器的常駐程式沒有回應。請在狀態選單中啟動它，然後重試。</translation>
    </message>
    <message id="offline.mac.saved">
        <source>The daemon isn't reachable — showing saved data.</source>
        <translation>無法連線常駐程式 — 正在顯示已儲存的資料。</translation>
    </message>
    <message id="offline.mac.title">
        <source>The daemon isn't reachable</source>
        <translation>無法連線常駐程式</translation>
    </message>
    <message id="offline.network.body">
        <source>This computer has no network connection. Reconnect to see live data.</source>
        <translation>這台電腦沒有網路連線。重新連線後即可查看即時資料。</translation>
    </message>
    <message id="offline.network.saved">
        <source>Offline — showing saved data.</source>
        <translation>離線 — 正在顯示已儲存的資料。</translation>
    </message>
    <message id="offline.network.title">
        <source>You're offline</source>
        <translation>你已離線</translation>
    </message>
    <message id="offline.reconnecting.body">
        <source>Checking whether this machine can be reached.</source>
        <translation>正在檢查能否連線這台機器。</translation>
    </message>
    <message id="offline.reconnecting.saved">
        <source>Reconnecting — showing saved data.</source>
        <translation>正在重新連線 — 正在顯示已儲存的資料。</translation>
    </message>
    <message id="offline.reconnecting.title">
        <source>Reconnecting…</source>
        <translation>正在重新連線…</translation>
    </message>
    <message id="offline.relay.body">
        <source>The relay isn't answering. Check your connection or sign in again, then retry.</source>
        <translation>中繼沒有回應。請檢查網路連線或重新登入，然後重試。</translation>
    </message>
    <message id="offline.relay.saved">
        <source>The relay isn't reachable — showing saved data.</source>
        <translation>無法連線中繼 — 正在顯示已儲存的資料。</translation>
    </message>
    <message id="offline.relay.title">
        <source>The relay isn't reachable</source>
        <translation>無法連線中繼</translation>
    </message>
    <message id="openInbox">
        <source>Open Inbox</source>
        <translation>開啟收件匣</translation>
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
    <message id="status.connected">
        <source>Connected</source>
        <translation>已連線</translation>
    </message>
    <message id="status.label.paired_no_agent">
        <source>Coding agent missing</source>
        <translation>缺少程式代理</translation>
    </message>
    <message id="status.label.paired_no_tmux">
        <source>tmux missing</source>
        <translation>缺少 tmux</translation>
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
