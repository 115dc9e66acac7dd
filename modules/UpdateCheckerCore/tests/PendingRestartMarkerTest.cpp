/*
 * Checks the marker file that records which build an update installed, and the verdict drawn from
 * it after a restart. One table writes raw bytes to a temporary file and reads the target build
 * back through the file functions; the other passes builds straight to the verdict, without a
 * file. An absent target links the two: it is what unreadable contents give and what leads to an
 * unknown verdict. The last test ties the marker's path to the resolved data home.
 */
#include <UpdateCheckerCore/PendingRestartMarker.h>

#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/Environment.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace UpdateCheckerCore;

using OptionalBuild = std::optional<qint64>;
// Lets the optional serve as a column type in the data tables below.
Q_DECLARE_METATYPE(OptionalBuild)

class PendingRestartMarkerTest : public QObject
{
    Q_OBJECT

private slots:
    void theTargetBuildIsRead_data();
    void theTargetBuildIsRead();
    void verdictComparesTheRunningBuild_data();
    void verdictComparesTheRunningBuild();
    void theMarkerLivesInTheDataHome();
};

void PendingRestartMarkerTest::theTargetBuildIsRead_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<OptionalBuild>("target");

    QTest::newRow("build and a line break") << QByteArray("130\n") << OptionalBuild(130);
    QTest::newRow("plus sign") << QByteArray("+130") << OptionalBuild(130);
    QTest::newRow("minus sign") << QByteArray(" -5 ") << OptionalBuild(-5);
    QTest::newRow("empty") << QByteArray() << OptionalBuild();
    QTest::newRow("white space only") << QByteArray(" \n\t") << OptionalBuild();
    QTest::newRow("words") << QByteArray("build 130") << OptionalBuild();
    QTest::newRow("decimal point") << QByteArray("130.0") << OptionalBuild();
    QTest::newRow("inner space") << QByteArray("1 30") << OptionalBuild();
    // This is 2^63, one above the largest qint64, so it must read as absent and not wrap to a
    // negative build.
    QTest::newRow("beyond 64 bits") << QByteArray("9223372036854775808") << OptionalBuild();
    // The bytes 0xff and 0xfe cannot occur in UTF-8; the leading digits must not be salvaged as
    // build 13.
    QTest::newRow("not UTF-8") << QByteArray("13\xff\xfe") << OptionalBuild();
}

void PendingRestartMarkerTest::theTargetBuildIsRead()
{
    QFETCH(QByteArray, contents);
    QFETCH(OptionalBuild, target);

    QTemporaryDir dir;
    const QString path = dir.filePath(QString(PendingRestartMarker::kFileName));
    QVERIFY(!PendingRestartMarker::exists(path));
    // A missing file gives the same absent target as unreadable contents; only exists() tells the
    // two apart.
    QCOMPARE(PendingRestartMarker::targetBuild(path), OptionalBuild());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    // Closing flushes the buffered bytes, which targetBuild needs because it opens the file by its
    // path.
    file.close();
    QVERIFY(PendingRestartMarker::exists(path));
    QCOMPARE(PendingRestartMarker::targetBuild(path), target);
    PendingRestartMarker::clear(path);
    QVERIFY(!PendingRestartMarker::exists(path));
    PendingRestartMarker::clear(path); // nothing there: nothing happens
}

void PendingRestartMarkerTest::verdictComparesTheRunningBuild_data()
{
    QTest::addColumn<qint64>("ownBuild");
    QTest::addColumn<OptionalBuild>("target");
    QTest::addColumn<PendingRestartVerdict>("verdict");

    QTest::newRow("below") << qint64(129) << OptionalBuild(130) << PendingRestartVerdict::StillPending;
    QTest::newRow("equal") << qint64(130) << OptionalBuild(130)
                           << PendingRestartVerdict::VerifiedOnTarget;
    // Passing the target counts as reaching it: 131 against 130 is verified, so the comparison is
    // "at least", not "equal".
    QTest::newRow("above") << qint64(131) << OptionalBuild(130)
                           << PendingRestartVerdict::VerifiedOnTarget;
    QTest::newRow("no target") << qint64(1) << OptionalBuild() << PendingRestartVerdict::UnknownTarget;
}

void PendingRestartMarkerTest::verdictComparesTheRunningBuild()
{
    QFETCH(qint64, ownBuild);
    QFETCH(OptionalBuild, target);
    QFETCH(PendingRestartVerdict, verdict);
    QCOMPARE(PendingRestartVerification::verdict(ownBuild, target), verdict);
}

void PendingRestartMarkerTest::theMarkerLivesInTheDataHome()
{
    const QString dataHome = DesktopIsolationCore::DataHome::resolve(
        DesktopIsolationCore::processEnvironment(), DesktopIsolationCore::platformHomeDirectory());
    QCOMPARE(PendingRestartMarker::path(), QDir(dataHome).filePath(u"update-needs-restart"_s));
}

// The tests need only a QCoreApplication, so they run without a display.
QTEST_GUILESS_MAIN(PendingRestartMarkerTest)
#include "PendingRestartMarkerTest.moc"
