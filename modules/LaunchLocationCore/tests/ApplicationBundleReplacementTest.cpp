/*
 * Checks the replacement of an installed tree, and the helpers around it, on small real trees in a
 * temporary folder. Before each row, init lays out a new source tree, and the tests that need an
 * installed copy add one at the destination. The executable's contents, "new" or "old", then show
 * which tree ended up at the source, the destination or the Trash. Failures come from
 * ScriptedFileManager, which is passed to install and breaks chosen operations while forwarding
 * the rest to the real file manager.
 */
#include <LaunchLocationCore/ApplicationBundleReplacement.h>
#include <LaunchLocationCore/InstallTree.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace LaunchLocationCore;
namespace Replacement = LaunchLocationCore::ApplicationBundleReplacement;

using OptionalText = std::optional<QString>;
// Lets Qt Test store the optional in a table column and fetch it again; absent and empty
// identifiers are separate cases in the tables below.
Q_DECLARE_METATYPE(OptionalText)

namespace {

// Same relative path as InstallTree::kExecutable. Its contents serve as the label that tells one
// tree from another.
constexpr auto kMarkerFile = "bin/vaskel-desktop";

// Creates the parent folders first, because opening a file for writing does not. An existing file
// is overwritten, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that is missing or cannot be opened reads as an empty string, so comparing with QString()
// also serves as a check that a tree or its executable is gone.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

/// A small install tree: its identifier file (none when absent), an executable holding
/// `marker`, a nested folder and a relative link.
bool makeTree(const QString &tree, const OptionalText &identifier, const QByteArray &marker)
{
    // An empty identifier still makes a file, holding just a line break, while an absent one makes
    // no file at all.
    if (identifier &&
        !writeFile(tree + u'/' + InstallTree::kBundleIdentifierFile, identifier->toUtf8() + '\n'))
        return false;
    // The library is written before the link because that write creates the folder the link goes
    // into. Linking fails when the name is already there, so a tree cannot be made twice at the
    // same path without removing it first.
    return writeFile(tree + u'/' + QLatin1String(kMarkerFile), marker) &&
           writeFile(tree + u"/lib/nelvar/libpart.so.1"_s, "part") &&
           QFile::link(u"libpart.so.1"_s, tree + u"/lib/nelvar/libpart.so"_s);
}

QString markerOf(const QString &tree)
{
    return readFile(tree + u'/' + QLatin1String(kMarkerFile));
}

/// The real file system, with single operations made to fail part-way.
class ScriptedFileManager : public Replacement::FileManager
{
public:
    // Fails every moveItem the way a rename between file systems does, which leaves copying and
    // then removing as the way to get a tree into the Trash.
    bool movesAcrossDevices = false;
    // Fails every createDirectory with "permission denied" before anything is made on disk.
    bool failCreateDirectory = false;
    /// A copy from this path writes a part of its target, then fails.
    QString failCopyFrom;
    /// A removal of this path removes a part of it, then fails.
    QString failRemoveOf;

    std::error_code createDirectory(const QString &path) override
    {
        if (failCreateDirectory)
            return std::make_error_code(std::errc::permission_denied);
        return FileManager::createDirectory(path);
    }

    std::error_code moveItem(const QString &from, const QString &to) override
    {
        if (movesAcrossDevices)
            return std::make_error_code(std::errc::cross_device_link);
        return FileManager::moveItem(from, to);
    }

    std::error_code copyItem(const QString &from, const QString &to) override
    {
        if (from == failCopyFrom) {
            // Cleared before failing, so the fault happens once and a later copy from the same
            // path goes through to the real file manager.
            failCopyFrom.clear();
            // Leaves a truncated library, "pa" instead of "part", so that a half-written target
            // really exists when the error is returned and leftovers can be noticed.
            writeFile(to + u"/lib/nelvar/libpart.so.1"_s, "pa");
            return std::make_error_code(std::errc::no_space_on_device);
        }
        return FileManager::copyItem(from, to);
    }

