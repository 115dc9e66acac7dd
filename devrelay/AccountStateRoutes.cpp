// What the relay keeps for an account besides its sign-in: preferences, platform
// notifications and the routing configuration of each project.
#include "RelayService.h"

#include "FeatureState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace DevRelay {

namespace {

constexpr int kNotificationPage = 50;
constexpr qsizetype kMaxPathLength = 4096;
constexpr qsizetype kMaxProjectLength = 512;
constexpr qsizetype kMaxConfigBytes = 64 * 1024;

QJsonObject storedObject(const QVariant &value)
{
    return QJsonDocument::fromJson(value.toString().toUtf8()).object();
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject prefsOf(RelayService &relay, qint64 userId)
{
    const auto rows =
        relay.db().query("SELECT prefs FROM account_prefs WHERE user_id = ?", {userId});
    return rows && !rows->empty() ? storedObject(rows->front().at(0)) : QJsonObject();
}

void getAccountPrefs(RelayService &relay, const HttpRequest &, const Caller &caller,
                     const ReplySink &sink)
{
    sink.send(jsonReply(200, QJsonObject{{u"prefs"_s, prefsOf(relay, caller.claims.userId)}}));
}

/// PUT /api/account/prefs: the members given replace the stored ones; null removes one.
void putAccountPrefs(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    QJsonObject prefs = prefsOf(relay, caller.claims.userId);
    for (auto it = body->begin(); it != body->end(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        if (key == u"agentRoot"_s) {
            // An agent root is an absolute folder on the user's machines.
            if (!value.isString() || !value.toString().startsWith(u'/') ||
                value.toString().size() > kMaxPathLength || value.toString().contains(QChar(0)))
                return sink.send(invalidField(key));
            prefs.insert(key, value);
        } else if (key == u"avatarId"_s) {
            if (value.isNull()) {
                prefs.remove(key);
                continue;
            }
            if (!value.isString() || value.toString().isEmpty() || value.toString().size() > 128)
                return sink.send(invalidField(key));
            prefs.insert(key, value);
        } else {
            return sink.send(errorReply(400, u"invalid_request"_s,
                                        u"\"%1\" is not an account preference."_s.arg(key), key));
        }
    }
    relay.db().query("INSERT INTO account_prefs (user_id, prefs) VALUES (?, ?) ON CONFLICT "
                     "(user_id) DO UPDATE SET prefs = excluded.prefs",
                     {caller.claims.userId, compact(prefs)});
    sink.send(jsonReply(200, QJsonObject{{u"prefs"_s, prefs}}));
}

QJsonObject notificationObject(const Database::Row &row)
{
    // Columns: id, kind, title, body, payload, created_ms, read.
    QJsonObject notification{{u"id"_s, row.at(0).toString()},
                             {u"kind"_s, row.at(1).toString()},
                             {u"title"_s, row.at(2).toString()},
                             {u"body"_s, row.at(3).toString()},
                             {u"createdAtMs"_s, row.at(5).toLongLong()},
                             {u"read"_s, row.at(6).toLongLong() != 0}};
    if (const QJsonObject payload = storedObject(row.at(4)); !payload.isEmpty())
        notification.insert(u"payload"_s, payload);
    return notification;
}

/// GET /api/notifications[?before=<cursor>]: newest first, a page at a time; the cursor is the
/// sequence number of the last row handed out.
void getNotifications(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    qint64 before = std::numeric_limits<qint64>::max();
    if (request.query.hasQueryItem(u"before"_s)) {
        const auto cursor = positiveId(request.query.queryItemValue(u"before"_s));
        if (!cursor)
            return sink.send(invalidField(u"before"_s));
        before = *cursor;
    }
    const auto rows = relay.db().query(
        "SELECT id, kind, title, body, payload, created_ms, read, seq FROM notifications "
        "WHERE user_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?",
        {caller.claims.userId, before, kNotificationPage + 1});
    if (!rows)
        return sink.send(errorReply(500, u"internal"_s, rows.error()));
    QJsonArray page;
    for (qsizetype i = 0; i < qsizetype(rows->size()) && i < kNotificationPage; ++i)
        page.append(notificationObject(rows->at(i)));
    QJsonObject reply{{u"notifications"_s, page}};
    if (rows->size() > kNotificationPage)
        reply.insert(u"nextCursor"_s,
                     QString::number(rows->at(kNotificationPage - 1).at(7).toLongLong()));
    sink.send(jsonReply(200, reply));
}

/// POST /api/notifications/read: {"id"} marks one, {"all": true} every one of the account.
void postNotificationsRead(RelayService &relay, const HttpRequest &request, const Caller &caller,
                           const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    if (body->value(u"all"_s).toBool(false)) {
        relay.db().query("UPDATE notifications SET read = 1 WHERE user_id = ?",
                         {caller.claims.userId});
        return sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}}));
    }
    const auto id = requiredString(*body, u"id"_s, 64);
    if (!id)
        return sink.send(id.error());
    relay.db().query("UPDATE notifications SET read = 1 WHERE user_id = ? AND id = ?",
                     {caller.claims.userId, *id});
    if (relay.db().changes() != 1)
        return sink.send(errorReply(404, u"notification_not_found"_s, u"No such notification."_s));
    sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}}));
}

