/*
 * Runs LocalPaneUploadStager on real files in a temporary tree and checks what it refuses, how it
 * measures, names and copies sources, what progress it reports, what a failure leaves behind and
 * which old batches it prunes. Each test that touches files builds its own Scratch, fills it with
 * writeFile() and reads copies back with readFile(). Staged items land under the root in a pane
 * folder, then a batch folder, then a numbered name. The tests lean on Unix features: symbolic
 * links, permission bits, /proc and /bin/sh.
 */
#include "Terminal/LocalPaneUploadStager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using VaskelDesktop::LocalPaneUploadStager;
using Kind = LocalPaneUploadStager::Failure::Kind;

Q_DECLARE_METATYPE(Kind)

namespace {

// Used as masks instead of one exact value, because Qt can report the current user's rights in
// further bits of their own.
constexpr QFileDevice::Permissions kOwnerBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOtherBits = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;

// Creates missing parent folders and replaces an existing file. A folder that could not be made
// shows up as a failed open, and a short write also counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file from passing as an empty one where a test expects no
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

/// A scratch tree: `sources` for what is dropped, `home/uploads` as the staging root.
struct Scratch
{
    // Must stay the first member: the ones below are initialised from it in the order of
    // declaration. Its destructor removes the whole tree.
    QTemporaryDir dir;
    QString sources = dir.filePath(u"sources"_s);
    QString home = dir.filePath(u"home"_s);
    // Building the stager does not create this folder; the refusal test relies on its absence.
    LocalPaneUploadStager stager{home + u"/uploads"_s};