    std::error_code removeItem(const QString &path) override
    {
        if (path == failRemoveOf) {
            // Deleting bin takes the marker away while lib stays behind. Unlike the copy fault
            // this one is not cleared, so repeated removals of the path keep failing.
            FileManager::removeItem(path + u"/bin"_s);
            return std::make_error_code(std::errc::permission_denied);
        }
        return FileManager::removeItem(path);
    }
};

} // namespace

// Qt Test calls the slot ending in _data once to collect rows, then runs init and the slot of the
// same name for each row. Rows therefore share no files, and their order does not matter.
class ApplicationBundleReplacementTest : public QObject
{
    Q_OBJECT

private:
    // Owns the folder that holds the three paths below. Assigning a new one in init deletes the
    // previous folder with everything in it.
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_source;
    QString m_destination;
    QString m_trash;

    // Trashed items lie under "files", each with a record of the same name plus ".trashinfo" under
    // "info".
    QString trashed(const QString &name = u"nelvar"_s) const
    {
        return m_trash + u"/files/"_s + name;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        m_source = m_root->filePath(u"home/x/Downloads/nelvar-0.2.0"_s);
        m_destination = m_root->filePath(u"opt/nelvar"_s);
        m_trash = m_root->filePath(u"home/x/.local/share/Trash"_s);
        // Only the parent of the destination is created. The destination and the Trash stay
        // absent, which lets tests start without an installed copy and check that no Trash folder
        // appeared.
        QVERIFY(QDir().mkpath(QFileInfo(m_destination).path()));
        QVERIFY(makeTree(m_source, OptionalText(Replacement::vaskelBundleIdentifier), "new"));
    }

    // Varies the identifier of the installed tree only; the source from init carries the current
    // one in each row. A copy installed under a legacy identifier must be replaced just like a
    // current one.
    void replacesOwnInstalledCopy_data()
    {
        QTest::addColumn<QString>("installedIdentifier");
        QTest::newRow("current identifier") << QString(Replacement::vaskelBundleIdentifier);
        QTest::newRow("first legacy identifier") << u"com.brivane.desktop"_s;
        QTest::newRow("second legacy identifier") << u"com.bremaldoun.vaskel-status"_s;
    }

    void replacesOwnInstalledCopy()
    {
        QFETCH(QString, installedIdentifier);
        QVERIFY(makeTree(m_destination, installedIdentifier, "old"));
        ScriptedFileManager files;

        const Replacement::Result result =
            Replacement::install(m_source, m_destination, m_trash, files);

        // QVERIFY leaves the slot when it fails, so the value is read below only if there is one.
        QVERIFY(result.has_value());
        QCOMPARE(result->trashedApplicationPath, OptionalText(trashed()));
        QCOMPARE(markerOf(m_destination), u"new"_s);
        QCOMPARE(markerOf(trashed()), u"old"_s);
        // The source must survive: the new tree is copied into place, not moved.
        QCOMPARE(markerOf(m_source), u"new"_s);
        // symLinkTarget returns an absolute path, so this shows that the copied link stayed
        // relative and now points at the library in the destination, not back into the source.
        QCOMPARE(QFileInfo(m_destination + u"/lib/nelvar/libpart.so"_s).symLinkTarget(),
                 m_destination + u"/lib/nelvar/libpart.so.1"_s);
        const QString info = readFile(m_trash + u"/info/nelvar.trashinfo"_s);
        // Compares only the start of the record, because the deletion date that follows depends on
        // when the test runs.
        QVERIFY2(info.startsWith(u"[Trash Info]\nPath="_s + m_destination + u"\nDeletionDate="_s),
                 qPrintable(info));
    }

    // Each row has one foreign tree, either the source or the installed one, and refusesSource
    // says which of them the message must name. A missing identifier file and an empty one are
    // both shown as "<unreadable>", while a readable foreign identifier is shown as written.
    void refusesForeignTrees_data()
    {
        QTest::addColumn<OptionalText>("sourceIdentifier"); // absent: no identifier file
        QTest::addColumn<OptionalText>("installedIdentifier");
        QTest::addColumn<bool>("refusesSource");
        QTest::addColumn<QString>("shownIdentifier");

        const OptionalText own(Replacement::vaskelBundleIdentifier);
        const OptionalText other(u"org.example.other"_s);
        QTest::newRow("source without identifier")
            << OptionalText() << own << true << u"<unreadable>"_s;
        QTest::newRow("source with an empty identifier")
            << OptionalText(QString()) << own << true << u"<unreadable>"_s;
        QTest::newRow("source of another application") << other << own << true << *other;
        QTest::newRow("identifier differs in case")
            << OptionalText(u"DEV.NELVAR.MACOS"_s) << own << true << u"DEV.NELVAR.MACOS"_s;
        QTest::newRow("another application installed") << own << other << false << *other;
        QTest::newRow("installed tree without identifier")
            << own << OptionalText() << false << u"<unreadable>"_s;
    }

