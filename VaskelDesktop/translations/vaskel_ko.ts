<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name></name>
    <message id="board.page.attention">
        <source>Attention</source>
        <translation>주의 필요</translation>
    </message>
    <message id="board.page.history">
        <source>History</source>
        <translation>기록</translation>
    </message>
    <message id="board.page.progress">
        <source>In Progress</source>
        <translation>진행 중</translation>
    </message>
    <message id="board.page.ready">
        <source>Ready</source>
        <translation>준비됨</translation>
    </message>
</context>
</TS>
