// The questions agents ask from their panes: what the daemons report, what the console reads,
// answers, dismissals and revisions; and the funnel milestones the console records.
#include "PaneQuestionRoutes.h"

#include "DaemonForwarding.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DevRelay {

Q_LOGGING_CATEGORY(lcPaneQuestions, "vaskel.devrelay.pane-questions")

/// Everything the relay holds about pane questions, by daemon and account.
struct PaneQuestionState
{
    struct Answered
    {
        qint64 userId = 0;
        qint64 daemonId = 0;
        QString paneId;
        QString askId;
        qint64 answeredMs = 0;
        QJsonArray questions;
        QJsonArray selections;
        int revisionCount = 0;
    };
    struct Conversation
    {
        std::shared_ptr<EventStream> stream;
        qint64 userId = 0;
        QString paneId;
        qint64 daemonId = 0;
    };

    QHash<qint64, QList<QJsonObject>> open; // by daemon, as reported
    QHash<QString, Answered> answered;      // by "<daemon>|<ask id>"
    QHash<qint64, QList<std::shared_ptr<EventStream>>> statusStreams; // by account
    QList<Conversation> conversations;
    QHash<qint64, QStringList> milestones; // by account
};

namespace {

constexpr qsizetype kMaxOpenPerDaemon = 200;
constexpr qsizetype kMaxAnswered = 2000;
const QString kAgentAskPrefix = u"agent-ask:"_s;
const QStringList kMilestones{u"first_message_confirmed"_s};

QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

QString answeredKey(qint64 daemonId, const QString &askId)
{
    return QString::number(daemonId) + u'|' + askId;
}

PaneQuestionState &state(RelayService &relay)
{
    return PaneQuestionRoutes::state(relay);
}

std::optional<qint64> userOf(RelayService &relay, qint64 daemonId)
{
    const auto rows = relay.db().query("SELECT user_id FROM daemons WHERE id = ?", {daemonId});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front().at(0).toLongLong();
}

/// A reported question kept only when it reads: an "agent-ask:" id and a pane id of 1–256
/// characters, at least one question, times as numbers.
std::optional<QJsonObject> checkedAsk(const QJsonValue &value)
{
    const QJsonObject ask = value.toObject();
    const QString id = ask.value(u"askId"_s).toString();
    const QString pane = ask.value(u"paneId"_s).toString();
    const QJsonArray questions = ask.value(u"questions"_s).toArray();
    if (!id.startsWith(kAgentAskPrefix) || id.size() > 256 || pane.isEmpty() ||
        pane.size() > 256 || questions.isEmpty())
        return std::nullopt;
    QJsonObject kept{{u"askId"_s, id}, {u"paneId"_s, pane}, {u"questions"_s, questions}};
    for (const QString &key : {u"createdAt"_s, u"expiresAt"_s})
        if (ask.value(key).isDouble())
            kept.insert(key, ask.value(key));
    return kept;
}

void publishStatus(RelayService &relay, qint64 userId, const QByteArray &event,
                   const QJsonValue &data)
{
    auto found = state(relay).statusStreams.find(userId);
    if (found == state(relay).statusStreams.end())
        return;
    found->removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    const QByteArray text = compact(data);
    for (const std::shared_ptr<EventStream> &stream : std::as_const(*found))
        stream->send(event, text);
}

QStringList idsOfPane(const QList<QJsonObject> &asks, const QString &paneId)
{
    QStringList ids;
    for (const QJsonObject &ask : asks)
        if (ask.value(u"paneId"_s).toString() == paneId)
            ids.append(ask.value(u"askId"_s).toString());
    return ids;
}

QJsonObject paneStatus(const QString &paneId, qint64 daemonId, const QStringList &active,
                       const QStringList &resolved)
{
    return {{u"paneId"_s, paneId},
            {u"daemonId"_s, daemonId},
            {u"activeAgentAskIds"_s, QJsonArray::fromStringList(active)},
            {u"resolvedAgentAskIds"_s, QJsonArray::fromStringList(resolved)}};
}

/// Replaces the open questions of a daemon and tells the account which panes changed.
void replaceOpen(RelayService &relay, qint64 daemonId, QList<QJsonObject> next)
{
    const QList<QJsonObject> previous = state(relay).open.value(daemonId);
    if (next.isEmpty())
        state(relay).open.remove(daemonId);
    else
        state(relay).open.insert(daemonId, next);
    const std::optional<qint64> user = userOf(relay, daemonId);
    if (!user)
        return;
    QStringList panes;
    for (const QList<QJsonObject> *list : {&previous, const_cast<const QList<QJsonObject> *>(&next)})
        for (const QJsonObject &ask : *list)
            if (!panes.contains(ask.value(u"paneId"_s).toString()))
                panes.append(ask.value(u"paneId"_s).toString());
    bool changed = false;
    for (const QString &pane : std::as_const(panes)) {
        const QStringList before = idsOfPane(previous, pane);
        const QStringList after = idsOfPane(next, pane);
        if (before == after)
            continue;
        changed = true;
        QStringList resolved;
        for (const QString &id : before)
            if (!after.contains(id))
                resolved.append(id);
        publishStatus(relay, *user, "pane-status", paneStatus(pane, daemonId, after, resolved));
    }
    if (changed)
        PaneQuestionRoutes::publishActivity(relay, *user);
}

bool revisable(RelayService &relay, const PaneQuestionState::Answered &answered)
{
    return QDateTime::currentMSecsSinceEpoch() - answered.answeredMs <
           relay.settings().agentAskReviseWindow.count();
}

QJsonObject card(RelayService &relay, const PaneQuestionState::Answered &answered)
{
    const bool open = revisable(relay, answered);
    return {{u"askId"_s, answered.askId},
            {u"answeredAt"_s, double(answered.answeredMs)},
            {u"selections"_s, answered.selections},
            {u"paneId"_s, answered.paneId},
            {u"daemonId"_s, answered.daemonId},
            {u"revisionCount"_s, answered.revisionCount},
            {u"revisable"_s, open},
            {u"irreversible"_s, !open},
            {u"questions"_s, answered.questions}};
}

/// The selections an answer body makes of `questions`: one per answered question, with the
/// chosen labels; none when an index is out of range or nothing is chosen.
std::optional<QJsonArray> selectionsOf(const QJsonArray &questions, const QJsonObject &body)
{
    QJsonArray answers = body.value(u"answers"_s).toArray();
    if (answers.isEmpty())
        answers.append(QJsonObject{{u"questionIndex"_s, 0},
                                   {u"optionIndices"_s, body.value(u"optionIndices"_s)}});
    QJsonArray selections;
    for (const QJsonValue &answer : answers) {
        const qint64 index = answer[u"questionIndex"_s].toInteger(-1);
        if (index < 0 || index >= questions.size())
            return std::nullopt;
        const QJsonObject question = questions.at(index).toObject();
        const QJsonArray options = question.value(u"options"_s).toArray();
        QJsonArray labels;
        QJsonArray indices;
        for (const QJsonValue &option : answer[u"optionIndices"_s].toArray()) {
            const qint64 at = option.toInteger(-1);
            if (at < 0 || at >= options.size())
                return std::nullopt;
            labels.append(options.at(at).toObject().value(u"label"_s));
            indices.append(at);
        }
        if (labels.isEmpty())
            return std::nullopt;
        selections.append(QJsonObject{{u"question"_s, question.value(u"question"_s)},
                                      {u"labels"_s, labels},
                                      {u"selectedIndices"_s, indices}});
    }
    return selections;
}

void publishConversation(RelayService &relay, qint64 userId, const QString &paneId,
                         qint64 daemonId, const QJsonObject &frame)
{
    QList<PaneQuestionState::Conversation> &streams = state(relay).conversations;
    streams.removeIf([](const PaneQuestionState::Conversation &open) {
        return !open.stream->isOpen();
    });
    const QByteArray text = compact(frame);
    for (const PaneQuestionState::Conversation &open : std::as_const(streams))
        if (open.userId == userId && open.paneId == paneId && open.daemonId == daemonId)
            open.stream->send("conversation", text);
}

/// The conversation frame of one answer: the user's tool result carrying the answered card.
QJsonObject answerFrame(const QString &paneId, const QJsonObject &answered)
{
    const QJsonObject block{{u"type"_s, u"tool_result"_s},
                            {u"tool_use_id"_s, answered.value(u"askId"_s)},
                            {u"content"_s, QString::fromUtf8(compact(answered))}};
    return {{u"type"_s, u"conversation-event"_s},
            {u"paneId"_s, paneId},
            {u"event"_s,
             QJsonObject{{u"type"_s, u"user"_s},
                         {u"message"_s, QJsonObject{{u"content"_s, QJsonArray{block}}}}}}};
}

/// The open question `askId` of the pane on the daemon; none when it is not open.
std::optional<QJsonObject> openAsk(RelayService &relay, qint64 daemonId, const QString &paneId,
                                   const QString &askId)
{
    for (const QJsonObject &ask : state(relay).open.value(daemonId))
        if (ask.value(u"askId"_s).toString() == askId &&
            ask.value(u"paneId"_s).toString() == paneId)
            return ask;
    return std::nullopt;
}

/// Takes the question off the daemon's open list and tells the account it was resolved.
void resolve(RelayService &relay, qint64 userId, qint64 daemonId, const QString &paneId,
             const QString &askId)
{
    QList<QJsonObject> open = state(relay).open.value(daemonId);
    open.removeIf([&](const QJsonObject &ask) { return ask.value(u"askId"_s) == askId; });
    replaceOpen(relay, daemonId, open);
    publishStatus(relay, userId, "decision.resolved",
                  QJsonObject{{u"askId"_s, askId}, {u"paneId"_s, paneId},
                              {u"daemonId"_s, daemonId}});
}

/// GET /api/agent-asks/pending?paneId=…[&daemonId=…]: the pane's open questions and its
/// answered ones, oldest answer first.
void getPending(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const QString paneId = request.query.queryItemValue(u"paneId"_s, QUrl::FullyDecoded);
    if (paneId.isEmpty() || paneId.size() > 256)
        return sink.send(invalidField(u"paneId"_s));
    const auto parts = readDaemonRequest(relay, ForwardedBody::None, request, caller);
    if (!parts)
        return sink.send(parts.error());
    QJsonArray asks;
    for (const QJsonObject &ask : state(relay).open.value(parts->daemonId)) {
        if (ask.value(u"paneId"_s).toString() != paneId)
            continue;
        QJsonObject wire = ask;
        wire.insert(u"daemonId"_s, parts->daemonId);
        asks.append(wire);
    }
    QList<PaneQuestionState::Answered> answered;
    for (const PaneQuestionState::Answered &entry : std::as_const(state(relay).answered))
        if (entry.userId == caller.claims.userId && entry.daemonId == parts->daemonId &&
            entry.paneId == paneId)
            answered.append(entry);
    std::ranges::sort(answered, {}, &PaneQuestionState::Answered::answeredMs);
    QJsonArray cards;
    for (const PaneQuestionState::Answered &entry : std::as_const(answered))
        cards.append(card(relay, entry));
    sink.send(jsonReply(200, QJsonObject{{u"asks"_s, asks},
                                         {u"answered"_s, cards},
                                         {u"resolvedIds"_s, QJsonArray()}}));
}

/// POST /api/answer-popup: an answer (`optionIndex`, `optionIndices`, `answers`) or a dismissal
/// (`dismissed` true) of an open question, forwarded to its daemon.
void postAnswer(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto parts = readDaemonRequest(relay, ForwardedBody::Json, request, caller);
    if (!parts)
        return sink.send(parts.error());
    const auto paneId = requiredString(parts->body, u"paneId"_s);
    if (!paneId)
        return sink.send(paneId.error());
    const auto askId = requiredString(parts->body, u"toolUseId"_s);
    if (!askId)
        return sink.send(askId.error());
    const qint64 daemonId = parts->daemonId;
    const qint64 userId = caller.claims.userId;
    const std::optional<QJsonObject> ask = openAsk(relay, daemonId, *paneId, *askId);
    if (!ask) {
        if (state(relay).answered.contains(answeredKey(daemonId, *askId)))
            return sink.send(errorReply(409, u"already_answered"_s, u"Already answered."_s));
        return sink.send(errorReply(404, u"not_found"_s, u"No such open question."_s));
    }
    const bool dismissed = parts->body.value(u"dismissed"_s).toBool();
    std::optional<QJsonArray> selections;
    if (!dismissed) {
        selections = selectionsOf(ask->value(u"questions"_s).toArray(), parts->body);
        if (!selections)
            return sink.send(invalidField(u"optionIndices"_s));
    }
    const QJsonArray questions = ask->value(u"questions"_s).toArray();
    const ReplySink daemonReply([&relay, sink, userId, daemonId, paneId = *paneId,
                                 askId = *askId, dismissed, selections,
                                 questions](HttpReply reply) {
        // A question the daemon no longer holds was answered there: the relay records it too.
        const bool settled =
            (reply.status >= 200 && reply.status <= 299) || reply.status == 404;
        if (!settled)
            return sink.send(std::move(reply));
        if (!dismissed && !state(relay).answered.contains(answeredKey(daemonId, askId))) {
            if (state(relay).answered.size() >= kMaxAnswered)
                state(relay).answered.erase(state(relay).answered.begin());
            PaneQuestionState::Answered entry{userId, daemonId,           paneId,   askId,
                                              QDateTime::currentMSecsSinceEpoch(), questions, *selections, 0};
            state(relay).answered.insert(answeredKey(daemonId, askId), entry);
            publishConversation(relay, userId, paneId, daemonId,
                                answerFrame(paneId, card(relay, entry)));
        }
        resolve(relay, userId, daemonId, paneId, askId);
        sink.send(jsonReply(200, QJsonObject{{u"kind"_s, dismissed ? u"dismissed"_s
                                                                   : u"answered"_s}}));
    });
    forwardToDaemon(relay, "POST", u"/api/answer-popup"_s, *parts, true, daemonReply);
}

/// POST /api/agent-ask/revise: a new answer to an answered question, while its revise window
/// lasts; 404 for an unknown one, 409 {"reason":"irreversible"} after the window.
void postRevise(RelayService &relay, const HttpRequest &request, const Caller &caller,
                const ReplySink &sink)
{
    const auto parts = readDaemonRequest(relay, ForwardedBody::Json, request, caller);
    if (!parts)
        return sink.send(parts.error());
    const QString askId = parts->body.value(u"toolUseId"_s).toString();
    const auto found = state(relay).answered.find(answeredKey(parts->daemonId, askId));
    if (found == state(relay).answered.end() || found->userId != caller.claims.userId ||
        found->paneId != parts->body.value(u"paneId"_s).toString())
        return sink.send(errorReply(404, u"not_found"_s, u"No such answered question."_s));
    if (!revisable(relay, *found)) {
        HttpReply refused = errorReply(409, u"irreversible"_s, u"The answer was acted on."_s);
        QJsonObject body = QJsonDocument::fromJson(refused.body).object();
        body.insert(u"reason"_s, u"irreversible"_s);
        return sink.send(jsonReply(409, body));
    }
    const auto selections = selectionsOf(found->questions, parts->body);
    if (!selections)
        return sink.send(invalidField(u"optionIndices"_s));
    found->selections = *selections;
    ++found->revisionCount;
    const QJsonObject revised = card(relay, *found);
    publishConversation(relay, found->userId, found->paneId, found->daemonId,
                        QJsonObject{{u"type"_s, u"agent_ask_revised"_s},
                                    {u"paneId"_s, found->paneId},
                                    {u"daemonId"_s, found->daemonId},
                                    {u"card"_s, revised}});
    sink.send(jsonReply(200, QJsonObject{{u"ok"_s, true}, {u"card"_s, revised}}));
}

/// GET /api/conversation?paneId=…&daemonId=…: a stream of the pane's answers and revisions,
/// opening with "conversation-history".
void getConversation(RelayService &relay, const HttpRequest &request, const Caller &caller,
                     const ReplySink &sink)
{
    const QString paneId = request.query.queryItemValue(u"paneId"_s, QUrl::FullyDecoded);
    if (paneId.isEmpty() || paneId.size() > 256)
        return sink.send(invalidField(u"paneId"_s));
    const auto parts = readDaemonRequest(relay, ForwardedBody::None, request, caller);
    if (!parts)
        return sink.send(parts.error());
    HttpReply head;
    head.setHeader("X-Request-Id", request.requestId.toLatin1());
    auto stream = sink.openStream(head);
    if (!stream)
        return sink.send(errorReply(500, u"internal"_s, u"This connection cannot stream."_s));
    stream->send("conversation",
                 compact(QJsonObject{{u"type"_s, u"conversation-history"_s},
                                     {u"paneId"_s, paneId}}));
    state(relay).conversations.append({stream, caller.claims.userId, paneId, parts->daemonId});
}

/// POST /api/funnel/milestone: {"stage"} of a known milestone, recorded once per account.
void postMilestone(RelayService &relay, const HttpRequest &request, const Caller &caller,
                   const ReplySink &sink)
{
    const auto body = jsonObjectBody(request);
    if (!body)
        return sink.send(body.error());
    const QString stage = body->value(u"stage"_s).toString();
    if (!kMilestones.contains(stage))
        return sink.send(invalidField(u"stage"_s));
    QStringList &recorded = state(relay).milestones[caller.claims.userId];
    if (!recorded.contains(stage)) {
        recorded.append(stage);
        qCInfo(lcPaneQuestions).noquote()
            << "account" << caller.claims.userId << "reached" << stage;
    }
    sink.send(jsonReply(204, QJsonValue()));
}

} // namespace

