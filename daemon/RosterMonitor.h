#pragma once

#include <ControlPlaneCore/PaneEntry.h>

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace Daemon {

class StreamReply;
class Tmux;
class TmuxControlClient;

/// The pane roster behind every "watch" stream. While at least one watcher is open it keeps a
/// control client on the current tmux server; each notification that can change the roster
/// (windows and panes coming and going, renames, layout changes, and a subscription tmux checks
/// every second for titles, commands and folders) leads to one new listing, at most every
/// `kCoalesce`. A listing that differs from the last one goes to every watcher as
/// {"type": "snapshot", "panes": […]}; a new watcher gets the current roster at once. When tmux
/// goes away the roster is empty, and the client comes back with growing waits (up to
/// `kRetryCap`) once tmux runs again. Main thread only.
class RosterMonitor : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCoalesce{100};
    static constexpr std::chrono::milliseconds kRetryFirst{100};
    static constexpr std::chrono::milliseconds kRetryCap{2000};

    explicit RosterMonitor(std::shared_ptr<Tmux> tmux, QObject *parent = nullptr);
    ~RosterMonitor() override;

    /// Streams the roster to `reply` until it closes: at once when a roster is known, else
    /// as soon as the first listing ends.
    void addWatcher(std::shared_ptr<StreamReply> reply);

    int watcherCount() const { return int(m_watchers.size()); }
    /// The roster last listed; absent while nobody watches or before the first listing.
    const std::optional<QList<ControlPlaneCore::PaneEntry>> &roster() const { return m_roster; }
    /// Whether the control client is attached right now.
    bool isAttached() const;

    /// The event of one snapshot.
    static QJsonObject snapshotEvent(const QList<ControlPlaneCore::PaneEntry> &panes);
    /// The tmux format of the roster subscription: ids and numbers as they are, free texts only
    /// by their length, since tmux writes the value unescaped and a folder name may hold a line
    /// break.
    static QString subscriptionFormat();

signals:
    /// A listing gave a roster other than the last one (also the first one).
    void rosterChanged();

private:
    void start();
    void stop();
    void connectClient();
    void clientFinished();
    void scheduleListing();
    void runListing();
    QCoro::Task<> list();
    void publish(QList<ControlPlaneCore::PaneEntry> panes);
    void removeWatcher(StreamReply *reply);

    std::shared_ptr<Tmux> m_tmux;
    std::vector<std::shared_ptr<StreamReply>> m_watchers;
    /// Watchers still waiting for their first snapshot.
    std::vector<StreamReply *> m_unserved;
    TmuxControlClient *m_client = nullptr;
    bool m_clientAttached = false;
    std::optional<QList<ControlPlaneCore::PaneEntry>> m_roster;
    QTimer m_listTimer;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_retryDelay = kRetryFirst;
    std::chrono::steady_clock::time_point m_lastListing;
    bool m_listing = false;
    bool m_listAgain = false;
    /// Changes with every start and stop, so a listing of an earlier run is not published.
    quint64 m_run = 0;
};

} // namespace Daemon
