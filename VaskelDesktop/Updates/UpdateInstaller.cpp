#include "Updates/UpdateInstaller.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <LaunchLocationCore/LaunchLocation.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString dataHomeFile(const QString &name)
{
    return QDir(DesktopIsolationCore::VaskelIdentity::resolvedDataHome()).filePath(name);
}

bool askToInstall()
{
    QMessageBox box(QMessageBox::Information,
                    LanguageManager::localized(u"macos.update_installer.install_update"_s),
                    LanguageManager::localized(u"macos.update_installer.install_update"_s));
    box.setInformativeText(LanguageManager::localized(
        u"macos.update_installer.vaskel_will_download_and_install_the_update_the"_s));
    QPushButton *install = box.addButton(u"Install"_s, QMessageBox::AcceptRole);
    box.addButton(u"Later"_s, QMessageBox::RejectRole);
    box.setDefaultButton(install);
    box.exec();
    return box.clickedButton() == install;
}

std::optional<QString> reopenWhenGone()
{
    const QString program = UpdateInstaller::relaunchProgram(
        DesktopIsolationCore::VaskelIdentity::resolvedDataHome(),
        QCoreApplication::applicationFilePath(),
        [](const QString &path) { return QFileInfo(path).isExecutable(); });
    // A shell waits for this process to end, then starts the program; both are arguments, so
    // nothing in the path is read as shell text.
    QProcess shell;
    shell.setProgram(u"/bin/sh"_s);
    shell.setArguments({u"-c"_s, u"while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\""_s,
                        u"sh"_s, QString::number(QCoreApplication::applicationPid()), program});
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.setStandardErrorFile(QProcess::nullDevice());
    if (!shell.startDetached())
        return shell.errorString();
    QCoreApplication::quit();
    return std::nullopt;
}

DesktopIsolationCore::Environment toolEnvironment()
{
    DesktopIsolationCore::Environment environment = DesktopIsolationCore::processEnvironment();
    const QString term = environment.value(u"TERM"_s);
    if (term.isEmpty() || term == u"dumb"_s)
        environment.insert(u"TERM"_s, u"xterm-256color"_s);
    if (!environment.contains(u"COLORTERM"_s))
        environment.insert(u"COLORTERM"_s, u"truecolor"_s);
    return DesktopIsolationCore::DesktopIsolation::childEnvironment(environment);
}

} // namespace

UpdateInstaller::UpdateInstaller(QObject *parent) : UpdateInstaller(Hooks{}, parent) {}

UpdateInstaller::UpdateInstaller(Hooks hooks, QObject *parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    if (!m_hooks.confirm)
        m_hooks.confirm = askToInstall;
    if (!m_hooks.toolPath)
        m_hooks.toolPath = [] { return dataHomeFile(u"bin/vaskel"_s); };
    if (!m_hooks.markerExists)
        m_hooks.markerExists = [] { return QFile::exists(dataHomeFile(u"update-needs-restart"_s)); };
    if (!m_hooks.permitted)
        m_hooks.permitted = [] {
            namespace Isolation = DesktopIsolationCore::DesktopIsolation;
            return Isolation::permits(Isolation::HostAction::appUpdateInstall);
        };
    if (!m_hooks.relaunch)
        m_hooks.relaunch = reopenWhenGone;
    if (QFile::exists(InstallWatchdog::diskFailureMarker()))
        m_state = {State::Kind::failed, InstallWatchdog::outOfSpaceMessage()};
}

UpdateInstaller::~UpdateInstaller()
{
    // A tool still running is left to finish; nothing of it reaches a gone installer.
    if (m_tool) {
        m_tool->disconnect(this);
        m_tool->setParent(nullptr);
        connect(m_tool, &QProcess::finished, m_tool, &QObject::deleteLater);
    }
}

InstallStage UpdateInstaller::stage() const
{
    switch (m_state.kind) {
    case State::Kind::installing:
        return m_classifiedStage;
    case State::Kind::failed:
        return InstallStage::failed;
    case State::Kind::idle:
        return InstallStage::idle;
    case State::Kind::upToDate:
        return InstallStage::upToDate;
    case State::Kind::pendingRestart:
        return InstallStage::restarting;
    }
    return InstallStage::idle;
}

void UpdateInstaller::setState(const State &state)
{
    m_state = state;
    emit changed();
}

void UpdateInstaller::install(bool skipConfirmation)
{
    if (m_state.kind != State::Kind::idle)
        return;
    if (!m_hooks.permitted()) {
        setState({State::Kind::failed, u"Updates are disabled: this is an isolated instance."_s});
        return;
    }
    if (!skipConfirmation && !m_hooks.confirm())
        return;
    if (m_state.kind != State::Kind::idle)
        return;
    const QString tool = m_hooks.toolPath();
    const QFileInfo info(tool);
    if (!info.isFile() || !info.isExecutable()) {
        setState({State::Kind::failed,
                  u"vaskel binary not executable at %1\nReinstall the app to recover."_s.arg(tool)});
        return;
    }
    m_progressFraction.reset();
    m_classifiedStage = InstallStage::checking;
    setState({State::Kind::installing, u"starting\u2026"_s});

    // A tool of an earlier installation that still runs is no longer listened to.
    if (m_tool)
        m_tool->disconnect(this);
    m_standardOutput.clear();
    m_standardError.clear();
    auto *process = new QProcess(this);
    m_tool = process;
    process->setProgram(tool);
    process->setArguments({u"update"_s});
    process->setProcessEnvironment(DesktopIsolationCore::toProcessEnvironment(toolEnvironment()));
    connect(process, &QProcess::readyReadStandardOutput, this, &UpdateInstaller::takeOutput);
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { m_standardError += process->readAllStandardError(); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        takeOutput();
        m_standardError += process->readAllStandardError();
        process->deleteLater();
        toolEnded(status == QProcess::NormalExit ? exitCode : -1);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        const QString reason = process->errorString();
        process->deleteLater();
        if (m_state.kind != State::Kind::installing)
            return;
        stopWaiting();
        const bool full = reason.contains(u"No space left"_s, Qt::CaseInsensitive);
        setState({State::Kind::failed, full ? InstallWatchdog::outOfSpaceMessage()
                                            : u"Failed to launch updater: "_s + reason});
    });
    process->start();
}

