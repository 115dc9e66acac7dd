/*
 * Tests what happens when the application starts from a place other than its installed location:
 * it may hand over to a newer installed copy, or offer to move itself and relaunch. Most tests run
 * the guard against a scripted host over a temporary directory, which answers alerts from a queue
 * and records alerts, started programs and terminations. They then compare those records, and
 * marker texts kept in the executables, with what was expected. The relaunch and start tests run
 * real shell processes, and the last ones cover the places and environment the guard works from.
 */
#include "App/LaunchLocationGuard.h"

#include <LaunchLocationCore/InstallTree.h>

#include <QCoro/QCoroTask>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::LaunchLocationGuard;
using LaunchLocationCore::LaunchLocation;
namespace InstallTree = LaunchLocationCore::InstallTree;

using OptionalText = std::optional<QString>;
// Lets an optional string be a test data column, where an absent value differs from an empty one.
Q_DECLARE_METATYPE(OptionalText)
Q_DECLARE_METATYPE(VaskelDesktop::LaunchLocationGuard::Alert)

namespace {

// Reported by the scripted host and expected back in the relaunch arguments. The host only records
// starts, so no process with this id is ever looked up.
constexpr qint64 kPid = 4321;

// Creates missing parent directories first; a short write counts as failure.
bool writeFile(const QString &path, const QByteArray &contents)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that cannot be opened reads as a null string, so callers can poll for one that does not
// exist yet.
QString readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Writes the three files of an application tree. The marker becomes the content of the executable,
// so a test can tell afterwards which tree ended up at a path. The file gets no execute permission
// here.
bool makeTree(const QString &tree, const QByteArray &identifier, const QByteArray &version,
              const QByteArray &marker)
{
    return writeFile(tree + u'/' + InstallTree::kBundleIdentifierFile, identifier + '\n') &&
           writeFile(tree + u'/' + InstallTree::kVersionFile, version + '\n') &&
           writeFile(InstallTree::executablePath(tree), marker);
}

QString markerOf(const QString &tree)
{
    return readFile(InstallTree::executablePath(tree));
}

/// A host over a temporary file system that records what the guard shows and starts.
struct ScriptedHost
{
    // Declared first because the paths below are initialized from it in declaration order. The
    // directory goes away with this object.
    QTemporaryDir root;
    QString downloads = root.filePath(u"home/x/Downloads"_s);
    QString mount = root.filePath(u"tmp/.mount_Nelvar"_s);
    QString canonical = root.filePath(u"opt/nelvar"_s);
    // By default a release build 41 is running; tests replace the map to change channel or build.
    QHash<QString, QString> info{{u"VaskelBuildChannel"_s, u"release"_s},
                                 {u"CFBundleVersion"_s, u"41"_s}};
    // Button indexes handed out to the alerts in order. Once the list is empty an alert returns
    // -1, as if closed without a choice.
    QList<int> answers;
    bool startSucceeds = true;

    QList<Alert> alerts;
    QList<QStringList> started;
    int terminated = 0;

    // The callbacks capture this object, so the returned host must not outlive it. They read info,
    // answers and startSucceeds when called, whereas the paths are copied here and have to be
    // changed on the returned host.
    Host host()
    {
        Host host;
        host.bundlePath = downloads + u"/nelvar"_s;
        host.canonicalPath = canonical;
        host.places = {downloads, mount};
        host.trashDirectory = root.filePath(u"home/x/.local/share/Trash"_s);
        host.processId = kPid;
        host.info = [this](const QString &key) { return info.value(key); };
        host.presentAlert = [this](const Alert &alert) {
            alerts << alert;
            return answers.isEmpty() ? -1 : answers.takeFirst();
        };
        host.startDetached = [this](const QString &program, const QStringList &arguments) {
            // Recorded before the result is decided, so a start that is made to fail still appears
            // in the list.
            started << (QStringList{program} + arguments);
            return startSucceeds;
        };
        host.terminate = [this] { ++terminated; };
        host.fileManager =
            std::make_shared<LaunchLocationCore::ApplicationBundleReplacement::FileManager>();
        return host;
    }
};

/// A pid that no process holds any more.
qint64 endedProcessId()
{
    QProcess process;
    // Without arguments cat reads its input until it ends, so the process lives until the write
    // channel is closed.
    process.start(u"cat"_s, QStringList{});
    if (!process.waitForStarted())
        return 0;
    // Read while the process runs, because QProcess reports 0 once it has finished.
    const qint64 pid = process.processId();
    process.closeWriteChannel();
    // Waiting also reaps the child. An unreaped one would still hold its pid and answer a signal
    // check.
    process.waitForFinished();
    return pid;
}

} // namespace

