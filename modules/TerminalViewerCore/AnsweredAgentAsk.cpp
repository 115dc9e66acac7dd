/*
 * Reads asks that were already answered, decides whether an answer may still be changed, and
 * builds and checks the exchange that changes it. A card comes from AnsweredAgentAsk::fromJson,
 * canRevise() gates revisionPayload(), and the reply goes through revisionError() or
 * revisedCard(). Copies of a card that arrive later, for instance inside an AgentAskRevisionEvent,
 * are reconciled with the held one by merging(). Parsing is strict: a known key with a wrong type
 * refuses the card, except for the keys of its projection. A local block on revising, once set,
 * outlives merging.
 */
#include "AnsweredAgentAsk.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace TerminalViewerCore {

namespace {

/// A key that is absent or null.
bool absent(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isUndefined() || value.isNull();
}

std::optional<qint64> integer(const QJsonValue &value)
{
    // A fraction makes toInteger() return 0, so 7.5 does not equal it and is refused, while 7.0
    // passes as 7.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

// One element that is not a whole number refuses the list. An empty array is valid and gives an
// empty list.
std::optional<QList<int>> intList(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<int> list;
    for (const QJsonValue &element : value.toArray()) {
        const auto number = integer(element);
        if (!number)
            return std::nullopt;
        list.append(int(*number));
    }
    return list;
}

/// The strict question list of an answered ask: "question" and "options" required, each option
/// with its "label".
std::optional<QList<AgentAskQuestion>> strictQuestions(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<AgentAskQuestion> questions;
    for (const QJsonValue &element : value.toArray()) {
        const QJsonObject object = element.toObject();
        if (!element.isObject() || !object.value("question"_L1).isString() ||
            !object.value("options"_L1).isArray())
            return std::nullopt;
        AgentAskQuestion question;
        question.question = object.value("question"_L1).toString();
        // An absent or null header keeps the struct's default. No substitute title is filled in,
        // unlike in AgentAskWire::readQuestions.
        if (!absent(object, "header"_L1)) {
            if (!object.value("header"_L1).isString())
                return std::nullopt;
            question.header = object.value("header"_L1).toString();
        }
        if (!absent(object, "multiSelect"_L1)) {
            if (!object.value("multiSelect"_L1).isBool())
                return std::nullopt;
            question.multiSelect = object.value("multiSelect"_L1).toBool();
        }
        for (const QJsonValue &optionValue : object.value("options"_L1).toArray()) {
            const QJsonObject option = optionValue.toObject();
            // An option that is not an object became an empty one above, so this check refuses it
            // too. An empty label is accepted here.
            if (!option.value("label"_L1).isString())
                return std::nullopt;
            AgentAskOption read{option.value("label"_L1).toString(), std::nullopt};
            if (!absent(option, "description"_L1)) {
                if (!option.value("description"_L1).isString())
                    return std::nullopt;
                read.description = option.value("description"_L1).toString();
            }
            question.options.append(read);
        }
        questions.append(question);
    }
    return questions;
}

// None is returned both for an absent key and for a wrong type, and `failed` tells them apart. It
// is set but never cleared here, so several calls can share one flag that is tested once at the
// end.
std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key, bool &failed)
{
    if (absent(object, key))
        return std::nullopt;
    if (!object.value(key).isBool()) {
        failed = true;
        return std::nullopt;
    }
    return object.value(key).toBool();
}

} // namespace

QJsonObject AgentAskRevisionPayload::toJson() const
{
    // An answer's body, and the revision it was made against.
    QJsonObject object =
        AgentAskAnswerPayload{paneId, toolUseId, optionIndex, optionIndices, answers, daemonId}
            .toJson();
    // Left out when the card had no projection to take a revision from.
    if (expectedRevision)
        object.insert("expectedRevision"_L1, *expectedRevision);
    return object;
}

