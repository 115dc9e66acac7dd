// The inbox: a thread per agent, the messages its daemon posts for it and the owner's replies,
// read marks, decisions and their answers.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

// 65536; for a sealed reply it is compared with the size in bytes.
constexpr qsizetype kMaxBody = 64 * 1024;
// A larger limit is refused, not cut down to this.
constexpr int kMaxPage = 200;
constexpr int kDefaultPage = 50;

bool isSlug(const QString &text)
{
    // One to 128 characters, the first of them not a dot or hyphen, so "." and ".." are refused. A
    // slash is not allowed either, which keeps a slug within one path segment.
    static const QRegularExpression shape(u"\\A[A-Za-z0-9_][A-Za-z0-9._-]{0,127}\\z"_s);
    return shape.match(text).hasMatch();
}

// The output has no spaces between keys and values. The queries that look for open decisions match
// the literal text "state":"open" in the stored column, so a decision has to be written through
// this function to be found.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Reads columns by position: each SELECT that feeds it must keep the same six in the same order.
QJsonObject messageObject(const Database::Row &row)
{
    // Columns: seq, slug, direction, body, created_ms, decision.
    QJsonObject message{{u"id"_s, double(row.at(0).toLongLong())},
                        {u"agentSlug"_s, row.at(1).toString()},
                        {u"direction"_s, row.at(2).toString()},
                        {u"body"_s, row.at(3).toString()},
                        {u"createdAtMs"_s, row.at(4).toLongLong()}};
    // Messages without a decision lack the key altogether, and postDecision tests for exactly
    // that.
    if (!row.at(5).isNull())
        message.insert(u"decision"_s,
                       QJsonDocument::fromJson(row.at(5).toString().toUtf8()).object());
    return message;
}

// The account is part of the lookup, so another account's message is as absent as one that does
// not exist. A failed query also gives none.
std::optional<QJsonObject> messageById(RelayService &relay, qint64 userId, qint64 seq)
{
    const auto rows = relay.db().query("SELECT seq, slug, direction, body, created_ms, decision "
                                       "FROM inbox_messages WHERE user_id = ? AND seq = ?",
                                       {userId, seq});
    if (!rows || rows->empty())
        return std::nullopt;
    return messageObject(rows->front());
}

// Stores a message and moves its thread to the top of the list. The thread row must already exist,
// because the second statement only updates: postInboxMessage creates it first, and replies come
// through threadBranch, which has found it.
qint64 addMessage(RelayService &relay, qint64 userId, const QString &slug, const QString &direction,
                  const QString &body, const QVariant &decision)
{
    relay.db().query(
        "INSERT INTO inbox_messages (user_id, slug, direction, body, created_ms, "
        "decision) VALUES (?, ?, ?, ?, ?, ?)",
        {userId, slug, direction, body, QDateTime::currentMSecsSinceEpoch(), decision});
    const qint64 seq = relay.db().lastInsertId();
    // Clearing the deleted flag brings a deleted thread back into view when a new message arrives
    // for it.
    relay.db().query("UPDATE inbox_threads SET updated_ms = ?, deleted = 0 WHERE user_id = ? AND "
                     "slug = ?",
                     {QDateTime::currentMSecsSinceEpoch(), userId, slug});
    return seq;
}

QJsonObject unreadSummary(RelayService &relay, qint64 userId)
{
    // Only incoming messages above their thread's read mark count, and deleted threads are left
    // out by the join. With last_read at 10 and incoming messages 9, 11 and 12, a thread adds two
    // messages and one thread.
    const auto rows = relay.db().query(
        "SELECT COUNT(*), COUNT(DISTINCT m.slug) FROM inbox_messages m JOIN inbox_threads t ON "
        "t.user_id = m.user_id AND t.slug = m.slug WHERE m.user_id = ? AND t.deleted = 0 AND "
        "m.direction = 'in' AND m.seq > t.last_read",
        {userId});
    // A failed query reads as zero unread in both counts.
    const Database::Row row = rows && !rows->empty() ? rows->front() : Database::Row{0, 0};
    return QJsonObject{{u"unreadMessages"_s, row.at(0).toLongLong()},
                       {u"unreadThreads"_s, row.at(1).toLongLong()}};
}

