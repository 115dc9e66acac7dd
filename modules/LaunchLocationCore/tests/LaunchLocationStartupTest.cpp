#include <LaunchLocationCore/LaunchLocationStartup.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QPromise>

#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace LaunchLocationCore;

using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalText)

class LaunchLocationStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void stepsRun_data()
    {
        QTest::addColumn<QString>("bundlePath");
        QTest::addColumn<OptionalText>("buildChannel");
        QTest::addColumn<QStringList>("expected");

        const QString downloaded = u"/home/x/Downloads/nelvar"_s;
        const QStringList both{u"provision"_s, u"offer"_s};
        QTest::newRow("release build waits for the daemon")
            << downloaded << OptionalText(u"release"_s) << both;
        QTest::newRow("release build in the AppImage waits for the daemon")
            << u"/tmp/.mount_Nelvar/usr"_s << OptionalText(u"release"_s) << both;
        QTest::newRow("other channel offers at once")
            << downloaded << OptionalText(u"beta"_s) << QStringList{u"offer"_s};
        QTest::newRow("channel differs in case")
            << downloaded << OptionalText(u"Release"_s) << QStringList{u"offer"_s};
        QTest::newRow("no channel offers at once")
            << downloaded << OptionalText() << QStringList{u"offer"_s};
        QTest::newRow("installed copy runs neither")
            << u"/opt/nelvar"_s << OptionalText(u"release"_s) << QStringList{};
    }

    void stepsRun()
    {
        QFETCH(QString, bundlePath);
        QFETCH(OptionalText, buildChannel);
        QFETCH(QStringList, expected);

        // The daemon answers later, so an offer that does not wait for it shows up early.
        QPromise<void> daemonAnswer;
        daemonAnswer.start();
        QStringList calls;
        auto provision = [&]() -> QCoro::Task<> {
            calls << u"provision"_s;
            co_await daemonAnswer.future();
            calls << u"provisioned"_s;
        };
        auto offer = [&]() -> QCoro::Task<> {
            calls << u"offer"_s;
            co_return;
        };
        const LaunchPlaces places{u"/home/x/Downloads"_s, u"/tmp/.mount_Nelvar"_s};
        QCoro::Task<> task = LaunchLocationStartup::offerAfterDaemonReadyIfNeeded(
            bundlePath, places, std::nullopt, buildChannel, provision, offer);
        if (expected.contains(u"provision"_s)) {
            QCOMPARE(calls, QStringList{u"provision"_s});
            daemonAnswer.finish();
            expected.insert(1, u"provisioned"_s);
        }
        QCoro::waitFor(task);
        QCOMPARE(calls, expected);
    }
};

QTEST_GUILESS_MAIN(LaunchLocationStartupTest)

#include "LaunchLocationStartupTest.moc"
