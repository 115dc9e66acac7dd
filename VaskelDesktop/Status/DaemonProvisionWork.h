#pragma once

#include <DaemonProvisionCore/DaemonProvisionDecision.h>
#include <DaemonProvisionCore/DaemonTrust.h>
#include <DaemonProvisionCore/ServicePlist.h>
#include <DesktopIsolationCore/VaskelIdentity.h>

#include <QString>

#include <functional>
#include <optional>

/// The blocking half of daemon provisioning: compares the shipped daemon with the installed one,
/// decides, keeps the support tools of a kept daemon in step or installs the shipped daemon as a
/// new generation, and turns every result into one outcome. Never throws; never runs on the main
/// thread. Each step writes "phase=…" lines to the provisioning log.
namespace VaskelDesktop {

/// The single result of one provisioning run.
struct ProvisionWorkOutcome
{
    enum class Kind {
        /// Nothing usable was installed, or provisioning was refused: `failure` says why.
        Fail,
        /// A replacement was undone; the previous daemon runs on; `notice` tells the user.
        KeptPreviousGeneration,
        /// The installed daemon stays; its support tools were brought in step.
        KeepInstalled,
        /// The shipped daemon was installed and is healthy.
        Provisioned,
    };

    Kind kind = Kind::Fail;
    std::optional<DaemonProvisionCore::DaemonProvision::Failure> failure;
    QString notice;
    bool embeddedIsOlder = false;
    std::optional<QString> rollbackPinDigest;
    bool identityUpgraded = false;
    bool freshInstall = false;
    std::optional<QString> untrustedNotice;

    static ProvisionWorkOutcome fail(DaemonProvisionCore::DaemonProvision::Failure failure);
    static ProvisionWorkOutcome keptPreviousGeneration(const QString &notice);
    static ProvisionWorkOutcome keepInstalled(bool embeddedIsOlder,
                                              const std::optional<QString> &rollbackPinDigest);
    static ProvisionWorkOutcome provisioned(bool identityUpgraded, bool freshInstall,
                                            const std::optional<QString> &untrustedNotice);

    bool operator==(const ProvisionWorkOutcome &) const = default;
};

/// What one run works on.
struct ProvisionWorkInputs
{
    /// The data home to provision.
    QString home;
    /// The shipped daemon executable.
    std::optional<QString> embeddedDaemon;
    /// The shipped "tmux-bundled".
    std::optional<QString> embeddedTmux;
    /// The shipped resources folder.
    std::optional<QString> resources;
};

/// Everything a run does to the outside world, so tests can replace it.
struct ProvisionWorkEffects
{
    /// The account's home directory: the service file lives under it.
    QString userHome;
    /// The digest the trust check expects.
    QString expectedDigest;
    /// Whether this build may keep a newer untrusted daemon.
    bool developmentBuild = false;
    uint uid = 0;
    DesktopIsolationCore::VaskelIdentity::ProcessFacts processFacts;
    DaemonProvisionCore::DaemonProvision::LaunchctlRunner runLaunchctl;
    DaemonProvisionCore::DaemonProvision::DaemonCommandRunner runDaemon;
    DaemonProvisionCore::DaemonProvision::VersionRunner runVersion;
    DaemonProvisionCore::DaemonProvision::Pause pause;
    /// The launch and worker health gate of the started service: target, previous pid, daemon
    /// path, home and the diagnostic sink.
    std::function<bool(const QString &, std::optional<qint64>, const QString &, const QString &,
                       const std::function<void(const QString &)> &)>
        healthy;
    /// The tmux search for the account's home directory and the bundle's own tmux.
    std::function<std::optional<QString>(const QString &, const std::optional<QString> &)>
        resolveTmux;
    /// Whether the staged daemon starts and answers in a private world: staged binary, tmux and
    /// the time-out in seconds.
    std::function<bool(const QString &, const QString &, double)> stagedEndpointReady;

    /// The real service manager, daemon and clock of this process.
    static ProvisionWorkEffects system();
};

/// Whether the daemon of `home` is paired: its token store (the daemon's `.env`) is in any state
/// but absent. A replacing daemon must then keep its relay link. Blocks on the file read.
bool daemonTokenKnown(const QString &home);

/// One provisioning run into `inputs.home`.
ProvisionWorkOutcome performProvisionWork(const ProvisionWorkInputs &inputs,
                                          const ProvisionWorkEffects &effects);
ProvisionWorkOutcome performProvisionWork(const ProvisionWorkInputs &inputs);

} // namespace VaskelDesktop
