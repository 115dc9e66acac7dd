/*
 * Connects to the relay over HTTP in two ways: long-lived server-sent event streams and single
 * requests, with failures sorted into a few error kinds. On a stream, reply signals feed bytes to
 * a line splitter, complete lines become queued events, and a queued wake-up resumes the coroutine
 * waiting in `next()`, whose events a static parser then turns into typed values. Requests run
 * through a helper that retries once with a fresh token after a 401. Answers may first go through
 * a local daemon and then the relay, sharing one time budget. Stream state is touched without
 * locks, so everything must stay on one thread.
 */
#include "RelayAgentAskSource.h"

#include "HttpExchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace TerminalViewerCore {

namespace {

// Statuses that dismiss() and answerOutcome() turn into success: the question is no longer open,
// so nothing is left to send. A 409 to an answer therefore returns an empty result, not a failure.
constexpr std::array kSettledStatuses{404, 409, 410};

bool settledStatus(int status)
{
    return std::ranges::find(kSettledStatuses, status) != kSettledStatuses.end();
}

// Exact, case-sensitive match. An empty word is not settled, which lets postAnswer() pass whatever
// `toString()` gives for a missing key.
bool settledKind(const QString &word)
{
    return word == "closed"_L1 || word == "expired"_L1 || word == "already_answered"_L1;
}

// All or nothing: `["a", 1]` gives none, while `[]` gives an empty list. A missing key arrives as
// an undefined value, which is no array, so it gives none too; callers rely on that difference
// between absent and empty.
std::optional<QStringList> stringList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

// Takes whole numbers only. `toInteger()` falls back to 0 when the value has a fraction or is out
// of range, so 2.5 is compared with 0 and refused, while 7.0 is compared with 7 and passes. A
// missing or non-numeric value is refused by the type check.
std::optional<qint64> integer(const QJsonValue &value)
{
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

/// Whitespace and tabs trimmed from both ends; line breaks never occur inside a line.
QByteArray trimmed(QByteArray text)
{
    return text.trimmed();
}

// Keeps a cancelled call apart from a network failure, so that callers can stay quiet about the
// first. The status is 0 in both because no HTTP answer was obtained.
AgentAskSourceError transportError(const TransportError &error)
{
    if (error.code == QNetworkReply::OperationCanceledError)
        return {AgentAskSourceError::Kind::Cancelled, 0, error.message, std::nullopt};
    return {AgentAskSourceError::Kind::Transport, 0, error.message, std::nullopt};
}

// Gives 401 its own kind. It is built once a refresh was tried without success or could not be
// tried, so the receiver need not attempt another.
AgentAskSourceError httpError(int status)
{
    if (status == 401)
        return {AgentAskSourceError::Kind::NotAuthenticated, status, {}, std::nullopt};
    return {AgentAskSourceError::Kind::Http, status, {}, std::nullopt};
}

// An empty token is treated like a missing one: no Authorization header goes out at all, rather
// than a bare "Bearer ".
QNetworkRequest relayRequest(const QUrl &url, const std::optional<QString> &bearer, bool json)
{
    QNetworkRequest request(url);
    if (bearer && !bearer->isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer->toUtf8());
    if (json)
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json"_ba);
    return request;
}

} // namespace

std::optional<PaneStatusFrame> PaneStatusFrame::fromJson(const QJsonObject &object)
{
    if (!object.value("paneId"_L1).isString())
        return std::nullopt;
    PaneStatusFrame frame;
    frame.paneId = object.value("paneId"_L1).toString();
    // From here on a wrong type is read as "not reported": an `activeAgentAskIds` of `["a", 1]`
    // leaves the list absent. It must not become an empty list, which would say that nothing is
    // active.
    frame.daemonId = integer(object.value("daemonId"_L1));
    frame.activeAgentAskIds = stringList(object.value("activeAgentAskIds"_L1));
    frame.resolvedAgentAskIds = stringList(object.value("resolvedAgentAskIds"_L1));
    frame.activeNativeAskIds = stringList(object.value("activeNativeAskIds"_L1));
    return frame;
}

// --- one stream connection ---

RelayEventStream::RelayEventStream(
    QPointer<QNetworkAccessManager> session, QUrl url, std::optional<QString> bearer,
    std::function<QCoro::Task<std::optional<QString>>()> onUnauthorized,
    std::function<void()> onConnected, std::chrono::milliseconds idleLimit)
    : m_session(std::move(session)), m_url(std::move(url)),
      m_onUnauthorized(std::move(onUnauthorized)), m_onConnected(std::move(onConnected)),
      m_idleLimit(idleLimit)
{
    // The watchdog polls at a quarter of the limit, held between 50 ms and 1 s. A limit of 45,000
    // ms gives 11,250 and so a tick each 1,000 ms; a limit of 100 ms gives 25 and so 50. A silent
    // stream is thus ended about one tick after its limit at the latest.
    const auto quarter = idleLimit / 4;
    m_watchdog.setInterval(std::clamp<std::chrono::milliseconds>(
        quarter, std::chrono::milliseconds(50), std::chrono::milliseconds(1000)));
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_lastLine.elapsed() > m_idleLimit.count())
            end(AgentAskSourceError{AgentAskSourceError::Kind::Idle, 0,
                                    u"no line for %1 ms"_s.arg(m_idleLimit.count()),
                                    std::nullopt});
    });
    // Started before the request goes out, so waiting for the response head, or for a token
    // refresh, counts as idle time as well.
    m_lastLine.start();
    m_watchdog.start();
    // May end the stream at once, when there is no session. The error is then kept in `m_end` for
    // the first `next()`. The bearer is not stored, because a second connection uses the refreshed
    // one.
    open(bearer);
}

