#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stop_token>

namespace VaskelDesktop {

/// Whether this machine has a usable tmux, and the managed install of one into the data home on
/// the user's request. It installs nothing itself: the probe and the provisioner do the work,
/// each away from the main thread. One shared instance for the process; main thread only.
class TmuxSetupManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::TmuxSetupManager::SetupState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool needsSetup READ needsSetup NOTIFY needsSetupChanged)
    Q_PROPERTY(VaskelDesktop::TmuxSetupManager::SetupState tuningState READ tuningState NOTIFY
                   tuningStateChanged)

public:
    /// Progress of the setup. The message of Installing and Failed is a text key the setup pages
    /// look up; the message of Done is plain text. Idle carries none.
    struct SetupState
    {
        enum class Kind { Idle, Installing, Done, Failed };

        Kind kind = Kind::Idle;
        QString message;

        static SetupState idle() { return {}; }
        static SetupState installing(const QString &key) { return {Kind::Installing, key}; }
        static SetupState done(const QString &text) { return {Kind::Done, text}; }
        static SetupState failed(const QString &key) { return {Kind::Failed, key}; }

        friend bool operator==(const SetupState &, const SetupState &) = default;
    };

    /// What the probe found: a usable tmux, and the user's "~/.config/tmux/tmux.conf".
    struct ProbeResult
    {
        bool hasTmux = false;
        bool hasSornevikConf = false;

        friend bool operator==(const ProbeResult &, const ProbeResult &) = default;
    };

    /// Blocking; runs on a worker thread.
    using Probe = std::function<ProbeResult()>;
    /// Blocking; runs on a worker thread and reports the outcome as Done or Failed.
    using Provisioner = std::function<SetupState()>;
    /// Whether this instance may install packages.
    using InstallGate = std::function<bool()>;

    static constexpr auto kInProgressKey = "setup.state.in_progress";
    static constexpr auto kInstallingKey = "setup.tmux.installing";
    static constexpr auto kIsolatedKey = "setup.tmux.isolated";
    static constexpr auto kDescriptorMissingKey = "setup.tmux.descriptor_missing";
    static constexpr auto kProvisionFailedKey = "setup.tmux.provision_failed";
    static constexpr auto kReadyText = "Engine ready";

    /// The process-wide instance with the default probe, provisioner and gate.
    static TmuxSetupManager &shared();

    /// Idle, no setup needed, nothing refreshing. An empty `permitsInstall` asks the isolation
    /// gate for the package-install action.
    TmuxSetupManager(Probe probe, Provisioner provisionManagedTmux, InstallGate permitsInstall = {},
                     QObject *parent = nullptr);

    SetupState state() const { return m_state; }
    bool needsSetup() const { return m_needsSetup; }
    SetupState tuningState() const { return m_tuningState; }

    /// From Idle or Failed: Installing at once, then the setup runs in the background (probe;
    /// Done when tmux is there; else the install gate, then the provisioner). Otherwise nothing.
    void startSetup();
    /// While Idle and no other refresh runs: probes and sets `needsSetup` unless both tmux and
    /// its configuration are there. A stop requested during the probe changes nothing.
    QCoro::Task<> refresh(std::stop_token stop = {});

    /// The real probe: tmux discovery for the user's home with the console's own copy as the
    /// last candidate, and whether anything exists at the home's ".config/tmux/tmux.conf".
    static ProbeResult defaultProbe();
    static ProbeResult probe(const QString &home, const std::optional<QString> &resources);
    /// The real provisioner: the managed-tmux installer, when the resource folder holds the
    /// descriptor.
    static SetupState defaultProvision();
    static SetupState provision(const std::optional<QString> &resources,
                                const std::function<bool()> &installManagedTmux);

signals:
    void stateChanged();
    void needsSetupChanged();
    void tuningStateChanged();

private:
    QCoro::Task<> runSetup();
    void setState(const SetupState &state);

    Probe m_probe;
    Provisioner m_provision;
    InstallGate m_permitsInstall;
    SetupState m_state;
    bool m_needsSetup = false;
    SetupState m_tuningState;
    bool m_refreshing = false;
};

} // namespace VaskelDesktop
