/*
 * Decides at start-up whether this process should give way to the installed copy or offer to
 * become it. Both paths work through a Host, a bundle of paths and callbacks that liveHost() fills
 * for the running process: the redirect compares build numbers, while offerAtStartup() first looks
 * up the launch places and then leads to offerMoveToApplications(). A move installs the tree,
 * starts a shell script that waits for this process to end, and only then asks for the quit.
 * Programs started on the way out get the environment read from /proc/self/environ, not the
 * current one.
 */
#include "App/LaunchLocationGuard.h"

#include "App/AppBuildInfo.h"
#include "App/AppTranslocation.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/Environment.h>
#include <LaunchLocationCore/InstallTree.h>
#include <LaunchLocationCore/LaunchLocationStartup.h>

#include <BuildIdentityValues.h>

#include <QCoro/QCoroProcess>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::LaunchLocationGuard {

namespace {

namespace Core = LaunchLocationCore;
namespace BrandKit = BrivaneCore::BrandKit;

// Written by messageBox() and read by presentAlertModally(), which gets back the index of the
// clicked button whatever order the platform lays the buttons out in.
constexpr auto kButtonIndexProperty = "alertButtonIndex";

// Waits for the old process ($1) to end, then starts the moved copy's executable ($2) on its
// own; every argument is quoted, so paths with spaces work.
constexpr auto kRelaunchScript = R"(i=0
while [ "$i" -lt %1 ]; do
  if ! kill -0 "$1" 2>/dev/null; then
    [ -x "$2" ] || exit 1
    "$2" </dev/null >/dev/null 2>&1 &
    exit 0
  fi
  i=$((i + 1))
  sleep 0.1
done
exit 1
)";

QString localized(const char *key)
{
    return LanguageManager::localized(QLatin1String(key));
}

// An unset and an empty HOME are treated alike: both fall back to the platform's home directory.
QString homeOf(const QProcessEnvironment &environment)
{
    const QString home = environment.value(u"HOME"_s);
    return home.isEmpty() ? DesktopIsolationCore::platformHomeDirectory() : home;
}

/// Keeps every descriptor of this process from the programs it starts from now on. The one
/// that matters is the AppImage runtime's keep-alive pipe: its image stays mounted while any
/// process holds it.
void markDescriptorsCloseOnExec()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    const int own = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        // "." and ".." are not numbers and drop out here. The three standard streams stay
        // inheritable, and the descriptor of the listing itself is closed below.
        if (!ok || fd <= STDERR_FILENO || fd == own)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

// Wraps the synchronous offer as a coroutine step. The host is taken by value so that the
// coroutine owns it; the result is dropped because the offer has already told the user about a
// failed move.
QCoro::Task<> offerMove(Host host)
{
    static_cast<void>(offerMoveToApplications(host.bundlePath, host.originalBundlePath, host));
    co_return;
}

} // namespace