// Builds the thread as clients see it from the row that findThread and getInboxThreads select, in
// that column order. Each call runs further queries for the counts and the last message, so
// filters that can work on the row alone belong before it.
QJsonObject threadObject(RelayService &relay, qint64 userId, const Database::Row &row)
{
    // Columns: slug, pane_id, crew_id, daemon_id, updated_ms, last_read.
    const QString slug = row.at(0).toString();
    QJsonObject thread{{u"agentSlug"_s, slug},
                       {u"daemonId"_s, row.at(3).toLongLong()},
                       {u"updatedAtMs"_s, row.at(4).toLongLong()},
                       {u"lastReadId"_s, double(row.at(5).toLongLong())}};
    // Pane and crew are optional; their keys are left out when the column is null.
    if (!row.at(1).isNull())
        thread.insert(u"paneId"_s, row.at(1).toString());
    if (!row.at(2).isNull())
        thread.insert(u"crewId"_s, row.at(2).toString());
    // One statement yields the unread count, the open decisions and the newest message id. Without
    // GROUP BY it returns a row even for a thread with no messages; its values are then NULL and
    // read as 0.
    const auto counts = relay.db().query(
        "SELECT SUM(CASE WHEN direction = 'in' AND seq > ? THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN decision LIKE '%\"state\":\"open\"%' THEN 1 ELSE 0 END), MAX(seq) FROM "
        "inbox_messages WHERE user_id = ? AND slug = ?",
        {row.at(5).toLongLong(), userId, slug});
    if (counts && !counts->empty()) {
        thread.insert(u"unreadCount"_s, counts->front().at(0).toLongLong());
        thread.insert(u"decisionCount"_s, counts->front().at(1).toLongLong());
        if (const auto last = messageById(relay, userId, counts->front().at(2).toLongLong()))
            thread.insert(u"lastMessage"_s, *last);
    }
    return thread;
}

