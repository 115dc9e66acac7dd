/*
 * Turns edits, input-method steps, submits and activity changes of a view into numbered events and
 * hands them to that view's send function. One process-wide state, guarded by a single mutex,
 * holds a slot per view, and `registerView` must come before anything is reported. `report`
 * numbers each event and updates the slot; the draft, composer and activity functions all go
 * through it. While the transport is not ready, events wait in the slot's buffer until
 * `transportAttached` sends them and then repeats the draft and activity state. The mutex is not
 * recursive, so it is released before calling send or another function here that locks.
 */
#include "Terminal/OwnerInputActivityBridge.h"

#include <QMutex>

#include <map>
#include <tuple>
#include <vector>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::OwnerInputActivityBridge {

namespace {

// An event held back while the transport is not ready. Its revision was given when it was
// reported, so it keeps its place among later events.
struct Event
{
    QString kind;
    qint64 revision = 0;
    std::optional<qint64> clearsRevision;
};

struct Slot
{
    QString paneId;
    Send send;
    // The last number given out, counted per view; the first event gets 1.
    qint64 revision = 0;
    // The latest edit, ime_start or ime_commit that no submit or clear has closed yet; absent when
    // nothing is open.
    std::optional<qint64> openRevision;
    bool suppressClear = false;
    std::optional<QString> attachmentEpoch;
    // The epoch that was current when the transport was last lost.
    std::optional<QString> priorAttachmentEpoch;
    bool transportReady = false;
    std::vector<Event> buffer;
    // Set when the transport is lost or attached. It lets `resyncDraft` report the draft once,
    // after which further calls only update the slot.
    bool awaitingResync = false;
    bool draftKnown = false;
    bool draftNonempty = false;
    bool imeActive = false;
    // Changed only by `composerImeChanged`, whereas `imeActive` also follows reported events and
    // resyncs.
    bool composerImeActive = false;
    // Absent until the first activity change and again after an attach, so the next value always
    // counts as new.
    std::optional<bool> lastViewActive;
    bool hadPriorOnAttach = false;
};

// `viewsByPane` mirrors the pane ids in `viewSlots`: a view is listed once, under its current
// pane, and a pane without views has no entry. Draft texts are kept outside the slots, so
// `noteDraft` can record one before the view is registered.
struct State
{
    QMutex lock;
    std::map<QString, Slot> viewSlots;
    std::map<QString, QStringList> viewsByPane;
    std::map<QString, QString> draftTexts;
    std::map<QString, bool> composerImeStates;
};

State &state()
{
    static State shared;
    return shared;
}

// The caller must already hold the lock.
void unlist(State &shared, const QString &paneId, const QString &viewId)
{
    const auto found = shared.viewsByPane.find(paneId);
    if (found == shared.viewsByPane.end())
        return;
    found->second.removeAll(viewId);
    if (found->second.isEmpty())
        shared.viewsByPane.erase(found);
}

} // namespace

bool isEnabled()
{
    // Read on each call; only the exact value "1" disables reporting. Slot bookkeeping outside
    // `report` continues even then.
    return qgetenv("VASKEL_MAC_OWNER_INPUT_DISABLE") != "1";
}

const QStringList &kinds()
{
    static const QStringList all{u"clear"_s,     u"edit"_s,       u"ime_start"_s,
                                 u"ime_commit"_s, u"ime_end"_s,    u"ime_cancel"_s,
                                 u"html_input"_s, u"idle_sync"_s,  u"view_active"_s,
                                 u"view_inactive"_s, u"submit"_s};
    return all;
}

void registerView(const QString &viewId, const QString &paneId, Send send)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    auto found = shared.viewSlots.find(viewId);
    // Registering a known view again keeps its revisions, buffer and draft state and replaces only
    // the pane and the send function. A new slot starts with the transport not ready, so its
    // events are buffered.
    if (found == shared.viewSlots.end()) {
        found = shared.viewSlots.emplace(viewId, Slot{}).first;
    } else {
        unlist(shared, found->second.paneId, viewId);
    }
    found->second.paneId = paneId;
    found->second.send = std::move(send);
    QStringList &views = shared.viewsByPane[paneId];
    // Removing first avoids a double entry and moves a view registered again to the end of the
    // list.
    views.removeAll(viewId);
    views.append(viewId);
}

