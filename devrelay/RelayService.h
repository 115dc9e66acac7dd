#pragma once

#include "Database.h"
#include "HttpExchange.h"
#include "RelaySettings.h"
#include "TokenSigner.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace DevRelay {

class DaemonLinks;
class WebSocketHub;

/// Who sent a request, once its token was checked.
struct Caller
{
    TokenClaims claims;
};

/// The relay's state and its HTTP routes. Lives on the main thread; every route answers through
/// its `ReplySink`, at once or (for requests forwarded to a daemon) when the daemon replies.
class RelayService : public QObject
{
    Q_OBJECT

public:
    enum class Access {
        Public,         // no token needed
        User,           // a signed-in user, any device
        ApprovedDevice, // a signed-in user on a device the account approved
        Daemon,         // a paired daemon's own token
    };
    using Handler = std::function<void(const HttpRequest &, const Caller &, const ReplySink &)>;
    using RouteFunction = void (*)(RelayService &, const HttpRequest &, const Caller &,
                                   const ReplySink &);

    explicit RelayService(RelaySettings settings, QObject *parent = nullptr);
    ~RelayService() override;

    /// Opens the state folder, the database and the signing secret.
    std::expected<void, QString> open();

    /// Answers one request (routing, authentication, request ids, ETags).
    void handle(const HttpRequest &request, const ReplySink &sink);

    const RelaySettings &settings() const { return m_settings; }
    Database &db() { return m_db; }
    const TokenSigner &signer() const { return *m_signer; }
    DaemonLinks &links() { return *m_links; }
    void attachHub(WebSocketHub *hub);

    /// Checks the bearer token of a request for the given access.
    std::expected<Caller, HttpReply> authenticate(const HttpRequest &request, Access access);
    /// The daemon of `daemonId` when it belongs to the user and is not revoked.
    bool ownsDaemon(qint64 userId, qint64 daemonId);

    /// Counts one event under `key` (unless `record` is false); the seconds to wait while
    /// `limit` events already fell in `window`.
    std::optional<int> rateLimit(const QString &key, int limit, std::chrono::seconds window,
                                 bool record = true);

    void clearRateLimit(const QString &key) { m_rateHits.remove(key); }

    static qint64 now();

    // feature calls
    /// Sends one event to every open inbox stream of the account (closed ones are dropped).
    void publishInboxEvent(qint64 userId, const QByteArray &event, const QJsonObject &data);
    void addInboxStream(qint64 userId, std::shared_ptr<EventStream> stream);
    /// Opens a presence stream with the account's linked daemons as its first event.
    void addPresenceStream(qint64 userId, std::shared_ptr<EventStream> stream);
    /// Tells the presence streams of the daemon's account that its link opened or closed.
    void publishPresence(qint64 daemonId);
    // end feature calls
    // v29
    /// Tells the presence streams of the daemon's account the host load and memory use its
    /// state snapshot `frame` reports, as a "state-snapshot" event.
    void publishHostUsage(qint64 daemonId, const QJsonObject &frame);
    // end v29

private:
    void route(const QByteArray &method, const QString &path, Access access, Handler handler);
    Handler bound(RouteFunction function)
    {
        return [this, function](const HttpRequest &request, const Caller &caller,
                                const ReplySink &sink) { function(*this, request, caller, sink); };
    }
    void registerAccountRoutes();
    void registerDeviceRoutes();
    void registerDaemonRoutes();
    void registerPaneRoutes();
    void registerKeyRoutes();
    void registerTunnelRoutes();
    // v27
    void registerDeliveryRoutes();
    // end v27
    // feature calls
    std::expected<void, QString> openFeatureTables();
    void registerFeatureRoutes();
    void registerCrewRoutes();
    void registerAccountStateRoutes();
    void registerTaskRoutes();
    void registerGrantRoutes();
    void registerMachineRoutes();
    void registerInboxRoutes();
    void registerTraceRoutes();
    void registerIssueRoutes();
    void registerOwnerConversationRoutes();
    void registerPresenceRoutes();
    void registerCoreRoutes();
    QByteArray presencePayload(qint64 userId);
    // f16
    void registerOwnerPromptRoutes();
    void registerInboxNoticeRoutes();
    // end f16
    // end feature calls
    // self-vouch
    void registerSelfVouchRoutes();
    // end self-vouch
    // agent asks
    friend struct AgentAskRoutes;
    void registerAgentAskRoutes();
    QHash<qint64, QJsonArray> m_agentAsks;                                  // by account
    QHash<qint64, QList<std::shared_ptr<EventStream>>> m_agentAskStreams; // by account
    // end agent asks
    // request counts
    friend struct RequestCountRoutes;
    void registerRequestCountRoutes();
    QHash<QString, qint64> m_requestCounts; // by RequestCountRoutes::key
    // end request counts
    // pane questions
    friend struct PaneQuestionRoutes;
    void registerPaneQuestionRoutes();
    std::shared_ptr<struct PaneQuestionState> m_paneQuestions;
    // end pane questions
    // downloads
    void registerDownloadRoutes();
    // end downloads

    struct Route
    {
        Access access;
        Handler handler;
    };

    RelaySettings m_settings;
    Database m_db;
    std::unique_ptr<TokenSigner> m_signer;
    std::unique_ptr<DaemonLinks> m_links;
    QHash<QString, QHash<QByteArray, Route>> m_routes;
    QHash<QString, QList<qint64>> m_rateHits;
    QHash<qint64, QList<std::shared_ptr<EventStream>>> m_inboxStreams; // by account
    QHash<qint64, QList<std::shared_ptr<EventStream>>> m_presenceStreams; // by account
};

/// Stamps a reply before it leaves: request id, attempt id echo, the id inside error bodies, and
/// for a GET answered 200 its ETag (304 without a body when If-None-Match names it).
void finishReply(const HttpRequest &request, HttpReply &reply);

/// Reads a request body as a JSON object; a 400 error reply otherwise.
std::expected<QJsonObject, HttpReply> jsonObjectBody(const HttpRequest &request);
/// A required string member (not empty, at most `maxLength` characters); a 400 reply otherwise.
std::expected<QString, HttpReply> requiredString(const QJsonObject &object, const QString &key,
                                                 qsizetype maxLength = 256);
/// An optional string member: absent or null gives an empty text; another type is a 400 reply.
std::expected<QString, HttpReply> optionalString(const QJsonObject &object, const QString &key,
                                                 qsizetype maxLength = 256);
/// A positive integer from a query item or JSON member text/number; none when malformed.
std::optional<qint64> positiveId(const QJsonValue &value);
std::optional<qint64> positiveId(const QString &text);
/// The 400 reply for a malformed field.
HttpReply invalidField(const QString &key);
/// Text time stamps the relay hands out: ISO 8601 in UTC.
QString isoTime(qint64 secondsSinceEpoch);

} // namespace DevRelay
