<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Pairing</name>
    <message>
        <source>account_or_region_mismatch.message</source>
        <translation>Dieser Computer ist bei einem anderen Konto registriert, oder Konto und Relay-Region passen nicht zusammen.</translation>
    </message>
    <message>
        <source>account_or_region_mismatch.title</source>
        <translation>Konto oder Region passt nicht</translation>
    </message>
    <message>
        <source>camera_permission_denied.message</source>
        <translation>Erlaube den Kamerazugriff, um den Kopplungscode zu scannen.</translation>
    </message>
    <message>
        <source>camera_permission_denied.title</source>
        <translation>Kamerazugriff verweigert</translation>
    </message>
    <message>
        <source>expired_code.message</source>
        <translation>Der Kopplungscode ist ungültig, abgelaufen oder bereits benutzt. Hol dir einen neuen Code und versuche es noch einmal.</translation>
    </message>
    <message>
        <source>expired_code.title</source>
        <translation>Code abgelaufen</translation>
    </message>
    <message>
        <source>ready.message</source>
        <translation>Dem Koppeln steht nichts im Weg.</translation>
    </message>
    <message>
        <source>ready.title</source>
        <translation>Bereit zum Koppeln</translation>
    </message>
    <message>
        <source>registered_elsewhere.message</source>
        <translation>Dieser Computer ist bei einem anderen Konto registriert. Melde dich mit diesem Konto an oder entferne ihn dort zuerst.</translation>
    </message>
    <message>
        <source>same_account.instruction</source>
        <translation>Melde dich auf deinem Telefon und auf diesem Computer mit demselben Konto an.</translation>
    </message>
    <message>
        <source>waiting_sync.message</source>
        <translation>Das Koppeln wartet, bis dein Konto synchronisiert ist. Das dauert meist nur wenige Sekunden.</translation>
    </message>
    <message>
        <source>waiting_sync.title</source>
        <translation>Warten auf Synchronisierung</translation>
    </message>
</context>
<context>
    <name>ConnectionStatus</name>
    <message>
        <source>surface.connection.daemon_restarting</source>
        <translation>Mac verbindet neu…</translation>
    </message>
    <message>
        <source>surface.connection.offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>surface.connection.reconnecting</source>
        <translation>Verbindung wird wiederhergestellt…</translation>
    </message>
</context>
</TS>
