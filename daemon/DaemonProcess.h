#pragma once

#include "CommandRegistry.h"
#include "DaemonContext.h"
#include "DaemonInstance.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

#include <expected>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace Daemon {

class ControlServer;

/// Why a daemon did not start.
struct StartFailure
{
    /// True when a daemon of the same data home is already running.
    bool alreadyRunning = false;
    QString description;
};

/// One running daemon of a data home: holds the instance lock, serves the control socket and
/// keeps the pid file. Main thread only.
class DaemonProcess : public QObject
{
    Q_OBJECT

public:
    /// Fills the registry once the context is in place; runs inside `start`.
    using Registration = std::function<void(CommandRegistry &registry, DaemonContext &context)>;

    /// Makes the daemon folder private (0700), takes the instance lock, registers the
    /// commands, listens on the socket and writes the pid file. Fails, leaving nothing of
    /// its own behind, when another daemon holds the lock or any step fails.
    static std::expected<std::unique_ptr<DaemonProcess>, StartFailure>
    start(DaemonContext context, const Registration &registration);

    ~DaemonProcess() override;

    /// Closes the socket and its connections, lets the work in flight finish (for at most
    /// `kDrainLimit`), removes the pid file and lets go of the lock, then emits `stopped`.
    /// tmux and its sessions are left alone. Idempotent.
    void stop();

    /// How long a stopping daemon waits for its work in flight; less than `daemon stop`
    /// waits for it to go.
    static constexpr std::chrono::milliseconds kDrainLimit{5000};

    /// Stops on SIGTERM or SIGINT of the process, and survives SIGPIPE (one daemon per
    /// process).
    void stopOnSignals();

    const DaemonContext &context() const { return m_context; }
    const CommandRegistry &registry() const { return m_registry; }
    bool isRunning() const { return m_running; }
    /// Stopping: the socket is closed and the work in flight is finishing.
    bool isStopping() const { return m_drain.isActive(); }

signals:
    void stopped();

private:
    explicit DaemonProcess(DaemonContext context, InstanceLock lock);
    /// Ends the stop once nothing is in flight any more or the drain ran out of time.
    void finishStop();

    DaemonContext m_context;
    CommandRegistry m_registry;
    InstanceLock m_lock;
    ControlServer *m_server = nullptr;
    QSocketNotifier *m_signalNotifier = nullptr;
    bool m_running = false;
    /// Turns while a stop waits for the work in flight.
    QTimer m_drain;
    QDeadlineTimer m_drainDeadline;
};

} // namespace Daemon