PaneQuestionState &PaneQuestionRoutes::state(RelayService &relay)
{
    return *relay.m_paneQuestions;
}

void PaneQuestionRoutes::takeReport(RelayService &relay, qint64 daemonId, const QJsonValue &asks)
{
    QList<QJsonObject> next;
    for (const QJsonValue &value : asks.toArray()) {
        if (next.size() >= kMaxOpenPerDaemon)
            break;
        if (const auto ask = checkedAsk(value))
            next.append(*ask);
    }
    replaceOpen(relay, daemonId, next);
}

void PaneQuestionRoutes::dropDaemon(RelayService &relay, qint64 daemonId)
{
    if (state(relay).open.contains(daemonId))
        replaceOpen(relay, daemonId, {});
}

void PaneQuestionRoutes::openStatusStream(RelayService &relay, const HttpRequest &request,
                                          const Caller &caller, const ReplySink &sink)
{
    HttpReply head;
    head.setHeader("X-Request-Id", request.requestId.toLatin1());
    auto stream = sink.openStream(head);
    if (!stream)
        return sink.send(errorReply(500, u"internal"_s, u"This connection cannot stream."_s));
    const qint64 userId = caller.claims.userId;
    stream->send("agent-ask-activity", compact(activity(relay, userId)));
    for (auto it = state(relay).open.cbegin(); it != state(relay).open.cend(); ++it) {
        if (userOf(relay, it.key()) != userId)
            continue;
        QStringList panes;
        for (const QJsonObject &ask : *it)
            if (!panes.contains(ask.value(u"paneId"_s).toString()))
                panes.append(ask.value(u"paneId"_s).toString());
        for (const QString &pane : std::as_const(panes))
            stream->send("pane-status",
                         compact(paneStatus(pane, it.key(), idsOfPane(*it, pane), {})));
    }
    QList<std::shared_ptr<EventStream>> &streams = state(relay).statusStreams[userId];
    streams.removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    streams.append(std::move(stream));
}

