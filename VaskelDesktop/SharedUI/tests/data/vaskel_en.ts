<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="board.page.history">
        <source>History</source>
        <translation>History</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>Ready</translation>
    </message>
    <message id="k.copy_ko">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="k.english">
        <source>English</source>
        <translation>English</translation>
    </message>
    <message id="k.own">
        <source>Own</source>
        <translation>Own</translation>
    </message>
    <message id="k.untranslated">
        <source>English</source>
        <translation>English</translation>
    </message>
</context>
</TS>
