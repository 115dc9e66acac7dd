/*
 * Checks that a startup phase leaves one log line per process, whichever kind of mark comes first,
 * and that the line builders produce exact text. The marking tests write to the process log and
 * read it back through a filter on the phase name, while the line form rows call the builders
 * directly and touch no log. What has been marked lasts as long as the process, so each marking
 * case needs a phase name that no other case here has used.
 */
#include "App/StartupPhase.h"

#include "Terminal/TerminalDiagLog.h"

#include "Terminal/tests/DiagLogMessages.h"
#include <QCoreApplication>

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

using Testing::loggedMessages;

// The name is escaped so that it matches literally, and the space after it keeps a longer name
// with the same beginning, such as app-init-x for app-init, out of the result.
QStringList messagesForPhase(const QString &phase)
{
    return loggedMessages().filter(
        QRegularExpression(u"^startup phase="_s + QRegularExpression::escape(phase) + u' '));
}

} // namespace

class StartupPhaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void phaseIsMarkedOnce();
    void elapsedAndDurationShareTheirNames_data();
    void elapsedAndDurationShareTheirNames();
    void lineForms_data();
    void lineForms();
};

void StartupPhaseTest::initTestCase()
{
    // A failure here makes Qt Test skip all the test functions, so no mark is made without that
    // variable.
    QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
             "run through cmake/run-test.sh, which sets NELVAR_HOME");
}

void StartupPhaseTest::phaseIsMarkedOnce()
{
    startupClockOrigin();
    markStartupPhase(u"app-init"_s);
    markStartupPhase(u"app-init"_s);

    const QStringList lines = messagesForPhase(u"app-init"_s);
    QCOMPARE(lines.size(), 1);
    // The anchors make this the whole message, with three decimals in both times. The pid is the
    // one captured group, which is compared with the running process below.
    const QRegularExpression form(uR"(^startup phase=app-init elapsed_ms=\d+\.\d{3} pid=(\d+))"
                                  uR"( process_elapsed_ms=\d+\.\d{3}$)"_s);
    const auto match = form.match(lines.first());
    QVERIFY2(match.hasMatch(), qPrintable(lines.first()));
    QCOMPARE(match.captured(1).toLongLong(), QCoreApplication::applicationPid());
}

void StartupPhaseTest::elapsedAndDurationShareTheirNames_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("elapsedFirst");
    QTest::addColumn<QString>("kept");

    // Each row has its own phase name, since a name marked by an earlier row would stay silent.
    // The kept column holds the field written by whichever call comes first.
    QTest::newRow("duration after elapsed") << u"first-window"_s << true << u"elapsed_ms="_s;
    QTest::newRow("elapsed after duration") << u"launch-safety"_s << false << u"duration_ms="_s;
}

void StartupPhaseTest::elapsedAndDurationShareTheirNames()
{
    QFETCH(QString, phase);
    QFETCH(bool, elapsedFirst);
    QFETCH(QString, kept);

    // Read before either call, so the duration measured from it cannot start after the mark.
    const quint64 since = startupUptimeNanoseconds();
    if (elapsedFirst) {
        markStartupPhase(phase);
        markStartupPhaseDuration(phase, since);
    } else {
        markStartupPhaseDuration(phase, since);
        markStartupPhase(phase);
    }

    const QStringList lines = messagesForPhase(phase);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(kept), qPrintable(lines.first()));
}

void StartupPhaseTest::lineForms_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // Times are rounded to three decimals, so 12.3456 becomes 12.346, and an absent process time
    // is written as a word in place of a number.
    QTest::newRow("process start unavailable")
        << startupPhaseLine(u"app-init"_s, 12.3456, 42, std::nullopt)
        << u"startup phase=app-init elapsed_ms=12.346 pid=42 process_elapsed_ms=unavailable"_s;
    QTest::newRow("process start known")
        << startupPhaseLine(u"app-init"_s, 0.5, 42, 250.0)
        << u"startup phase=app-init elapsed_ms=0.500 pid=42 process_elapsed_ms=250.000"_s;
    // Chained arg() calls would also fill the %2 that the name brings in and give odd1.000; the
    // expected line keeps the name as it was passed.
    QTest::newRow("name holding a placeholder")
        << startupPhaseLine(u"odd%2"_s, 1, 7, std::nullopt)
        << u"startup phase=odd%2 elapsed_ms=1.000 pid=7 process_elapsed_ms=unavailable"_s;
    // A duration line ends at the pid and has no process time; 3.0004 rounds down to 3.000.
    QTest::newRow("duration") << startupPhaseDurationLine(u"launch-safety"_s, 3.0004, 42)
                              << u"startup phase=launch-safety duration_ms=3.000 pid=42"_s;
}

void StartupPhaseTest::lineForms()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

QTEST_GUILESS_MAIN(StartupPhaseTest)

#include "StartupPhaseTest.moc"