class LaunchLocationGuardTest : public QObject
{
    Q_OBJECT

private slots:
    // The expected texts are written out in full, so a changed word fails the test. Both move
    // offers share title and buttons and differ only in the explanation for the place they start
    // from.
    void alertTexts_data()
    {
        QTest::addColumn<Alert>("alert");
        QTest::addColumn<Alert>("expected");
        QTest::newRow("redirect")
            << redirectAlert()
            << Alert{u"A Newer Nelvar Is Installed"_s,
                     u"This copy of Nelvar is older than the installed one. Open the installed "
                     "copy so updates and the background service keep working."_s,
                     {u"Open Installed Copy"_s, u"Quit"_s}};
        QTest::newRow("move from Downloads")
            << moveOfferAlert(LaunchLocation::InDownloads, u"/opt/nelvar"_s)
            << Alert{u"Move Nelvar to /opt/nelvar?"_s,
                     u"Nelvar is running from Downloads. Move it to /opt/nelvar for updates and "
                     "reliable background operation."_s,
                     {u"Move to /opt/nelvar"_s, u"Not Now"_s}};
        QTest::newRow("move from the AppImage")
            << moveOfferAlert(LaunchLocation::OnDMG, u"/opt/nelvar"_s)
            << Alert{u"Move Nelvar to /opt/nelvar?"_s,
                     u"Nelvar is running from its AppImage. Move it to /opt/nelvar so it stays "
                     "available after you remove the AppImage and can auto-update."_s,
                     {u"Move to /opt/nelvar"_s, u"Not Now"_s}};
        // This alert names no buttons and is the only one here with the warning style.
        QTest::newRow("move failed")
            << moveFailureAlert(u"Disk full."_s)
            << Alert{u"Couldn't Move Nelvar"_s, u"Disk full."_s, {}, Alert::Style::Warning};
    }

    // Compares field by field, so a failure shows which part of the alert differs.
    void alertTexts()
    {
        QFETCH(Alert, alert);
        QFETCH(Alert, expected);
        QCOMPARE(alert.messageText, expected.messageText);
        QCOMPARE(alert.informativeText, expected.informativeText);
        QCOMPARE(alert.buttons, expected.buttons);
        QVERIFY(alert.style == expected.style);
    }

    void messageBoxShowsTheAlert()
    {
        // The texts contain tags on purpose: the box must show them literally, so file paths or
        // messages cannot turn into formatting.
        const Alert offer{
            u"Move <b>Nelvar</b>?"_s, u"From <i>/tmp</i>."_s, {u"Move"_s, u"Not Now"_s}};
        const std::unique_ptr<QMessageBox> box = messageBox(offer);
        QCOMPARE(box->text(), offer.messageText);
        QCOMPARE(box->informativeText(), offer.informativeText);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        // The informative text has a label of its own, found by the object name Qt gives it, so
        // its format is checked separately from that of the box.
        const auto *informative = box->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s);
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(box->icon(), QMessageBox::Information);
        const QList<QAbstractButton *> buttons = box->buttons();
        QCOMPARE(buttons.size(), 2);
        // The order of buttons() need not be that of the alert, so each button carries its alert
        // index in a property and is matched through it.
        for (QAbstractButton *button : buttons) {
            const int index = button->property("alertButtonIndex").toInt();
            QCOMPARE(button->text(), offer.buttons.at(index));
        }
        // Enter picks the first button and Escape the second, so dismissing the offer means Not
        // Now.
        QCOMPARE(box->defaultButton()->property("alertButtonIndex").toInt(), 0);
        QCOMPARE(box->escapeButton()->property("alertButtonIndex").toInt(), 1);

