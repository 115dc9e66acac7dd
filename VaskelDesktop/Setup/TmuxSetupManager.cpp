/*
 * Drives tmux setup as coroutines on the main thread, while the blocking probe and provisioner run
 * on worker threads. startSetup moves the state through Installing to an outcome, and refresh
 * updates only the needs-setup flag and only while the state is Idle. Both can be suspended at the
 * same time on one object, so each checks after resuming that the manager still exists, and
 * refresh also checks the state again. The static functions hold the real probe and provisioning
 * steps that the shared instance is built with.
 */
#include "Setup/TmuxSetupManager.h"

#include "Setup/EnvProvisionerManager.h"
#include "Setup/TmuxDiscovery.h"

#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

TmuxSetupManager &TmuxSetupManager::shared()
{
    static TmuxSetupManager manager(&TmuxSetupManager::defaultProbe,
                                    &TmuxSetupManager::defaultProvision);
    return manager;
}

TmuxSetupManager::TmuxSetupManager(Probe probe, Provisioner provisionManagedTmux,
                                   InstallGate permitsInstall, QObject *parent)
    : QObject(parent), m_probe(std::move(probe)), m_provision(std::move(provisionManagedTmux)),
      m_permitsInstall(std::move(permitsInstall))
{
    // Filling in the default here lets runSetup call the gate without a check; calling an empty
    // std::function throws.
    if (!m_permitsInstall) {
        m_permitsInstall = [] {
            namespace Isolation = DesktopIsolationCore::DesktopIsolation;
            // Evaluated each time the gate is called, not once at construction.
            return Isolation::permits(Isolation::HostAction::packageInstall);
        };
    }
}

// Done is final here: a later call returns without probing again. Failed allows a retry.
void TmuxSetupManager::startSetup()
{
    if (m_state.kind != SetupState::Kind::Idle && m_state.kind != SetupState::Kind::Failed)
        return;
    // Busy at once, so a second call before the task runs finds the manager taken.
    setState(SetupState::installing(QString::fromLatin1(kInProgressKey)));
    // The empty callback is enough because runSetup reports through setState, not through a
    // result.
    QCoro::connect(runSetup(), this, [] {});
}

QCoro::Task<> TmuxSetupManager::runSetup()
{
    // The manager may be destroyed while a worker runs, so members are touched after a co_await
    // only once this pointer has been checked.
    QPointer self(this);
    // The worker gets its own copy of the function, so it does not depend on the member staying
    // alive.
    QFuture<ProbeResult> probing = QtConcurrent::run(m_probe);
    const ProbeResult found = co_await probing;
    if (!self)
        co_return;
    if (found.hasTmux) {
        setState(SetupState::done(QString::fromLatin1(kReadyText)));
        co_return;
    }
    // Asked only after the probe, so an instance that may not install still reaches Done when tmux
    // is already there.
    if (!m_permitsInstall()) {
        setState(SetupState::failed(QString::fromLatin1(kIsolatedKey)));
        co_return;
    }
    setState(SetupState::installing(QString::fromLatin1(kInstallingKey)));
    QFuture<SetupState> provisioning = QtConcurrent::run(m_provision);
    const SetupState outcome = co_await provisioning;
    if (self)
        setState(outcome);
}

QCoro::Task<> TmuxSetupManager::refresh(std::stop_token stop)
{
    // Nothing suspends between this test and setting the flag, so on the single main thread two
    // refreshes cannot both pass.
    if (m_refreshing || m_state.kind != SetupState::Kind::Idle)
        co_return;
    QPointer self(this);
    m_refreshing = true;
    QFuture<ProbeResult> probing = QtConcurrent::run(m_probe);
    const ProbeResult found = co_await probing;
    if (!self)
        co_return;
    // startSetup may have left Idle during the probe, and then this result is dropped. A stop
    // request does not interrupt the probe; it only discards what was found.
    if (!stop.stop_requested() && m_state.kind == SetupState::Kind::Idle) {
        // Either one missing is enough: tmux present without the configuration file still gives
        // true.
        const bool needed = !(found.hasTmux && found.hasSornevikConf);
        if (needed != m_needsSetup) {
            m_needsSetup = needed;
            emit needsSetupChanged();
        }
    }
    // Reached after a stop or a dropped result as well; otherwise later refreshes would return at
    // once.
    m_refreshing = false;
}

TmuxSetupManager::ProbeResult TmuxSetupManager::defaultProbe()
{
    return probe(DesktopIsolationCore::platformHomeDirectory(),
                 EnvProvisionerManager::resourcesFolder());
}

TmuxSetupManager::ProbeResult TmuxSetupManager::probe(const QString &home,
                                                      const std::optional<QString> &resources)
{
    std::optional<QString> ownCopy;
    if (resources)
        ownCopy = DesktopIsolationCore::joinPath(
            *resources, QString::fromLatin1(TmuxDiscovery::kResourceTmuxName));
    ProbeResult result;
    result.hasTmux = TmuxDiscovery::resolveTmuxExecutable(home, ownCopy).has_value();
    // Plain concatenation, as the user wrote the home; a folder there counts too.
    result.hasSornevikConf = QFileInfo::exists(home + u"/.config/tmux/tmux.conf"_s);
    return result;
}

TmuxSetupManager::SetupState TmuxSetupManager::defaultProvision()
{
    const std::optional<QString> resources = EnvProvisionerManager::resourcesFolder();
    // Capturing by reference works because provision calls the installer before it returns.
    return provision(resources,
                     [&resources] { return EnvProvisionerManager::installManagedTmux(resources); });
}

TmuxSetupManager::SetupState
TmuxSetupManager::provision(const std::optional<QString> &resources,
                            const std::function<bool()> &installManagedTmux)
{
    // Checked before the installer is called, so a missing descriptor gets its own message key,
    // distinct from that of a failed install.
    if (!resources || !EnvProvisionerManager::tmuxDescriptorInResources(resources))
        return SetupState::failed(QString::fromLatin1(kDescriptorMissingKey));
    if (installManagedTmux())
        return SetupState::done(QString::fromLatin1(kReadyText));
    return SetupState::failed(QString::fromLatin1(kProvisionFailedKey));
}

void TmuxSetupManager::setState(const SetupState &state)
{
    // Observers hear every assignment, as the setup pages redraw on each step.
    m_state = state;
    // Emitted after the assignment, so a slot that reads state() sees the new value.
    emit stateChanged();
}

} // namespace VaskelDesktop

#include "moc_TmuxSetupManager.cpp"
