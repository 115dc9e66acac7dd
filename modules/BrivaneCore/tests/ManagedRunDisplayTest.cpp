// The managed run display document decodes only when it keeps its rules, each broken rule
// failing with its own description, and encodes again to an equal document.
#include <BrivaneCore/ManagedRunDisplay.h>

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace BrivaneCore;
using namespace Qt::StringLiterals;
using Change = std::function<void(QJsonObject &)>;

Q_DECLARE_METATYPE(Change)

namespace {

const QString kStage = u"Invalid managed stage"_s;
const QString kDisplay = u"Invalid managed run display"_s;

QJsonObject stage(const QString &purpose)
{
    return {{u"operationId"_s, u"op-1"_s}, {u"instanceId"_s, u"inst-1"_s},
            {u"purpose"_s, purpose},       {u"roleId"_s, u"executor"_s},
            {u"state"_s, u"running"_s},    {u"slotId"_s, u"slot-1"_s},
            {u"slotRevision"_s, 1}};
}

QJsonObject resource(const QString &id)
{
    return {{u"resourceId"_s, id},
            {u"revision"_s, 1},
            {u"state"_s, u"ready"_s},
            {u"label"_s, u"Preview server"_s},
            {u"readiness"_s, QJsonObject{{u"kind"_s, u"http"_s}, {u"observedAt"_s, 5}}},
            {u"retention"_s, u"retained-unknown"_s}};
}

QJsonObject document()
{
    return {{u"schema"_s, u"managed_run_display.v1"_s},
            {u"backend"_s, u"managed-instance.v1"_s},
            {u"backendConfigHash"_s, QString(64, u'a')},
            {u"execution"_s, stage(u"execution"_s)},
            {u"review"_s, stage(u"review"_s)},
            {u"resourceDisposition"_s, u"retained-unknown"_s},
            {u"resources"_s, QJsonArray{resource(u"r1"_s)}}};
}

/// `document()` with `member` of the stage or resource at `path` ("execution", "resources.0")
/// set to `value`.
Change inside(const QString &path, const QString &member, const QJsonValue &value)
{
    return [=](QJsonObject &json) {
        const QStringList steps = path.split(u'.');
        if (steps.size() == 1) {
            QJsonObject part = json.value(path).toObject();
            part.insert(member, value);
            json.insert(path, part);
            return;
        }
        QJsonArray list = json.value(steps.at(0)).toArray();
        QJsonObject part = list.at(steps.at(1).toInt()).toObject();
        part.insert(member, value);
        list.replace(steps.at(1).toInt(), part);
        json.insert(steps.at(0), list);
    };
}

Change set(const QString &member, const QJsonValue &value)
{
    return [=](QJsonObject &json) { json.insert(member, value); };
}

Change resources(int count, bool sameIds = false)
{
    return [=](QJsonObject &json) {
        QJsonArray list;
        for (int i = 0; i < count; ++i)
            list.append(resource(sameIds ? u"r"_s : u"r%1"_s.arg(i)));
        json.insert(u"resources"_s, list);
    };
}

} // namespace

class ManagedRunDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesOnlyWithinItsRules_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("error"); // empty: decodes; else the description ends so

        const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80"); // two UTF-16 units
        QTest::newRow("whole") << Change([](QJsonObject &) {}) << QString();
        QTest::newRow("no stages, no resources") << Change([](QJsonObject &json) {
            json.remove(u"execution"_s);
            json.insert(u"review"_s, QJsonValue::Null);
            json.insert(u"resources"_s, QJsonArray());
        }) << QString();
        QTest::newRow("another schema version")
            << set(u"schema"_s, u"managed_run_display.v2"_s) << kDisplay;
        QTest::newRow("the backend in other case")
            << set(u"backend"_s, u"Managed-instance.v1"_s) << kDisplay;
        QTest::newRow("the schema with a blank")
            << set(u"schema"_s, u" managed_run_display.v1"_s) << kDisplay;
        QTest::newRow("an upper-case hash digit")
            << set(u"backendConfigHash"_s, QString(63, u'a') + u'A') << kDisplay;
        QTest::newRow("63 hash digits")
            << set(u"backendConfigHash"_s, QString(63, u'a')) << kDisplay;
        QTest::newRow("65 hash digits")
            << set(u"backendConfigHash"_s, QString(65, u'a')) << kDisplay;
        QTest::newRow("an execution stage for review")
            << set(u"execution"_s, stage(u"review"_s)) << kDisplay;
        QTest::newRow("a review stage for execution")
            << set(u"review"_s, stage(u"execution"_s)) << kDisplay;
        QTest::newRow("another disposition")
            << set(u"resourceDisposition"_s, u"released"_s) << kDisplay;
        QTest::newRow("another retention")
            << inside(u"resources.0"_s, u"retention"_s, u"kept"_s) << kDisplay;
        QTest::newRow("64 resources") << resources(64) << QString();
        QTest::newRow("65 resources") << resources(65) << kDisplay;
        QTest::newRow("two resources of one id") << resources(2, true) << kDisplay;
        QTest::newRow("a label of 1000 units")
            << inside(u"resources.0"_s, u"label"_s, QString(1000, u'x')) << QString();
        QTest::newRow("a label of 1001 units")
            << inside(u"resources.0"_s, u"label"_s, QString(1001, u'x')) << kDisplay;
        QTest::newRow("500 characters outside the basic plane")
            << inside(u"resources.0"_s, u"label"_s, astral.repeated(500)) << QString();
        QTest::newRow("501 characters outside the basic plane")
            << inside(u"resources.0"_s, u"label"_s, astral.repeated(501)) << kDisplay;
        QTest::newRow("an empty label") << inside(u"resources.0"_s, u"label"_s, u""_s) << kDisplay;
        QTest::newRow("resource revision 0")
            << inside(u"resources.0"_s, u"revision"_s, 0) << kDisplay;
        QTest::newRow("readiness observed at 0")
            << inside(u"resources.0"_s, u"readiness"_s,
                      QJsonObject{{u"kind"_s, u"tcp"_s}, {u"observedAt"_s, 0}})
            << QString();
        QTest::newRow("readiness observed at -1")
            << inside(u"resources.0"_s, u"readiness"_s,
                      QJsonObject{{u"kind"_s, u"tcp"_s}, {u"observedAt"_s, -1}})
            << kDisplay;
        QTest::newRow("a resource without readiness")
            << inside(u"resources.0"_s, u"readiness"_s, QJsonValue::Null) << QString();
        QTest::newRow("a resource state that is a stage state")
            << inside(u"resources.0"_s, u"state"_s, u"ended"_s) << u"is not one of its values"_s;
        QTest::newRow("ended without its outcome")
            << inside(u"execution"_s, u"state"_s, u"ended"_s) << kStage;
        QTest::newRow("a stage state that is a resource state")
            << inside(u"execution"_s, u"state"_s, u"stopped"_s) << u"is not one of its values"_s;
        QTest::newRow("an operation id of 256 units")
            << inside(u"execution"_s, u"operationId"_s, QString(256, u'o')) << QString();
        QTest::newRow("an operation id of 257 units")
            << inside(u"execution"_s, u"operationId"_s, QString(257, u'o')) << kStage;
        QTest::newRow("an empty instance id")
            << inside(u"review"_s, u"instanceId"_s, u""_s) << kStage;
        QTest::newRow("a role id with a NUL")
            << inside(u"review"_s, u"roleId"_s, u"a\0b"_s) << kStage;
        QTest::newRow("a slot id of 257 units")
            << inside(u"review"_s, u"slotId"_s, QString(257, u's')) << kStage;
        QTest::newRow("slot revision 0") << inside(u"execution"_s, u"slotRevision"_s, 0) << kStage;
        QTest::newRow("a negative slot revision")
            << inside(u"execution"_s, u"slotRevision"_s, -3) << kStage;
        QTest::newRow("a missing resource list")
            << Change([](QJsonObject &json) { json.remove(u"resources"_s); }) << u"is missing"_s;
    }

    void decodesOnlyWithinItsRules()
    {
        QFETCH(Change, change);
        QFETCH(QString, error);
        QJsonObject json = document();
        change(json);
        const auto display = ManagedRunDisplay::fromJson(json);
        if (error.isEmpty()) {
            QVERIFY2(display, qPrintable(display ? QString() : display.error().description));
            // Encoded again it decodes to an equal document.
            QCOMPARE(ManagedRunDisplay::fromJson(display->toJson()).value(), *display);
            return;
        }
        QVERIFY(!display);
        QVERIFY2(display.error().description.endsWith(error),
                 qPrintable(display.error().description));
    }

    void stageFlagsAndDefaults()
    {
        QJsonObject json = document();
        inside(u"execution"_s, u"state"_s, u"ended"_s)(json);
        inside(u"execution"_s, u"nativeOutcome"_s, u"completed"_s)(json);
        inside(u"review"_s, u"nativeOutcome"_s, u"failed"_s)(json);
        inside(u"review"_s, u"slotState"_s, u"released"_s)(json);
        const ManagedRunDisplay display = ManagedRunDisplay::fromJson(json).value();
        QVERIFY(display.execution->nativeEnded());
        QVERIFY(!display.execution->slotReleased());
        QCOMPARE(display.execution->slotState, ManagedRunDisplay::Stage::SlotState::Unknown);
        QVERIFY(!display.review->nativeEnded()); // running, with an outcome
        QVERIFY(display.review->slotReleased());
        QCOMPARE(display.resources.first().id(), u"r1"_s);

        // Encoding writes the missing slot state and leaves the absent members out.
        QJsonObject bare = document();
        bare.remove(u"review"_s);
        inside(u"resources.0"_s, u"readiness"_s, QJsonValue::Null)(bare);
        const QJsonObject encoded = ManagedRunDisplay::fromJson(bare).value().toJson();
        QCOMPARE(encoded.value(u"execution"_s)[u"slotState"_s].toString(), u"unknown"_s);
        QVERIFY(!encoded.value(u"execution"_s).toObject().contains(u"nativeOutcome"_s));
        QVERIFY(!encoded.contains(u"review"_s));
        const QJsonObject first = encoded.value(u"resources"_s)[0].toObject();
        QVERIFY(!first.contains(u"readiness"_s) && !first.contains(u"requirementId"_s));
    }

    void resourceOrderMatters()
    {
        QJsonObject ab = document();
        ab.insert(u"resources"_s, QJsonArray{resource(u"a"_s), resource(u"b"_s)});
        QJsonObject ba = document();
        ba.insert(u"resources"_s, QJsonArray{resource(u"b"_s), resource(u"a"_s)});
        QVERIFY(ManagedRunDisplay::fromJson(ab).value() != ManagedRunDisplay::fromJson(ba).value());
    }
};

QTEST_GUILESS_MAIN(ManagedRunDisplayTest)
#include "ManagedRunDisplayTest.moc"
