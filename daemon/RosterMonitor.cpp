#include "RosterMonitor.h"

#include "CommandRegistry.h"
#include "Tmux.h"
#include "TmuxControlClient.h"
#include "TmuxPanes.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcRoster, "vaskel.daemon.roster")

using Clock = std::chrono::steady_clock;

// Notifications after which the roster may differ. Pane output and client events are not
// among them.
bool changesRoster(const QByteArray &name)
{
    static const QList<QByteArray> names{
        "window-add",          "window-close",
        "unlinked-window-add", "unlinked-window-close",
        "window-renamed",      "unlinked-window-renamed",
        "layout-change",       "window-pane-changed",
        "sessions-changed",    "session-changed",
        "session-renamed",     "session-window-changed",
        "pane-mode-changed",   "subscription-changed",
    };
    return names.contains(name);
}

} // namespace

RosterMonitor::RosterMonitor(std::shared_ptr<Tmux> tmux, QObject *parent)
    : QObject(parent), m_tmux(std::move(tmux))
{
    m_listTimer.setSingleShot(true);
    connect(&m_listTimer, &QTimer::timeout, this, &RosterMonitor::runListing);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &RosterMonitor::connectClient);
    connect(m_tmux.get(), &Tmux::sourceChanged, this, [this] {
        if (m_watchers.empty())
            return;
        // Another server: its roster replaces the old one for every watcher.
        stop();
        start();
    });
}

RosterMonitor::~RosterMonitor() = default;

QJsonObject RosterMonitor::snapshotEvent(const QList<ControlPlaneCore::PaneEntry> &panes)
{
    QJsonArray rows;
    for (const ControlPlaneCore::PaneEntry &pane : panes)
        rows.append(pane.toJson());
    return {{u"type"_s, u"snapshot"_s}, {u"panes"_s, rows}};
}

QString RosterMonitor::subscriptionFormat()
{
    const QString agent = QLatin1StringView(kAgentKindOption);
    const QString registered = QLatin1StringView(kRegisteredAtOption);
    return u"#{S:#{W:#{P:#{pane_id}|#{window_id}|#{window_index}|#{pane_index}|#{pane_width}|"
           u"#{pane_dead}|#{n:session_name}|#{n:window_name}|#{n:pane_title}|"
           u"#{n:pane_current_command}|#{n:pane_current_path}|#{n:"_s +
           agent + u"}|#{n:"_s + registered + u"} }}}"_s;
}

bool RosterMonitor::isAttached() const
{
    return m_client && m_client->state() == TmuxControlClient::State::Attached;
}

void RosterMonitor::addWatcher(std::shared_ptr<StreamReply> reply)
{
    if (!reply || !reply->isOpen())
        return;
    StreamReply *raw = reply.get();
    m_watchers.push_back(std::move(reply));
    connect(raw, &StreamReply::closed, this, [this, raw] { removeWatcher(raw); });
    if (m_watchers.size() == 1)
        start();
    if (m_roster)
        raw->event(snapshotEvent(*m_roster));
    else
        m_unserved.push_back(raw);
}

void RosterMonitor::removeWatcher(StreamReply *reply)
{
    std::erase(m_unserved, reply);
    const auto removed =
        std::erase_if(m_watchers, [reply](const auto &watcher) { return watcher.get() == reply; });
    if (removed > 0 && m_watchers.empty())
        stop();
}

void RosterMonitor::start()
{
    ++m_run;
    m_retryDelay = kRetryFirst;
    connectClient();
    runListing();
}

void RosterMonitor::stop()
{
    ++m_run;
    m_listTimer.stop();
    m_retryTimer.stop();
    m_listing = false;
    m_listAgain = false;
    m_clientAttached = false;
    m_roster.reset();
    m_unserved.clear();
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater();
        m_client = nullptr;
    }
}

void RosterMonitor::connectClient()
{
    if (m_client)
        return;
    TmuxControlClient::Options options;
    options.program = m_tmux->program();
    options.serverArguments = m_tmux->serverArguments();
    // Any session will do: notifications and the subscription cover the whole server. The
    // client neither sizes windows nor receives pane output.
    options.clientArguments = {u"attach-session"_s, u"-f"_s, u"ignore-size,no-output"_s};
    options.environment = m_tmux->environment();
    m_client = new TmuxControlClient(options, this);

    connect(m_client, &TmuxControlClient::attached, this, [this] {
        m_clientAttached = true;
        m_retryDelay = kRetryFirst;
        m_client->send({u"refresh-client"_s, u"-B"_s, u"roster::"_s + subscriptionFormat()});
        scheduleListing();
    });
    connect(m_client, &TmuxControlClient::notification, this,
            [this](const QByteArray &name, const QByteArray &) {
                if (changesRoster(name))
                    scheduleListing();
            });
    connect(m_client, &TmuxControlClient::finished, this, &RosterMonitor::clientFinished);
    m_client->start();
}

void RosterMonitor::clientFinished()
{
    const bool wasAttached = m_clientAttached;
    m_clientAttached = false;
    if (m_client) {
        m_client->disconnect(this);
        m_client->deleteLater();
        m_client = nullptr;
    }
    // The server may be gone (its panes with it) or only the attached session: a listing
    // tells. Without a server the roster is already empty and stays so.
    if (wasAttached || !m_roster || !m_roster->isEmpty())
        scheduleListing();
    m_retryTimer.start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, kRetryCap);
}

void RosterMonitor::scheduleListing()
{
    if (m_listing) {
        m_listAgain = true;
        return;
    }
    if (m_listTimer.isActive())
        return;
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastListing);
    m_listTimer.start(std::max(kCoalesce - since, std::chrono::milliseconds(0)));
}

void RosterMonitor::runListing()
{
    if (m_listing) {
        m_listAgain = true;
        return;
    }
    m_listTimer.stop();
    m_listing = true;
    m_listAgain = false;
    m_lastListing = Clock::now();
    list();
}

QCoro::Task<> RosterMonitor::list()
{
    const QPointer self(this);
    const quint64 run = m_run;
    const std::shared_ptr<Tmux> tmux = m_tmux;
    const auto listing = listPanes(*tmux);
    const auto panes = co_await listing;
    if (!self || run != m_run)
        co_return; // stopped or restarted meanwhile
    m_listing = false;
    if (panes) {
        publish(*panes);
    } else {
        qCWarning(lcRoster) << "listing panes failed:" << panes.error();
        if (!m_roster)
            publish({});
    }
    if (m_listAgain)
        scheduleListing();
}

void RosterMonitor::publish(QList<ControlPlaneCore::PaneEntry> panes)
{
    const bool changed = !m_roster || *m_roster != panes;
    m_roster = std::move(panes);
    const QJsonObject event = snapshotEvent(*m_roster);
    const std::vector<StreamReply *> unserved = std::exchange(m_unserved, {});
    // A copy: a write may end a connection, which closes its watcher and edits the list.
    const std::vector<std::shared_ptr<StreamReply>> watchers = m_watchers;
    for (const std::shared_ptr<StreamReply> &watcher : watchers) {
        if (changed || std::ranges::find(unserved, watcher.get()) != unserved.end())
            watcher->event(event);
    }
    if (changed)
        emit rosterChanged();
}

} // namespace Daemon

#include "moc_RosterMonitor.cpp"