QJsonArray PaneQuestionRoutes::activity(RelayService &relay, qint64 userId)
{
    QJsonArray waiting = relay.m_agentAsks.value(userId);
    QSet<QString> listed;
    for (const QJsonValue &ask : std::as_const(waiting))
        listed.insert(answeredKey(ask[u"daemonId"_s].toInteger(), ask[u"askId"_s].toString()));
    QList<qint64> daemons = state(relay).open.keys();
    std::ranges::sort(daemons);
    for (const qint64 daemonId : std::as_const(daemons)) {
        if (userOf(relay, daemonId) != userId)
            continue;
        for (const QJsonObject &ask : state(relay).open.value(daemonId)) {
            const QString askId = ask.value(u"askId"_s).toString();
            if (listed.contains(answeredKey(daemonId, askId)))
                continue;
            QJsonObject approval{{u"askId"_s, askId},
                                 {u"paneId"_s, ask.value(u"paneId"_s)},
                                 {u"daemonId"_s, daemonId}};
            for (const QString &key : {u"createdAt"_s, u"expiresAt"_s})
                if (ask.contains(key))
                    approval.insert(key, ask.value(key));
            waiting.append(approval);
        }
    }
    return waiting;
}

void PaneQuestionRoutes::publishActivity(RelayService &relay, qint64 userId)
{
    const QJsonArray waiting = activity(relay, userId);
    publishStatus(relay, userId, "agent-ask-activity", waiting);
    const auto found = relay.m_agentAskStreams.find(userId);
    if (found == relay.m_agentAskStreams.end())
        return;
    found->removeIf([](const std::shared_ptr<EventStream> &open) { return !open->isOpen(); });
    const QByteArray text = compact(waiting);
    for (const std::shared_ptr<EventStream> &stream : std::as_const(*found))
        stream->send("agent-ask-activity", text);
}

void RelayService::registerPaneQuestionRoutes()
{
    m_paneQuestions = std::make_shared<PaneQuestionState>();
    route("GET", u"/api/agent-asks/pending"_s, Access::ApprovedDevice, bound(getPending));
    route("POST", u"/api/answer-popup"_s, Access::ApprovedDevice, bound(postAnswer));
    route("POST", u"/api/agent-ask/revise"_s, Access::ApprovedDevice, bound(postRevise));
    route("GET", u"/api/conversation"_s, Access::ApprovedDevice, bound(getConversation));
    route("POST", u"/api/funnel/milestone"_s, Access::User, bound(postMilestone));
}

} // namespace DevRelay
