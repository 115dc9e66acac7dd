// The account's task board: tasks with their events, the feed and detail reads, the board
// revision, and board changes that an action id makes safe to send again.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr int kDefaultFeedLimit = 25;
// Caps the limit a client may ask for and is also the fixed size of the children page in
// getTaskDetail().
constexpr int kMaxFeedLimit = 50;
constexpr qsizetype kMaxTitle = 500;
constexpr qsizetype kMaxTeam = 128;
// Bounds both the note of a reopen and the note of an acceptance stamp.
constexpr qsizetype kMaxNote = 8000;
const QString kActionHeader = u"X-Board-Action-ID"_s;

// The statuses a task takes; "verified" only through the verify action.
const QStringList kSettableStatuses{u"open"_s, u"in_progress"_s, u"blocked"_s, u"done"_s};
// Decides both what the "active" scope leaves out and what the history tab shows.
const QStringList kClosedStatuses{u"done"_s, u"verified"_s};
// The owner's board tabs in the order they show.
const QStringList kBoardTabs{u"attention"_s, u"progress"_s, u"ready"_s, u"history"_s};

/// The tab a task shows under: blocked ones need attention, closed or archived ones are
/// history.
QString boardTab(const QString &status, bool archived)
{
    // Tested first, so an archived task that is still blocked shows under history and not under
    // attention.
    if (archived || kClosedStatuses.contains(status))
        return u"history"_s;
    if (status == u"blocked"_s)
        return u"attention"_s;
    if (status == u"in_progress"_s)
        return u"progress"_s;
    // The rest lands here: "open" and any status not named above.
    return u"ready"_s;
}

// Reads the row by position, so each SELECT that feeds it must list the same columns in the same
// order: id 0, title 1, agent_team 2, status 3, priority 4, parent_id 5, created_at 6, updated_at
// 7, archived_at 8, verified_by 9, created_by 10.
QJsonObject taskObject(const Database::Row &row)
{
    QJsonObject task{{u"id"_s, row.at(0).toString()},
                     {u"title"_s, row.at(1).toString()},
                     {u"agentTeam"_s, row.at(2).toString()},
                     {u"status"_s, row.at(3).toString()},
                     {u"taskType"_s, u"demand"_s},
                     {u"createdAt"_s, isoTime(row.at(6).toLongLong())},
                     {u"updatedAt"_s, isoTime(row.at(7).toLongLong())}};
    // A NULL column leaves its key out of the object instead of sending a null.
    const auto optional = [&](const QString &key, int column) {
        if (!row.at(column).isNull())
            task.insert(key, row.at(column).toString());
    };
    optional(u"priority"_s, 4);
    optional(u"parentId"_s, 5);
    optional(u"verifiedBy"_s, 9);
    optional(u"createdBy"_s, 10);
    if (!row.at(8).isNull())
        task.insert(u"archivedAt"_s, isoTime(row.at(8).toLongLong()));
    return task;
}

// Empty both when the query fails and when no row matches, so callers answer 404 in either case.
// The user id in the condition keeps one account from reaching the tasks of another.
std::optional<Database::Row> findTask(RelayService &relay, qint64 userId, const QString &id)
{
    const auto rows = relay.db().query(
        "SELECT id, title, agent_team, status, priority, parent_id, created_at, updated_at, "
        "archived_at, verified_by, created_by FROM tasks WHERE user_id = ? AND id = ?",
        {userId, id});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

// An account without a row yet reads as revision 0; its first recorded event makes it 1.
qint64 boardRevision(RelayService &relay, qint64 userId)
{
    const auto rows =
        relay.db().query("SELECT revision FROM board_revisions WHERE user_id = ?", {userId});
    return rows && !rows->empty() ? rows->front().at(0).toLongLong() : 0;
}

HttpReply taskNotFound()
{
    return errorReply(404, u"task not found"_s, u"No such task."_s);
}

/// One change of the board: an event of the task and a new board revision.
void recordEvent(RelayService &relay, qint64 userId, const QString &taskId, const QString &type,
                 const QString &actor, const QString &body)
{
    // An empty actor or body is stored as NULL, which getTaskEvents() then leaves out of its
    // reply.
    relay.db().query("INSERT INTO task_events (user_id, id, task_id, type, actor, body, "
                     "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                     {userId, newId(), taskId, type, actor.isEmpty() ? QVariant() : actor,
                      body.isEmpty() ? QVariant() : body, RelayService::now()});
    // Inserts 1 for the first event of an account and adds one for each later event. The number
    // counts events rather than requests, so a reopen with a note moves it by two.
    relay.db().query("INSERT INTO board_revisions (user_id, revision) VALUES (?, 1) ON CONFLICT "
                     "(user_id) DO UPDATE SET revision = revision + 1",
                     {userId});
}

