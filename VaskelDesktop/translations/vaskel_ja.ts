<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name></name>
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
</context>
</TS>
