/*
 * Tests the real install step, from reading the descriptor to running the daemon, with a shell
 * script in the daemon's place. Each case lays out a temporary resource folder, calls
 * installManagedTmux() directly or through a store, and then reads the arguments file that the
 * script leaves behind. That file shows both what was passed and whether the daemon ran at all.
 * The data home comes from the NELVAR_HOME environment variable, which is process-wide, so it is
 * saved and put back around each case.
 */
#include "Setup/EnvProvisionerManager.h"
#include "Setup/ManagedTmuxDescriptor.h"

#include <DaemonProvisionCore/DaemonProvision.h>
#include <DesktopIsolationCore/Defaults.h>

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using Manager = EnvProvisionerManager;

namespace {

// In milliseconds; longer waits are allowed since a real process is started.
constexpr auto kWait = 5000;
const auto kFixture = QStringLiteral(VASKEL_TEST_DATA_DIR "/ManagedTmuxDescriptor.json");

/// A daemon stand-in: writes its arguments, one a line, beside itself, then exits with `status`.
QString fakeDaemonScript(int status)
{
    // arg() replaces only %1, so printf's %s stays as it is. The output path is built from $0,
    // which therefore has to hold the script's path.
    return u"#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/arguments.txt\"\nexit %1\n"_s
        .arg(status);
}

} // namespace

class ManagedTmuxInstallTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;
    // The value from before the test, which cleanup() puts back.
    QByteArray m_savedDataHome;

    QString resources() const { return m_root->filePath(u"libexec/nelvar"_s); }
    QString argumentsFile() const { return resources() + u"/arguments.txt"_s; }

    /// Lays out the resource folder: the descriptor (none when null) and the fake daemon (none
    /// when `status` is negative).
    void layOut(const QByteArray &descriptor, int status)
    {
        QVERIFY(QDir().mkpath(resources()));
        // Null and empty differ here: a null array writes no file, while an empty one would write
        // an empty descriptor.
        if (!descriptor.isNull()) {
            QFile file(resources() + u'/' + Manager::tmuxDescriptorFileName());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(descriptor);
        }
        if (status < 0)
            return;
        const QString daemon = resources() + u"/nelvar"_s;
        QFile file(daemon);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fakeDaemonScript(status).toUtf8());
        // Closed before it is run, since Linux refuses to execute a file that is still open for
        // writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        // Confirms that the lookup finds the script, so a wrong layout shows up here and not as a
        // failed install.
        QCOMPARE(DaemonProvisionCore::DaemonProvision::embeddedDaemonURL(resources()),
                 std::optional<QString>(daemon));
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // A data home of its own: a test host may provision only into an explicit home that is
        // not the account's default one.
        m_savedDataHome = qgetenv("NELVAR_HOME");
        qputenv("NELVAR_HOME", m_root->filePath(u"datahome"_s).toUtf8());
    }

    void cleanup() { qputenv("NELVAR_HOME", m_savedDataHome); }

    void install_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        QTest::addColumn<int>("daemonStatus");
        QTest::addColumn<bool>("defaultDataHome");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("arguments");

        const QByteArray fixture = TestSupport::fileContents(kFixture);
        QVERIFY(!fixture.isEmpty());
        // The expected order is command, address, digest, size. The size is 2^53 + 1, which a
        // double cannot hold: it would arrive as 9007199254740992, so this value proves that the
        // digits are kept exactly.
        const QStringList passed{
            u"install-managed-tmux"_s,
            u"https://downloads.example.invalid/tmux/tmux-3.5a-linux.tar.gz"_s,
            u"4f6d2a1c9b8e7d6c5b4a39281706f5e4d3c2b1a09f8e7d6c5b4a392817069f8e"_s,
            u"9007199254740993"_s};
        // Edits the raw text and not a parsed document, so the number reaches the reader in
        // exactly the given spelling.
        const auto withSize = [&](const QByteArray &size) {
            return QByteArray(fixture).replace("9007199254740993", size);
        };

        QTest::newRow("install command succeeds") << fixture << 0 << false << true << passed;
        // The arguments are recorded although the result is false: the command ran, and its exit
        // status decided.
        QTest::newRow("install command exits non-zero") << fixture << 4 << false << false << passed;
        // 5.24288e6 is the whole number 5242880, so the exponent is accepted but must not be
        // passed on.
        QTest::newRow("size with an exponent passes as plain digits")
            << withSize("5.24288e6") << 0 << false << true
            << (passed.mid(0, 3) + QStringList{u"5242880"_s});
        QTest::newRow("size as a JSON string")
            << withSize("\"5242880\"") << 0 << false << false << QStringList();
        QTest::newRow("size with a fraction")
            << withSize("5242880.5") << 0 << false << false << QStringList();
        // This is 2^64, one more than the largest unsigned 64-bit number.
        QTest::newRow("size beyond 64 bits")
            << withSize("18446744073709551616") << 0 << false << false << QStringList();
        QTest::newRow("digest missing")
            << QByteArray("{\"url\": \"https://x.invalid/t.tgz\", \"sizeBytes\": 1}") << 0 << false
            << false << QStringList();
        QTest::newRow("descriptor that is not JSON")
            << QByteArray("tmux please") << 0 << false << false << QStringList();
        QTest::newRow("no descriptor") << QByteArray() << 0 << false << false << QStringList();
        // The negative status makes layOut() leave out the script.
        QTest::newRow("no daemon executable") << fixture << -1 << false << false << QStringList();
        // The descriptor and the daemon are both fine here, so the empty argument list shows that
        // the data home alone stops the install before the daemon starts.
        QTest::newRow("data home is the account's default one")
            << fixture << 0 << true << false << QStringList();
    }

    void install()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(int, daemonStatus);
        QFETCH(bool, defaultDataHome);
        QFETCH(bool, installed);
        QFETCH(QStringList, arguments);

        layOut(descriptor, daemonStatus);
        // Replaces the separate data home that init() set; cleanup() undoes this as well.
        if (defaultDataHome)
            qputenv("NELVAR_HOME", (qgetenv("HOME") + "/.nelvar"));
        QCOMPARE(Manager::installManagedTmux(resources()), installed);
        const QByteArray recorded = TestSupport::fileContents(argumentsFile());
        // The script ends each argument with a newline, so skipping empty parts drops the empty
        // piece after the last one.
        QCOMPARE(recorded.isEmpty() ? QStringList()
                                    : QString::fromUtf8(recorded).split(u'\n', Qt::SkipEmptyParts),
                 arguments);
    }

    void noResourceFolderInstallsNothing()
    {
        QVERIFY(!Manager::installManagedTmux(std::nullopt));
        QVERIFY(!Manager::tmuxDescriptorInResources(std::nullopt));
    }

    void storeRunsTheInstallCommand_data()
    {
        QTest::addColumn<QByteArray>("descriptor");
        // Holds the expected failure message; an empty text means that the install should succeed.
        QTest::addColumn<QString>("phase");

        QTest::newRow("readable descriptor") << TestSupport::fileContents(kFixture) << QString();
        QTest::newRow("descriptor that is not JSON")
            << QByteArray("{") << QString::fromLatin1(Manager::kSetupFailedMessage);
    }

    void storeRunsTheInstallCommand()
    {
        QFETCH(QByteArray, descriptor);
        QFETCH(QString, phase);

        layOut(descriptor, 0);
        // The functions hold their own copy of the path, so they do not reach into the test object
        // when the store calls them.
        const QString folder = resources();
        Manager::Services services{
            [] { return Manager::DetectedComponents{}; },
            [folder] { return std::optional<QString>(folder); },
            [folder] { return Manager::installManagedTmux(folder); },
        };
        Manager store(
            std::make_shared<DesktopIsolationCore::Defaults>(m_root->filePath(u"prefs.ini"_s)),
            services);
        // start() acts only once the store is confirming, hence the refresh and the wait before
        // it.
        store.refresh(false);
        QTRY_VERIFY_WITH_TIMEOUT(store.phase().kind == Manager::Phase::Kind::Confirming, kWait);
        store.start();
        QTRY_VERIFY_WITH_TIMEOUT(store.phase().kind != Manager::Phase::Kind::Running, kWait);
        if (phase.isEmpty()) {
            QCOMPARE(store.phase(), Manager::Phase::done());
            QCOMPARE(store.tmuxState(), Manager::ComponentState::Installed);
            // One newline per argument: command, address, digest and size make four.
            QCOMPARE(TestSupport::fileContents(argumentsFile()).count('\n'), 4);
        } else {
            QCOMPARE(store.phase(), Manager::Phase::failed(phase));
            // A descriptor that cannot be read ends the install before the daemon is run.
            QVERIFY(!QFile::exists(argumentsFile()));
        }
    }
};

QTEST_GUILESS_MAIN(ManagedTmuxInstallTest)

#include "ManagedTmuxInstallTest.moc"