// The text kept as creator, verifier and event actor: "device:abc" for a caller whose claims name
// device abc, otherwise "user".
QString actorOf(const Caller &caller)
{
    return caller.claims.deviceId.isEmpty() ? u"user"_s : u"device:"_s + caller.claims.deviceId;
}

void postTasks(RelayService &relay, const HttpRequest &request, const Caller &caller,
               const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto title = requiredString(*body, u"title"_s, kMaxTitle);
    // Trimming serves only to refuse a blank title; the title is stored with its spaces as sent.
    if (!title || title->trimmed().isEmpty())
        return sink.send(invalidField(u"title"_s));
    const auto team = requiredString(*body, u"agentTeam"_s, kMaxTeam);
    if (!team)
        return sink.send(team.error());
    const auto priority = optionalString(*body, u"priority"_s, 32);
    if (!priority)
        return sink.send(priority.error());
    const QString id = newId();
    const qint64 now = RelayService::now();
    // A new task starts as "open" with equal created and updated times. Its priority stays NULL
    // unless the body holds a string for it, so taskObject() can tell unset from given.
    const auto inserted = relay.db().query(
        "INSERT INTO tasks (user_id, id, title, agent_team, status, priority, created_at, "
        "updated_at, created_by) VALUES (?, ?, ?, ?, 'open', ?, ?, ?, ?)",
        {caller.claims.userId, id, *title, *team,
         body->value(u"priority"_s).isString() ? QVariant(*priority) : QVariant(), now, now,
         actorOf(caller)});
    if (!inserted)
        return sink.send(errorReply(500, u"internal"_s, inserted.error()));
    // Besides the timeline entry this moves the board revision, by which a polling client sees
    // that there is something new.
    recordEvent(relay, caller.claims.userId, id, u"created"_s, actorOf(caller), *title);
    addNotification(relay, caller.claims.userId, u"task_created"_s, u"New task"_s, *title,
                    QJsonObject{{u"taskId"_s, id}});
    sink.send(jsonReply(201, taskObject(*findTask(relay, caller.claims.userId, id))));
}

