#include "TmuxPanes.h"

#include "Tmux.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

Q_LOGGING_CATEGORY(lcPanes, "vaskel.daemon.panes")

// The fields of one record, in format order. The working folder is last: it is the one text
// that can hold any byte.
enum Field {
    PaneId,
    SessionName,
    WindowIndex,
    WindowId,
    WindowName,
    PaneIndex,
    PaneTitle,
    Command,
    PaneWidth,
    PaneDead,
    SessionCreated,
    AgentKind,
    RegisteredAt,
    CrewId,
    CrewRole,
    CrewProject,
    CrewName,
    CrewManager,
    ManagerModel,
    Model,
    SoloWindow,
    GroupCreatedAt,
    SocketPath,
    ServerPid,
    ServerStart,
    CurrentPath,
    FieldCount,
};

QString option(const char *name)
{
    return u"#{"_s + QLatin1StringView(name) + u"}"_s;
}

QStringList formatFields()
{
    return {
        u"#{pane_id}"_s,
        u"#{session_name}"_s,
        u"#{window_index}"_s,
        u"#{window_id}"_s,
        u"#{window_name}"_s,
        u"#{pane_index}"_s,
        u"#{pane_title}"_s,
        u"#{pane_current_command}"_s,
        u"#{pane_width}"_s,
        u"#{pane_dead}"_s,
        u"#{session_created}"_s,
        u"#{"_s + QLatin1StringView(kAgentKindOption) + u"}"_s,
        u"#{"_s + QLatin1StringView(kRegisteredAtOption) + u"}"_s,
        option(kCrewIdOption),
        option(kCrewRoleOption),
        option(kCrewProjectOption),
        option(kCrewNameOption),
        option(kCrewManagerOption),
        option(kManagerModelOption),
        option(kModelOption),
        option(kSoloWindowOption),
        option(kGroupCreatedAtOption),
        u"#{socket_path}"_s,
        u"#{pid}"_s,
        u"#{start_time}"_s,
        u"#{pane_current_path}"_s,
    };
}

QString marker(char16_t frame)
{
    const quint64 nonce = QRandomGenerator::global()->generate64();
    return QString(QChar(frame)) + QString::number(nonce, 16) + QChar(frame);
}

std::optional<QString> nonEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void addCrewFields(ControlPlaneCore::PaneEntry &entry, const QStringList &fields)
{
    entry.model = nonEmpty(fields[Model]);
    if (fields[SoloWindow] == u"1"_s)
        entry.soloWindow = true;
    bool createdOk = false;
    const double created = fields[GroupCreatedAt].toDouble(&createdOk);
    if (createdOk)
        entry.groupCreatedAt = created;
    const std::optional<QString> crewId = nonEmpty(fields[CrewId]);
    if (!crewId)
        return;
    entry.crewId = crewId;
    entry.crewTagId = crewId;
    entry.crewTagPresent = true;
    entry.role = nonEmpty(fields[CrewRole]);
    entry.crewTagRole = entry.role;
    entry.crewTagManagerPaneId = nonEmpty(fields[CrewManager]);
    entry.crewProject = nonEmpty(fields[CrewProject]);
    entry.crewDisplayName = nonEmpty(fields[CrewName]);
    entry.managerModel = nonEmpty(fields[ManagerModel]);
}

