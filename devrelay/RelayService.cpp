#include "RelayService.h"

#include "DaemonLinks.h"
#include "RequestCountRoutes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QTimeZone>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcDevRelay, "com.bremaldoun.vaskel-devrelay.server")

namespace DevRelay {

namespace {

constexpr qsizetype kMaxBodyBytes = 48 * 1024 * 1024;

constexpr const char *kSchema = R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL UNIQUE COLLATE NOCASE,
    username TEXT UNIQUE COLLATE NOCASE,
    password_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
    user_id INTEGER NOT NULL REFERENCES users(id),
    device_id TEXT NOT NULL,
    platform TEXT NOT NULL,
    name TEXT NOT NULL,
    app_version TEXT NOT NULL,
    app_build TEXT NOT NULL,
    status TEXT NOT NULL,
    request_id TEXT NOT NULL,
    fingerprint TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, device_id)
);
CREATE TABLE IF NOT EXISTS device_keys (
    user_id INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    enc_pub TEXT NOT NULL,
    enc_key_proof TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (user_id, device_id)
);
CREATE TABLE IF NOT EXISTS wrapped_keys (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    device_id TEXT NOT NULL,
    daemon_id INTEGER NOT NULL,
    key_json TEXT NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS daemons (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id),
    machine_uuid TEXT NOT NULL,
    machine_name TEXT,
    generation INTEGER NOT NULL DEFAULT 1,
    revoked INTEGER NOT NULL DEFAULT 0,
    paired_at INTEGER NOT NULL,
    last_seen_at INTEGER,
    daemon_version TEXT,
    capabilities TEXT,
    host_facts TEXT,
    session_frame TEXT,
    state_snapshot TEXT
);
CREATE TABLE IF NOT EXISTS pair_codes (
    code TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    machine_uuid TEXT,
    replace_device_id TEXT,
    expires_at INTEGER NOT NULL,
    consumed_at INTEGER,
    daemon_id INTEGER
);
CREATE TABLE IF NOT EXISTS tunnels (
    slug TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL,
    daemon_id INTEGER NOT NULL,
    local_port INTEGER NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
)sql";

} // namespace

RelayService::RelayService(RelaySettings settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)),
      m_links(std::make_unique<DaemonLinks>(*this))
{
    registerAccountRoutes();
    registerDeviceRoutes();
    registerDaemonRoutes();
    registerPaneRoutes();
    registerKeyRoutes();
    registerTunnelRoutes();
    registerFeatureRoutes();
    // self-vouch
    registerSelfVouchRoutes();
    // end self-vouch
    // agent asks
    registerAgentAskRoutes();
    // end agent asks
    // v27
    registerDeliveryRoutes();
    // end v27
    // request counts
    registerRequestCountRoutes();
    // end request counts
    // pane questions
    registerPaneQuestionRoutes();
    // end pane questions
    // downloads
    registerDownloadRoutes();
    // end downloads
}

RelayService::~RelayService() = default;

std::expected<void, QString> RelayService::open()
{
    if (!QDir().mkpath(m_settings.stateDir))
        return std::unexpected(u"cannot create the state folder %1"_s.arg(m_settings.stateDir));
    ::chmod(QFile::encodeName(m_settings.stateDir).constData(), 0700);
    const auto secret = TokenSigner::loadOrCreateSecret(m_settings.secretFile);
    if (!secret)
        return std::unexpected(secret.error());
    m_signer = std::make_unique<TokenSigner>(*secret);
    if (auto opened = m_db.open(m_settings.stateDir + u"/relay.sqlite"_s); !opened)
        return opened;
    if (auto schema = m_db.script(kSchema); !schema)
        return schema;
    return openFeatureTables();
}

void RelayService::attachHub(WebSocketHub *hub)
{
    m_links->attachHub(hub);
}

qint64 RelayService::now()
{
    return QDateTime::currentSecsSinceEpoch();
}

