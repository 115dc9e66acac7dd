// Owner issues: issues filed from an inbox message, further reports on them, the issue list
// a page at a time, one issue and its discussion.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr int kPage = 50;
constexpr int kMaxDiscussion = 200;
const QString kPrefix = u"/api/issues/"_s;

QJsonObject issueObject(RelayService &relay, qint64 userId, const Database::Row &row)
{
    // Columns: id, title, agent_team, status, crew_id, created_at, updated_at.
    const QString id = row.at(0).toString();
    QJsonObject issue{{u"id"_s, id},
                      {u"title"_s, row.at(1).toString()},
                      {u"agentTeam"_s, row.at(2).toString()},
                      {u"status"_s, row.at(3).toString()},
                      {u"taskType"_s, u"issue"_s},
                      {u"kind"_s, u"issue"_s},
                      {u"createdAt"_s, isoTime(row.at(5).toLongLong())},
                      {u"updatedAt"_s, isoTime(row.at(6).toLongLong())}};
    if (!row.at(4).isNull())
        issue.insert(u"crewId"_s, row.at(4).toString());
    const auto reports = relay.db().query(
        "SELECT id, title, from_message, created_at FROM issue_reports WHERE user_id = ? AND "
        "issue_id = ? ORDER BY created_at, rowid",
        {userId, id});
    QJsonArray list;
    for (const Database::Row &report : reports.value_or(std::vector<Database::Row>()))
        list.append(QJsonObject{{u"id"_s, report.at(0).toString()},
                                {u"title"_s, report.at(1).toString()},
                                {u"fromMessage"_s, double(report.at(2).toLongLong())},
                                {u"createdAt"_s, isoTime(report.at(3).toLongLong())}});
    issue.insert(u"reports"_s, list);
    return issue;
}

std::optional<Database::Row> findIssue(RelayService &relay, qint64 userId, const QString &id)
{
    const auto rows = relay.db().query("SELECT id, title, agent_team, status, crew_id, "
                                       "created_at, updated_at FROM issues WHERE user_id = ? AND "
                                       "id = ?",
                                       {userId, id});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

struct Report
{
    QString title;
    QString team;
    qint64 fromMessage = 0;
    QString crewId;
};

std::expected<Report, HttpReply> reportOf(const HttpRequest &request)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return std::unexpected(body.error());
    const auto title = requiredString(*body, u"title"_s, 500);
    const auto team = requiredString(*body, u"agentTeam"_s, 128);
    const auto crew = optionalString(*body, u"crewId"_s, 256);
    const auto message = positiveId(body->value(u"fromMessage"_s));
    if (!title || title->trimmed().isEmpty())
        return std::unexpected(invalidField(u"title"_s));
    if (!team)
        return std::unexpected(team.error());
    if (!crew)
        return std::unexpected(crew.error());
    if (!message)
        return std::unexpected(invalidField(u"fromMessage"_s));
    return Report{*title, *team, *message, *crew};
}

