<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_Hant">
<context>
    <name></name>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>就緒</translation>
    </message>
</context>
</TS>