RelayEventStream::~RelayEventStream()
{
    if (m_reply) {
        // Disconnect comes first because `abort()` emits `finished` synchronously, which would run
        // finish() on an object being destroyed. The reply itself goes by `deleteLater()`, since
        // it may be in the middle of emitting a signal.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// Used for the first connection and again by refresh() with the new token, so it must reset
// whatever belongs to a single reply.
void RelayEventStream::open(const std::optional<QString> &bearer)
{
    if (!m_session)
        return end(AgentAskSourceError{AgentAskSourceError::Kind::Transport, 0,
                                       u"no network session"_s, std::nullopt});
    QNetworkRequest request = relayRequest(m_url, bearer, false);
    request.setRawHeader("Accept", "text/event-stream");
    // Redirects are not followed: a 302 reaches readHead() as a plain status and ends the stream
    // as an Http error, and the bearer is not carried to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // Without this reset the reply opened after a refresh would never have its head read, and its
    // body would be ignored.
    m_headRead = false;
    m_reply = m_session->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &RelayEventStream::readHead);
    connect(m_reply, &QNetworkReply::readyRead, this, &RelayEventStream::readBody);
    connect(m_reply, &QNetworkReply::finished, this, &RelayEventStream::finish);
}

// Runs from `metaDataChanged` and from readBody(), so it must tolerate repeated calls for one
// reply; `m_headRead` makes the first call with a status the one that counts.
void RelayEventStream::readHead()
{
    if (m_headRead || m_end || !m_reply)
        return;
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status yet. `m_headRead` stays false, which is how finish() later recognises a connection
    // that closed without an HTTP answer.
    if (!statusValue.isValid())
        return;
    m_headRead = true;
    const int status = statusValue.toInt();
    if (status == 401) {
        // A second 401, or a first one with no handler to ask, is final.
        if (m_refreshed || !m_onUnauthorized)
            return end(httpError(401));
        // Set before the handler runs, so one stream asks for a fresh token at most once.
        m_refreshed = true;
        QNetworkReply *old = m_reply;
        // The order matters: once disconnected, the `finished` that `abort()` emits cannot end the
        // stream. With `m_reply` cleared, the stream has no connection until refresh() opens the
        // next one.
        old->disconnect(this);
        old->abort();
        old->deleteLater();
        m_reply.clear();
        // The task is not awaited: QCoro tasks start running at once and carry on after the
        // returned object is dropped. Its result comes back through open() or end().
        refresh();
        return;
    }
    if (status < 200 || status > 299)
        return end(httpError(status));
    // Lets readBody() through. The body of an error response is never cut into events, because the
    // stream ends above before this is set.
    m_opened = true;
    if (m_onConnected)
        m_onConnected();
    // The idle limit for the first line counts from the connection, not from the time the request
    // was sent.
    m_lastLine.restart();
}

QCoro::Task<> RelayEventStream::refresh()
{
    // The stream may be deleted while the handler is waiting for a token, so after the await
    // nothing may touch members before this pointer is checked.
    QPointer self(this);
    const std::optional<QString> token = co_await m_onUnauthorized();
    // It may also have ended meanwhile, by `cancel()` or by the watchdog, which keeps running
    // during the refresh. Opening a new connection then would revive an ended stream.
    if (!self || self->m_end)
        co_return;
    if (!token || token->isEmpty())
        co_return self->end(httpError(401));
    self->open(token);
}

void RelayEventStream::readBody()
{
    // Body bytes must not be used before the status is known. If the head turns out to be a 401 or
    // an error, the check below leaves the bytes unread.
    readHead();
    if (!m_opened || m_end || !m_reply)
        return;
    // Network chunks do not follow line boundaries. From `data: a\nda` the first line is taken and
    // `da` stays here until the next chunk completes it.
    m_pending += m_reply->readAll();
    for (;;) {
        const qsizetype feed = m_pending.indexOf('\n');
        if (feed < 0)
            break;
        QByteArray line = m_pending.left(feed);
        m_pending.remove(0, feed + 1);
        // Accepts CRLF as well as LF line ends.
        if (line.endsWith('\r'))
            line.chop(1);
        takeLine(line);
        if (m_end)
            return;
    }
}

// Handles one line without its line end. Queued events are not handed over here; notify() merely
// schedules the reader.
void RelayEventStream::takeLine(const QByteArray &line)
{
    // Any line counts as a sign of life, blank lines and comments included, so a relay that sends
    // keep-alive lines holds off the watchdog.
    m_lastLine.restart();
    if (line.startsWith("event:")) {
        m_eventName = QString::fromUtf8(trimmed(line.mid(6)));
        return;
    }
    // Other fields and blank lines have no further effect. In particular a blank line does not
    // close an event, since each data line is already complete by itself.
    if (!line.startsWith("data:"))
        return;
    // The name serves a single data line. The lines `event: a`, `data: 1`, `data: 2` give an event
    // "a" with 1 and then one with an empty name and 2; data lines are not joined.
    m_events.push_back({m_eventName, trimmed(line.mid(5))});
    m_eventName.clear();
    notify();
}

void RelayEventStream::finish()
{
    if (m_end || !m_reply)
        return;
    // Takes the bytes that are still unread when the reply finishes; otherwise the last events
    // could be lost. An error status seen here ends the stream, hence the check after it.
    readBody();
    if (m_end)
        return;
    // The connection closed with no HTTP status: a cancel, a network failure, or, if Qt reports no
    // error either, a reply that is not a usable HTTP answer.
    if (!m_headRead) {
        const QNetworkReply::NetworkError code = m_reply->error();
        return end(code == QNetworkReply::OperationCanceledError
                       ? AgentAskSourceError{AgentAskSourceError::Kind::Cancelled, 0, {}, {}}
                   : code != QNetworkReply::NoError
                       ? AgentAskSourceError{AgentAskSourceError::Kind::Transport, 0,
                                             m_reply->errorString(), std::nullopt}
                       : AgentAskSourceError{AgentAskSourceError::Kind::BadResponse, 0, {}, {}});
    }
    // A last line without a line feed still counts as a line.
    if (!m_pending.isEmpty()) {
        takeLine(m_pending);
        m_pending.clear();
    }
    const QNetworkReply::NetworkError code = m_reply->error();
    // Once the stream was open, the peer closing the connection is an ordinary way for it to
    // finish, so `next()` yields none instead of an error. Other network errors are still passed
    // on.
    if (code != QNetworkReply::NoError && code != QNetworkReply::OperationCanceledError &&
        code != QNetworkReply::RemoteHostClosedError)
        return end(AgentAskSourceError{AgentAskSourceError::Kind::Transport, 0,
                                       m_reply->errorString(), std::nullopt});
    end(std::nullopt);
}

// The one place where a stream ends, whatever the cause. Events already queued are kept, and
// `next()` hands them out before it reports the end.
void RelayEventStream::end(std::optional<AgentAskSourceError> error)
{
    // The first end wins: a cancel after an idle error leaves the idle error in place.
    if (m_end)
        return;
    // Two levels of optional: the outer one says that the stream has ended, the inner one carries
    // the error. Passing none makes `m_end` hold an empty inner value, which is a normal end and
    // not "still running".
    m_end = std::move(error);
    m_watchdog.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before the abort, because `abort()` emits `finished` at once
        // and would otherwise re-enter finish().
        m_reply.clear();
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    notify();
}

// Parks the calling coroutine in `m_waiter` until notify() resumes it. There is a single slot, so
// at most one `next()` may be waiting at a time; a second would overwrite the handle of the first,
// which would then never resume.
struct RelayEventStream::Wait
{
    RelayEventStream *stream;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { stream->m_waiter = waiter; }
    void await_resume() const noexcept {}
};

void RelayEventStream::notify()
{
    // Several lines from one chunk share one wake-up; the reader finds all their events in the
    // queue.
    if (m_notifyQueued)
        return;
    m_notifyQueued = true;
    // Queued rather than direct, since takeLine() and end() call this while their callers still
    // use the stream, and a resumed reader might delete it. With `this` as the context object, Qt
    // drops the call if the stream is gone by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before the resume, so that an event arriving after it can queue a new wake-up.
            // The handle is also taken out of its slot first, because the reader may park itself
            // again during the resume.
            m_notifyQueued = false;
            // The resumed reader may end and drop this stream: nothing may follow the resume.
            if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

// Has no effect on a stream that has already ended. A waiting `next()` is woken and gets the
// `Cancelled` error once the queue is empty.
void RelayEventStream::cancel()
{
    end(AgentAskSourceError{AgentAskSourceError::Kind::Cancelled, 0, {}, std::nullopt});
}

QCoro::Task<RelayEventStream::Outcome> RelayEventStream::next()
{
    for (;;) {
        // Events go before the end, so what arrived ahead of a failure is still delivered.
        if (!m_events.empty()) {
            RelayStreamEvent event = std::move(m_events.front());
            m_events.pop_front();
            co_return std::optional(std::move(event));
        }
        // `m_end` is read and not consumed, which is why later calls give the same result.
        if (m_end) {
            if (*m_end)
                co_return std::unexpected(**m_end);
            co_return std::optional<RelayStreamEvent>();
        }
        // A wake-up does not promise an event: `next()` may already have taken it without waiting,
        // while the queued notification was still on its way. The loop therefore checks again and,
        // if needed, waits again.
        co_await Wait{this};
    }
}

// --- the source ---

RelayAgentAskSource::RelayAgentAskSource(QUrl baseUrl, BearerProvider bearer,
                                         RefreshHandler onUnauthorized,
                                         QPointer<QNetworkAccessManager> session)
    : m_baseUrl(std::move(baseUrl)), m_bearer(std::move(bearer)),
      m_onUnauthorized(std::move(onUnauthorized)), m_session(std::move(session))
{
}

QUrl RelayAgentAskSource::url(const QString &path,
                              const QList<std::pair<QString, QString>> &query) const
{
    QUrl url = m_baseUrl;
    QString base = url.path();
    // Avoids a double slash: a base path of `/relay/` with `/api/pane-status` gives
    // `/relay/api/pane-status`, and a base path of `/` gives just `/api/pane-status`.
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + path);
    // Without items the query of the base URL, if it has one, stays as it is.
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto &[key, value] : query)
            items.addQueryItem(key, value);
        url.setQuery(items);
    }
    return url;
}

