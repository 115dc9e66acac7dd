#pragma once

#include "CrewRecords.h"

#include <RelayClientCore/RelayCrewRecords.h>

#include <QList>
#include <QString>

/// The roster of another machine, from the relay's session rows of its panes. Pure functions
/// of their inputs.
namespace VaskelDesktop::CrewRelayRoster {

using Row = RelayClientCore::RelayRemoteSessionRow;

/// Whether `kind` names a usable agent kind: not empty after trimming, not "shell" or "unknown".
bool isMeaningfulAgentKind(const std::optional<QString> &kind);
/// Whether the first word of `command` names a known coding agent by its program name.
bool commandNamesAgent(const std::optional<QString> &command);

/// One member of a team's rows; "unavailable" by the display state, the reason or an error alert.
CrewMember relayMember(const Row &row);
/// One team of the rows that name `crewId`, in row order.
CrewInfo relayTeam(const QString &crewId, const QList<Row> &rows);
/// The teams of the rows that name a crew, sorted by crew id.
QList<CrewInfo> relayTeams(const QList<Row> &rows);
/// One window entry of the rows grouped under `windowId` (its home window for a moved pane).
CrewInfo looseWindowTeam(const QString &windowId, const QList<Row> &rows);
/// The window entries of the rows that name no crew, sorted by title.
QList<CrewInfo> relayWindowTeams(const QList<Row> &rows);
/// The roster of the rows: the teams, then the window entries.
QList<CrewInfo> remoteRoster(const QList<Row> &rows);

} // namespace VaskelDesktop::CrewRelayRoster