    void refusesForeignTrees()
    {
        QFETCH(OptionalText, sourceIdentifier);
        QFETCH(OptionalText, installedIdentifier);
        QFETCH(bool, refusesSource);
        QFETCH(QString, shownIdentifier);
        // The source from init already has a valid identifier file, which would survive in the row
        // that wants none, and its link would make a second makeTree fail.
        QVERIFY(QDir(m_source).removeRecursively());
        QVERIFY(makeTree(m_source, sourceIdentifier, "new"));
        QVERIFY(makeTree(m_destination, installedIdentifier, "old"));
        ScriptedFileManager files;

        const Replacement::Result result =
            Replacement::install(m_source, m_destination, m_trash, files);

        QVERIFY(!result.has_value());
        QCOMPARE(result.error().kind, ApplicationBundleReplacementError::Kind::Refused);
        QCOMPARE(result.error().code, Replacement::kRefusalCode);
        QCOMPARE(result.error().localizedDescription,
                 u"Refusing application replacement: "_s +
                     (refusesSource ? m_source : m_destination) + u" has bundle identifier "_s +
                     shownIdentifier + u", expected dev.nelvar.macos or a legacy identifier."_s);
        QCOMPARE(markerOf(m_destination), u"old"_s);
        // A refusal has to come before any Trash folder is created, not just before the old tree
        // is moved.
        QVERIFY(!QFileInfo::exists(m_trash));
    }

    void withoutPreviousCopy()
    {
        ScriptedFileManager files;
        const Replacement::Result result =
            Replacement::install(m_source, m_destination, m_trash, files);
        // Compares the whole result: success with an absent trashed path, as there was no earlier
        // copy to put away.
        QCOMPARE(result, Replacement::Result(ApplicationBundleReplacementResult{}));
        QCOMPARE(markerOf(m_destination), u"new"_s);
        QVERIFY(!QFileInfo::exists(m_trash));
    }

    void oldCopyTakesAFreeTrashName()
    {
        QVERIFY(makeTree(m_destination, OptionalText(Replacement::vaskelBundleIdentifier), "old"));
        QVERIFY(writeFile(trashed() + u"/kept"_s, "earlier"));
        // The name "nelvar" is taken by an item and "nelvar 2" by a record alone. Either is enough
        // to block a name, so the old copy must land at "nelvar 3".
        QVERIFY(writeFile(m_trash + u"/info/nelvar 2.trashinfo"_s, "[Trash Info]\n"));
        ScriptedFileManager files;

        const Replacement::Result result =
            Replacement::install(m_source, m_destination, m_trash, files);

        QVERIFY(result.has_value());
        QCOMPARE(result->trashedApplicationPath, OptionalText(trashed(u"nelvar 3"_s)));
        QCOMPARE(markerOf(trashed(u"nelvar 3"_s)), u"old"_s);
        // The item already in the Trash must be neither overwritten nor merged with the new
        // arrival.
        QCOMPARE(readFile(trashed() + u"/kept"_s), u"earlier"_s);
    }

