#include <BrivaneCore/IdentifierDisplay.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace BrivaneCore;

namespace {

using Widths = QHash<QString, int>;

// Two identifiers that agree on their first 13 digits.
const QString kTwinA = u"5f0c1e2a-9b3d-4c11-8e00-000000000001"_s;
const QString kTwinB = u"5f0c1e2a-9b3d-4c22-8e00-000000000002"_s;
const QString kTwinANormalised = u"5f0c1e2a9b3d4c118e00000000000001"_s;
const QString kTwinBNormalised = u"5f0c1e2a9b3d4c228e00000000000002"_s;
const QString kLone = u"a1b2c3d4-0000-4000-8000-00000000abcd"_s;
const QString kLoneNormalised = u"a1b2c3d400004000800000000000abcd"_s;

} // namespace

class IdentifierDisplayTest : public QObject
{
    Q_OBJECT

private slots:
    void widths_data();
    void widths();
    void text_data();
    void text();
    void textUsesTheWidthsOfItsTexts();
};

void IdentifierDisplayTest::widths_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<Widths>("expected");

    QTest::newRow("no texts") << QStringList{} << Widths{};
    QTest::newRow("texts without identifiers")
        << QStringList{u"crew/alpha"_s, u"#42"_s} << Widths{};
    QTest::newRow("identifier alone in its first eight digits")
        << QStringList{kLone} << Widths{{kLoneNormalised, 8}};
    QTest::newRow("same identifier in several forms counts once")
        << QStringList{kLone, u"crew/"_s + kLone.toUpper(), u"crew/worker-"_s + kLone}
        << Widths{{kLoneNormalised, 8}};
    QTest::newRow("shared first eight digits need the first free length")
        << QStringList{u"task "_s + kTwinA + u" and "_s + kTwinB, kLone}
        << Widths{{kTwinANormalised, 15}, {kTwinBNormalised, 15}, {kLoneNormalised, 8}};
    QTest::newRow("difference at the ninth digit still gives twelve")
        << QStringList{u"12345678-aaaa-4000-8000-000000000000"_s,
                       u"12345678-baaa-4000-8000-000000000000"_s}
        << Widths{{u"12345678aaaa40008000000000000000"_s, 12},
                  {u"12345678baaa40008000000000000000"_s, 12}};
    QTest::newRow("each member of a group is told apart from every other")
        << QStringList{u"12345678-aaaa-aaaa-aaaa-000000000000"_s,
                       u"12345678-aaaa-aaaa-aaab-000000000000"_s,
                       u"12345678-9999-4000-8000-000000000000"_s}
        << Widths{{u"12345678aaaaaaaaaaaa000000000000"_s, 20},
                  {u"12345678aaaaaaaaaaab000000000000"_s, 20},
                  {u"12345678999940008000000000000000"_s, 12}};
    QTest::newRow("identifiers differing only in the last digit keep all 32")
        << QStringList{u"12345678-aaaa-aaaa-aaaa-000000000000"_s,
                       u"12345678-aaaa-aaaa-aaaa-000000000001"_s}
        << Widths{{u"12345678aaaaaaaaaaaa000000000000"_s, 32},
                  {u"12345678aaaaaaaaaaaa000000000001"_s, 32}};
}

void IdentifierDisplayTest::widths()
{
    QFETCH(QStringList, texts);
    QFETCH(Widths, expected);

    QCOMPARE(IdentifierDisplay(texts).widths(), expected);
}

void IdentifierDisplayTest::text_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no identifier") << u"crew/alpha #42"_s << u"crew/alpha #42"_s;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("bare identifier") << kLone << u"#a1b2c3d4"_s;
    QTest::newRow("upper case is lowered") << kLone.toUpper() << u"#a1b2c3d4"_s;
    QTest::newRow("crew reference") << u"crew/"_s + kLone << u"crew/a1b2c3d4…"_s;
    QTest::newRow("worker reference") << u"crew/worker-"_s + kLone << u"crew/a1b2c3d4…"_s;
    QTest::newRow("worker without crew keeps its prefix")
        << u"worker-"_s + kLone << u"worker-#a1b2c3d4"_s;
    QTest::newRow("no second number sign") << u"task #"_s + kLone << u"task #a1b2c3d4"_s;
    QTest::newRow("several identifiers in one text")
        << u"from crew/"_s + kLone + u" to "_s + kTwinA + u"."_s
        << u"from crew/a1b2c3d4… to #5f0c1e2a."_s;
    QTest::newRow("almost an identifier")
        << u"a1b2c3d4-0000-4000-8000-00000000abc"_s << u"a1b2c3d4-0000-4000-8000-00000000abc"_s;
}

void IdentifierDisplayTest::text()
{
    QFETCH(QString, value);
    QFETCH(QString, expected);

    QCOMPARE(IdentifierDisplay().text(value), expected);
}

void IdentifierDisplayTest::textUsesTheWidthsOfItsTexts()
{
    const IdentifierDisplay display({kTwinA, kTwinB});

    QCOMPARE(display.text(u"#"_s + kTwinA + u", crew/worker-"_s + kTwinB + u", "_s + kLone),
             u"#5f0c1e2a9b3d4c1, crew/5f0c1e2a9b3d4c2…, #a1b2c3d4"_s);
}

QTEST_GUILESS_MAIN(IdentifierDisplayTest)

#include "IdentifierDisplayTest.moc"
