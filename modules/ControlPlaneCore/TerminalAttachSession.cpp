/*
 * Carries one terminal attachment over a single connection. Lines with the attach id bring
 * terminal frames, which are yielded as blocks, while each input frame goes out as a request of
 * its own and stays pending until it is answered. Input and detach calls take the mutex for the
 * gate flags and post their work to the session's queue. Timers are matched by ticket: clearing or
 * replacing the stored number makes a late callback do nothing. A detach waits until no input is
 * pending, then sends its own request, and finish ends the session once, whatever the cause.
 */
#include "TerminalAttachSession.h"

#include "ControlFrames.h"
#include "ControlQueue.h"
#include "NDJSONConnection.h"

#include <BrivaneCore/JsonObject.h>
#include <BrivaneCore/TerminalProtocol.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

using Clock = std::chrono::steady_clock;

// The probe is a frame of the single byte 5, which the daemon acknowledges like any input.
constexpr quint8 kProbeByte = 5;

// Refusal codes after which the daemon keeps the attachment: the frame is lost, the session is
// not.
constexpr std::array<QLatin1StringView, 10> kSurvivableRefusals{
    QLatin1StringView("store_corrupt"),          QLatin1StringView("store_unavailable"),
    QLatin1StringView("durable_commit_failed"),  QLatin1StringView("capacity_exhausted"),
    QLatin1StringView("generation_unavailable"), QLatin1StringView("generation_mismatch"),
    QLatin1StringView("generation_stale"),       QLatin1StringView("unsupported"),
    QLatin1StringView("enqueue_rejected"),       QLatin1StringView("actual_write_failed"),
};

// Used when the session ends with frames still pending: losing one of these makes the outcome
// InputDeliveryUnknown, while other opcodes leave the ending error as it is.
bool isUserInput(quint8 opcode)
{
    return opcode == Protocol::Op::input || opcode == Protocol::Op::wheelInput ||
           opcode == Protocol::Op::inputWithReceipt;
}

// The refusal code of an "input_refused:<code>" error text (a leading "Error: " allowed), when
// it is one the session survives.
std::optional<QString> survivableRefusalCode(const QString &error)
{
    // For "Error: input_refused:unsupported" the first 7 characters go, then the 14 of the prefix,
    // leaving "unsupported". The code must match a listed one exactly, so any trailing text makes
    // the refusal fatal.
    QStringView text(error);
    if (text.startsWith(u"Error: "))
        text = text.sliced(7);
    constexpr QStringView kPrefix(u"input_refused:");
    if (!text.startsWith(kPrefix))
        return std::nullopt;
    const QStringView code = text.sliced(kPrefix.size());
    const bool known = std::ranges::any_of(
        kSurvivableRefusals, [code](QLatin1StringView known) { return code == known; });
    if (!known)
        return std::nullopt;
    return code.toString();
}

// True for a READY frame whose body names positive "cols" and "rows".
bool isUsableReady(const QByteArray &frame)
{
    if (frame.isEmpty() || quint8(frame.front()) != Protocol::Op::ready)
        return false;
    const auto body = BrivaneCore::parseJsonObject(frame.sliced(1));
    if (!body)
        return false;
    const auto cols = BrivaneCore::jsonInteger(body->value(u"cols"_s));
    const auto rows = BrivaneCore::jsonInteger(body->value(u"rows"_s));
    return cols && rows && *cols > 0 && *rows > 0;
}

// Rounds up so that the timer is not set short of the deadline: 1.2 ms left becomes 2 ms. A
// deadline already past gives a negative delay, which is raised to 0.
std::chrono::milliseconds delayUntil(Clock::time_point deadline)
{
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(delay, std::chrono::milliseconds(0));
}

} // namespace

TerminalAttachSession::Settings TerminalAttachSession::Settings::fromEnvironment(
    const DesktopIsolationCore::Environment &environment)
{
    Settings settings;
    const auto value = environment.constFind(QString(kDrainDisableVariable));
    // Just the exact text "1" turns draining off; an unset variable or another value, such as
    // "true", leaves it on.
    settings.drainEnabled = value == environment.constEnd() || *value != u"1"_s;
    return settings;
}

