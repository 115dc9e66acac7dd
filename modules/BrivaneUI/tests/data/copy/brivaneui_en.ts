<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>Pairing</name>
    <message>
        <source>both.key</source>
        <translation>English both</translation>
    </message>
    <message>
        <source>english.only</source>
        <translation>English only</translation>
    </message>
</context>
</TS>