std::unique_ptr<RelayAgentAskSource::PaneEventStream>
RelayAgentAskSource::paneEvents(std::function<void()> onConnected, bool decisionsOnly) const
{
    const QUrl streamUrl =
        decisionsOnly ? url(u"/api/pane-status"_s, {{u"asks"_s, u"1"_s}, {u"decisions"_s, u"1"_s}})
                      : url(u"/api/pane-status"_s, {{u"all"_s, u"1"_s}, {u"asks"_s, u"include"_s}});
    // The stream receives copies of the session pointer, the URL and the handler, and its parser
    // is a static function, so it does not need this source to stay alive.
    auto raw = std::make_unique<RelayEventStream>(m_session, streamUrl,
                                                  m_bearer ? m_bearer() : std::nullopt,
                                                  m_onUnauthorized, std::move(onConnected),
                                                  kIdleLimit);
    return std::make_unique<PaneEventStream>(std::move(raw), &RelayAgentAskSource::parsePaneEvent);
}

std::unique_ptr<RelayAgentAskSource::AnswerEventStream>
RelayAgentAskSource::answerEvents(const QString &paneId, qint64 daemonId) const
{
    const QUrl streamUrl = url(u"/api/conversation"_s, {{u"paneId"_s, paneId},
                                                        {u"limit"_s, u"1"_s},
                                                        {u"daemonId"_s, QString::number(daemonId)},
                                                        {u"historyAsEntries"_s, u"1"_s}});
    auto raw = std::make_unique<RelayEventStream>(m_session, streamUrl,
                                                  m_bearer ? m_bearer() : std::nullopt,
                                                  m_onUnauthorized, nullptr, kIdleLimit);
    // The pane and daemon are captured by value, because the parser lives as long as the stream
    // and `paneId` is a reference to the caller's string.
    return std::make_unique<AnswerEventStream>(
        std::move(raw), [paneId, daemonId](const RelayStreamEvent &event) {
            return parseAnswerEvent(event, paneId, daemonId);
        });
}