BrivaneCore::Decoded<TerminalAttachSession::Payload>
TerminalAttachSession::Payload::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, QLatin1StringView("Payload"));
    Payload payload;
    payload.data = reader.requiredString(QLatin1StringView("data"));
    return reader.finish(payload);
}

// The session id is built from the attach id, so m_attachId must stay declared before m_sessionId
// in the class: members are initialised in declaration order, not in the order written here.
TerminalAttachSession::TerminalAttachSession(std::shared_ptr<ControlQueue> queue,
                                             std::optional<QString> token,
                                             std::function<void()> onConnectSent, Settings settings)
    : m_attachId(newRequestId()), m_sessionId(u"local-"_s + m_attachId), m_queue(std::move(queue)),
      m_token(std::move(token)), m_onConnectSent(std::move(onConnectSent)), m_settings(settings)
{
    auto [events, continuation] = AsyncStream<Block>::make();
    m_events = std::move(events);
    m_continuation = std::move(continuation);
}

TerminalAttachSession::~TerminalAttachSession() = default;

// Returns a session even when the attach line cannot be encoded or no connection can be made; the
// failure then reaches the caller as the error that ends the event stream.
std::shared_ptr<TerminalAttachSession>
TerminalAttachSession::start(const QString &socketPath, std::optional<QString> token,
                             JSONObject attachArgs, std::function<void()> onConnectSent,
                             Settings settings)
{
    // The shared_ptr must own the object before startConnection runs, because weak_from_this gives
    // an empty pointer until then.
    std::shared_ptr<TerminalAttachSession> session(
        new TerminalAttachSession(ControlQueue::create(QString(kQueueLabel)), std::move(token),
                                  std::move(onConnectSent), settings));
    const std::weak_ptr<TerminalAttachSession> weak = session;
    const std::optional<QString> line =
        session->encodeRequest(session->m_attachId, u"terminal-attach"_s, std::move(attachArgs));
    if (!line) {
        session->finish(ControlPlaneError::protocolError(u"terminal-attach: frame not encodable"_s),
                        false);
        return session;
    }

    auto connection = NDJSONConnection::create(socketPath, session->m_queue);
    if (!connection) {
        // The connection layer's own reason is not kept: callers show one text for "no daemon".
        session->finish(DaemonUnavailable{u"socket not reachable: "_s + socketPath, false}, false);
        return session;
    }
    session->m_connection = std::move(*connection);
    session->startConnection(*line, settings.readyDeadline);

    // The session holds this continuation, so the handler keeps just a weak reference; a strong
    // one would form a cycle. A stream that finish has ended needs no detach, which is why other
    // reasons are ignored.
    session->m_continuation->onTermination([weak](Termination termination) {
        if (termination != Termination::Cancelled)
            return;
        if (const auto self = weak.lock())
            self->detach();
    });
    return session;
}

void TerminalAttachSession::startConnection(const QString &attachLine,
                                            std::chrono::milliseconds readyDeadline)
{
    const std::weak_ptr<TerminalAttachSession> weak = weak_from_this();
    const quint64 ready = nextTicket();
    // Armed before the connection starts, so the deadline covers connecting as well as the wait
    // for READY.
    m_readyDeadline = ready;
    m_queue->postAfter(readyDeadline, [weak, ready] {
        const auto self = weak.lock();
        if (self && self->m_readyDeadline == ready)
            self->finish(ControlPlaneError::timeout(u"terminal-attach READY"_s), false);
    });

    // The three callbacks hold weak references, since the session owns the connection they are
    // given to.
    const auto onReady = [weak, attachLine] {
        const auto self = weak.lock();
        if (!self || !self->m_connection)
            return;
        if (self->m_onConnectSent)
            self->m_onConnectSent();
        // Tested again because the callback ran in between and finish empties m_connection.
        if (self->m_connection)
            self->m_connection->send(attachLine);
    };
    const auto onLine = [weak](const QString &line) {
        if (const auto self = weak.lock())
            self->handleLine(line);
    };
    const auto onClose = [weak](std::optional<ControlError> error) {
        if (const auto self = weak.lock())
            self->handleClose(std::move(error));
    };
    m_connection->start(onReady, onLine, onClose);
}

