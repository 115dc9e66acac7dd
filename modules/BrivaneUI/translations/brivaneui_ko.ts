<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko" sourcelanguage="en">
<context>
    <name>Pairing</name>
    <message>
        <source>account_or_region_mismatch.message</source>
        <translation>이 컴퓨터가 다른 계정에 등록되어 있거나 계정과 릴레이 지역이 맞지 않습니다.</translation>
    </message>
    <message>
        <source>account_or_region_mismatch.title</source>
        <translation>계정 또는 지역 불일치</translation>
    </message>
    <message>
        <source>camera_permission_denied.message</source>
        <translation>페어링 코드를 스캔하려면 카메라 접근을 허용하세요.</translation>
    </message>
    <message>
        <source>camera_permission_denied.title</source>
        <translation>카메라 접근 거부됨</translation>
    </message>
    <message>
        <source>expired_code.message</source>
        <translation>페어링 코드가 잘못되었거나 만료되었거나 이미 사용되었습니다. 새 코드를 받아 다시 시도하세요.</translation>
    </message>
    <message>
        <source>expired_code.title</source>
        <translation>코드 만료</translation>
    </message>
    <message>
        <source>ready.message</source>
        <translation>페어링을 막는 것이 없습니다.</translation>
    </message>
    <message>
        <source>ready.title</source>
        <translation>페어링 준비 완료</translation>
    </message>
    <message>
        <source>registered_elsewhere.message</source>
        <translation>이 컴퓨터는 다른 계정에 등록되어 있습니다. 그 계정으로 로그인하거나 먼저 그곳에서 제거하세요.</translation>
    </message>
    <message>
        <source>same_account.instruction</source>
        <translation>휴대폰과 이 컴퓨터에서 같은 계정으로 로그인하세요.</translation>
    </message>
    <message>
        <source>waiting_sync.message</source>
        <translation>계정이 동기화되기를 기다리고 있습니다. 보통 몇 초면 끝납니다.</translation>
    </message>
    <message>
        <source>waiting_sync.title</source>
        <translation>동기화 대기 중</translation>
    </message>
</context>
<context>
    <name>ConnectionStatus</name>
    <message>
        <source>surface.connection.daemon_restarting</source>
        <translation>Mac 다시 연결 중…</translation>
    </message>
    <message>
        <source>surface.connection.offline</source>
        <translation>오프라인</translation>
    </message>
    <message>
        <source>surface.connection.reconnecting</source>
        <translation>다시 연결 중…</translation>
    </message>
</context>
</TS>
