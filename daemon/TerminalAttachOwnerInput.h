#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <expected>
#include <optional>

namespace Daemon {

/// The owner's input activity on each pane, as the viewers report it in owner-input-activity
/// frames: what is being drafted now, and the last `kKeptEvents` events. Kept per pane for the
/// daemon's life, across attachments; main thread only.
namespace TerminalAttachOwnerInput {

/// The largest frame body (the JSON object after the opcode) that is read.
inline constexpr qsizetype kMaxBodyBytes = 1024;
/// How many of a pane's latest events are kept.
inline constexpr qsizetype kKeptEvents = 64;

struct Event
{
    /// One of "edit", "ime_start", "ime_commit", "ime_end", "ime_cancel", "html_input",
    /// "idle_sync", "submit", "clear", "view_active", "view_inactive".
    QString kind;
    /// At least 1; rises with each event of one view.
    qint64 revision = 0;
    /// The draft revision a "submit" or "clear" closes.
    std::optional<qint64> clearsRevision;
    /// The pane the frame names, when it names one.
    std::optional<QString> paneId;

    bool operator==(const Event &) const = default;
};

/// Reads a frame body: one JSON object of at most `kMaxBodyBytes` bytes with a known "kind",
/// a whole positive "revision" and, when present, a whole positive "clearsRevision" and a text
/// "paneId". Otherwise the text that says what is wrong.
std::expected<Event, QString> parse(QByteArrayView body);

/// Records `event`, received on the attachment `attachmentEpoch` of `paneId` at `receivedAtMs`
/// (milliseconds since the epoch).
void record(const QString &paneId, const Event &event, const QString &attachmentEpoch,
            qint64 receivedAtMs);

/// What "owner-input-state" answers for `paneId`: {paneId, known, revision, kind,
/// attachmentEpoch, draftOpenRevision, imeActive, viewActive, events}; `known` false and no
/// events when nothing was reported for it.
QJsonObject state(const QString &paneId);

/// Forgets every pane (tests).
void clear();

} // namespace TerminalAttachOwnerInput

} // namespace Daemon
