/*
 * Keeps, for each pane, a short in-memory history of owner-input events along with the draft,
 * composition and view state that follows from them. A frame body is checked by `parse`; `record`
 * then folds the event into its pane and stores it, and `state` renders the result as JSON. All
 * panes live in one process-wide map without a lock, so calls must not run at the same time on
 * several threads. Entries stay until `clear` drops them all.
 */
#include "TerminalAttachOwnerInput.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <deque>
#include <map>

using namespace Qt::StringLiterals;

namespace Daemon::TerminalAttachOwnerInput {

namespace {

struct Kept
{
    Event event;
    QString attachmentEpoch;
    // Supplied by the caller of `record`; no clock is read here.
    qint64 receivedAtMs = 0;
};

struct PaneState
{
    std::deque<Kept> events;
    // The revision of the latest edit or composition event while a draft is open; empty when none
    // is.
    std::optional<qint64> draftOpenRevision;
    bool imeActive = false;
    // Empty until the first view event, so "not yet told" stays distinct from "inactive" and is
    // rendered as null.
    std::optional<bool> viewActive;
};

std::map<QString, PaneState> &panes()
{
    static std::map<QString, PaneState> states;
    return states;
}

bool isKnownKind(const QString &kind)
{
    static const QStringList kinds{u"edit"_s,       u"ime_start"_s,   u"ime_commit"_s,
                                   u"ime_end"_s,    u"ime_cancel"_s,  u"html_input"_s,
                                   u"idle_sync"_s,  u"submit"_s,      u"clear"_s,
                                   u"view_active"_s, u"view_inactive"_s};
    return kinds.contains(kind);
}

// Zero and negative numbers are refused, so the lowest valid revision is 1.
std::optional<qint64> positiveWhole(const QJsonValue &value)
{
    const std::optional<qint64> number = BrivaneCore::jsonInteger(value);
    if (!number || *number < 1)
        return std::nullopt;
    return number;
}

// Events take effect in the order they arrive; their revisions are not compared to sort them.
void apply(PaneState &pane, const Event &event)
{
    if (event.kind == u"edit"_s || event.kind == u"ime_start"_s || event.kind == u"ime_commit"_s) {
        pane.draftOpenRevision = event.revision;
        // Only "ime_start" turns composition on; an edit or a commit turns it off but keeps the
        // draft open.
        pane.imeActive = event.kind == u"ime_start"_s;
    } else if (event.kind == u"ime_end"_s || event.kind == u"ime_cancel"_s) {
        pane.imeActive = false;
    } else if (event.kind == u"submit"_s || event.kind == u"clear"_s) {
        // With draft 7 open, a submit that clears 7 closes it, while one that clears 6 leaves it
        // open because the draft has moved on since. Without `clearsRevision` a submit or clear
        // changes nothing but the history.
        if (event.clearsRevision && pane.draftOpenRevision == event.clearsRevision) {
            pane.draftOpenRevision.reset();
            pane.imeActive = false;
        }
    } else if (event.kind == u"idle_sync"_s) {
        // Unlike a submit, an idle sync closes the draft whatever its revision.
        pane.draftOpenRevision.reset();
        pane.imeActive = false;
    } else if (event.kind == u"view_active"_s || event.kind == u"view_inactive"_s) {
        pane.viewActive = event.kind == u"view_active"_s;
    }
}

QJsonValue optionalNumber(const std::optional<qint64> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

std::expected<Event, QString> parse(QByteArrayView body)
{
    if (body.size() > kMaxBodyBytes)
        return std::unexpected(u"owner-input frame over %1 bytes"_s.arg(kMaxBodyBytes));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(u"owner-input frame is not one JSON object"_s);
    const QJsonObject object = document.object();
    Event event;
    // A missing or non-text kind becomes an empty string, which is not a known kind, so the next
    // check covers these cases too.
    event.kind = object.value("kind"_L1).toString();
    if (!isKnownKind(event.kind))
        return std::unexpected(u"owner-input frame of unknown kind"_s);
    const std::optional<qint64> revision = positiveWhole(object.value("revision"_L1));
    if (!revision)
        return std::unexpected(u"owner-input frame without a whole positive revision"_s);
    event.revision = *revision;
    const QJsonValue clears = object.value("clearsRevision"_L1);
    // Absent and null both mean "clears nothing". A value that is present but malformed refuses
    // the whole frame, since dropping it would turn a submit into one that leaves the draft open.
    if (!clears.isUndefined() && !clears.isNull()) {
        event.clearsRevision = positiveWhole(clears);
        if (!event.clearsRevision)
            return std::unexpected(u"owner-input frame with a malformed clearsRevision"_s);
    }
    const QJsonValue pane = object.value("paneId"_L1);
    if (!pane.isUndefined() && !pane.isNull()) {
        if (!pane.isString())
            return std::unexpected(u"owner-input frame with a malformed paneId"_s);
        event.paneId = pane.toString();
    }
    return event;
}

void record(const QString &paneId, const Event &event, const QString &attachmentEpoch,
            qint64 receivedAtMs)
{
    // Creates the pane's entry on its first event; the push below means no entry is left without
    // events.
    PaneState &pane = panes()[paneId];
    apply(pane, event);
    pane.events.push_back({event, attachmentEpoch, receivedAtMs});
    // Dropping the oldest events loses no state, because `apply` has already stored their effect
    // in the pane's own fields.
    while (qsizetype(pane.events.size()) > kKeptEvents)
        pane.events.pop_front();
}

QJsonObject state(const QString &paneId)
{
    // Uses `find`, not `[]`, so asking about an unseen pane does not create an entry with an empty
    // history, on which `back()` below would be undefined.
    const auto found = panes().find(paneId);
    if (found == panes().end())
        return {{u"paneId"_s, paneId}, {u"known"_s, false}, {u"events"_s, QJsonArray()}};
    const PaneState &pane = found->second;
    QJsonArray events;
    for (const Kept &kept : pane.events) {
        QJsonObject line{{u"kind"_s, kept.event.kind},
                         {u"revision"_s, kept.event.revision},
                         {u"attachmentEpoch"_s, kept.attachmentEpoch},
                         {u"receivedAtMs"_s, kept.receivedAtMs}};
        // Left out when the event had none, unlike the pane's optional fields below, which are
        // always present and may be null.
        if (kept.event.clearsRevision)
            line.insert(u"clearsRevision"_s, *kept.event.clearsRevision);
        events.append(line);
    }
    const Kept &last = pane.events.back();
    return {{u"paneId"_s, paneId},
            {u"known"_s, true},
            {u"revision"_s, last.event.revision},
            {u"kind"_s, last.event.kind},
            {u"attachmentEpoch"_s, last.attachmentEpoch},
            {u"draftOpenRevision"_s, optionalNumber(pane.draftOpenRevision)},
            {u"imeActive"_s, pane.imeActive},
            {u"viewActive"_s, pane.viewActive ? QJsonValue(*pane.viewActive)
                                              : QJsonValue(QJsonValue::Null)},
            {u"events"_s, events}};
}

void clear()
{
    // Forgets every pane at once; until new events arrive, `state` answers "known": false for
    // each.
    panes().clear();
}

} // namespace Daemon::TerminalAttachOwnerInput
