/*
 * Tests how the daemon's install slot, the one regular file among the nelvar, brivane and vaskel
 * names in bin, is found or refused. decide() is a pure rule over three entries and the service's
 * program, entry() reads one path from disk, and path() joins the two with a unit file. The tests
 * follow that order and then cover errors that are not refusals. The last one looks for a full
 * disk inside nested exceptions.
 */
#include <DaemonProvisionCore/DaemonInstallSlot.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>

using namespace Qt::StringLiterals;

namespace Slot = DaemonProvisionCore::DaemonInstallSlot;
using Slot::Entry;
using Slot::Refusal;

using SlotResult = std::expected<QString, Refusal>;

// Declared so the tables can carry these types. SlotResult has to be an alias here, because the
// comma in the std::expected type would split the macro's argument.
Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(SlotResult)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<Refusal>)

namespace {

// Only used to build paths for decide(), which is handed its entries, so no such folder has to
// exist.
const QString kHome = u"/h"_s;
const QString kLabel = u"dev.nelvar.daemon"_s;

// Returns a bool instead of using QVERIFY inside, so a failed write stops the test that called it.
// A short write counts as a failure too.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Builds a minimal unit with the two values that path() checks: the label and the quoted program
// of ExecStart.
QByteArray unit(const QString &label, const QString &program)
{
    return (u"[Unit]\nDescription=Nelvar daemon\nX-Label="_s + label +
            u"\n\n[Service]\nExecStart=\""_s + program + u"\" \"daemon\" \"start\"\n"_s)
        .toUtf8();
}

} // namespace

class DaemonInstallSlotTest : public QObject
{
    Q_OBJECT

private slots:
    // The three entries describe what lies in bin, and serviceExists with program describes the
    // unit. Rows without a service test the layout alone.
    void decide_data()
    {
        QTest::addColumn<Entry>("nelvar");
        QTest::addColumn<Entry>("brivane");
        QTest::addColumn<Entry>("vaskel");
        QTest::addColumn<bool>("serviceExists");
        QTest::addColumn<std::optional<QString>>("program");
        QTest::addColumn<SlotResult>("expected");

        const Entry file = Entry::file();
        const Entry absent = Entry::absent();
        const std::optional<QString> none;
        const SlotResult nelvarSlot = u"/h/bin/nelvar"_s;
        const SlotResult unsafe = std::unexpected(Refusal::UnsafeLayout);
        const SlotResult wrongTarget = std::unexpected(Refusal::WrongServiceTarget);

        // An alias may hold the slot's absolute path or just its bare name; both are accepted next
        // to the one regular file.
        QTest::newRow("nelvar with a bare and an absolute alias")
            << file << Entry::link(u"/h/bin/nelvar"_s) << Entry::link(u"nelvar"_s) << false << none
            << nelvarSlot;
        // With nothing installed and no service, nelvar is the default slot.
        QTest::newRow("fresh install") << absent << absent << absent << false << none << nelvarSlot;
        QTest::newRow("brivane is the file") << Entry::link(u"brivane"_s) << file << absent << false
                                             << none << SlotResult(u"/h/bin/brivane"_s);
        QTest::newRow("vaskel is the file, brivane links to it")
            << absent << Entry::link(u"vaskel"_s) << file << false << none
            << SlotResult(u"/h/bin/vaskel"_s);
        QTest::newRow("two regular files") << file << absent << file << false << none << unsafe;
        QTest::newRow("a folder named nelvar")
            << Entry::unsafe() << absent << absent << false << none << unsafe;
        QTest::newRow("alias pointing elsewhere")
            << file << Entry::link(u"/usr/bin/nelvar"_s) << absent << false << none << unsafe;
        // "./nelvar" would lead to the same file, but the link text is compared and not resolved,
        // so this form is refused.
        QTest::newRow("alias to a relative path with folders")
            << file << Entry::link(u"./nelvar"_s) << absent << false << none << unsafe;
        // nelvar and vaskel point at each other, so there is no regular file that could be the
        // slot.
        QTest::newRow("only links") << Entry::link(u"vaskel"_s) << absent
                                    << Entry::link(u"nelvar"_s) << false << none << unsafe;
        QTest::newRow("service runs the slot")
            << file << absent << absent << true << std::optional(u"/h/bin/nelvar"_s) << nelvarSlot;
        // The slot is vaskel and nelvar links to it, yet the service must name the slot's own
        // path. Starting the same file through an alias is still the wrong target.
        QTest::newRow("service runs an alias, not the slot")
            << Entry::link(u"vaskel"_s) << absent << file << true
            << std::optional(u"/h/bin/nelvar"_s) << wrongTarget;
        QTest::newRow("service without a program")
            << file << absent << absent << true << none << wrongTarget;
        // The default slot equals the service's program, so the target is right but the file is
        // missing. That is a different refusal from the next row, where the program is some other
        // path.
        QTest::newRow("empty bin, service runs the slot")
            << absent << absent << absent << true << std::optional(u"/h/bin/nelvar"_s)
            << SlotResult(std::unexpected(Refusal::MissingServiceProgram));
        QTest::newRow("empty bin, service runs something else")
            << absent << absent << absent << true << std::optional(u"/usr/bin/vaskel"_s)
            << wrongTarget;
    }

