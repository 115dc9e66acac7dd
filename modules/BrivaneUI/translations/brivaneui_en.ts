<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Pairing</name>
    <message>
        <source>account_or_region_mismatch.message</source>
        <translation>This computer is registered to another account, or the account and relay region do not match.</translation>
    </message>
    <message>
        <source>account_or_region_mismatch.title</source>
        <translation>Account or region mismatch</translation>
    </message>
    <message>
        <source>camera_permission_denied.message</source>
        <translation>Allow camera access to scan the pairing code.</translation>
    </message>
    <message>
        <source>camera_permission_denied.title</source>
        <translation>Camera access denied</translation>
    </message>
    <message>
        <source>expired_code.message</source>
        <translation>The pairing code is invalid, expired or already used. Get a new code and try again.</translation>
    </message>
    <message>
        <source>expired_code.title</source>
        <translation>Code expired</translation>
    </message>
    <message>
        <source>ready.message</source>
        <translation>Nothing stands in the way of pairing.</translation>
    </message>
    <message>
        <source>ready.title</source>
        <translation>Ready to pair</translation>
    </message>
    <message>
        <source>registered_elsewhere.message</source>
        <translation>This computer is registered to another account. Sign in with that account, or remove it there first.</translation>
    </message>
    <message>
        <source>same_account.instruction</source>
        <translation>Sign in with the same account on your phone and on this computer.</translation>
    </message>
    <message>
        <source>waiting_sync.message</source>
        <translation>Pairing is waiting for your account to sync. This usually takes a few seconds.</translation>
    </message>
    <message>
        <source>waiting_sync.title</source>
        <translation>Waiting for sync</translation>
    </message>
</context>
<context>
    <name>ConnectionStatus</name>
    <message>
        <source>surface.connection.daemon_restarting</source>
        <translation>Mac reconnecting…</translation>
    </message>
    <message>
        <source>surface.connection.offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>surface.connection.reconnecting</source>
        <translation>Reconnecting…</translation>
    </message>
</context>
</TS>