void unregisterView(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    if (found == shared.viewSlots.end())
        return;
    // Uses the slot's pane id, so it must run before the slot is erased. Events still in the
    // buffer are dropped with the slot.
    unlist(shared, found->second.paneId, viewId);
    shared.viewSlots.erase(found);
    shared.draftTexts.erase(viewId);
    shared.composerImeStates.erase(viewId);
}

void transportLost(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    if (found == shared.viewSlots.end())
        return;
    Slot &slot = found->second;
    // The check protects the saved epoch when the transport is lost twice in a row: after "A" is
    // lost, the second call finds no current epoch and leaves "A" in place.
    if (slot.attachmentEpoch)
        slot.priorAttachmentEpoch = slot.attachmentEpoch;
    slot.attachmentEpoch.reset();
    slot.transportReady = false;
    slot.awaitingResync = true;
    slot.draftKnown = false;
    slot.hadPriorOnAttach = slot.priorAttachmentEpoch.has_value();
}

// Only pauses sending: the epoch stays and no resync is asked for. Events are buffered until the
// next `transportAttached`.
void transportNotReady(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    if (const auto found = shared.viewSlots.find(viewId); found != shared.viewSlots.end())
        found->second.transportReady = false;
}

void transportAttached(const QString &viewId, const std::optional<QString> &attachmentEpoch)
{
    State &shared = state();
    std::vector<Event> held;
    Send send;
    std::optional<bool> viewActive;
    std::optional<QString> draft;
    bool composerIme = false;
    bool open = false;
    {
        const QMutexLocker locker(&shared.lock);
        const auto found = shared.viewSlots.find(viewId);
        if (found == shared.viewSlots.end())
            return;
        Slot &slot = found->second;
        // An absent or empty epoch leaves the one already held.
        if (attachmentEpoch && !attachmentEpoch->isEmpty())
            slot.attachmentEpoch = attachmentEpoch;
        slot.transportReady = true;
        slot.awaitingResync = true;
        slot.draftKnown = false;
        // Emptied in the same step, so each held event is taken for sending once.
        held = std::exchange(slot.buffer, {});
        send = slot.send;
        if (const auto text = shared.draftTexts.find(viewId); text != shared.draftTexts.end())
            draft = text->second;
        if (const auto ime = shared.composerImeStates.find(viewId);
            ime != shared.composerImeStates.end())
            composerIme = ime->second;
        open = slot.openRevision.has_value();
        // Cleared here because `setViewActive` ignores an unchanged value; without this the
        // activity would not be repeated on the new attachment.
        viewActive = std::exchange(slot.lastViewActive, std::nullopt);
    }
    // Held events go out before the resync below, which takes new and therefore higher revisions.
    if (send) {
        for (const Event &event : held)
            send(event.kind, event.revision, event.clearsRevision);
    }
    // The wait was set again above, so this call can report. A remembered text counts as a draft
    // only while a revision is open: "ls" with revision 3 open leads to a new edit, or to
    // ime_start if the composer is active.
    if (draft)
        resyncDraft(viewId, open && !draft->isEmpty(), composerIme);
    if (viewActive)
        setViewActive(*viewActive, viewId);
}

// Returns the epoch saved by `transportLost`, not the current one; absent for an unknown view or
// before any epoch was lost.
std::optional<QString> slotValue(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    return found == shared.viewSlots.end() ? std::nullopt : found->second.priorAttachmentEpoch;
}

