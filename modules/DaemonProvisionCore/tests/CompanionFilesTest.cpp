/*
 * Runs the companion, alias and staging functions against real files in a temporary folder and
 * compares the content, modes and links they leave behind. Two folders matter: resources plays the
 * bundle that ships the files, and home/bin plays the installed side. init() recreates both before
 * each test and each data row. The table tests take a short state word from their _data function,
 * turn it into files on disk, make one call, then check the returned result together with the
 * folder. Refusals are checked by their error details and by what was left alone or not created.
 */
#include <DaemonProvisionCore/CompanionFiles.h>
#include <DaemonProvisionCore/DaemonInstallSlot.h>
#include <DaemonProvisionCore/GenerationStaging.h>

#include "InstallTestSupport.h"

#include <QDateTime>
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

// Opening with ReadWrite keeps the existing content, and setFileTime() needs an open file. A
// failed QVERIFY returns from this helper only, so the calling test is marked as failed but still
// runs on.
void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Asks about the path itself rather than its target, so a link that leads nowhere still counts as
// a link.
bool isLink(const QString &path)
{
    return QFileInfo(path).isSymLink();
}

} // namespace

class CompanionFilesTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests in the class and deleted with the object, so a test must not count on
    // files left by an earlier one.
    QTemporaryDir m_dir;

    QString resources() const { return m_dir.filePath(u"resources"_s); }
    QString home() const { return m_dir.filePath(u"home"_s); }
    QString bin() const { return m_dir.filePath(u"home/bin"_s); }
    QString inBin(const QString &name) const { return bin() + u'/' + name; }
    QString inResources(const QString &name) const { return resources() + u'/' + name; }

    /// A bundle with every companion, each holding "bundled <name>".
    void writeFullBundle()
    {
        // The name is part of the content, so a file copied to the wrong name shows up as a
        // content mismatch.
        for (const QString &name : companionNames())
            writeFile(inResources(name), "bundled " + name.toUtf8());
    }

    /// The slot resolver the tests use: `<home>/bin/<name>`.
    static InstallSlotResolver slotNamed(const QString &name)
    {
        // The name is captured by value because the resolver outlives this call. It answers
        // without looking at the disk, which lets a test name a slot whose file does not exist.
        return [name](const QString &home) -> InstallResult<QString> {
            return home + u"/bin/"_s + name;
        };
    }

