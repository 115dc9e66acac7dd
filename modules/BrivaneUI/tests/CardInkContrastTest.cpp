#include <BrivaneUI/CardInkContrast.h>

#include <QTest>

using namespace BrivaneUI::CardInkContrast;

class CardInkContrastTest : public QObject
{
    Q_OBJECT

private slots:
    void measures()
    {
        QCOMPARE(luminance({1, 1, 1}), 1.0);
        QCOMPARE(luminance({0, 0, 0}), 0.0);
        QVERIFY(qFuzzyCompare(contrast(0.1, 1.0), 7.0));
        QCOMPARE(contrast(1.0, 0.1), contrast(0.1, 1.0));
        QCOMPARE(worstSurfaceLuminance(true), 0.1);
        QCOMPARE(worstSurfaceLuminance(false), 1.0);
    }

    void readableInk_data()
    {
        QTest::addColumn<QColor>("ink");
        QTest::addColumn<QColor>("primary");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QColor>("expected");
        // #2E5A88 already reads at about 7:1 on white: kept, made opaque.
        QTest::newRow("strong enough, light")
            << QColor(0x2E, 0x5A, 0x88, 128) << QColor(0x1F2433) << false << QColor(0x2E5A88);
        // Pure white on white never reaches it, and neither does a primary ink of white.
        QTest::newRow("nothing reaches it") << QColor(Qt::white) << QColor(Qt::white) << false
                                            << QColor(Qt::white);
        // Black on the dark worst surface (0.1) reaches about 3:1 only: the white primary ink
        // is mixed in until the target holds.
        QTest::newRow("dark tint lightened") << QColor(Qt::black) << QColor(Qt::white) << true
                                             << QColor();
        QTest::newRow("light tint darkened") << QColor(0xFFD60A) << QColor(Qt::black) << false
                                             << QColor();
    }

    void readableInk()
    {
        QFETCH(QColor, ink);
        QFETCH(QColor, primary);
        QFETCH(bool, dark);
        QFETCH(QColor, expected);
        const QColor shown = readable(ink, primary, dark);
        QCOMPARE(shown.alphaF(), 1.0f);
        if (expected.isValid()) {
            QCOMPARE(shown.rgb(), expected.rgb());
            return;
        }
        const auto of = [](const QColor &c) {
            return luminance({c.redF(), c.greenF(), c.blueF()});
        };
        // Moved part of the way, and now strong enough.
        QVERIFY(contrast(of(shown), worstSurfaceLuminance(dark)) >= kReadableTarget - 0.05);
        QVERIFY(shown != ink && shown != primary);
    }
};

QTEST_GUILESS_MAIN(CardInkContrastTest)
#include "CardInkContrastTest.moc"
