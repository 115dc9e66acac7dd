/*
 * Lists the tmux windows that hold crew panes and deletes one of them on request. Each entry
 * carries an `expected` value made of the window's id, crew and panes, which the caller sends back
 * with the delete. deleteCrewWindow lists the windows afresh and goes ahead when that value still
 * matches, so a window that changed in the meantime is not killed on an outdated view. After the
 * kill, the crew's registry row is removed.
 */
#include "CrewWindows.h"

#include "CrewRegistryWriter.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxPanes.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;
using ControlPlaneCore::CrewWindowEntry;
using ControlPlaneCore::JSONValue;
using ControlPlaneCore::PaneEntry;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcCrewWindows, "vaskel.daemon.crew-windows")

/// What a removal must still find: the window's panes and its crew.
JSONValue expectedOf(const QString &windowId, const QStringList &paneIds, const QString &crewId)
{
    JSONValue::Array panes;
    for (const QString &paneId : paneIds)
        panes.push_back(paneId);
    return JSONValue::Object{{u"windowId"_s, windowId},
                             {u"crewId"_s, crewId},
                             {u"panes"_s, JSONValue(std::move(panes))}};
}

// A pane with no dead flag counts as alive. A plain shell has a kind too but is no agent.
bool isAgentPane(const PaneEntry &pane)
{
    return !pane.paneDead.value_or(false) && pane.agentKind && *pane.agentKind != u"shell"_s;
}

} // namespace

QList<CrewWindowEntry> crewWindows(const QString &source, const QList<PaneEntry> &panes,
                                   const QHash<QString, QString> &pids)
{
    // A QHash has no stable order, so `order` remembers the windows as the listing first names
    // them.
    QStringList order;
    QHash<QString, QList<PaneEntry>> byWindow;
    for (const PaneEntry &pane : panes) {
        // Must be asked before the next statement, whose operator[] creates the entry.
        if (!byWindow.contains(pane.windowId))
            order.append(pane.windowId);
        byWindow[pane.windowId].append(pane);
    }
    QList<CrewWindowEntry> windows;
    for (const QString &windowId : std::as_const(order)) {
        const QList<PaneEntry> &members = byWindow[windowId];
        // The first pane with a crew mark decides the window's crew and project. Windows without
        // such a pane are left out, which also makes it sound to dereference `crewId` further
        // down.
        const auto marked = std::find_if(members.begin(), members.end(),
                                         [](const PaneEntry &pane) { return pane.crewId; });
        if (marked == members.end())
            continue;
        CrewWindowEntry entry;
        entry.source = source;
        entry.windowId = windowId;
        entry.windowName = members.first().windowName;
        entry.crewId = marked->crewId;
        entry.project = marked->crewProject;
        QStringList paneIds;
        bool managerLive = false;
        // Unmarked panes of the window are listed and counted too, since killing the window ends
        // them as well. A pane missing from `pids` gets an empty process id.
        for (const PaneEntry &pane : members) {
            entry.panes.append({pane.paneId, pids.value(pane.paneId)});
            paneIds.append(pane.paneId);
            if (isAgentPane(pane))
                ++entry.liveAgentCount;
            if (pane.role == u"manager"_s && !pane.paneDead.value_or(false))
                managerLive = true;
        }
        // The manager alone decides the state: with two workers running and a dead manager, the
        // window is "orphaned" with a liveAgentCount of 2.
        entry.state = managerLive ? u"live"_s : u"orphaned"_s;
        entry.deleteMode = u"disband"_s;
        if (managerLive)
            entry.deleteReason = u"the crew's manager is running"_s;
        entry.expected = expectedOf(windowId, paneIds, *entry.crewId);
        windows.append(std::move(entry));
    }
    return windows;
}

QCoro::Task<std::expected<QList<CrewWindowEntry>, QString>>
listCrewWindows(std::shared_ptr<Tmux> tmux)
{
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*tmux);
    const std::expected<QList<PaneEntry>, QString> panes = co_await listing;
    if (!panes)
        co_return std::unexpected(panes.error());
    // Pane ids and process ids only: nothing in this output can shift the fields.
    const QCoro::Task<TmuxResult> asking =
        tmux->run({u"list-panes"_s, u"-a"_s, u"-F"_s, u"#{pane_id} #{pane_pid}"_s});
    const TmuxResult result = co_await asking;
    QHash<QString, QString> pids;
    // Process ids are an extra: if this call fails, the windows are still returned, with the ids
    // left empty.
    if (result.ok()) {
        for (const QByteArray &line : result.output.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // "%5 4711" gives two fields and is kept. The empty piece after the last newline gives
            // one and is skipped.
            if (fields.size() == 2)
                pids.insert(QString::fromLatin1(fields[0]), QString::fromLatin1(fields[1]));
        }
    }
    co_return crewWindows(tmux->source(), *panes, pids);
}

QCoro::Task<ControlPlaneCore::CrewWindowDeleteResult>
deleteCrewWindow(std::shared_ptr<Tmux> tmux, QString dataHome, QJsonObject args)
{
    using Result = ControlPlaneCore::CrewWindowDeleteResult;
    const QString source = args.value("source"_L1).toString();
    const QString windowId = args.value("windowId"_L1).toString();
    const auto expected = JSONValue::fromJson(args.value("expected"_L1));
    // `source` is checked for its type, not for being empty; whether it names this server is
    // settled by the next check.
    if (!args.value("source"_L1).isString() || !isWindowId(windowId) || !expected ||
        expected->isNull())
        co_return Result{false, u"source, windowId and expected are required"_s};
    if (source != tmux->source())
        co_return Result{false, u"the window is on another tmux server"_s};
    // Listed again now rather than relying on what the caller saw.
    const QCoro::Task<std::expected<QList<CrewWindowEntry>, QString>> listing =
        listCrewWindows(tmux);
    const auto windows = co_await listing;
    if (!windows)
        co_return Result{false, windows.error()};
    const auto window = std::find_if(windows->begin(), windows->end(),
                                     [&](const CrewWindowEntry &e) { return e.windowId == windowId; });
    if (window == windows->end())
        co_return Result{false, u"not a crew window: "_s + windowId};
    // A pane added or closed since the listing changes this value and stops the delete. Process
    // ids are not part of it, so an agent restarted in the same pane does not.
    if (window->expected != *expected)
        co_return Result{false, u"the window changed since it was listed"_s};
    // The viewers of the window's panes are told their team went, not that the panes exited.
    QStringList paneIds;
    for (const CrewWindowEntry::Pane &pane : std::as_const(window->panes))
        paneIds.append(pane.paneId);
    TerminalAttachRegistry::noteTeamRemoval(paneIds);
    const QCoro::Task<TmuxResult> killing = tmux->run({u"kill-window"_s, u"-t"_s, windowId});
    const TmuxResult killed = co_await killing;
    // The window is still there, so the notes are taken back; otherwise a later, ordinary exit of
    // one of its panes would be reported as the team's removal.
    if (!killed.ok()) {
        for (const QString &paneId : std::as_const(paneIds))
            TerminalAttachRegistry::takeRemovalReason(paneId);
        co_return Result{false, killed.errorText()};
    }
    // The window is already gone, so a registry failure is logged and the answer remains a
    // success.
    if (const auto removed = CrewRegistryWriter::remove(dataHome, *window->crewId); !removed)
        qCWarning(lcCrewWindows).noquote() << removed.error();
    qCInfo(lcCrewWindows).noquote() << "removed crew window" << windowId << "of" << *window->crewId;
    co_return Result{true, std::nullopt};
}

} // namespace Daemon