/// GET /api/tasks?scope=active|all&type=demand|all&limit=…&cursor=…&effectiveStatus=…: the
/// tasks oldest first, a page at a time; the cursor is the offset of the next page. A board
/// page also names its tab (`board`, or "search" with `q` matched in titles), its `view`, its
/// `structure` and an `agentTeam` to keep.
void getTasks(RelayService &relay, const HttpRequest &request, const Caller &caller,
              const ReplySink &sink)
{
    // Only "active" filters; an absent scope gives the same tasks as "all".
    const QString scope = request.query.queryItemValue(u"scope"_s);
    if (!scope.isEmpty() && scope != u"active"_s && scope != u"all"_s)
        return sink.send(invalidField(u"scope"_s));
    // Checked but not used as a filter, because taskObject() reports every task as "demand" and
    // both accepted values therefore match them all.
    const QString type = request.query.queryItemValue(u"type"_s);
    if (!type.isEmpty() && type != u"demand"_s && type != u"all"_s)
        return sink.send(invalidField(u"type"_s));
    int limit = kDefaultFeedLimit;
    if (request.query.hasQueryItem(u"limit"_s)) {
        const auto given = positiveId(request.query.queryItemValue(u"limit"_s));
        // A limit above 50 is refused, not lowered, so a client never gets a shorter page than it
        // asked for without being told.
        if (!given || *given > kMaxFeedLimit)
            return sink.send(invalidField(u"limit"_s));
        limit = int(*given);
    }
    qint64 offset = 0;
    if (request.query.hasQueryItem(u"cursor"_s)) {
        const auto cursor = positiveId(request.query.queryItemValue(u"cursor"_s));
        if (!cursor)
            return sink.send(invalidField(u"cursor"_s));
        // The offset counts tasks that passed the filters, so a cursor fits only a request with
        // the same filters as the page it came from.
        offset = *cursor;
    }
    // The default decoding of a query value can leave escapes such as %25 in place, so texts that
    // are compared with stored ones are read fully decoded.
    const QString status = request.query.queryItemValue(u"effectiveStatus"_s, QUrl::FullyDecoded);
    const QString board = request.query.queryItemValue(u"board"_s);
    if (!board.isEmpty() && !kBoardTabs.contains(board) && board != u"search"_s)
        return sink.send(invalidField(u"board"_s));
    if (request.query.queryItemValue(u"view"_s, QUrl::FullyDecoded).size() > 64)
        return sink.send(invalidField(u"view"_s));
    const QString structure = request.query.queryItemValue(u"structure"_s);
    if (!structure.isEmpty() && structure != u"rows"_s && structure != u"tree"_s)
        return sink.send(invalidField(u"structure"_s));
    const QString team = request.query.queryItemValue(u"agentTeam"_s, QUrl::FullyDecoded);
    const QString words = request.query.queryItemValue(u"q"_s, QUrl::FullyDecoded);

    // All tasks of the account are read and filtered in memory, since the total and the counts
    // need the whole set and not just a page. The rowid settles the order of tasks created at the
    // same time, which keeps pages from overlapping.
    const auto rows = relay.db().query(
        "SELECT id, title, agent_team, status, priority, parent_id, created_at, updated_at, "
        "archived_at, verified_by, created_by FROM tasks WHERE user_id = ? ORDER BY "
        "created_at, rowid",
        {caller.claims.userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QList<QJsonObject> chosen;
    QJsonObject counts;
    for (const Database::Row &row : *rows) {
        const QString rowStatus = row.at(3).toString();
        if (scope == u"active"_s && (!row.at(8).isNull() || kClosedStatuses.contains(rowStatus)))
            continue;
        // "search" is no tab of its own: it skips this test and looks through the tasks of every
        // tab.
        if (!board.isEmpty() && board != u"search"_s &&
            boardTab(rowStatus, !row.at(8).isNull()) != board)
            continue;
        if (!team.isEmpty() && row.at(2).toString() != team)
            continue;
        // The words apply to the search board only. An empty text is contained in every title, so
        // a search without words keeps all tasks.
        if (board == u"search"_s && !row.at(1).toString().contains(words, Qt::CaseInsensitive))
            continue;
        // Counted before the status filter so that the numbers of the other statuses stay visible.
        // With 3 open and 2 blocked tasks, effectiveStatus=open gives a total of 3 but counts of
        // open 3 and blocked 2.
        counts.insert(rowStatus, counts.value(rowStatus).toInt() + 1);
        if (!status.isEmpty() && rowStatus != status)
            continue;
        chosen.append(taskObject(row));
    }
    QJsonArray tasks;
    // With 60 chosen tasks, a limit of 25 and cursor 50, this sends tasks 50 to 59; as 75 is not
    // below 60, the page is not truncated and carries no nextCursor. A cursor beyond the end gives
    // an empty page.
    for (qsizetype i = offset; i < chosen.size() && i < offset + limit; ++i)
        tasks.append(chosen.at(i));
    const bool truncated = offset + limit < chosen.size();
    QJsonObject meta{{u"total"_s, qint64(chosen.size())},
                     {u"limit"_s, limit},
                     {u"truncated"_s, truncated},
                     {u"counts"_s, counts}};
    if (truncated)
        meta.insert(u"nextCursor"_s, QString::number(offset + limit));
    sink.send(jsonReply(200, QJsonObject{{u"tasks"_s, tasks}, {u"meta"_s, meta}}));
}

void getTasksRevision(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    // "0" has its own test because it is what a board without any event reports as its revision.
    // The value is only checked: the reply carries the current revision either way, and the client
    // compares.
    if (request.query.hasQueryItem(u"after"_s) &&
        !positiveId(request.query.queryItemValue(u"after"_s)) &&
        request.query.queryItemValue(u"after"_s) != u"0"_s)
        return sink.send(invalidField(u"after"_s));
    sink.send(jsonReply(
        200, QJsonObject{{u"boardRevision"_s, boardRevision(relay, caller.claims.userId)}}));
}

/// GET /api/tasks/<id>?include=children: the card with the first page of its children.
void getTaskDetail(RelayService &relay, const QString &id, const HttpRequest &request,
                   const Caller &caller, const ReplySink &sink)
{
    const auto task = findTask(relay, caller.claims.userId, id);
    if (!task)
        return sink.send(taskNotFound());
    // Without the children the reply has the form of a feed with one task, under "tasks" and not
    // "card".
    if (request.query.queryItemValue(u"include"_s) != u"children"_s)
        return sink.send(jsonReply(200, QJsonObject{{u"tasks"_s, QJsonArray{taskObject(*task)}}}));
    const auto children = relay.db().query(
        "SELECT id, title, agent_team, status, priority, parent_id, created_at, updated_at, "
        "archived_at, verified_by, created_by FROM tasks WHERE user_id = ? AND "
        "parent_id = ? ORDER BY created_at, rowid",
        {caller.claims.userId, id});
    // A failed query reads as no children, so the card itself is still answered.
    const std::vector<Database::Row> rows = children.value_or(std::vector<Database::Row>());
    QJsonArray tasks;
    for (qsizetype i = 0; i < qsizetype(rows.size()) && i < kMaxFeedLimit; ++i)
        tasks.append(taskObject(rows.at(i)));
    // The total counts all children even when the page is cut: 70 of them give 50 tasks, a total
    // of 70 and truncated true.
    QJsonObject childrenPage{{u"tasks"_s, tasks},
                             {u"total"_s, qint64(rows.size())},
                             {u"limit"_s, kMaxFeedLimit},
                             {u"truncated"_s, qsizetype(rows.size()) > kMaxFeedLimit}};
    sink.send(
        jsonReply(200, QJsonObject{{u"card"_s, taskObject(*task)},
                                   {u"revision"_s, boardRevision(relay, caller.claims.userId)},
                                   {u"childrenPage"_s, childrenPage}}));
}

/// The task's timeline; with "scope=line" the same events as an issue's evidence lines.
void getTaskEvents(RelayService &relay, const QString &id, const HttpRequest &request,
                   const Caller &caller, const ReplySink &sink)
{
    if (!findTask(relay, caller.claims.userId, id))
        return sink.send(taskNotFound());
    const bool lines = request.query.queryItemValue(u"scope"_s) == u"line"_s;
    const auto rows = relay.db().query("SELECT id, type, actor, body, created_at FROM "
                                       "task_events WHERE user_id = ? AND task_id = ? ORDER BY "
                                       "created_at, rowid",
                                       {caller.claims.userId, id});
    QJsonArray events;
    for (const Database::Row &row : rows.value_or(std::vector<Database::Row>())) {
        QJsonObject event{{u"id"_s, row.at(0).toString()},
                          {u"eventType"_s, row.at(1).toString()},
                          {u"createdAt"_s, isoTime(row.at(4).toLongLong())}};
        // Evidence lines carry neither the task id nor the actor; the id, type, time and body are
        // the same in both forms.
        if (!lines) {
            event.insert(u"taskId"_s, id);
            if (!row.at(2).isNull())
                event.insert(u"actor"_s, row.at(2).toString());
        }
        if (!row.at(3).isNull())
            event.insert(u"body"_s, row.at(3).toString());
        events.append(event);
    }
    sink.send(jsonReply(200, QJsonObject{{u"events"_s, events}}));
}

/// One board change of a task: PATCH (status, verify, reopen), DELETE, archive, unarchive.
HttpReply changeTask(RelayService &relay, const QString &id, const QString &change,
                     const HttpRequest &request, const Caller &caller)
{
    // `change` is the last part of the path: empty for PATCH and DELETE, otherwise "archive" or
    // "unarchive". The task is looked up before the body is read, so an unknown id is a 404
    // whatever was sent.
    const qint64 userId = caller.claims.userId;
    const auto task = findTask(relay, userId, id);
    if (!task)
        return taskNotFound();
    const qint64 now = RelayService::now();
    const QString actor = actorOf(caller);

    if (request.method == "DELETE") {
        relay.db().query("DELETE FROM tasks WHERE user_id = ? AND id = ?", {userId, id});
        // Called for the new board revision it brings. The event itself is removed by the next
        // statement together with the rest of the timeline, which is why that statement has to
        // come after.
        recordEvent(relay, userId, id, u"note"_s, actor, u"deleted"_s);
        relay.db().query("DELETE FROM task_events WHERE user_id = ? AND task_id = ?", {userId, id});
        return jsonReply(204, QJsonValue());
    }
    // The status is left alone, so an unarchived task returns to the tab it had before. Archiving
    // a second time moves archived_at to the later time.
    if (change == u"archive"_s || change == u"unarchive"_s) {
        relay.db().query("UPDATE tasks SET archived_at = ?, updated_at = ? WHERE user_id = ? "
                         "AND id = ?",
                         {change == u"archive"_s ? QVariant(now) : QVariant(), now, userId, id});
        recordEvent(relay, userId, id, u"note"_s, actor,
                    change == u"archive"_s ? u"archived"_s : u"unarchived"_s);
        return jsonReply(200, taskObject(*findTask(relay, userId, id)));
    }

    QJsonObject body;
    // An empty body is let through as an empty object and ends in the "Nothing to change." reply
    // below instead of a complaint about its JSON.
    if (!request.body.isEmpty()) {
        const auto parsed = jsonObjectBody(request);
        if (!parsed)
            return parsed.error();
        body = *parsed;
    }
    // An action that is missing or not a string reads as empty, which leaves the choice to
    // "status". A non-empty unknown action is refused even if a status is sent with it.
    const QString action = body.value(u"action"_s).toString();
    QString status;
    QString event;
    QString note;
    // Starts from the stored value because the UPDATE below always writes this column: a plain
    // status change keeps it, verify replaces it and reopen clears it.
    QVariant verifiedBy = task->at(9);
    if (action == u"verify"_s) {
        status = u"verified"_s;
        event = u"verified"_s;
        // The version is cut to 64 characters, not refused. A caller on device abc with version
        // 1.4 is stored as "device:abc 1.4", and without a version as the actor alone.
        const QString version = body.value(u"appVersion"_s).toString().left(64);
        verifiedBy = version.isEmpty() ? actor : actor + u" "_s + version;
    } else if (action == u"reopen"_s) {
        status = u"open"_s;
        event = u"status_change"_s;
        note = body.value(u"note"_s).toString();
        // Checked before the first write, so a refused reopen leaves the task and its timeline as
        // they were.
        if (note.size() > kMaxNote)
            return invalidField(u"note"_s);
        verifiedBy = QVariant();
    } else if (action.isEmpty() && body.value(u"status"_s).isString()) {
        status = body.value(u"status"_s).toString();
        if (!kSettableStatuses.contains(status))
            return invalidField(u"status"_s);
        event = u"status_change"_s;
    } else {
        return errorReply(400, u"invalid_request"_s, u"Nothing to change."_s, u"action"_s);
    }
    relay.db().query("UPDATE tasks SET status = ?, verified_by = ?, updated_at = ? WHERE "
                     "user_id = ? AND id = ?",
                     {status, verifiedBy, now, userId, id});
    // A status change carries the new status as its body; "verified" needs none, as its type
    // already says it.
    recordEvent(relay, userId, id, event, actor, event == u"status_change"_s ? status : QString());
    // The note becomes an event of its own after the status change, so the timeline shows the two
    // in that order.
    if (!note.isEmpty())
        recordEvent(relay, userId, id, u"note"_s, actor, note);
    return jsonReply(200, taskObject(*findTask(relay, userId, id)));
}

/// Runs a board change once per action id: the same id again gets the first answer back; the
/// same id for another change is refused.
void onceForAction(RelayService &relay, const HttpRequest &request, const Caller &caller,
                   const ReplySink &sink, const std::function<HttpReply()> &change)
{
    // The header is optional: without it the change simply runs each time it is sent.
    const QString actionId = QString::fromLatin1(request.header(kActionHeader.toLatin1()));
    if (actionId.isEmpty())
        return sink.send(change());
    if (!isReferenceShaped(actionId))
        return sink.send(errorReply(400, u"invalid_request"_s,
                                    u"The board action id is not a UUID."_s, kActionHeader));
    // The receipt is tied to the method and path but not to the body. The same id sent to the same
    // path with another body gets the first answer back, and the new body is not applied.
    const QString what = QString::fromLatin1(request.method) + u' ' + request.encodedPath;
    // Ids are compared and stored in lower case, so a UUID sent again in capitals still finds its
    // receipt.
    const auto rows = relay.db().query("SELECT request, status, body FROM board_receipts WHERE "
                                       "user_id = ? AND action_id = ?",
                                       {caller.claims.userId, actionId.toLower()});
    if (rows && !rows->empty()) {
        const Database::Row &row = rows->front();
        if (row.at(0).toString() != what)
            return sink.send(errorReply(409, u"action_id_reused"_s,
                                        u"This board action id was used for another change."_s));
        // The reply is rebuilt from the stored status and body, and the extra header lets a client
        // tell it from a fresh one. The change does not run, so no further event or revision
        // arises.
        HttpReply replay;
        replay.status = int(row.at(1).toLongLong());
        replay.body = row.at(2).toByteArray();
        replay.setHeader("X-Board-Action-Replayed", "1");
        return sink.send(std::move(replay));
    }
    HttpReply reply = change();
    // Only successes (200 / 100 and 204 / 100 are both 2) leave a receipt. After a 400 or 409 the
    // same id can be used again and the change is tried anew.
    if (reply.status / 100 == 2)
        relay.db().query("INSERT INTO board_receipts (user_id, action_id, request, status, body, "
                         "created_at) VALUES (?, ?, ?, ?, ?, ?)",
                         {caller.claims.userId, actionId.toLower(), what, reply.status, reply.body,
                          RelayService::now()});
    // Sent last because the receipt above still needs the status and body that this moves away.
    sink.send(std::move(reply));
}

const QStringList kReleasePlatforms{u"macos"_s, u"ios"_s, u"android"_s, u"daemon"_s, u"relay"_s};

/// A release id naming one release exactly: a known platform, trimmed non-empty texts within
/// their lengths and a 40-digit source revision.
bool isCompleteRelease(const QJsonObject &release)
{
    static const QRegularExpression sha(u"\\A[a-fA-F0-9]{40}\\z"_s);
    const auto trimmedText = [&](const QString &key, qsizetype most) {
        // A missing value or one that is no string reads as empty and fails here, so all three
        // texts are required.
        const QString text = release.value(key).toString();
        return !text.isEmpty() && text == text.trimmed() && text.size() <= most;
    };
    // Exactly the five keys checked here are allowed. Without the size test a release could carry
    // additional keys, and stampAcceptance(), which compares whole objects, would treat it as a
    // different one.
    return release.size() == 5 &&
           kReleasePlatforms.contains(release.value(u"platform"_s).toString()) &&
           trimmedText(u"version"_s, 64) && trimmedText(u"build"_s, 64) &&
           trimmedText(u"artifactId"_s, 300) &&
           sha.match(release.value(u"sourceSha"_s).toString()).hasMatch();
}

// The statement must select one column of JSON text and take the user id and then the task id. A
// failed query gives an empty list.
QJsonArray storedList(RelayService &relay, const char *sql, qint64 userId, const QString &id)
{
    QJsonArray list;
    for (const Database::Row &row :
         relay.db().query(sql, {userId, id}).value_or(std::vector<Database::Row>()))
        list.append(QJsonDocument::fromJson(row.at(0).toByteArray()).object());
    return list;
}

/// The outcome's acceptance: the task, its stamps oldest first and its release candidates.
QJsonObject acceptanceView(RelayService &relay, qint64 userId, const Database::Row &task)
{
    const QString id = task.at(0).toString();
    return QJsonObject{
        {u"task"_s, taskObject(task)},
        {u"history"_s, storedList(relay,
                                  "SELECT stamp FROM outcome_stamps WHERE user_id = ? AND "
                                  "task_id = ? ORDER BY rowid",
                                  userId, id)},
        {u"candidates"_s, storedList(relay,
                                     "SELECT candidate FROM outcome_candidates WHERE user_id = ? "
                                     "AND task_id = ? ORDER BY rowid",
                                     userId, id)}};
}

/// POST "/api/tasks/<id>/acceptance": {"state", "releaseId", "expectedUpdatedAt", "note"?}. A
/// stamp made against an older task than the relay's is refused with the current view.
HttpReply stampAcceptance(RelayService &relay, const QString &id, const HttpRequest &request,
                          const Caller &caller)
{
    // All checks come before the first write, so a refused stamp changes nothing. A stamp leaves
    // the status of the task alone and moves only its update time, timeline and board revision.
    const qint64 userId = caller.claims.userId;
    const auto task = findTask(relay, userId, id);
    if (!task)
        return taskNotFound();
    const auto body = jsonObjectBody(request);
    if (!body)
        return body.error();
    const QString state = body->value(u"state"_s).toString();
    if (state != u"confirmed"_s && state != u"reopened"_s)
        return invalidField(u"state"_s);
    const QJsonObject release = body->value(u"releaseId"_s).toObject();
    const QJsonArray candidates =
        acceptanceView(relay, userId, *task).value(u"candidates"_s).toArray();
    // Being well formed is not enough: the release must equal one that a daemon reported for this
    // task through postOutcomeRelease(). The comparison is exact, so a sourceSha in capitals does
    // not match the same digits stored in lower case.
    if (!isCompleteRelease(release) ||
        std::ranges::none_of(candidates, [&](const QJsonValue &candidate) {
            return candidate.toObject().value(u"releaseId"_s).toObject() == release;
        }))
        return invalidField(u"releaseId"_s);
    const auto note = optionalString(*body, u"note"_s, kMaxNote);
    if (!note)
        return note.error();
    // Tested on its own so that a forgotten field is reported as invalid and not as a conflict.
    if (!body->value(u"expectedUpdatedAt"_s).isString())
        return invalidField(u"expectedUpdatedAt"_s);
    // Compared as text, so the client has to send back the updatedAt it was given unchanged; the
    // same moment written in another form is a conflict.
    if (body->value(u"expectedUpdatedAt"_s).toString() != isoTime(task->at(7).toLongLong())) {
        // The refusal carries the full current view, so the client can show it and stamp again
        // without another read.
        QJsonObject conflict = acceptanceView(relay, userId, *task);
        conflict.insert(u"code"_s, u"acceptance_conflict"_s);
        conflict.insert(u"error"_s, u"acceptance_conflict"_s);
        conflict.insert(u"message"_s, u"The outcome changed since it was shown."_s);
        return jsonReply(409, conflict);
    }
    QJsonObject stamp{{u"schema"_s, u"outcome_acceptance.v1"_s},
                      {u"outcomeId"_s, id},
                      {u"releaseId"_s, release},
                      {u"state"_s, state},
                      {u"deviceId"_s, caller.claims.deviceId},
                      {u"createdAt"_s, isoTime(RelayService::now())}};
    if (!note->isEmpty())
        stamp.insert(u"note"_s, *note);
    relay.db().query("INSERT INTO outcome_stamps (user_id, task_id, stamp) VALUES (?, ?, ?)",
                     {userId, id, QJsonDocument(stamp).toJson(QJsonDocument::Compact)});
    // Every stamp moves the task on, so a stamp against the old time is a conflict even
    // within the same second.
    relay.db().query("UPDATE tasks SET updated_at = MAX(?, updated_at + 1) WHERE user_id = ? "
                     "AND id = ?",
                     {RelayService::now(), userId, id});
    recordEvent(relay, userId, id, u"note"_s, actorOf(caller), u"acceptance "_s + state);
    // The task is read again because its update time has just moved, and the client needs the new
    // updatedAt for its next stamp.
    return jsonReply(200, acceptanceView(relay, userId, *findTask(relay, userId, id)));
}

/// POST /api/outcome-releases (a daemon): {"outcomeId", "releaseId", "delivery",
/// "receiptRef"}, a release that delivered the task's outcome.
void postOutcomeRelease(RelayService &relay, const HttpRequest &request, const Caller &caller,
                        const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    // A missing or non-string id reads as empty and ends in the 404 below, as does a task of
    // another account.
    const QString id = body->value(u"outcomeId"_s).toString();
    if (!findTask(relay, caller.claims.userId, id))
        return sink.send(taskNotFound());
    const QJsonObject release = body->value(u"releaseId"_s).toObject();
    if (!isCompleteRelease(release))
        return sink.send(invalidField(u"releaseId"_s));
    const QString delivery = body->value(u"delivery"_s).toString();
    if (delivery != u"packaged"_s && delivery != u"published"_s)
        return sink.send(invalidField(u"delivery"_s));
    const auto receipt = requiredString(*body, u"receiptRef"_s, 512);
    if (!receipt)
        return sink.send(receipt.error());
    // Stored whole as JSON and sent back in the same form. stampAcceptance() looks up "releaseId"
    // in it, so that key has to keep its name.
    const QJsonObject candidate{{u"schema"_s, u"outcome_release.v1"_s},
                                {u"outcomeId"_s, id},
                                {u"releaseId"_s, release},
                                {u"delivery"_s, delivery},
                                {u"receiptRef"_s, *receipt}};
    // Neither the task's update time nor the board revision moves here, so a stamp being prepared
    // against the current task does not turn into a conflict.
    relay.db().query(
        "INSERT INTO outcome_candidates (user_id, task_id, candidate) VALUES (?, ?, ?)",
        {caller.claims.userId, id, QJsonDocument(candidate).toJson(QJsonDocument::Compact)});
    sink.send(jsonReply(201, candidate));
}

/// Everything below "/api/tasks/": "<id>", "<id>/events", "<id>/archive", "<id>/unarchive".
void taskBranch(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    // The leading slash gives an empty first part: "/api/tasks/42/events" splits into five, with
    // the id at 3 and the tail at 4. The path is split while still encoded so that a %2F inside an
    // id does not cut it in two.
    const QStringList segments = request.encodedPath.split(u'/');
    if (segments.size() < 4 || segments.size() > 5)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const QString id = QUrl::fromPercentEncoding(segments.at(3).toUtf8());
    // Empty when there is no fifth part, so "/api/tasks/42/" is handled like "/api/tasks/42".
    const QString tail = segments.value(4);
    if (id.isEmpty() || id.size() > 128 || id == u"."_s || id == u".."_s)
        return sink.send(invalidField(u"id"_s));
    const QByteArray method = request.method;
    if (tail.isEmpty() && method == "GET")
        return getTaskDetail(relay, id, request, caller, sink);
    if (tail == u"events"_s && method == "GET")
        return getTaskEvents(relay, id, request, caller, sink);
    if (tail == u"acceptance"_s && method == "GET") {
        const auto task = findTask(relay, caller.claims.userId, id);
        return sink.send(task ? jsonReply(200, acceptanceView(relay, caller.claims.userId, *task))
                              : taskNotFound());
    }
    // Changes go through onceForAction(), reads do not. The lambda may capture by reference
    // because it is called before onceForAction() returns.
    if (tail == u"acceptance"_s && method == "POST")
        return onceForAction(relay, request, caller, sink,
                             [&] { return stampAcceptance(relay, id, request, caller); });
    if ((tail.isEmpty() && (method == "PATCH" || method == "DELETE")) ||
        ((tail == u"archive"_s || tail == u"unarchive"_s) && method == "POST"))
        return onceForAction(relay, request, caller, sink,
                             [&] { return changeTask(relay, id, tail, request, caller); });
    // A known path with the wrong method gets 405, an unknown tail 404. Each new tail handled
    // above has to be listed here too.
    if (tail.isEmpty() || tail == u"events"_s || tail == u"archive"_s || tail == u"unarchive"_s ||
        tail == u"acceptance"_s)
        return sink.send(
            errorReply(405, u"method_not_allowed"_s,
                       u"This endpoint does not take %1."_s.arg(QString::fromLatin1(method))));
    sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
}

} // namespace

void RelayService::registerTaskRoutes()
{
    route("POST", u"/api/tasks"_s, Access::ApprovedDevice, bound(postTasks));
    route("GET", u"/api/tasks"_s, Access::ApprovedDevice, bound(getTasks));
    // Needs a route of its own, as taskBranch() would take "revision" for a task id.
    route("GET", u"/api/tasks/revision"_s, Access::ApprovedDevice, bound(getTasksRevision));
    route("POST", u"/api/outcome-releases"_s, Access::Daemon, bound(postOutcomeRelease));
    // Every method is sent to taskBranch() for all paths below, so it can answer 405 itself, for
    // instance to a POST on a bare task id.
    for (const QByteArray method : {"GET", "PATCH", "DELETE", "POST"})
        route(method, u"/api/tasks/*"_s, Access::ApprovedDevice, bound(taskBranch));
}

} // namespace DevRelay
