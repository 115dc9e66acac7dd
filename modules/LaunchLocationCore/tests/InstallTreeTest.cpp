/*
 * Checks how build numbers are read from text, from a version line and from a tree on disk, and
 * how tree paths are formed. The tables feed the parsers directly, and a temporary tree then
 * exercises the file reading on top of them. The last test reads the staged build tree, so it
 * needs that tree to exist and to come from the same build as the test.
 */
#include <LaunchLocationCore/ApplicationBundleReplacement.h>
#include <LaunchLocationCore/InstallTree.h>

#include <BuildIdentityValues.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace LaunchLocationCore;

using OptionalBuild = std::optional<qint64>;
// Lets absent and present build numbers share one table column.
Q_DECLARE_METATYPE(OptionalBuild)

class InstallTreeTest : public QObject
{
    Q_OBJECT

private slots:
    void decimalBuildNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<OptionalBuild>("expected");
        QTest::newRow("digits") << u"42"_s << OptionalBuild(42);
        QTest::newRow("leading plus") << u"+17"_s << OptionalBuild(17);
        QTest::newRow("leading minus") << u"-3"_s << OptionalBuild(-3);
        QTest::newRow("trailing letter") << u"17a"_s << OptionalBuild();
        QTest::newRow("empty") << QString() << OptionalBuild();
        QTest::newRow("sign alone") << u"+"_s << OptionalBuild();
        QTest::newRow("surrounding space") << u" 17"_s << OptionalBuild();
        QTest::newRow("dotted version") << u"1.2"_s << OptionalBuild();
        // The largest qint64 is accepted and one more is rejected, so an oversized number comes
        // back absent, not wrapped or clamped.
        QTest::newRow("largest") << u"9223372036854775807"_s
                                 << OptionalBuild(std::numeric_limits<qint64>::max());
        QTest::newRow("overflow") << u"9223372036854775808"_s << OptionalBuild();
    }

    void decimalBuildNumber()
    {
        QFETCH(QString, text);
        QFETCH(OptionalBuild, expected);
        QCOMPARE(InstallTree::decimalBuildNumber(text), expected);
    }

    void buildNumberOfVersionLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<OptionalBuild>("expected");
        // The line break is part of the input because buildNumber passes on the line as read from
        // the file.
        QTest::newRow("version and build") << u"0.1.0 (12)\n"_s << OptionalBuild(12);
        QTest::newRow("signed build") << u"0.1.0 (+17)"_s << OptionalBuild(17);
        // Empty brackets leave empty text for decimalBuildNumber, which rejects it.
        QTest::newRow("no build number") << u"0.1.0 ()"_s << OptionalBuild();
        QTest::newRow("build not a number") << u"0.1.0 (17a)"_s << OptionalBuild();
        QTest::newRow("version only") << u"0.1.0"_s << OptionalBuild();
        QTest::newRow("empty") << QString() << OptionalBuild();
    }

    void buildNumberOfVersionLine()
    {
        QFETCH(QString, line);
        QFETCH(OptionalBuild, expected);
        QCOMPARE(InstallTree::buildNumberOfVersionLine(line), expected);
    }

    void buildNumberOfATree()
    {
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        // No version file exists yet, and that must give an absent value.
        QCOMPARE(InstallTree::buildNumber(tree.path()), OptionalBuild());
        QVERIFY(QDir(tree.path()).mkpath(u"share/nelvar"_s));
        QFile version(tree.filePath(InstallTree::kVersionFile));
        QVERIFY(version.open(QIODevice::WriteOnly));
        version.write("0.3.1 (57)\n");
        // Closing flushes the buffered text to disk; buildNumber opens the file separately and
        // might otherwise find it empty.
        version.close();
        QCOMPARE(InstallTree::buildNumber(tree.path()), OptionalBuild(57));
    }

    void paths()
    {
        QCOMPARE(InstallTree::treeOfExecutableFolder(u"/opt/nelvar/bin"_s), u"/opt/nelvar"_s);
        // The trailing slash must not matter: "/tmp/.mount_N/usr/bin//.." is cleaned to
        // "/tmp/.mount_N/usr".
        QCOMPARE(InstallTree::treeOfExecutableFolder(u"/tmp/.mount_N/usr/bin/"_s),
                 u"/tmp/.mount_N/usr"_s);
        QCOMPARE(InstallTree::executablePath(u"/opt/nelvar"_s),
                 u"/opt/nelvar/bin/vaskel-desktop"_s);
    }

    /// The build records the same identity in the staged tree as the one compiled in.
    void stagedTreeNamesThisBuild()
    {
        const QString stage = QStringLiteral(VASKEL_STAGE_DIR);
        QCOMPARE(ApplicationBundleReplacement::bundleIdentifier(stage),
                 std::optional<QString>(ApplicationBundleReplacement::vaskelBundleIdentifier));
        QFile version(stage + u'/' + InstallTree::kVersionFile);
        QVERIFY(version.open(QIODevice::ReadOnly));
        // The whole file is compared, so extra lines or a missing final line break fail too. The
        // adjacent literals join into one string at compile time.
        QCOMPARE(
            QString::fromUtf8(version.readAll()),
            QStringLiteral(VASKEL_VALUE_MARKETING_VERSION " (" VASKEL_VALUE_BUILD_NUMBER ")\n"));
        // Both sides go through decimalBuildNumber, so the test needs no number written into it.
        QCOMPARE(InstallTree::buildNumber(stage),
                 InstallTree::decimalBuildNumber(QStringLiteral(VASKEL_VALUE_BUILD_NUMBER)));
    }
};

QTEST_GUILESS_MAIN(InstallTreeTest)

#include "InstallTreeTest.moc"
