#include "CrewGroups.h"

#include "CrewCreate.h"
#include "TerminalAttachRegistry.h"
#include "Tmux.h"
#include "TmuxPanes.h"
#include "TmuxSpawn.h"

#include <BrivaneCore/JsonFields.h>

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace Daemon::CrewGroups {

namespace {

Q_LOGGING_CATEGORY(lcGroups, "vaskel.daemon.crew.groups")

using ControlPlaneCore::PaneEntry;

/// The most panes one request adds to a group.
constexpr qint64 kMaxAddedPanes = 8;

CommandOutcome refused(const QString &text, const QString &code)
{
    return CommandOutcome::ok(CrewActionAck::refused(text, code).toJson());
}

QString sizeRule()
{
    return u"an agent group has 2, 4, 6 or 8 panes"_s;
}

/// The spawn of one group pane of `kindId`, or why it cannot start.
std::expected<SpawnRequest, QString> groupSpawn(const CrewState &state, const QString &kindId)
{
    const AgentKind *kind = AgentCatalog::find(kindId);
    if (!kind || kind->executable.isEmpty())
        return std::unexpected(u"unknown agent kind: "_s + kindId);
    const std::optional<QString> executable = state.agents.locate(*kind);
    if (!executable) {
        return std::unexpected(kind->displayName + u" is not installed: no \""_s +
                               kind->executable + u"\" on PATH"_s);
    }
    SpawnRequest spawn{kind->id, state.home, {*executable}, kind->id};
    spawn.remainOnExit = true;
    return spawn;
}

/// The crews of the registry that hold one of `panes`; the first one's project.
std::optional<QString> teamOf(const QString &dataHome, const QList<PaneEntry> &panes)
{
    const auto crews = registryCrews(dataHome);
    for (const PaneEntry &pane : panes) {
        if (!pane.crewId)
            continue;
        if (!crews)
            return pane.crewProject.value_or(*pane.crewId);
        for (const auto &crew : *crews) {
            if (crew.crewId == *pane.crewId)
                return crew.project;
        }
    }
    return std::nullopt;
}

QCoro::Task<std::expected<QList<PaneEntry>, QString>> windowPanes(std::shared_ptr<Tmux> tmux,
                                                                  QString windowId)
{
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*tmux);
    const auto panes = co_await listing;
    if (!panes)
        co_return std::unexpected(panes.error());
    QList<PaneEntry> window;
    for (const PaneEntry &pane : *panes) {
        if (pane.windowId == windowId)
            window.append(pane);
    }
    co_return window;
}

/// Splits `count` panes of `spawn` beside `besidePane`; the ids of those that started.
QCoro::Task<QStringList> splitPanes(std::shared_ptr<Tmux> tmux, QString besidePane,
                                    SpawnRequest spawn, qint64 count)
{
    QStringList started;
    for (qint64 i = 0; i < count; ++i) {
        const QCoro::Task<std::expected<QString, QString>> splitting =
            splitPane(tmux, besidePane, spawn);
        const auto pane = co_await splitting;
        if (pane)
            started.append(*pane);
        else
            qCWarning(lcGroups).noquote() << "a group pane did not start:" << pane.error();
    }
    co_return started;
}

CrewActionAck startedAck(qsizetype started, qint64 asked)
{
    CrewActionAck ack;
    ack.ok = true;
    ack.partial = started < asked;
    ack.startupState = *ack.partial ? u"partial"_s : u"started"_s;
    return ack;
}

} // namespace

bool isGroupSize(qint64 panes)
{
    return panes == 2 || panes == 4 || panes == 6 || panes == 8;
}

QCoro::Task<CommandOutcome> create(CrewStatePtr state, QJsonObject args)
{
    const std::optional<qint64> count = BrivaneCore::jsonInteger(args.value("count"_L1));
    if (!count || !isGroupSize(*count))
        co_return refused(sizeRule(), u"invalid_group_size"_s);
    auto spawn = groupSpawn(*state, args.value("model"_L1).toString());
    if (!spawn)
        co_return refused(spawn.error(), u"agent_not_installed"_s);
    const QJsonValue name = args.value("windowName"_L1);
    // A blank name is no name: the window is named after the agent kind.
    if (!name.isUndefined() && !name.isNull() && !name.toString(u"x"_s).trimmed().isEmpty()) {
        if (!name.isString())
            co_return refused(u"windowName must be a string"_s, u"invalid_request"_s);
        if (const auto refusal = projectNameRefusal(name.toString()))
            co_return refused(QString(*refusal).replace(u"project"_s, u"windowName"_s),
                              u"invalid_request"_s);
        spawn->windowName = name.toString().trimmed();
    }
    const QCoro::Task<std::expected<QString, QString>> spawning = spawnPane(state->tmux, *spawn);
    const auto first = co_await spawning;
    if (!first)
        co_return refused(first.error(), u"tmux_failed"_s);
    const QCoro::Task<QStringList> splitting = splitPanes(state->tmux, *first, *spawn, *count - 1);
    const QStringList others = co_await splitting;
    qCInfo(lcGroups).noquote() << "made a group of" << others.size() + 1 << spawn->agentKind
                               << "from" << *first;
    co_return CommandOutcome::ok(startedAck(others.size() + 1, *count).toJson());
}

