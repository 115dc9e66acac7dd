// The update check and the command-line updater against the development relay: the catalogue
// it serves, its failures, the withdrawn builds, and an install checked by its sha256.
#include "DevRelayProcess.h"

#include "Updates/InstallFlow.h"
#include "Updates/UpdateChecker.h"
#include "Updates/UpdateInstaller.h"

#include <DesktopIsolationCore/Environment.h>
#include <UpdateCheckerCore/PendingRestartMarker.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using DevRelayFixture::DevRelay;
namespace Marker = UpdateCheckerCore::PendingRestartMarker;

namespace {

// Path of the staged updater, fixed at compile time by joining the VASKEL_STAGE_DIR literal to the
// rest. runTool starts it directly, and the installer test hands it over through hooks.toolPath,
// so both exercise the same binary.
const QString kTool = QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel");
const QString kOverride = u"VASKEL_UPDATE_URL_OVERRIDE"_s;

// Builds one catalogue object. The extra text is spliced in unescaped right after the channel, so
// it must be empty or start with a comma and hold complete JSON members. entry("1.2.0", 120) gives
// {"version":"1.2.0","build":120,"channel":"stable"}.
QByteArray entry(const QString &version, qint64 build, const QString &extra = {})
{
    return u"{\"version\":\"%1\",\"build\":%2,\"channel\":\"stable\"%3}"_s.arg(version)
        .arg(build)
        .arg(extra)
        .toUtf8();
}

// Returns a fragment for the extra argument of entry, hence the leading comma. An empty digest
// leaves the sha256 key out altogether instead of writing an empty value, which is how the rows
// without a digest are made.
QByteArray tarArtifact(const QString &filename, const QString &digest)
{
    QString line = u",\"artifacts\":[{\"name\":\"linux\",\"filename\":\"%1\""_s.arg(filename);
    if (!digest.isEmpty())
        line += u",\"sha256\":\"%1\""_s.arg(digest);
    return (line + u"}]"_s).toUtf8();
}

// Creates missing parent directories first, so callers can name nested paths or a directory that
// was just removed. An old file is replaced, and a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

/// An install tree packed as .tar.gz: bundle identifier, version line and a console program.
QByteArray packedTree(const QString &identifier, qint64 build)
{
    // The tree and the archive live in a directory that is deleted on return, so the archive is
    // handed back as bytes and not as a path.
    QTemporaryDir dir;
    writeFile(dir.filePath(u"share/nelvar/bundle-id"_s), identifier.toUtf8() + '\n');
    writeFile(dir.filePath(u"share/nelvar/version"_s), "9.9.9 (" + QByteArray::number(build) + ")\n");
    const QString program = dir.filePath(u"bin/vaskel-desktop"_s);
    writeFile(program, "#!/bin/sh\nexit 0\n");
    // tar records the mode bits, so the unpacked program is executable too. The installer test
    // depends on this when it asks relaunchProgram for an executable path.
    QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner);
    const QString archive = dir.filePath(u"tree.tar.gz"_s);
    QProcess tar;
    // With -C the members are stored as bin/... and share/..., without the temporary path. The
    // archive sits beside those two directories and so is not packed into itself.
    tar.start(u"tar"_s, {u"-czf"_s, archive, u"-C"_s, dir.path(), u"bin"_s, u"share"_s});
    // Failure is reported as an empty array, which the data-driven install test checks for before
    // it serves the archive.
    if (!tar.waitForFinished(30000) || tar.exitCode() != 0)
        return {};
    QFile file(archive);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The result of one updater run. An exitCode of -1 with no output means the process did not
// finish, so it matches no expected exit code.
struct ToolRun
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

} // namespace

// Runs each test against one relay that stays up for the whole class. A test places files in the
// relay's downloads directory, then lets either an UpdateChecker in this process or the updater in
// a child process read them over HTTP. The downloads directory, the default restart marker and the
// address override are shared state, so init() resets them before every test function and every
// data row. Checker tests fix their own build at 120 where builds are compared; updater tests use
// builds far below or above any likely one.
class UpdateCatalogTest : public QObject
{
    Q_OBJECT

private:
    DevRelay m_relay;
    QString downloads() const { return QDir(m_relay.stateDir()).filePath(u"downloads"_s); }
    QString catalogueUrl() const { return m_relay.url().toString() + u"/downloads/releases.json"_s; }