std::optional<QString> projectOf(const HttpRequest &request)
{
    const QString project = request.query.queryItemValue(u"project"_s, QUrl::FullyDecoded);
    if (project.isEmpty() || project.size() > kMaxProjectLength || project.contains(QChar(0)))
        return std::nullopt;
    return project;
}

void getRoutingConfig(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    const auto project = projectOf(request);
    if (!project)
        return sink.send(invalidField(u"project"_s));
    const auto rows =
        relay.db().query("SELECT config FROM routing_configs WHERE user_id = ? AND project = ?",
                         {caller.claims.userId, *project});
    // A project nobody configured routes everything to the main agent.
    QJsonObject config{{u"project"_s, *project},
                       {u"main"_s, u"claude"_s},
                       {u"agents"_s, QJsonObject()},
                       {u"updatedAt"_s, 0}};
    if (rows && !rows->empty())
        config = storedObject(rows->front().at(0));
    sink.send(jsonReply(200, QJsonObject{{u"config"_s, config}}));
}

/// PUT /api/routing-config?project=…: the configuration as sent, for that project, stamped
/// with the time the relay stored it.
void putRoutingConfig(RelayService &relay, const HttpRequest &request, const Caller &caller,
                      const ReplySink &sink)
{
    const auto project = projectOf(request);
    if (!project)
        return sink.send(invalidField(u"project"_s));
    if (request.body.size() > kMaxConfigBytes)
        return sink.send(
            errorReply(413, u"payload_too_large"_s, u"The configuration is too large."_s));
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    QJsonObject config = *body;
    if (config.contains(u"project"_s) && config.value(u"project"_s) != QJsonValue(*project))
        return sink.send(errorReply(400, u"invalid_request"_s,
                                    u"The configuration names another project."_s, u"project"_s));
    const auto main = requiredString(config, u"main"_s, 64);
    if (!main)
        return sink.send(main.error());
    if (!config.value(u"agents"_s).isObject())
        return sink.send(invalidField(u"agents"_s));
    config.insert(u"project"_s, *project);
    config.insert(u"updatedAt"_s, double(QDateTime::currentMSecsSinceEpoch()));
    relay.db().query("INSERT INTO routing_configs (user_id, project, config) VALUES (?, ?, ?) "
                     "ON CONFLICT (user_id, project) DO UPDATE SET config = excluded.config",
                     {caller.claims.userId, *project, compact(config)});
    sink.send(jsonReply(200, QJsonObject{{u"config"_s, config}}));
}

} // namespace

void addNotification(RelayService &relay, qint64 userId, const QString &kind, const QString &title,
                     const QString &body, const QJsonObject &payload)
{
    relay.db().query("INSERT INTO notifications (user_id, id, kind, title, body, payload, "
                     "created_ms, read) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
                     {userId, newId(), kind, title, body,
                      payload.isEmpty() ? QVariant() : QVariant(compact(payload)),
                      QDateTime::currentMSecsSinceEpoch()});
}

void RelayService::registerAccountStateRoutes()
{
    route("GET", u"/api/account/prefs"_s, Access::ApprovedDevice, bound(getAccountPrefs));
    route("PUT", u"/api/account/prefs"_s, Access::ApprovedDevice, bound(putAccountPrefs));
    route("GET", u"/api/notifications"_s, Access::ApprovedDevice, bound(getNotifications));
    route("POST", u"/api/notifications/read"_s, Access::ApprovedDevice,
          bound(postNotificationsRead));
    route("GET", u"/api/routing-config"_s, Access::ApprovedDevice, bound(getRoutingConfig));
    route("PUT", u"/api/routing-config"_s, Access::ApprovedDevice, bound(putRoutingConfig));
}

} // namespace DevRelay
