/*
 * Decides from the environment and the folders on disk whether old data must be moved, then drives
 * the daemon command and the windows around it. runIfNeeded() fills a Host from the process and
 * passes it to run(), which loops: decision() picks skip, conflict or migrate, the command runs
 * under a progress window, and a failure leads to a dialog whose action button starts the next
 * pass. Unless the migration succeeds or nothing needs doing, run() also sets whether this launch
 * uses the previous daemon.
 */
#include "App/DataHomeMigrationGate.h"

#include "App/DataHomeMigrationWindow.h"
#include "SharedUI/LanguageManager.h"

#include <DaemonProvisionCore/DaemonProvision.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::DataHomeMigrationGate {

namespace {

namespace DataHome = DesktopIsolationCore::DataHome;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::standardizedPath;

constexpr auto kBuildSmokeKey = "VASKEL_DESKTOP_BUILD_SMOKE";

QString localized(const char *key)
{
    return LanguageManager::localized(QLatin1String(key));
}

void writeStandardError(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Written straight to the descriptor, without buffering. The result is dropped, so a closed or
    // full standard error loses the text and does not stop the gate.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

/// The gate's windows as Qt widgets; the application object is made on first need.
class WindowPresenter : public Presenter
{
public:
    // The callback runs before each window, so it must tolerate being called again when the
    // application object already exists.
    explicit WindowPresenter(std::function<void()> ensureApplication)
        : m_ensureApplication(std::move(ensureApplication))
    {}

    void showProgress() override
    {
        m_ensureApplication();
        m_progress = std::make_unique<DataHomeMigrationWindow>(
            DataHomeMigrationWindow::Kind::Progress, localized("data_home.migrating.title"),
            localized("data_home.migrating"), QStringList(), QString());
        // show() returns at once; the window is drawn and kept responsive by the event loop that
        // runs while the command does.
        m_progress->show();
        m_progress->raise();
        m_progress->activateWindow();
    }

    void closeProgress() override { m_progress.reset(); }

    bool runDialog(DialogKind kind, const QString &title, const QString &message,
                   const QStringList &paths, const QString &actionTitle) override
    {
        m_ensureApplication();
        DataHomeMigrationWindow window(kind == DialogKind::Conflict
                                           ? DataHomeMigrationWindow::Kind::Conflict
                                           : DataHomeMigrationWindow::Kind::Failed,
                                       title, message, paths, actionTitle);
        window.raise();
        window.activateWindow();
        // Blocks in a nested event loop until the dialog ends; any result other than kActionResult
        // counts as closed.
        return window.exec() == DataHomeMigrationWindow::kActionResult;
    }

private:
    std::function<void()> m_ensureApplication;
    std::unique_ptr<DataHomeMigrationWindow> m_progress;
};

} // namespace

bool isSameLocation(const QString &a, const QString &b)
{
    if (standardizedPath(a) == standardizedPath(b))
        return true;
    // Catches two different spellings of one folder, such as a legacy path that is a symbolic link
    // to the canonical one. Without it, a folder could be taken for a conflict with itself.
    return DesktopIsolationCore::resolvingSymlinks(a) == DesktopIsolationCore::resolvingSymlinks(b);
}

bool isRealDirectory(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink();
}

bool hasConflict(const QString &legacy, const QString &canonical)
{
    if (isSameLocation(legacy, canonical) || !isRealDirectory(legacy) ||
        !isRealDirectory(canonical))
        return false;
    const QDir folder(canonical);
    // Hidden and system entries are included, so a folder holding nothing but a dotfile still
    // counts as having data.
    return !folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
                .isEmpty();
}

Decision decision(const Environment &environment, const QString &accountHome)
{
    const QString canonical = DataHome::canonicalHome(accountHome);
    QStringList known{standardizedPath(canonical)};
    for (const QString &legacy : DataHome::legacyHomes(accountHome))
        known << standardizedPath(legacy);
    // An explicitly named home outside the known set is left alone. One that names the canonical
    // or a legacy folder goes on to the checks below.
    if (const auto named = DataHome::explicitHome(environment);
        named && !known.contains(standardizedPath(*named)))
        return Decision::skip();

    // The record lies beside the state folder, in the account home, because the suffix is appended
    // to the folder's name.
    const bool recordExists = QFileInfo::exists(
        DesktopIsolationCore::joinPath(accountHome, QLatin1String(DataHome::stateDirName) +
                                                        QLatin1String(kMigrationRecordSuffix)));
    // A legacy home that resolves to the canonical one has nothing to move and falls through to
    // the record check.
    if (const auto legacy = DataHome::existingLegacyHome(accountHome);
        legacy && !isSameLocation(*legacy, canonical)) {
        return hasConflict(*legacy, canonical) ? Decision::conflict(*legacy, canonical)
                                               : Decision::migrate(*legacy, canonical);
    }
    // With no legacy folder left, a record still asks for a run, this time without a source.
    return recordExists ? Decision::migrate(std::nullopt, canonical) : Decision::skip();
}

MigrationRun runMigrationCommand(const QString &program, const QStringList &arguments,
                                 const Environment &environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(DesktopIsolationCore::toProcessEnvironment(environment));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);

    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A process that fails to start emits no finished signal, so this connection ends the loop.
    // Other errors are left to finished, which a crash emits as well.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process.start();
    // A start can fail before start() returns. The quit() would then come before exec() and have
    // no effect, leaving the loop waiting for good.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.error() == QProcess::FailedToStart)
        return {std::nullopt, process.errorString()};
    // A crash has no usable exit code and no start error, so run() treats it as a failure but
    // writes no message.
    if (process.exitStatus() != QProcess::NormalExit)
        return {std::nullopt, {}};
    return {process.exitCode(), {}};
}

