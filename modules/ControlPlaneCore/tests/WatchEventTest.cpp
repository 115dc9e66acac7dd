/*
 * Checks how a JSON watch message decodes into WatchEventPayload and then maps to WatchEvent,
 * which holds either a snapshot of pane rows or an unknown event with its type string. The helpers
 * build rows and payloads from one fixture, so a table row can vary a single detail. One
 * data-driven test covers payloads that decode and map, the other covers payloads that must fail
 * to decode. The last two tests pin the error text and the equality that the mapping test's
 * comparison relies on.
 */
#include <ControlPlaneCore/WatchEvent.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

// Data table columns carry their values through the meta-type system, so the type needs this
// declaration, and it must sit at global scope.
Q_DECLARE_METATYPE(ControlPlaneCore::WatchEvent)

namespace {

// A roster row with the required keys only; `cmd` false leaves that key out.
QJsonObject row(const QString &paneId, bool cmd = true)
{
    QJsonObject object = parseObject(R"({
        "label": "api", "registeredAt": 1, "sessionName": "work", "windowIndex": 0,
        "windowId": "@1", "windowName": "main", "paneIndex": 0, "paneTitle": "t",
        "cwdBasename": "api", "cmd": "zsh", "topicPreview": "", "paneWidth": 80
    })");
    object.insert(u"paneId"_s, paneId);
    if (!cmd)
        object.remove(u"cmd"_s);
    return object;
}

PaneEntry entry(const QString &paneId)
{
    // The result is dereferenced unchecked, so row() must keep producing an object that PaneEntry
    // accepts; a newly required key has to go into the fixture too.
    return *PaneEntry::fromJson(row(paneId));
}

// An undefined `panes` leaves the key out, which is a different case from JSON null: passing
// QJsonValue::Null still writes the key.
QJsonObject payload(const QJsonValue &type, const QJsonValue &panes = QJsonValue::Undefined)
{
    QJsonObject object{{u"type"_s, type}};
    if (!panes.isUndefined())
        object.insert(u"panes"_s, panes);
    return object;
}

WatchEvent snapshot(QList<PaneEntry> panes)
{
    return WatchEvent{WatchEvent::Snapshot{std::move(panes)}};
}

WatchEvent unknown(const QString &type)
{
    return WatchEvent{WatchEvent::Unknown{type}};
}

} // namespace

class WatchEventTest : public QObject
{
    Q_OBJECT

private slots:
    void mapsPayloadToEvent_data()
    {
        QTest::addColumn<QJsonObject>("object");
        QTest::addColumn<WatchEvent>("expected");

        QTest::newRow("snapshot with rows in the daemon's order")
            << payload(u"snapshot"_s, QJsonArray{row(u"%2"_s), row(u"%1"_s)})
            << snapshot({entry(u"%2"_s), entry(u"%1"_s)});
        QTest::newRow("snapshot with no rows")
            << payload(u"snapshot"_s, QJsonArray{}) << snapshot({});
        // Absent or null panes still decode; the event then becomes unknown and carries the type
        // "snapshot", unlike an empty array, which gives an empty snapshot.
        QTest::newRow("snapshot without panes") << payload(u"snapshot"_s) << unknown(u"snapshot"_s);
        QTest::newRow("snapshot with null panes")
            << payload(u"snapshot"_s, QJsonValue::Null) << unknown(u"snapshot"_s);
        QTest::newRow("type in another letter case")
            << payload(u"Snapshot"_s, QJsonArray{row(u"%1"_s)}) << unknown(u"Snapshot"_s);
        QTest::newRow("other type with panes")
            << payload(u"pane-added"_s, QJsonArray{row(u"%1"_s)}) << unknown(u"pane-added"_s);
        QTest::newRow("other type without panes") << payload(u"hello"_s) << unknown(u"hello"_s);
    }
    void mapsPayloadToEvent()
    {
        QFETCH(QJsonObject, object);
        QFETCH(WatchEvent, expected);
        auto decoded = WatchEventPayload::fromJson(object);
        // QVERIFY returns from the test on failure, so the dereference below runs only on a
        // decoded value.
        QVERIFY(decoded);
        QCOMPARE(WatchEvent::fromPayload(*std::move(decoded)), expected);
    }

    void undecodablePayloads_data()
    {
        QTest::addColumn<QJsonValue>("value");

        QTest::newRow("type missing") << QJsonValue(QJsonObject{{u"panes"_s, QJsonArray{}}});
        QTest::newRow("type not a string") << QJsonValue(payload(5, QJsonArray{}));
        QTest::newRow("type null") << QJsonValue(payload(QJsonValue::Null));
        // One bad row rejects the whole payload; it is not dropped to leave the two good ones.
        QTest::newRow("second of three rows lacks cmd") << QJsonValue(
            payload(u"snapshot"_s, QJsonArray{row(u"%1"_s), row(u"%2"_s, false), row(u"%3"_s)}));
        QTest::newRow("null row") << QJsonValue(payload(u"snapshot"_s, QJsonArray{QJsonValue()}));
        QTest::newRow("panes not an array")
            << QJsonValue(payload(u"snapshot"_s, QJsonObject{{u"%1"_s, row(u"%1"_s)}}));
        // Rows are decoded whatever the type says, so a bad one fails even where the mapping would
        // ignore panes.
        QTest::newRow("bad row under another type")
            << QJsonValue(payload(u"hello"_s, QJsonArray{row(u"%1"_s, false)}));
        QTest::newRow("not an object") << QJsonValue(u"snapshot"_s);
    }
    void undecodablePayloads()
    {
        QFETCH(QJsonValue, value);
        QVERIFY(!WatchEventPayload::fromJson(value));
    }

    void failureNamesTheRow()
    {
        const auto decoded = WatchEventPayload::fromJson(
            payload(u"snapshot"_s, QJsonArray{row(u"%1"_s), row(u"%2"_s, false)}));
        QVERIFY(!decoded);
        // The index counts from zero, so the second row is reported as panes[1].
        QCOMPARE(decoded.error().description,
                 u"WatchEventPayload.panes[1]: PaneEntry.cmd is missing"_s);
    }

    void equality()
    {
        const PaneEntry a = entry(u"%1"_s);
        const PaneEntry b = entry(u"%2"_s);
        QVERIFY(snapshot({a, b}) != snapshot({b, a}));
        QVERIFY(snapshot({a}) != snapshot({a, a}));
        QCOMPARE(snapshot({a, b}), snapshot({entry(u"%1"_s), entry(u"%2"_s)}));
        QVERIFY(snapshot({}) != unknown(u"snapshot"_s));
        QCOMPARE(unknown(u"hello"_s), unknown(u"hello"_s));
        QVERIFY(unknown(u"hello"_s) != unknown(u"Hello"_s));
    }
};

QTEST_GUILESS_MAIN(WatchEventTest)
#include "WatchEventTest.moc"