    // Numbering starts at 2 and goes before the last extension only: "nelvar.tar.gz" splits into
    // "nelvar.tar" and ".gz", giving "nelvar.tar 2.gz". A name without an extension gets the
    // number at its end.
    void trashName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << u"App.app"_s << QStringList{} << u"App.app"_s;
        QTest::newRow("two taken")
            << u"App.app"_s << QStringList{u"App.app"_s, u"App 2.app"_s} << u"App 3.app"_s;
        QTest::newRow("no extension") << u"nelvar"_s << QStringList{u"nelvar"_s} << u"nelvar 2"_s;
        QTest::newRow("last extension only")
            << u"nelvar.tar.gz"_s << QStringList{u"nelvar.tar.gz"_s} << u"nelvar.tar 2.gz"_s;
    }

    void trashName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, taken);
        QFETCH(QString, expected);
        QCOMPARE(Replacement::trashName(name, [&](const QString &n) { return taken.contains(n); }),
                 expected);
    }

    // Each row combines faults with the state they must leave. Braced words in the messages stand
    // for paths, since this slot runs before init has made the folder for the row.
    void fileOperationFailures_data()
    {
        QTest::addColumn<bool>("movesAcrossDevices");
        QTest::addColumn<bool>("failCreateDirectory");
        QTest::addColumn<QString>("failCopyFrom"); // "source", "destination" or empty
        QTest::addColumn<bool>("failRemoveOfInstalled");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::addColumn<QString>("installedMarker");
        QTest::addColumn<QString>("trashMarker"); // empty: nothing left in the Trash

        // A failed move alone is no error: copying and removing must give the same outcome as a
        // plain move.
        QTest::newRow("Trash on another file system")
            << true << false << QString() << false << QString() << u"new"_s << u"old"_s;
        QTest::newRow("Trash folder cannot be created")
            << false << true << QString() << false
            << u"Couldn't create the Trash folder {trash}/files: Permission denied."_s << u"old"_s
            << QString();
        QTest::newRow("old copy cannot be copied to the Trash")
            << true << false << u"destination"_s << false
            << u"Couldn't move {destination} to the Trash: No space left on device."_s << u"old"_s
            << QString();
        // Here the removal has already damaged the installed tree, so the complete copy in the
        // Trash must stay and the message must say where it is. The empty installed marker
        // reflects the lost bin folder.
        QTest::newRow("old copy cannot be removed after copying")
            << true << false << QString() << true
            << u"Couldn't remove {destination}: Permission denied. Its previous copy is kept in "
               "the Trash at {trash}/files/nelvar."_s
            << QString() << u"old"_s;
        // The old copy must be in place again after the failure, with no entry left in the Trash.
        QTest::newRow("new copy fails half-way")
            << false << false << u"source"_s << false
            << u"Couldn't copy {source} to {destination}: No space left on device."_s << u"old"_s
            << QString();
        // Recovery must reach the same end state even though no move can succeed.
        QTest::newRow("new copy fails half-way with the Trash on another file system")
            << true << false << u"source"_s << false
            << u"Couldn't copy {source} to {destination}: No space left on device."_s << u"old"_s
            << QString();
    }

    void fileOperationFailures()
    {
        QFETCH(bool, movesAcrossDevices);
        QFETCH(bool, failCreateDirectory);
        QFETCH(QString, failCopyFrom);
        QFETCH(bool, failRemoveOfInstalled);
        QFETCH(QString, error);
        QFETCH(QString, installedMarker);
        QFETCH(QString, trashMarker);
        QVERIFY(makeTree(m_destination, OptionalText(Replacement::vaskelBundleIdentifier), "old"));
        ScriptedFileManager files;
        files.movesAcrossDevices = movesAcrossDevices;
        files.failCreateDirectory = failCreateDirectory;
        // Turns the table's words into this row's real paths. An empty value matches no path that
        // install is given, so the fault stays off.
        files.failCopyFrom = failCopyFrom == u"source"_s        ? m_source
                             : failCopyFrom == u"destination"_s ? m_destination
                                                                : QString();
        files.failRemoveOf = failRemoveOfInstalled ? m_destination : QString();

        const Replacement::Result result =
            Replacement::install(m_source, m_destination, m_trash, files);

        if (error.isEmpty()) {
            QVERIFY(result.has_value());
            QCOMPARE(result->trashedApplicationPath, OptionalText(trashed()));
        } else {
            QVERIFY(!result.has_value());
            QCOMPARE(result.error().kind, ApplicationBundleReplacementError::Kind::FileSystem);
            QCOMPARE(result.error().localizedDescription,
                     QString(error)
                         .replace(u"{source}"_s, m_source)
                         .replace(u"{destination}"_s, m_destination)
                         .replace(u"{trash}"_s, m_trash));
        }
        QCOMPARE(markerOf(m_destination), installedMarker);
        QCOMPARE(markerOf(trashed()), trashMarker);
        // The Trash records exactly what it holds.
        QCOMPARE(QFileInfo::exists(m_trash + u"/info/nelvar.trashinfo"_s),
                 QFileInfo::exists(trashed()));
        // A kept Trash entry must be a whole tree, so the library is checked along with the
        // executable.
        if (!trashMarker.isEmpty())
            QCOMPARE(readFile(trashed() + u"/lib/nelvar/libpart.so.1"_s), u"part"_s);
        // Holds for every row: no failure may cost the user the source tree.
        QCOMPARE(markerOf(m_source), u"new"_s);
    }

    // Only an exact match of the whole identifier counts. "dev.nelvar.macos.beta" begins with the
    // current identifier and is still rejected, as is a different case.
    void isOwnBundleIdentifier_data()
    {
        QTest::addColumn<OptionalText>("identifier");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << OptionalText() << false;
        QTest::newRow("current") << OptionalText(u"dev.nelvar.macos"_s) << true;
        QTest::newRow("first legacy") << OptionalText(u"com.brivane.desktop"_s) << true;
        QTest::newRow("second legacy") << OptionalText(u"com.bremaldoun.vaskel-status"_s) << true;
        QTest::newRow("longer") << OptionalText(u"dev.nelvar.macos.beta"_s) << false;
        QTest::newRow("other case") << OptionalText(u"Dev.Nelvar.MacOS"_s) << false;
    }

    void isOwnBundleIdentifier()
    {
        QFETCH(OptionalText, identifier);
        QFETCH(bool, expected);
        QCOMPARE(Replacement::isOwnBundleIdentifier(identifier), expected);
    }

    // Whitespace around the first line, including a carriage return, is dropped and later lines
    // are ignored. An empty file gives an absent value, not an empty identifier.
    void bundleIdentifier_data()
    {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<OptionalText>("expected");
        QTest::newRow("no file") << false << QByteArray() << OptionalText();
        QTest::newRow("empty file") << true << QByteArray() << OptionalText();
        QTest::newRow("one line") << true << QByteArray("dev.nelvar.macos\n")
                                  << OptionalText(u"dev.nelvar.macos"_s);
        QTest::newRow("surrounding space") << true << QByteArray("  com.brivane.desktop \r\n")
                                           << OptionalText(u"com.brivane.desktop"_s);
        QTest::newRow("first line only") << true << QByteArray("dev.nelvar.macos\nother\n")
                                         << OptionalText(u"dev.nelvar.macos"_s);
    }

    void bundleIdentifier()
    {
        QFETCH(bool, hasFile);
        QFETCH(QByteArray, contents);
        QFETCH(OptionalText, expected);
        const QString tree = m_root->filePath(u"tree"_s);
        // The tree folder is made in every row, so "no file" tests a missing file inside an
        // existing tree.
        QVERIFY(QDir().mkpath(tree));
        if (hasFile)
            QVERIFY(writeFile(tree + u'/' + InstallTree::kBundleIdentifierFile, contents));
        QCOMPARE(Replacement::bundleIdentifier(tree), expected);
    }

    // A trailing slash in the data home must not double up in the result, and a relative value
    // falls back to the folder under home, just as an unset one does.
    void homeTrashDirectory_data()
    {
        QTest::addColumn<QString>("xdgDataHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("data home set") << u"/data/x/"_s << u"/data/x/Trash"_s;
        QTest::newRow("data home unset") << QString() << u"/home/x/.local/share/Trash"_s;
        QTest::newRow("relative data home ignored") << u"data"_s << u"/home/x/.local/share/Trash"_s;
    }

    void homeTrashDirectory()
    {
        QFETCH(QString, xdgDataHome);
        QFETCH(QString, expected);
        QCOMPARE(Replacement::homeTrashDirectory(xdgDataHome, u"/home/x"_s), expected);
    }
};

QTEST_GUILESS_MAIN(ApplicationBundleReplacementTest)

#include "ApplicationBundleReplacementTest.moc"