void RelayService::route(const QByteArray &method, const QString &path, Access access,
                         Handler handler)
{
    m_routes[path].insert(method, Route{access, std::move(handler)});
}

void RelayService::handle(const HttpRequest &request, const ReplySink &sink)
{
    const ReplySink finishing(
        [request, sink](HttpReply reply) {
            finishReply(request, reply);
            sink.send(std::move(reply));
        },
        std::make_shared<ReplySink>(sink));
    RequestCountRoutes::count(*this, request);

    auto path = m_routes.constFind(request.path);
    // "/a/b/*" routes take any path below "/a/b/"; the nearest such route wins.
    for (qsizetype slash = request.path.lastIndexOf(u'/'); path == m_routes.cend() && slash > 0;
         slash = request.path.lastIndexOf(u'/', slash - 1))
        path = m_routes.constFind(request.path.left(slash) + u"/*"_s);
    if (path == m_routes.cend()) {
        finishing.send(errorReply(404, u"not_found"_s, u"No such endpoint."_s));
        return;
    }
    const auto route = path->constFind(request.method);
    if (route == path->cend()) {
        HttpReply reply = errorReply(
            405, u"method_not_allowed"_s,
            u"This endpoint does not take %1."_s.arg(QString::fromLatin1(request.method)));
        QByteArrayList allowed = path->keys();
        std::sort(allowed.begin(), allowed.end());
        reply.setHeader("Allow", allowed.join(", "));
        finishing.send(std::move(reply));
        return;
    }
    if (request.body.size() > kMaxBodyBytes) {
        finishing.send(
            errorReply(413, u"payload_too_large"_s, u"The request body is too large."_s));
        return;
    }
    const auto caller = authenticate(request, route->access);
    if (!caller) {
        finishing.send(caller.error());
        return;
    }
    route->handler(request, *caller, finishing);
}

std::expected<Caller, HttpReply> RelayService::authenticate(const HttpRequest &request,
                                                            Access access)
{
    if (access == Access::Public)
        return Caller{};
    const QString token = request.bearer();
    if (token.isEmpty())
        return std::unexpected(errorReply(401, u"unauthorized"_s, u"Sign in first."_s));
    const auto claims = m_signer->verify(token, now());
    if (!claims)
        return std::unexpected(
            errorReply(401, u"invalid_token"_s, u"The token is invalid or expired."_s));

    if (access == Access::Daemon) {
        if (claims->kind != TokenClaims::Kind::Daemon)
            return std::unexpected(
                errorReply(403, u"daemon_token_required"_s, u"This needs a daemon token."_s));
        const auto rows =
            m_db.query("SELECT generation, revoked FROM daemons WHERE id = ? AND user_id = ?",
                       {claims->daemonId, claims->userId});
        if (!rows || rows->empty() || rows->front().at(0).toLongLong() != claims->generation)
            return std::unexpected(
                errorReply(401, u"invalid_token"_s, u"The daemon token was replaced."_s));
        if (rows->front().at(1).toLongLong() != 0)
            return std::unexpected(
                errorReply(401, u"daemon_revoked"_s, u"This daemon was revoked."_s));
        return Caller{*claims};
    }

    if (claims->kind != TokenClaims::Kind::User)
        return std::unexpected(
            errorReply(403, u"user_token_required"_s, u"This needs a user token."_s));
    const auto user = m_db.query("SELECT id FROM users WHERE id = ?", {claims->userId});
    if (!user || user->empty())
        return std::unexpected(errorReply(401, u"invalid_token"_s, u"No such account."_s));
    if (access == Access::ApprovedDevice) {
        QString status;
        if (!claims->deviceId.isEmpty()) {
            const auto device =
                m_db.query("SELECT status FROM devices WHERE user_id = ? AND device_id = ?",
                           {claims->userId, claims->deviceId});
            if (device && !device->empty())
                status = device->front().at(0).toString();
        }
        if (status != u"approved") {
            HttpReply reply = errorReply(403, u"device_not_approved"_s,
                                         u"This device is not approved for the account."_s);
            if (!status.isEmpty()) {
                QJsonObject body = QJsonDocument::fromJson(reply.body).object();
                body.insert(u"status"_s, status);
                reply = jsonReply(403, body);
            }
            return std::unexpected(reply);
        }
    }
    return Caller{*claims};
}

