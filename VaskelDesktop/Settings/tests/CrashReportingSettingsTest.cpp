/*
 * Checks how the crash-report sharing choice is read from a home folder, and that a crash scan
 * stamps the time it ran. Each sharing row writes its own diagnostics.json into a temporary
 * folder, so those rows share nothing. The scan rows do share the isolated defaults store, which
 * is why `cleanup` empties both date keys.
 */
#include "Settings/CrashReportingSettings.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

const QString kAppKey = u"com.bremaldoun.vaskel-status.crashReport.lastAppCheck"_s;
// Never handed to the scan; the test uses it to prove that a scan under the app key leaves the
// other date unset.
const QString kDaemonKey = u"com.bremaldoun.vaskel-status.crashReport.lastDaemonCheck"_s;

} // namespace

class CrashReportingSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after every data row, so a date stored by one row can't reach "never
    // checked".
    void cleanup()
    {
        const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
        defaults->remove(kAppKey);
        defaults->remove(kDaemonKey);
    }

    void readsTheSharingChoice_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("expected");

        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("sharing off") << QByteArray(R"({"shareCrashReports":false})") << false;
        QTest::newRow("zero counts as off") << QByteArray(R"({"shareCrashReports":0})") << false;
        // A number is accepted as a choice but text is not, so the string "false" leaves the
        // default, which is on.
        QTest::newRow("text is no choice")
            << QByteArray(R"({"shareCrashReports":"false"})") << true;
        QTest::newRow("only the recording choice off")
            << QByteArray(R"({"recordActivity":false})") << true;
        QTest::newRow("not an object") << QByteArray("false") << true;
    }

    void readsTheSharingChoice()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, expected);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        if (!file.isEmpty()) {
            QFile diagnostics(home.filePath(u"diagnostics.json"_s));
            QVERIFY(diagnostics.open(QIODevice::WriteOnly));
            diagnostics.write(file);
        }

        QCOMPARE(CrashReportingSettings::storedIsEnabled(home.path()), expected);
        const CrashReportingSettings settings(home.path());
        QCOMPARE(settings.isEnabled(), expected);
    }

    void crashScanKeepsItsLastCheckDate_data()
    {
        QTest::addColumn<QVariant>("stored");

        QTest::newRow("never checked") << QVariant();
        QTest::newRow("checked before") << QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4)));
        QTest::newRow("a value that is no date") << QVariant(u"yesterday"_s);
    }

    void crashScanKeepsItsLastCheckDate()
    {
        QFETCH(QVariant, stored);

        const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
        // An invalid variant stands for "never checked": nothing is stored.
        if (stored.isValid())
            defaults->setValue(kAppKey, stored);
        // Taken before the scan, so a kept old date such as 2 January 2024 falls below the lower
        // bound and fails.
        const QDateTime before = QDateTime::currentDateTimeUtc();

        CrashReportingSettings::collectCrashReports(CrashReportingSettings::appProcessNames(),
                                                    u"app"_s, kAppKey);

        const QVariant checked = defaults->value(kAppKey);
        // The type is compared first because `toDateTime` would also convert a date stored as
        // text.
        QCOMPARE(checked.typeId(), int(QMetaType::QDateTime));
        QVERIFY(checked.toDateTime() >= before);
        QVERIFY(checked.toDateTime() <= QDateTime::currentDateTimeUtc());
        QVERIFY(!defaults->contains(kDaemonKey));
        // The path depends on NELVAR_HOME, so the run needs that variable set to a folder without
        // "crashes".
        QVERIFY(!QDir(qEnvironmentVariable("NELVAR_HOME") + u"/crashes"_s).exists());
    }
};

QTEST_GUILESS_MAIN(CrashReportingSettingsTest)
#include "CrashReportingSettingsTest.moc"