std::optional<AgentAskPaneEvent> RelayAgentAskSource::parsePaneEvent(const RelayStreamEvent &event)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(event.data, &error);
    // None here means "skip this event" to the typed stream, so one malformed line does not end
    // the connection.
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (event.name == "pane-status"_L1) {
        if (!document.isObject())
            return std::nullopt;
        if (auto frame = PaneStatusFrame::fromJson(document.object()))
            return AgentAskPaneEvent(*frame);
        return std::nullopt;
    }
    if (event.name == "decision.resolved"_L1) {
        // For JSON that is no object this yields an empty one, and the field checks below then
        // refuse it.
        const QJsonObject object = document.object();
        if (!object.value("askId"_L1).isString() || !object.value("paneId"_L1).isString())
            return std::nullopt;
        // A single decision is presented as a status frame that reports one resolved id. The
        // active lists stay absent, so a consumer does not read them as emptied.
        PaneStatusFrame frame;
        frame.paneId = object.value("paneId"_L1).toString();
        frame.daemonId = integer(object.value("daemonId"_L1));
        frame.resolvedAgentAskIds = QStringList{object.value("askId"_L1).toString()};
        return AgentAskPaneEvent(frame);
    }
    if (event.name == "agent-ask-activity"_L1) {
        if (!document.isArray())
            return std::nullopt;
        // The event is taken whole or not at all: one entry without an ask id, a pane id or a
        // whole-number daemon id drops it, so a shortened list is never passed on as the full one.
        // An empty array is valid and gives an empty list.
        QList<AgentAskActivity> approvals;
        for (const QJsonValue &element : document.array()) {
            const QJsonObject object = element.toObject();
            const auto daemon = integer(object.value("daemonId"_L1));
            if (!object.value("askId"_L1).isString() || !object.value("paneId"_L1).isString() ||
                !daemon)
                return std::nullopt;
            approvals.append({object.value("askId"_L1).toString(),
                              object.value("paneId"_L1).toString(), *daemon});
        }
        return AgentAskPaneEvent(approvals);
    }
    return std::nullopt;
}

