/*
 * Runs the installer against a temporary base folder and inspects the files it leaves. Each table
 * row prepares a version marker and a SKILL.md, either of which may be absent, installs version 2
 * over them and compares both files with what a rewrite or a skip should leave. A second test
 * checks that daemon skills create nothing at all.
 */
#include "Skills/SkillInstaller.h"

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Differs from the "old" text used in the rows, so a rewrite can be told from a skip.
const QString kContent = u"# Example\n\nDoes things.\n"_s;

ManagedSkill skill(SkillInstallSource installedBy, qint64 version)
{
    ManagedSkill result;
    result.id = u"example"_s;
    result.displayName = u"Example"_s;
    result.version = version;
    result.installedBy = installedBy;
    result.content = kContent;
    return result;
}

// A folder that could not be created shows up as a failed open, so the result of mkpath() is not
// needed.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class SkillInstallerTest : public QObject
{
    Q_OBJECT

private slots:
    void installsAppSkillsWhenOutdated_data()
    {
        QTest::addColumn<QByteArray>("marker");    // empty: none
        QTest::addColumn<QByteArray>("skillFile"); // empty: none
        QTest::addColumn<bool>("rewritten");

        QTest::newRow("nothing installed") << QByteArray() << QByteArray() << true;
        QTest::newRow("same version installed") << QByteArray("2") << QByteArray("old") << false;
        QTest::newRow("newer version installed") << QByteArray("3") << QByteArray("old") << false;
        // The marker reads as 2 after trimming, equal to the shipped version, so it must also keep
        // its original bytes.
        QTest::newRow("marker with blanks and a line break")
            << QByteArray(" +2\n") << QByteArray("old") << false;
        QTest::newRow("older version installed") << QByteArray("1") << QByteArray("old") << true;
        // Text that is no number counts as version 0, which is below 2.
        QTest::newRow("marker that is no number") << QByteArray("two") << QByteArray("old") << true;
        // Twenty digits exceed the largest signed 64-bit value, which has nineteen, so the marker
        // is treated as missing.
        QTest::newRow("marker beyond 64 bits")
            << QByteArray("99999999999999999999") << QByteArray("old") << true;
        // The marker is ahead of version 2, but without the skill file it does not count: both
        // files are written and the marker drops from 5 to 2.
        QTest::newRow("skill file missing") << QByteArray("5") << QByteArray() << true;
    }

    void installsAppSkillsWhenOutdated()
    {
        QFETCH(QByteArray, marker);
        QFETCH(QByteArray, skillFile);
        QFETCH(bool, rewritten);

        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QString folder = base.filePath(u".claude/skills/example"_s);
        // An empty column means the file is not created at all, which differs from creating it
        // empty.
        if (!marker.isEmpty())
            QVERIFY(writeFile(folder + u"/.vaskel-skill-version"_s, marker));
        if (!skillFile.isEmpty())
            QVERIFY(writeFile(folder + u"/SKILL.md"_s, skillFile));

        SkillInstaller::installBundledSkills(base.path(), {skill(SkillInstallSource::App, 2)});

        QCOMPARE(TestSupport::fileContents(folder + u"/SKILL.md"_s), rewritten ? kContent.toUtf8() : skillFile);
        // After a skip the marker must still hold its exact old bytes, which shows that it was not
        // rewritten with the same number.
        QCOMPARE(TestSupport::fileContents(folder + u"/.vaskel-skill-version"_s),
                 rewritten ? QByteArray("2") : marker);
    }

    void daemonSkillsAreLeftAlone()
    {
        QTemporaryDir base;
        QVERIFY(base.isValid());

        SkillInstaller::installBundledSkills(base.path(), {skill(SkillInstallSource::Daemon, 2)});
        // The shipped list is empty at present, so this call has nothing to install either.
        SkillInstaller::installBundledSkills(base.path(), SkillInstaller::managedSkills());

        // Looks at the topmost folder an install would create, so a stray empty directory would
        // fail the test as well.
        QVERIFY(!QDir(base.filePath(u".claude"_s)).exists());
    }
};

QTEST_GUILESS_MAIN(SkillInstallerTest)
#include "SkillInstallerTest.moc"