private slots:
    // Qt Test calls this before every test function and again before every data row, so rows of
    // one table cannot affect each other.
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the temporary folder itself along with its content; the mkpath() calls
        // below bring it back as parent of the two folders.
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(resources()));
        QVERIFY(QDir().mkpath(bin()));
    }

    // installedState picks the files to set up, preserve is passed on to syncBundledTmux(), wrote
    // is the value it should return, and content is what the installed path must hold afterwards.
    void helperSync_data()
    {
        QTest::addColumn<QString>("installedState");
        QTest::addColumn<bool>("preserve");
        QTest::addColumn<bool>("wrote");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("missing installed copy is written")
            << u"absent"_s << false << true << QByteArray("bundled tmux");
        // The installed copy is three days older than the bundled one here, so equal content has
        // to win over the age difference.
        QTest::newRow("identical copy is not rewritten")
            << u"identical"_s << false << false << QByteArray("bundled tmux");
        QTest::newRow("older copy is replaced")
            << u"older"_s << false << true << QByteArray("bundled tmux");
        // With preserve set, an installed file 60 seconds newer than the bundled one keeps its own
        // content and the call reports false.
        QTest::newRow("preserved newer installed copy is kept")
            << u"newer"_s << true << false << QByteArray("installed tmux");
        // Preserving depends on age: the same flag does not protect a copy that is 60 seconds
        // older.
        QTest::newRow("preserved older installed copy is replaced")
            << u"older"_s << true << true << QByteArray("bundled tmux");
        QTest::newRow("installed link becomes a regular file")
            << u"link"_s << false << true << QByteArray("bundled tmux");
        // The source path is a link in this row, and the installed result must still be a regular
        // file holding the bytes behind it.
        QTest::newRow("bundled link is installed as its target's content")
            << u"bundle link"_s << false << true << QByteArray("bundled tmux");
    }

    void helperSync()
    {
        QFETCH(QString, installedState);
        QFETCH(bool, preserve);
        QFETCH(bool, wrote);
        QFETCH(QByteArray, content);

        // One reading of the clock serves both files, so the gap between them is exactly the 60
        // seconds or three days set below, however slowly the test runs.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QString embedded = inResources(u"tmux-bundled"_s);
        writeFile(embedded, "bundled tmux");
        setModified(embedded, now);
        const QString installed = inBin(u"tmux-bundled"_s);
        if (installedState == u"identical"_s) {
            writeFile(installed, "bundled tmux");
            setModified(installed, now.addDays(-3));
        } else if (installedState == u"older"_s || installedState == u"newer"_s) {
            writeFile(installed, "installed tmux");
            // Both states hold the same differing content, so the modification time is the only
            // thing that separates the older row from the newer one.
            setModified(installed, now.addSecs(installedState == u"older"_s ? -60 : 60));
        } else if (installedState == u"link"_s) {
            writeFile(m_dir.filePath(u"elsewhere"_s), "other");
            QVERIFY(QFile::link(m_dir.filePath(u"elsewhere"_s), installed));
        } else if (installedState == u"bundle link"_s) {
            const QString linked = inResources(u"tmux-link"_s);
            QVERIFY(QFile::link(embedded, linked));
            // From here on the link takes the place of the bundled file as the source, while the
            // installed path stays absent.
            embedded = linked;
        }
        // Taken before the call so that an untouched file can be recognised. It is only compared
        // in rows that expect no write, and in those the installed file exists.
        const QDateTime before = QFileInfo(installed).lastModified();

        const InstallResult<bool> result = syncBundledTmux(embedded, installed, preserve);
        QVERIFY(result);
        QCOMPARE(*result, wrote);
        QCOMPARE(readFile(installed), content);
        QVERIFY(!isLink(installed));
        // A write must end in mode 0755 so the helper can be executed. Without a write the old
        // modification time must survive, which catches a needless rewrite that the content check
        // would miss.
        if (wrote)
            QCOMPARE(modeOf(installed), mode_t(0755));
        else
            QCOMPARE(QFileInfo(installed).lastModified(), before);
        // No working file with .install- in its name may stay behind. The Hidden filter makes
        // names that start with a dot show up as well.
        QCOMPARE(QDir(bin()).entryList({u"*.install-*"_s}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // A missing source counts as nothing to do: the call succeeds with false instead of returning
    // an error, and no empty target appears.
    void helperSyncWithoutBundledFileWritesNothing()
    {
        const InstallResult<bool> result =
            syncBundledTmux(inResources(u"tmux-bundled"_s), inBin(u"tmux-bundled"_s), false);
        QVERIFY(result);
        QVERIFY(!*result);
        QVERIFY(!QFileInfo::exists(inBin(u"tmux-bundled"_s)));
    }

    // Three calls in a row share the same folders: the first must be skipped, the second must
    // write, and the third must find nothing left to change.
    void sidecarSync()
    {
        writeFullBundle();
        // When the installed daemon differs from the embedded one, its sidecars stay as they are,
        // even though the bundle has all of them and the bin folder is empty.
        const InstallResult<bool> skipped =
            syncBundledDaemonSidecars(resources(), bin(), DaemonSidecarPairing::DifferentInstalled);
        QVERIFY(skipped && !*skipped);
        QCOMPARE(QDir(bin()).entryList(QDir::Files), QStringList());

        const InstallResult<bool> synced =
            syncBundledDaemonSidecars(resources(), bin(), DaemonSidecarPairing::MatchesEmbedded);
        QVERIFY(synced && *synced);
        for (const char *name : daemonSidecarNames)
            QCOMPARE(readFile(inBin(QString::fromLatin1(name))), "bundled " + QByteArray(name));
        // The bundle also holds tmux-bundled, but this call covers the sidecar names alone;
        // syncBundledTmux() handles that helper.
        QVERIFY(!QFileInfo::exists(inBin(u"tmux-bundled"_s)));

        const InstallResult<bool> again =
            syncBundledDaemonSidecars(resources(), bin(), DaemonSidecarPairing::MatchesEmbedded);
        QVERIFY(again && !*again);
    }

    // An errorCode of 0 marks a row that must succeed. In errorText, @BIN@ stands for the bin
    // folder and is filled in just before the comparison.
    void cliAlias_data()
    {
        QTest::addColumn<QString>("aliasState");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");

        QTest::newRow("missing alias is created") << u"absent"_s << 0 << QString();
        QTest::newRow("link to another command name is redone")
            << u"link nelvar"_s << 0 << QString();
        // A regular file may be replaced when its content equals the slot's. Both hold "daemon" in
        // this row, while the foreign row differs and is refused.
        QTest::newRow("copy of the daemon becomes a link") << u"copy"_s << 0 << QString();
        QTest::newRow("link elsewhere is refused")
            << u"link /opt/other/vaskel"_s << kCliAliasUnrelatedSymlink
            << u"refused to replace @BIN@/vaskel: unrelated symlink to /opt/other/vaskel"_s;
        QTest::newRow("other file is refused")
            << u"foreign"_s << kCliAliasForeignFile
            << u"refused to replace @BIN@/vaskel: not this daemon's binary"_s;
    }

    void cliAlias()
    {
        QFETCH(QString, aliasState);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);

        writeFile(inBin(u"brivane"_s), "daemon");
        const QString alias = inBin(u"vaskel"_s);
        // Five characters are cut off, so "link nelvar" creates a link whose text is "nelvar", and
        // the refused row gets an absolute target outside the bin folder.
        if (aliasState.startsWith(u"link "_s))
            QVERIFY(QFile::link(aliasState.mid(5), alias));
        else if (aliasState == u"copy"_s)
            writeFile(alias, "daemon");
        else if (aliasState == u"foreign"_s)
            writeFile(alias, "something else");

        // syncCliAlias() is given the bin folder, while the resolver receives the home above it
        // and answers with home/bin/brivane.
        const InstallResult<void> result = syncCliAlias(bin(), slotNamed(u"brivane"_s));
        if (errorCode == 0) {
            QVERIFY2(result, qPrintable(result ? QString() : result.error().description));
            // symLinkTarget() follows one step, so this proves that each of the three names points
            // straight at the slot and not at another alias.
            for (const QString &name : {u"ostra"_s, u"nelvar"_s, u"vaskel"_s})
                QCOMPARE(QFile::symLinkTarget(inBin(name)), inBin(u"brivane"_s));
            return;
        }
        QVERIFY(!result);
        QCOMPARE(result.error().domain, InstallError::Domain::CliAlias);
        QCOMPARE(result.error().code, errorCode);
        QCOMPARE(result.error().description, QString(errorText).replace(u"@BIN@"_s, bin()));
        // A refusal must leave the entry as it was: the foreign file keeps its content and the
        // link keeps its target.
        if (aliasState == u"foreign"_s)
            QCOMPARE(readFile(alias), QByteArray("something else"));
        else
            QCOMPARE(QFileInfo(alias).symLinkTarget(), u"/opt/other/vaskel"_s);
    }

    void cliAliasLinksAreRelative()
    {
        // The slot is the one found on disk: "vaskel" with "nelvar" linking to it.
        writeFile(inBin(u"vaskel"_s), "daemon");
        QVERIFY(QFile::link(u"vaskel"_s, inBin(u"nelvar"_s)));
        QVERIFY(syncCliAlias(bin()));
        char buffer[64] = {};
        // readlink() adds no terminating zero, so the returned length marks the end of the text.
        // The raw link text is needed here because symLinkTarget() would turn it into an absolute
        // path.
        const ssize_t length =
            ::readlink(QFile::encodeName(inBin(u"ostra"_s)).constData(), buffer, sizeof buffer - 1);
        QCOMPARE(QByteArray(buffer, int(length)), QByteArray("vaskel"));
        QCOMPARE(QFile::symLinkTarget(inBin(u"nelvar"_s)), inBin(u"vaskel"_s));
    }

    // Two regular files both carry a daemon name, so neither can be chosen as the slot. The
    // refusal has to come before any alias is written, which the missing ostra entry shows.
    void cliAliasRefusesAnUnsafeSlot()
    {
        writeFile(inBin(u"nelvar"_s), "daemon");
        writeFile(inBin(u"vaskel"_s), "another daemon");
        const InstallResult<void> result = syncCliAlias(bin());
        QVERIFY(!result);
        QCOMPARE(result.error().domain, InstallError::Domain::InstallSlot);
        QCOMPARE(result.error().code,
                 int(DaemonProvisionCore::DaemonInstallSlot::Refusal::UnsafeLayout));
        QVERIFY(!QFileInfo::exists(inBin(u"ostra"_s)));
    }

    // The resolver names a slot that is not on disk. Going on would create aliases that lead
    // nowhere, so the call refuses and creates no vaskel link.
    void cliAliasWithoutDaemonIsRefused()
    {
        const InstallResult<void> result = syncCliAlias(bin(), slotNamed(u"nelvar"_s));
        QVERIFY(!result);
        QCOMPARE(result.error().domain, InstallError::Domain::InstallSlot);
        QCOMPARE(result.error().code,
                 int(DaemonProvisionCore::DaemonInstallSlot::Refusal::MissingServiceProgram));
        QVERIFY(!QFileInfo::exists(inBin(u"vaskel"_s)));
    }

    // Each change is a verb followed by a file name, and the empty string leaves both sides equal.
    // companionsMatch() reads the verb from the start and the name from the last word.
    void companionsMatch_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("matches");

        QTest::newRow("identical companions match") << QString() << true;
        QTest::newRow("bundle without a required sidecar never matches")
            << u"drop bundled nelvar-worktree-gc-worker.mjs"_s << false;
        // jq-bundled is optional, but both sides must agree on it: missing from both is a match,
        // while an installed copy that the bundle lacks is not.
        QTest::newRow("bundle without jq matches a bin without it")
            << u"drop both jq-bundled"_s << true;
        QTest::newRow("bundle without jq does not match a bin with it")
            << u"drop bundled jq-bundled"_s << false;
        QTest::newRow("installed companion that is a link does not match")
            << u"link tmux-bundled"_s << false;
        QTest::newRow("different content does not match")
            << u"edit vaskel-sweep-worker.mjs"_s << false;
    }

    void companionsMatch()
    {
        QFETCH(QString, change);
        QFETCH(bool, matches);

        writeFullBundle();
        for (const QString &name : companionNames())
            writeFile(inBin(name), "bundled " + name.toUtf8());
        const QString name = change.section(u' ', -1);
        if (change.startsWith(u"drop bundled "_s)) {
            QVERIFY(QFile::remove(inResources(name)));
        } else if (change.startsWith(u"drop both "_s)) {
            QVERIFY(QFile::remove(inResources(name)));
            QVERIFY(QFile::remove(inBin(name)));
        } else if (change.startsWith(u"link "_s)) {
            // The file is moved aside and linked back, so reading through the path still gives
            // identical bytes. Only the kind of entry can make this row fail to match.
            QVERIFY(QFile::rename(inBin(name), m_dir.filePath(u"identical"_s)));
            QVERIFY(QFile::link(m_dir.filePath(u"identical"_s), inBin(name)));
        } else if (change.startsWith(u"edit "_s)) {
            writeFile(inBin(name), "edited");
        }
        QCOMPARE(generationCompanionsMatch(resources(), bin()), matches);
    }

    // Covers the three things a restore has to undo: a changed file, a removed file and a file
    // added since the snapshot.
    void snapshotAndRestore()
    {
        writeFile(inBin(u"tmux-bundled"_s), "tmux v1");
        writeFile(inBin(u"nelvar-sweep-worker.mjs"_s), "worker v1");
        const InstallResult<CompanionSnapshot> snapshot = snapshotDaemonCompanions(bin());
        QVERIFY(snapshot);
        // The names present at snapshot time are recorded because restoring needs them to tell a
        // file to bring back from one to delete.
        QCOMPARE(snapshot->existingNames,
                 (QSet<QString>{u"tmux-bundled"_s, u"nelvar-sweep-worker.mjs"_s}));
        QVERIFY(QFileInfo(snapshot->directory).isDir());
        QVERIFY(QFileInfo(snapshot->directory).fileName().startsWith(u".brivane-companions-"_s));

        writeFile(inBin(u"tmux-bundled"_s), "tmux v2");
        QVERIFY(QFile::remove(inBin(u"nelvar-sweep-worker.mjs"_s)));
        writeFile(inBin(u"jq-bundled"_s), "jq created since");
        // jq-bundled is not among the recorded names, so it is removed, while the other two return
        // to their v1 content.
        QVERIFY(restoreDaemonCompanions(*snapshot, bin()));
        QCOMPARE(readFile(inBin(u"tmux-bundled"_s)), QByteArray("tmux v1"));
        QCOMPARE(readFile(inBin(u"nelvar-sweep-worker.mjs"_s)), QByteArray("worker v1"));
        QVERIFY(!QFileInfo::exists(inBin(u"jq-bundled"_s)));

        // Restoring does not clean up the snapshot; its folder goes away with this separate call.
        discardDaemonCompanionSnapshot(*snapshot);
        QVERIFY(!QFileInfo::exists(snapshot->directory));
    }

    void failedSnapshotLeavesNoFolder()
    {
        // The first companion is copied, then a named pipe under the last name cannot be.
        writeFile(inBin(u"tmux-bundled"_s), "tmux");
        QVERIFY(::mkfifo(QFile::encodeName(inBin(u"jq-bundled"_s)).constData(), 0600) == 0);
        const InstallResult<CompanionSnapshot> snapshot = snapshotDaemonCompanions(bin());
        QVERIFY(!snapshot);
        // The folder name starts with a dot, so without the Hidden filter the list would be empty
        // even if a folder had been left behind.
        QCOMPARE(QDir(bin()).entryList({u".brivane-companions-*"_s}, QDir::Dirs | QDir::Hidden),
                 QStringList());
    }

    void staging_data()
    {
        QTest::addColumn<bool>("verifies");
        QTest::addColumn<bool>("fullBundle");

        QTest::newRow("verified generation is staged") << true << true;
        QTest::newRow("failed verification names the staged executable") << false << true;
        QTest::newRow("bundle without its required sidecars is refused") << true << false;
    }

    // The bin folder plays the staged generation. Its executable and links are checked in every
    // row before the result is, so they must be in place even when staging ends in an error.
    void staging()
    {
        QFETCH(bool, verifies);
        QFETCH(bool, fullBundle);

        if (fullBundle) {
            writeFullBundle();
        } else {
            // Only tmux-bundled is shipped in this case, so the required sidecars are missing and
            // staging must fail although the verifier would say yes.
            writeFile(inResources(u"tmux-bundled"_s), "bundled tmux");
        }
        writeFile(m_dir.filePath(u"embedded"_s), "new daemon");
        // The staged folder starts as a copy of a live bin of an older layout.
        writeFile(inBin(u"vaskel"_s), "old daemon");
        // The target name nelvar starts out as a link to vaskel. Writing through it would change
        // vaskel instead, so it has to be replaced by a regular file.
        QVERIFY(QFile::link(u"vaskel"_s, inBin(u"nelvar"_s)));
        writeFile(inBin(u"jq-bundled"_s), "old jq");
        writeFile(inBin(u"unrelated.txt"_s), "kept");

        QStringList verified;
        const InstallResult<void> result =
            stageDaemonGeneration(m_dir.filePath(u"embedded"_s), resources(), bin(), u"nelvar"_s,
                                  [&](const QString &path) {
                                      // Recording the paths lets the test prove that the verifier
                                      // ran exactly once and was given the staged nelvar, not the
                                      // embedded source.
                                      verified << path;
                                      return verifies;
                                  });
        QCOMPARE(readFile(inBin(u"nelvar"_s)), QByteArray("new daemon"));
        QVERIFY(!isLink(inBin(u"nelvar"_s)));
        QCOMPARE(modeOf(inBin(u"nelvar"_s)), mode_t(0755));
        for (const QString &alias : {u"ostra"_s, u"brivane"_s, u"vaskel"_s}) {
            char buffer[64] = {};
            const ssize_t length =
                ::readlink(QFile::encodeName(inBin(alias)).constData(), buffer, sizeof buffer - 1);
            // Compares the raw link text: a bare name keeps working when the whole folder is
            // moved. A failed readlink() gives -1, which qMax turns into an empty text that cannot
            // match.
            QCOMPARE(QByteArray(buffer, int(qMax<ssize_t>(length, 0))), QByteArray("nelvar"));
        }
        QCOMPARE(readFile(inBin(u"unrelated.txt"_s)), QByteArray("kept"));
        if (verifies && fullBundle) {
            QVERIFY(result);
            QCOMPARE(verified, QStringList{inBin(u"nelvar"_s)});
            QCOMPARE(readFile(inBin(u"jq-bundled"_s)), QByteArray("bundled jq-bundled"));
            return;
        }
        QVERIFY(!result);
        // Both failing rows end in the same message, whether the verifier said no or the sidecars
        // were missing.
        QCOMPARE(result.error().description,
                 u"Daemon replacement verification failed at "_s + inBin(u"nelvar"_s));
        // The older jq-bundled has no counterpart in this bundle, so it must be gone instead of
        // being carried into the new generation.
        if (!fullBundle)
            QVERIFY(!QFileInfo::exists(inBin(u"jq-bundled"_s)));
    }
};

// The class has Q_OBJECT inside a source file, so the generated moc file has to be included below,
// after the class definition.
QTEST_GUILESS_MAIN(CompanionFilesTest)

#include "CompanionFilesTest.moc"
