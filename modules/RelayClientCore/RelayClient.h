#pragma once

#include "ConditionalRelayReadCache.h"
#include "CoreAPI.h"
#include "CoreChangeStream.h"
#include "RelayCrewRecords.h"
#include "RelayDaemon.h"
#include "RelayError.h"
#include "RelayHttp.h"
#include "RelayRecords.h"
#include "TerminalMirrorClient.h"

#include <BrivaneCore/AgentQuotaSnapshot.h>
#include <BrivaneCore/HarnessHealthReport.h>
#include <BrivaneCore/HarnessRepairRecords.h>
#include <BrivaneCore/LocalServerPorts.h>
#include <BrivaneCore/RoutingConfig.h>
#include <BrivaneCore/TunnelRecords.h>
#include <DeviceApprovalCore/DeviceRecords.h>
// board and inbox calls
#include <BrivaneCore/InboxRecords.h>
#include <BrivaneCore/InboxDelegationRecords.h>
#include <BrivaneCore/ManagedTeamRecords.h>
#include <BrivaneCore/OutcomeAcceptance.h>
#include <BrivaneCore/OwnerConversationRecords.h>
#include <BrivaneCore/TaskRecords.h>
// board reads
#include <BrivaneCore/BoardRecords.h>
#include <BrivaneCore/TaskEventRecords.h>
// end board reads
// end board and inbox calls

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QNetworkAccessManager;

namespace HostPlatform {
class NetworkSession;
class SecretStore;
} // namespace HostPlatform

namespace RelayClientCore {

class RelayByteStream;
class E2eeKeyStore;
class E2eeKeyTransport;
class E2eeSessionManager;
class RelayDeviceIDStore;
class RelayPresenceStream;
// board and inbox calls
class InboxChangeStream;
// end board and inbox calls
class RelayUserTokenStore;
class TerminalSocketSession;

/// The one client of the relay's HTTPS API: builds authorised requests with the application's
/// identity headers, sends them (to the relay, or board requests to a local board source),
/// maps refusals to `RelayError`, and signs in, enrols this device and pairs Macs. Every
/// request goes through `HostPlatform::NetworkSession`'s redirect rule, and only to an https
/// address or a loopback http one. Shared through `std::shared_ptr` (made by `create`); a call
/// keeps the client alive until it ends. Main thread only, like its network session.
class RelayClient : public std::enable_shared_from_this<RelayClient>, public CoreAPI
{
public:
    /// Where the bearer token comes from: a fixed token for the life of the client, or the
    /// token store at each use (so sign-in and sign-out take effect on the next request).
    struct Credential
    {
        std::optional<QString> fixedToken;

        static Credential token(QString token) { return Credential{std::move(token)}; }
        static Credential keychain() { return Credential{}; }
        bool isKeychain() const { return !fixedToken.has_value(); }
    };

    using Account = RelayAccount;
    /// The local board source: answers a board request as the relay would, or fails
    /// (`BoardSourceUnavailable` when its daemon cannot be reached).
    using BoardTransport = std::function<QCoro::Task<RelayResult<RelayExchange>>(RelayRequest)>;
    /// A string of the application's information dictionary; none when missing.
    using BundleInfo = std::function<std::optional<QString>(const QString &key)>;

    enum class FunnelMilestone { FirstMessageConfirmed };

    /// What one terminal attach asks for; the caller decides every value.
    struct TerminalAttach
    {
        QString paneId;
        /// The relay id of the machine hosting the pane; none means this machine's daemon.
        std::optional<qint64> daemonId;
        std::optional<qint64> cols;
        std::optional<qint64> rows;
        /// "owned" asks to own the pane, "mirror" to watch it read-only; any other mode is
        /// sent as "takeover".
        QString mode;
        bool force = false;
        std::optional<qint64> historyLimit;
        std::optional<bool> open;
        /// Timing items passed on unchanged, in this order; none when the list is empty.
        QList<std::pair<QString, QString>> openLatency;
        /// Left out when absent or empty.
        std::optional<QString> priorAttachmentEpoch;
        /// Sent also when empty.
        std::optional<QString> inboxManagerBinding;
        bool ownerViewActivity = false;
    };

    static constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(60);
    static constexpr std::chrono::milliseconds kInboxTimeout = std::chrono::seconds(15);
    static constexpr std::chrono::milliseconds kMilestoneTimeout = std::chrono::seconds(15);
    static constexpr std::chrono::milliseconds kFeedbackTimeout = std::chrono::seconds(20);
    static constexpr std::chrono::milliseconds kWhoAmITimeout = std::chrono::seconds(10);
    /// The longest rate-limit wait an enrolment refusal may impose.
    static constexpr qint64 kMaxEnrollRetryAfterSeconds = 3600;
    static constexpr auto kEnrollRetryAfterKey = "vaskel.deviceApproval.enrollRetryAfter";

    /// A client over `session` (the client makes its own when none is given) whose end-to-end
    /// keys live in `secrets` (by default the application's secret store, behind the isolation
    /// gate). No network activity; the stored workspace keys start loading at once, so terminal
    /// streams can be made from them before any bootstrap ran.
    static std::shared_ptr<RelayClient>
    create(QUrl baseURL, Credential credential, HostPlatform::NetworkSession *session,
           std::shared_ptr<RelayUserTokenStore> tokenStore,
           std::shared_ptr<RelayDeviceIDStore> deviceIDStore, BoardTransport boardTransport = {},
           std::shared_ptr<HostPlatform::SecretStore> secrets = nullptr);
    ~RelayClient();

    /// This computer's device id as the application's device id store keeps it.
    static QCoro::Task<QString> stableDeviceID();
    /// Whether requests may go to `url`: https, or http to a loopback address.
    static bool isPermittedRelayUrl(const QUrl &url);
    /// Pairs sent on every inbox read.
    static QMap<QByteArray, QByteArray> inboxCapabilityHeaders();
    /// The request headers whose values are never shown as a reference.
    static QList<QByteArray> credentialHeaderNames();

    QUrl baseURL() const { return m_baseURL; }
    bool lastTasksFeedTruncated() const { return m_lastTasksFeedTruncated; }
    void setLastTasksFeedTruncated(bool truncated) { m_lastTasksFeedTruncated = truncated; }
    void setBundleInfo(BundleInfo info) { m_bundleInfo = std::move(info); }
    /// This client's end-to-end session: its keys, terminal streams and sealed bodies.
    E2eeSessionManager &e2eeManager() const { return *m_e2eeManager; }
    /// The signed-in account's id once `me()` or `bootstrapE2ee` learnt it.
    std::optional<qint64> cachedE2eeUserID() const;
    void setCachedE2eeUserID(qint64 userId);