// Deleted threads count as missing here, so callers answer the same 404 for both.
std::optional<Database::Row> findThread(RelayService &relay, qint64 userId, const QString &slug)
{
    const auto rows = relay.db().query("SELECT slug, pane_id, crew_id, daemon_id, updated_ms, "
                                       "last_read FROM inbox_threads WHERE user_id = ? AND "
                                       "slug = ? AND deleted = 0",
                                       {userId, slug});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

HttpReply threadNotFound()
{
    return errorReply(404, u"thread_not_found"_s, u"No such thread."_s);
}

/// POST /api/inbox/messages (a daemon): one agent message, and its thread made when new.
void postInboxMessage(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const auto slug = requiredString(*body, u"agentSlug"_s, 128);
    if (!slug || !isSlug(*slug))
        return sink.send(invalidField(u"agentSlug"_s));
    const auto text = requiredString(*body, u"body"_s, kMaxBody);
    const auto pane = optionalString(*body, u"paneId"_s, 64);
    const auto crew = optionalString(*body, u"crewId"_s, 256);
    // The three fields are checked before anything is written, and the first bad one in the order
    // body, paneId, crewId is reported.
    if (!text || !pane || !crew)
        return sink.send(!text ? text.error() : !pane ? pane.error() : crew.error());
    // Stays null when the message carries no decision, and is then stored as NULL.
    QVariant decision;
    if (body->contains(u"decision"_s)) {
        // Each conversion gives an empty value on the wrong type, so a decision that is not an
        // object, or has no options array, ends in the isEmpty check below.
        const QJsonArray options =
            body->value(u"decision"_s).toObject().value(u"options"_s).toArray();
        if (options.isEmpty() || options.size() > 16)
            return sink.send(invalidField(u"decision"_s));
        // Every option needs a text under "k", because postDecision later compares the owner's
        // answer with it. Other keys of an option are kept unchecked.
        for (const QJsonValue &option : options) {
            if (!option.toObject().value(u"k"_s).isString())
                return sink.send(invalidField(u"decision"_s));
        }
        // Built anew from the options alone: a state or answer sent by the daemon is dropped, and
        // a decision starts open.
        decision = compact(QJsonObject{{u"options"_s, options}, {u"state"_s, u"open"_s}});
    }
    const qint64 userId = caller.claims.userId;
    // An existing thread keeps its pane and crew when the message names none: after "p1", a
    // message without paneId leaves "p1" in place. The daemon is replaced by the latest sender.
    // The time and the deleted flag are not updated on conflict, as addMessage does both right
    // after.
    relay.db().query("INSERT INTO inbox_threads (user_id, slug, pane_id, crew_id, daemon_id, "
                     "updated_ms, last_read, deleted) VALUES (?, ?, ?, ?, ?, ?, 0, 0) ON CONFLICT "
                     "(user_id, slug) DO UPDATE SET pane_id = COALESCE(excluded.pane_id, pane_id), "
                     "crew_id = COALESCE(excluded.crew_id, crew_id), daemon_id = "
                     "excluded.daemon_id",
                     {userId, *slug, pane->isEmpty() ? QVariant() : *pane,
                      crew->isEmpty() ? QVariant() : *crew, caller.claims.daemonId,
                      QDateTime::currentMSecsSinceEpoch()});
    const qint64 seq = addMessage(relay, userId, *slug, u"in"_s, *text, decision);
    // Names the thread without the message text, so a listener has to fetch the message itself; a
    // decision is announced by an extra payload.
    QJsonObject change{{u"type"_s, u"inbox-message"_s}, {u"agentSlug"_s, *slug}};
    if (!decision.isNull())
        change.insert(u"payload"_s, QJsonObject{{u"card"_s, u"decision"_s}});
    // Published once the message is stored, so a client that reacts by fetching will find it.
    relay.publishInboxEvent(userId, "inbox-message", change);
    sink.send(jsonReply(201, QJsonObject{{u"message"_s, *messageById(relay, userId, seq)}}));
}

/// GET /api/inbox/threads: every thread as a list; with "limit" a page
/// {"threads","total","nextCursor"?,"unreadSummary"} (the cursor is an offset).
void getInboxThreads(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const qint64 userId = caller.claims.userId;
    const QString scope = request.query.queryItemValue(u"scope"_s);
    if (!scope.isEmpty() && scope != u"all"_s && scope != u"active"_s)
        return sink.send(invalidField(u"scope"_s));
    // The presence of "limit" alone decides the shape of the answer; without it a cursor is
    // ignored and a bare array is returned.
    const bool paged = request.query.hasQueryItem(u"limit"_s);
    qint64 limit = kDefaultPage;
    qint64 offset = 0;
    if (paged) {
        const auto given = positiveId(request.query.queryItemValue(u"limit"_s));
        if (!given || *given > kMaxPage)
            return sink.send(invalidField(u"limit"_s));
        limit = *given;
        if (request.query.hasQueryItem(u"cursor"_s)) {
            // The first page is asked for without a cursor. The ones handed out as nextCursor are
            // at least as large as the limit, so they are positive.
            const auto cursor = positiveId(request.query.queryItemValue(u"cursor"_s));
            if (!cursor)
                return sink.send(invalidField(u"cursor"_s));
            offset = *cursor;
        }
    }
    const bool decisionOnly = request.query.queryItemValue(u"decisionOnly"_s) == u"1"_s;
    const QString crewId = request.query.queryItemValue(u"crewId"_s, QUrl::FullyDecoded);
    // The slug breaks ties between equal times, which keeps the order steady from one page to the
    // next.
    const auto rows = relay.db().query("SELECT slug, pane_id, crew_id, daemon_id, updated_ms, "
                                       "last_read FROM inbox_threads WHERE user_id = ? AND "
                                       "deleted = 0 ORDER BY updated_ms DESC, slug",
                                       {userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray threads;
    for (const Database::Row &row : *rows) {
        // Applied before threadObject to spare its queries. A null crew reads as empty and cannot
        // match, since an empty filter skips this test.
        if (!crewId.isEmpty() && row.at(2).toString() != crewId)
            continue;
        const QJsonObject thread = threadObject(relay, userId, row);
        // Needs the count from threadObject, so it comes after. Both filters run before paging,
        // which makes the total and the offsets refer to the filtered list.
        if (decisionOnly && thread.value(u"decisionCount"_s).toInteger() < 1)
            continue;
        threads.append(thread);
    }
    if (!paged)
        return sink.send(jsonReply(200, threads));
    QJsonArray page;
    // With 120 threads, limit 50 and cursor 100, this copies entries 100 to 119, and no nextCursor
    // follows because 150 is not below 120. A cursor past the end gives an empty page.
    for (qint64 i = offset; i < threads.size() && i < offset + limit; ++i)
        page.append(threads.at(i));
    // The unread summary covers the whole account, whatever filters were given.
    QJsonObject reply{{u"threads"_s, page},
                      {u"total"_s, qint64(threads.size())},
                      {u"unreadSummary"_s, unreadSummary(relay, userId)}};
    if (offset + limit < threads.size())
        reply.insert(u"nextCursor"_s, QString::number(offset + limit));
    sink.send(jsonReply(200, reply));
}

void getThreadMessages(RelayService &relay, const QString &slug, const HttpRequest &request,
                       const Caller &caller, const ReplySink &sink)
{
    qint64 limit = kDefaultPage;
    if (request.query.hasQueryItem(u"limit"_s)) {
        const auto given = positiveId(request.query.queryItemValue(u"limit"_s));
        if (!given || *given > kMaxPage)
            return sink.send(invalidField(u"limit"_s));
        limit = *given;
    }
    // Both bounds are exclusive, and these defaults let through every positive id below the
    // largest value.
    qint64 before = std::numeric_limits<qint64>::max();
    qint64 after = 0;
    // The pairs hold pointers, so the loop writes a checked value straight into before or after.
    for (const auto &[key, bound] :
         {std::pair{u"before"_s, &before}, std::pair{u"after"_s, &after}}) {
        if (!request.query.hasQueryItem(key))
            continue;
        const auto value = positiveId(request.query.queryItemValue(key));
        if (!value)
            return sink.send(invalidField(key));
        *bound = *value;
    }
    // The newest `limit` messages inside the bounds, oldest first.
    const auto rows = relay.db().query(
        "SELECT seq, slug, direction, body, created_ms, decision FROM inbox_messages WHERE "
        "user_id = ? AND slug = ? AND seq < ? AND seq > ? ORDER BY seq DESC LIMIT ?",
        {caller.claims.userId, slug, before, after, limit + 1});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    // One row beyond the limit was requested, and its arrival alone shows that older messages
    // remain.
    const bool more = qint64(rows->size()) > limit;
    QJsonArray messages;
    // Rows come newest first, so walking back from the last wanted index restores reading order
    // and skips the extra row. With limit 2 and messages 5, 6 and 7, the rows are 7, 6, 5 and the
    // answer is 6, 7.
    for (qint64 i = std::min<qint64>(limit, rows->size()) - 1; i >= 0; --i)
        messages.append(messageObject(rows->at(i)));
    HttpReply reply = jsonReply(200, messages);
    reply.setHeader("X-Has-More", more ? "true" : "false");
    // The cursor is the oldest id on this page, meant to come back as "before": in the example it
    // is 6, and the next page starts at 5.
    if (more && !messages.isEmpty())
        reply.setHeader(
            "X-Next-Cursor",
            QByteArray::number(qint64(messages.first().toObject().value(u"id"_s).toDouble())));
    sink.send(std::move(reply));
}

void postThreadReply(RelayService &relay, const QString &slug, const HttpRequest &request,
                     const Caller &caller, const ReplySink &sink)
{
    QString text;
    // Only the exact value "1" selects this path; with any other value, or no header, the body is
    // parsed as JSON.
    if (request.header("X-Vaskel-E2EE") == "1") {
        // A sealed reply stays sealed: the relay keeps the envelope as the message body.
        if (request.body.isEmpty() || request.body.size() > kMaxBody)
            return sink.send(invalidField(u"body"_s));
        // The envelope has to be UTF-8 text, because fromUtf8 replaces bytes that do not form
        // valid characters.
        text = QString::fromUtf8(request.body);
    } else {
        const auto body = jsonObjectBody(request);
        if (!body)
            return sink.send(body.error());
        const auto given = requiredString(*body, u"text"_s, kMaxBody);
        if (!given)
            return sink.send(given.error());
        text = *given;
    }
    // Replies are stored as "out", which keeps them out of the unread counts, and carry no
    // decision.
    const qint64 seq = addMessage(relay, caller.claims.userId, slug, u"out"_s, text, QVariant());
    relay.publishInboxEvent(caller.claims.userId, "inbox-message",
                            QJsonObject{{u"type"_s, u"inbox-message"_s}, {u"agentSlug"_s, slug}});
    sink.send(jsonReply(
        200, QJsonObject{{u"message"_s, *messageById(relay, caller.claims.userId, seq)}}));
}

void postThreadRead(RelayService &relay, const QString &slug, const HttpRequest &request,
                    const Caller &caller, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const qint64 userId = caller.claims.userId;
    const auto newest = relay.db().query(
        "SELECT MAX(seq) FROM inbox_messages WHERE user_id = ? AND slug = ?", {userId, slug});
    // MAX over no messages is NULL and reads as 0, so marking an empty thread changes nothing.
    qint64 upTo = newest && !newest->empty() ? newest->front().at(0).toLongLong() : 0;
    if (body->contains(u"upToId"_s)) {
        const auto given = positiveId(body->value(u"upToId"_s));
        if (!given)
            return sink.send(invalidField(u"upToId"_s));
        // Capped at the newest message, so a mark cannot run ahead and hide messages still to
        // come. With the newest at 12, an upToId of 40 becomes 12, while 8 stays 8.
        upTo = std::min(upTo, *given);
    }
    // Read marks only move forward.
    relay.db().query("UPDATE inbox_threads SET last_read = MAX(last_read, ?) WHERE user_id = ? "
                     "AND slug = ?",
                     {upTo, userId, slug});
    // Read back because the stored mark may be higher than the one asked for: with last_read at
    // 10, a request for 8 answers 10.
    const auto thread = findThread(relay, userId, slug);
    const QJsonObject receipt{{u"lastReadId"_s, double(thread->at(5).toLongLong())},
                              {u"unreadSummary"_s, unreadSummary(relay, userId)}};
    // The streams get the same receipt with the thread and the time added, so other devices can
    // update their counts without asking.
    QJsonObject read = receipt;
    read.insert(u"threadId"_s, slug);
    read.insert(u"readAtMs"_s, double(QDateTime::currentMSecsSinceEpoch()));
    relay.publishInboxEvent(userId, "thread_read", read);
    sink.send(jsonReply(200, receipt));
}

void postDecision(RelayService &relay, const QString &slug, qint64 seq, const HttpRequest &request,
                  const Caller &caller, const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const qint64 userId = caller.claims.userId;
    const auto message = messageById(relay, userId, seq);
    // The message must belong to the thread named in the path. One from another thread gets the
    // same 404 as a message without a decision.
    if (!message || message->value(u"agentSlug"_s).toString() != slug ||
        !message->contains(u"decision"_s))
        return sink.send(errorReply(404, u"decision_not_found"_s, u"No such decision."_s));
    QJsonObject decision = message->value(u"decision"_s).toObject();
    // Settling is final: when two devices answer one after the other, the second gets 409 and the
    // first answer stays.
    if (decision.value(u"state"_s).toString() != u"open"_s)
        return sink.send(errorReply(409, u"decision_closed"_s, u"This decision was settled."_s));
    // A dismissal takes precedence, and "k" is not read then. Anything but a JSON true, such as
    // the text "true", counts as not dismissed.
    if (body->value(u"dismissed"_s).toBool(false)) {
        decision.insert(u"state"_s, u"dismissed"_s);
    } else {
        const auto key = requiredString(*body, u"k"_s, 128);
        if (!key)
            return sink.send(key.error());
        const QJsonArray options = decision.value(u"options"_s).toArray();
        // The answer has to equal the "k" of one of the stored options exactly.
        if (std::ranges::none_of(options, [&](const QJsonValue &option) {
                return option.toObject().value(u"k"_s).toString() == *key;
            }))
            return sink.send(invalidField(u"k"_s));
        decision.insert(u"state"_s, u"answered"_s);
        decision.insert(u"answer"_s, *key);
    }
    // The options stay in the rewritten column. Since its state is no longer "open", the decision
    // drops out of the thread's decisionCount and of the open decisions list.
    relay.db().query("UPDATE inbox_messages SET decision = ? WHERE user_id = ? AND seq = ?",
                     {compact(decision), userId, seq});
    sink.send(jsonReply(200, QJsonObject{{u"message"_s, *messageById(relay, userId, seq)}}));
}

/// Everything below "/api/inbox/threads/": "<slug>", "<slug>/messages", "<slug>/reply",
/// "<slug>/read", "<slug>/messages/<id>/decision".
void threadBranch(RelayService &relay, const HttpRequest &request, const Caller &caller,
                  const ReplySink &sink)
{
    // The path starts with a slash, so the first segment is empty:
    // "/api/inbox/threads/a/messages/7/decision" gives eight, with the slug at 4, the message id
    // at 6 and "decision" at 7. Splitting the encoded path keeps an encoded slash from shifting
    // these positions; isSlug refuses it once decoded.
    const QStringList segments = request.encodedPath.split(u'/');
    if (segments.size() < 5 || segments.size() > 8)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const QString slug = QUrl::fromPercentEncoding(segments.at(4).toUtf8());
    if (!isSlug(slug))
        return sink.send(invalidField(u"slug"_s));
    // Looked up once for all endpoints below, so the handlers may take for granted that the thread
    // exists and is not deleted.
    const auto thread = findThread(relay, caller.claims.userId, slug);
    if (!thread)
        return sink.send(threadNotFound());
    // Empty for "<slug>" alone and also for "<slug>/", so a trailing slash reaches the same
    // endpoint.
    const QString tail = segments.mid(5).join(u'/');
    const QByteArray method = request.method;
    if (tail.isEmpty() && method == "GET") {
        // Returns the whole thread oldest first, without a limit; getThreadMessages is the paged
        // way to read it.
        QJsonObject conversation = threadObject(relay, caller.claims.userId, *thread);
        const auto rows = relay.db().query(
            "SELECT seq, slug, direction, body, created_ms, decision FROM inbox_messages WHERE "
            "user_id = ? AND slug = ? ORDER BY seq",
            {caller.claims.userId, slug});
        QJsonArray messages;
        for (const Database::Row &row : rows.value_or(std::vector<Database::Row>()))
            messages.append(messageObject(row));
        conversation.insert(u"messages"_s, messages);
        return sink.send(jsonReply(200, conversation));
    }
    if (tail.isEmpty() && method == "DELETE") {
        // The thread row is kept and only marked, together with its read mark, pane and crew,
        // while the messages are really removed. A later message from the daemon reopens the same
        // row.
        relay.db().query("UPDATE inbox_threads SET deleted = 1 WHERE user_id = ? AND slug = ?",
                         {caller.claims.userId, slug});
        relay.db().query("DELETE FROM inbox_messages WHERE user_id = ? AND slug = ?",
                         {caller.claims.userId, slug});
        relay.publishInboxEvent(
            caller.claims.userId, "inbox-message",
            QJsonObject{{u"type"_s, u"inbox-thread-deleted"_s}, {u"slug"_s, slug}});
        return sink.send(jsonReply(204, QJsonValue()));
    }
    // The prefix also takes in the dismiss path; lowBudgetNoticeBranch tells the two apart and
    // answers 404 for other endings.
    if (tail.startsWith(u"codex-low-budget-notices"_s))
        return sink.send(lowBudgetNoticeBranch(relay, slug, tail, request, caller));
    if (tail == u"messages"_s && method == "GET")
        return getThreadMessages(relay, slug, request, caller, sink);
    if (tail == u"reply"_s && method == "POST")
        return postThreadReply(relay, slug, request, caller, sink);
    if (tail == u"read"_s && method == "POST")
        return postThreadRead(relay, slug, request, caller, sink);
    // The count is tested first, because a shorter path has no segments 6 and 7 to look at.
    if (segments.size() == 8 && segments.at(5) == u"messages"_s &&
        segments.at(7) == u"decision"_s && method == "POST") {
        const auto seq = positiveId(segments.at(6));
        if (!seq)
            return sink.send(invalidField(u"messageId"_s));
        return postDecision(relay, slug, *seq, request, caller, sink);
    }
    sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
}

/// GET /api/inbox/decisions/open?scope=all|active&limit=1…50&cursor=…: the decisions nobody
/// settled yet, in threads still shown, newest first; the cursor is the offset of the next page.
void getOpenDecisions(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    const QString scope = request.query.queryItemValue(u"scope"_s);
    if (!scope.isEmpty() && scope != u"all"_s && scope != u"active"_s)
        return sink.send(invalidField(u"scope"_s));
    qint64 limit = 20;
    if (request.query.hasQueryItem(u"limit"_s)) {
        const auto given = positiveId(request.query.queryItemValue(u"limit"_s));
        if (!given || *given > 50)
            return sink.send(invalidField(u"limit"_s));
        limit = *given;
    }
    qint64 offset = 0;
    if (request.query.hasQueryItem(u"cursor"_s)) {
        const auto cursor = positiveId(request.query.queryItemValue(u"cursor"_s));
        if (!cursor)
            return sink.send(invalidField(u"cursor"_s));
        offset = *cursor;
    }
    // Relies on decisions being stored in compact form, as the pattern has no spaces. All matches
    // are loaded, not just one page, which gives the total below.
    const auto rows = relay.db().query(
        "SELECT m.seq, m.slug, m.direction, m.body, m.created_ms, m.decision FROM inbox_messages m "
        "JOIN inbox_threads t ON t.user_id = m.user_id AND t.slug = m.slug WHERE m.user_id = ? "
        "AND t.deleted = 0 AND m.decision LIKE '%\"state\":\"open\"%' ORDER BY m.seq DESC",
        {caller.claims.userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray cards;
    // With 45 open decisions, limit 20 and cursor 40, this returns the last five, and no
    // nextCursor is added since 60 is not below 45.
    for (qsizetype i = offset; i < qsizetype(rows->size()) && i < offset + limit; ++i) {
        const Database::Row &row = rows->at(size_t(i));
        cards.append(QJsonObject{{u"slug"_s, row.at(1).toString()},
                                 {u"agentDisplay"_s, row.at(1).toString()},
                                 {u"message"_s, messageObject(row)}});
    }
    QJsonObject page{{u"decisions"_s, cards},
                     {u"total"_s, qint64(rows->size())},
                     {u"asOfMs"_s, QDateTime::currentMSecsSinceEpoch()}};
    if (offset + limit < qsizetype(rows->size()))
        page.insert(u"nextCursor"_s, QString::number(offset + limit));
    sink.send(jsonReply(200, page));
}

/// GET /api/inbox/stream: the account's inbox changes as server-sent events until either side
/// closes.
void getInboxStream(RelayService &relay, const HttpRequest &request, const Caller &caller,
                    const ReplySink &sink)
{
    HttpReply head;
    // Set by hand because openStream writes the head as given, without running the sink's
    // finisher.
    head.setHeader("X-Request-Id", request.requestId.toLatin1());
    if (auto stream = sink.openStream(head))
        relay.addInboxStream(caller.claims.userId, std::move(stream));
    else
        sink.send(errorReply(500, u"internal"_s, u"This connection cannot stream."_s));
}

} // namespace

// Makes the slug rule available to the notice routes, so notices and messages accept the same
// slugs.
bool isInboxSlug(const QString &text)
{
    return isSlug(text);
}

void RelayService::registerInboxRoutes()
{
    route("GET", u"/api/inbox/stream"_s, Access::ApprovedDevice, bound(getInboxStream));
    // The one inbox route here meant for daemons; the others are for the owner's approved devices.
    route("POST", u"/api/inbox/messages"_s, Access::Daemon, bound(postInboxMessage));
    route("GET", u"/api/inbox/threads"_s, Access::ApprovedDevice, bound(getInboxThreads));
    route("GET", u"/api/inbox/decisions/open"_s, Access::ApprovedDevice, bound(getOpenDecisions));
    // All three methods share one handler, which picks the endpoint from path and method together.
    // A method that an endpoint does not take therefore ends in threadBranch's final 404.
    for (const QByteArray method : {"GET", "POST", "DELETE"})
        route(method, u"/api/inbox/threads/*"_s, Access::ApprovedDevice, bound(threadBranch));
}

} // namespace DevRelay
