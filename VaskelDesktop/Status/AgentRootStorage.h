#pragma once

#include "SetupFileError.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace VaskelDesktop {

class SetupActionHost;

/// The agent root: the project folder chosen for the agents on this computer. Kept as the
/// one-line file "agent-root" in the data home, published through the host's `agentRootPath`,
/// and stored in the account's preferences while a remote machine is the active target. File
/// work runs on the agent-root queue; everything else on the main thread. The poller owns it
/// as a child: once it is gone, queued results are dropped.
class AgentRootStorage : public QObject
{
    Q_OBJECT

public:
    static constexpr auto kFileName = "agent-root";
    /// Written to standard output, followed by the error, when the relay refuses the value.
    static constexpr auto kPublishFailedPrefix =
        "[agent-root] publish to /api/account/prefs failed: ";

    /// `host` must outlive this object.
    explicit AgentRootStorage(SetupActionHost &host, QObject *parent = nullptr);

    /// Replaces where the publish failure line goes (standard output by default).
    void setWriteLine(std::function<void(const QString &line)> writeLine);

    bool readingAgentRoot() const { return m_readingAgentRoot; }
    /// The value the relay last accepted in this process; absent at start.
    std::optional<QString> lastPublishedAgentRoot() const { return m_lastPublished; }

    /// Reads the file on the queue and applies it. Does nothing while a reload is under way.
    /// The task ends once the value is applied (or at once when nothing was started).
    QCoro::Task<> reloadAgentRoot();
    /// Writes `path` and a line feed atomically to "<data home>/agent-root" on the queue,
    /// creating the data home when needed, then applies it. A failed write leaves the previous
    /// file and the published value as they were and shows the error alert.
    QCoro::Task<> saveAgentRoot(QString path);
    /// Publishes `value` when it differs from the host's, then runs the publish check.
    void applyAgentRoot(const std::optional<QString> &value);
    /// Sends the agent root to the account's preferences when a remote machine is the active
    /// target, the path is not empty, the relay client is signed in and this value was not
    /// accepted before. The task ends when the put has ended (at once when none is made).
    QCoro::Task<> publishAgentRootIfNeeded();

    /// The trimmed content of the agent-root file at `path`; absent when it is missing,
    /// unreadable, not UTF-8 or blank. Blocking.
    static std::optional<QString> readAgentRootFile(const QString &path);
    /// Creates `dataHome` (an error there is only the write's to report) and writes `path` and
    /// "\n" to its agent-root file atomically. Blocking.
    static SetupFileResult<void> writeAgentRootFile(const QString &dataHome, const QString &path);

private:
    SetupActionHost &m_host;
    std::function<void(const QString &line)> m_writeLine;
    bool m_readingAgentRoot = false;
    std::optional<QString> m_lastPublished;
};

} // namespace VaskelDesktop