Host liveHost()
{
    const QProcessEnvironment launch = launchEnvironment();
    Host host;
    host.bundlePath =
        Core::InstallTree::treeOfExecutableFolder(QCoreApplication::applicationDirPath());
    host.originalBundlePath = AppTranslocation::originalBundlePath(host.bundlePath);
    host.canonicalPath = QDir::cleanPath(QStringLiteral(VASKEL_VALUE_INSTALL_PREFIX));
    // The account's own trash, also when start-up moved this process into a private home.
    host.trashDirectory = Core::ApplicationBundleReplacement::homeTrashDirectory(
        launch.value(u"XDG_DATA_HOME"_s), homeOf(launch));
    host.processId = QCoreApplication::applicationPid();
    host.info = [](const QString &key) { return AppBuildInfo::infoString(key); };
    host.presentAlert = presentAlertModally;
    host.startDetached = startDetachedAsLaunched;
    host.terminate = [] {
        // quit() has no effect before the event loop runs, so the call is posted and waits for the
        // loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    };
    host.fileManager = std::make_shared<Core::ApplicationBundleReplacement::FileManager>();
    return host;
}

bool startDetachedAsLaunched(const QString &program, const QStringList &arguments)
{
    // Only ever called on the way out: this process quits right after.
    markDescriptorsCloseOnExec();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A copy started from here runs as the user started this one, not in its private home.
    process.setProcessEnvironment(launchEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached();
}

QProcessEnvironment launchEnvironment(const QByteArray &environ,
                                      const QProcessEnvironment &fallback)
{
    QProcessEnvironment environment;
    for (const QByteArray &entry : environ.split('\0')) {
        // Splits at the first equals sign, so "A=b=c" becomes A with the value "b=c". The empty
        // piece after the final NUL and entries without a name are skipped.
        const qsizetype equals = entry.indexOf('=');
        if (equals <= 0)
            continue;
        environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                           QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    return environment.isEmpty() ? fallback : environment;
}

QProcessEnvironment launchEnvironment()
{
    // The kernel keeps the environment the process was executed with; what start-up set since
    // lives elsewhere.
    QFile file(u"/proc/self/environ"_s);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    return launchEnvironment(bytes, QProcessEnvironment::systemEnvironment());
}

QCoro::Task<Core::LaunchPlaces> launchPlaces(QProcessEnvironment environment, QString downloadsTool)
{
    // Stays absent when the tool is missing, does not finish in time or fails;
    // downloadsDirectory() is then called without an answer.
    std::optional<QString> answer;
    // A program that cannot start would only be noticed at the end of the time-out.
    const QString program = QStandardPaths::findExecutable(
        downloadsTool, environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts));
    if (!program.isEmpty()) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setStandardInputFile(QProcess::nullDevice());
        // Built outside the co_await: GCC 12 mishandles temporaries inside one.
        const QStringList arguments{u"DOWNLOAD"_s};
        // The order matters: exit status and output are looked at only after both waits have
        // succeeded.
        if (co_await qCoro(tool).start(program, arguments, QIODevice::ReadOnly,
                                       kDownloadsToolTimeout) &&
            co_await qCoro(tool).waitForFinished(kDownloadsToolTimeout) &&
            tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0)
            answer = QString::fromLocal8Bit(tool.readAllStandardOutput());
        // Reached after a time-out: the tool is killed and waited for, so the QProcess is not
        // destroyed while its child still runs.
        if (tool.state() != QProcess::NotRunning) {
            tool.kill();
            tool.waitForFinished();
        }
    }
    co_return Core::LaunchPlaces{
        Core::downloadsDirectory(answer, homeOf(environment)),
        Core::diskImageMount(environment.value(u"APPIMAGE"_s), environment.value(u"APPDIR"_s))};
}

Alert redirectAlert()
{
    // The order of the buttons is a contract: redirectToInstalledCopyIfNeeded() takes index 0 as
    // consent to open the installed copy.
    return {localized(kRedirectTitleKey),
            localized(kRedirectMessageKey),
            {localized(kRedirectOpenKey), localized(kRedirectQuitKey)}};
}

Alert moveOfferAlert(Core::LaunchLocation location, const QString &canonicalPath)
{
    // Any location other than OnDMG gets the Downloads wording; offerMoveToApplications() has
    // ruled out Installed before it asks for this text.
    const QString why =
        location == Core::LaunchLocation::OnDMG
            ? u" is running from its AppImage. Move it to %1 so it stays available after you "
              "remove the AppImage and can auto-update."_s
            : u" is running from Downloads. Move it to %1 for updates and reliable background "
              "operation."_s;
    return {localized(kMoveTitleKey).arg(canonicalPath),
            BrandKit::displayName + why.arg(canonicalPath),
            {u"Move to %1"_s.arg(canonicalPath), u"Not Now"_s}};
}

Alert moveFailureAlert(const QString &description)
{
    return {localized(kMoveFailedKey), description, {}, Alert::Style::Warning};
}

QStringList relaunchArguments(qint64 processId, const QString &destination)
{
    // The script's %1 becomes the number of checks: 100 with 0.1 s of sleep after each, roughly
    // ten seconds. Paths travel as separate arguments and never become script text, so the shell
    // does not interpret their characters.
    return {u"-c"_s, QString::fromLatin1(kRelaunchScript).arg(kRelaunchChecks),
            QString::fromLatin1(kRelaunchScriptName), QString::number(processId),
            Core::InstallTree::executablePath(destination)};
}

std::unique_ptr<QMessageBox> messageBox(const Alert &alert)
{
    auto box = std::make_unique<QMessageBox>();
    box->setWindowTitle(BrandKit::displayName);
    box->setIcon(alert.style == Alert::Style::Warning ? QMessageBox::Warning
                                                      : QMessageBox::Information);
    // Paths and error descriptions are shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.messageText);
    // Has to precede the lookup below: QMessageBox creates the informative label only when it gets
    // a non-empty informative text, which is also why the lookup may find nothing.
    box->setInformativeText(alert.informativeText);
    // The informative label does not follow the box's text format.
    if (auto *informative = box->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s))
        informative->setTextFormat(Qt::PlainText);
    if (alert.buttons.isEmpty()) {
        box->addButton(QMessageBox::Ok)->setProperty(kButtonIndexProperty, 0);
        return box;
    }
    // Index 0 accepts and answers Enter; index 1 answers Escape, so dismissing a two-button alert
    // counts as its second button. Any further button would only get the reject role.
    for (qsizetype index = 0; index < alert.buttons.size(); ++index) {
        QPushButton *button =
            box->addButton(alert.buttons.at(index),
                           index == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        button->setProperty(kButtonIndexProperty, int(index));
        if (index == 0)
            box->setDefaultButton(button);
        else if (index == 1)
            box->setEscapeButton(button);
    }
    return box;
}

int presentAlertModally(const Alert &alert)
{
    const std::unique_ptr<QMessageBox> box = messageBox(alert);
    box->exec();
    const QAbstractButton *clicked = box->clickedButton();
    // -1 differs from each button index, so callers that test for 0 treat an alert closed without
    // a button as a refusal.
    return clicked ? clicked->property(kButtonIndexProperty).toInt() : -1;
}

bool redirectToInstalledCopyIfNeeded(const Host &host)
{
    if (host.info(QLatin1String(AppBuildInfo::kBuildChannelKey)) !=
        Core::LaunchLocationStartup::kReleaseChannel)
        return false;
    const std::optional<qint64> runningBuild = Core::InstallTree::decimalBuildNumber(
        host.info(QLatin1String(AppBuildInfo::kBuildNumberKey)));
    // Also absent when nothing is installed there.
    const std::optional<qint64> installedBuild = Core::InstallTree::buildNumber(host.canonicalPath);
    if (!runningBuild || !installedBuild)
        return false;
    if (!Core::shouldRedirectToCanonicalInstall(host.bundlePath, host.canonicalPath, runningBuild,
                                                installedBuild))
        return false;
    // Any answer other than the first button starts nothing, yet the quit request and the true
    // result follow in both cases.
    if (host.presentAlert(redirectAlert()) == 0)
        host.startDetached(Core::InstallTree::executablePath(host.canonicalPath), {});
    host.terminate();
    return true;
}

bool redirectToInstalledCopyIfNeeded()
{
    return redirectToInstalledCopyIfNeeded(liveHost());
}

bool offerMoveToApplications(const QString &bundlePath,
                             const std::optional<QString> &originalBundlePath, const Host &host)
{
    const Core::LaunchLocation location =
        Core::classify(bundlePath, host.places, originalBundlePath);
    if (location == Core::LaunchLocation::Installed)
        return false;
    // For a relocated copy the tree it came from is moved, not the one it runs from.
    const QString source = originalBundlePath.value_or(bundlePath);
    if (host.presentAlert(moveOfferAlert(location, host.canonicalPath)) != 0)
        return false;
    const std::expected<void, QString> moved = moveToApplicationsAndRelaunch(source, host);
    if (moved)
        return true;
    host.presentAlert(moveFailureAlert(moved.error()));
    return false;
}

std::expected<void, QString> moveToApplicationsAndRelaunch(const QString &sourcePath,
                                                           const Host &host)
{
    const QString destination = host.canonicalPath;
    // Each step depends on the one before. A failed installation returns with nothing started, and
    // a shell that cannot be started returns before terminate(), so the process is still there to
    // show the error.
    const Core::ApplicationBundleReplacement::Result replaced =
        Core::ApplicationBundleReplacement::install(sourcePath, destination, host.trashDirectory,
                                                    *host.fileManager);
    if (!replaced)
        return std::unexpected(replaced.error().localizedDescription);
    // Nothing needs detaching: an AppImage's mount goes once this process has ended, since the
    // programs started here do not inherit the runtime's keep-alive pipe.
    if (!host.startDetached(QString::fromLatin1(kShell),
                            relaunchArguments(host.processId, destination)))
        return std::unexpected(u"Couldn't start %1 to open the moved copy in %2."_s.arg(
            QString::fromLatin1(kShell), destination));
    // Last, because the relaunch script is already polling for this process to end and gives up
    // after its final check.
    host.terminate();
    return {};
}

QCoro::Task<> offerAtStartup(std::function<QCoro::Task<>()> provision)
{
    Host host = liveHost();
    // Arguments are built outside the co_await: GCC 12 mishandles temporaries inside one.
    QCoro::Task<Core::LaunchPlaces> places = launchPlaces(launchEnvironment());
    // Filled before the host is handed over, because the other overload uses its places as they
    // are.
    host.places = co_await places;
    QCoro::Task<> offer = offerAtStartup(std::move(provision), std::move(host));
    co_await offer;
}

QCoro::Task<> offerAtStartup(std::function<QCoro::Task<>()> provision, Host host)
{
    const QString channel = host.info(QLatin1String(AppBuildInfo::kBuildChannelKey));
    // An empty channel means the key is missing, so it is passed on as absent rather than as an
    // empty string.
    const std::optional<QString> buildChannel =
        channel.isEmpty() ? std::nullopt : std::optional(channel);
    // Captures a copy of the host, so the step does not depend on this frame and the call below
    // can still read the host.
    Core::LaunchLocationStartup::Step offer = [host] { return offerMove(host); };
    QCoro::Task<> run = Core::LaunchLocationStartup::offerAfterDaemonReadyIfNeeded(
        host.bundlePath, host.places, host.originalBundlePath, buildChannel, std::move(provision),
        std::move(offer));
    co_await run;
}

} // namespace VaskelDesktop::LaunchLocationGuard
