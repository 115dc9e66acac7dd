#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The process-wide record of the owner's input activity per terminal view: each view's events
/// are numbered with a revision and sent to the pane's stream through the view's send function,
/// or held while its stream is not ready and sent, in order, once it attaches. Every operation
/// takes the bridge's one lock; a send function never runs under it. Any thread.
namespace OwnerInputActivityBridge {

/// Delivers one event: its kind, revision and the revision it closes (submit and clear).
using Send = std::function<void(const QString &kind, qint64 revision,
                                std::optional<qint64> clearsRevision)>;

/// False exactly when VASKEL_MAC_OWNER_INPUT_DISABLE is "1"; read at every report.
bool isEnabled();
/// The eleven event kinds; `report` drops any other text.
const QStringList &kinds();

/// Creates the view's slot for `paneId`, or moves an existing one to it (keeping its
/// revisions, buffer and epochs); `send` replaces the earlier function either way.
void registerView(const QString &viewId, const QString &paneId, Send send);
/// Removes the view's slot and every entry that names the view.
void unregisterView(const QString &viewId);
/// The view's stream went: its attachment epoch becomes the prior one, and later events are
/// held until the next attach.
void transportLost(const QString &viewId);
/// Later events are held until the next attach.
void transportNotReady(const QString &viewId);
/// The view's stream is ready (with the attachment epoch of its READY, when not empty): the
/// held events are sent in order, then the view's activity is told again.
void transportAttached(const QString &viewId, const std::optional<QString> &attachmentEpoch);
/// The prior attachment epoch of the view; none without a slot or without one.
std::optional<QString> slotValue(const QString &viewId);
/// Reports "view_active" or "view_inactive" when `active` differs from what was last told.
void setViewActive(bool active, const QString &viewId);
/// Gives the event the view's next revision and sends or holds it; the revision, or 0 when it
/// was dropped (disabled, unknown kind or view, a suppressed "clear", or a submit or clear with
/// nothing to close, which still uses a revision).
qint64 report(const QString &viewId, const QString &kind,
              std::optional<qint64> clearsRevision = std::nullopt);
/// The revision that opened the current draft.
std::optional<qint64> openRevision(const QString &viewId);
/// While set, "clear" events of the view are dropped.
void setSuppressClear(bool suppress, const QString &viewId);
/// After a reattach, tells the other end the draft state once: "ime_start" while composing,
/// "edit" with a draft, else "idle_sync" when there was an earlier attachment.
void resyncDraft(const QString &viewId, bool nonempty, bool imeActive);
/// The composer's draft text (and whether its input method composes), kept for resyncs.
void noteDraft(const QString &viewId, const QString &text, bool composerImeActive);
/// The composer's draft changed; an owner's first character opens a draft revision.
void noteDraftEdit(const QString &viewId, const QString &text, bool ownerOrigin);
/// "edit" for a non-empty new text, "clear" when it became empty.
void draftChanged(const QString &viewId, const QString &from, const QString &to);
/// The composer's input method started or ended a composition with `text` in the field.
void composerImeChanged(const QString &viewId, bool active, const QString &text);

/// What a slot holds now (tests, diagnostics).
struct SlotState
{
    qint64 revision = 0;
    bool transportReady = false;
    bool awaitingResync = false;
    bool draftKnown = false;
    bool draftNonempty = false;
    bool imeActive = false;
    bool composerImeActive = false;
};
std::optional<SlotState> slotState(const QString &viewId);

/// The views of `paneId` in the order they registered (tests, diagnostics).
QStringList viewsOfPane(const QString &paneId);

} // namespace OwnerInputActivityBridge

} // namespace VaskelDesktop