std::optional<AgentAskAnswerEvent>
RelayAgentAskSource::parseAnswerEvent(const RelayStreamEvent &event, const QString &paneId,
                                      qint64 daemonId)
{
    if (event.name != "conversation"_L1)
        return std::nullopt;
    // Unreadable JSON becomes an empty object, which the check on "type" below refuses.
    const QJsonObject frame = QJsonDocument::fromJson(event.data).object();
    if (!frame.value("type"_L1).isString() || !frame.value("paneId"_L1).isString() ||
        frame.value("paneId"_L1).toString() != paneId)
        return std::nullopt;
    const QString type = frame.value("type"_L1).toString();
    if (type == "conversation-history"_L1)
        return AgentAskAnswerEvent(AgentAskHistoryReady{});
    if (type == "agent_ask_revised"_L1) {
        const auto revised = AgentAskRevisionEvent::fromJson(frame);
        // The pane was compared above; this also ties the revision to the daemon the stream was
        // opened for.
        if (!revised || !revised->matches(paneId, daemonId))
            return std::nullopt;
        return AgentAskAnswerEvent(*revised);
    }
    if (type != "conversation-event"_L1)
        return std::nullopt;
    // Missing levels turn into empty objects along the chain, so an event without a message ends
    // up with undefined content and is refused by the array check.
    const QJsonObject conversation = frame.value("event"_L1).toObject();
    const QJsonValue content = conversation.value("message"_L1).toObject().value("content"_L1);
    if (conversation.value("type"_L1).toString() != "user"_L1 || !content.isArray())
        return std::nullopt;
    // One message may hold several blocks. The first that reads as an answered question is
    // returned, and later ones in the same message are not looked at.
    for (const QJsonValue &blockValue : content.toArray()) {
        const QJsonObject block = blockValue.toObject();
        // Both spellings of the key are accepted; `tool_use_id` wins if it is a string.
        const QString toolUseId = block.value("tool_use_id"_L1).isString()
                                      ? block.value("tool_use_id"_L1).toString()
                                      : block.value("toolUseId"_L1).toString();
        if (block.value("type"_L1).toString() != "tool_result"_L1 ||
            !toolUseId.startsWith(AgentAskWire::kAgentAskIdPrefix) ||
            !block.value("content"_L1).isString())
            continue;
        // The content is a string that itself holds JSON, hence the second parse. Text that is not
        // JSON gives an empty object for the card reader.
        const auto answered = AnsweredAgentAsk::fromJson(
            QJsonDocument::fromJson(block.value("content"_L1).toString().toUtf8()).object());
        // The card must name the same question as the block that carries it; otherwise the search
        // goes on with the next block.
        if (answered && answered->id == toolUseId)
            return AgentAskAnswerEvent(*answered);
    }
    return std::nullopt;
}

