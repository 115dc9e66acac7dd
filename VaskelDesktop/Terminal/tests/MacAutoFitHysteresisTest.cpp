#include "Terminal/MacAutoFitHysteresis.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class MacAutoFitHysteresisTest : public QObject
{
    Q_OBJECT

private slots:
    void engagesWithoutFlapping_data();
    void engagesWithoutFlapping();
};

void MacAutoFitHysteresisTest::engagesWithoutFlapping_data()
{
    // Steps: "fit <wanted> <hold> at <s> -> <engaged>" or "delay at <s> -> <seconds|none>",
    // times in seconds from an arbitrary start.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("engages after a full second of dwell") << QStringList{
        u"fit 1 0 at 0 -> 0"_s, u"fit 1 0 at 0.999 -> 0"_s, u"fit 1 0 at 1.0 -> 1"_s};
    QTest::newRow("engages again only 5 s after the last engagement")
        << QStringList{u"fit 1 0 at 0 -> 0"_s,     u"fit 1 0 at 1 -> 1"_s, u"fit 1 0 at 1.5 -> 0"_s,
                       u"fit 1 0 at 2 -> 0"_s,     u"delay at 3 -> 3"_s,   u"fit 1 0 at 3 -> 0"_s,
                       u"fit 1 0 at 5.999 -> 0"_s, u"fit 1 0 at 6 -> 1"_s};
    QTest::newRow("a false evaluation restarts the dwell")
        << QStringList{u"fit 1 0 at 0 -> 0"_s, u"fit 0 0 at 0.5 -> 0"_s, u"fit 1 0 at 0.8 -> 0"_s,
                       u"fit 1 0 at 1.5 -> 0"_s, u"fit 1 0 at 1.8 -> 1"_s};
    QTest::newRow("hold keeps an engaged fit whatever wanted says")
        << QStringList{u"fit 1 0 at 0 -> 0"_s, u"fit 1 1 at 1 -> 1"_s, u"fit 0 1 at 2 -> 1"_s,
                       u"delay at 2 -> none"_s, u"fit 0 0 at 3 -> 0"_s};
    QTest::newRow("no candidate, no delay; a passed deadline gives the floor")
        << QStringList{u"delay at 0 -> none"_s, u"fit 1 0 at 0 -> 0"_s, u"delay at 0.25 -> 0.75"_s,
                       u"delay at 7 -> 0.001"_s};
    QTest::newRow("a clock that steps back keeps the candidate")
        << QStringList{u"fit 1 0 at 10 -> 0"_s, u"fit 1 0 at 9 -> 0"_s, u"fit 1 0 at 10.5 -> 0"_s,
                       u"fit 1 0 at 11 -> 1"_s};
}

void MacAutoFitHysteresisTest::engagesWithoutFlapping()
{
    QFETCH(QStringList, steps);
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    MacAutoFitHysteresis fit;
    for (const QString &step : steps) {
        const QStringList words = step.split(u' ');
        const QString expected = words.last();
        const QDateTime at =
            start.addMSecs(qRound64(words.at(words.indexOf(u"at"_s) + 1).toDouble() * 1000));
        if (words.first() == u"fit"_s) {
            const bool engaged = fit.update(words.at(1) == u"1"_s, words.at(2) == u"1"_s, at);
            QVERIFY2(engaged == (expected == u"1"_s), qPrintable(step));
            QCOMPARE(fit.engaged(), engaged);
        } else {
            const std::optional<double> delay = fit.nextEvaluationDelay(at);
            if (expected == u"none"_s)
                QVERIFY2(!delay, qPrintable(step));
            else
                QVERIFY2(delay && qAbs(*delay - expected.toDouble()) < 1e-9, qPrintable(step));
        }
    }
}

QTEST_GUILESS_MAIN(MacAutoFitHysteresisTest)
#include "MacAutoFitHysteresisTest.moc"
