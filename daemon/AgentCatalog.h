#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <expected>
#include <optional>

namespace Daemon {

/// One coding-agent kind the daemon can start.
struct AgentKind
{
    /// The lower-case identifier ("claude", "codex", …), also the pane's agent kind.
    QString id;
    QString displayName;
    /// The command looked up on PATH; empty for the shell, which is tmux's default shell.
    QString executable;
    /// Put before a goal on the command line; empty when the goal is the first argument.
    QStringList goalOption;
};

/// The agent kinds the daemon knows, whether each is installed (found on the daemon's PATH),
/// and which of them the user enabled: persisted in `<data home>/daemon/agents.json`. Until the
/// user chooses, the installed kinds count as enabled and the choice as unconfirmed.
class AgentCatalog
{
public:
    AgentCatalog(QString dataHome, QProcessEnvironment environment);

    /// Every known kind, in the order they are offered.
    static const QList<AgentKind> &kinds();
    static const AgentKind *find(const QString &id);
    /// The link's capability flags for the agent kinds a team can be made of: "agent.<id>" for
    /// every kind but the shell.
    static QJsonObject agentCapabilities();

    /// The absolute path of `kind`'s command; absent when it is not on PATH. The shell is the
    /// login shell ($SHELL) or /bin/sh.
    std::optional<QString> locate(const AgentKind &kind) const;
    /// One readiness record ("id", "status", "reason", …) for `id`, checked now.
    QJsonObject availability(const QString &id) const;

    /// The agent settings: "agents", "enabledAgents", "agentsConfirmed", "agentsAvailability".
    QJsonObject settings() const;
    /// Stores the enabled kinds (duplicates dropped, order kept); the error text for an unknown
    /// kind or a failed write, and nothing is changed then.
    std::optional<QString> setEnabled(const QStringList &enabled, bool confirmed);

private:
    QString filePath() const;

    QString m_dataHome;
    QProcessEnvironment m_environment;
};

} // namespace Daemon