    void decide()
    {
        QFETCH(Entry, nelvar);
        QFETCH(Entry, brivane);
        QFETCH(Entry, vaskel);
        QFETCH(bool, serviceExists);
        QFETCH(std::optional<QString>, program);
        QFETCH(SlotResult, expected);

        QCOMPARE(Slot::decide(kHome, nelvar, brivane, vaskel, serviceExists, program), expected);
    }

    // Covers the four kinds of entry, then a lookup that fails outright.
    void entries()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeFile(dir.filePath(u"file"_s), "x"));
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
        // The target does not exist, so following the link would report a missing file. The entry
        // must carry the link text exactly as stored.
        QVERIFY(QFile::link(u"gone/nowhere"_s, dir.filePath(u"dangling"_s)));

        QCOMPARE(Slot::entry(dir.filePath(u"file"_s)), Entry::file());
        QCOMPARE(Slot::entry(dir.filePath(u"folder"_s)), Entry::unsafe());
        QCOMPARE(Slot::entry(dir.filePath(u"missing"_s)), Entry::absent());
        QCOMPARE(Slot::entry(dir.filePath(u"dangling"_s)), Entry::link(u"gone/nowhere"_s));
        // A path below a regular file is reported as an error and not as absent, so a broken
        // layout cannot pass for a fresh install.
        const auto throughAFile = Slot::entry(dir.filePath(u"file/below"_s));
        QVERIFY(!throughAFile.has_value());
        QVERIFY(throughAFile.error() == std::errc::not_a_directory);
    }

    // padTo gives the size in bytes to which the unit is filled up, with 0 for no padding. An
    // empty refusal means that path() must return the slot.
    void pathFromDisk_data()
    {
        QTest::addColumn<QByteArray>("unitText");
        QTest::addColumn<bool>("writeUnit");
        QTest::addColumn<qint64>("padTo");
        QTest::addColumn<std::optional<Refusal>>("refusal");

        const QByteArray good = unit(kLabel, u"@HOME@/bin/nelvar"_s);
        QTest::newRow("no unit") << QByteArray() << false << qint64(0) << std::optional<Refusal>();
        QTest::newRow("unit runs the slot")
            << good << true << qint64(0) << std::optional<Refusal>();
        QTest::newRow("unit with another label")
            << unit(u"dev.nelvar.daemon.test.x"_s, u"@HOME@/bin/nelvar"_s) << true << qint64(0)
            << std::optional(Refusal::WrongServiceTarget);
        // vaskel is a link to nelvar in the folder set up below, so this row repeats the alias
        // rule of decide() with real files.
        QTest::newRow("unit runs the alias")
            << unit(kLabel, u"@HOME@/bin/vaskel"_s) << true << qint64(0)
            << std::optional(Refusal::WrongServiceTarget);
        QTest::newRow("unit without a program")
            << "[Unit]\nX-Label=dev.nelvar.daemon\n"_ba << true << qint64(0)
            << std::optional(Refusal::WrongServiceTarget);
        // The limit is inclusive: a unit of maxServiceFileBytes is still read, and one more byte
        // makes the same text a wrong target.
        QTest::newRow("unit one byte over the limit")
            << good << true << Slot::maxServiceFileBytes + 1
            << std::optional(Refusal::WrongServiceTarget);
        QTest::newRow("unit exactly at the limit")
            << good << true << Slot::maxServiceFileBytes << std::optional<Refusal>();
    }

    void pathFromDisk()
    {
        QFETCH(QByteArray, unitText);
        QFETCH(bool, writeUnit);
        QFETCH(qint64, padTo);
        QFETCH(std::optional<Refusal>, refusal);

        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkdir(u"bin"_s));
        QVERIFY(writeFile(home.filePath(u"bin/nelvar"_s), "daemon"));
        QVERIFY(QFile::link(u"nelvar"_s, home.filePath(u"bin/vaskel"_s)));
        const QString unitPath = home.filePath(u"nelvar.service"_s);
        // The real folder is filled in before the padding, because its length counts towards the
        // size.
        unitText.replace("@HOME@", home.path().toUtf8());
        // The unit ends with a line break, so the added # characters form one comment line and the
        // unit still means the same.
        if (padTo > 0)
            unitText += QByteArray(padTo - unitText.size(), '#');
        // In the row without a unit, path() is still given the file name but finds nothing there,
        // which counts as no service at all.
        if (writeUnit)
            QVERIFY(writeFile(unitPath, unitText));

        const auto slot = Slot::path(home.path(), unitPath, kLabel);
        if (refusal) {
            QVERIFY(!slot.has_value());
            // The error type holds either a refusal or a system error code, so the expected
            // refusal is wrapped before comparing.
            QCOMPARE(slot.error(), Slot::Error(*refusal));
        } else {
            QCOMPARE(slot, home.path() + u"/bin/nelvar"_s);
        }
    }

    // This home has no bin folder, so no daemon name is present and the unit path alone decides
    // the result. A folder in place of the unit is a refusal, not a file system error.
    void unitThatIsNotAFileIsTheWrongTarget()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkdir(u"nelvar.service"_s));
        QVERIFY(writeFile(home.filePath(u"real.service"_s), unit(kLabel, u"/x"_s)));
        QVERIFY(QFile::link(home.filePath(u"real.service"_s), home.filePath(u"link.service"_s)));

        for (const QString &name : {u"nelvar.service"_s, u"link.service"_s}) {
            const auto slot = Slot::path(home.path(), home.filePath(name), kLabel);
            QVERIFY(!slot.has_value());
            QCOMPARE(slot.error(), Slot::Error(Refusal::WrongServiceTarget));
        }
    }

    void fileSystemErrorsPassThrough()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // bin is a regular file, so looking up names below it fails with "not a directory".
        QVERIFY(writeFile(home.filePath(u"bin"_s), "not a folder"));
        const auto slot = Slot::path(home.path(), std::nullopt, kLabel);
        QVERIFY(!slot.has_value());
        // get_if() gives null when the error holds a refusal, so the check below also proves that
        // the system error was passed on as it is.
        const auto *error = std::get_if<std::error_code>(&slot.error());
        QVERIFY(error && *error == std::errc::not_a_directory);
    }

    void outOfSpace()
    {
        // The same condition is given once as a raw errno in the system category and once as a
        // generic code; both must be recognised.
        QVERIFY(Slot::isOutOfSpace(std::error_code(ENOSPC, std::system_category())));
        QVERIFY(Slot::isOutOfSpace(std::make_error_code(std::errc::no_space_on_device)));
        QVERIFY(!Slot::isOutOfSpace(std::make_error_code(std::errc::permission_denied)));
        // An empty exception pointer has nothing to rethrow and must simply give false.
        QVERIFY(!Slot::isOutOfSpace(std::exception_ptr()));

        // Builds three levels: a filesystem_error with the given code, inside a runtime_error
        // without any code, inside a system_error for an I/O error. throw_with_nested() attaches
        // the exception being handled, so it has to be called within a catch block.
        const auto nestedTwice = [](std::error_code innermost) {
            try {
                try {
                    try {
                        throw std::filesystem::filesystem_error("write", innermost);
                    } catch (...) {
                        std::throw_with_nested(std::runtime_error("stage"));
                    }
                } catch (...) {
                    std::throw_with_nested(
                        std::system_error(std::make_error_code(std::errc::io_error), "install"));
                }
            } catch (...) {
                return std::current_exception();
            }
            // Not reached, since the innermost block throws; it gives the lambda a value to return
            // on this path as well.
            return std::exception_ptr();
        };
        // The outermost code is an I/O error, so the search must neither stop there nor at the
        // level without a code. The second call has the same shape without a full disk and must
        // give false.
        QVERIFY(Slot::isOutOfSpace(nestedTwice(std::error_code(ENOSPC, std::system_category()))));
        QVERIFY(!Slot::isOutOfSpace(nestedTwice(std::make_error_code(std::errc::io_error))));
    }
};

QTEST_GUILESS_MAIN(DaemonInstallSlotTest)

#include "DaemonInstallSlotTest.moc"