void setViewActive(bool active, const QString &viewId)
{
    State &shared = state();
    {
        const QMutexLocker locker(&shared.lock);
        const auto found = shared.viewSlots.find(viewId);
        // An absent value equals neither true nor false, so the first call is always reported.
        if (found == shared.viewSlots.end() || found->second.lastViewActive == active)
            return;
        found->second.lastViewActive = active;
    }
    report(viewId, active ? u"view_active"_s : u"view_inactive"_s);
}

// Returns 0 when nothing was sent or buffered. For example, two edits get 1 and 2, a submit gets 3
// and closes 2, and a second submit uses up 4 but returns 0 because nothing is open.
qint64 report(const QString &viewId, const QString &kind, std::optional<qint64> clearsRevision)
{
    if (!isEnabled() || !kinds().contains(kind))
        return 0;
    State &shared = state();
    Send send;
    qint64 revision = 0;
    std::optional<qint64> closes;
    {
        const QMutexLocker locker(&shared.lock);
        const auto found = shared.viewSlots.find(viewId);
        if (found == shared.viewSlots.end())
            return 0;
        Slot &slot = found->second;
        // Checked before the counter moves, so a suppressed clear uses no revision and leaves the
        // draft open.
        if (kind == u"clear"_s && slot.suppressClear)
            return 0;
        revision = ++slot.revision;
        if (kind == u"edit"_s || kind == u"ime_start"_s || kind == u"ime_commit"_s) {
            slot.openRevision = revision;
            slot.draftNonempty = true;
            // A plain edit says nothing about composition, so it takes over the composer's last
            // known state.
            slot.imeActive = kind == u"ime_start"_s   ? true
                             : kind == u"ime_commit"_s ? false
                                                       : slot.composerImeActive;
            slot.awaitingResync = false;
            slot.draftKnown = true;
        } else if (kind == u"ime_end"_s || kind == u"ime_cancel"_s) {
            slot.imeActive = false;
        } else if (kind == u"submit"_s || kind == u"clear"_s) {
            // A revision named by the caller wins over the open one.
            closes = clearsRevision ? clearsRevision : slot.openRevision;
            if (!closes)
                return 0; // nothing to close; the revision stays used
            // Closing an older revision must not end a newer draft: with 5 open, a clear for 4 is
            // still sent but leaves 5 open.
            if (slot.openRevision && slot.openRevision == closes) {
                slot.openRevision.reset();
                slot.draftNonempty = false;
                slot.imeActive = false;
            }
        }
        // The slot is already updated at this point, so the local state is the same whether the
        // event is sent now or held.
        if (!slot.transportReady) {
            slot.buffer.push_back(Event{kind, revision, closes});
            return revision;
        }
        send = slot.send;
    }
    // Called after the lock is released, so send may call back into these functions.
    if (send)
        send(kind, revision, closes);
    return revision;
}

std::optional<qint64> openRevision(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    return found == shared.viewSlots.end() ? std::nullopt : found->second.openRevision;
}

void setSuppressClear(bool suppress, const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    if (const auto found = shared.viewSlots.find(viewId); found != shared.viewSlots.end())
        found->second.suppressClear = suppress;
}

void resyncDraft(const QString &viewId, bool nonempty, bool imeActive)
{
    State &shared = state();
    bool wasAwaiting = false;
    bool hadPrior = false;
    bool draftNonempty = false;
    {
        const QMutexLocker locker(&shared.lock);
        const auto found = shared.viewSlots.find(viewId);
        if (found == shared.viewSlots.end())
            return;
        Slot &slot = found->second;
        // An open revision counts as a non-empty draft even when the caller says the draft is
        // empty.
        slot.draftNonempty = nonempty || slot.openRevision.has_value();
        slot.imeActive = imeActive;
        wasAwaiting = slot.awaitingResync;
        hadPrior = slot.hadPriorOnAttach;
        slot.awaitingResync = false;
        slot.draftKnown = true;
        draftNonempty = slot.draftNonempty;
    }
    if (!wasAwaiting)
        return;
    // At most one event, the strongest that applies: composing, then a draft, then idle_sync. The
    // last is sent only for a view that had an epoch before, to say that nothing is pending.
    if (imeActive)
        report(viewId, u"ime_start"_s);
    else if (draftNonempty)
        report(viewId, u"edit"_s);
    else if (hadPrior)
        report(viewId, u"idle_sync"_s);
}

