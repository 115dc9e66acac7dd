/*
 * Checks how launch records are condensed into a summary: a record count, percentiles over
 * first-frame times and the slowest phase. The percentile rule is tested alone on plain integers,
 * then summaries are built from literal JSON records. The tests share no state.
 */
#include "App/LaunchLatencySummary.h"

#include <QJsonDocument>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Text that does not parse yields an empty object, so a typo in a literal looks like a record
// without phases.
QJsonObject record(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class LaunchLatencySummaryTest : public QObject
{
    Q_OBJECT

private slots:
    void percentiles_data();
    void percentiles();
    void summarizeFirstFrames();
    void recordsWithoutUsablePhasesOnlyCount();
};

void LaunchLatencySummaryTest::percentiles_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<double>("p");
    QTest::addColumn<int>("expected"); // -1: none

    // Of three sorted values, 0.5 picks the second, 20, and 0.95 the third, 30, without
    // interpolating.
    QTest::newRow("median of unsorted values") << QList<int>{10, 30, 20} << 0.5 << 20;
    QTest::newRow("95th of unsorted values") << QList<int>{10, 30, 20} << 0.95 << 30;
    QTest::newRow("zero clamps to the smallest") << QList<int>{10, 30, 20} << 0.0 << 10;
    QTest::newRow("single value") << QList<int>{7} << 0.95 << 7;
    QTest::newRow("empty") << QList<int>{} << 0.5 << -1;
}

void LaunchLatencySummaryTest::percentiles()
{
    QFETCH(QList<int>, values);
    QFETCH(double, p);
    QFETCH(int, expected);

    const std::optional<int> result = LaunchLatencySummary::percentiles(values, p);
    QCOMPARE(result, expected < 0 ? std::nullopt : std::optional<int>(expected));
}

void LaunchLatencySummaryTest::summarizeFirstFrames()
{
    // The first record counts 900 from first_update; the second has none and counts 1200 from
    // first_key_window. The median of the two is the lower, 900, not the mean of 1050.
    const LaunchLatencySummary summary = LaunchLatencySummary::summarize({
        record(R"({"phasesMs":{"app_init":40,"first_update":900,"first_key_window":950}})"),
        record(R"({"phasesMs":{"app_init":60,"first_key_window":1200}})"),
    });

    QCOMPARE(summary.count, 2);
    QCOMPARE(summary.p50, 900);
    QCOMPARE(summary.p95, 1200);
    QCOMPARE(summary.slowestPhase, u"first_key_window"_s);
    QCOMPARE(summary.slowestPhaseMs, 1200);
}

void LaunchLatencySummaryTest::recordsWithoutUsablePhasesOnlyCount()
{
    // A fraction, a string and an array give no usable time. The app_init of 30 can be the slowest
    // phase but is no first frame, so both percentiles stay absent.
    const LaunchLatencySummary summary = LaunchLatencySummary::summarize({
        record(R"({"schema":1})"),
        record(R"({"phasesMs":{"first_update":5000.5}})"),
        record(R"({"phasesMs":{"first_update":"slow"}})"),
        record(R"({"phasesMs":[1,2]})"),
        record(R"({"phasesMs":{"app_init":30}})"),
    });

    QCOMPARE(summary.count, 5);
    QCOMPARE(summary.p50, std::nullopt);
    QCOMPARE(summary.p95, std::nullopt);
    QCOMPARE(summary.slowestPhase, u"app_init"_s);
    QCOMPARE(summary.slowestPhaseMs, 30);

    QCOMPARE(LaunchLatencySummary::summarize({}), LaunchLatencySummary{});
}

QTEST_GUILESS_MAIN(LaunchLatencySummaryTest)

#include "LaunchLatencySummaryTest.moc"
