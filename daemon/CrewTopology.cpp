/*
 * Spreads the crews' panes over tmux windows according to a stored layout and keeps that layout in
 * a small JSON file. A request is validated, then apply marks the file as transitioning, plan
 * works out the wanted windows from the registry and the live panes, and arrange moves the panes
 * with tmux commands. The file is marked done after all moves succeeded, so an interrupted change
 * stays visible and can be repeated. The word "topology" in the shared `changing` set keeps two
 * changes from running at once.
 */
#include "CrewTopology.h"

#include "JsonStateFile.h"
#include "Tmux.h"
#include "TmuxPanes.h"

#include <BrivaneCore/JsonFields.h>

#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace Daemon::CrewTopology {

namespace {

Q_LOGGING_CATEGORY(lcTopology, "vaskel.daemon.crew.topology")

constexpr auto kPerTeam = "per-team";
// Serves both as the stored mode and as the name of the managers' window.
constexpr auto kCommandRoom = "command-room";

// The defaults hold when nothing usable is stored.
struct Layout
{
    QString mode = QString::fromLatin1(kPerTeam);
    int windowCap = kDefaultWindowCap;
    bool transitioning = false;
};

QString filePath(const QString &dataHome)
{
    return dataHome + u"/daemon/topology.json"_s;
}

// Reads each field on its own, so one bad value does not spoil the others. An unknown mode stays
// "per-team", and a cap outside 2 to 100, such as 1 or 101, becomes the default 4. The cap
// returned is therefore in range, which addCapped depends on.
Layout readLayout(const QString &dataHome)
{
    const QJsonObject stored = JsonStateFile::read(filePath(dataHome)).value_or(QJsonObject());
    Layout layout;
    const QString mode = stored.value("mode"_L1).toString();
    if (mode == QLatin1StringView(kCommandRoom))
        layout.mode = mode;
    const int cap = stored.value("windowCap"_L1).toInt(kDefaultWindowCap);
    if (cap >= kMinWindowCap && cap <= kMaxWindowCap)
        layout.windowCap = cap;
    layout.transitioning = stored.value("transitioning"_L1).toBool(false);
    return layout;
}

// Returns the error, or nullopt once the file is written.
std::optional<QString> writeLayout(const QString &dataHome, const Layout &layout)
{
    return JsonStateFile::write(filePath(dataHome),
                                QJsonObject{{"mode"_L1, layout.mode},
                                            {"windowCap"_L1, layout.windowCap},
                                            {"transitioning"_L1, layout.transitioning}});
}

QJsonObject statusJson(const Layout &layout)
{
    return QJsonObject{{"mode"_L1, layout.mode},
                       {"windowCap"_L1, layout.windowCap},
                       {"transitioning"_L1, layout.transitioning}};
}

QJsonObject refusal(const QString &reason)
{
    return QJsonObject{{"ok"_L1, false}, {"reason"_L1, reason}};
}

// Cuts `panes` into windows of at most `cap`. Ten panes with a cap of 4 start at 0, 4 and 8 and
// give "name" with 4, "name 2" with 4 and "name 3" with 2. No panes give no window, so arrange can
// take the first pane of each. `cap` must be above zero, or the loop would not advance.
void addCapped(QList<PlannedWindow> &windows, const QString &name, const QStringList &panes,
               int cap)
{
    for (qsizetype start = 0, part = 1; start < panes.size(); start += cap, ++part) {
        windows.append(
            {part == 1 ? name : name + u' ' + QString::number(part), panes.mid(start, cap)});
    }
}

/// Moves the panes of `windows` into place: each window's first pane gets a window of its own
/// (broken out of a shared one, or its window renamed), then the others join it.
QCoro::Task<std::optional<QString>> arrange(std::shared_ptr<Tmux> tmux,
                                            QList<PlannedWindow> windows)
{
    // The panes are listed anew for each window, because the moves made for the one before have
    // changed which panes share a window.
    for (const PlannedWindow &window : std::as_const(windows)) {
        const QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> listing =
            listPanes(*tmux);
        const auto panes = co_await listing;
        if (!panes)
            co_return panes.error();
        QHash<QString, QString> windowOf;
        QHash<QString, int> paneCount;
        for (const auto &pane : *panes) {
            windowOf.insert(pane.paneId, pane.windowId);
            ++paneCount[pane.windowId];
        }
        const QString first = window.panes.first();
        QList<QStringList> commands;
        // A pane that shares its window is broken out into a new one; a pane already alone keeps
        // its window, which is renamed. Either way `first` is now alone, so after the joins the
        // window holds the planned panes and no others. -d keeps the focus where the user has it.
        if (paneCount.value(windowOf.value(first)) > 1) {
            commands.append({u"break-pane"_s, u"-d"_s, u"-s"_s, first, u"-n"_s,
                             Tmux::formatLiteral(window.name)});
        } else {
            commands.append({u"rename-window"_s, u"-t"_s, first, Tmux::formatLiteral(window.name)});
        }
        for (const QString &pane : window.panes.mid(1)) {
            // Room for one more pane first, as a split makes it.
            commands.append({u"select-layout"_s, u"-t"_s, first, u"tiled"_s});
            commands.append({u"join-pane"_s, u"-d"_s, u"-s"_s, pane, u"-t"_s, first});
        }
        // Evens out the sizes once more after the last join.
        commands.append({u"select-layout"_s, u"-t"_s, first, u"tiled"_s});
        // Stops at the first command that fails and puts its name before the error, as in
        // "join-pane: ...". Moves already made stay.
        for (const QStringList &command : std::as_const(commands)) {
            const QCoro::Task<TmuxResult> running = tmux->run(command);
            if (const TmuxResult result = co_await running; !result.ok())
                co_return command.first() + u": "_s + result.errorText();
        }
    }
    co_return std::nullopt;
}

} // namespace

