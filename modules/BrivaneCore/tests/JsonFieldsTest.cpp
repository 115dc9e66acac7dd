#include <BrivaneCore/JsonFields.h>

#include <QJsonDocument>
#include <QTest>

using namespace BrivaneCore;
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

QJsonValue parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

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
        const auto outer = Outer::fromJson(parse(json));
        QCOMPARE(outer.has_value(), decodes);
        if (!decodes)
            QVERIFY(!outer.error().description.isEmpty());
    }

    void keepsTheFirstFailureAndNamesTheKey()
    {
        const auto outer = Outer::fromJson(parse(R"({"count":"x","items":[{"nome":1}]})"_ba));
        QVERIFY(!outer);
        QCOMPARE(outer.error().description, u"Outer.count is not an integer"_s);

        const auto nested = Outer::fromJson(parse(R"({"count":1,"items":[{"nome":1}]})"_ba));
        QVERIFY(!nested);
        QCOMPARE(nested.error().description, u"Outer.items[0]: Inner.name is missing"_s);

        QVERIFY(!Outer::fromJson(QJsonValue(u"text"_s)));
    }

    void integersKeepTheirExactValue()
    {
        const auto big = Outer::fromJson(parse(R"({"count":9007199254740993,"items":[]})"_ba));
        QVERIFY(big);
        QCOMPARE(big->count, Q_INT64_C(9007199254740993));
        QCOMPARE(jsonInteger(QJsonValue(-0.0)), std::optional<qint64>(0));
        QCOMPARE(jsonInteger(QJsonValue(true)), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(JsonFieldsTest)
#include "JsonFieldsTest.moc"
