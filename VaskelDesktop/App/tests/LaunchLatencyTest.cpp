#include "App/LaunchLatency.h"

#include "RunEventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr auto kDeadline = 5s;

QList<QByteArray> recordLines()
{
    QFile file(qEnvironmentVariable("NELVAR_HOME") + u"/logs/desktop-launch.jsonl"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

/// Removes every hook on the loop going idle; whether there was one.
bool unhookIdleMoment()
{
    return QObject::disconnect(QAbstractEventDispatcher::instance(),
                               &QAbstractEventDispatcher::aboutToBlock, nullptr, nullptr);
}

} // namespace

Q_DECLARE_METATYPE(VaskelDesktop::LaunchLatency::Mark)

class LaunchLatencyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void record_data();
    void record();
    void launchWritesOneRecord();
};

void LaunchLatencyTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
             "run through cmake/run-test.sh, which sets NELVAR_HOME");
}

void LaunchLatencyTest::record_data()
{
    QTest::addColumn<QList<LaunchLatency::Mark>>("marks");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");

    const QList<LaunchLatency::Mark> marks{{u"app_init"_s, 100.0026},
                                           {u"first_update"_s, 100.0024}};
    QTest::newRow("phases rounded to whole milliseconds, keys sorted")
        << marks << u"41"_s << u"0.1.0"_s
        << uR"({"atUtc":"2026-01-02T03:04:05Z","build":"41",)"
           uR"("phasesMs":{"app_init":3,"first_update":2},"pid":4242,"schema":1,)"
           uR"("version":"0.1.0"})"_s;
    QTest::newRow("missing build and version")
        << QList<LaunchLatency::Mark>{{u"first_key_window"_s, 101.5}} << QString() << QString()
        << uR"({"atUtc":"2026-01-02T03:04:05Z","build":"?",)"
           uR"("phasesMs":{"first_key_window":1500},"pid":4242,"schema":1,"version":"?"})"_s;
}

void LaunchLatencyTest::record()
{
    QFETCH(QList<LaunchLatency::Mark>, marks);
    QFETCH(QString, build);
    QFETCH(QString, version);
    QFETCH(QString, expected);

    const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    QCOMPARE(LaunchLatency::recordJson(marks, 100.0, 4242, build, version, at), expected);
}

void LaunchLatencyTest::launchWritesOneRecord()
{
    QVERIFY(recordLines().isEmpty());

    LaunchLatency::mark(QLatin1String(LaunchLatency::kAppInit));
    LaunchLatency::observeAppKitMilestones();
    QVERIFY(Testing::runEventLoopUntil([] { return !recordLines().isEmpty(); }, kDeadline));

    // The first idle moment unhooked the observer; a second call must not hook it again.
    LaunchLatency::observeAppKitMilestones();
    QVERIFY(!unhookIdleMoment());
    LaunchLatency::mark(u"late"_s);
    QSignalSpy idle(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock);
    QVERIFY(idle.wait(int(std::chrono::milliseconds(kDeadline).count())));
    QVERIFY(idle.wait(int(std::chrono::milliseconds(kDeadline).count())));

    const QList<QByteArray> lines = recordLines();
    QCOMPARE(lines.size(), 1);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    const QJsonObject phases = record.value(u"phasesMs"_s).toObject();
    QVERIFY2(phases.contains(u"app_init"_s), lines.first().constData());
    QVERIFY2(phases.contains(u"first_update"_s), lines.first().constData());
    QVERIFY(!phases.contains(u"late"_s));
    QVERIFY(phases.value(u"app_init"_s).toInteger() <= phases.value(u"first_update"_s).toInteger());
    QCOMPARE(record.value(u"schema"_s).toInt(), 1);
    QCOMPARE(record.value(u"pid"_s).toInteger(), QCoreApplication::applicationPid());
}

QTEST_GUILESS_MAIN(LaunchLatencyTest)

#include "LaunchLatencyTest.moc"
