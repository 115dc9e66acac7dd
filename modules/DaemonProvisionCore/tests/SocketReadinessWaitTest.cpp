/*
 * Table-driven Qt Test cases that pin down the attempt budget for a daemon's socket, the parsing
 * of elapsed-time text into seconds and the mapping of readiness inputs to outcomes. A _data slot
 * fills the table for the slot that shares its name, which Qt Test then runs once per row,
 * fetching the columns by name. The remaining slots check fixed inputs directly and need no table.
 */
#include <DaemonProvisionCore/SocketReadinessWait.h>

#include <QTest>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

using namespace DaemonProvisionCore;

class SocketReadinessWaitTest : public QObject
{
    Q_OBJECT

private slots:
    // The expected numbers fit (30 - age) / 0.3 rounded up, with a floor of 10: age 10 gives 66.7,
    // so 67, and age 26.9 gives 10.3, so 11. An unknown, negative or NaN age gets the floor.
    void attemptsFollowTheDaemonsAge_data()
    {
        QTest::addColumn<std::optional<double>>("age");
        QTest::addColumn<int>("attempts");
        QTest::newRow("age unknown") << std::optional<double>() << 10;
        QTest::newRow("negative age") << std::optional<double>(-1) << 10;
        // NaN fails every ordered comparison, so a check such as age < 0 would not catch it.
        QTest::newRow("not a number")
            << std::optional<double>(std::numeric_limits<double>::quiet_NaN()) << 10;
        QTest::newRow("just started") << std::optional<double>(0) << 100;
        QTest::newRow("ten seconds") << std::optional<double>(10) << 67;
        QTest::newRow("twenty seconds") << std::optional<double>(20) << 34;
        QTest::newRow("just under the grace") << std::optional<double>(26.9) << 11;
        QTest::newRow("at the grace") << std::optional<double>(27) << 10;
        QTest::newRow("long running") << std::optional<double>(1000) << 10;
    }

    void attemptsFollowTheDaemonsAge()
    {
        QFETCH(std::optional<double>, age);
        QFETCH(int, attempts);
        QCOMPARE(SocketReadinessWait::maxAttempts(age), attempts);
    }

    // With a budget of 10, a count of 9 still retries and 10 stops; being ready stops at once,
    // even at count 0.
    void retriesOnlyWhileNotReadyAndUnderBudget()
    {
        using SocketReadinessWait::Action;
        QCOMPARE(SocketReadinessWait::decide(true, 0, 10), Action::stop);
        QCOMPARE(SocketReadinessWait::decide(false, 9, 10), Action::retry);
        QCOMPARE(SocketReadinessWait::decide(false, 10, 10), Action::stop);
    }

    void elapsedTimes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::newRow("minutes and seconds") << u"05:07"_s << std::optional<double>(307);
        QTest::newRow("hours") << u"01:02:03"_s << std::optional<double>(3723);
        // 2 * 86400 + 3 * 3600 + 4 * 60 + 5 = 183845.
        QTest::newRow("days") << u"2-03:04:05"_s << std::optional<double>(183845);
        QTest::newRow("padded") << u"  12:00\n"_s << std::optional<double>(720);
        QTest::newRow("no range check") << u"00:75"_s << std::optional<double>(75);
        // The empty piece does not count, which leaves 1 and 2: 1 * 60 + 2 = 62.
        QTest::newRow("empty pieces dropped") << u"1::2"_s << std::optional<double>(62);
        QTest::newRow("empty") << u""_s << std::optional<double>();
        QTest::newRow("spaces only") << u"   "_s << std::optional<double>();
        QTest::newRow("one piece") << u"5"_s << std::optional<double>();
        QTest::newRow("four pieces") << u"1:2:3:4"_s << std::optional<double>();
        QTest::newRow("empty day part") << u"-01:00"_s << std::optional<double>();
        QTest::newRow("letters for days") << u"x-01:00"_s << std::optional<double>();
        QTest::newRow("trailing letter") << u"1:0a"_s << std::optional<double>();
        // Whitespace is accepted around the whole text, as in the padded row, but not inside a
        // piece.
        QTest::newRow("piece with a leading space") << u"12: 30"_s << std::optional<double>();
    }

    void elapsedTimes()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<double>, seconds);
        QCOMPARE(PidEtime::parseSeconds(text), seconds);
    }

    void readinessClassifications()
    {
        QCOMPARE(decideSocketReadiness(false, true), DaemonSocketReadiness::notRunning);
        QCOMPARE(decideSocketReadiness(true, true), DaemonSocketReadiness::ready);
        QCOMPARE(decideSocketReadiness(true, false), DaemonSocketReadiness::waitAndRecheck);
        // A count of 3 means ready even though the flag is false. Without a count the flag decides
        // between socketNotReady and daemonNotStarted.
        QCOMPARE(decideFirstLocalSession(false, 3), FirstLocalSessionReadiness::ready);
        QCOMPARE(decideFirstLocalSession(true, 0), FirstLocalSessionReadiness::noPanes);
        QCOMPARE(decideFirstLocalSession(true, std::nullopt),
                 FirstLocalSessionReadiness::socketNotReady);
        QCOMPARE(decideFirstLocalSession(false, std::nullopt),
                 FirstLocalSessionReadiness::daemonNotStarted);
        QCOMPARE(detailKey(FirstLocalSessionReadiness::noPanes),
                 u"setup.firstLocalSession.noPanes"_s);
        QCOMPARE(rawValue(DaemonReadinessOutcome::timedOut), u"timedOut"_s);
    }
};

QTEST_GUILESS_MAIN(SocketReadinessWaitTest)

#include "SocketReadinessWaitTest.moc"
