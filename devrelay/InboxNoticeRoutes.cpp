// What daemons leave for the inbox besides messages: the coding agent's low-budget notices of a
// thread, which the owner previews and dismisses by exact reference, and shared files the owner
// downloads by token.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace DevRelay {

// IF NOT EXISTS makes the script repeatable but leaves an existing table as it is, so a column
// added here does not reach a database that already has the table. In low_budget_notices a null
// receipt_id marks an active notice and a filled one a dismissed notice. The hash has no unique
// constraint: posting the same one twice makes two notices with their own ids.
const char *const kInboxNoticeSchema = R"sql(
CREATE TABLE IF NOT EXISTS low_budget_notices (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    slug TEXT NOT NULL,
    hash TEXT NOT NULL,
    text TEXT NOT NULL,
    created_ms INTEGER NOT NULL,
    receipt_id TEXT
);
CREATE TABLE IF NOT EXISTS outcome_stamps (
    user_id INTEGER NOT NULL,
    task_id TEXT NOT NULL,
    stamp TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS outcome_candidates (
    user_id INTEGER NOT NULL,
    task_id TEXT NOT NULL,
    candidate TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS shared_files (
    user_id INTEGER NOT NULL,
    token TEXT NOT NULL PRIMARY KEY,
    name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    data BLOB NOT NULL,
    created_ms INTEGER NOT NULL
);
)sql";

namespace {

// Serves as both the preview's page size and the most references one dismissal may carry, so a
// full page can be dismissed in one request.
constexpr int kNoticePage = 32;
constexpr qsizetype kMaxFileName = 128;

bool isNoticeHash(const QString &text)
{
    // Upper-case digits are refused, which lets the SQL compare hashes as exact text.
    static const QRegularExpression shape(u"\\A[a-f0-9]{64}\\z"_s);
    return shape.match(text).hasMatch();
}

QJsonObject noticeRef(const Database::Row &row)
{
    // Columns: id, hash, receipt_id.
    QJsonObject ref{{u"id"_s, row.at(0).toLongLong()}, {u"hash"_s, row.at(1).toString()}};
    // Present on dismissed notices only, so a client can tell both kinds apart by this key.
    if (!row.at(2).isNull())
        ref.insert(u"receiptId"_s, row.at(2).toString());
    return ref;
}

/// A file name as a download may carry it: its last path part, no leading dots, no quotes or
/// control characters, at most 128 characters; "file" when nothing is left.
QString safeFileName(const QString &name)
{
    // Quotes and control characters have to go because getFile places the stored name inside a
    // quoted header value. For example, docs/..re"port.txt becomes ..report.txt here and
    // report.txt after the loop below.
    static const QRegularExpression unsafe(u"[\\x00-\\x1f\\x7f\"\\\\]"_s);
    QString base = name.section(u'/', -1).remove(unsafe);
    // Runs after the removal above, which can bring a dot to the front: ".env preceded by a quote
    // ends as env.
    while (base.startsWith(u'.'))
        base.remove(0, 1);
    base = base.left(kMaxFileName).trimmed();
    // A name ending in "/" has an empty last part and arrives here with nothing left.
    return base.isEmpty() ? u"file"_s : base;
}

/// A media type of the "type/subtype" form, parameters allowed; anything else is unknown.
QString mimeTypeOf(const QString &text)
{
    // Matched against the lowered text, so "Text/Plain; charset=UTF-8" is kept as "text/plain;
    // charset=utf-8". A quoted parameter value does not fit the pattern, and the whole type then
    // becomes application/octet-stream.
    static const QRegularExpression shape(
        u"\\A[a-z0-9][a-z0-9!#$&^_.+-]*/[a-z0-9][a-z0-9!#$&^_.+-]*(; *[a-z0-9-]+=[A-Za-z0-9._-]+)*\\z"_s);
    const QString lower = text.trimmed().toLower();
    return shape.match(lower).hasMatch() ? lower : u"application/octet-stream"_s;
}

/// POST /api/inbox/low-budget-notices (a daemon): {"agentSlug", "hash", "text"?}.
void postNotice(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const QString slug = body->value(u"agentSlug"_s).toString();
    if (!isInboxSlug(slug))
        return sink.send(invalidField(u"agentSlug"_s));
    // A notice does not create its thread: an unknown or deleted one gives 404 before anything is
    // written.
    const auto thread = relay.db().query(
        "SELECT slug FROM inbox_threads WHERE user_id = ? AND slug = ? AND deleted = 0",
        {caller.claims.userId, slug});
    if (!thread || thread->empty())
        return sink.send(errorReply(404, u"thread_not_found"_s, u"No such thread."_s));
    const QString hash = body->value(u"hash"_s).toString();
    if (!isNoticeHash(hash))
        return sink.send(invalidField(u"hash"_s));
    const auto text = optionalString(*body, u"text"_s, 4096);
    if (!text)
        return sink.send(text.error());
    relay.db().query("INSERT INTO low_budget_notices (user_id, slug, hash, text, created_ms) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {caller.claims.userId, slug, hash, QString(u""_s + *text),
                      QDateTime::currentMSecsSinceEpoch()});
    // The id belongs to the latest insert, so no other insert may come between the statement above
    // and this call.
    sink.send(jsonReply(201, QJsonObject{{u"id"_s, relay.db().lastInsertId()}, {u"hash"_s, hash}}));
}

/// GET …/codex-low-budget-notices?state=active|dismissed&after=<id>: oldest first, a page of 32.
HttpReply previewNotices(RelayService &relay, const QString &slug, const HttpRequest &request,
                         const Caller &caller)
{
    // Both parameters are required: a missing state is an empty text and is refused, and so is a
    // missing "after", which does not parse as a number. The first page is asked for with after=0.
    const QString state = request.query.queryItemValue(u"state"_s);
    if (state != u"active"_s && state != u"dismissed"_s)
        return invalidField(u"state"_s);
    bool number = false;
    const qint64 after = request.query.queryItemValue(u"after"_s).toLongLong(&number);
    if (!number || after < 0)
        return invalidField(u"after"_s);
    // The comparison (receipt_id IS NULL) = ? sets a truth value against the bound one, so one
    // statement serves both states. One row more than a page is fetched to learn whether others
    // follow: with 33 rows found, 32 are returned and hasMore is true. The last id returned is
    // then the next "after".
    const auto rows = relay.db().query(
        "SELECT id, hash, receipt_id FROM low_budget_notices WHERE user_id = ? AND slug = ? AND "
        "id > ? AND (receipt_id IS NULL) = ? ORDER BY id LIMIT ?",
        {caller.claims.userId, slug, after, state == u"active"_s, kNoticePage + 1});
    const std::vector<Database::Row> found = rows.value_or(std::vector<Database::Row>());
    QJsonArray notices;
    for (qsizetype i = 0; i < qsizetype(found.size()) && i < kNoticePage; ++i)
        notices.append(noticeRef(found.at(i)));
    return jsonReply(200, QJsonObject{{u"notices"_s, notices},
                                      {u"hasMore"_s, qsizetype(found.size()) > kNoticePage}});
}

/// POST …/codex-low-budget-notices/dismiss: {"notices": [{"id", "hash"}, …]}, 1 to 32. Every
/// reference must name a notice of the thread with its exact hash, or nothing is dismissed; a
/// notice dismissed before keeps its first receipt.
HttpReply dismissNotices(RelayService &relay, const QString &slug, const HttpRequest &request,
                         const Caller &caller)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return body.error();
    // A missing or non-array value reads as an empty array and is refused by the size check.
    const QJsonArray refs = body->value(u"notices"_s).toArray();
    if (refs.isEmpty() || refs.size() > kNoticePage)
        return invalidField(u"notices"_s);
    // The references are checked in this first loop and written in a second one, so a bad
    // reference in fifth place returns before the first four are touched.
    QList<qint64> ids;
    for (const QJsonValue &value : refs) {
        const QJsonObject ref = value.toObject();
        const auto id = positiveId(ref.value(u"id"_s));
        const QString hash = ref.value(u"hash"_s).toString();
        // Exactly the two keys are allowed, so a reference sent back with its receiptId is
        // refused. The isDouble test also turns away an id sent as text.
        if (!id || !ref.value(u"id"_s).isDouble() || !isNoticeHash(hash) || ref.size() != 2)
            return invalidField(u"notices"_s);
        // Slug and hash are part of the match, so a notice of another thread or one with a
        // different hash counts as not found.
        const auto rows = relay.db().query(
            "SELECT id FROM low_budget_notices WHERE user_id = ? AND slug = ? AND id = ? AND "
            "hash = ?",
            {caller.claims.userId, slug, *id, hash});
        if (!rows || rows->empty())
            return errorReply(409, u"notice_mismatch"_s,
                              u"A notice is not in this thread as referenced."_s, u"notices"_s);
        ids.append(*id);
    }
    QJsonArray dismissed;
    for (const qint64 id : std::as_const(ids)) {
        // The receipt_id IS NULL condition leaves an earlier receipt standing. An id listed twice
        // in one request is therefore updated once, and both entries in the answer show the same
        // receipt.
        relay.db().query("UPDATE low_budget_notices SET receipt_id = ? WHERE user_id = ? AND "
                         "id = ? AND receipt_id IS NULL",
                         {newId(), caller.claims.userId, id});
        // The stored receipt is read back because the update may have changed nothing. Taking the
        // front row relies on the first loop having found the notice.
        const auto rows = relay.db().query(
            "SELECT id, hash, receipt_id FROM low_budget_notices WHERE user_id = ? AND id = ?",
            {caller.claims.userId, id});
        dismissed.append(noticeRef(rows->front()));
    }
    return jsonReply(
        200, QJsonObject{{u"ok"_s, true}, {u"state"_s, u"dismissed"_s}, {u"notices"_s, dismissed}});
}