void noteDraft(const QString &viewId, const QString &text, bool composerImeActive)
{
    State &shared = state();
    bool composer = false;
    {
        const QMutexLocker locker(&shared.lock);
        shared.draftTexts[viewId] = text;
        const auto found = shared.viewSlots.find(viewId);
        // Composition counts as active if either the caller or the slot says so; the `false`
        // passed by `noteDraftEdit` therefore does not end a running one.
        composer = composerImeActive ||
                   (found != shared.viewSlots.end() && found->second.composerImeActive);
        shared.composerImeStates[viewId] = composer;
    }
    // `openRevision` takes the lock itself, so this stays outside the block above. Text without an
    // open revision is treated as no draft.
    resyncDraft(viewId, openRevision(viewId).has_value() && !text.isEmpty(), composer);
}

void noteDraftEdit(const QString &viewId, const QString &text, bool ownerOrigin)
{
    // Only the first owner edit opens a revision; while it is open, further edits just update the
    // text. Text from elsewhere is recorded but opens nothing here.
    if (ownerOrigin && !text.isEmpty() && !openRevision(viewId))
        report(viewId, u"edit"_s);
    noteDraft(viewId, text, false);
}

void draftChanged(const QString &viewId, const QString &from, const QString &to)
{
    if (from == to)
        return;
    if (!to.isEmpty())
        report(viewId, u"edit"_s);
    else if (!from.isEmpty())
        report(viewId, u"clear"_s);
    // A reported edit already ended the wait inside `report`. This covers the other cases, such as
    // a clear, which leave it set.
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    if (found == shared.viewSlots.end() || !found->second.awaitingResync)
        return;
    found->second.awaitingResync = false;
    found->second.draftKnown = true;
    found->second.draftNonempty = !to.isEmpty();
}

void composerImeChanged(const QString &viewId, bool active, const QString &text)
{
    State &shared = state();
    std::optional<qint64> open;
    {
        const QMutexLocker locker(&shared.lock);
        const auto found = shared.viewSlots.find(viewId);
        // A repeated state is ignored entirely, including its text.
        if (found == shared.viewSlots.end() || found->second.composerImeActive == active)
            return;
        found->second.composerImeActive = active;
        // Remembered before reporting, so the clear below names exactly the revision that was open
        // when composition ended.
        open = found->second.openRevision;
    }
    if (!active) {
        if (!text.isEmpty()) {
            report(viewId, u"ime_commit"_s);
        } else {
            // Cancelling without text also closes what was open: if ime_start got 4, ime_cancel
            // gets 5 and the clear gets 6, closing 4.
            report(viewId, u"ime_cancel"_s);
            if (open)
                report(viewId, u"clear"_s, open);
        }
    } else {
        report(viewId, u"ime_start"_s);
    }
    // Comes last because it reads the open revision, which the events above may just have opened
    // or closed.
    noteDraft(viewId, text, active);
}

std::optional<SlotState> slotState(const QString &viewId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewSlots.find(viewId);
    if (found == shared.viewSlots.end())
        return std::nullopt;
    const Slot &slot = found->second;
    // Copied under one lock, so the values belong to the same moment.
    return SlotState{slot.revision,      slot.transportReady, slot.awaitingResync,
                     slot.draftKnown,    slot.draftNonempty,  slot.imeActive,
                     slot.composerImeActive};
}

QStringList viewsOfPane(const QString &paneId)
{
    State &shared = state();
    const QMutexLocker locker(&shared.lock);
    const auto found = shared.viewsByPane.find(paneId);
    // Returns a copy in registration order, which the caller can walk without the lock while views
    // come and go.
    return found == shared.viewsByPane.end() ? QStringList() : found->second;
}

} // namespace VaskelDesktop::OwnerInputActivityBridge
