/*
 * Pins down the rules of JSONValue by comparing values parsed from JSON text with values built in
 * code. A value has one case and is not converted to another, equality looks at case and content,
 * and keys are looked up in objects alone. Encoding gives back an equal value or fails as a whole.
 */
#include <ControlPlaneCore/JSONValue.h>

#include <BrivaneCore/tests/JsonFixtures.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cmath>
#include <limits>

using namespace BrivaneCore::Testing;
using namespace ControlPlaneCore;
using namespace Qt::StringLiterals;

namespace {

// Only for JSON that is expected to decode; the refused undefined value goes to fromJson()
// directly.
JSONValue decode(const QByteArray &json)
{
    return JSONValue::fromJson(parseValue(json)).value();
}

} // namespace

class JSONValueTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesEachForm()
    {
        // Asking for another case gives no value: 1 is not true, and the string "1" is not a
        // number.
        QCOMPARE(decode("true").boolValue(), std::optional<bool>(true));
        QCOMPARE(decode("true").numberValue(), std::nullopt);
        QCOMPARE(decode("1").numberValue(), std::optional<double>(1.0));
        QCOMPARE(decode("1").boolValue(), std::nullopt);
        QCOMPARE(decode("\"1\"").stringValue(), std::optional<QString>(u"1"_s));
        QCOMPARE(decode("\"1\"").numberValue(), std::nullopt);
        QVERIFY(decode("null").isNull());

        const JSONValue mixed = decode(R"([1,"a",null,{"k":false}])");
        const JSONValue expected(JSONValue::Array{
            1, u"a"_s, JSONValue(), JSONValue(JSONValue::Object{{u"k"_s, false}})});
        QCOMPARE(mixed, expected);

        const auto undefined = JSONValue::fromJson(QJsonValue(QJsonValue::Undefined));
        QVERIFY(!undefined);
        QCOMPARE(undefined.error().description, u"unsupported JSON value"_s);
    }

    void comparesByCaseAndPayload()
    {
        // An int and a double of the same value are the same number, and so are the two zeros.
        QCOMPARE(JSONValue(3), JSONValue(3.0));
        QCOMPARE(JSONValue(0.0), JSONValue(-0.0));
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // NaN differs from itself, as in plain floating point comparison.
        QVERIFY(!(JSONValue(nan) == JSONValue(nan)));
        QVERIFY(!(JSONValue(1) == JSONValue(true)));
        // Order counts in arrays but not among an object's keys.
        QVERIFY(!(JSONValue(JSONValue::Array{1, 2}) == JSONValue(JSONValue::Array{2, 1})));
        QCOMPARE(decode(R"({"a":1,"b":2})"), decode(R"({"b":2,"a":1})"));
    }

    void looksUpKeys()
    {
        const JSONValue object = decode(R"({"present":null})");
        // A key holding null gives an optional that contains a null value, while a missing key
        // gives an empty one. Texts and arrays have no keys, so "0" does not index an array.
        QCOMPARE(object[u"present"_s], std::optional<JSONValue>(JSONValue()));
        QCOMPARE(object[u"missing"_s], std::nullopt);
        QCOMPARE(JSONValue(u"text"_s)[u"present"_s], std::nullopt);
        QCOMPARE(JSONValue(JSONValue::Array{1})[u"0"_s], std::nullopt);
    }

    void roundTripsAndRefusesNonFiniteNumbers()
    {
        const JSONValue value = decode(R"({"a":[1,2.5,"x/y",true,null,{}],"b":-0})");
        const auto encoded = value.toJson();
        QVERIFY(encoded);
        QCOMPARE(JSONValue::fromJson(*encoded).value(), value);

        // A whole number must be written as 120, with no fraction or exponent.
        const JSONValue integral(120);
        QCOMPARE(QJsonDocument(QJsonArray{*integral.toJson()}).toJson(QJsonDocument::Compact),
                 "[120]"_ba);

        // The infinity sits in an array inside an object, so the failure has to pass up through
        // both levels.
        const JSONValue nested(JSONValue::Object{
            {u"n"_s, JSONValue(JSONValue::Array{std::numeric_limits<double>::infinity()})}});
        QVERIFY(!nested.toJson());
    }
};

QTEST_GUILESS_MAIN(JSONValueTest)
#include "JSONValueTest.moc"
