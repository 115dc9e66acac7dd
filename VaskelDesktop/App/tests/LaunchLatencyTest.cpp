/*
 * Tests the launch record twice: as JSON text built from given marks, and as the line written to
 * the log once a real window is exposed. The marks and the log under NELVAR_HOME are shared by the
 * whole process, so the launch test needs a log that is still empty. It runs the event loop idle,
 * shows a window, then checks that later activity adds no second line.
 */
#include "App/LaunchLatency.h"

#include "App/ProcessClock.h"
#include "RunEventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <chrono>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr auto kDeadline = 5s;

// A log that cannot be opened gives an empty list, so a missing file reads as no record written
// yet.
QList<QByteArray> recordLines()
{
    QFile file(qEnvironmentVariable("NELVAR_HOME") + u"/logs/desktop-launch.jsonl"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting text that ends in a newline leaves an empty last element, which is dropped so that
    // the size is the number of records.
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The same bound as kDeadline, as the plain integer passed to QSignalSpy::wait.
constexpr int kDeadlineMs = 5000;

/// When `phase` was marked, in seconds on the boot-time clock; absent when it was not.
std::optional<double> markedAt(const QString &phase)
{
    for (const LaunchLatency::Mark &mark : LaunchLatency::marks()) {
        if (mark.phase == phase)
            return mark.uptimeSeconds;
    }
    return std::nullopt;
}

// Reads the boot-time clock that the marks use, so the two can be compared directly.
double uptimeSeconds()
{
    return double(ProcessClock::boottimeNanoseconds()) / 1e9;
}

// Saves nothing unless VASKEL_TEST_ARTIFACTS names a folder; the outcome of the save does not
// affect the test.
void saveScreenshot(const QPixmap &pixmap, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (!folder.isEmpty())
        pixmap.save(QDir(folder).filePath(name));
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
    void launchWritesOneRecordAtTheFirstFrame();
};

// QTest runs this first and skips the other tests when it fails, so none of them runs without a
// log location.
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

    // Against a start of 100.0 seconds these are 2.6 and 2.4 ms, which round to 3 and 2.
    const QList<LaunchLatency::Mark> marks{{u"app_init"_s, 100.0026},
                                           {u"first_update"_s, 100.0024}};
    QTest::newRow("phases rounded to whole milliseconds, keys sorted")
        << marks << u"41"_s << u"0.1.0"_s
        << uR"({"atUtc":"2026-01-02T03:04:05Z","build":"41",)"
           uR"("phasesMs":{"app_init":3,"first_update":2},"pid":4242,"schema":1,)"
           uR"("version":"0.1.0"})"_s;
    // 101.5 less the start of 100.0 gives 1500 ms; a null build or version is written as a
    // question mark.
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

    // The 678 ms do not appear in the expected atUtc, which has whole seconds.
    const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    QCOMPARE(LaunchLatency::recordJson(marks, 100.0, 4242, build, version, at), expected);
}

void LaunchLatencyTest::launchWritesOneRecordAtTheFirstFrame()
{
    QVERIFY(recordLines().isEmpty());

    LaunchLatency::mark(QLatin1String(LaunchLatency::kAppInit));
    LaunchLatency::observeAppKitMilestones();
    // Turns of the loop with nothing on screen are no frame.
    QSignalSpy idle(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock);
    QVERIFY(idle.wait(kDeadlineMs));
    QVERIFY(idle.wait(kDeadlineMs));
    QVERIFY(recordLines().isEmpty());
    // The running loop has already set this mark, yet nothing is written: marks are held until the
    // first frame.
    QVERIFY(markedAt(QLatin1String(LaunchLatency::kDidFinishLaunching)));

    // The offscreen platform activates a window before it exposes it: without the key-window
    // observer only the expose can write the record.
    QVERIFY(QObject::disconnect(qGuiApp, &QGuiApplication::focusWindowChanged, nullptr, nullptr));
    QMainWindow window;
    window.setCentralWidget(new QLabel(u"Nelvar"_s));
    window.resize(320, 200);
    // Taken before show(), so a frame marked earlier than this cannot come from this window.
    const double shownAt = uptimeSeconds();
    window.show();
    QVERIFY(Testing::runEventLoopUntil([] { return !recordLines().isEmpty(); }, kDeadline));
    QVERIFY(window.windowHandle()->isExposed());
    const std::optional<double> frameAt = markedAt(QLatin1String(LaunchLatency::kFirstUpdate));
    QVERIFY(frameAt);
    QVERIFY(*frameAt >= shownAt);
    saveScreenshot(window.grab(), u"launch-latency-first-frame.png"_s);

    // Later frames, windows and calls write nothing more.
    LaunchLatency::observeAppKitMilestones();
    LaunchLatency::mark(u"late"_s);
    QWidget second;
    second.resize(100, 100);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    // Lets the loop run dry once more, so a write caused by the second window would show up in the
    // count below.
    QVERIFY(idle.wait(kDeadlineMs));

    const QList<QByteArray> lines = recordLines();
    QCOMPARE(lines.size(), 1);
    const QJsonObject record = QJsonDocument::fromJson(lines.first()).object();
    const QJsonObject phases = record.value(u"phasesMs"_s).toObject();
    // The keys come out sorted. There is no first_key_window, as its observer was disconnected,
    // and no late, as it was marked after the record was written.
    QCOMPARE(phases.keys(),
             (QStringList{u"app_init"_s, u"did_finish_launching"_s, u"first_update"_s}));
    // Equality is allowed because two phases can round to the same millisecond.
    QVERIFY(phases.value(u"app_init"_s).toInteger() <=
            phases.value(u"did_finish_launching"_s).toInteger());
    QVERIFY(phases.value(u"did_finish_launching"_s).toInteger() <=
            phases.value(u"first_update"_s).toInteger());
    QCOMPARE(record.value(u"schema"_s).toInt(), 1);
    QCOMPARE(record.value(u"pid"_s).toInteger(), QCoreApplication::applicationPid());
}

QTEST_MAIN(LaunchLatencyTest)

#include "LaunchLatencyTest.moc"
