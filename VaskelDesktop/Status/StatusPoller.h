#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

class RelayLatencyMonitor;

/// A pane that needs Full Disk Access, as "fda-needed.json" in the data home tells it.
struct FdaNeededMarker
{
    QString paneId;
    QString path;
    double ts = 0;

    /// Absent when the JSON is invalid or a key is missing or of the wrong type.
    static std::optional<FdaNeededMarker> decode(const QByteArray &json);

    friend bool operator==(const FdaNeededMarker &, const FdaNeededMarker &) = default;
};

/// The application's model of the local daemon's state. One instance, owned by the application;
/// main thread only. Each published property emits its NOTIFY only on a real change.
class StatusPoller : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isActivelyServing READ isActivelyServing NOTIFY isActivelyServingChanged)
    Q_PROPERTY(bool isPaired READ isPaired NOTIFY isPairedChanged)
    Q_PROPERTY(QStringList permissionLostOnUpdate READ permissionLostOnUpdate NOTIFY
                   permissionLostOnUpdateChanged)
    Q_PROPERTY(bool fdaNeeded READ hasFdaNeeded NOTIFY fdaNeededChanged)

public:
    /// A ping of the daemon: true when it answered.
    using Ping = std::function<QCoro::Task<bool>()>;
    /// The shared daemon operation (provisioning or restart): true when it succeeded.
    using DaemonOperation = std::function<QCoro::Task<bool>()>;

    /// The time-out of one daemon ping.
    static constexpr std::chrono::milliseconds kPingTimeout{1500};

    /// A poller that knows nothing yet: every flag false, no markers.
    explicit StatusPoller(QObject *parent = nullptr);
    ~StatusPoller() override;

    bool isRunning() const { return m_isRunning; }
    bool isActivelyServing() const { return m_isActivelyServing; }
    bool isPaired() const { return m_isPaired; }
    /// The permissions an update lost, in the marker's order; empty without a marker.
    QStringList permissionLostOnUpdate() const { return m_permissionLostOnUpdate; }
    std::optional<FdaNeededMarker> fdaNeeded() const { return m_fdaNeeded; }
    bool hasFdaNeeded() const { return m_fdaNeeded.has_value(); }

    /// The relay latency monitor of this poller; lives as long as the poller.
    RelayLatencyMonitor *latencyMonitor() const { return m_latencyMonitor; }

    /// Re-reads the permission-loss marker, then the Full Disk Access marker, of the data home
    /// and publishes each one that changed. A missing or unreadable file reads as no marker.
    void refreshPermissionMarkers();
    /// As above, in `dataHome` (by default the data home of the process environment).
    void refreshPermissionMarkers(const QString &dataHome);

    /// Pings the daemon on the default control socket (1.5 s); when that fails, runs the shared
    /// daemon operation (concurrent callers join the running one) and, on its success, pings
    /// once more. The outcome shows only in `isRunning`. Never throws.
    QCoro::Task<> pingDaemon();

    /// Test hook: called instead of the control-socket ping.
    void setPingOverride(Ping ping);
    /// Replaces the daemon operation; by default it reports "not available" (false).
    void setDaemonOperation(DaemonOperation operation);

signals:
    void isRunningChanged(bool running);
    void isActivelyServingChanged(bool serving);
    void isPairedChanged(bool paired);
    void permissionLostOnUpdateChanged(const QStringList &lost);
    void fdaNeededChanged();

protected:
    /// Publishes what a status source learned; emits only for the fields that changed.
    void setRunning(bool running);
    void setActivelyServing(bool serving);
    void setPaired(bool paired);

private:
    QCoro::Task<bool> ping();
    QCoro::Task<bool> runDaemonOperation();

    bool m_isRunning = false;
    bool m_isActivelyServing = false;
    bool m_isPaired = false;
    QStringList m_permissionLostOnUpdate;
    std::optional<FdaNeededMarker> m_fdaNeeded;
    RelayLatencyMonitor *m_latencyMonitor;
    Ping m_pingOverride;
    DaemonOperation m_daemonOperation;
    /// The daemon operation in flight, which later callers join.
    std::optional<QFuture<bool>> m_operation;
};

/// The control token of this process: "CONTROL_TOKEN" exactly as set (empty included), or
/// absent when it is unset.
std::optional<QString> controlTokenFromEnvironment();

/// Appends the staged-build smoke line to "daemon-provision.log" (in
/// `VASKEL_DESKTOP_PROVISION_LOG_DIR`, else `$XDG_STATE_HOME/Nelvar/logs`) for `dataHome`, and
/// logs that provisioning was skipped. A log that cannot be written is logged and ignored.
void recordBuildSmokeProvisioning(const QString &dataHome);

} // namespace VaskelDesktop