void UpdateInstaller::takeOutput()
{
    if (!m_tool)
        return;
    const QByteArray chunk = m_tool->readAllStandardOutput();
    if (chunk.isEmpty())
        return;
    m_standardOutput += chunk;
    QStringList lines;
    for (const QString &piece : QString::fromUtf8(chunk).split(u'\n')) {
        QString line = piece;
        while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t'))
            line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t'))
            line.chop(1);
        if (!line.isEmpty() && line != u"BRIVANE_UPDATE_HANDOFF=1"_s)
            lines << line;
    }
    if (lines.isEmpty() || m_state.kind != State::Kind::installing)
        return;
    m_progressFraction = InstallProgress::parsePercent(lines.last());
    for (const QString &line : lines)
        if (const std::optional<InstallStage> stage = InstallFlow::stage(line))
            m_classifiedStage = *stage;
    setState({State::Kind::installing, lines.last()});
}

void UpdateInstaller::toolEnded(int exitStatus)
{
    if (m_state.kind != State::Kind::installing)
        return;
    const QString output = QString::fromUtf8(m_standardOutput);
    const QString errors = QString::fromUtf8(m_standardError);
    m_progressFraction.reset();
    if (InstallWatchdog::acknowledgedHandoff(exitStatus, output)) {
        emit changed();
        waitForMarker();
        return;
    }
    if (exitStatus == 0 && (output.contains(u"up to date"_s) || output.contains(u"Already on"_s))) {
        setState({State::Kind::upToDate, {}});
        return;
    }
    setState({State::Kind::failed, InstallWatchdog::failureMessage(output, errors, exitStatus)});
}

void UpdateInstaller::waitForMarker()
{
    stopWaiting();
    m_handoffClock.start();
    m_markerPoll = new QTimer(this);
    m_markerPoll->setInterval(kMarkerPollInterval);
    connect(m_markerPoll, &QTimer::timeout, this, &UpdateInstaller::pollMarker);
    m_markerPoll->start();
    pollMarker();
}

void UpdateInstaller::pollMarker()
{
    const double elapsed = double(m_handoffClock.elapsed() / 1000);
    if (!InstallWatchdog::shouldResolveToPendingRestart(m_hooks.markerExists(), elapsed,
                                                        double(kHandoffTimeout.count())))
        return;
    stopWaiting();
    if (m_state.kind != State::Kind::installing)
        return;
    setState({State::Kind::pendingRestart, {}});
    scheduleAutoRelaunch();
}

void UpdateInstaller::scheduleAutoRelaunch()
{
    if (!InstallFlow::shouldAutoRelaunch(m_state.kind == State::Kind::pendingRestart,
                                         m_autoRelaunch != nullptr))
        return;
    m_autoRelaunch = new QTimer(this);
    m_autoRelaunch->setSingleShot(true);
    connect(m_autoRelaunch, &QTimer::timeout, this, [this] {
        m_autoRelaunch->deleteLater();
        m_autoRelaunch = nullptr;
        if (m_state.kind == State::Kind::pendingRestart)
            relaunchAfterUpdate();
    });
    m_autoRelaunch->start(kAutoRelaunchDelay);
}

QString UpdateInstaller::relaunchProgram(const QString &dataHome, const QString &runningProgram,
                                         const std::function<bool(const QString &)> &isExecutable)
{
    const QString installed = QDir(dataHome).filePath(u"app/current/bin/vaskel-desktop"_s);
    return LaunchLocationCore::updateRelaunchTarget(installed, runningProgram, isExecutable)
        .value_or(runningProgram);
}

void UpdateInstaller::relaunchAfterUpdate()
{
    if (m_state.kind != State::Kind::pendingRestart)
        return;
    if (const std::optional<QString> error = m_hooks.relaunch())
        setState({State::Kind::failed,
                  u"Could not restart %1: %2"_s.arg(QString(BrivaneCore::BrandKit::displayName), *error)});
}

void UpdateInstaller::reset()
{
    if (m_hooks.permitted())
        QFile::remove(InstallWatchdog::diskFailureMarker());
    if (m_tool)
        m_tool->disconnect(this);
    m_progressFraction.reset();
    m_classifiedStage = InstallStage::idle;
    setState(State::idle());
    stopWaiting();
}

void UpdateInstaller::stopWaiting()
{
    delete m_markerPoll;
    m_markerPoll = nullptr;
    delete m_autoRelaunch;
    m_autoRelaunch = nullptr;
}

} // namespace VaskelDesktop

#include "moc_UpdateInstaller.cpp"