void addReport(RelayService &relay, qint64 userId, const QString &issueId, const Report &report)
{
    relay.db().query(
        "INSERT INTO issue_reports (user_id, id, issue_id, title, from_message, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {userId, newId(), issueId, report.title, report.fromMessage, RelayService::now()});
    relay.db().query("UPDATE issues SET updated_at = ? WHERE user_id = ? AND id = ?",
                     {RelayService::now(), userId, issueId});
}

void postIssues(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto report = reportOf(request);
    if (!report)
        return sink.send(report.error());
    const qint64 userId = caller.claims.userId;
    const QString id = newId();
    relay.db().query("INSERT INTO issues (user_id, id, title, agent_team, status, crew_id, "
                     "created_at, updated_at) VALUES (?, ?, ?, ?, 'open', ?, ?, ?)",
                     {userId, id, report->title, report->team,
                      report->crewId.isEmpty() ? QVariant() : report->crewId, RelayService::now(),
                      RelayService::now()});
    addReport(relay, userId, id, *report);
    sink.send(jsonReply(
        201, QJsonObject{{u"issue"_s, issueObject(relay, userId, *findIssue(relay, userId, id))}}));
}

/// GET /api/issues?limit=1…50[&cursor=<offset>]: newest first; "truncated" exactly when a
/// next cursor is given.
void getIssues(RelayService &relay, const HttpRequest &request, const Caller &caller,
               const ReplySink &sink)
{
    qint64 limit = kPage;
    if (request.query.hasQueryItem(u"limit"_s)) {
        const auto given = positiveId(request.query.queryItemValue(u"limit"_s));
        if (!given || *given > kPage)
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
    const qint64 userId = caller.claims.userId;
    const auto rows = relay.db().query("SELECT id, title, agent_team, status, crew_id, "
                                       "created_at, updated_at FROM issues WHERE user_id = ? "
                                       "ORDER BY created_at DESC, rowid DESC",
                                       {userId});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray issues;
    for (qint64 i = offset; i < qint64(rows->size()) && i < offset + limit; ++i)
        issues.append(issueObject(relay, userId, rows->at(i)));
    const bool truncated = offset + limit < qint64(rows->size());
    QJsonObject meta{
        {u"total"_s, qint64(rows->size())}, {u"limit"_s, limit}, {u"truncated"_s, truncated}};
    if (truncated)
        meta.insert(u"nextCursor"_s, QString::number(offset + limit));
    sink.send(jsonReply(200, QJsonObject{{u"issues"_s, issues}, {u"meta"_s, meta}}));
}

/// Below "/api/issues/": "<id>" (GET), "<id>/reports" (POST), "<id>/messages" (GET).
void issueBranch(RelayService &relay, const HttpRequest &request, const Caller &caller,
                 const ReplySink &sink)
{
    const QStringList segments = request.encodedPath.mid(kPrefix.size()).split(u'/');
    const QString id = QUrl::fromPercentEncoding(segments.first().toUtf8());
    if (id.isEmpty() || id.size() > 128 || segments.size() > 2)
        return sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
    const qint64 userId = caller.claims.userId;
    const auto issue = findIssue(relay, userId, id);
    if (!issue)
        return sink.send(errorReply(404, u"issue_not_found"_s, u"No such issue."_s));
    const QString tail = segments.value(1);
    if (tail.isEmpty() && request.method == "GET")
        return sink.send(
            jsonReply(200, QJsonObject{{u"issue"_s, issueObject(relay, userId, *issue)},
                                       {u"runs"_s, QJsonArray()}}));
    if (tail == u"reports"_s && request.method == "POST") {
        const auto report = reportOf(request);
        if (!report)
            return sink.send(report.error());
        addReport(relay, userId, id, *report);
        return sink.send(jsonReply(
            200,
            QJsonObject{{u"issue"_s, issueObject(relay, userId, *findIssue(relay, userId, id))}}));
    }
    if (tail == u"messages"_s && request.method == "GET") {
        const auto limit = positiveId(request.query.queryItemValue(u"limit"_s));
        if (!limit || *limit > kMaxDiscussion)
            return sink.send(invalidField(u"limit"_s));
        // The discussion is the issue's reports, one message each.
        const QJsonArray reports = issueObject(relay, userId, *issue).value(u"reports"_s).toArray();
        const bool newest = request.query.queryItemValue(u"order"_s) == u"newest"_s;
        QJsonArray messages;
        for (qsizetype i = 0; i < reports.size() && messages.size() < *limit; ++i)
            messages.append(reports.at(newest ? reports.size() - 1 - i : i));
        return sink.send(jsonReply(200, QJsonObject{{u"schema"_s, u"issue_discussion.v1"_s},
                                                    {u"issueId"_s, id},
                                                    {u"messages"_s, messages}}));
    }
    sink.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
}

void getTaskRunCapabilities(RelayService &, const HttpRequest &, const Caller &,
                            const ReplySink &sink)
{
    // This relay runs no issues itself.
    sink.send(jsonReply(200, QJsonObject{{u"capabilities"_s, QJsonArray()}}));
}

} // namespace

void RelayService::registerIssueRoutes()
{
    route("POST", u"/api/issues"_s, Access::ApprovedDevice, bound(postIssues));
    route("GET", u"/api/issues"_s, Access::ApprovedDevice, bound(getIssues));
    for (const QByteArray method : {"GET", "POST"})
        route(method, kPrefix + u'*', Access::ApprovedDevice, bound(issueBranch));
    route("GET", u"/api/task-runs/capabilities"_s, Access::ApprovedDevice,
          bound(getTaskRunCapabilities));
}

} // namespace DevRelay
