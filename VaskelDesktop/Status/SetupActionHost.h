#pragma once

#include <Machines/MachineTarget.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <optional>

namespace VaskelDesktop {

class AccountPrefsClient;

/// What the setup actions (agent root, located agent tool, Accessibility request) read and
/// change of the status poller. The poller implements it and keeps the published properties;
/// the actions compute and store through it. Every member is called on the main thread only.
class SetupActionHost
{
public:
    virtual ~SetupActionHost() = default;

    /// The resolved data home, where "agent-root" and "agent-cli.json" live.
    virtual QString dataHome() const = 0;
    /// The poller's error alert.
    virtual void showErrorAlert(const QString &message) = 0;
    /// The setup preflight (tmux, agent tool, running agent).
    virtual void runPreflight(bool force, const QDateTime &now) = 0;

    /// The published agent root; absent when none is chosen.
    virtual std::optional<QString> agentRootPath() const = 0;
    /// Publishes the agent root (absent included); announces only a real change.
    virtual void setAgentRootPath(const std::optional<QString> &path) = 0;
    /// The machine the console is looking at.
    virtual MachineTarget activeMachineTarget() const = 0;
    /// The relay account client; null while there is none (counts as not signed in).
    virtual AccountPrefsClient *relayAccountClient() = 0;

    /// Whether the last status poll found the daemon running.
    virtual bool isRunning() const = 0;
    /// Starts the daemon without waiting for it.
    virtual void startDaemon() = 0;
    /// The daemon process's age in seconds; absent when unknown.
    virtual QCoro::Task<std::optional<double>> daemonProcessAgeSeconds() = 0;
    /// Publishes whether the last Accessibility request failed.
    virtual void setAccessibilityRequestFailed(bool failed) = 0;
};

} // namespace VaskelDesktop
