/*
 * Helpers for crew commands: they build the request that starts a member's agent, look crews up in
 * the registry and check string arguments. Each returns either its result or an error text.
 * findCrew searches the list that registryCrews loads anew on every call, so it sees the registry
 * as it is at that moment.
 */
#include "CrewState.h"

#include "TmuxPanes.h"

#include <ControlPlaneCore/CrewRegistryReader.h>

using namespace Qt::StringLiterals;

namespace Daemon {

std::expected<SpawnRequest, QString> crewMemberSpawn(const CrewState &state,
                                                     const CrewMemberLaunch &member)
{
    const AgentKind *kind = AgentCatalog::find(member.kind);
    // Stays empty for an unknown kind, for a kind without an executable name and for one that is
    // not found; all three end in the error below. An unknown kind has no display name, so the
    // message uses the requested name instead.
    const std::optional<QString> executable =
        kind && !kind->executable.isEmpty() ? state.agents.locate(*kind) : std::nullopt;
    if (!kind || !executable) {
        return std::unexpected((kind ? kind->displayName : member.kind) +
                               u" is not installed: no \""_s +
                               (kind ? kind->executable : member.kind) + u"\" on PATH"_s);
    }
    SpawnRequest spawn{member.project, member.folder, {*executable}, kind->id};
    // The manager starts on the task; workers wait for what the manager routes to them.
    if (member.role == u"manager"_s && member.task)
        spawn.command += kind->goalOption + QStringList{member.task->trimmed()};
    spawn.remainOnExit = true;
    spawn.paneOptions = {
        {QString::fromLatin1(kCrewIdOption), member.crewId},
        {QString::fromLatin1(kCrewRoleOption), member.role},
        {QString::fromLatin1(kCrewProjectOption), member.project},
        {QString::fromLatin1(kManagerModelOption), member.managerModel},
        {QString::fromLatin1(kModelOption), member.model},
    };
    return spawn;
}

std::expected<QList<ControlPlaneCore::CrewRegistryRecord>, QString>
registryCrews(const QString &dataHome)
{
    auto crews = ControlPlaneCore::CrewRegistryDatabase::load(dataHome);
    if (!crews) {
        using Kind = ControlPlaneCore::CrewRegistryDatabaseError::Kind;
        // A registry that does not exist yet simply has no crews. Other errors are passed on, so
        // that an unreadable registry is not mistaken for an empty one.
        if (crews.error().kind == Kind::MissingFile || crews.error().kind == Kind::NotInitialized)
            return QList<ControlPlaneCore::CrewRegistryRecord>{};
        return std::unexpected(u"cannot read the crew registry: "_s + crews.error().text);
    }
    return *crews;
}

std::expected<std::optional<ControlPlaneCore::CrewRegistryRecord>, QString>
findCrew(const QString &dataHome, const QString &crewId)
{
    const auto crews = registryCrews(dataHome);
    if (!crews)
        return std::unexpected(crews.error());
    for (const auto &crew : *crews) {
        if (crew.crewId == crewId)
            return crew;
    }
    // Not finding the crew is a successful result with an empty optional; the error is kept for a
    // registry that could not be read.
    return std::optional<ControlPlaneCore::CrewRegistryRecord>{};
}

std::expected<QString, QString> stringArgument(const QJsonObject &args, QLatin1StringView key)
{
    const QJsonValue value = args.value(key);
    // A missing key yields an undefined value, which is not a string, so it fails here just as a
    // number or "" does. Text made of spaces passes, as nothing is trimmed.
    if (!value.isString() || value.toString().isEmpty())
        return std::unexpected(QString(key) + u" must be a non-empty string"_s);
    return value.toString();
}

} // namespace Daemon