// The check and the post share one lock, so a frame accepted before a detach is queued ahead of
// the detach's task, and one that comes after it is dropped. The posted task holds a strong
// reference, which keeps the session alive until the frame has been handled.
void TerminalAttachSession::input(QByteArray frame)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed || m_detachRequested)
        return;
    m_queue->post(
        [self = shared_from_this(), frame = std::move(frame)] { self->sendInput(frame); });
}

// Shuts the gate for new input at once, on the calling thread, and leaves the rest to the queue.
// Unlike input, it posts even after the session has closed, so a late completion still gets its
// outcome from startDetach.
void TerminalAttachSession::detach(Completion completion)
{
    const std::lock_guard lock(m_mutex);
    m_detachRequested = true;
    m_queue->post([self = shared_from_this(), completion = std::move(completion)]() mutable {
        self->startDetach(std::move(completion));
    });
}

// Ends the session; the first call decides the error and later ones return at the flag. Timers and
// pending frames are cleared first, then the connection is closed, the stream finished and the
// detach completions run, so a completion finds everything already ended.
void TerminalAttachSession::finish(std::optional<ControlError> error, bool failPendingInputs)
{
    {
        // The lock covers just the flag: completions run further down and may call input or
        // detach, which take the same mutex.
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
    }
    // Has to come before the pending frames are cleared. It also applies when error is empty, so
    // an otherwise normal end with unanswered user input is reported as a failure.
    if (failPendingInputs && std::ranges::any_of(m_pendingInputs, [](const auto &entry) {
            return isUserInput(entry.second.opcode);
        }))
        error = InputDeliveryUnknown{};
    m_finishError = error;

    m_readyDeadline.reset();
    m_drainTimer.reset();
    m_inputDeadline.reset();
    m_pendingInputs.clear();
    if (m_drainKeepAlive) {
        // Released on a later turn of the queue, so this call does not destroy its own object.
        m_queue->post([keepAlive = std::move(m_drainKeepAlive)] {});
    }

    // Moved out before closing, so code reached from close finds no connection to send on.
    if (const std::shared_ptr<NDJSONConnection> connection = std::exchange(m_connection, {}))
        connection->close();

    m_continuation->finish(error);

    const std::vector<Completion> completions = std::exchange(m_detachCompletions, {});
    const std::optional<ControlError> outcome = completionError();
    for (const Completion &completion : completions)
        completion(outcome);
}

// The error that ended the session comes first, then a refusal the session survived. If a frame
// was refused with "enqueue_rejected" and the detach is acknowledged later, m_finishError is empty
// but the completion still gets the refusal. The last case arises, for example, when the daemon
// ended the attachment normally and detach is called afterwards.
std::optional<ControlError> TerminalAttachSession::completionError() const
{
    if (m_finishError)
        return m_finishError;
    if (m_inputFailure)
        return m_inputFailure;
    if (m_detachAcknowledged)
        return std::nullopt;
    return ControlPlaneError::requestFailed(
        u"terminal closed without detach acknowledgement; delivery unknown"_s);
}

// Routes a line by its id: the attach id leads to the event stream, other ids to the replies for
// input and detach. Lines that do not parse or carry no id are dropped without ending the session.
void TerminalAttachSession::handleLine(const QString &line)
{
    const std::optional<QJsonObject> object = parseLine(line);
    if (!object)
        return;
    const std::optional<FrameHead> head = FrameHead::decode(*object);
    if (!head || !head->id)
        return;
    if (*head->id == m_attachId)
        handleAttachLine(*object, head->ok, head->done, head->error);
    else
        handleRequestReply(*head->id, head->ok, head->error);
}

