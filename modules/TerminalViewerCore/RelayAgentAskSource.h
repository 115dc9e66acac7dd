#pragma once

#include "AgentAsk.h"
#include "AgentAskStore.h"
#include "AgentAskWire.h"
#include "AnsweredAgentAsk.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

class QNetworkReply;

namespace TerminalViewerCore {

/// One pane's question ids as the pane-status stream reports them; an absent list is not
/// reported (unlike an empty one).
struct PaneStatusFrame
{
    QString paneId;
    std::optional<qint64> daemonId;
    std::optional<QStringList> activeAgentAskIds;
    std::optional<QStringList> resolvedAgentAskIds;
    std::optional<QStringList> activeNativeAskIds;

    /// "paneId" required; the rest lenient.
    static std::optional<PaneStatusFrame> fromJson(const QJsonObject &object);
    bool operator==(const PaneStatusFrame &) const = default;
};

/// A question waiting for the owner, as activity events list it.
struct AgentAskActivity
{
    QString askId;
    QString paneId;
    qint64 daemonId = 0;
    bool operator==(const AgentAskActivity &) const = default;
};

/// What a pane-status stream yields.
using AgentAskPaneEvent = std::variant<PaneStatusFrame, QList<AgentAskActivity>>;

/// The pane's history became readable: reload the answered questions.
struct AgentAskHistoryReady
{
    bool operator==(const AgentAskHistoryReady &) const = default;
};
/// What a conversation stream yields.
using AgentAskAnswerEvent =
    std::variant<AnsweredAgentAsk, AgentAskRevisionEvent, AgentAskHistoryReady>;

/// How a relay stream or request failed.
struct AgentAskSourceError
{
    enum class Kind {
        Http,             ///< the relay answered `status`
        Idle,             ///< a stream heard nothing for its idle limit
        NotAuthenticated, ///< 401, and a fresh token did not help
        BadResponse,      ///< no HTTP answer, or one that does not say what it must
        Transport,        ///< the network failed; `message` says how
        Decode,           ///< a reply that does not read
        Revision,         ///< the relay refused a revision: `revision`
        Cancelled,
    };
    Kind kind = Kind::BadResponse;
    int status = 0;
    QString message;
    std::optional<AgentAskRevisionError> revision;

    bool operator==(const AgentAskSourceError &) const = default;
};

/// The pending questions of one pane.
struct AgentAskSnapshot
{
    QList<AgentAsk> pending;
    QList<AnsweredAgentAsk> answered;
    QStringList resolvedIds;
};

/// One server-sent event: its name and one data line.
struct RelayStreamEvent
{
    QString name;
    QByteArray data;
};

/// One connection of a relay event stream. The request goes out at construction; `onConnected`
/// runs once when a 2xx head arrives; each "data:" line becomes one event with the name of the
/// "event:" line before it. Ends exactly once: at the end of the body, or with an error (HTTP
/// status, 401 after one refresh, `idle` after `idleLimit` without a line, transport). Never
/// reconnects. Main thread only; dropping it aborts the request.
class RelayEventStream : public QObject
{
    Q_OBJECT

public:
    using Outcome = std::expected<std::optional<RelayStreamEvent>, AgentAskSourceError>;

    RelayEventStream(QPointer<QNetworkAccessManager> session, QUrl url,
                     std::optional<QString> bearer,
                     std::function<QCoro::Task<std::optional<QString>>()> onUnauthorized,
                     std::function<void()> onConnected, std::chrono::milliseconds idleLimit);
    ~RelayEventStream() override;

    /// The next event; none at a normal end; the error once it failed. Later calls repeat the
    /// end.
    QCoro::Task<Outcome> next();
    /// Ends the stream with `Cancelled` and drops the connection.
    void cancel();

private:
    struct Wait;
    /// Resumes the waiting `next()` on a later turn of the event loop.
    void notify();
    void open(const std::optional<QString> &bearer);
    void readHead();
    void readBody();
    void finish();
    void end(std::optional<AgentAskSourceError> error);
    void takeLine(const QByteArray &line);
    QCoro::Task<> refresh();

    QPointer<QNetworkAccessManager> m_session;
    QUrl m_url;
    std::function<QCoro::Task<std::optional<QString>>()> m_onUnauthorized;
    std::function<void()> m_onConnected;
    std::chrono::milliseconds m_idleLimit;
    QPointer<QNetworkReply> m_reply;
    bool m_refreshed = false;
    bool m_opened = false;
    bool m_headRead = false;
    QByteArray m_pending;
    QString m_eventName;
    std::deque<RelayStreamEvent> m_events;
    std::optional<std::optional<AgentAskSourceError>> m_end;
    std::coroutine_handle<> m_waiter;
    bool m_notifyQueued = false;
    QTimer m_watchdog;
    QElapsedTimer m_lastLine;
};

/// A relay stream whose events pass through a parser; events that do not read are skipped.
template <class T>
class RelayTypedStream
{
public:
    using Parser = std::function<std::optional<T>(const RelayStreamEvent &)>;
    using Outcome = std::expected<std::optional<T>, AgentAskSourceError>;