    // QVERIFY returns from the function it stands in, so by default a failed write is recorded
    // here while the calling test runs on.
    void serve(const QString &name, const QByteArray &bytes)
    {
        QVERIFY(writeFile(QDir(downloads()).filePath(name), bytes));
    }
    // Removes the directory itself as well as its contents; the next serve() brings it back
    // through mkpath in writeFile.
    void clearDownloads() { QDir(downloads()).removeRecursively(); }

    // Runs "update" to its end and blocks meanwhile. The data home is passed in by the caller, so
    // two runs with the same path see each other's installed tree and marker.
    ToolRun runTool(const QString &dataHome)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"NELVAR_HOME"_s, dataHome);
        environment.insert(kOverride, catalogueUrl());
        process.setProcessEnvironment(environment);
        process.start(kTool, {u"update"_s});
        ToolRun run;
        // Also false when the process could not start. On a timeout the QProcess destructor kills
        // the child, and the caller gets the default ToolRun.
        if (!process.waitForFinished(60000))
            return run;
        run.exitCode = process.exitCode();
        // Dropping empty parts removes the one after the final newline, so out.last() is the last
        // line with text.
        run.out = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

private slots:
    void initTestCase()
    {
        // A failure in initTestCase keeps the test functions from running, so a missing tool shows
        // up here once and not as a row of puzzling exit codes.
        QVERIFY(QFileInfo(kTool).isExecutable());
        QVERIFY(m_relay.start());
    }

    void init()
    {
        clearDownloads();
        // A marker left by an earlier row could turn the next check into a pending restart that
        // never reads the catalogue.
        Marker::clear();
        // Set again each time because anEmptyOverrideIsNoAddress replaces the value for the whole
        // process.
        DesktopIsolationCore::setProcessEnvironmentValue(kOverride, catalogueUrl());
    }

    // An empty catalogue, statusFile or marker column means that the file is not written at all.
    // The expected results assume a running build of 120.
    void theCheckerSettlesOnWhatTheRelayServes_data()
    {
        QTest::addColumn<QByteArray>("catalogue");
        QTest::addColumn<QByteArray>("statusFile");
        QTest::addColumn<QByteArray>("withdrawnList");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<UpdateResult>("result");
        QTest::addColumn<bool>("allowsCatalogInstall");
        QTest::addColumn<bool>("markerKept");

        // Builds 120 and 130, where only 130 has an artifact. Rows that need a higher entry use
        // two.mid(1), which drops the opening bracket: '[' + entry 140 + ',' + the rest gives one
        // array of 140, 120 and 130.
        const QByteArray two = '[' + entry(u"1.2.0"_s, 120) + ',' +
                               entry(u"1.3.0"_s, 130, QString::fromUtf8(tarArtifact(u"v130.tar.gz"_s, {}))) + ']';
        // The catalogue gives only a filename. The expected address is written out with https and
        // no port, and is not derived from m_relay.url().
        const UpdateResult offered =
            UpdateResult::updateAvailable(u"1.3.0"_s, 130, QUrl(u"https://127.0.0.1/downloads/v130.tar.gz"_s));
        QTest::newRow("up to date") << '[' + entry(u"1.2.0"_s, 120) + ']' << QByteArray()
                                    << QByteArray() << QByteArray() << UpdateResult::upToDate(120)
                                    << true << false;
        QTest::newRow("update available") << two << QByteArray() << QByteArray() << QByteArray()
                                          << offered << true << false;
        // Build 140 is passed over and 130 is still offered, but allowsCatalogInstall turns false:
        // a withdrawn build at the top affects more than which entry is chosen.
        QTest::newRow("highest withdrawn in the catalogue")
            << '[' + entry(u"1.4.0"_s, 140, u",\"withdrawn_at\":\"2026-01-01\""_s) + ',' +
                   two.mid(1)
            << QByteArray() << QByteArray() << QByteArray() << offered << false << false;
        // Same outcome as the row above, with the withdrawal coming from the separate policy file,
        // which names the channel and the build.
        QTest::newRow("highest in the withdrawn list")
            << '[' + entry(u"1.4.0"_s, 140) + ',' + two.mid(1) << QByteArray()
            << QByteArray(R"([{"channel":"stable","build":140}])") << QByteArray() << offered
            << false << false;
        // The catalogue itself is good; the number in releases.json.status makes the relay answer
        // with that HTTP status. A 500 must end as retryable, unlike the 404 in the next row.
        QTest::newRow("500 is retryable")
            << two << QByteArray("500") << QByteArray() << QByteArray()
            << UpdateResult::retryableFailure(
                   u"The update catalog is temporarily unavailable (HTTP 500)."_s)
            << true << false;
        QTest::newRow("no catalogue served")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray()
            << UpdateResult::failed(u"Could not fetch the update catalog (HTTP 404)."_s) << true
            << false;
        QTest::newRow("a body that is not a catalogue")
            << QByteArray("<html>maintenance</html>") << QByteArray() << QByteArray()
            << QByteArray() << UpdateResult::failed(u"Could not read the release catalog."_s)
            << true << false;
        // The marker names 130, above the running 120, so the restart is still due. No catalogue
        // is served, so a check that fetched anyway would end in the 404 failure instead.
        QTest::newRow("restart ahead: nothing fetched")
            << QByteArray() << QByteArray() << QByteArray() << QByteArray("130\n")
            << UpdateResult::pendingRestart() << true << true;
        // The marker equals the running build, 120, so the restart has happened: the marker goes
        // and the check carries on to offer 130.
        QTest::newRow("restart reached: marker removed, catalogue read")
            << two << QByteArray() << QByteArray() << QByteArray("120") << offered << true
            << false;
        // "soon" holds no build number, so it cannot settle the check by itself. The catalogue is
        // asked, and as that attempt fails with 503 the marker stays.
        QTest::newRow("unreadable marker kept after a retryable failure")
            << two << QByteArray("503") << QByteArray() << QByteArray("soon")
            << UpdateResult::retryableFailure(
                   u"The update catalog is temporarily unavailable (HTTP 503)."_s)
            << true << true;
        // The single space matters: an empty array here would mean no marker file, not an
        // unreadable one.
        QTest::newRow("unreadable marker removed after a good check")
            << two << QByteArray() << QByteArray() << QByteArray(" ") << offered << true << false;
    }

    void theCheckerSettlesOnWhatTheRelayServes()
    {
        QFETCH(QByteArray, catalogue);
        QFETCH(QByteArray, statusFile);
        QFETCH(QByteArray, withdrawnList);
        QFETCH(QByteArray, marker);
        QFETCH(UpdateResult, result);
        QFETCH(bool, allowsCatalogInstall);
        QFETCH(bool, markerKept);

        if (!catalogue.isEmpty())
            serve(u"releases.json"_s, catalogue);
        if (!statusFile.isEmpty())
            serve(u"releases.json.status"_s, statusFile);
        if (!marker.isEmpty())
            QVERIFY(writeFile(Marker::path(), marker));
        QTemporaryDir policy;
        const QString policyPath = policy.filePath(u"releases-withdrawn.json"_s);
        // The list is written for every row, as an empty array when nothing is withdrawn, so the
        // checker reads this file and not one from the machine.
        QVERIFY(writeFile(policyPath, withdrawnList.isEmpty() ? "[]" : withdrawnList));
        // ignoreMessage also demands the message: the test fails if this exact text is not logged.
        // It is therefore registered only for the row whose body starts with '<'.
        if (catalogue.startsWith('<'))
            QTest::ignoreMessage(QtCriticalMsg, "release catalog: top-level JSON is not a "
                                                "decodable array — treating as empty");

        UpdateChecker checker(nullptr);
        checker.setOwnBuildOverride(120);
        checker.setRelayAddress([this] { return m_relay.url().toString(); });
        checker.setWithdrawnListPath(policyPath);
        QList<UpdateResult> published;
        // Connected before the check starts, so that the first published result is caught as well.
        connect(&checker, &UpdateChecker::resultChanged, this,
                [&published](const UpdateResult &r) { published.append(r); });
        bool done = false;
        // The coroutine takes references as parameters and captures nothing. The lambda is a
        // temporary that is gone after this statement, and captures would go with it, while
        // check() may still be suspended.
        [](UpdateChecker &c, bool &finished) -> QCoro::Task<> {
            co_await c.check();
            finished = true;
        }(checker, done);
        // Waits for check() to finish and not merely for a result, since the marker is examined
        // below too.
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QCOMPARE(checker.result(), result);
        QCOMPARE(checker.allowsCatalogInstall(), allowsCatalogInstall);
        QCOMPARE(Marker::exists(), markerKept);
        // A pending restart comes without a "checking" in between.
        if (result.kind == UpdateResult::Kind::PendingRestart)
            QCOMPARE(published, QList<UpdateResult>{result});
    }

    void anEmptyOverrideIsNoAddress()
    {
        DesktopIsolationCore::setProcessEnvironmentValue(kOverride, QString());
        UpdateChecker checker(nullptr);
        // The event loop does not run between this call and the comparison, so the failure must
        // already be set when check() returns.
        checker.check();
        QCOMPARE(checker.result(), UpdateResult::failed(u"Invalid update URL."_s));
    }

    void aRelayThatDoesNotAnswerTimesOut()
    {
        serve(u"releases.json"_s, '[' + entry(u"1.2.0"_s, 120) + ']');
        UpdateChecker checker(nullptr);
        checker.setOwnBuildOverride(120);
        // Paused before the check starts. The catalogue served is valid, so only the missing
        // answer can cause the failure.
        m_relay.pause();
        checker.check();
        QCOMPARE(checker.result(), UpdateResult::checking());
        // The 20 seconds must stay longer than the checker's own request timeout, or this wait
        // gives up first.
        QTRY_VERIFY_WITH_TIMEOUT(checker.result().kind != UpdateResult::Kind::Checking, 20000);
        // Resumed before the comparison, because a failed QCOMPARE returns at once and would leave
        // the relay paused for the tests that follow.
        m_relay.resume();
        QCOMPARE(checker.result(), UpdateResult::failed(u"The request timed out."_s));
    }

    // Two checks overlap and the older one is answered last. Call 1 gets an empty catalogue 400 ms
    // late, call 2 gets build 130 straight away; the result must stay at 130 once both are in.
    void theNewestCheckWinsWhateverOrderTheAnswersCome()
    {
        serve(u"releases.json"_s, '[' + entry(u"1.3.0"_s, 130) + ']');
        UpdateChecker checker(nullptr);
        checker.setOwnBuildOverride(120);
        int loads = 0;
        int answered = 0;
        checker.setDataLoader([&](QNetworkRequest request)
                                  -> QCoro::Task<std::expected<UpdateChecker::CatalogResponse, QString>> {
            // The number is taken before the first co_await. By the time the coroutine resumes,
            // loads may already be 2 for both calls.
            const int mine = ++loads;
            QNetworkAccessManager network;
            std::unique_ptr<QNetworkReply> reply(network.get(request));
            co_await qCoro(reply.get(), &QNetworkReply::finished);
            // The first answer is held back until the second has been published.
            if (mine == 1)
                co_await QCoro::sleepFor(std::chrono::milliseconds(400));
            ++answered;
            co_return UpdateChecker::CatalogResponse{
                mine == 1 ? QByteArray("[]") : reply->readAll(),
                reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()};
        });
        QList<UpdateResult> published;
        connect(&checker, &UpdateChecker::resultChanged, this,
                [&published](const UpdateResult &r) { published.append(r); });
        checker.check();
        // Started while the first check is still waiting, as no events are processed between the
        // two calls.
        checker.check();
        // Both answers have to be in before the result is judged. Stopping at the first
        // UpdateAvailable would end the test before the late answer could do any damage.
        QTRY_COMPARE_WITH_TIMEOUT(answered, 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(checker.result().kind, UpdateResult::Kind::UpdateAvailable, 20000);
        QCOMPARE(checker.result().build, 130);
        // Nothing of the first check's "no release" answer was published.
        for (const UpdateResult &r : published)
            QVERIFY(r.kind != UpdateResult::Kind::Failed);
    }

    // Each refusal row breaks one thing, and lastLine shows how far the tool got before it
    // stopped. lastLine and error are compared as prefixes, so a message may go on, for instance
    // with the digest found.
    void theUpdaterInstallsOnlyWhatItsDigestVouchesFor_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<qint64>("treeBuild");
        QTest::addColumn<QString>("digest"); // "good", "wrong" or none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("error");

        const QString own = u"dev.nelvar.macos"_s;
        // The tool's own build is not overridden, so the rows use 1 and 4000000000 to lie below
        // and above it. The value does not fit in a signed 32-bit integer, hence qint64.
        constexpr qint64 kNew = 4000000000;
        QTest::newRow("nothing newer") << own << qint64(1) << qint64(1) << u"good"_s << 0
                                       << u"already up to date"_s << QString();
        // The last line is still the catalogue stage: without a digest the tool refuses before it
        // downloads anything.
        QTest::newRow("no digest in the catalogue")
            << own << kNew << kNew << QString() << 1 << u"checking releases catalog"_s
            << u"Refusing to install: the catalog gives no valid sha256 digest for vaskel-linux.tar.gz."_s;
        QTest::newRow("digest mismatch") << own << kNew << kNew << u"wrong"_s << 1 << u"verifying sha256"_s
                                         << u"Refusing to install: the sha256 of vaskel-linux.tar.gz is"_s;
        // The digest matches here, so the refusal comes from the bundle-id file inside the
        // unpacked tree.
        QTest::newRow("another application's tree")
            << u"org.example.other"_s << kNew << kNew << u"good"_s << 1 << u"installing 9.9.9 (build 4000000000)"_s
            << u"Refusing to install: the download is not a tree of this application."_s;
        // The catalogue promises 4000000000 while the tree's version file says 4000000001. A
        // correct digest does not make up for the difference.
        QTest::newRow("a tree of another build")
            << own << kNew << kNew + 1 << u"good"_s << 1 << u"installing 9.9.9 (build 4000000000)"_s
            << u"Refusing to install: the download is not build 4000000000."_s;
        QTest::newRow("installed and handed off") << own << kNew << kNew << u"good"_s << 0
                                                  << u"BRIVANE_UPDATE_HANDOFF=1"_s << QString();
    }

    void theUpdaterInstallsOnlyWhatItsDigestVouchesFor()
    {
        QFETCH(QString, identifier);
        QFETCH(qint64, build);
        QFETCH(qint64, treeBuild);
        QFETCH(QString, digest);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        QFETCH(QString, error);

        const QByteArray archive = packedTree(identifier, treeBuild);
        QVERIFY(!archive.isEmpty());
        serve(u"vaskel-linux.tar.gz"_s, archive);
        // The wrong digest is a real SHA-256 of other bytes. It is well formed, so the tool must
        // reject it by comparison and not by its format.
        const QString sum = digest == u"good"_s    ? sha256(archive)
                            : digest == u"wrong"_s ? sha256("something else")
                                                   : QString();
        serve(u"releases.json"_s,
              '[' + entry(u"9.9.9"_s, build, QString::fromUtf8(tarArtifact(u"vaskel-linux.tar.gz"_s, sum))) + ']');

        QTemporaryDir dataHome;
        const ToolRun run = runTool(dataHome.path());
        QCOMPARE(run.exitCode, exitCode);
        // Guards the call to last() below, which must not be made on an empty list.
        QVERIFY2(!run.out.isEmpty(), qPrintable(run.err));
        QVERIFY2(run.out.last().startsWith(lastLine), qPrintable(run.out.join(u'\n')));
        if (error.isEmpty())
            QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        else
            QVERIFY2(run.err.startsWith(error), qPrintable(run.err));

        const QString marker = QDir(dataHome.path()).filePath(u"update-needs-restart"_s);
        const QString current = QDir(dataHome.path()).filePath(u"app/current/bin/vaskel-desktop"_s);
        // Taken from the expected last line because exit code 0 is not enough: "nothing newer"
        // also exits with 0 but installs nothing.
        const bool installed = lastLine.startsWith(u"BRIVANE"_s);
        // A refused or needless update must leave neither a marker nor a current tree in the data
        // home.
        QCOMPARE(QFileInfo::exists(marker), installed);
        QCOMPARE(QFileInfo::exists(current), installed);
        if (!installed)
            return;
        QCOMPARE(Marker::targetBuild(marker), std::optional<qint64>(build));
        // The console reads each line as the stage it names.
        QList<InstallStage> stages;
        // Lines that name no stage are skipped, and repeats in a row count once. A stage that came
        // back later would be listed again and fail the comparison.
        for (const QString &line : run.out)
            if (const auto stage = InstallFlow::stage(line); stage && (stages.isEmpty() || stages.last() != *stage))
                stages.append(*stage);
        QCOMPARE(stages, (QList<InstallStage>{InstallStage::checking, InstallStage::downloading,
                                              InstallStage::verifying, InstallStage::installing,
                                              InstallStage::restarting}));
        QVERIFY(InstallWatchdog::acknowledgedHandoff(0, run.out.join(u'\n')));
        // The installed build is now the running one's match: nothing newer on the next run.
        const ToolRun again = runTool(dataHome.path());
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.last().startsWith(u"already up to date"_s), qPrintable(again.out.join(u'\n')));
    }

    void theInstallerFollowsTheRealToolToARestart()
    {
        // Offered by the checker, installed by the console's installer through the real tool.
        const qint64 build = 4000000001;
        const QByteArray archive = packedTree(u"dev.nelvar.macos"_s, build);
        serve(u"vaskel-linux.tar.gz"_s, archive);
        serve(u"releases.json"_s,
              '[' + entry(u"9.9.9"_s, build,
                          QString::fromUtf8(tarArtifact(u"vaskel-linux.tar.gz"_s, sha256(archive)))) +
                  ']');
        UpdateChecker checker(nullptr);
        checker.setOwnBuildOverride(120);
        checker.check();
        QTRY_COMPARE_WITH_TIMEOUT(checker.result().kind, UpdateResult::Kind::UpdateAvailable, 20000);
        QCOMPARE(checker.result().build, build);

        // The hooks replace what would need a user or start a program: confirmation and permission
        // answer yes, and the relaunch is only counted. The tool itself is real.
        int relaunches = 0;
        UpdateInstaller::Hooks hooks;
        hooks.confirm = [] { return true; };
        hooks.toolPath = [] { return kTool; };
        hooks.permitted = [] { return true; };
        hooks.relaunch = [&relaunches]() -> std::optional<QString> {
            ++relaunches;
            return std::nullopt;
        };
        UpdateInstaller installer(hooks);
        installer.install(true);
        QTRY_COMPARE_WITH_TIMEOUT(installer.state().kind, UpdateInstaller::State::Kind::pendingRestart,
                                  60000);
        // The handoff line is a signal between the tool and the installer and must not reach the
        // text shown as the state.
        QVERIFY(!installer.state().text.contains(u"HANDOFF"_s));
        // Polled because the relaunch may follow the state change by some time.
        QTRY_COMPARE_WITH_TIMEOUT(relaunches, 1, 10000);
        // Read from the default marker path, so this also shows that the tool wrote into the same
        // data home that this process uses.
        QCOMPARE(Marker::targetBuild(), std::optional<qint64>(build));
        // The relaunch opens the tree the tool made current.
        const QString dataHome = QFileInfo(Marker::path()).path();
        // The running program is given as a path outside the data home, so the expected result can
        // only come from app/current.
        QCOMPARE(UpdateInstaller::relaunchProgram(dataHome, u"/elsewhere/vaskel-desktop"_s,
                                                  [](const QString &path) {
                                                      return QFileInfo(path).isExecutable();
                                                  }),
                 QDir(dataHome).filePath(u"app/current/bin/vaskel-desktop"_s));
        // The next check, still on the old build, reports the pending restart without fetching.
        checker.check();
        // Compared without running the event loop, so no network answer could have arrived. The
        // marker's 4000000001 is above the running 120, which settles the check.
        QCOMPARE(checker.result(), UpdateResult::pendingRestart());
    }
};

// The guiless main creates a QCoreApplication: no display is needed, yet there is an event loop
// for the QTRY macros to run while they wait.
QTEST_GUILESS_MAIN(UpdateCatalogTest)
#include "UpdateCatalogTest.moc"
