#include <HostPlatform/RestartBackoff.h>

#include <QList>
#include <QTest>

using namespace std::chrono_literals;

using HostPlatform::ServiceControl::RestartBackoff;

Q_DECLARE_METATYPE(QList<qint64>)

class RestartBackoffTest : public QObject
{
    Q_OBJECT

private slots:
    void delaysFollowTheRunsBefore_data()
    {
        // Each run is given as its length in milliseconds; each delay is the one after it.
        QTest::addColumn<QList<qint64>>("runs");
        QTest::addColumn<QList<qint64>>("delays");

        QTest::newRow("quick exits double the delay up to 30 s")
            << QList<qint64>{10, 10, 10, 10, 10, 10, 10, 10}
            << QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
        QTest::newRow("a minute up starts again at 1 s")
            << QList<qint64>{10, 10, 10, 60'000, 10, 10}
            << QList<qint64>{1000, 2000, 4000, 1000, 2000, 4000};
        QTest::newRow("just under a minute is not steady")
            << QList<qint64>{10, 59'999, 10} << QList<qint64>{1000, 2000, 4000};
        QTest::newRow("a steady first run") << QList<qint64>{3'600'000} << QList<qint64>{1000};
        QTest::newRow("steady after the longest delay")
            << QList<qint64>{0, 0, 0, 0, 0, 0, 120'000, 0}
            << QList<qint64>{1000, 2000, 4000, 8000, 16000, 30000, 1000, 2000};
    }

    void delaysFollowTheRunsBefore()
    {
        QFETCH(QList<qint64>, runs);
        QFETCH(QList<qint64>, delays);
        RestartBackoff backoff;
        // The clock moves as the service would: each run starts when the delay before it ends.
        RestartBackoff::Clock::time_point now{};
        QList<qint64> given;
        for (const qint64 run : runs) {
            const auto startedAt = now;
            now += std::chrono::milliseconds(run);
            const std::chrono::milliseconds delay = backoff.delayAfterExit(startedAt, now);
            given << delay.count();
            now += delay;
        }
        QCOMPARE(given, delays);
    }
};

QTEST_GUILESS_MAIN(RestartBackoffTest)
#include "RestartBackoffTest.moc"
