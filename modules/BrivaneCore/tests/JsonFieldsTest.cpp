#include <BrivaneCore/JsonFields.h>
#include <BrivaneCore/tests/JsonFixtures.h>

#include <QTest>

using namespace BrivaneCore;
using namespace BrivaneCore::Testing;
using namespace Qt::StringLiterals;

namespace {

struct Inner
{
    QString name;

    static Decoded<Inner> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, QLatin1StringView("Inner"));
        Inner inner;
        inner.name = reader.requiredString(QLatin1StringView("name"));
        return reader.finish(inner);
    }
    QJsonObject toJson() const { return {{QLatin1StringView("name"), name}}; }

    bool operator==(const Inner &) const = default;
};

struct Outer
{
    qint64 count = 0;
    std::optional<QString> label;
    std::optional<Inner> inner;
    QList<Inner> items;

    static Decoded<Outer> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, QLatin1StringView("Outer"));
        Outer outer;
        outer.count = reader.requiredInt64(QLatin1StringView("count"));
        outer.label = reader.optionalString(QLatin1StringView("label"));
        outer.inner = reader.optional<Inner>(QLatin1StringView("inner"));
        outer.items = reader.requiredList<Inner>(QLatin1StringView("items"));
        return reader.finish(outer);
    }
};

/// Objects read as maps.
struct Keyed
{
    std::map<QString, Inner> byName;
    std::optional<std::map<QString, Inner>> extra;
    std::optional<std::map<QString, QString>> aliases;

    static Decoded<Keyed> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, QLatin1StringView("Keyed"));
        Keyed keyed;
        keyed.byName = reader.requiredMap<Inner>(QLatin1StringView("byName"));
        keyed.extra = reader.optionalMap<Inner>(QLatin1StringView("extra"));
        keyed.aliases = reader.optionalStringMap(QLatin1StringView("aliases"));
        return reader.finish(keyed);
    }
};

} // namespace

class JsonFieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesByTheSharedRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");

        QTest::newRow("required and optional present")
            << R"({"count":3,"label":"x","inner":{"name":"a"},"items":[{"name":"b"}]})"_ba << true;
        QTest::newRow("optional keys missing or null")
            << R"({"count":3,"label":null,"items":[]})"_ba << true;
        QTest::newRow("unknown keys ignored") << R"({"count":3,"items":[],"zz":1})"_ba << true;
        QTest::newRow("whole double counts as integer") << R"({"count":3.0,"items":[]})"_ba << true;
        QTest::newRow("required key missing") << R"({"items":[]})"_ba << false;
        QTest::newRow("required key null") << R"({"count":null,"items":[]})"_ba << false;
        QTest::newRow("fractional integer") << R"({"count":3.5,"items":[]})"_ba << false;
        QTest::newRow("integer as string") << R"({"count":"3","items":[]})"_ba << false;
        QTest::newRow("integer past int64") << R"({"count":1e19,"items":[]})"_ba << false;
        QTest::newRow("optional of wrong type") << R"({"count":3,"label":5,"items":[]})"_ba
                                                << false;
        QTest::newRow("nested record malformed") << R"({"count":3,"inner":{},"items":[]})"_ba
                                                 << false;
        QTest::newRow("null list element") << R"({"count":3,"items":[null]})"_ba << false;
    }
    void decodesByTheSharedRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        const auto outer = Outer::fromJson(parseObject(json));
        QCOMPARE(outer.has_value(), decodes);
        if (!decodes)
            QVERIFY(!outer.error().description.isEmpty());
    }

    void keepsTheFirstFailureAndNamesTheKey()
    {
        const auto outer = Outer::fromJson(parseObject(R"({"count":"x","items":[{"nome":1}]})"_ba));
        QVERIFY(!outer);
        QCOMPARE(outer.error().description, u"Outer.count is not an integer"_s);

        const auto nested = Outer::fromJson(parseObject(R"({"count":1,"items":[{"nome":1}]})"_ba));
        QVERIFY(!nested);
        QCOMPARE(nested.error().description, u"Outer.items[0]: Inner.name is missing"_s);

        QVERIFY(!Outer::fromJson(QJsonValue(u"text"_s)));
    }

    void readsObjectsAsMaps_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // empty when the record decodes

        QTest::newRow("every map given")
            << R"({"byName":{"a":{"name":"x"}},"extra":{},"aliases":{"s":"sonnet"}})"_ba
            << QString();
        QTest::newRow("optional maps null")
            << R"({"byName":{},"extra":null,"aliases":null})"_ba << QString();
        QTest::newRow("required map missing")
            << R"({"extra":{}})"_ba << u"Keyed.byName is missing"_s;
        QTest::newRow("map that is an array")
            << R"({"byName":[]})"_ba << u"Keyed.byName is not an object"_s;
        QTest::newRow("optional map that is a string")
            << R"({"byName":{},"extra":"x"})"_ba << u"Keyed.extra is not an object"_s;
        QTest::newRow("member that does not decode")
            << R"({"byName":{"a":{"name":"x"},"b":{}}})"_ba
            << uR"(Keyed.byName["b"]: Inner.name is missing)"_s;
        QTest::newRow("string member of another type")
            << R"({"byName":{},"aliases":{"s":"sonnet","o":1}})"_ba
            << uR"(Keyed.aliases["o"] is not a string)"_s;
        QTest::newRow("string map that is an array")
            << R"({"byName":{},"aliases":[]})"_ba << u"Keyed.aliases is not an object"_s;
    }
    void readsObjectsAsMaps()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const auto keyed = Keyed::fromJson(parseObject(json));
        QCOMPARE(keyed ? QString() : keyed.error().description, error);
    }

    void mapsKeepEveryMemberByName()
    {
        const auto keyed = Keyed::fromJson(parseObject(
            R"({"byName":{"b":{"name":"y"},"a":{"name":"x"}},"aliases":{"s":"sonnet"}})"_ba));
        QVERIFY(keyed);
        QCOMPARE(keyed->byName,
                 (std::map<QString, Inner>{{u"a"_s, Inner{u"x"_s}}, {u"b"_s, Inner{u"y"_s}}}));
        QCOMPARE(keyed->extra, std::nullopt);
        QCOMPARE(keyed->aliases, (std::map<QString, QString>{{u"s"_s, u"sonnet"_s}}));
    }

    void writesOnlyWhatIsPresent()
    {
        QJsonObject object;
        putOptional(object, QLatin1StringView("inner"), std::optional<Inner>(Inner{u"a"_s}));
        putOptional(object, QLatin1StringView("none"), std::optional<Inner>());
        putOptional(object, QLatin1StringView("names"),
                    std::optional<QList<QString>>(QList<QString>{u"x"_s, u"y"_s}));
        putOptional(object, QLatin1StringView("noNames"), std::optional<QList<QString>>());
        object.insert(QLatin1StringView("items"),
                      toJsonArray(QList<Inner>{Inner{u"b"_s}, Inner{u"c"_s}}));
        QCOMPARE(object, parseObject(R"({"inner":{"name":"a"},"names":["x","y"],
                                         "items":[{"name":"b"},{"name":"c"}]})"_ba));
    }

    void integersKeepTheirExactValue()
    {
        const auto big = Outer::fromJson(parseObject(R"({"count":9007199254740993,"items":[]})"_ba));
        QVERIFY(big);
        QCOMPARE(big->count, Q_INT64_C(9007199254740993));
        QCOMPARE(jsonInteger(QJsonValue(-0.0)), std::optional<qint64>(0));
        QCOMPARE(jsonInteger(QJsonValue(true)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(JsonFieldsTest)
#include "JsonFieldsTest.moc"