/// POST /api/files (a daemon): the file as the body, its name in "X-File-Name" (percent-encoded)
/// and its type in "Content-Type". Answers the download token.
void postFile(RelayService &relay, const HttpRequest &request, const Caller &caller,
              const ReplySink &sink)
{
    // Without the header the name is empty and becomes "file"; decoding comes first, so an encoded
    // slash or quote is cleaned too.
    const QString name = safeFileName(QUrl::fromPercentEncoding(request.header("X-File-Name")));
    const QString type = mimeTypeOf(QString::fromLatin1(request.header("Content-Type")));
    // Two new ids are joined without hyphens. The result is the table's primary key and the last
    // part of the download path.
    const QString token = newId().remove(u'-') + newId().remove(u'-');
    relay.db().query("INSERT INTO shared_files (user_id, token, name, mime_type, data, "
                     "created_ms) VALUES (?, ?, ?, ?, ?, ?)",
                     {caller.claims.userId, token, name, type, request.body,
                      QDateTime::currentMSecsSinceEpoch()});
    // Name and type are answered as stored, which can differ from the headers the daemon sent.
    sink.send(jsonReply(
        201, QJsonObject{{u"token"_s, token}, {u"filename"_s, name}, {u"mimeType"_s, type}}));
}

/// GET /api/files/<token>[?variant=thumb]: the file of the account, with its type and name. An
/// image is its own thumbnail; other files have none.
void getFile(RelayService &relay, const HttpRequest &request, const Caller &caller,
             const ReplySink &sink)
{
    // The rest of the path is compared as sent, with no decoding: "/api/files/ab12" looks up
    // "ab12".
    const QString token = request.encodedPath.mid(QStringLiteral("/api/files/").size());
    // The account is part of the lookup, so a token of another account gets the same 404 as an
    // unknown one.
    const auto rows = relay.db().query(
        "SELECT name, mime_type, data FROM shared_files WHERE user_id = ? AND token = ?",
        {caller.claims.userId, token});
    if (!rows || rows->empty())
        return sink.send(errorReply(404, u"file_not_found"_s, u"No such file."_s));
    const QString type = rows->front().at(1).toString();
    const QString variant = request.query.queryItemValue(u"variant"_s);
    if (!variant.isEmpty() && variant != u"thumb"_s)
        return sink.send(invalidField(u"variant"_s));
    // The plain prefix test is enough because mimeTypeOf stored the type in lower case.
    if (variant == u"thumb"_s && !type.startsWith(u"image/"_s))
        return sink.send(
            errorReply(404, u"thumbnail_unavailable"_s, u"This file has no thumbnail."_s));
    HttpReply reply;
    reply.body = rows->front().at(2).toByteArray();
    reply.contentType = type.toLatin1();
    // The name is not escaped here; this relies on safeFileName having removed quotes, backslashes
    // and control characters before it was stored.
    reply.setHeader("Content-Disposition",
                    "attachment; filename=\"" + rows->front().at(0).toString().toUtf8() + '"');
    sink.send(std::move(reply));
}

} // namespace

// Called by threadBranch after it has checked the slug and found the thread, which is why the two
// handlers do not look for the thread themselves. It returns the reply and leaves sending to the
// caller; a known path with the wrong method gets the same 404 as an unknown path.
HttpReply lowBudgetNoticeBranch(RelayService &relay, const QString &slug, const QString &tail,
                                const HttpRequest &request, const Caller &caller)
{
    if (tail == u"codex-low-budget-notices"_s && request.method == "GET")
        return previewNotices(relay, slug, request, caller);
    if (tail == u"codex-low-budget-notices/dismiss"_s && request.method == "POST")
        return dismissNotices(relay, slug, request, caller);
    return errorReply(404, u"not_found"_s, u"No such endpoint."_s);
}

void RelayService::registerInboxNoticeRoutes()
{
    // Daemons post and approved devices download. Preview and dismissal have no route here, as
    // they arrive through the inbox's thread routes.
    route("POST", u"/api/inbox/low-budget-notices"_s, Access::Daemon, bound(postNotice));
    route("POST", u"/api/files"_s, Access::Daemon, bound(postFile));
    route("GET", u"/api/files/*"_s, Access::ApprovedDevice, bound(getFile));
}

} // namespace DevRelay
