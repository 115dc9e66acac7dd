<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name></name>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>준비됨</translation>
    </message>
    <message id="k.own">
        <source>Own</source>
        <translation>코</translation>
    </message>
    <message id="k.untranslated">
        <source>English</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
