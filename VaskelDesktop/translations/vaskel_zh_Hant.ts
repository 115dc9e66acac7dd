<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hant">
<context>
    <name></name>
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
</context>
</TS>
