#include "App/ProcessClock.h"

#include <QTest>

#include <optional>

using namespace VaskelDesktop;

namespace {

/// A /proc/<pid>/stat line for a process named `name` that started at `startTime` ticks.
QByteArray statLine(const QByteArray &name, const QByteArray &startTime)
{
    // Fields 4 to 21, then 22 (starttime), then a few of the later ones.
    QByteArray line = "4242 (" + name + ") S";
    for (int field = 4; field <= 21; ++field)
        line += ' ' + QByteArray::number(field * 10);
    return line + ' ' + startTime + " 123456 789\n";
}

} // namespace

class ProcessClockTest : public QObject
{
    Q_OBJECT

private slots:
    void startTicks_data();
    void startTicks();
    void thisProcessStartedJustNow();
};

void ProcessClockTest::startTicks_data()
{
    QTest::addColumn<QByteArray>("stat");
    QTest::addColumn<qint64>("expected"); // -1: absent

    QTest::newRow("plain name") << statLine("cat", "987654") << qint64(987654);
    QTest::newRow("name with spaces and parentheses")
        << statLine("my (odd) 1 2 3 name", "5555") << qint64(5555);
    QTest::newRow("start time zero") << statLine("cat", "0") << qint64(-1);
    QTest::newRow("start time not a number") << statLine("cat", "soon") << qint64(-1);
    QTest::newRow("cut short") << QByteArray("4242 (cat) S 1 2 3") << qint64(-1);
    QTest::newRow("no name") << QByteArray("4242 cat S 1 2 3") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}

void ProcessClockTest::startTicks()
{
    QFETCH(QByteArray, stat);
    QFETCH(qint64, expected);

    const std::optional<quint64> ticks = ProcessClock::startTicks(stat);
    QCOMPARE(ticks, expected < 0 ? std::nullopt : std::optional<quint64>(quint64(expected)));
}

void ProcessClockTest::thisProcessStartedJustNow()
{
    const std::optional<quint64> start = ProcessClock::processStartBoottimeNanoseconds();
    QVERIFY(start.has_value());
    const quint64 now = ProcessClock::boottimeNanoseconds();
    QVERIFY(*start <= now);
    // Clock ticks are coarse (10 ms here), but a test run is far shorter than a minute.
    QVERIFY(now - *start < 60'000'000'000ULL);
}

QTEST_GUILESS_MAIN(ProcessClockTest)

#include "ProcessClockTest.moc"