    /// The fixed token, or what the token store holds now.
    std::optional<QString> bearer() const;
    bool isAuthenticated() const;
    bool usesKeychainUserSession() const { return m_credential.isKeychain(); }
    /// A stored token (keychain credential only) that is not expired at `now` and names an
    /// account.
    bool hasUsableKeychainUserJWT(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    bool hasLocalBoardSource() const { return bool(m_boardTransport); }

    /// `path` (its query after the first "?", already encoded) joined to the base URL; 60 s
    /// time-out; JSON content type with a body; the bearer token when there is one.
    RelayRequest makeRequest(const QString &path, const QByteArray &method = "GET",
                             const std::optional<QByteArray> &body = std::nullopt) const;
    /// A GET with a 15 s time-out, the inbox capability headers and, once the account id is
    /// known, the end-to-end header.
    RelayRequest makeInboxRequest(const QString &path) const;
    /// A copy with a fresh lower-case "X-Attempt-Id" and the client identification headers the
    /// request does not carry yet.
    RelayRequest withClientHeaders(RelayRequest request) const;
    static RelayRequest withClientHeaders(RelayRequest request, const BundleInfo &bundleInfo);
    /// `reply` with an "X-Request-Id" that is safe to show: the relay's own when well-formed and
    /// not part of a credential of `sent`, else the body's "requestId" by the same test, else
    /// the attempt id.
    static RelayReply referencedReply(const RelayReply &reply,
                                      const std::optional<QByteArray> &body,
                                      const RelayRequest &sent);

    /// Sends `request` to the relay; the only place requests reach the network. A failure
    /// without an HTTP reply is a `TransportError` carrying the attempt id.
    QCoro::Task<RelayResult<RelayExchange>> fetch(RelayRequest request);
    /// `fetch` on a given session with the client headers of `bundleInfo`, for senders that
    /// may outlive the client.
    static QCoro::Task<RelayResult<RelayExchange>>
    fetchOn(QPointer<QNetworkAccessManager> session, BundleInfo bundleInfo, RelayRequest request);
    /// Routes board requests to the local board source when there is one (to the relay when
    /// it is unavailable and `allowRelayFallback` is set for an authorised request); sends the
    /// rest to the relay, reading the busiest lists conditionally and enrolling this device once
    /// and repeating the request when the relay answers 403 "device_not_approved". The raw
    /// answer; the caller validates it. A list read overtaken by a credential change fails with
    /// `RelayCancelled`.
    QCoro::Task<RelayResult<RelayExchange>> perform(RelayRequest request,
                                                    bool allowRelayFallback = false);

    // Sign-in and account.
    QCoro::Task<RelayResult<Account>> login(QString username, QString password);
    QCoro::Task<RelayResult<Account>> registerPublic(QString email, QString password,
                                                     QString confirmPassword);
    QCoro::Task<RelayResult<Account>> signInWithApple(QString identityToken,
                                                      std::optional<QString> appleUserId,
                                                      std::optional<QString> email,
                                                      std::optional<QString> fullName);
    QCoro::Task<RelayResult<Account>> signInWithGoogle(QString idToken);
    /// The signed-in account; caches its id and starts the end-to-end bootstrap without
    /// waiting for it.
    QCoro::Task<RelayResult<Account>> me();

    // End-to-end keys.
    /// Caches the user id, hands the manager a new key transport and waits for it to register
    /// this device's key and fetch the pending keys (of one daemon, or all). Never fails.
    QCoro::Task<> bootstrapE2ee(qint64 userId, std::optional<qint64> daemonId);
    /// The key transport `bootstrapE2ee` hands over: the base URL, this client's session and,
    /// while the client lives, its bearer token.
    std::shared_ptr<E2eeKeyTransport> makeE2eeTransport();
    /// Forgets the token, the enrolment pacing and the stored list reads; sends nothing.
    void logout();

    // Device enrolment and recovery.
    QCoro::Task<RelayResult<RelayDeviceApproval>>
    enrollCurrentDevice(bool reuseRecentPending, QDateTime now = QDateTime::currentDateTimeUtc());
    QCoro::Task<RelayResult<RelayDeviceApproval>> currentDeviceApproval();
    QCoro::Task<RelayResult<void>> requestDeviceRecovery();
    QCoro::Task<RelayResult<qint64>> confirmDeviceRecovery(QString code);
    QCoro::Task<RelayResult<void>> completeDeviceRecovery();

    // Pairing, replacement and daemon identity.
    /// Fails with `RelayMacReplacementRequired` when the relay names earlier Macs to replace.
    QCoro::Task<RelayResult<RelayPairInit>> pairInit(QString machineUUID,
                                                     std::optional<QString> replaceDeviceId);
    QCoro::Task<RelayResult<QString>> replaceMac(qint64 oldDaemonID, QString machineUUID,
                                                 QString machineName,
                                                 std::optional<QString> password);
    QCoro::Task<RelayResult<RelayPairCode>> pairCodeInit(std::optional<QString> replaceDeviceId);
    QCoro::Task<RelayResult<RelayDaemonIdentity>> daemonIdentity();

    // Terminal attach.
    /// The relay's terminal WebSocket address for `attach`: "https" becomes "wss" and "http"
    /// "ws" (any letter case), the base's path is kept and its query replaced. "kid" goes only
    /// with `e2ee`, and only when not empty.
    static QUrl terminalAttachURL(const QUrl &base, const TerminalAttach &attach, bool e2ee,
                                  const std::optional<QString> &kid);
    /// The token a terminal socket presents. This machine's daemon token is only ever shown to
    /// attach this machine's own panes (preferred there over the account token); another
    /// machine's pane gets the account token as it is, so without one it is not attached.
    static std::optional<QString> terminalMirrorBearer(const std::optional<QString> &accountToken,
                                                       bool attachingToOwnDaemon,
                                                       const std::optional<QString> &daemonToken);
    /// The one socket session every terminal client of the process shares, made on first use.
    static std::shared_ptr<TerminalSocketSession> terminalMirrorSession();
    /// An unconnected mirror client for `attach`. Encryption applies when the daemon has a
    /// current workspace key; then the address asks for it and the stream factory makes each
    /// session's stream, and an attach whose stream cannot be made (no account id yet, no key
    /// for the session) fails rather than running in plaintext. The daemon token is read (for
    /// an own pane only) from this process's data home. Never fails.
    QCoro::Task<std::unique_ptr<TerminalMirrorClient>>
    makeTerminalMirrorClient(TerminalAttach attach,
                             std::weak_ptr<TerminalMirrorClient::Listener> listener);

    // Funnel and feedback.
    /// Reports the milestone in the background when signed in; returns at once, and nothing
    /// about the outcome ever comes back.
    void recordFunnelMilestone(FunnelMilestone milestone);
    /// The relay's feedback id (none when it gave none); `requestID` travels as the
    /// idempotency key.
    QCoro::Task<RelayResult<std::optional<qint64>>> sendFeedback(QString message, QUuid requestID);

    // ---- Feature calls: crews, sessions, daemons, ports, devices, harness, downloads ----

    using CrewCreateResult = RelayCrewCreateResult;
    using CrewRecoverManagerRequest = RelayCrewRecoverManagerRequest;
    using CrewRecoverManagerResult = RelayCrewRecoverManagerResult;
    using RemoteSessionRow = RelayRemoteSessionRow;
    using RemotePaneHealthAlert = RelayRemotePaneHealthAlert;

    /// What a new crew on a remote Mac is made of.
    struct CrewCreateOptions
    {
        /// Left out of the body when absent (the relay then picks the daemon).
        std::optional<qint64> daemonId;
        QString project;
        qint64 workerCount = 0;
        QString model;
        std::optional<QString> task;
        QString kind;
        std::optional<QString> managerModel;
        std::optional<QList<QString>> workerAgentKinds;
        /// Trimmed before it is sent; a blank root is left out.
        std::optional<QString> agentRoot;
        bool createDirectoryIfMissing = false;
    };

    static constexpr std::chrono::milliseconds kRecoverManagerTimeout = std::chrono::seconds(35);

    /// The crew commands send only their own headers (no client identification) and answer
    /// with the daemon's acknowledgement. A refused reply is a `RelayError` carrying
    /// `crewErrorMessage`; a refused project directory comes back as a result, whatever the
    /// status.
    static QJsonObject crewCreateBody(const CrewCreateOptions &options);
    QCoro::Task<RelayResult<CrewCreateResult>> createCrew(CrewCreateOptions options);
    QCoro::Task<RelayResult<CrewCreateResult>> addCrewWorkers(std::optional<qint64> daemonId,
                                                              QString crewId, qint64 count,
                                                              std::optional<QString> kind);
    QCoro::Task<RelayResult<CrewCreateResult>>
    createAgentGroup(qint64 daemonId, qint64 count, QString kind, std::optional<QString> name);
    QCoro::Task<RelayResult<CrewCreateResult>> addToAgentGroup(qint64 daemonId, QString windowId,
                                                               QString kind, qint64 count);
    QCoro::Task<RelayResult<CrewCreateResult>> renameAgentGroup(qint64 daemonId, QString paneId,
                                                                QString name);
    /// The crew id goes as one path segment; "", "." and ".." are refused with `BadURL`.
    QCoro::Task<RelayResult<CrewCreateResult>> renameCrew(qint64 daemonId, QString crewId,
                                                          QString displayName);
    QCoro::Task<RelayResult<CrewCreateResult>> closeAgentGroup(qint64 daemonId, QString paneId);
    /// Removes one pane of the daemon's, not its window (a plain terminal's removal).
    QCoro::Task<RelayResult<CrewCreateResult>> removePane(qint64 daemonId, QString paneId);
    /// The remote Mac's sessions board, rows in the relay's order.
    QCoro::Task<RelayResult<QList<RemoteSessionRow>>> fetchCrewSessions(qint64 daemonId);
    /// The body for `crewId` (trimmed); a blank id is a `RelayError` 400.
    static RelayResult<CrewRecoverManagerRequest> recoverManagerPayload(const QString &crewId);
    /// Nothing is sent for a blank crew id; 35 s time-out.
    QCoro::Task<RelayResult<CrewRecoverManagerResult>> recoverManager(QString crewId);

    /// The account's Macs in the relay's order.
    QCoro::Task<RelayResult<QList<RelayDaemon>>> fetchDaemons();
    /// `request` sent like `fetch` sends it (client identification, a new attempt id) and read
    /// as it arrives; the status is not judged. A refused address ends the stream at once.
    std::unique_ptr<RelayByteStream> streamBytes(RelayRequest request);
    /// Opens the relay's presence stream ("all" = "1", "access_contract" = "2"; no time-out).
    std::unique_ptr<RelayPresenceStream> daemonPresenceStream();

    QCoro::Task<RelayResult<BrivaneCore::DaemonPortsResponse>> fetchDaemonPorts(qint64 daemonId);
    QCoro::Task<RelayResult<void>> pinLocalServerPort(qint64 daemonId, qint64 port, QString label);
    /// The tunnel as the relay answers it (`daemonId` and `localPort` left for the caller).
    QCoro::Task<RelayResult<BrivaneCore::TunnelEntry>> openTunnel(qint64 daemonId,
                                                                  qint64 localPort);
    /// The slug goes as one path segment.
    QCoro::Task<RelayResult<void>> closeTunnel(QString slug);
    /// Every tunnel of the account, or those of `daemonId`.
    QCoro::Task<RelayResult<void>> closeAllTunnels(std::optional<qint64> daemonId);
    QCoro::Task<RelayResult<QList<BrivaneCore::TunnelEntry>>> listTunnels();

    /// A plain shell on a remote Mac; the new pane's id. A refusal is a `RelayError` with the
    /// spawn message and the reply's reference id, also for a 2xx reply without a pane.
    QCoro::Task<RelayResult<QString>> spawnPlainTerminal(std::optional<QString> windowName,
                                                         std::optional<qint64> daemonId);
    QCoro::Task<RelayResult<QString>> spawnStandaloneAgent(QString kind,
                                                           std::optional<QString> agentRoot,
                                                           std::optional<QString> goal,
                                                           std::optional<qint64> daemonId);
    QCoro::Task<RelayResult<void>> putAgentRoot(QString agentRoot);
    /// Absent when the preferences name no avatar, or the reply does not read.
    QCoro::Task<RelayResult<std::optional<QString>>> getAccountAvatarID();
    /// Without an id the avatar is cleared (sent as null).
    QCoro::Task<RelayResult<void>> putAccountAvatarID(std::optional<QString> avatarId);

    /// A downloaded file: its bytes, the reply's whole content type ("application/octet-stream"
    /// without one) and a safe base name for it ("file" when none is given).
    struct DownloadedFile
    {
        QByteArray data;
        QString mimeType;
        QString filename;
    };

    /// The longest file name `downloadedFileName` gives.
    static constexpr qsizetype kMaxDownloadNameLength = 255;

    /// The reply body of an image download, unchanged (a plain byte array cannot be a task's
    /// result under GCC 12).
    struct DownloadedImage
    {
        QByteArray data;
    };

    /// An image from a Mac of the account, named by its path there.
    QCoro::Task<RelayResult<DownloadedImage>> downloadTerminalImage(QString path,
                                                                    std::optional<qint64> daemonId);
    /// A file shared through the relay, named by its download token (one path segment).
    QCoro::Task<RelayResult<DownloadedFile>> downloadFile(QString token, bool thumbnail);
    /// The quoted "filename" of a "Content-Disposition" reduced to a base name that is safe to
    /// create in a folder: no directories, no separators or control characters, no leading
    /// dots, at most `kMaxDownloadNameLength` characters; "file" when nothing is left.
    static QString downloadedFileName(const std::optional<QByteArray> &contentDisposition);

    using PendingDeviceRequests = QList<DeviceApprovalCore::DeviceApprovalPendingRequest>;
    /// The account's devices as the relay lists them.
    struct UserDevicesEnvelope
    {
        QList<DeviceApprovalCore::UserDevice> devices;
    };

    QCoro::Task<RelayResult<PendingDeviceRequests>> fetchPendingDeviceApprovals();
    QCoro::Task<RelayResult<void>> approveDeviceRequest(QString requestId);
    QCoro::Task<RelayResult<void>> denyDeviceRequest(QString requestId);
    /// Empty when the relay has no grants route (404).
    QCoro::Task<RelayResult<PendingDeviceRequests>> fetchPendingTargetGrants();
    QCoro::Task<RelayResult<void>> approveTargetGrant(QString requestId);
    QCoro::Task<RelayResult<void>> denyTargetGrant(QString requestId);
    QCoro::Task<RelayResult<UserDevicesEnvelope>> fetchUserDeviceRoster();
    QCoro::Task<RelayResult<QList<DeviceApprovalCore::UserDevice>>> fetchUserDevices();
    /// The device id goes as one path segment.
    QCoro::Task<RelayResult<void>> revokeDevice(QString deviceId);

    static constexpr std::chrono::milliseconds kMachineRequestTimeout = std::chrono::seconds(12);

    /// A request for another Mac's daemon: `path` and "daemonId", 12 s, never from a local
    /// cache. A daemon id below 1 is refused with `BadURL`.
    RelayResult<RelayRequest> makeMachineRequest(QLatin1StringView path, qint64 daemonID,
                                                 const QByteArray &method,
                                                 const std::optional<QString> &repairID = {}) const;
    QCoro::Task<RelayResult<QList<BrivaneCore::HarnessRepairEntry>>>
    fetchHarnessRepairHistory(qint64 daemonID);
    QCoro::Task<RelayResult<BrivaneCore::HarnessResetReceipt>> resetHarness(qint64 daemonID);
    /// The repair id must be 1 to 80 ASCII letters, digits, "_" or "-" (else `BadURL`, checked
    /// before the daemon id).
    QCoro::Task<RelayResult<BrivaneCore::HarnessRollbackResult>> rollbackHarness(qint64 daemonID,
                                                                                 QString repairID);
    // harness health and agent quotas
    QCoro::Task<RelayResult<BrivaneCore::AgentQuotaSnapshot>> fetchAgentQuotas(qint64 daemonID);
    QCoro::Task<RelayResult<BrivaneCore::HarnessHealthReport>> fetchHarnessHealth(qint64 daemonID);
    QCoro::Task<RelayResult<BrivaneCore::HarnessHealthFixResult>> fixHarness(qint64 daemonID);
    // end harness health and agent quotas
    /// The project travels as a query value.
    QCoro::Task<RelayResult<BrivaneCore::RoutingConfig>> fetchRoutingConfig(QString project);
    /// Sent straight to the relay (no local board source, no device re-enrolment); the
    /// configuration as the relay stored it.
    QCoro::Task<RelayResult<BrivaneCore::RoutingConfig>>
    putRoutingConfig(BrivaneCore::RoutingConfig config);

private:
    QCoro::Task<RelayResult<PendingDeviceRequests>> fetchPending(QLatin1StringView path,
                                                                 bool missingRouteIsEmpty);
    QCoro::Task<RelayResult<void>> postRequestId(QLatin1StringView path, QString requestId);
    QCoro::Task<RelayResult<QString>> spawn(QJsonObject body);
    // harness health and agent quotas
    /// `makeMachineRequest` sent with `perform` and validated.
    QCoro::Task<RelayResult<RelayExchange>> sendMachineRequest(QLatin1StringView path,
                                                               qint64 daemonID, QByteArray method,
                                                               std::optional<QString> repairID);
    // end harness health and agent quotas

    /// `perform` (or `fetch` with `direct`) and `validate`: the common shape of a feature call.
    QCoro::Task<RelayResult<RelayExchange>> sendValidated(RelayRequest request,
                                                          bool direct = false);
    /// Sends a crew request as built, without client identification, and applies the crew
    /// status check.
    QCoro::Task<RelayResult<RelayExchange>> sendCrewRequest(RelayRequest request,
                                                            bool directoryErrorIsResult);
    QCoro::Task<RelayResult<CrewCreateResult>> postCrewCommand(QString path, QJsonObject body);

    // ---- end feature calls ----

public:
    // board and inbox calls
    static constexpr std::chrono::milliseconds kBoardRevisionTimeout = std::chrono::seconds(8);
    static constexpr std::chrono::milliseconds kDecisionAnswerTimeout = std::chrono::seconds(30);
    /// The answering device of every decision answer.
    static constexpr auto kDecisionDeviceName = "Mac";
    static constexpr auto kBoardActionHeader = "X-Board-Action-ID";
    static constexpr qint64 kDecisionThreadPageSize = 100;
    static constexpr qint64 kOpenDecisionPageSize = 20;

    /// Reply bytes as a call's result (a task of a bare byte array does not compile with the
    /// toolchain's std::expected).
    struct RelayBody
    {
        QByteArray bytes;

        bool operator==(const RelayBody &) const = default;
    };

    /// One page of a thread's history; `hasMore` absent when the relay does not say.
    struct InboxMessagePage
    {
        QList<BrivaneCore::InboxMessage> messages;
        std::optional<bool> hasMore;
        std::optional<QString> nextCursor;

        bool operator==(const InboxMessagePage &) const = default;
    };

    /// Paging facts of a task or issue feed.
    struct RelayTaskFeedMeta
    {
        qint64 total = 0;
        qint64 limit = 0;
        bool truncated = false;
        std::optional<QString> nextCursor;
        std::optional<std::map<QString, qint64>> counts;

        static BrivaneCore::Decoded<RelayTaskFeedMeta> fromJson(const QJsonValue &value);
        bool operator==(const RelayTaskFeedMeta &) const = default;
    };
    struct RelayIssuePage
    {
        QList<BrivaneCore::TaskItem> issues;
        std::optional<RelayTaskFeedMeta> meta;

        static BrivaneCore::Decoded<RelayIssuePage> fromJson(const QJsonValue &value);
        bool operator==(const RelayIssuePage &) const = default;
    };
    static constexpr qint64 kBoardPageSize = 50;
    static constexpr std::chrono::milliseconds kBoardRequestTimeout = std::chrono::seconds(15);

    /// The exact reference of one low-budget notice.
    struct InboxQuotaNoticeRef
    {
        qint64 id = 0;
        QString hash;
        std::optional<QString> receiptId;

        static BrivaneCore::Decoded<InboxQuotaNoticeRef> fromJson(const QJsonValue &value);
        bool operator==(const InboxQuotaNoticeRef &) const = default;
    };
    struct InboxQuotaNoticePreview
    {
        QList<InboxQuotaNoticeRef> notices;
        bool hasMore = false;

        static BrivaneCore::Decoded<InboxQuotaNoticePreview> fromJson(const QJsonValue &value);
        bool operator==(const InboxQuotaNoticePreview &) const = default;
    };
    struct InboxQuotaNoticeDismissResult
    {
        std::optional<bool> ok;
        QString state;
        QList<InboxQuotaNoticeRef> notices;

        static BrivaneCore::Decoded<InboxQuotaNoticeDismissResult>
        fromJson(const QJsonValue &value);
        bool operator==(const InboxQuotaNoticeDismissResult &) const = default;
    };

    /// Puts `manager` in place of the client's own session manager (one shared by several
    /// clients); a null manager changes nothing.
    void setE2eeSessionManager(std::shared_ptr<E2eeSessionManager> manager);
    std::shared_ptr<E2eeSessionManager> e2eeSessionManager() const { return m_e2eeManager; }
    /// A sealed inbox request body for a daemon and whether it is sealed (plain only when no
    /// key applies), or why sealing failed.
    struct SealedInboxBody
    {
        QByteArray body;
        bool sealed = false;
    };
    using InboxBodySealer = std::function<std::expected<SealedInboxBody, QString>(
        const QByteArray &plaintext, qint64 daemonId)>;
    /// Seals reply bodies with `sealer` in place of the session manager's sealing.
    void setInboxBodySealer(InboxBodySealer sealer) { m_inboxSealer = std::move(sealer); }

    // Board reads.
    /// The tasks of a feed read with their paging facts, as the relay gave them.
    struct RelayActiveTasksPage
    {
        QList<BrivaneCore::TaskItem> tasks;
        qint64 total = 0;
        qint64 limit = 0;
        bool truncated = false;
        std::optional<QString> nextCursor;
        std::optional<std::map<QString, qint64>> counts;

        bool operator==(const RelayActiveTasksPage &) const = default;
    };
    /// "tasks" required, "meta" optional.
    struct RelayTasksEnvelope
    {
        QList<BrivaneCore::TaskItem> tasks;
        std::optional<RelayTaskFeedMeta> meta;

        static BrivaneCore::Decoded<RelayTasksEnvelope> fromJson(const QJsonValue &value);
        bool operator==(const RelayTasksEnvelope &) const = default;
    };
    static constexpr qint64 kActiveTasksPageSize = 25;
    static QString boardTimeoutMessage();
    static QString boardUpdateMessage();
    /// The first page of active demand tasks; sets `lastTasksFeedTruncated`.
    QCoro::Task<RelayResult<RelayActiveTasksPage>>
    fetchActiveTasks(std::optional<QString> cursor, std::optional<QString> effectiveStatus);
    QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> fetchTasks();
    /// Every board record in one read; a truncated reply sets `lastTasksFeedTruncated`, a whole
    /// one leaves it as it was.
    QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> fetchBoardRecords();
    /// One page of an owner tab: a time-out is a 408 `RelayError`, a reply missing a key a 409
    /// one, and a page that breaks its limit or total a `RelayBoardPageFailure`.
    QCoro::Task<RelayResult<BrivaneCore::RelayBoardPage>>
    fetchBoardPage(BrivaneCore::BoardOwnerTab tab, QString view, std::optional<QString> cursor,
                   bool structured, std::optional<BrivaneCore::BoardCardSearch> search,
                   bool ownerRows, std::optional<QString> team);
    /// The task first, then its children; a task the relay no longer has fails with
    /// `BoardDetailReadError`.
    QCoro::Task<RelayResult<QList<BrivaneCore::TaskItem>>> fetchTaskDetail(QString id);
    QCoro::Task<RelayResult<QList<BrivaneCore::TaskEvent>>> fetchTaskEvents(QString id);
    QCoro::Task<RelayResult<QList<BrivaneCore::IssueEvidence>>> fetchIssueEvidence(QString id);
    QCoro::Task<RelayResult<BrivaneCore::TaskItem>> createTask(QString title, QString agentTeam,
                                                               std::optional<QString> priority);
    // end board reads

    /// The board's revision (after `after` when given); none on 404 or when the relay names none.
    QCoro::Task<RelayResult<std::optional<qint64>>> fetchBoardRevision(std::optional<qint64> after);
    /// The body of a relay path as it came.
    QCoro::Task<RelayResult<RelayBody>> fetchImageData(QString path);

    // Board changes. `actionId` travels as "X-Board-Action-ID"; a read-only replica fails with
    // `BoardSourceUnavailable`, a change awaiting confirmation with a 202 `RelayError`.
    QCoro::Task<RelayResult<void>> verifyTask(QString id, std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> advanceTaskStatus(QString id, QString status,
                                                     std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> reopenTask(QString id, std::optional<QString> note,
                                              QList<RelayImageAttachment> images,
                                              std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> deleteTask(QString id, std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> archiveTask(QString id, std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> unarchiveTask(QString id, std::optional<QString> actionId);
    QCoro::Task<RelayResult<BrivaneCore::OutcomeAcceptanceView>> fetchOutcomeAcceptance(QString id);
    /// A stamp refused as "acceptance_conflict" gives the relay's current view, `conflicted`.
    QCoro::Task<RelayResult<BrivaneCore::OutcomeAcceptanceWriteResult>>
    stampOutcomeAcceptance(QString id, BrivaneCore::OutcomeAcceptanceState state,
                           BrivaneCore::OutcomeReleaseId releaseId, QString expectedUpdatedAt,
                           std::optional<QString> note, std::optional<QString> actionId);

    // Inbox reads and writes.
    /// Fails with `InboxIndexBuilding` while the relay builds its inbox index.
    QCoro::Task<RelayResult<InboxMessagePage>>
    fetchInboxMessagePage(QString slug, std::optional<QString> before,
                          std::optional<QString> after, qint64 limit);
    QCoro::Task<RelayResult<QList<BrivaneCore::InboxMessage>>>
    fetchInboxMessages(QString slug, std::optional<double> before, qint64 limit);
    QCoro::Task<RelayResult<BrivaneCore::InboxMessage>>
    answerInboxDecision(QString slug, double messageId, QString key);
    /// A decision already gone (404, 409, 410) counts as dismissed.
    QCoro::Task<RelayResult<void>> dismissInboxDecision(QString slug, double messageId);
    /// None when the relay's receipt does not read.
    QCoro::Task<RelayResult<std::optional<BrivaneCore::InboxReadReceipt>>>
    markInboxRead(QString slug, std::optional<double> upToId);
    /// A reply in a thread; with `daemonID` its body is sealed for that daemon when a key is
    /// known for it, and the reply fails rather than go out in the clear when sealing fails.
    QCoro::Task<RelayResult<BrivaneCore::InboxMessage>>
    replyToInboxThread(QString slug, QString text, QList<QByteArray> images,
                       std::optional<qint64> daemonID);
    /// A thread already gone (404) counts as deleted.
    QCoro::Task<RelayResult<void>> deleteInboxThread(QString slug);
    /// The threads of the inbox, in the scope given (every scope the relay defaults to without).
    QCoro::Task<RelayResult<QList<BrivaneCore::InboxThread>>>
    fetchInboxThreads(std::optional<QString> scope);
    /// One page of threads. Fails with `InboxIndexBuilding` while the relay builds its index.
    QCoro::Task<RelayResult<BrivaneCore::InboxThreadPage>>
    fetchInboxThreadPage(std::optional<QString> cursor, qint64 limit, QString scope,
                         bool decisionOnly, std::optional<QString> crewId);
    /// Every thread holding a decision, over all pages, for the account signed in when it
    /// started.
    QCoro::Task<RelayResult<QList<BrivaneCore::InboxThread>>> fetchDecisionInboxThreads();
    /// One whole conversation; with `daemonID` a sealed reply must come from that Mac.
    QCoro::Task<RelayResult<BrivaneCore::InboxThread>>
    fetchInboxConversation(QString slug, std::optional<qint64> daemonID);
    QCoro::Task<RelayResult<BrivaneCore::InboxOpenDecisionPage>>
    fetchOpenInboxDecisionPage(std::optional<QString> cursor);

    /// Where an issue report goes: the team, the thread's slug and the crew.
    struct IssueReportTarget
    {
        QString team;
        QString slug;
        std::optional<QString> crewId;

        bool operator==(const IssueReportTarget &) const = default;
    };
    /// The target of a report about `team` or `thread`, found on the sessions board and, without
    /// a thread, among the active threads of the crew found there.
    QCoro::Task<RelayResult<IssueReportTarget>>
    issueReportTarget(std::optional<QString> team, std::optional<BrivaneCore::InboxThread> thread);

    // Low-budget notices of a thread, for the principal of `pinnedBearer`.
    static constexpr qint64 kInboxQuotaNoticePageMax = 32;
    static constexpr auto kInboxQuotaHashPattern = "^[a-f0-9]{64}$";
    static constexpr auto kInboxQuotaReceiptIDPattern =
        "^[a-f0-9]{8}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{4}-[a-f0-9]{12}$";
    QCoro::Task<RelayResult<InboxQuotaNoticePreview>>
    previewInboxQuotaNotices(QString slug, QString state, qint64 after, QString pinnedBearer);
    /// 1 to 32 references; any other count is refused with a 400 `RelayError`, unsent.
    QCoro::Task<RelayResult<InboxQuotaNoticeDismissResult>>
    dismissInboxQuotaNotices(QString slug, QList<InboxQuotaNoticeRef> notices,
                             QString pinnedBearer);

    // Owner issues.
    /// A page of 50 that must be consistent (limit, counts, cursor and truncation agree), else
    /// a bad reply.
    QCoro::Task<RelayResult<RelayIssuePage>> fetchIssuePage(std::optional<QString> cursor);
    QCoro::Task<RelayResult<BrivaneCore::TaskItem>> fetchIssue(QString id);
    QCoro::Task<RelayResult<BrivaneCore::RelayTaskRunCapabilities>> fetchTaskRunCapabilities();
    QCoro::Task<RelayResult<BrivaneCore::RelayIssueRunDetail>> fetchIssueRunDetail(QString id);
    /// `limit` must lie in 1…200; otherwise nothing is sent.
    QCoro::Task<RelayResult<BrivaneCore::RelayIssueDiscussionPage>>
    fetchIssueDiscussionPage(QString id, std::optional<QString> after, qint64 limit,
                             bool newestFirst);
    /// Files a new issue, or with `existingId` adds the report to that issue.
    QCoro::Task<RelayResult<BrivaneCore::TaskItem>>
    fileIssue(QString title, QString agentTeam, double messageId, std::optional<QString> crewId,
              std::optional<QString> existingId);

    // Owner conversation of one Mac.
    static constexpr qint64 kOwnerConversationPageSize = 50;
    QCoro::Task<RelayResult<BrivaneCore::OwnerConversationPage>>
    ownerConversationPage(qint64 daemonID, std::optional<QString> cursor, bool openQuestions,
                          qint64 limit);
    /// Every entry over all pages, for the account signed in when it started.
    QCoro::Task<RelayResult<QList<BrivaneCore::OwnerConversationEntry>>>
    ownerConversationEntries(qint64 daemonID, bool openQuestions);
    /// An entry id that is not a UUID is refused unsent.
    QCoro::Task<RelayResult<BrivaneCore::OwnerConversationEntry>>
    markOwnerConversationRead(QString entryID, qint64 daemonID);
    QCoro::Task<RelayResult<BrivaneCore::OwnerConversationEntry>>
    answerOwnerConversation(QString entryID, qint64 daemonID,
                            BrivaneCore::OwnerConversationAnswer answer);

    // Platform notifications.
    /// Every page of the feed, for the account signed in when it started: an account change
    /// fails it with `RelayCancelled`, a repeated cursor as a bad server reply.
    QCoro::Task<RelayResult<QList<BrivaneCore::InboxPlatformNotification>>> fetchNotifications();
    QCoro::Task<RelayResult<void>> markNotificationRead(QString id);
    QCoro::Task<RelayResult<void>> markAllNotificationsRead();

    /// The inbox's live changes, read as they arrive; deleting the stream closes it.
    std::unique_ptr<InboxChangeStream> inboxChangeStream(bool reconcileOnConnect);
    // end board and inbox calls

    // delegated work and task traces
    // These reads run under the account token read when they start: a reply that arrives
    // after it changed fails with `DelegatedWorkReadError::CredentialChanged`, and a reply that
    // does not describe what was asked fails with `ContextMismatch`.

    /// One inbox message exactly as it was stored, with its thread's agent.
    struct InboxSourceMessage
    {
        QString agentSlug;
        QString messageId;
        BrivaneCore::InboxMessage message;

        static BrivaneCore::Decoded<InboxSourceMessage> fromJson(const QJsonValue &value);
        bool operator==(const InboxSourceMessage &) const = default;
    };

    static constexpr qsizetype kManagedTeamsMax = 1000;

    /// The stored form of message `messageID` (canonical decimal, 1…2^53-1) of thread `slug`.
    QCoro::Task<RelayResult<InboxSourceMessage>> fetchInboxSource(QString slug, QString messageID);
    /// The managed teams of daemon `daemonID`, all consistent teams of that daemon, in order.
    QCoro::Task<RelayResult<QList<BrivaneCore::ManagedTeamSummary>>>
    fetchManagedTeams(qint64 daemonID);
    /// The account's Macs that are not revoked, for account `accountID` (decimal user id).
    QCoro::Task<RelayResult<QList<RelayDaemon>>> fetchLocalTaskTraceMachines(QString accountID);
    /// The trace scopes daemon `daemonID` has published for account `accountID`.
    QCoro::Task<RelayResult<QList<BrivaneCore::LocalTaskTracePublishedScope>>>
    fetchLocalTaskTraceScopes(QString accountID, qint64 daemonID);
    /// The trace of `scope` (authority epoch 1), accepted only when it merges into an empty
    /// projection of that scope.
    QCoro::Task<RelayResult<BrivaneCore::LocalTaskTraceView>>
    fetchLocalTaskTrace(BrivaneCore::LocalTaskTraceScope scope);

    /// An answer in a team's thread for that team's executor to act on. The reply must echo
    /// the team, the client request id (lower case), the thread and a stored owner input whose
    /// text has the digest and size of `text`.
    QCoro::Task<RelayResult<BrivaneCore::InboxDelegationResponse>>
    replyToInboxDelegation(QString slug, QString text,
                           BrivaneCore::InboxLocalExecution localExecution,
                           bool executionRequested);
    /// The outcome of an earlier answer in managed thread `slug`, found by its client request
    /// id; `text` is only compared with what the relay stored.
    QCoro::Task<RelayResult<BrivaneCore::InboxDelegationResponse>>
    lookupInboxDelegation(QString slug, QString text,
                          BrivaneCore::InboxLocalExecution localExecution,
                          std::optional<bool> executionRequested);
    /// A thread reply that may ask the team's executor to act on it: with `executionRequested`,
    /// `localExecution` and no images it is a delegated reply; delegation arguments that do not
    /// fit together fail with `InvalidScope`, unsent. With `daemonID` a body is sealed for that
    /// daemon when a key is known for it, and never goes out in the clear when sealing fails.
    QCoro::Task<RelayResult<BrivaneCore::InboxMessage>>
    replyToInboxThread(QString slug, QString text, QList<QByteArray> images,
                       bool executionRequested,
                       std::optional<BrivaneCore::InboxLocalExecution> localExecution,
                       std::optional<qint64> daemonID);
    // end delegated work and task traces
    // owner prompt calls
    /// `path` sent with `pinnedBearer` instead of the client's token (a GET built as an inbox
    /// read) and validated; the relay's 401 and 403 become `ManagedOwnerAccessDenied`.
    QCoro::Task<RelayResult<RelayBody>> pinnedRequest(QString path, QByteArray method,
                                                       std::optional<QByteArray> body,
                                                       QString pinnedBearer);
    /// One page of native prompts of `daemonID` (> 0, else `Unavailable`, unsent).
    QCoro::Task<RelayResult<BrivaneCore::CoreNativePage>>
    coreNativeRequests(qint64 daemonID, std::optional<QString> teamID,
                       std::optional<QString> after, QString pinnedBearer);
    QCoro::Task<RelayResult<BrivaneCore::CoreNativeReceipt>>
    answerCoreNative(BrivaneCore::CoreNativeAnswer answer, QString pinnedBearer);
    /// An operation id that is not a UUID is refused unsent with `InvalidData`.
    QCoro::Task<RelayResult<BrivaneCore::CoreNativeReceipt>>
    coreNativeOperation(QString operationID, QString pinnedBearer);
    /// One page of managed-owner requests; each filter only when given.
    QCoro::Task<RelayResult<BrivaneCore::ManagedOwnerPage>>
    managedOwnerRequests(std::optional<qint64> daemonID, std::optional<QString> teamID,
                         std::optional<QString> after, QString pinnedBearer);
    QCoro::Task<RelayResult<BrivaneCore::ManagedOwnerReceipt>>
    answerManagedOwner(BrivaneCore::ManagedOwnerAnswerBody answer, QString pinnedBearer);
    /// An operation id that is not a UUID is refused unsent as a bad URL.
    QCoro::Task<RelayResult<BrivaneCore::ManagedOwnerReceipt>>
    managedOwnerOperation(QString operationID, QString pinnedBearer);
    /// Authorizes (`approve`) or dismisses the intake; a reply that does not confirm that
    /// decision is a reply that cannot be parsed.
    QCoro::Task<RelayResult<void>> resolveCEODelegation(BrivaneCore::CEODelegation intake,
                                                        bool approve, QString pinnedBearer);
    // end owner prompt calls

    // core calls
    std::optional<CoreSession> coreSession(qint64 daemonID) const override;
    /// The Core of `teamID`, bound to the session it was asked under.
    QCoro::Task<RelayResult<BrivaneCore::LocalCoreResponse>> fetchCore(qint64 daemonID,
                                                                       QString teamID) override;
    QCoro::Task<RelayResult<BrivaneCore::LocalCoreBodyResponse>>
    fetchCoreBody(qint64 daemonID, QString teamID, QString bodyID) override;
    QCoro::Task<RelayResult<BrivaneCore::LocalCoreCommandResponse>>
    sendCoreCommand(qint64 daemonID, BrivaneCore::CoreOwnerCommand command) override;
    /// `operationID` must be a UUID; it is sent and compared as given.
    QCoro::Task<RelayResult<BrivaneCore::LocalCoreCommandResponse>>
    queryCoreCommand(qint64 daemonID, QString teamID, QString operationID) override;
    /// The Core change hints of the inbox stream, for the account signed in now.
    std::unique_ptr<CoreChangeStream> coreChanges();
    // end core calls

private:
    RelayClient(QUrl baseURL, Credential credential, HostPlatform::NetworkSession *session,
                std::shared_ptr<RelayUserTokenStore> tokenStore,
                std::shared_ptr<RelayDeviceIDStore> deviceIDStore, BoardTransport boardTransport,
                std::shared_ptr<HostPlatform::SecretStore> secrets);

    std::optional<QString> bundleString(const QString &key) const;
    /// Reads the stored workspace keys in the background.
    void startLoadingE2eeKeys();
    /// Runs `bootstrapE2ee(userId, none)` in the background while the client lives.
    void startE2eeBootstrap(qint64 userId);
    bool isBoardRequest(const RelayRequest &request) const;
    /// This machine's daemon token, from this process's data home.
    static QCoro::Task<std::optional<QString>> ownDaemonToken();
    std::unique_ptr<TerminalMirrorClient>
    mirrorClientFor(const TerminalAttach &attach,
                    std::weak_ptr<TerminalMirrorClient::Listener> listener,
                    const std::optional<QString> &daemonToken);
    /// A GET of one of the busiest list paths (exactly), with a bearer token.
    static bool isConditionalRead(const RelayRequest &request);
    /// Sends `request` exactly as given (https or loopback only); the step under `fetch`.
    QCoro::Task<RelayResult<RelayExchange>> transmit(RelayRequest request);
    static QCoro::Task<RelayResult<RelayExchange>>
    transmitOn(QPointer<QNetworkAccessManager> session, RelayRequest stamped);
    QCoro::Task<RelayResult<RelayExchange>> sendConditionally(RelayRequest request);
    QCoro::Task<RelayResult<RelayExchange>> sendViaRelay(RelayRequest request, bool retried);
    QCoro::Task<RelayResult<Account>> postAuth(QString path, QJsonObject body);
    QCoro::Task<RelayResult<EnrollmentWireResult>> postEnrollment(QString deviceID);
    QCoro::Task<RelayResult<void>> postStatusOnly(QString path);
    QByteArray enrollmentBody(const QString &deviceID) const;

    const QUrl m_baseURL;
    const Credential m_credential;
    std::unique_ptr<HostPlatform::NetworkSession> m_ownSession;
    QPointer<QNetworkAccessManager> m_session;
    const std::shared_ptr<RelayUserTokenStore> m_tokenStore;
    const std::shared_ptr<RelayDeviceIDStore> m_deviceIDStore;
    const BoardTransport m_boardTransport;
    BundleInfo m_bundleInfo;
    bool m_lastTasksFeedTruncated = false;

    ConditionalRelayReadCache<RelayReply> m_conditionalReads;

    std::shared_ptr<E2eeKeyStore> m_e2eeKeyStore;
    std::shared_ptr<E2eeSessionManager> m_e2eeManager;
    // board and inbox calls
    QCoro::Task<RelayResult<RelayExchange>> performBoardAction(RelayRequest request,
                                                               std::optional<QString> actionId);
    QCoro::Task<RelayResult<void>> boardChange(RelayRequest request,
                                               std::optional<QString> actionId);
    /// An inbox GET of `path`: validated (a 503 "index_building" as `InboxIndexBuilding`) and
    /// its body opened when sealed.
    QCoro::Task<RelayResult<RelayExchange>> readInbox(QString path,
                                                      std::optional<qint64> expectedDaemon);
    QCoro::Task<RelayResult<RelayBody>> openInboxBody(QByteArray body,
                                                       std::optional<qint64> expectedDaemon);
    std::expected<SealedInboxBody, QString> sealInboxBody(const QByteArray &plaintext,
                                                          qint64 daemonId) const;
    InboxBodySealer m_inboxSealer;
    friend class InboxChangeStream;
    // end board and inbox calls
    // delegated work and task traces
    QCoro::Task<RelayResult<BrivaneCore::InboxDelegationResponse>>
    sendInboxDelegation(QString slug, QString text,
                        BrivaneCore::InboxLocalExecution localExecution, bool executionRequested,
                        std::optional<qint64> daemonID);
    // end delegated work and task traces

    // core calls
    /// `path` sent under the current token (a GET built as an inbox read); `ContextChanged`
    /// when the token changed meanwhile.
    QCoro::Task<RelayResult<RelayBody>> coreRequest(QString path, QByteArray method,
                                                    std::optional<QByteArray> body);
    // end core calls

    mutable std::mutex m_e2eeUserIDLock;
    std::optional<qint64> m_cachedE2eeUserID;
};

} // namespace RelayClientCore