std::optional<ControlPlaneCore::PaneEntry> entryFrom(const QStringList &fields)
{
    bool indexOk = false;
    bool paneIndexOk = false;
    bool widthOk = false;
    ControlPlaneCore::PaneEntry entry;
    entry.paneId = fields[PaneId];
    entry.sessionName = fields[SessionName];
    entry.windowIndex = fields[WindowIndex].toLongLong(&indexOk);
    entry.windowId = fields[WindowId];
    entry.windowName = fields[WindowName];
    entry.paneIndex = fields[PaneIndex].toLongLong(&paneIndexOk);
    entry.paneWidth = fields[PaneWidth].toLongLong(&widthOk);
    if (!indexOk || !paneIndexOk || !widthOk || !isPaneId(entry.paneId) ||
        !isWindowId(entry.windowId))
        return std::nullopt;
    entry.label = entry.windowName;
    entry.paneTitle = fields[PaneTitle];
    entry.cmd = fields[Command];
    const QString path = fields[CurrentPath];
    const QString basename = QFileInfo(path).fileName();
    entry.cwdBasename = basename.isEmpty() ? path : basename;
    bool registeredOk = false;
    const double registered = fields[RegisteredAt].toDouble(&registeredOk);
    // Panes the daemon did not spawn count from their session's creation.
    entry.registeredAt = registeredOk ? registered : fields[SessionCreated].toDouble() * 1000.0;
    entry.agentKind = nonEmpty(fields[AgentKind]);
    entry.paneDead = fields[PaneDead] == u"1"_s;
    // Crew panes remain when their agent ends; the roster shows them as exited.
    if (*entry.paneDead)
        entry.agentStatus = u"exited"_s;
    addCrewFields(entry, fields);
    // Crew panes sit in crew windows; a shell the daemon spawned outside a crew is a plain
    // terminal. Other panes have no kind and cannot be removed as terminals.
    if (entry.crewId)
        entry.windowKind = u"crew"_s;
    else if (entry.agentKind == u"shell"_s)
        entry.windowKind = u"terminal"_s;
    entry.tmuxSocket = nonEmpty(fields[SocketPath]);
    entry.tmuxServerGeneration = nonEmpty(fields[ServerPid]);
    // The same "<pid>-<start time>" a terminal attach reports and checks: a server started
    // again within the same second still differs by its pid.
    if (!fields[ServerPid].isEmpty() && !fields[ServerStart].isEmpty())
        entry.tmuxEpoch = fields[ServerPid] + u'-' + fields[ServerStart];
    return entry;
}

} // namespace

bool isPaneId(const QString &text)
{
    static const QRegularExpression pattern(u"\\A%[0-9]{1,9}\\z"_s);
    return pattern.match(text).hasMatch();
}

bool isWindowId(const QString &text)
{
    static const QRegularExpression pattern(u"\\A@[0-9]{1,9}\\z"_s);
    return pattern.match(text).hasMatch();
}

TmuxPaneList::TmuxPaneList() : m_recordMarker(marker(0x1e)), m_fieldMarker(marker(0x1f)) {}

QString TmuxPaneList::format() const
{
    return m_recordMarker + formatFields().join(m_fieldMarker);
}

QList<ControlPlaneCore::PaneEntry> TmuxPaneList::parse(const QByteArray &output) const
{
    QList<ControlPlaneCore::PaneEntry> panes;
    const QString text = QString::fromUtf8(output);
    const QStringList records = text.split(m_recordMarker);
    // The text before the first marker is empty.
    for (qsizetype i = 1; i < records.size(); ++i) {
        QString record = records.at(i);
        if (record.endsWith(u'\n'))
            record.chop(1);
        const QStringList fields = record.split(m_fieldMarker);
        std::optional<ControlPlaneCore::PaneEntry> entry;
        if (fields.size() == FieldCount)
            entry = entryFrom(fields);
        if (!entry) {
            qCWarning(lcPanes) << "skipped a pane record tmux printed out of shape";
            continue;
        }
        panes.append(std::move(*entry));
    }
    return panes;
}

QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> listPanes(const Tmux &tmux)
{
    const TmuxPaneList list;
    // `tmux` is read only here, before the first suspension.
    const QCoro::Task<TmuxResult> running =
        tmux.run({u"list-panes"_s, u"-a"_s, u"-F"_s, list.format()});
    const TmuxResult result = co_await running;
    if (result.serverMissing())
        co_return QList<ControlPlaneCore::PaneEntry>{};
    if (!result.ok())
        co_return std::unexpected(result.errorText());
    co_return list.parse(result.output);
}

} // namespace Daemon
