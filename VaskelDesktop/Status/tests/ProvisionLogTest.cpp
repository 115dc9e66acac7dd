/*
 * Checks which folder the provisioning log goes to, how its lines are written, and what happens
 * when that folder cannot be used. The folder, entry-text and smoke-mode cases pass their values
 * in directly, while the appending cases steer the log through an environment variable and read
 * the result back from a temporary directory. That variable belongs to the whole process, so it is
 * removed after each test function to keep one case from steering the next.
 */
#include "Status/ProvisionLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using DaemonProvisionCore::DaemonProvision::Failure;

namespace {

// Gives an empty list both for an empty file and for one that cannot be opened, so callers check
// the size before using the first line. A file holding "a\n" splits into "a" and "", and dropping
// that last empty piece leaves one line.
QStringList readLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class ProvisionLogTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void cleanup() { qunsetenv(ProvisionLog::kFolderVariable); }

    void folderChoice()
    {
        const DesktopIsolationCore::Environment none;
        QCOMPARE(ProvisionLog::folder(none, u"/u"_s), u"/u/.local/state/Nelvar/logs"_s);
        QCOMPARE(ProvisionLog::folder({{u"XDG_STATE_HOME"_s, u"/s"_s}}, u"/u"_s),
                 u"/s/Nelvar/logs"_s);
        // With both variables set, the log folder variable wins and is used exactly as given:
        // "/x/y" gets no "Nelvar/logs" added, unlike the state home.
        QCOMPARE(ProvisionLog::folder({{u"XDG_STATE_HOME"_s, u"/s"_s},
                                       {u"VASKEL_DESKTOP_PROVISION_LOG_DIR"_s, u"/x/y"_s}},
                                      u"/u"_s),
                 u"/x/y"_s);
    }

    void appendsToANewFolderAndKeepsEarlierLines()
    {
        // None of the three nested folders exists yet, so the first append has to create them all.
        const QString folder = m_dir.filePath(u"deep/er/logs"_s);
        qputenv(ProvisionLog::kFolderVariable, folder.toUtf8());
        ProvisionLog::appendProvisionLog(u"phase=provision.begin"_s);
        const QString path = folder + u"/daemon-provision.log"_s;
        QStringList lines = readLines(path);
        QCOMPARE(lines.size(), 1);
        // A line is a UTC time stamp to the whole second, one space, then the entry unchanged. The
        // anchors rule out anything before or after.
        static const QRegularExpression line(
            u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ phase=provision\\.begin$"_s);
        QVERIFY2(line.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        // The mask drops the file type bits from the mode; 0600 means only the owner may read or
        // write the log.
        struct stat info{};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);

        ProvisionLog::persistProvisionFailure(Failure::SidecarSyncFailed);
        lines = readLines(path);
        QCOMPARE(lines.size(), 2);
        // The first line is still in place after the second write, which shows that the file is
        // appended to and not truncated.
        QVERIFY(lines.first().endsWith(u" phase=provision.begin"_s));
    }

    void entryTexts_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("expected");
        QTest::newRow("failure without disposition")
            << ProvisionLog::failureEntry(Failure::SidecarSyncFailed, std::nullopt)
            << u"failure=sidecarSyncFailed reason=Nelvar verified its signed daemon, but could "
               "not update its bundled terminal support tools."_s;
        QTest::newRow("failure with disposition")
            << ProvisionLog::failureEntry(Failure::SidecarSyncFailed, u"nonBlockingDiagnostic"_s)
            << u"failure=sidecarSyncFailed disposition=nonBlockingDiagnostic reason=Nelvar "
               "verified its signed daemon, but could not update its bundled terminal support "
               "tools."_s;
        // 1234500 µs is 1234.5 ms; the expected 1234 shows the fraction is cut off, where rounding
        // would give 1235.
        QTest::newRow("phase truncates milliseconds")
            << ProvisionLog::phaseEntry(u"begin"_s, u"phase=reload."_s, 1234500us)
            << u"phase=reload.begin elapsedMs=1234"_s;
    }

    void entryTexts()
    {
        QFETCH(QString, entry);
        QFETCH(QString, expected);
        QCOMPARE(entry, expected);
    }

    void smokeModeNeedsExactlyOne_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<bool>("smoke");
        QTest::newRow("one") << std::optional<QString>(u"1"_s) << true;
        QTest::newRow("true") << std::optional<QString>(u"true"_s) << false;
        QTest::newRow("unset") << std::optional<QString>() << false;
    }

    void smokeModeNeedsExactlyOne()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(bool, smoke);
        DesktopIsolationCore::Environment environment;
        // The unset row leaves the key out altogether instead of inserting an empty value.
        if (value)
            environment.insert(u"VASKEL_DESKTOP_BUILD_SMOKE"_s, *value);
        QCOMPARE(ProvisionLog::isBuildSmokeMode(environment), smoke);
    }

    void folderThatIsAFileLosesTheEntry()
    {
        const QString blocker = m_dir.filePath(u"blocker"_s);
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv(ProvisionLog::kFolderVariable, blocker.toUtf8());
        // Has to be registered before the append. Qt Test also fails the case if the message never
        // arrives, so this line doubles as the check that the loss is reported.
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(u"^could not persist provisioning failure: "_s));
        ProvisionLog::appendProvisionLog(u"event=x"_s);
        // The file in the way must survive: the entry is given up rather than the blocker replaced
        // by a folder.
        QVERIFY(QFileInfo(blocker).isFile());
    }
};

QTEST_GUILESS_MAIN(ProvisionLogTest)
#include "ProvisionLogTest.moc"
