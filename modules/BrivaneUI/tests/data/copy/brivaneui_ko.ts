<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko" sourcelanguage="en">
<context>
    <name>Pairing</name>
    <message>
        <source>both.key</source>
        <translation>한국어 둘 다</translation>
    </message>
    <message>
        <source>english.only</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Other</name>
    <message>
        <source>other.key</source>
        <translation>다른 표</translation>
    </message>
</context>
</TS>
