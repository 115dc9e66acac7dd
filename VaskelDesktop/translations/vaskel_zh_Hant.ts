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
</context>
</TS>
