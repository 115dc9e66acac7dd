#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

/// The store behind the environment section of the setup pages: which of Homebrew, tmux (the
/// terminal engine), starship, fish and Ghostty are present, and the managed install of the
/// terminal engine. Main thread only, except the type-level operations that say otherwise.
class EnvProvisionerManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QStringList log READ log NOTIFY logChanged)
    Q_PROPERTY(QList<VaskelDesktop::EnvProvisionerManager::StepStatus> steps READ steps NOTIFY
                   stepsChanged)
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::ComponentState homebrewState READ homebrewState
                   NOTIFY homebrewStateChanged)
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::ComponentState tmuxState READ tmuxState NOTIFY
                   tmuxStateChanged)
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::ComponentState starshipState READ starshipState
                   NOTIFY starshipStateChanged)
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::ComponentState fishState READ fishState NOTIFY
                   fishStateChanged)
    Q_PROPERTY(VaskelDesktop::EnvProvisionerManager::ComponentState ghosttyState READ ghosttyState
                   NOTIFY ghosttyStateChanged)
    Q_PROPERTY(bool agentSetupDeferred READ agentSetupDeferred CONSTANT)

public:
    enum class ComponentState { Installed, WillInstall };
    Q_ENUM(ComponentState)

    /// Where detection and setup stand. Only Failed and VerificationFailed carry a message.
    struct Phase
    {
        enum class Kind { VerificationFailed, Failed, Idle, Verifying, Confirming, Running, Done };

        Kind kind = Kind::Idle;
        QString message;

        static Phase idle() { return {Kind::Idle, {}}; }
        static Phase verifying() { return {Kind::Verifying, {}}; }
        static Phase confirming() { return {Kind::Confirming, {}}; }
        static Phase running() { return {Kind::Running, {}}; }
        static Phase done() { return {Kind::Done, {}}; }
        static Phase failed(const QString &message) { return {Kind::Failed, message}; }
        static Phase verificationFailed(const QString &message)
        {
            return {Kind::VerificationFailed, message};
        }

        /// Same kind, and the same message for the two kinds that carry one.
        friend bool operator==(const Phase &a, const Phase &b);
    };

    /// One step of the setup run.
    struct StepStatus
    {
        QString id;
        QString label;
        bool done = false;

        friend bool operator==(const StepStatus &, const StepStatus &) = default;
    };

    struct DetectedComponents
    {
        ComponentState homebrew = ComponentState::WillInstall;
        ComponentState tmux = ComponentState::WillInstall;
        ComponentState starship = ComponentState::WillInstall;
        ComponentState fish = ComponentState::WillInstall;
        ComponentState ghostty = ComponentState::WillInstall;

        friend bool operator==(const DetectedComponents &, const DetectedComponents &) = default;
    };

    /// One completed detection. JSON: {"ts": seconds since 2001-01-01T00:00:00Z, "components":
    /// {"homebrew": {"installed": {}}, …}}, every component key required.
    struct DetectionCache
    {
        QDateTime ts;
        DetectedComponents components;

        [[nodiscard]] QByteArray toJson() const;
        /// Fails with a description; a state object must hold exactly one of "installed" and
        /// "willInstall" ("Invalid number of keys found, expected one."), other keys ignored.
        [[nodiscard]] static std::expected<DetectionCache, QString>
        fromJson(const QByteArray &json);
    };

    /// What the store runs outside itself. Tests replace them.
    struct Services
    {
        /// The blocking probe; runs away from the main thread.
        std::function<DetectedComponents()> probe;
        /// The folder the descriptor check looks in; absent when there is none.
        std::function<std::optional<QString>()> resourcesFolder;
        /// The blocking managed install; runs away from the main thread.
        std::function<bool()> installManagedTmux;

        /// The real probe, resource folder and install.
        static Services live();
    };

    static constexpr auto kDetectionCacheKey =
        "com.bremaldoun.vaskel-status.envProvisioner.detectedComponentsCache";
    static constexpr auto kAgentSetupDeferredKey = "onboarding.agentSetupDeferred";
    /// A cache entry at least this old is not used.
    static constexpr std::chrono::seconds kDetectionCacheMaxAge{86'400};
    /// How long one `which` of the probe may run.
    static constexpr std::chrono::milliseconds kWhichTimeout{2'000};
    static constexpr auto kInstallCommand = "install-managed-tmux";

    static constexpr auto kIsolatedMessage =
        "Environment setup is disabled: this is an isolated instance.";
    static constexpr auto kNotIncludedMessage =
        "The terminal engine is not included in this build. Install a current signed release.";
    static constexpr auto kSetupFailedMessage =
        "Terminal engine setup failed. Retry with a current signed release.";

    /// The process-wide store, created on first use with the instance's defaults store.
    static EnvProvisionerManager *shared();

    /// Reads the deferral flag from `defaults` once.
    explicit EnvProvisionerManager(std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                   Services services = Services::live(), QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    QStringList log() const { return m_log; }
    QList<StepStatus> steps() const { return m_steps; }
    ComponentState homebrewState() const { return m_homebrewState; }
    ComponentState tmuxState() const { return m_tmuxState; }
    ComponentState starshipState() const { return m_starshipState; }
    ComponentState fishState() const { return m_fishState; }
    ComponentState ghosttyState() const { return m_ghosttyState; }
    bool agentSetupDeferred() const { return m_agentSetupDeferred; }

    /// The single undone "tmux" step.
    static QList<StepStatus> initialSteps();

    /// Nothing while agent setup is deferred; otherwise an unforced refresh in the Idle phase.
    void refreshIfIdle();
    /// Re-detects the components: unforced, from a fresh cache entry, and not at all while
    /// Verifying, Confirming or Running; forced, always with a new probe.
    void refresh(bool force);
    /// Starts the managed install when, and only when, the phase is Confirming.
    void start();

    /// Runs the probe away from the main thread; cannot fail.
    QCoro::Task<DetectedComponents> detectComponentState();
    /// The blocking probe of the real system. Any thread.
    static DetectedComponents probeComponents();

    /// Idle phase, empty log, initial steps; component states stay.
    void resetRun();
    void apply(const DetectedComponents &components);
    /// The cached components when an entry younger than `kDetectionCacheMaxAge` (or dated in the
    /// future) reads; absent otherwise.
    std::optional<DetectedComponents> loadCachedDetection() const;
    /// Writes an entry stamped now.
    void storeCachedDetection(const DetectedComponents &components);

    /// "tmux-linux-<arch>.json", arch x64 or arm64 for this machine.
    static QString tmuxDescriptorFileName();
    /// The console's resource folder, <executable folder>/../libexec/nelvar; absent when it is
    /// not a folder. Any thread.
    static std::optional<QString> resourcesFolder();
    /// Whether the descriptor file exists in `resources`; its content is not read. Any thread.
    static bool tmuxDescriptorInResources();
    static bool tmuxDescriptorInResources(const std::optional<QString> &resources);
    /// Hands the descriptor in `resources` to the daemon's "install-managed-tmux" command and
    /// waits for it without a time-out; true when it exited with status 0. Keeps no state: any
    /// thread, blocking.
    static bool installManagedTmux();
    static bool installManagedTmux(const std::optional<QString> &resources);

signals:
    void phaseChanged();
    void logChanged();
    void stepsChanged();
    void homebrewStateChanged();
    void tmuxStateChanged();
    void starshipStateChanged();
    void fishStateChanged();
    void ghosttyStateChanged();

private:
    void finishDetection(const DetectedComponents &components);
    void finishInstall(bool installed);

    void setPhase(const Phase &phase);
    void setLog(const QStringList &log);
    void setSteps(const QList<StepStatus> &steps);
    void setComponentState(ComponentState &field, ComponentState state,
                           void (EnvProvisionerManager::*notify)());

    std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    Services m_services;
    Phase m_phase;
    QStringList m_log;
    QList<StepStatus> m_steps;
    ComponentState m_homebrewState = ComponentState::WillInstall;
    ComponentState m_tmuxState = ComponentState::WillInstall;
    ComponentState m_starshipState = ComponentState::WillInstall;
    ComponentState m_fishState = ComponentState::WillInstall;
    ComponentState m_ghosttyState = ComponentState::WillInstall;
    bool m_agentSetupDeferred = false;
};

} // namespace VaskelDesktop