bool RelayService::ownsDaemon(qint64 userId, qint64 daemonId)
{
    const auto rows = m_db.query(
        "SELECT id FROM daemons WHERE id = ? AND user_id = ? AND revoked = 0", {daemonId, userId});
    return rows && !rows->empty();
}

std::optional<int> RelayService::rateLimit(const QString &key, int limit,
                                           std::chrono::seconds window, bool record)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 windowMs = qint64(window.count()) * 1000;
    QList<qint64> &hits = m_rateHits[key];
    hits.removeIf([&](qint64 at) { return nowMs - at >= windowMs; });
    if (hits.size() >= limit)
        return int(std::max<qint64>(1, (hits.front() + windowMs - nowMs + 999) / 1000));
    if (record)
        hits.append(nowMs);
    return std::nullopt;
}

void finishReply(const HttpRequest &request, HttpReply &reply)
{
    reply.setHeader("X-Request-Id", request.requestId.toLatin1());
    if (const QByteArray attempt = request.header("X-Attempt-Id");
        !attempt.isEmpty() && isReferenceShaped(QString::fromLatin1(attempt)))
        reply.setHeader("X-Attempt-Id", attempt);
    if (reply.status >= 400 && reply.contentType == "application/json") {
        QJsonObject body = QJsonDocument::fromJson(reply.body).object();
        if (!body.isEmpty() && !body.contains(u"requestId"_s)) {
            body.insert(u"requestId"_s, request.requestId);
            reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        }
    }
    if (request.method == "GET" && reply.status == 200) {
        const QByteArray tag =
            '"' +
            QCryptographicHash::hash(reply.body, QCryptographicHash::Sha256).toHex().left(32) + '"';
        reply.setHeader("ETag", tag);
        reply.setHeader("Cache-Control", "private, no-cache");
        reply.setHeader("Vary", "Authorization");
        const QByteArray wanted = request.header("If-None-Match");
        for (const QByteArray &candidate : wanted.split(',')) {
            const QByteArray trimmed = candidate.trimmed();
            if (trimmed == tag || trimmed == "W/" + tag || trimmed == "*") {
                reply.status = 304;
                reply.body.clear();
                break;
            }
        }
    }
}

std::expected<QJsonObject, HttpReply> jsonObjectBody(const HttpRequest &request)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::unexpected(
            errorReply(400, u"invalid_json"_s, u"The request body is not a JSON object."_s));
    return document.object();
}

HttpReply invalidField(const QString &key)
{
    return errorReply(400, u"invalid_request"_s, u"\"%1\" is missing or malformed."_s.arg(key),
                      key);
}

std::expected<QString, HttpReply> requiredString(const QJsonObject &object, const QString &key,
                                                 qsizetype maxLength)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().isEmpty() || value.toString().size() > maxLength)
        return std::unexpected(invalidField(key));
    return value.toString();
}

std::expected<QString, HttpReply> optionalString(const QJsonObject &object, const QString &key,
                                                 qsizetype maxLength)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString() || value.toString().size() > maxLength)
        return std::unexpected(invalidField(key));
    return value.toString();
}

std::optional<qint64> positiveId(const QJsonValue &value)
{
    if (value.isString())
        return positiveId(value.toString());
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!(number >= 1 && number <= 9.0e15) || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

std::optional<qint64> positiveId(const QString &text)
{
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const qint64 value = text.toLongLong();
    if (value < 1)
        return std::nullopt;
    return value;
}

QString isoTime(qint64 secondsSinceEpoch)
{
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC).toString(Qt::ISODate);
}

} // namespace DevRelay