QCoro::Task<CommandOutcome> add(CrewStatePtr state, QJsonObject args)
{
    const QString windowId = args.value("windowId"_L1).toString();
    if (!isWindowId(windowId))
        co_return refused(u"invalid windowId: expected \"@\" and digits"_s, u"invalid_request"_s);
    const std::optional<qint64> count = BrivaneCore::jsonInteger(args.value("count"_L1));
    if (!count || *count < 1 || *count > kMaxAddedPanes) {
        co_return refused(u"count must be a whole number from 1 to %1"_s.arg(kMaxAddedPanes),
                          u"invalid_request"_s);
    }
    const auto spawn = groupSpawn(*state, args.value("model"_L1).toString());
    if (!spawn)
        co_return refused(spawn.error(), u"agent_not_installed"_s);
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing =
        windowPanes(state->tmux, windowId);
    const auto panes = co_await listing;
    if (!panes)
        co_return refused(panes.error(), u"tmux_failed"_s);
    if (panes->isEmpty())
        co_return refused(u"no window "_s + windowId, u"window_not_found"_s);
    if (const auto team = teamOf(state->dataHome, *panes)) {
        co_return refused(windowId + u" belongs to the agent team "_s + *team, u"team_window"_s);
    }
    const QCoro::Task<QStringList> splitting =
        splitPanes(state->tmux, panes->first().paneId, *spawn, *count);
    const QStringList started = co_await splitting;
    if (started.isEmpty())
        co_return refused(u"no pane started in "_s + windowId, u"tmux_failed"_s);
    co_return CommandOutcome::ok(startedAck(started.size(), *count).toJson());
}

QCoro::Task<CommandOutcome> rename(CrewStatePtr state, QJsonObject args)
{
    const auto answer = [](std::optional<QString> error) {
        QJsonObject reply{{"ok"_L1, !error}};
        if (error)
            reply.insert("error"_L1, *error);
        return CommandOutcome::ok(reply);
    };
    const QString paneId = args.value("paneId"_L1).toString();
    if (!isPaneId(paneId))
        co_return answer(u"invalid paneId: expected \"%\" and digits"_s);
    const QJsonValue name = args.value("name"_L1);
    if (!name.isString())
        co_return answer(u"name must be a string"_s);
    if (const auto refusal = projectNameRefusal(name.toString()))
        co_return answer(QString(*refusal).replace(u"project"_s, u"name"_s));
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing = listPanes(*state->tmux);
    const auto panes = co_await listing;
    if (!panes)
        co_return answer(panes.error());
    const auto pane = std::find_if(panes->cbegin(), panes->cend(),
                                   [&](const PaneEntry &each) { return each.paneId == paneId; });
    if (pane == panes->cend())
        co_return answer(u"no pane "_s + paneId);
    QList<PaneEntry> window;
    for (const PaneEntry &each : *panes) {
        if (each.windowId == pane->windowId)
            window.append(each);
    }
    if (const auto team = teamOf(state->dataHome, window))
        co_return answer(pane->windowId + u" belongs to the agent team "_s + *team);
    const QCoro::Task<TmuxResult> renaming = state->tmux->run(
        {u"rename-window"_s, u"-t"_s, paneId, Tmux::formatLiteral(name.toString().trimmed())});
    if (const TmuxResult renamed = co_await renaming; !renamed.ok())
        co_return answer(renamed.errorText());
    co_return answer(std::nullopt);
}

QCoro::Task<CommandOutcome> killWindow(std::shared_ptr<Tmux> tmux, QString dataHome,
                                       QString windowId)
{
    const QCoro::Task<std::expected<QList<PaneEntry>, QString>> listing =
        windowPanes(tmux, windowId);
    const auto panes = co_await listing;
    if (!panes)
        co_return CommandOutcome::fail(panes.error());
    if (panes->isEmpty())
        co_return CommandOutcome::fail(u"no window "_s + windowId);
    if (const auto team = teamOf(dataHome, *panes)) {
        co_return CommandOutcome::fail(windowId + u" belongs to the agent team "_s + *team +
                                       u"; remove the team instead"_s);
    }
    for (const PaneEntry &pane : *panes)
        TerminalAttachRegistry::noteRemoval(pane.paneId, u"pane_deleted"_s);
    const QCoro::Task<TmuxResult> killing = tmux->run({u"kill-window"_s, u"-t"_s, windowId});
    if (const TmuxResult killed = co_await killing; !killed.ok()) {
        for (const PaneEntry &pane : *panes)
            TerminalAttachRegistry::takeRemovalReason(pane.paneId);
        co_return CommandOutcome::fail(killed.errorText());
    }
    qCInfo(lcGroups).noquote() << "killed window" << windowId;
    co_return CommandOutcome::ok(
        QJsonObject{{"killed"_L1, "window"_L1}, {"windowId"_L1, windowId}});
}

} // namespace Daemon::CrewGroups