    // Only puts a path together without looking at the disk, so it can also name a file that does
    // not exist.
    QUrl source(const QString &relative) const
    {
        return QUrl::fromLocalFile(sources + u'/' + relative);
    }
    // A pane folder that does not exist gives an empty list, the same as one without batches.
    QStringList batches(const QString &paneFolder) const
    {
        return QDir(stager.root() + u'/' + paneFolder)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

} // namespace

class LocalPaneUploadStagerTest : public QObject
{
    Q_OBJECT

private slots:
    void refusesWhatCannotBeStaged_data();
    void refusesWhatCannotBeStaged();
    void measuresFilesAndFolders();
    void stagesIntoAPrivateBatchFolder_data();
    void stagesIntoAPrivateBatchFolder();
    void reportsProgressPerChunk();
    void aFailedCopyLeavesNoBatch();
    void typedPathsNeverRunAsCommands();
    void prunesOnlyOldBatchFolders_data();
    void prunesOnlyOldBatchFolders();
};

void LocalPaneUploadStagerTest::refusesWhatCannotBeStaged_data()
{
    // A key into the table of the test itself, since the real paths are known only once a Scratch
    // exists.
    QTest::addColumn<QString>("what");
    QTest::addColumn<Kind>("kind");

    QTest::newRow("no sources") << u"none"_s << Kind::InvalidSource;
    QTest::newRow("a web address") << u"web"_s << Kind::InvalidSource;
    QTest::newRow("the data home") << u"home"_s << Kind::InvalidSource;
    QTest::newRow("a folder holding the data home") << u"above home"_s << Kind::InvalidSource;
    QTest::newRow("a folder linking to itself") << u"self link"_s << Kind::DirectoryCycle;
    QTest::newRow("a link to an enclosing folder") << u"enclosing link"_s << Kind::DirectoryCycle;
    QTest::newRow("a missing file") << u"missing"_s << Kind::FileSystem;
}

void LocalPaneUploadStagerTest::refusesWhatCannotBeStaged()
{
    QFETCH(QString, what);
    QFETCH(Kind, kind);

    Scratch scratch;
    // Makes the data home exist, so that its refusal comes from where it lies and not from a
    // missing path.
    QVERIFY(writeFile(scratch.home + u"/settings.json"_s, "{}"));
    QVERIFY(writeFile(scratch.sources + u"/loop/inner/file.txt"_s, "x"));
    QVERIFY(QFile::link(scratch.sources + u"/loop"_s, scratch.sources + u"/loop/me"_s));
    // From loop/inner this link leads up to loop, and from there down into inner again, so the
    // cycle runs through a folder above the dropped one.
    QVERIFY(QFile::link(scratch.sources + u"/loop"_s, scratch.sources + u"/loop/inner/up"_s));
    // A key that is not in the table gives an empty list, just like "none", so a row's name has to
    // match exactly.
    const QHash<QString, QList<QUrl>> lists{
        {u"none"_s, {}},
        {u"web"_s, {QUrl(u"https://example.test/a.txt"_s)}},
        {u"home"_s, {QUrl::fromLocalFile(scratch.home)}},
        {u"above home"_s, {QUrl::fromLocalFile(scratch.dir.path())}},
        {u"self link"_s, {scratch.source(u"loop"_s)}},
        {u"enclosing link"_s, {scratch.source(u"loop/inner"_s)}},
        {u"missing"_s, {scratch.source(u"nope.txt"_s)}},
    };
    // The self link is only a cycle from the folder it points to.
    if (what == u"enclosing link"_s)
        QVERIFY(QFile::remove(scratch.sources + u"/loop/me"_s));

    const auto inspected = scratch.stager.inspect(lists.value(what));
    QVERIFY(!inspected);
    QCOMPARE(inspected.error().kind, kind);
    // stage() must refuse with the same kind as inspect(), so it does not depend on the caller
    // having inspected first. The progress callback may be empty.
    const auto staged = scratch.stager.stage(lists.value(what), u"%1"_s, {});
    QVERIFY(!staged);
    QCOMPARE(staged.error().kind, kind);
    // Nothing was created.
    QVERIFY(!QFileInfo::exists(scratch.stager.root()));
}

void LocalPaneUploadStagerTest::measuresFilesAndFolders()
{
    Scratch scratch;
    QVERIFY(writeFile(scratch.sources + u"/notes.txt"_s, QByteArray(10, 'n')));
    // Hidden files count as well: these 3 bytes are part of the expected 203.
    QVERIFY(writeFile(scratch.sources + u"/tree/.hidden"_s, QByteArray(3, 'h')));
    QVERIFY(writeFile(scratch.sources + u"/tree/shared/data.bin"_s, QByteArray(100, 'd')));
    // Two links to one sibling folder are no cycle: it is counted twice.
    QVERIFY(QFile::link(scratch.sources + u"/tree/shared"_s, scratch.sources + u"/tree/again"_s));
    // A link to a file weighs as much as the file it points to, here 10 bytes.
    QVERIFY(QFile::link(scratch.sources + u"/notes.txt"_s, scratch.sources + u"/linked.txt"_s));

    const auto inspected =
        scratch.stager.inspect({scratch.source(u"notes.txt"_s), scratch.source(u"tree"_s),
                                scratch.source(u"linked.txt"_s)});
    QVERIFY(inspected);
    // The tree comes to 3 + 100 + 100 = 203, with the shared folder met twice. The text file and
    // the link to it add 10 each, which makes 223 in total.
    QCOMPARE(*inspected, (LocalPaneUploadStager::Inspection{10 + 203 + 10, 203}));
}

void LocalPaneUploadStagerTest::stagesIntoAPrivateBatchFolder_data()
{
    QTest::addColumn<QString>("paneId");
    QTest::addColumn<QString>("paneFolder");

    // Characters are replaced one for one, so the folder name is as long as the pane id.
    QTest::newRow("tmux pane id") << u"%12"_s << u"_12"_s;
    QTest::newRow("space and slash") << u"a b/c"_s << u"a_b_c"_s;
    QTest::newRow("already safe") << u"x-y_z"_s << u"x-y_z"_s;
    // Five characters become five underscores. Dots are replaced in a pane id, though they are
    // kept in file names, so an id cannot climb out of the staging root.
    QTest::newRow("dots climb nowhere") << u"../.."_s << u"_____"_s;
}

void LocalPaneUploadStagerTest::stagesIntoAPrivateBatchFolder()
{
    QFETCH(QString, paneId);
    QFETCH(QString, paneFolder);

    Scratch scratch;
    // Two sources with the same file name, which only the number in front keeps apart in the
    // batch.
    QVERIFY(writeFile(scratch.sources + u"/a/report.txt"_s, "first"));
    QVERIFY(writeFile(scratch.sources + u"/b/report.txt"_s, "second"));
    QVERIFY(writeFile(scratch.sources + u"/empty.txt"_s, ""));
    QVERIFY(writeFile(scratch.sources + u"/project/src/main.c"_s, "int main;"));
    // Points outside the dropped folder, so its copy has to bring the content along to be of use.
    QVERIFY(QFile::link(scratch.sources + u"/a/report.txt"_s,
                        scratch.sources + u"/project/link.txt"_s));
    QList<double> progress;
    const auto staged =
        scratch.stager.stage({scratch.source(u"a/report.txt"_s), scratch.source(u"b/report.txt"_s),
                              scratch.source(u"empty.txt"_s), scratch.source(u"project"_s)},
                             paneId, [&](double share) { progress.append(share); });
    QVERIFY(staged);

    const QStringList batches = scratch.batches(paneFolder);
    QCOMPARE(batches.size(), 1);
    // Digits followed by an upper-case UUID. The expression is static so that it is built once for
    // all rows.
    static const QRegularExpression batchName(
        u"^\\d+-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s);
    QVERIFY2(batchName.match(batches.first()).hasMatch(), qPrintable(batches.first()));
    const QString batch = scratch.stager.root() + u'/' + paneFolder + u'/' + batches.first();
    // The result follows the order of the sources, and the number is the position counted from 1.
    // The empty file and the folder take a number too; names inside the folder stay as they are.
    QCOMPARE(*staged, (QList<QUrl>{QUrl::fromLocalFile(batch + u"/1-report.txt"_s),
                                   QUrl::fromLocalFile(batch + u"/2-report.txt"_s),
                                   QUrl::fromLocalFile(batch + u"/3-empty.txt"_s),
                                   QUrl::fromLocalFile(batch + u"/4-project"_s)}));
    QCOMPARE(readFile(batch + u"/1-report.txt"_s), "first");
    QCOMPARE(readFile(batch + u"/2-report.txt"_s), "second");
    QCOMPARE(readFile(batch + u"/3-empty.txt"_s), "");
    QCOMPARE(readFile(batch + u"/4-project/src/main.c"_s), "int main;");
    // Links are copied as what they point to.
    QVERIFY(!QFileInfo(batch + u"/4-project/link.txt"_s).isSymLink());
    QCOMPARE(readFile(batch + u"/4-project/link.txt"_s), "first");

    // Folders 0700, files 0600, all the way down.
    for (const QString &folder : {scratch.stager.root() + u'/' + paneFolder, batch,
                                  batch + u"/4-project"_s, batch + u"/4-project/src"_s}) {
        const auto permissions = QFile::permissions(folder);
        QVERIFY2((permissions & kOtherBits) == 0 && (permissions & kOwnerBits) == kOwnerBits,
                 qPrintable(folder));
    }
    for (const QString &file : {batch + u"/1-report.txt"_s, batch + u"/3-empty.txt"_s,
                                batch + u"/4-project/src/main.c"_s}) {
        const auto permissions = QFile::permissions(file);
        QVERIFY2((permissions & (kOtherBits | QFileDevice::ExeOwner)) == 0, qPrintable(file));
    }
    // One report per non-empty file, the last at 1; the empty file adds none of its own.
    QCOMPARE(progress.size(), 4 + 1);
    // Equal neighbours are allowed, which matters because the last chunk already reaches 1 before
    // the closing report repeats it.
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    QCOMPARE(progress.last(), 1.0);

    // The next upload gets a batch folder of its own beside the first.
    QVERIFY(scratch.stager.stage({scratch.source(u"empty.txt"_s)}, paneId, {}));
    QCOMPARE(scratch.batches(paneFolder).size(), 2);
}

void LocalPaneUploadStagerTest::reportsProgressPerChunk()
{
    Scratch scratch;
    // An exact multiple of the chunk size, so the file splits into three full chunks with no
    // remainder.
    const QByteArray big(3 * LocalPaneUploadStager::kChunkBytes, 'b');
    QVERIFY(writeFile(scratch.sources + u"/big.bin"_s, big));
    QList<double> progress;
    const auto staged = scratch.stager.stage({scratch.source(u"big.bin"_s)}, u"%1"_s,
                                             [&](double share) { progress.append(share); });
    QVERIFY(staged);
    // The share is the bytes copied so far over the measured total: one, two and three thirds,
    // then the closing 1.0.
    QCOMPARE(progress, (QList<double>{1.0 / 3, 2.0 / 3, 1.0, 1.0}));
    QCOMPARE(readFile(staged->first().toLocalFile()), big);
}

void LocalPaneUploadStagerTest::aFailedCopyLeavesNoBatch()
{
    Scratch scratch;
    QVERIFY(writeFile(scratch.sources + u"/one.txt"_s, "1"));
    QVERIFY(writeFile(scratch.sources + u"/three.txt"_s, "3"));
    // Measured as an empty file, but every read of it fails.
    const QUrl unreadable = QUrl::fromLocalFile(u"/proc/self/mem"_s);
    // Measuring has to succeed, or the failure below would come from the inspection and no copy
    // would have been started.
    QVERIFY(scratch.stager.inspect({unreadable}));

    // The unreadable source stands in the middle, so one file has already been staged when the
    // copy fails and there is something to clean up.
    const auto staged = scratch.stager.stage(
        {scratch.source(u"one.txt"_s), unreadable, scratch.source(u"three.txt"_s)}, u"%1"_s, {});
    QVERIFY(!staged);
    QCOMPARE(staged.error().kind, Kind::FileSystem);
    QVERIFY(!staged.error().message.isEmpty());
    // The pane folder stays, the batch with the first item does not.
    QVERIFY(QFileInfo(scratch.stager.root() + u"/_1"_s).isDir());
    // Means something only together with the check above, as a missing pane folder would list as
    // empty too.
    QCOMPARE(scratch.batches(u"_1"_s), QStringList());
}

void LocalPaneUploadStagerTest::typedPathsNeverRunAsCommands()
{
    QCOMPARE(LocalPaneUploadStager::shellQuotedPaths({}), QString());
    // Each path is put in single quotes. A quote within it ends the quoted part, adds an escaped
    // quote and starts a new part; a space separates the paths.
    QCOMPARE(LocalPaneUploadStager::shellQuotedPaths(
                 {QUrl::fromLocalFile(u"/tmp/it's here"_s), QUrl::fromLocalFile(u"/tmp/b"_s)}),
             u"'/tmp/it'\\''s here' '/tmp/b'"_s);

    Scratch scratch;
    // Any of the hostile names that ran as a command would create this file, because the shell
    // below works in the same folder.
    const QString marker = scratch.dir.filePath(u"ran"_s);
    // Covers a command separator, line breaks, a quote with two forms of command substitution, a
    // leading hyphen that could pass for an option, and a name made of dots alone.
    const QStringList names{u"a;touch ran"_s, u"x\ntouch ran\n"_s,
                            u"it's $(touch ran)`touch ran`"_s, u"-rf"_s, u"..."_s};
    QList<QUrl> sources;
    for (const QString &name : names) {
        // The content is the original name, so a copy can be traced to its source after the name
        // has changed.
        QVERIFY(writeFile(scratch.sources + u'/' + name, name.toUtf8()));
        sources.append(QUrl::fromLocalFile(scratch.sources + u'/' + name));
    }
    const auto staged = scratch.stager.stage(sources, u"%1"_s, {});
    QVERIFY(staged);
    QStringList stagedNames;
    for (const QUrl &url : *staged)
        stagedNames.append(url.fileName());
    // Unsafe characters turn into one underscore each, while hyphens and dots stay. The number in
    // front means that no name begins with a hyphen or consists of dots only.
    QCOMPARE(stagedNames,
             (QStringList{u"1-a_touch_ran"_s, u"2-x_touch_ran_"_s,
                          u"3-it_s___touch_ran__touch_ran_"_s, u"4--rf"_s, u"5-..."_s}));
    // Only the name is changed; the content still holds the line breaks.
    QCOMPARE(readFile(staged->at(1).toLocalFile()), names.at(1).toUtf8());

    // Typed into a shell, the text is read back as exactly these paths and runs nothing.
    const QString typed = LocalPaneUploadStager::shellQuotedPaths(*staged);
    // In a terminal a line break would act like the Enter key and submit the text too early.
    QVERIFY(!typed.contains(u'\n'));
    QProcess shell;
    shell.setWorkingDirectory(scratch.dir.path());
    // printf repeats its format for each argument, so each path prints on a line of its own; a
    // path the shell had split would add lines.
    shell.start(u"/bin/sh"_s, {u"-c"_s, u"printf '%s\\n' "_s + typed});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    QStringList expected;
    for (const QUrl &url : *staged)
        expected.append(url.toLocalFile());
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), expected.join(u'\n') + u'\n');
    QVERIFY(!QFileInfo::exists(marker));
}

void LocalPaneUploadStagerTest::prunesOnlyOldBatchFolders_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("shape"); // "folder", "file" or "link"
    QTest::addColumn<int>("ageDays");
    QTest::addColumn<bool>("removed");