void TerminalAttachSession::handleAttachLine(const QJsonObject &object,
                                             const std::optional<bool> &ok,
                                             const std::optional<bool> &done,
                                             const std::optional<QString> &error)
{
    // Tested before ok, so a line that carries both ends the attachment and is not read as an
    // event.
    if (done.value_or(false)) {
        if (m_detachId)
            return; // the detach acknowledgement ends the session
        std::optional<ControlError> failure;
        // A drain is under way but its detach has not been sent. This text stands when no user
        // input is pending; otherwise finish replaces it with InputDeliveryUnknown.
        if (m_drainTimer)
            failure = ControlPlaneError::requestFailed(
                u"terminal ended before input drain acknowledgement; delivery unknown"_s);
        finish(std::move(failure), true);
        return;
    }
    if (!ok)
        return;
    if (*ok) {
        handleEvent(object);
        return;
    }
    finish(ControlPlaneError::requestFailed(error.value_or(u"terminal-attach failed"_s)), false);
}

// Yields one decoded terminal frame to the consumer. A payload or base64 text that cannot be
// decoded ends the session, because skipping it would leave an unnoticed gap in the output.
void TerminalAttachSession::handleEvent(const QJsonObject &object)
{
    const BrivaneCore::Decoded<Payload> payload = decodeEvent<Payload>(object);
    if (!payload) {
        finish(ControlPlaneError::protocolError(payload.error().description), false);
        return;
    }
    std::optional<QByteArray> frame = Protocol::frameFromBase64(payload->data);
    if (!frame) {
        finish(ControlPlaneError::protocolError(u"terminal-attach: event.data not valid base64"_s),
               false);
        return;
    }
    // A READY with, say, 0 columns is still yielded but leaves the deadline running, so the
    // session times out unless a usable one follows.
    if (isUsableReady(*frame))
        m_readyDeadline.reset();
    m_continuation->yield(Block{std::move(*frame)});
}

void TerminalAttachSession::handleRequestReply(const QString &id, const std::optional<bool> &ok,
                                               const std::optional<QString> &error)
{
    // Before the detach is sent m_detachId is absent and equals no id.
    const bool isDetach = m_detachId == id;
    if (!isDetach && !m_pendingInputs.contains(id))
        return;
    if (!ok)
        return;
    if (*ok) {
        if (isDetach) {
            m_detachAcknowledged = true;
            finish(std::nullopt, false);
            return;
        }
        // An answer ends the window of silence, so a later overdue frame may be probed again. It
        // may also have been the last frame a detach was waiting for.
        if (m_pendingInputs.erase(id) > 0) {
            m_probeSentForCurrentWindow = false;
            sendDetachWhenDrained();
        }
        return;
    }
    if (survivesRefusal(id, error))
        return;
    // The fate of the refused frame is known, so it is removed before finish looks for pending
    // user input; just the other frames can turn this error into InputDeliveryUnknown.
    m_pendingInputs.erase(id);
    finish(ControlPlaneError::requestFailed(
               error.value_or(u"terminal input rejected; reattach required"_s)),
           true);
}

// Returns true when the refusal costs one frame and not the session; the entry is then gone and
// the consumer has been told. A refused detach is not in the pending map and a frame with a
// receipt fails the opcode test, so both end the session even with a listed code.
bool TerminalAttachSession::survivesRefusal(const QString &id, const std::optional<QString> &error)
{
    const auto pending = m_pendingInputs.find(id);
    if (pending == m_pendingInputs.end() || !error)
        return false;
    const quint8 opcode = pending->second.opcode;
    if (opcode != Protocol::Op::input && opcode != Protocol::Op::wheelInput)
        return false;
    const std::optional<QString> code = survivableRefusalCode(*error);
    if (!code)
        return false;

    m_pendingInputs.erase(pending);
    m_inputFailure = ControlPlaneError::requestFailed(*error);
    const Protocol::NoticePayload notice{u"input-refused"_s, *code, std::nullopt};
    // Built here in the same shape as a READY frame, one opcode byte followed by JSON, so the
    // consumer meets the refusal in order with the terminal output.
    QByteArray frame(1, char(Protocol::Op::notice));
    frame += QJsonDocument(notice.toJson()).toJson(QJsonDocument::Compact);
    m_continuation->yield(Block{std::move(frame)});
    sendDetachWhenDrained();
    return true;
}