// With a cap of 4, a crew of a manager and five workers gets windows of 4 and 2 panes in
// "per-team". In "command-room" its workers fill windows of 4 and 1, and the manager joins the
// other crews' managers. A crew with no live panes gets no window.
QList<PlannedWindow> plan(const QList<ControlPlaneCore::CrewRegistryRecord> &crews,
                          const QSet<QString> &live, const QString &mode, int windowCap)
{
    QList<PlannedWindow> windows;
    QStringList managers;
    const bool room = mode == QLatin1StringView(kCommandRoom);
    for (const auto &crew : crews) {
        QStringList team;
        if (live.contains(crew.managerPaneId)) {
            if (room)
                managers.append(crew.managerPaneId);
            else
                team.append(crew.managerPaneId);
        }
        // The manager may be listed among the members too. Skipping it here keeps it from being
        // planned twice, or pulled back out of the command room.
        for (const auto &member : crew.members) {
            if (member.paneId != crew.managerPaneId && live.contains(member.paneId))
                team.append(member.paneId);
        }
        // The project stands in when there is no display name, and the crew id when the chosen
        // name is empty.
        const QString name = crew.displayName.value_or(crew.project);
        addCapped(windows, name.isEmpty() ? crew.crewId : name, team, windowCap);
    }
    // The managers' windows go first, so arrange takes the managers out of their crews' windows
    // before it handles the workers.
    if (room) {
        QList<PlannedWindow> roomWindows;
        addCapped(roomWindows, QString::fromLatin1(kCommandRoom), managers, windowCap);
        windows = roomWindows + windows;
    }
    return windows;
}