    // The same name is removed at eight days and kept at six, so the number in it does not decide
    // the age.
    const QString batch = u"1700000000-0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    QTest::newRow("batch of eight days") << batch << u"folder"_s << 8 << true;
    QTest::newRow("batch of six days") << batch << u"folder"_s << 6 << false;
    // Staging writes the UUID in upper case, but pruning has to accept lower case too, and a
    // number of a single digit.
    QTest::newRow("lower-case uuid of eight days")
        << u"5-0f8fad5b-d9cb-469f-a165-70867728950e"_s << u"folder"_s << 8 << true;
    QTest::newRow("a name that is no batch") << u"notes-old"_s << u"folder"_s << 30 << false;
    // At 30 days the age would be enough, so only the missing number keeps this folder.
    QTest::newRow("no number") << u"x-0F8FAD5B-D9CB-469F-A165-70867728950E"_s << u"folder"_s << 30
                               << false;
    QTest::newRow("a file named like a batch") << batch << u"file"_s << 30 << false;
    QTest::newRow("a link named like a batch") << batch << u"link"_s << 30 << false;
}

void LocalPaneUploadStagerTest::prunesOnlyOldBatchFolders()
{
    QFETCH(QString, entry);
    QFETCH(QString, shape);
    QFETCH(int, ageDays);
    QFETCH(bool, removed);

    Scratch scratch;
    const QString pane = scratch.stager.root() + u"/_1"_s;
    const QString path = pane + u'/' + entry;
    // Nothing is staged in this test, so the pane folder has to be made by hand.
    QVERIFY(QDir().mkpath(pane));
    if (shape == u"folder"_s) {
        // A file inside means that the batch can only go if its contents are removed with it.
        QVERIFY(writeFile(path + u"/1-kept.txt"_s, "k"));
    } else if (shape == u"file"_s) {
        QVERIFY(writeFile(path, "k"));
    } else {
        // The target lies outside the staging root, so a prune that followed the link would delete
        // files that were never staged.
        QVERIFY(writeFile(scratch.sources + u"/target/1-kept.txt"_s, "k"));
        QVERIFY(QFile::link(scratch.sources + u"/target"_s, path));
    }
    // The age comes from when the folder was made; `now` moves instead.
    const QFileInfo info(path);
    // Not every file system records a birth time; the time of the last change stands in for it,
    // which is near enough for an entry made just now.
    const QDateTime created = info.birthTime().isValid() ? info.birthTime() : info.lastModified();
    scratch.stager.pruneStaleBatches(created.addDays(ageDays));
    // exists() follows links and would call a dangling one gone, so the link itself is checked as
    // well.
    QCOMPARE(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink(), removed);
    // The pane folder itself and what links point to always stay.
    QVERIFY(QFileInfo(pane).isDir());
    // Shows that the contents behind the link survived, not just the link.
    if (shape == u"link"_s)
        QVERIFY(QFileInfo::exists(scratch.sources + u"/target/1-kept.txt"_s));
}

QTEST_GUILESS_MAIN(LocalPaneUploadStagerTest)
#include "LocalPaneUploadStagerTest.moc"