std::optional<AgentAskSnapshot> RelayAgentAskSource::readSnapshot(const QByteArray &body,
                                                                  const QString &paneId)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonObject object = document.object();
    if (!document.isObject() || !object.value("asks"_L1).isArray())
        return std::nullopt;
    AgentAskSnapshot snapshot;
    for (const QJsonValue &wire : object.value("asks"_L1).toArray()) {
        // Two degrees of strictness: an entry without a string `askId` makes the whole reply
        // unreadable, while one that has an id but that AgentAskWire cannot read is left out and
        // the rest is kept.
        if (!wire.isObject() || !wire.toObject().value("askId"_L1).isString())
            return std::nullopt;
        if (auto ask = AgentAskWire::read(wire, paneId))
            snapshot.pending.append(*ask);
    }
    const QJsonValue answered = object.value("answered"_L1);
    // Absent and null both mean that there are no answered questions. Any other non-array value is
    // an error, as is a single card that does not read.
    if (!answered.isUndefined() && !answered.isNull()) {
        if (!answered.isArray())
            return std::nullopt;
        for (const QJsonValue &element : answered.toArray()) {
            auto ask = AnsweredAgentAsk::fromJson(element);
            if (!ask)
                return std::nullopt;
            snapshot.answered.append(*ask);
        }
    }
    const QJsonValue resolved = object.value("resolved"_L1);
    // "resolved" takes precedence, and the plain "resolvedIds" list is consulted if it is absent
    // or null. An empty "resolved" array therefore still hides "resolvedIds".
    if (!resolved.isUndefined() && !resolved.isNull()) {
        if (!resolved.isArray())
            return std::nullopt;
        for (const QJsonValue &element : resolved.toArray()) {
            const auto projection = ChoiceCardProjection::fromJson(element.toObject());
            if (!projection)
                return std::nullopt;
            // A resolved card that may be shown in the terminal is not listed here; the ids
            // collected are those with no place on this surface.
            if (!projection->eligibleSurfaces.contains(u"terminal"_s))
                snapshot.resolvedIds.append(projection->id);
        }
    } else if (const auto ids = stringList(object.value("resolvedIds"_L1))) {
        snapshot.resolvedIds = *ids;
    }
    // Answered cards without a projection, or with one that excludes the terminal, count as
    // resolved too. Such a card stays in `answered`, so its id can appear in both lists, and
    // `resolvedIds` may hold duplicates.
    for (const AnsweredAgentAsk &ask : std::as_const(snapshot.answered))
        if (!ask.projection || !ask.projection->eligibleSurfaces.contains(u"terminal"_s))
            snapshot.resolvedIds.append(ask.id);
    return snapshot;
}

namespace {

/// One request under the refresh rule: a 401 awaits the handler once and repeats with its
/// token.
QCoro::Task<HttpOutcome> sendWithRefresh(QPointer<QNetworkAccessManager> session, QUrl url,
                                         QByteArray verb, QByteArray body,
                                         std::optional<QString> bearer,
                                         RelayAgentAskSource::RefreshHandler refresh,
                                         std::chrono::milliseconds timeout,
                                         std::stop_token stop = {})
{
    // The verb decides the content type: a POST announces a JSON body and a GET does not.
    const bool json = verb == "POST";
    HttpCall call{relayRequest(url, bearer, json), verb, body, nullptr, timeout, nullptr};
    if (verb == "GET")
        call.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                                  QNetworkRequest::AlwaysNetwork);
    HttpOutcome outcome = co_await runHttpExchange(session, call, stop);
    // Anything but a 401 is final here, network failures included; telling good statuses from bad
    // ones is left to the caller.
    if (!outcome || outcome->status != 401 || !refresh)
        co_return outcome;
    const std::optional<QString> fresh = co_await refresh();
    // With no new token a repeat would be pointless, so the caller gets the first 401 back.
    if (!fresh || fresh->isEmpty() || stop.stop_requested())
        co_return outcome;
    // The whole request is rebuilt, so the old Authorization header is gone. The result of this
    // second exchange is returned whatever it is, which keeps a persistent 401 from looping.
    call.request = relayRequest(url, fresh, json);
    co_return co_await runHttpExchange(session, call, stop);
}

} // namespace

QCoro::Task<std::expected<AgentAskSnapshot, AgentAskSourceError>>
RelayAgentAskSource::askSnapshot(QString paneId, std::optional<qint64> daemonId,
                                 std::stop_token stop) const
{
    QList<std::pair<QString, QString>> query{{u"paneId"_s, paneId}};
    // Left out of the query when unknown, rather than sent as 0.
    if (daemonId)
        query.append({u"daemonId"_s, QString::number(*daemonId)});
    // Arguments live in this frame across the call (temporaries would not).
    const QUrl target = url(u"/api/agent-asks/pending"_s, query);
    const std::optional<QString> bearer = m_bearer ? m_bearer() : std::nullopt;
    const QByteArray verb("GET");
    const HttpOutcome outcome =
        co_await sendWithRefresh(m_session, target, verb, QByteArray(), bearer, m_onUnauthorized,
                                 kRequestTimeout, stop);
    if (!outcome)
        co_return std::unexpected(transportError(outcome.error()));
    if (outcome->status < 200 || outcome->status > 299)
        co_return std::unexpected(httpError(outcome->status));
    // A 2xx status is not enough: a body that does not read becomes a Decode error, not an empty
    // snapshot, which would look like "no questions pending".
    auto snapshot = readSnapshot(outcome->body, paneId);
    if (!snapshot)
        co_return std::unexpected(AgentAskSourceError{AgentAskSourceError::Kind::Decode, 0,
                                                      u"pending questions do not read"_s, {}});
    co_return *snapshot;
}