    RelayTypedStream(std::unique_ptr<RelayEventStream> raw, Parser parse)
        : m_raw(std::move(raw)), m_parse(std::move(parse))
    {
    }

    void cancel() { m_raw->cancel(); }

    QCoro::Task<Outcome> next()
    {
        for (;;) {
            const RelayEventStream::Outcome got = co_await m_raw->next();
            if (!got)
                co_return std::unexpected(got.error());
            if (!*got)
                co_return std::optional<T>();
            if (std::optional<T> parsed = m_parse(**got))
                co_return parsed;
        }
    }

private:
    std::unique_ptr<RelayEventStream> m_raw;
    Parser m_parse;
};

/// The relay side of agent questions: the pane-status and conversation streams and the
/// snapshot, answer, revise and dismiss requests. Holds only its configuration, so one source
/// serves any number of calls; every call takes the bearer once, and on a 401 awaits
/// `onUnauthorized` once and repeats with the token it gives. Main thread only.
class RelayAgentAskSource
{
public:
    using BearerProvider = std::function<std::optional<QString>()>;
    using RefreshHandler = std::function<QCoro::Task<std::optional<QString>>()>;
    using PaneEventStream = RelayTypedStream<AgentAskPaneEvent>;
    using AnswerEventStream = RelayTypedStream<AgentAskAnswerEvent>;

    static constexpr std::chrono::milliseconds kIdleLimit{45'000};
    static constexpr std::chrono::milliseconds kAnswerTimeout{10'000};
    static constexpr std::chrono::milliseconds kRequestTimeout{15'000};
    static constexpr std::chrono::milliseconds kDaemonAnswerTimeout{4'000};

    RelayAgentAskSource(QUrl baseUrl, BearerProvider bearer, RefreshHandler onUnauthorized,
                        QPointer<QNetworkAccessManager> session);

    const QUrl &baseUrl() const { return m_baseUrl; }

    /// "/api/pane-status?all=1&asks=include" ("asks=1&decisions=1" for decisions only).
    std::unique_ptr<PaneEventStream> paneEvents(std::function<void()> onConnected,
                                                bool decisionsOnly) const;
    /// "/api/conversation" of one pane: answers, revisions and history readiness.
    std::unique_ptr<AnswerEventStream> answerEvents(const QString &paneId, qint64 daemonId) const;

    /// A stop request aborts it (`Cancelled`).
    QCoro::Task<std::expected<AgentAskSnapshot, AgentAskSourceError>>
    askSnapshot(QString paneId, std::optional<qint64> daemonId, std::stop_token stop = {}) const;
    /// Through this computer's daemon ("agent-ask-answer") when `localClient` is given and a
    /// token is at hand, else (or when that fails or reports a server error) "/api/answer-popup".
    /// Settled (404, 409, 410, or an outcome word that says so) counts as done. At most 10 s.
    QCoro::Task<std::expected<void, AgentAskSendFailure>>
    answer(AgentAskAnswerPayload payload,
           std::optional<ControlPlaneCore::ControlPlaneClient> localClient) const;
    /// "/api/agent-ask/revise": the revised card, or the refusal.
    QCoro::Task<std::expected<AnsweredAgentAsk, AgentAskSourceError>>
    revise(AgentAskRevisionPayload payload) const;
    /// "/api/answer-popup" with the dismissed mark.
    QCoro::Task<std::expected<void, AgentAskSourceError>> dismiss(AgentAsk ask) const;

    // The stream parsers, pure.
    static std::optional<AgentAskPaneEvent> parsePaneEvent(const RelayStreamEvent &event);
    static std::optional<AgentAskAnswerEvent>
    parseAnswerEvent(const RelayStreamEvent &event, const QString &paneId, qint64 daemonId);
    /// The snapshot of a pending-questions reply, or none when it does not read.
    static std::optional<AgentAskSnapshot> readSnapshot(const QByteArray &body,
                                                        const QString &paneId);

private:
    QUrl url(const QString &path, const QList<std::pair<QString, QString>> &query = {}) const;

    QUrl m_baseUrl;
    BearerProvider m_bearer;
    RefreshHandler m_onUnauthorized;
    QPointer<QNetworkAccessManager> m_session;
};

} // namespace TerminalViewerCore
