<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="board.page.attention">
        <source>Attention</source>
        <translation>Aufmerksamkeit</translation>
    </message>
    <message id="board.page.history">
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message id="board.page.progress">
        <source>In Progress</source>
        <translation>In Arbeit</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
</context>
</TS>
