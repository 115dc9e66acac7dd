/*
 * Writes diagnostics files into the test's data home and checks that both the static read and a
 * newly built object give the expected choice. Each row supplies the file's bytes and the result,
 * and the file is removed after every row, so no row sees an earlier one's choice.
 */
#include "Activity/ActivityRecordingSettings.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

QString diagnosticsPath()
{
    return qEnvironmentVariable("NELVAR_HOME") + u"/diagnostics.json"_s;
}

} // namespace

class ActivityRecordingSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // With the variable empty the path would become "/diagnostics.json" at the file system
        // root, which the rows would write and the cleanup remove.
        QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
                 "run through cmake/run-test.sh, which sets NELVAR_HOME");
    }

    void cleanup() { QFile::remove(diagnosticsPath()); }

    void readsTheStoredChoice_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("expected");

        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("recording off") << QByteArray(R"({"recordActivity":false})") << false;
        QTest::newRow("recording on") << QByteArray(R"({"recordActivity":true})") << true;
        QTest::newRow("zero counts as off") << QByteArray(R"({"recordActivity":0})") << false;
        QTest::newRow("one counts as on") << QByteArray(R"({"recordActivity":1})") << true;
        // 2 is a number but not 0.0, so it ends at the default of on, just as 1 does.
        QTest::newRow("another number is no choice")
            << QByteArray(R"({"recordActivity":2})") << true;
        QTest::newRow("text is no choice") << QByteArray(R"({"recordActivity":"false"})") << true;
        QTest::newRow("null is no choice") << QByteArray(R"({"recordActivity":null})") << true;
        QTest::newRow("only the crash choice stored")
            << QByteArray(R"({"shareCrashReports":false})") << true;
        QTest::newRow("beside the crash choice")
            << QByteArray(R"({"shareCrashReports":true,"recordActivity":false})") << false;
        QTest::newRow("not JSON") << QByteArray("recordActivity=false") << true;
        QTest::newRow("top level is an array") << QByteArray("[false]") << true;
        // Holds a line feed because an empty array in this column means that no file is written.
        QTest::newRow("empty file") << QByteArray("\n") << true;
    }

    void readsTheStoredChoice()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, expected);

        if (!file.isEmpty()) {
            QVERIFY(QDir().mkpath(qEnvironmentVariable("NELVAR_HOME")));
            // Its destructor closes the file at the end of this block, so the bytes are flushed
            // before the choice is read below.
            QFile diagnostics(diagnosticsPath());
            QVERIFY(diagnostics.open(QIODevice::WriteOnly));
            diagnostics.write(file);
        }

        QCOMPARE(ActivityRecordingSettings::storedIsEnabled(), expected);
        const ActivityRecordingSettings settings;
        QCOMPARE(settings.isEnabled(), expected);
    }
};

QTEST_GUILESS_MAIN(ActivityRecordingSettingsTest)
#include "ActivityRecordingSettingsTest.moc"
