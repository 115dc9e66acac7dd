<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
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
</context>
</TS>
