/*
 * Holds two process-wide tables behind accessor functions: the attachments and the reasons for
 * pane removals. A stream is listed from its start to its end, and the lookups skip entries that
 * are destroyed or have ended. A reason is noted while the pane still has a live stream, read by
 * those streams as they find the pane gone, and erased when the last of them leaves.
 */
#include "TerminalAttachRegistry.h"

#include "TerminalAttachStream.h"

#include <BrivaneCore/TerminalProtocol.h>

#include <algorithm>

namespace Daemon::TerminalAttachRegistry {

namespace {

QList<QPointer<TerminalAttachStream>> &streams()
{
    static QList<QPointer<TerminalAttachStream>> live;
    return live;
}

std::map<QString, QString> &removals()
{
    static std::map<QString, QString> reasons;
    return reasons;
}

bool anyAttachedTo(const QString &paneId)
{
    return std::ranges::any_of(streams(), [&paneId](const QPointer<TerminalAttachStream> &stream) {
        return stream && !stream->hasEnded() && stream->paneId() == paneId;
    });
}

} // namespace

void add(TerminalAttachStream *stream)
{
    // A QPointer turns null when its stream is destroyed, so dead entries are swept out here.
    streams().removeAll(nullptr);
    streams().append(stream);
}

void remove(TerminalAttachStream *stream)
{
    streams().removeAll(stream);
    streams().removeAll(nullptr);
    // The last attachment of a removed pane has told its end.
    if (!anyAttachedTo(stream->paneId()))
        removals().erase(stream->paneId());
}

bool otherControllerHolds(const QString &paneId, const TerminalAttachStream *self)
{
    for (const QPointer<TerminalAttachStream> &stream : std::as_const(streams())) {
        if (stream && stream != self && !stream->hasEnded() && stream->paneId() == paneId &&
            stream->controlsPane())
            return true;
    }
    return false;
}

void displaceControllers(const QString &paneId, const TerminalAttachStream *self,
                         const QJsonObject &viewer, const QString &reason)
{
    // Works on a copy: exitWith() ends the stream, which calls remove() and would change the
    // shared list under this loop.
    const QList<QPointer<TerminalAttachStream>> live = streams();
    for (const QPointer<TerminalAttachStream> &stream : live) {
        if (stream && stream != self && !stream->hasEnded() && stream->paneId() == paneId &&
            stream->controlsPane())
            stream->exitWith(reason, viewer);
    }
}

void endAll(const QString &reason)
{
    const QList<QPointer<TerminalAttachStream>> live = streams();
    for (const QPointer<TerminalAttachStream> &stream : live) {
        if (stream)
            stream->exitWith(reason);
    }
}

void noteRemoval(const QString &paneId, const QString &reason)
{
    // A second reason for the same pane replaces the first.
    if (anyAttachedTo(paneId))
        removals().insert_or_assign(paneId, reason);
}

void noteTeamRemoval(const QStringList &paneIds)
{
    for (const QString &paneId : paneIds)
        noteRemoval(paneId, QString(BrivaneCore::TerminalProtocol::teamDeletedReason));
}

std::optional<QString> removalReason(const QString &paneId)
{
    const auto found = removals().find(paneId);
    if (found == removals().end())
        return std::nullopt;
    return found->second;
}

std::optional<QString> takeRemovalReason(const QString &paneId)
{
    const auto found = removals().find(paneId);
    if (found == removals().end())
        return std::nullopt;
    // Copied out before the erase, which destroys the stored string.
    QString reason = found->second;
    removals().erase(found);
    return reason;
}

} // namespace Daemon::TerminalAttachRegistry
