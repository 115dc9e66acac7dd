#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace VaskelDesktop {

/// The autonomous-agent permission switch: at start-up it re-applies the agents' permission
/// settings when the user switched autonomous mode on. Main thread only.
class AgentPermissionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)

public:
    /// The autonomous-mode document, relative to the data home.
    static constexpr auto kModeDocument = "daemon/autonomous-agent-mode.json";

    /// A manager with nothing pending. The application uses `shared()`; tests make their own.
    explicit AgentPermissionManager(QObject *parent = nullptr);

    /// The process-wide manager, created on first use.
    static AgentPermissionManager &shared();

    /// True while a re-application pass is pending or running.
    bool isUpdating() const { return m_pendingOperations > 0; }
    /// Passes scheduled and not yet finished.
    int pendingOperations() const { return m_pendingOperations; }

    /// When the stored mode is on, runs one re-application pass and returns once it has
    /// finished; otherwise returns at once. Never throws.
    QCoro::Task<> reconcile();

    /// Whether the autonomous-mode document under `dataHome` switches the mode on: a version 1
    /// document with a Boolean "enabled", a numeric "updatedAtMs" and a numeric consent time.
    /// Anything missing, unreadable or malformed reads as off.
    static bool storedModeIsEnabled(const QString &dataHome);

signals:
    void isUpdatingChanged(bool updating);

private:
    void addPendingOperations(int delta);

    int m_pendingOperations = 0;
};

} // namespace VaskelDesktop