        const std::unique_ptr<QMessageBox> warning = messageBox(moveFailureAlert(u"Full."_s));
        QCOMPARE(warning->icon(), QMessageBox::Warning);
        // An alert without buttons still gets one, with index 0, so that the box can be closed.
        QCOMPARE(warning->buttons().size(), 1);
        QCOMPARE(warning->buttons().first()->property("alertButtonIndex").toInt(), 0);
    }

    // The shown column stands for the return value, the alert and the termination together;
    // opensInstalledCopy covers only the start of the other copy.
    void redirect_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("runningBuild");
        QTest::addColumn<QString>("installedVersion"); // null: nothing installed
        QTest::addColumn<bool>("runsFromInstalledCopy");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("opensInstalledCopy");

        const QString release = u"release"_s;
        // The installed build is the number in parentheses: 41 is below 42, so the alert appears,
        // and answer 0 starts the installed executable.
        QTest::newRow("older build opens the installed copy")
            << release << u"41"_s << u"0.2.0 (42)"_s << false << 0 << true << true;
        QTest::newRow("older build quits")
            << release << u"41"_s << u"0.2.0 (42)"_s << false << 1 << true << false;
        // Closing the alert counts as quitting: nothing is started, but the old copy still
        // terminates.
        QTest::newRow("alert closed quits")
            << release << u"41"_s << u"0.2.0 (42)"_s << false << -1 << true << false;
        // The sign is accepted, so this compares 17 with 18.
        QTest::newRow("build written with a sign")
            << release << u"+17"_s << u"0.2.0 (18)"_s << false << 0 << true << true;
        // Only a strictly older build is redirected; 42 against 42 is left alone.
        QTest::newRow("equal builds")
            << release << u"42"_s << u"0.2.0 (42)"_s << false << 0 << false << false;
        QTest::newRow("newer running build")
            << release << u"43"_s << u"0.2.0 (42)"_s << false << 0 << false << false;
        // Builds 41 and 42 would call for a redirect, but the running copy is the installed one
        // and would only start itself again.
        QTest::newRow("running from the installed copy")
            << release << u"41"_s << u"0.2.0 (42)"_s << true << 0 << false << false;
        QTest::newRow("other channel")
            << u"dev"_s << u"41"_s << u"0.2.0 (42)"_s << false << 0 << false << false;
        QTest::newRow("no channel")
            << QString() << u"41"_s << u"0.2.0 (42)"_s << false << 0 << false << false;
        QTest::newRow("nothing installed")
            << release << u"41"_s << QString() << false << 0 << false << false;
        // With nothing between the parentheses there is no build to compare, so the launch goes
        // on.
        QTest::newRow("installed copy names no build")
            << release << u"41"_s << u"0.2.0 ()"_s << false << 0 << false << false;
        // The text is rejected as a whole. Reading only its leading 17 would make it older than 42
        // and show the alert.
        QTest::newRow("running build unreadable")
            << release << u"17a"_s << u"0.2.0 (42)"_s << false << 0 << false << false;
    }

    void redirect()
    {
        QFETCH(QString, channel);
        QFETCH(QString, runningBuild);
        QFETCH(QString, installedVersion);
        QFETCH(bool, runsFromInstalledCopy);
        QFETCH(int, answer);
        QFETCH(bool, shown);
        QFETCH(bool, opensInstalledCopy);
        ScriptedHost scripted;
        scripted.info = {{u"VaskelBuildChannel"_s, channel}, {u"CFBundleVersion"_s, runningBuild}};
        scripted.answers = {answer};
        // A null version means no tree is created at all, which is different from a tree whose
        // version is empty.
        if (!installedVersion.isNull())
            QVERIFY(makeTree(scripted.canonical, "dev.nelvar.macos", installedVersion.toUtf8(),
                             "installed"));
        Host host = scripted.host();
        // Changed after host() has filled in the path under Downloads, which would otherwise be
        // used.
        if (runsFromInstalledCopy)
            host.bundlePath = scripted.canonical;

        // True means the launch has been taken over, whichever button was chosen, so the Quit rows
        // expect true as well.
        QCOMPARE(redirectToInstalledCopyIfNeeded(host), shown);

        QCOMPARE(scripted.alerts, shown ? QList<Alert>{redirectAlert()} : QList<Alert>{});
        QCOMPARE(scripted.started,
                 opensInstalledCopy
                     ? QList<QStringList>{{InstallTree::executablePath(scripted.canonical)}}
                     : QList<QStringList>{});
        // Both answers end this process exactly once; without an alert it keeps running.
        QCOMPARE(scripted.terminated, shown ? 1 : 0);
    }

    void moveOffer_data()
    {
        QTest::addColumn<QString>("startedFrom"); // "downloads", "appimage" or "installed"
        QTest::addColumn<QByteArray>("sourceIdentifier");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("startSucceeds");
        QTest::addColumn<bool>("moved");
        // The temporary paths are known only at run time, so the texts hold {source} and
        // {destination}, which the test fills in.
        QTest::addColumn<QString>("failure"); // the failure alert's text; empty: none
        QTest::addColumn<QString>("installedMarker");

        const QByteArray own("dev.nelvar.macos");
        QTest::newRow("from Downloads, moved")
            << u"downloads"_s << own << 0 << true << true << QString() << u"new"_s;
        QTest::newRow("from the AppImage, moved")
            << u"appimage"_s << own << 0 << true << true << QString() << u"new"_s;
        QTest::newRow("not now") << u"downloads"_s << own << 1 << true << false << QString()
                                 << u"old"_s;
        QTest::newRow("alert closed")
            << u"downloads"_s << own << -1 << true << false << QString() << u"old"_s;
        QTest::newRow("installed copy is not offered")
            << u"installed"_s << own << 0 << true << false << QString() << u"old"_s;
        // The bundle identifier is checked before the installed copy is touched, so the old marker
        // stays in place.
        QTest::newRow("another application is refused")
            << u"downloads"_s << QByteArray("org.example.other") << 0 << true << false
            << u"Refusing application replacement: {source} has bundle identifier "
               "org.example.other, expected dev.nelvar.macos or a legacy identifier."_s
            << u"old"_s;
        // The move has already succeeded when the start fails. The new marker is therefore in
        // place, yet the result is false and this process is not terminated.
        QTest::newRow("relaunch cannot start")
            << u"downloads"_s << own << 0 << false << false
            << u"Couldn't start /bin/sh to open the moved copy in {destination}."_s << u"new"_s;
    }

    void moveOffer()
    {
        QFETCH(QString, startedFrom);
        QFETCH(QByteArray, sourceIdentifier);
        QFETCH(int, answer);
        QFETCH(bool, startSucceeds);
        QFETCH(bool, moved);
        QFETCH(QString, failure);
        QFETCH(QString, installedMarker);
        ScriptedHost scripted;
        // The second answer serves the failure alert in the rows that show one.
        scripted.answers = {answer, 0};
        scripted.startSucceeds = startSucceeds;
        // Only the parent of the trash directory is made; the files directory checked below has to
        // come from the move itself.
        QVERIFY(QDir().mkpath(scripted.root.filePath(u"home/x/.local/share"_s)));
        QVERIFY(makeTree(scripted.canonical, "dev.nelvar.macos", "0.1.0 (40)", "old"));
        // In an AppImage the application tree is the usr directory inside the mount, not the mount
        // itself.
        const QString source = startedFrom == u"appimage"_s    ? scripted.mount + u"/usr"_s
                               : startedFrom == u"installed"_s ? scripted.canonical
                                                               : scripted.downloads + u"/nelvar"_s;
        // When started from the installed copy, source and destination are the same tree, and
        // writing it again would overwrite the old marker.
        if (source != scripted.canonical)
            QVERIFY(makeTree(source, sourceIdentifier, "0.1.0 (41)", "new"));
        const Host host = scripted.host();

        QCOMPARE(offerMoveToApplications(source, std::nullopt, host), moved);

        // Builds the expected alerts in the order they are shown: the offer first, then a failure.
        // The installed copy gets no offer.
        QList<Alert> alerts;
        if (startedFrom != u"installed"_s)
            alerts << moveOfferAlert(startedFrom == u"appimage"_s ? LaunchLocation::OnDMG
                                                                  : LaunchLocation::InDownloads,
                                     scripted.canonical);
        if (!failure.isEmpty())
            alerts << moveFailureAlert(QString(failure)
                                           .replace(u"{source}"_s, source)
                                           .replace(u"{destination}"_s, scripted.canonical));
        QCOMPARE(scripted.alerts, alerts);
        QCOMPARE(markerOf(scripted.canonical), installedMarker);
        // A relaunch is attempted whenever the new tree has been put in place, even in the row
        // where the start fails.
        const bool relaunched = installedMarker == u"new"_s;
        QCOMPARE(scripted.started,
                 relaunched ? QList<QStringList>{QStringList{u"/bin/sh"_s} +
                                                 relaunchArguments(kPid, scripted.canonical)}
                            : QList<QStringList>{});
        QCOMPARE(scripted.terminated, moved ? 1 : 0);
        // The replaced copy is kept in the trash rather than deleted.
        if (relaunched)
            QCOMPARE(markerOf(scripted.root.filePath(u"home/x/.local/share/Trash/files/nelvar"_s)),
                     u"old"_s);
        // The source still holds its executable after a successful move, so the tree is copied and
        // not taken away.
        if (source != scripted.canonical)
            QCOMPARE(markerOf(source), u"new"_s);
    }

    void relocatedCopyMovesFromItsOrigin()
    {
        ScriptedHost scripted;
        scripted.answers = {0};
        // Only the origin has files; the translocated path passed below does not exist. The new
        // marker can therefore come only from the origin, and the offer names Downloads because
        // the origin lies there.
        const QString origin = scripted.downloads + u"/nelvar"_s;
        QVERIFY(makeTree(origin, "dev.nelvar.macos", "0.1.0 (41)", "new"));
        // Creates just the parent of the destination, so this also covers a move with no earlier
        // copy to replace.
        QVERIFY(QDir().mkpath(QFileInfo(scripted.canonical).path()));

        QVERIFY(offerMoveToApplications(u"/var/x/AppTranslocation/12/d/nelvar"_s, origin,
                                        scripted.host()));
        QCOMPARE(markerOf(scripted.canonical), u"new"_s);
        QCOMPARE(scripted.alerts.first(),
                 moveOfferAlert(LaunchLocation::InDownloads, scripted.canonical));
    }

    void relaunchWaitsForTheOldProcess()
    {
        QTemporaryDir root;
        QProcess old;
        // Stays alive until its input is closed, which lets the test decide when the old process
        // ends.
        old.start(u"cat"_s, QStringList{});
        QVERIFY(old.waitForStarted());
        // The moved copy records whether the old process was still there when it started.
        const QString marker = root.filePath(u"started"_s);
        const QString tree = root.filePath(u"opt/nelvar"_s);
        // kill -0 sends no signal and only tells whether the pid exists, so the script writes
        // alive or gone depending on when it was started.
        QVERIFY(writeFile(InstallTree::executablePath(tree),
                          "#!/bin/sh\nif kill -0 " + QByteArray::number(old.processId()) +
                              " 2>/dev/null; then echo alive; else echo gone; fi > '" +
                              marker.toUtf8() + "'\n"));
        // The file was written without execute permission, and the relaunch has to run this one.
        QVERIFY(QFile::setPermissions(InstallTree::executablePath(tree),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        QProcess relaunch;
        // Started while the old process is still alive; otherwise there would be nothing to wait
        // for.
        relaunch.start(QString::fromLatin1(kShell), relaunchArguments(old.processId(), tree));
        QVERIFY(relaunch.waitForStarted());
        old.closeWriteChannel();
        // Also reaps the old process. Until then its pid would still exist and the relaunch would
        // go on waiting.
        QVERIFY(old.waitForFinished());

        QVERIFY(relaunch.waitForFinished(5000));
        QCOMPARE(relaunch.exitCode(), 0);
        // Polled because the moved copy may still be writing when the relaunch shell has exited.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(marker), u"gone\n"_s, 5000);
    }

    void relaunchFailsWithoutAnExecutable()
    {
        QTemporaryDir root;
        // With a pid that is already gone there is nothing to wait for, so the exit code below
        // comes from the missing executable.
        const qint64 ended = endedProcessId();
        QVERIFY(ended > 0);
        QProcess relaunch;
        relaunch.start(QString::fromLatin1(kShell),
                       relaunchArguments(ended, root.filePath(u"opt/nelvar"_s)));
        QVERIFY(relaunch.waitForFinished(5000));
        QCOMPARE(relaunch.exitCode(), 1);
    }

    void startedProgramsRunAsLaunched()
    {
        QTemporaryDir root;
        // Inherited by default, as the AppImage runtime's keep-alive pipe is.
        int keepAlive[2];
        // Plain pipe() sets no close-on-exec flag, so a child would inherit both ends unless they
        // are closed for it.
        QVERIFY(::pipe(keepAlive) == 0);
        struct stat pipeStatus = {};
        // The inode number identifies the pipe in the descriptor listing, where Linux shows it as
        // pipe:[inode].
        QVERIFY(::fstat(keepAlive[0], &pipeStatus) == 0);
        const QString report = root.filePath(u"child"_s);
        // Reports HOME and the open descriptors of the shell itself. Writing to a .part file and
        // renaming it makes the report appear only when complete, so the poll below cannot read
        // half of it.
        const QString script = u"{ echo \"$HOME\"; ls -l /proc/$$/fd; } > '%1.part' && "
                               "mv '%1.part' '%1'"_s.arg(report);
        const QByteArray home = qgetenv("HOME");
        // The child must see the value this process was started with, not this one.
        qputenv("HOME", "/changed/after/start");

        const bool started = startDetachedAsLaunched(u"/bin/sh"_s, {u"-c"_s, script});

        // The environment and the pipe are put back before the first check, since a failed check
        // returns from the function at once.
        qputenv("HOME", home);
        ::close(keepAlive[0]);
        ::close(keepAlive[1]);
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(report), 5000);
        const QString seen = readFile(report);
        // The first line of the report is the HOME seen by the child.
        QCOMPARE(seen.section(u'\n', 0, 0), QString::fromLocal8Bit(home));
        QVERIFY2(!seen.contains(u"pipe:[%1]"_s.arg(pipeStatus.st_ino)), qPrintable(seen));
    }

    // The expected list is the exact order of calls, so it shows whether provisioning runs as well
    // as when.
    void startupOffer_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QStringList>("expected");
        // In a release build the offer comes only after provisioning has finished; the dev row
        // below skips provisioning altogether.
        QTest::newRow("release build waits for the daemon")
            << u"release"_s << false << QStringList{u"provision"_s, u"alert"_s};
        QTest::newRow("other channel offers at once")
            << u"dev"_s << false << QStringList{u"alert"_s};
        // Here neither step runs, although the channel is release.
        QTest::newRow("installed copy") << u"release"_s << true << QStringList{};
    }

    void startupOffer()
    {
        QFETCH(QString, channel);
        QFETCH(bool, installed);
        QFETCH(QStringList, expected);
        ScriptedHost scripted;
        scripted.info = {{u"VaskelBuildChannel"_s, channel}};
        QStringList calls;
        Host host = scripted.host();
        if (installed)
            host.bundlePath = scripted.canonical;
        // Replaces the scripted callback so that alerts and provisioning land in one list and
        // their order can be compared. Returning 1 declines the offer, so nothing is moved.
        host.presentAlert = [&](const Alert &alert) {
            calls << u"alert"_s;
            scripted.alerts << alert;
            return 1;
        };
        // The captures of a coroutine lambda live in the lambda and not in the coroutine, so it is
        // kept in a variable that outlasts the wait.
        auto provision = [&]() -> QCoro::Task<> {
            calls << u"provision"_s;
            co_return;
        };

        // Blocks until the coroutine has ended, so the list of calls is complete afterwards.
        QCoro::waitFor(offerAtStartup(provision, host));

        QCOMPARE(calls, expected);
        if (!expected.isEmpty())
            QCOMPARE(scripted.alerts.first(),
                     moveOfferAlert(LaunchLocation::InDownloads, scripted.canonical));
    }

    void launchPlaces_data()
    {
        QTest::addColumn<bool>("toolPresent");
        QTest::addColumn<bool>("inAppImage");
        QTest::addColumn<OptionalText>("downloads");
        QTest::addColumn<OptionalText>("mount");
        // The tool prints a folder below HOME, and the HOME of the passed environment is /home/x,
        // so the answer is /home/x/Fetched whatever the account running the test.
        QTest::newRow("tool answers for the launching account")
            << true << false << OptionalText(u"/home/x/Fetched"_s) << OptionalText();
        // Without the tool the result falls back to Downloads below HOME.
        QTest::newRow("tool missing")
            << false << false << OptionalText(u"/home/x/Downloads"_s) << OptionalText();
        // The mount comes from APPDIR, not from the path in APPIMAGE.
        QTest::newRow("started from an AppImage")
            << true << true << OptionalText(u"/home/x/Fetched"_s)
            << OptionalText(u"/tmp/.mount_Nelvar"_s);
    }

    void launchPlaces()
    {
        QFETCH(bool, toolPresent);
        QFETCH(bool, inAppImage);
        QFETCH(OptionalText, downloads);
        QFETCH(OptionalText, mount);
        QTemporaryDir root;
        const QString tool = root.filePath(u"xdg-user-dir"_s);
        if (toolPresent) {
            // Answers only when asked for DOWNLOAD, so a wrong argument would not give the Fetched
            // folder.
            QVERIFY(
                writeFile(tool, "#!/bin/sh\n[ \"$1\" = DOWNLOAD ] && echo \"$HOME/Fetched\"\n"));
            QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::ExeOwner));
        }
        QProcessEnvironment environment;
        environment.insert(u"HOME"_s, u"/home/x"_s);
        environment.insert(u"PATH"_s, qEnvironmentVariable("PATH"));
        if (inAppImage) {
            environment.insert(u"APPIMAGE"_s, u"/home/x/Nelvar.AppImage"_s);
            environment.insert(u"APPDIR"_s, u"/tmp/.mount_Nelvar"_s);
        }

        const LaunchLocationCore::LaunchPlaces places =
            QCoro::waitFor(LaunchLocationGuard::launchPlaces(environment, tool));

        QCOMPARE(places.downloadsDirectory, downloads);
        QCOMPARE(places.diskImageMount, mount);
    }

    void launchEnvironment()
    {
        QProcessEnvironment fallback;
        fallback.insert(u"FROM"_s, u"fallback"_s);
        // Entries are separated by zero bytes. The empty entry, the one without an equals sign and
        // the one without a name must be dropped, while EMPTY stays with an empty value.
        static constexpr char kEnviron[] = "HOME=/home/x\0VALUE=a=b\0\0NOVALUE\0=x\0EMPTY=\0";
        // The length is passed because the text contains zero bytes; one is subtracted for the
        // terminator the literal adds.
        const QProcessEnvironment parsed = LaunchLocationGuard::launchEnvironment(
            QByteArray(kEnviron, sizeof kEnviron - 1), fallback);
        QCOMPARE(parsed.keys(), (QStringList{u"EMPTY"_s, u"HOME"_s, u"VALUE"_s}));
        // Only the first equals sign separates name and value, so the rest stays in the value.
        QCOMPARE(parsed.value(u"VALUE"_s), u"a=b"_s);
        // The fallback is used when the block is empty. It is not merged in otherwise, as the keys
        // checked above do not include FROM.
        QCOMPARE(LaunchLocationGuard::launchEnvironment(QByteArray(), fallback).value(u"FROM"_s),
                 u"fallback"_s);

        // What this process was started with, whatever it set since.
        const QString home = qEnvironmentVariable("HOME");
        qputenv("HOME", "/changed/after/start");
        const QString launchedHome = LaunchLocationGuard::launchEnvironment().value(u"HOME"_s);
        // Restored before the comparison, because a failed one returns early and would leave the
        // changed HOME to later code.
        qputenv("HOME", home.toLocal8Bit());
        QCOMPARE(launchedHome, home);
    }
};

// The message box test creates widgets, so this program needs the full application object and not
// just a core one.
QTEST_MAIN(LaunchLocationGuardTest)

#include "LaunchLocationGuardTest.moc"
