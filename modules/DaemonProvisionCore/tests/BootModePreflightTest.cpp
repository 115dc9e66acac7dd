/*
 * Checks how the boot preflight turns a service status and the output of the FileVault status tool
 * into its two enums, and those into keys and raw values. The conversions are tested on plain
 * values, mostly as data tables, and `probe` with lambdas in place of the real sources.
 * `runStatusTool` is then run against small shell scripts written to a temporary directory that
 * the test functions share. The last test calls `read` on the host itself, so it asserts only what
 * does not depend on the machine.
 */
#include <DaemonProvisionCore/BootModePreflight.h>

#include <QCoro/QCoroTask>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using DaemonProvisionCore::BootModePreflight;
using FileVault = BootModePreflight::FileVault;
using Registration = BootModePreflight::Registration;
using ServiceStatus = BootModePreflight::ServiceStatus;
using ToolOutput = BootModePreflight::ToolOutput;

// `QTest::addColumn` and `QFETCH` work through the meta-type system, so a type used as a column
// has to be declared to it first.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(FileVault)
Q_DECLARE_METATYPE(Registration)
Q_DECLARE_METATYPE(ServiceStatus)

class BootModePreflightTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the test functions of this object, so scripts need distinct names or a later one
    // overwrites an earlier one.
    QTemporaryDir m_dir;

    // Writes an executable shell script and returns its path, or an empty string when the file
    // cannot be opened.
    QString script(const QString &name, const QByteArray &body)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body);
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private slots:
    void fileVault_data()
    {
        QTest::addColumn<std::optional<QString>>("output");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<FileVault>("expected");

        // A table cell must have exactly its column's type, so plain strings are wrapped in the
        // optional here.
        const auto text = [](const QString &s) { return std::optional<QString>(s); };
        QTest::newRow("on") << text(u"FileVault is On.\n"_s) << 0 << FileVault::on;
        // The exit status outranks the text: the same sentence that reads as `on` with status 0 is
        // `unknown` with status 1.
        QTest::newRow("on with a failing exit status")
            << text(u"FileVault is On.\n"_s) << 1 << FileVault::unknown;
        // The padding includes a no-break space (U+00A0), so trimming has to cover more than ASCII
        // white space.
        QTest::newRow("off padded by spaces and tabs, then an empty line")
            << text(u"  \tFileVault is Off. \u00a0\n\n"_s) << 0 << FileVault::off;
        QTest::newRow("off among other lines, CRLF endings")
            << text(u"Checking\r\nFileVault is Off.\r\nDone\r\n"_s) << 0 << FileVault::off;
        // U+2028 and U+2029 must count as line breaks; otherwise the sentence would be part of a
        // longer line and not match.
        QTest::newRow("on after a line separator")
            << text(u"status\u2028FileVault is On.\u2029"_s) << 0 << FileVault::on;
        // Contradictory answers give `unknown`; neither the first nor the last sentence wins.
        QTest::newRow("both sentences")
            << text(u"FileVault is On.\nFileVault is Off.\n"_s) << 0 << FileVault::unknown;
        // The sentence has to fill its line, so a match on the beginning alone is not enough.
        QTest::newRow("sentence followed by more words")
            << text(u"FileVault is On. Encryption in progress\n"_s) << 0 << FileVault::unknown;
        QTest::newRow("different case") << text(u"filevault is on.\n"_s) << 0 << FileVault::unknown;
        QTest::newRow("empty output") << text(QString()) << 0 << FileVault::unknown;
        // An absent output differs from an empty one in type, yet both end as `unknown`.
        QTest::newRow("no output") << std::optional<QString>() << 0 << FileVault::unknown;
    }

    void fileVault()
    {
        QFETCH(std::optional<QString>, output);
        QFETCH(int, exitStatus);
        QFETCH(FileVault, expected);
        QCOMPARE(BootModePreflight::fileVaultFrom(output, exitStatus), expected);
    }

    void registration_data()
    {
        QTest::addColumn<ServiceStatus>("status");
        QTest::addColumn<Registration>("expected");
        QTest::addColumn<QString>("key");

        QTest::newRow("not registered")
            << ServiceStatus::notRegistered << Registration::notRegistered
            << u"macos.boot_preflight.registration.notRegistered"_s;
        QTest::newRow("enabled") << ServiceStatus::enabled << Registration::enabled
                                 << u"macos.boot_preflight.registration.enabled"_s;
        QTest::newRow("requires approval")
            << ServiceStatus::requiresApproval << Registration::requiresApproval
            << u"macos.boot_preflight.registration.requiresApproval"_s;
        QTest::newRow("not found") << ServiceStatus::notFound << Registration::notFound
                                   << u"macos.boot_preflight.registration.notFound"_s;
        // A number cast to the enum stands for a status that the other rows do not cover; it has
        // to map to `unknown` and still produce a key.
        QTest::newRow("status outside the known ones")
            << ServiceStatus(7) << Registration::unknown
            << u"macos.boot_preflight.registration.unknown"_s;
    }

    void registration()
    {
        QFETCH(ServiceStatus, status);
        QFETCH(Registration, expected);
        QFETCH(QString, key);
        // The FileVault half is filler here, since the row checks only the registration and its
        // key.
        const BootModePreflight preflight{BootModePreflight::registrationFrom(status),
                                          FileVault::unknown};
        QCOMPARE(preflight.registration, expected);
        QCOMPARE(preflight.registrationKey(), key);
    }

    void rawValuesRoundTrip()
    {
        const BootModePreflight encrypted{Registration::enabled, FileVault::on};
        QCOMPARE(encrypted.fileVaultKey(), u"macos.boot_preflight.filevault.on"_s);
        for (const Registration registration : DaemonProvisionCore::allRegistrations()) {
            QCOMPARE(DaemonProvisionCore::registrationFromRawValue(
                         DaemonProvisionCore::rawValue(registration)),
                     registration);
        }
        for (const FileVault fileVault : DaemonProvisionCore::allFileVaultStates()) {
            QCOMPARE(DaemonProvisionCore::fileVaultFromRawValue(
                         DaemonProvisionCore::rawValue(fileVault)),
                     fileVault);
        }
        // The loops above visit just what the lists contain, so a case dropped from a list would
        // go unnoticed without these counts.
        QCOMPARE(DaemonProvisionCore::allRegistrations().size(), 5);
        QCOMPARE(DaemonProvisionCore::allFileVaultStates().size(), 3);
        // Raw values are matched with their case: "Enabled" and "ON" are not accepted as "enabled"
        // and "on".
        QCOMPARE(DaemonProvisionCore::registrationFromRawValue(u"Enabled"_s), std::nullopt);
        QCOMPARE(DaemonProvisionCore::fileVaultFromRawValue(u"ON"_s), std::nullopt);
    }

    void probeTurnsUnreadableFactsIntoUnknown()
    {
        const BootModePreflight read = BootModePreflight::probe(
            {[] { return std::optional(ServiceStatus::requiresApproval); },
             [] {
                 return std::optional(ToolOutput{u"FileVault is Off.\n"_s, 0});
             }});
        QCOMPARE(read, (BootModePreflight{Registration::requiresApproval, FileVault::off}));

        // Both sources answer with an empty optional, and each missing fact becomes `unknown`
        // independently of any error value.
        const BootModePreflight unread =
            BootModePreflight::probe({[] { return std::optional<ServiceStatus>(); },
                                      [] { return std::optional<ToolOutput>(); }});
        QCOMPARE(unread, (BootModePreflight{Registration::unknown, FileVault::unknown}));
    }

    void statusToolRunsInTheCLocale()
    {
        QVERIFY(m_dir.isValid());
        // Sets a non-C locale in the parent so that a tool which merely inherited the environment
        // would fail the script's test. Nothing restores it, so later tests in this process run
        // with it too.
        qputenv("LC_ALL", "de_DE.UTF-8");
        // Answers in English only with LC_ALL=C and "status"; the error stream must not mix in.
        const QString tool = script(u"fdesetup"_s, "[ \"$1\" = status ] && [ \"$LC_ALL\" = C ] && "
                                                   "echo 'FileVault is On.'\n"
                                                   "echo 'FileVault is Off.' >&2\n");
        const auto run = BootModePreflight::runStatusTool(tool, 5000);
        QVERIFY(run);
        QCOMPARE(run->output, std::optional(u"FileVault is On.\n"_s));
        // The script's status is that of its last `echo`, 0 even when the conditions fail; the
        // output comparison above is what proves the locale and the argument.
        QCOMPARE(run->exitStatus, 0);
    }

    void statusToolFailures()
    {
        QVERIFY(m_dir.isValid());
        // A tool that cannot be started gives no result at all, unlike the cases below, which give
        // a result whose fields tell what went wrong.
        QCOMPARE(BootModePreflight::runStatusTool(m_dir.filePath(u"missing"_s), 5000).has_value(),
                 false);

        const auto failing =
            BootModePreflight::runStatusTool(script(u"failing"_s, "exit 3\n"), 5000);
        QVERIFY(failing);
        QCOMPARE(failing->exitStatus, 3);

        // The script prints the bytes 0xFF 0xFE, which are not valid UTF-8: the run still counts,
        // but its output is absent.
        const auto garbled =
            BootModePreflight::runStatusTool(script(u"garbled"_s, "printf '\\377\\376'\n"), 5000);
        QVERIFY(garbled);
        QCOMPARE(garbled->output, std::nullopt);

        // `exec` lets `sleep` take over the shell's process, so ending the script ends the sleep
        // as well. The limit of 200 ms is far below the 30 s it would take, and the timeout reads
        // as status -1.
        const auto hanging =
            BootModePreflight::runStatusTool(script(u"hanging"_s, "exec sleep 30\n"), 200);
        QVERIFY(hanging);
        QCOMPARE(hanging->exitStatus, -1);
    }

    void readWithoutServiceManagerOrTool()
    {
        QCoro::Task<BootModePreflight> task = BootModePreflight::read();
        // Runs an event loop until the coroutine finishes, which keeps the test function itself
        // synchronous.
        const BootModePreflight result = QCoro::waitFor(task);
        QCOMPARE(result.registration, Registration::unknown);
        // Where the tool exists the answer depends on the machine's disk encryption, so `unknown`
        // is required only where it is absent.
        if (!QFile::exists(u"/usr/bin/fdesetup"_s))
            QCOMPARE(result.fileVault, FileVault::unknown);
    }
};

// Creates a core application without a GUI, which is enough for the event loop and needs no
// display.
QTEST_GUILESS_MAIN(BootModePreflightTest)

#include "BootModePreflightTest.moc"