QCoro::Task<std::expected<AnsweredAgentAsk, AgentAskSourceError>>
RelayAgentAskSource::revise(AgentAskRevisionPayload payload) const
{
    const QUrl target = url(u"/api/agent-ask/revise"_s);
    const QByteArray body = compact(payload.toJson());
    const std::optional<QString> bearer = m_bearer ? m_bearer() : std::nullopt;
    const QByteArray verb("POST");
    const HttpOutcome outcome = co_await sendWithRefresh(m_session, target, verb, body, bearer,
                                                         m_onUnauthorized, kRequestTimeout);
    if (!outcome)
        co_return std::unexpected(transportError(outcome.error()));
    // Looked at before the general status check, so that a refusal the relay explains keeps its
    // details instead of shrinking to a bare Http status.
    if (const auto refused = AnsweredAgentAskWire::revisionError(outcome->status, outcome->body))
        co_return std::unexpected(AgentAskSourceError{AgentAskSourceError::Kind::Revision,
                                                      outcome->status, {}, refused});
    if (outcome->status < 200 || outcome->status > 299)
        co_return std::unexpected(httpError(outcome->status));
    // The payload is passed along so that the reply is read in the light of what was asked. A
    // success status without a usable card is reported as BadResponse.
    const auto card = AnsweredAgentAskWire::revisedCard(outcome->body, payload);
    if (!card)
        co_return std::unexpected(AgentAskSourceError{AgentAskSourceError::Kind::BadResponse,
                                                      outcome->status, {}, std::nullopt});
    co_return *card;
}

QCoro::Task<std::expected<void, AgentAskSourceError>> RelayAgentAskSource::dismiss(AgentAsk ask) const
{
    // Goes to the same address as an answer; the "dismissed" mark tells the two apart. The
    // question's id travels as "toolUseId".
    QJsonObject body{{"paneId"_L1, ask.paneId}, {"toolUseId"_L1, ask.id}, {"dismissed"_L1, true}};
    if (ask.daemonId)
        body.insert("daemonId"_L1, *ask.daemonId);
    const QUrl target = url(u"/api/answer-popup"_s);
    const QByteArray bytes = compact(body);
    const std::optional<QString> bearer = m_bearer ? m_bearer() : std::nullopt;
    const QByteArray verb("POST");
    const HttpOutcome outcome = co_await sendWithRefresh(m_session, target, verb, bytes, bearer,
                                                         m_onUnauthorized, kAnswerTimeout);
    if (!outcome)
        co_return std::unexpected(transportError(outcome.error()));
    // Dismissing a question that is already gone succeeds: a 410 gives the same result as a 200.
    if ((outcome->status >= 200 && outcome->status <= 299) || settledStatus(outcome->status))
        co_return {};
    co_return std::unexpected(httpError(outcome->status));
}

namespace {

// Turns a status and an outcome word into the final result, for the daemon's receipt and the
// relay's reply alike. (409, "") succeeds, (200, "expired") succeeds, but (200, "") fails, since a
// 2xx without a known word does not show that the answer was taken.
std::expected<void, AgentAskSendFailure> answerOutcome(int status, const QString &kind)
{
    if (settledStatus(status))
        return {};
    // The status is kept in the failure because answer() looks for exactly 401 to decide on a
    // refresh.
    if (status == 401)
        return std::unexpected(AgentAskSendFailure{status, u"not signed in to the relay"_s});
    if (status < 200 || status > 299)
        return std::unexpected(AgentAskSendFailure{status, u"the relay answered %1"_s.arg(status)});
    if (kind == "answered"_L1 || settledKind(kind))
        return {};
    return std::unexpected(AgentAskSendFailure{status, u"the answer was not accepted"_s});
}

/// The relay's reply to a posted answer: the status and its outcome word.
QCoro::Task<std::expected<void, AgentAskSendFailure>>
postAnswer(QPointer<QNetworkAccessManager> session, QUrl url, QByteArray body,
           std::optional<QString> bearer, std::chrono::milliseconds timeout)
{
    HttpCall call{relayRequest(url, bearer, true), "POST", body, nullptr, timeout, nullptr};
    const HttpOutcome outcome = co_await runHttpExchange(session, call, {});
    // No status means that no HTTP answer came, which also keeps answer() from treating the
    // failure as a 401.
    if (!outcome)
        co_return std::unexpected(AgentAskSendFailure{std::nullopt, outcome.error().message});
    const QJsonObject reply = QJsonDocument::fromJson(outcome->body).object();
    QString word;
    // A settled word may sit under any of these keys, and the first one found wins: `{"kind":
    // "error", "code": "expired"}` gives "expired". Values that are not strings read as empty and
    // are passed over.
    for (const QLatin1StringView key : {"kind"_L1, "code"_L1, "error"_L1}) {
        const QString value = reply.value(key).toString();
        if (settledKind(value)) {
            word = value;
            break;
        }
    }
    // Nothing settled was found, so "kind" is used as it is; this is how "answered" gets through.
    if (word.isEmpty())
        word = reply.value("kind"_L1).toString();
    co_return answerOutcome(outcome->status, word);
}

} // namespace