namespace {

/// Stores `layout` as transitioning, moves the live panes into place and stores it done; the
/// failure, which leaves it transitioning.
QCoro::Task<std::optional<QString>> apply(CrewStatePtr state, Layout layout)
{
    // Read before anything is stored, so an unreadable registry leaves the layout file as it was.
    const auto crews = registryCrews(state->dataHome);
    if (!crews)
        co_return crews.error();
    // Stored before the first pane moves. If the daemon stops halfway, the file still says that
    // the layout is unfinished, and it already holds the mode and cap to finish with.
    layout.transitioning = true;
    if (const auto failed = writeLayout(state->dataHome, layout))
        co_return failed;
    // QCoro tasks start running at once, so this is reached without a suspension after the
    // caller's check of `changing`. No other command on the main thread can slip in between.
    state->changing.insert(u"topology"_s);
    const QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> listing =
        listPanes(*state->tmux);
    const auto panes = co_await listing;
    std::optional<QString> failure = panes ? std::nullopt : std::optional(panes.error());
    if (panes) {
        QSet<QString> live;
        for (const auto &pane : *panes)
            live.insert(pane.paneId);
        const QCoro::Task<std::optional<QString>> arranging =
            arrange(state->tmux, plan(*crews, live, layout.mode, layout.windowCap));
        failure = co_await arranging;
    }
    // Taken out on success and failure alike, before either returns; left in, it would block later
    // changes until the daemon restarts.
    state->changing.remove(u"topology"_s);
    if (failure) {
        qCWarning(lcTopology).noquote() << "the layout change stopped:" << *failure;
        co_return failure;
    }
    layout.transitioning = false;
    if (const auto failed = writeLayout(state->dataHome, layout))
        co_return failed;
    qCInfo(lcTopology).noquote() << "layout" << layout.mode << "with at most" << layout.windowCap
                                 << "panes per window";
    co_return std::nullopt;
}

} // namespace

QCoro::Task<CommandOutcome> topology(CrewStatePtr state, QJsonObject args)
{
    Layout layout = readLayout(state->dataHome);
    // Answered from the file before the check for a running change, so the status can be asked
    // while panes move.
    if (args.value("status"_L1).toBool(false))
        co_return CommandOutcome::ok(statusJson(layout));
    // A change must name both values: windowCap alone leaves the mode empty and is refused. With
    // neither key the stored layout is kept and applied again, which is the repair.
    if (args.contains("mode"_L1) || args.contains("windowCap"_L1)) {
        const QString mode = args.value("mode"_L1).toString();
        const std::optional<qint64> cap = BrivaneCore::jsonInteger(args.value("windowCap"_L1));
        if (mode != QLatin1StringView(kPerTeam) && mode != QLatin1StringView(kCommandRoom))
            co_return CommandOutcome::ok(
                refusal(u"mode must be \"per-team\" or \"command-room\""_s));
        if (!cap || *cap < kMinWindowCap || *cap > kMaxWindowCap)
            co_return CommandOutcome::ok(
                refusal(u"windowCap must be a whole number from %1 to %2"_s.arg(kMinWindowCap)
                            .arg(kMaxWindowCap)));
        layout.mode = mode;
        layout.windowCap = int(*cap);
    }
    if (state->changing.contains(u"topology"_s))
        co_return CommandOutcome::ok(refusal(u"a layout change is already running"_s));
    const QCoro::Task<std::optional<QString>> applying = apply(state, layout);
    if (const std::optional<QString> failure = co_await applying)
        co_return CommandOutcome::ok(QJsonObject{{"ok"_L1, false}, {"error"_L1, *failure}});
    co_return CommandOutcome::ok(QJsonObject{{"ok"_L1, true}});
}

// The file's existence tells whether a layout was ever chosen; without this check the defaults
// would rearrange windows nobody asked to change. There is no caller to answer, so the result is
// dropped, but a failed move is logged and leaves the status transitioning.
QCoro::Task<> follow(CrewStatePtr state)
{
    if (!QFileInfo::exists(filePath(state->dataHome)) || state->changing.contains(u"topology"_s))
        co_return;
    const QCoro::Task<std::optional<QString>> applying = apply(state, readLayout(state->dataHome));
    co_await applying;
}

} // namespace Daemon::CrewTopology
