#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace Daemon {

class TerminalAttachStream;

/// What every live attachment of this daemon shares, on the main thread: the attachments by
/// pane (who holds control of a pane), and why a pane the daemon itself removed went away, so
/// its viewers are told "pane_deleted" or "team_deleted" instead of "pane_exited".
namespace TerminalAttachRegistry {

void add(TerminalAttachStream *stream);
void remove(TerminalAttachStream *stream);

/// True when an attachment other than `self` holds control of `paneId` (it attached as
/// "takeover" or "owned"). A mirror types only while none does.
bool otherControllerHolds(const QString &paneId, const TerminalAttachStream *self);

/// Ends every live takeover or owned attachment of `paneId` other than `self` with an EXIT of
/// `reason` ("displaced_by_open" or "displaced_by_other_device") naming `viewer`, the
/// newcomer; mirrors of the pane stay.
void displaceControllers(const QString &paneId, const TerminalAttachStream *self,
                         const QJsonObject &viewer, const QString &reason);

/// Ends every live attachment with an EXIT of `reason` ("tmux_source_changed" when the daemon
/// switches tmux servers).
void endAll(const QString &reason);

/// Records that the daemon is removing `paneId` for `reason`: every live attachment of the
/// pane reports its end with it. Kept while one of them lives; nothing is kept for a pane
/// nobody is attached to, so a later pane of a new server with the same id is not told it.
void noteRemoval(const QString &paneId, const QString &reason);
/// Records that the panes of a removed crew window or a disbanded crew are being removed
/// ("team_deleted").
void noteTeamRemoval(const QStringList &paneIds);
/// The reason recorded for `paneId`; absent when the daemon did not remove it (its process
/// ended by itself).
std::optional<QString> removalReason(const QString &paneId);
/// Forgets and returns the reason recorded for `paneId` (the removal failed).
std::optional<QString> takeRemovalReason(const QString &paneId);

} // namespace TerminalAttachRegistry

} // namespace Daemon