// A close without an error is still a failure during a drain, since the acknowledgement has not
// come. When finish itself closed the connection, the call made here returns at the closed flag.
void TerminalAttachSession::handleClose(std::optional<ControlError> error)
{
    if (!error && m_drainTimer)
        error = ControlPlaneError::requestFailed(
            u"terminal drain disconnected before acknowledgement; delivery unknown"_s);
    finish(std::move(error), true);
}

// The encoding error is dropped and each caller reacts in its own way: start ends the session, the
// probe is skipped, and a detach is left to the drain timer.
std::optional<QString> TerminalAttachSession::encodeRequest(const QString &id, const QString &cmd,
                                                            JSONObject args) const
{
    const RequestFrame frame{id, cmd, std::move(args), m_token};
    std::expected<QString, ControlError> line = frame.encode();
    if (!line)
        return std::nullopt;
    return std::move(*line);
}

// Frames are raw bytes, so they travel as base64 text. inputLine writes the same two keys by hand,
// so a change here belongs there too.
JSONObject TerminalAttachSession::inputArguments(const QByteArray &frame) const
{
    return {{u"sessionId"_s, JSONValue(m_sessionId)},
            {u"data"_s, JSONValue(QString::fromLatin1(frame.toBase64()))}};
}

QString TerminalAttachSession::inputLine(const QString &id, const QByteArray &frame) const
{
    // The line the request writer gives, keys in its order, written out directly: a large
    // paste would pass through the JSON writer and its copies several times. The ids and the
    // base64 text need no escaping; a solidus is escaped as the writer does.
    QByteArray data = frame.toBase64();
    data.replace("/", "\\/");
    QByteArray line;
    // The 160 bytes are room for the fixed text, ids and token; a longer remainder just makes the
    // array grow.
    line.reserve(data.size() + 160);
    line += R"({"args":{"data":")";
    line += data;
    line += R"(","sessionId":")";
    line += m_sessionId.toUtf8();
    line += R"("},"cmd":"terminal-input","id":")";
    line += id.toUtf8();
    line += '"';
    if (m_token) {
        // `["…"]` with the token escaped; the brackets go.
        QByteArray token = QJsonDocument(QJsonArray{*m_token}).toJson(QJsonDocument::Compact);
        // For the token a/b the array text has 7 bytes; dropping the first and last leaves the
        // quoted token, whose solidus is then escaped.
        token = token.sliced(1, token.size() - 2).replace("/", "\\/");
        line += R"(,"token":)";
        line += token;
    }
    line += '}';
    return QString::fromUtf8(line);
}

void TerminalAttachSession::sendInput(const QByteArray &frame)
{
    if (!m_connection)
        return;
    const QString id = newRequestId();
    const QString line = inputLine(id, frame);
    // An empty frame has no first byte to read, so it is recorded with opcode 0.
    const quint8 opcode = frame.isEmpty() ? 0 : quint8(frame.front());
    // Recorded and timed before it is sent, so a reply finds its entry.
    m_pendingInputs.insert_or_assign(
        id, PendingFrame{opcode, Clock::now() + m_settings.inputAckTimeout});
    armInputDeadline();
    m_connection->send(line);
}

// One timer serves all pending frames, set for the earliest deadline, and a newer frame does not
// move it. With deadlines at 100 and 140 ms it fires at 100; if the first frame was acknowledged
// by then, nothing is overdue and it is armed again for the remaining 40 ms.
void TerminalAttachSession::armInputDeadline()
{
    if (m_inputDeadline || m_pendingInputs.empty())
        return;
    const auto earliest = std::ranges::min_element(
        m_pendingInputs, {}, [](const auto &entry) { return entry.second.deadline; });
    const quint64 ticket = nextTicket();
    m_inputDeadline = ticket;
    m_queue->postAfter(delayUntil(earliest->second.deadline), [weak = weak_from_this(), ticket] {
        if (const auto self = weak.lock())
            self->inputDeadlinePassed(ticket);
    });
}

