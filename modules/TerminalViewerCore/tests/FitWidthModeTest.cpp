/*
 * Checks the width modes' names, labels and fixed columns, the lookup from a stored name back to
 * its mode, and the calculation of columns from canvas and character width. The expected values
 * are written out here, so a changed name, order or limit shows up as a failure.
 */
#include <TerminalViewerCore/FitWidthMode.h>

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;

Q_DECLARE_METATYPE(std::optional<int>)

class FitWidthModeTest : public QObject
{
    Q_OBJECT

private slots:
    void modesInOrderWithTheirValues()
    {
        const QList<FitWidthMode> modes = allFitWidthModes();
        const QStringList raws{u"off"_s, u"fit"_s, u"cols80"_s, u"cols120"_s, u"cols160"_s};
        const QStringList labels{u"Off"_s, u"Fit"_s, u"80"_s, u"120"_s, u"160"_s};
        // The first two modes have no fixed column count of their own.
        const QList<std::optional<int>> cols{std::nullopt, std::nullopt, 80, 120, 160};
        // A failed `QCOMPARE` leaves the function, so the loop can't index past the five expected
        // entries.
        QCOMPARE(modes.size(), 5);
        for (qsizetype i = 0; i < modes.size(); ++i) {
            QCOMPARE(rawValue(modes[i]), raws[i]);
            QCOMPARE(id(modes[i]), raws[i]);
            QCOMPARE(label(modes[i]), labels[i]);
            QCOMPARE(fixedCols(modes[i]), cols[i]);
            // The lookup must be the exact inverse of `rawValue`.
            QCOMPARE(fitWidthModeFromRawValue(raws[i]), std::optional(modes[i]));
        }
    }

    // The match is exact: case, blanks and labels are not forgiven.
    void unknownRawValuesGiveNoMode_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("capital letter") << u"Cols80"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("label instead of value") << u"80"_s;
        QTest::newRow("trailing blank") << u"fit "_s;
    }
    void unknownRawValuesGiveNoMode()
    {
        QFETCH(QString, raw);
        QCOMPARE(fitWidthModeFromRawValue(raw), std::nullopt);
    }

    void columnsForCanvas_data()
    {
        QTest::addColumn<double>("canvas");
        QTest::addColumn<double>("charWidth");
        QTest::addColumn<std::optional<int>>("expected");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("whole quotient") << 800.0 << 8.0 << std::optional(100);
        // 807.9 / 8 is 100.99, cut to 100 and not rounded to 101.
        QTest::newRow("fraction dropped") << 807.9 << 8.0 << std::optional(100);
        // 200 / 8 is 25, below the minimum of 40.
        QTest::newRow("raised to the minimum") << 200.0 << 8.0 << std::optional(40);
        QTest::newRow("capped at the maximum") << 10000.0 << 1.0 << std::optional(400);
        // The quotient overflows to infinity. It has to be limited to 400 before the conversion,
        // since converting an out-of-range double to int is undefined.
        QTest::newRow("quotient too large for an int") << 1e300 << 1e-300 << std::optional(400);
        QTest::newRow("infinite canvas") << inf << 8.0 << std::optional(400);
        // Unusable sizes give no value at all, not the minimum of 40.
        QTest::newRow("zero canvas") << 0.0 << 8.0 << std::optional<int>();
        QTest::newRow("zero character width") << 800.0 << 0.0 << std::optional<int>();
        QTest::newRow("negative canvas") << -800.0 << 8.0 << std::optional<int>();
        // Comparisons with NaN are false, so a test such as `charWidth <= 0` alone would let it
        // through.
        QTest::newRow("NaN character width") << 800.0 << nan << std::optional<int>();
        QTest::newRow("NaN canvas") << nan << 8.0 << std::optional<int>();
    }
    void columnsForCanvas()
    {
        QFETCH(double, canvas);
        QFETCH(double, charWidth);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(FitWidth::cols(canvas, charWidth), expected);
    }
};

QTEST_GUILESS_MAIN(FitWidthModeTest)
#include "FitWidthModeTest.moc"