QCoro::Task<std::expected<void, AgentAskSendFailure>>
RelayAgentAskSource::answer(AgentAskAnswerPayload payload,
                            std::optional<ControlPlaneCore::ControlPlaneClient> localClient) const
{
    // What the lambdas below need is copied into locals, so that no member is read after the first
    // suspension.
    const QByteArray body = compact(payload.toJson());
    const QUrl answerUrl = url(u"/api/answer-popup"_s);
    const QPointer<QNetworkAccessManager> session = m_session;
    const RefreshHandler refresh = m_onUnauthorized;
    // Path, query and fragment are dropped, since the daemon is told the relay's origin and not
    // the address of its API.
    const QUrl origin = m_baseUrl.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);

    // The whole answer, the daemon's way and a refresh included, settles within the answer
    // time-out: the relay post gets what is left of it.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // Copies of this lambda share one clock through the pointer. The result is never below 1 ms:
    // after 12,000 ms the difference is -2,000, and a zero or negative limit must not reach the
    // calls that take it.
    const auto remaining = [clock] {
        return std::max(std::chrono::milliseconds(1),
                        kAnswerTimeout - std::chrono::milliseconds(clock->elapsed()));
    };

    // One delivery: the daemon's way when it can be taken, else (or on its failure) the relay.
    const auto deliver = [=](std::optional<QString> bearer)
        -> QCoro::Task<std::expected<void, AgentAskSendFailure>> {
        // The daemon needs a token to pass on, so without one the answer goes straight to the
        // relay.
        if (localClient && bearer && !bearer->isEmpty() && origin.isValid()) {
            ControlPlaneCore::JSONObject args;
            args.emplace(u"relayOrigin"_s, ControlPlaneCore::JSONValue(origin.toString()));
            args.emplace(u"bearer"_s, ControlPlaneCore::JSONValue(*bearer));
            if (const auto json = ControlPlaneCore::JSONValue::fromJson(payload.toJson()))
                args.emplace(u"payload"_s, *json);
            const QString command(u"agent-ask-answer"_s);
            // At most 4 s, to leave time for the relay if the daemon is silent. On a second round
            // with 8 s already spent, the limit is the remaining 2 s.
            const std::optional<std::chrono::milliseconds> limit =
                std::min(kDaemonAnswerTimeout, remaining());
            const auto reply = co_await localClient->requestLine(command, std::move(args), limit);
            if (reply) {
                const QJsonValue data = reply->value("data"_L1);
                const QJsonObject receipt = data.toObject();
                if (data.isObject() && receipt.value("status"_L1).isDouble()) {
                    const int status = receipt.value("status"_L1).toInt();
                    // A server error falls through to the relay, like a missing or malformed
                    // receipt. Other statuses are final for this delivery, including a 401, which
                    // leads to a refresh. If the relay then replies "already_answered" to a
                    // repeated answer, that counts as success.
                    if (status < 500 || status > 599)
                        co_return answerOutcome(status, receipt.value("kind"_L1).toString());
                }
            }
        }
        // Measured after the daemon's attempt: if that took 4 s, the relay gets about 6 s.
        const std::chrono::milliseconds left = remaining();
        co_return co_await postAnswer(session, answerUrl, body, bearer, left);
    };
    // The token is fetched once, when this closure is created, and the first delivery uses it for
    // both ways.
    const auto withRefresh = [=, bearer = m_bearer ? m_bearer() : std::nullopt]()
        -> QCoro::Task<std::expected<void, AgentAskSendFailure>> {
        auto first = co_await deliver(bearer);
        // Failures without a status compare unequal to 401 and are returned as they are, so a
        // network failure does not trigger a refresh.
        if (first || first.error().status != 401 || !refresh)
            co_return first;
        const std::optional<QString> fresh = co_await refresh();
        if (!fresh || fresh->isEmpty())
            co_return first;
        // The second delivery may try the daemon again with the new token, but on the same clock,
        // so it has just the time the first one left.
        co_return co_await deliver(fresh);
    };

    // A coroutine lambda reads its captures from the closure object, not from its own frame. Both
    // closures are therefore named locals, and awaiting here keeps them alive until the answer is
    // settled; calling a temporary lambda and returning its task would leave the captures
    // dangling.
    co_return co_await withRefresh();
}

} // namespace TerminalViewerCore

#include "moc_RelayAgentAskSource.cpp"