std::optional<AnsweredAgentAsk> AnsweredAgentAsk::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // A wrapper object is opened and its other keys are ignored. The card inside goes through the
    // same checks, so nested wrappers open as well.
    if (!absent(object, "card"_L1))
        return fromJson(object.value("card"_L1));

    AnsweredAgentAsk ask;
    // "askId" takes precedence. If it is present but not a string the card is refused, without
    // trying "toolUseId".
    if (!absent(object, "askId"_L1)) {
        if (!object.value("askId"_L1).isString())
            return std::nullopt;
        ask.id = object.value("askId"_L1).toString();
    } else if (object.value("toolUseId"_L1).isString()) {
        ask.id = object.value("toolUseId"_L1).toString();
    } else {
        return std::nullopt;
    }
    if (!object.value("answeredAt"_L1).isDouble() || !object.value("selections"_L1).isArray())
        return std::nullopt;
    ask.answeredAt = object.value("answeredAt"_L1).toDouble();
    for (const QJsonValue &element : object.value("selections"_L1).toArray()) {
        const QJsonObject selection = element.toObject();
        if (!element.isObject() || !selection.value("question"_L1).isString() ||
            !selection.value("labels"_L1).isArray())
            return std::nullopt;
        Selection read;
        read.question = selection.value("question"_L1).toString();
        for (const QJsonValue &label : selection.value("labels"_L1).toArray()) {
            if (!label.isString())
                return std::nullopt;
            read.labels.append(label.toString());
        }
        // The indices are optional beside the labels, but once present they must all read.
        if (!absent(selection, "selectedIndices"_L1)) {
            read.selectedIndices = intList(selection.value("selectedIndices"_L1));
            if (!read.selectedIndices)
                return std::nullopt;
        }
        ask.selections.append(read);
    }
    if (!absent(object, "paneId"_L1)) {
        if (!object.value("paneId"_L1).isString())
            return std::nullopt;
        ask.paneId = object.value("paneId"_L1).toString();
    }
    if (!absent(object, "daemonId"_L1)) {
        ask.daemonId = integer(object.value("daemonId"_L1));
        if (!ask.daemonId)
            return std::nullopt;
    }
    if (!absent(object, "revisionCount"_L1)) {
        const auto count = integer(object.value("revisionCount"_L1));
        if (!count)
            return std::nullopt;
        ask.revisionCount = int(*count);
    }
    // Both flags are read before the shared failure is tested, so a wrong type in either one
    // refuses the card.
    bool failed = false;
    ask.revisable = optionalBool(object, "revisable"_L1, failed);
    ask.irreversible = optionalBool(object, "irreversible"_L1, failed);
    if (failed)
        return std::nullopt;
    if (!absent(object, "questions"_L1)) {
        ask.questions = strictQuestions(object.value("questions"_L1));
        if (!ask.questions)
            return std::nullopt;
    }
    // Here a failure is tolerated: a card without a complete projection is still valid and follows
    // the older rules in canRevise() and merging().
    ask.projection = ChoiceCardProjection::fromJson(object);
    return ask;
}

QDateTime AnsweredAgentAsk::date() const
{
    // The conversion drops any fraction of a millisecond: 1500.9 becomes 1500, which is 1.5
    // seconds past the epoch.
    return QDateTime::fromMSecsSinceEpoch(qint64(answeredAt), Qt::UTC);
}

bool AnsweredAgentAsk::showsInChat() const
{
    // Without a projection nothing restricts the surfaces, so the card is shown.
    return !projection || projection->eligibleSurfaces.contains(u"chat"_s);
}

bool AnsweredAgentAsk::canRevise() const
{
    // With a projection its allowed actions decide, and the revisable and irreversible flags are
    // not consulted. Only the local block can overrule them.
    if (projection)
        return !revisionBlocked && projection->allowedActions.contains(u"revise"_s);
    // These optional flags are compared by value: an unset `revisable` counts as no, and an unset
    // `irreversible` does not stand in the way.
    return id.startsWith(AgentAskWire::kAgentAskIdPrefix) && revisable == true &&
           irreversible != true && !revisionBlocked && paneId && daemonId && *daemonId > 0 &&
           questions && !questions->isEmpty();
}

std::optional<AgentAskRevisionPayload>
AnsweredAgentAsk::revisionPayload(const QList<AgentAskAnswer> &answers) const
{
    // The pane is tested again because canRevise() does not look at it when there is a projection,
    // and it is dereferenced below.
    if (!canRevise() || !paneId || answers.isEmpty())
        return std::nullopt;
    AgentAskRevisionPayload payload;
    payload.paneId = *paneId;
    payload.toolUseId = id;
    payload.optionIndex = answers.first().optionIndex;
    payload.optionIndices = answers.first().optionIndices;
    if (answers.size() > 1)
        payload.answers = answers;
    payload.daemonId = daemonId;
    // Names the revision the user saw, so a card at revision 4 sends expectedRevision 4.
    if (projection)
        payload.expectedRevision = projection->revision;
    return payload;
}

