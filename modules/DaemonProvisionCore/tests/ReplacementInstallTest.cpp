/*
 * Runs fresh installs, verified replacements and rollbacks on real files in a temporary folder.
 * Each case puts a source at `embedded()`, calls the installer, then inspects the destination's
 * bytes, mode or inode and looks for stray temporary files. Replacement takes its two checks as
 * callbacks, so a test can make verification fail before or after the new file is in place. Inode
 * numbers tell a file that was moved back from one that was merely copied.
 */
#include <DaemonProvisionCore/ReplacementInstall.h>

#include "InstallTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace DaemonProvisionCore::DaemonProvision;
using namespace InstallTestSupport;

namespace {

// The inode number of `path` itself, without following a link; 0 when it is missing. Equal numbers
// before and after an operation show that the same file survived, which equal bytes would not.
ino_t inodeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Names of temporary files still in `folder`; an install that cleans up after itself leaves this
// empty on success and on failure.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({u"vaskel.install-*"_s, u"vaskel.upgrade-*"_s},
                                  QDir::Files | QDir::Hidden);
}

} // namespace

class ReplacementInstallTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString embedded() const { return m_dir.filePath(u"embedded"_s); }
    QString installed() const { return m_dir.filePath(u"bin/vaskel"_s); }
    QString previous() const { return m_dir.filePath(u"bin/vaskel.previous"_s); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The folder object is shared by the whole class while `init` runs before each data row,
        // so it is emptied and rebuilt here; otherwise one row's installed file would turn up in
        // the next.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(u"bin"_s)));
        writeFile(embedded(), "new daemon");
    }

    void freshInstall_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<FreshInstallOutcome>("outcome");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("empty destination is installed")
            << false << FreshInstallOutcome::Installed << QByteArray("new daemon");
        // An existing destination is a successful outcome, not an error, and its bytes stay as
        // they were.
        QTest::newRow("a file already there is kept")
            << true << FreshInstallOutcome::KeptExisting << QByteArray("someone else's");
    }

    void freshInstall()
    {
        QFETCH(bool, existing);
        QFETCH(FreshInstallOutcome, outcome);
        QFETCH(QByteArray, content);

        if (existing)
            writeFile(installed(), "someone else's");
        const InstallResult<FreshInstallOutcome> result =
            installFreshBinary(embedded(), installed());
        QVERIFY(result);
        QCOMPARE(*result, outcome);
        QCOMPARE(readFile(installed()), content);
        // The mode is checked just for a newly installed file; a kept one has whatever mode it was
        // written with.
        if (!existing)
            QCOMPARE(modeOf(installed()), mode_t(0755));
        QCOMPARE(leftovers(m_dir.filePath(u"bin"_s)), QStringList());
    }

    void freshInstallCopyFailureLeavesNoTemporary()
    {
        const InstallResult<FreshInstallOutcome> result =
            installFreshBinary(m_dir.filePath(u"missing"_s), installed());
        QVERIFY(!result);
        // The missing source surfaces as the system's own error code, not as a general install
        // error.
        QVERIFY(result.error().isPosix(ENOENT));
        QVERIFY(!QFileInfo::exists(installed()));
        QCOMPARE(leftovers(m_dir.filePath(u"bin"_s)), QStringList());
    }

    void replacement_data()
    {
        QTest::addColumn<QString>("failOn");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("errorStart");
        QTest::addColumn<bool>("previousKept");

        QTest::newRow("good copy replaces")
            << QString() << QByteArray("new daemon") << QString() << true;
        QTest::newRow("copy failing before the rename leaves the file")
            << u"temporary"_s << QByteArray("old daemon")
            << u"Daemon replacement verification failed at @BIN@/vaskel.upgrade-"_s << false;
        // Here the temporary passes its check and the installed path fails, so the old file has to
        // be brought back after the swap.
        QTest::newRow("copy failing after the rename is undone")
            << u"installed"_s << QByteArray("old daemon")
            << u"Daemon replacement verification failed at @INSTALLED@"_s << false;
    }

    void replacement()
    {
        QFETCH(QString, failOn);
        QFETCH(QByteArray, content);
        QFETCH(QString, errorStart);
        QFETCH(bool, previousKept);

        // Fills in this run's paths: `@BIN@/vaskel.upgrade-` becomes the `bin` folder plus
        // `/vaskel.upgrade-`. Only a prefix is compared because the rest of the temporary's name
        // varies.
        const auto expand = [&](QString text) {
            return text.replace(u"@INSTALLED@"_s, installed())
                .replace(u"@BIN@"_s, m_dir.filePath(u"bin"_s));
        };
        writeFile(installed(), "old daemon");
        const ino_t oldInode = inodeOf(installed());
        int calls = 0;
        // Picks the stage that fails by path: "temporary" rejects names containing
        // `vaskel.upgrade-`, "installed" rejects the final path, and an empty `failOn` accepts
        // both.
        const BinaryCheck signature = [&](const QString &path) {
            ++calls;
            if (failOn == u"temporary"_s)
                return !path.contains(u"vaskel.upgrade-"_s);
            return !(failOn == u"installed"_s && path == installed());
        };
        const BinaryCheck execution = [](const QString &) { return true; };

        const InstallResult<void> result =
            installReplacementBinary(embedded(), installed(), previous(), signature, execution);
        QCOMPARE(readFile(installed()), content);
        QCOMPARE(leftovers(m_dir.filePath(u"bin"_s)), QStringList());
        if (errorStart.isEmpty()) {
            QVERIFY(result);
            // One signature check on the temporary and one on the installed path.
            QCOMPARE(calls, 2);
            // The old binary is kept as the same inode, so it was not copied to the previous path.
            QCOMPARE(inodeOf(previous()), oldInode);
            QVERIFY(restorePreviousBinary(previous(), installed()));
            QCOMPARE(readFile(installed()), QByteArray("old daemon"));
            // Restoring uses up the previous file, so a second restore would have nothing to work
            // from.
            QVERIFY(!QFileInfo::exists(previous()));
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().code, int(ReplacementInstallError::VerificationFailed));
        QVERIFY2(result.error().description.startsWith(expand(errorStart)),
                 qPrintable(result.error().description));
        // In both failure cases the original file itself is at the installed path, not a copy of
        // it.
        QCOMPARE(inodeOf(installed()), oldInode);
        QCOMPARE(QFileInfo::exists(previous()), previousKept);
    }

    void rollbackFailureNamesThePreviousPath()
    {
        // Builds the error directly, since a failing rollback is hard to stage. The message has to
        // name the previous path, because that is where the old binary can still be found.
        const InstallError error =
            rollbackFailed(previous(), InstallError::posix(ENOENT, u"rename"_s, installed()));
        QCOMPARE(error.description,
                 u"Daemon replacement rollback failed; previous inode retained at "_s + previous() +
                     u": rename "_s + installed() + u": No such file or directory"_s);
    }
};

QTEST_GUILESS_MAIN(ReplacementInstallTest)

#include "ReplacementInstallTest.moc"