void run(const Host &host)
{
    if (host.testHost || host.environment.value(QLatin1String(kBuildSmokeKey)) == u"1"_s)
        return;
    for (;;) {
        // Read anew on each pass, since a failed command may have changed the folders before the
        // user retries.
        const Decision current = decision(host.environment, host.accountHome);
        if (current.kind == Decision::Kind::Skip)
            return;
        if (current.kind == Decision::Kind::Conflict) {
            // Both homes hold data: this launch stays on the previous daemon; nothing moves.
            host.setUsePreviousProductionDaemon(true);
            // The dialog's result is ignored: the launch continues the same way whether it ends by
            // button or by closing.
            host.presenter->runDialog(DialogKind::Conflict, localized("data_home.conflict.title"),
                                      localized("data_home.conflict.body"),
                                      {current.source.value_or(QString()), current.destination},
                                      localized("data_home.show_finder"));
            return;
        }

        const auto daemon =
            DaemonProvisionCore::DaemonProvision::embeddedDaemonURL(host.resourcesFolder);
        // Without a runnable daemon no progress window opens, and control goes straight to the
        // failure dialog.
        if (daemon && isExecutableFile(*daemon)) {
            host.presenter->showProgress();
            const MigrationRun result = host.runMigration(
                *daemon, {u"home"_s, u"migrate"_s},
                DesktopIsolationCore::DesktopIsolation::childEnvironment(host.environment));
            if (!result.startError.isEmpty())
                host.writeError(u"Data migration: "_s + result.startError + u'\n');
            host.presenter->closeProgress();
            // An absent status does not equal 0, so a crash or failed start goes on to the dialog.
            if (result.exitStatus == 0)
                return;
        }

        if (host.presenter->runDialog(DialogKind::Failed, localized("data_home.failed.title"),
                                      localized("data_home.failed"), {},
                                      localized("data_home.retry")))
            continue;
        // The source is checked on disk again, after the attempt. If it is gone, or the migration
        // came from the record alone, the value passed is false.
        host.setUsePreviousProductionDaemon(current.source && isRealDirectory(*current.source));
        return;
    }
}

void runIfNeeded(const std::function<void()> &ensureApplication)
{
    WindowPresenter presenter(ensureApplication);
    Host host;
    host.environment = DesktopIsolationCore::processEnvironment();
    host.accountHome =
        host.environment.value(u"HOME"_s, DesktopIsolationCore::platformHomeDirectory());
    host.testHost = DesktopIsolationCore::VaskelIdentity::isRunningUnderXCTest();
    host.resourcesFolder = shippedResourcesFolder();
    host.runMigration = runMigrationCommand;
    host.presenter = &presenter;
    host.setUsePreviousProductionDaemon =
        DesktopIsolationCore::DesktopIsolation::setUsePreviousProductionDaemon;
    host.writeError = writeStandardError;
    run(host);
}

std::optional<QString> shippedResourcesFolder()
{
    const QString executable = QFile::symLinkTarget(u"/proc/self/exe"_s);
    if (executable.isEmpty())
        return std::nullopt;
    // For an executable at "/opt/x/bin/app" this gives "/opt/x/libexec/nelvar". The folder's
    // existence is not checked here.
    return QDir::cleanPath(QFileInfo(executable).absolutePath() + u"/../libexec/nelvar"_s);
}

} // namespace VaskelDesktop::DataHomeMigrationGate