// Chooses between this held card and an arriving copy and returns the one to keep. Neither input
// is changed.
AnsweredAgentAsk AnsweredAgentAsk::merging(const AnsweredAgentAsk &arriving) const
{
    // An arriving card replaces every field, so the local block has to be copied onto it or
    // revising would open again.
    const auto carryBlock = [this](AnsweredAgentAsk result) {
        if (revisionBlocked) {
            result.revisable = false;
            result.revisionBlocked = true;
        }
        return result;
    };
    if (projection && arriving.projection) {
        // Only a lower revision is refused. Holding 3, an arriving 2 is ignored, while another 3
        // or a 4 replaces the held card.
        if (arriving.projection->revision < projection->revision)
            return *this;
        return carryBlock(arriving);
    }
    // A card with a projection is not replaced by one without. In the opposite case the revision
    // counts below decide.
    if (projection)
        return *this;
    // A copy with a lower count is outdated, yet its explicit "not revisable" is still taken over.
    // Holding count 2, an arriving count 1 with revisable false keeps the held content but closes
    // revising.
    if (arriving.revisionCount < revisionCount) {
        AnsweredAgentAsk held = *this;
        if (arriving.revisable == false)
            held.revisable = false;
        return held;
    }
    // This tests whether the flag is present, not its value: at equal counts, a copy that omits
    // `revisable` does not displace a card that states it.
    if (arriving.revisionCount == revisionCount && !arriving.revisable && revisable)
        return *this;
    return carryBlock(arriving);
}

AnsweredAgentAsk AnsweredAgentAsk::disablingRevision() const
{
    AnsweredAgentAsk copy = *this;
    copy.revisable = false;
    // Clearing `revisable` alone would not stop a card whose projection allows "revise". This flag
    // does, and merging() carries it on.
    copy.revisionBlocked = true;
    return copy;
}

// The event needs its own pane and daemon as well as a card that reads. Whether they agree with
// the card is left to matches().
std::optional<AgentAskRevisionEvent> AgentAskRevisionEvent::fromJson(const QJsonObject &object)
{
    const auto daemon = integer(object.value("daemonId"_L1));
    if (!object.value("paneId"_L1).isString() || !daemon)
        return std::nullopt;
    const auto card = AnsweredAgentAsk::fromJson(object.value("card"_L1));
    if (!card)
        return std::nullopt;
    return AgentAskRevisionEvent{object.value("paneId"_L1).toString(), *daemon, *card};
}

bool AgentAskRevisionEvent::matches(const QString &pane, std::optional<qint64> daemon) const
{
    // The event and its card must name the same pane and daemon, so a card without a daemon id
    // does not match. Passing no daemon accepts whichever one the event names.
    return paneId == pane && card.paneId == pane && card.daemonId == daemonId &&
           (!daemon || daemon == card.daemonId) &&
           card.id.startsWith(AgentAskWire::kAgentAskIdPrefix);
}

namespace AnsweredAgentAskWire {

// None means only that the failure is not one of the known kinds, not that the request succeeded.
// A 404 is decided without looking at the body.
std::optional<AgentAskRevisionError> revisionError(int status, const QByteArray &body)
{
    if (status == 404)
        return AgentAskRevisionError::Expired;
    if (status != 409)
        return std::nullopt;
    // A body that is not valid JSON yields an empty object and an undefined reason, so a 409 then
    // falls through to none.
    const QJsonValue reason = QJsonDocument::fromJson(body).object().value("reason"_L1);
    if (reason.isString() && reason.toString() == "irreversible"_L1)
        return AgentAskRevisionError::Irreversible;
    return std::nullopt;
}

std::optional<AnsweredAgentAsk> revisedCard(const QByteArray &body,
                                            const AgentAskRevisionPayload &sent)
{
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    if (!object.value("ok"_L1).isBool() || !object.value("ok"_L1).toBool())
        return std::nullopt;
    const auto card = AnsweredAgentAsk::fromJson(object.value("card"_L1));
    // The reply counts only if its card names the ask, pane and daemon that were sent. The daemon
    // ids are compared as optionals, so two unset ones are equal, but one set and one unset are
    // not.
    if (!card || card->id != sent.toolUseId || card->paneId != sent.paneId ||
        card->daemonId != sent.daemonId)
        return std::nullopt;
    return card;
}

} // namespace AnsweredAgentAskWire

} // namespace TerminalViewerCore