void TerminalAttachSession::inputDeadlinePassed(quint64 ticket)
{
    if (m_inputDeadline != ticket)
        return;
    m_inputDeadline.reset();
    const Clock::time_point now = Clock::now();
    const bool overdue = std::ranges::any_of(
        m_pendingInputs, [now](const auto &entry) { return entry.second.deadline <= now; });
    if (!overdue) {
        armInputDeadline();
        return;
    }
    // The probe has gone out and no acknowledgement has come since, so a second overdue check ends
    // the session.
    if (m_probeSentForCurrentWindow || !m_connection) {
        finish(ControlPlaneError::timeout(u"terminal-input ACK"_s), true);
        return;
    }
    // One probe per window of silence: its acknowledgement shows the daemon is still reading,
    // and every pending frame gets the grace period to be acknowledged too.
    m_probeSentForCurrentWindow = true;
    const Clock::time_point grace = now + m_settings.inputAckGraceTimeout;
    for (auto &[id, pending] : m_pendingInputs)
        pending.deadline = grace;
    const QString probeId = newRequestId();
    const std::optional<QString> line = encodeRequest(
        probeId, u"terminal-input"_s, inputArguments(QByteArray(1, char(kProbeByte))));
    // The probe is pending like other frames, so its acknowledgement clears the flag and a drain
    // waits for it too. If it cannot be encoded, the grace deadlines still stand and the next
    // overdue check ends the session.
    if (line)
        m_pendingInputs.insert_or_assign(probeId, PendingFrame{kProbeByte, grace});
    armInputDeadline();
    if (line)
        m_connection->send(*line);
}

void TerminalAttachSession::startDetach(Completion completion)
{
    // The session has already ended or could not connect, so the stored outcome is given at once.
    if (!m_connection) {
        if (completion)
            completion(completionError());
        return;
    }
    if (completion)
        m_detachCompletions.push_back(std::move(completion));
    if (m_drainTimer)
        return; // a drain is already under way

    const quint64 ticket = nextTicket();
    // The ticket doubles as the mark that a drain is under way, which sendDetachWhenDrained tests,
    // so it must be set before that call.
    m_drainTimer = ticket;
    // The timer and the connection callbacks hold weak references; without this one, a caller
    // dropping the session could destroy it before the daemon answers. finish releases it.
    m_drainKeepAlive = shared_from_this();
    m_queue->postAfter(m_settings.drainTimeout, [weak = weak_from_this(), ticket] {
        const auto self = weak.lock();
        if (self && self->m_drainTimer == ticket)
            self->finish(ControlPlaneError::timeout(u"terminal-detach-drain"_s), false);
    });

    if (m_settings.drainEnabled) {
        sendDetachWhenDrained();
        return;
    }
    // With draining off, pending frames are forgotten so that the detach request can be sent at
    // once, and the session ends without waiting for its reply; completions get the error below.
    m_pendingInputs.clear();
    sendDetachWhenDrained();
    finish(ControlPlaneError::requestFailed(u"terminal drain disabled; delivery unknown"_s), false);
}

// Called wherever the pending map may have become empty, and sends the detach request at most
// once: m_detachId blocks a second one.
void TerminalAttachSession::sendDetachWhenDrained()
{
    if (!m_drainTimer || !m_pendingInputs.empty() || m_detachId || !m_connection)
        return;
    const QString id = newRequestId();
    const std::optional<QString> line =
        encodeRequest(id, u"terminal-detach"_s, {{u"sessionId"_s, JSONValue(m_sessionId)}});
    if (!line)
        return; // the drain timer ends the session
    // Stored before sending, so the reply is recognised as the detach's and a closing line on the
    // attach id no longer ends the session.
    m_detachId = id;
    m_connection->send(*line);
}

} // namespace ControlPlaneCore
