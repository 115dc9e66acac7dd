/*
 * Turns agent questions between JSON and structs, and turns a user's choices into the body that
 * answers them. AgentAskWire::read builds an AgentAsk, AgentAskSelection collects option indices
 * per question, its answers() yields AgentAskAnswer values, and answerPayload() wraps those in a
 * body whose toJson() gives the wire form. Questions and options are referred to by position
 * throughout, so the list given to answers() must be the one the choices were made on. The
 * selection map is the only state that lasts between calls.
 */
#include "AgentAskWire.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace TerminalViewerCore {

namespace {

// A value of another type counts as missing. An empty string is still returned as a value, so
// callers that need content test for emptiness themselves.
std::optional<QString> text(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<qint64> integer(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // toInteger() falls back to 0 for a number with a fraction, so 2.5 is compared with 0 and
    // refused, while 3.0 gives 3 and passes.
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

/// The elements of an array of objects; empty when any element is not an object.
QList<QJsonObject> objects(const QJsonValue &value)
{
    QList<QJsonObject> list;
    // toArray() gives an empty array for anything that is not an array, so a missing key and a
    // wrong type both end as an empty list.
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isObject())
            return {};
        list.append(element.toObject());
    }
    return list;
}

/// A whole number; none for anything else.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble() || value.toDouble() != double(value.toInteger()))
        return std::nullopt;
    return value.toInteger();
}

// An empty array gives an empty set, which is a valid result and differs from none. Repeated
// strings collapse into one, and a single element of another type refuses the whole array.
std::optional<QSet<QString>> stringSet(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QSet<QString> set;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        set.insert(element.toString());
    }
    return set;
}

QJsonArray sortedStrings(const QSet<QString> &set)
{
    // The iteration order of a QSet is unspecified, so sorting is what makes equal sets produce
    // the same JSON.
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return QJsonArray::fromStringList(list);
}

QJsonArray intArray(const QList<int> &values)
{
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return array;
}

} // namespace

// All or nothing: one required key that is missing or of the wrong type gives no projection. Only
// the owner's daemon id may be left out.
std::optional<ChoiceCardProjection> ChoiceCardProjection::fromJson(const QJsonObject &object)
{
    const QJsonObject owner = object.value("ownerTarget"_L1).toObject();
    const auto revision = wholeNumber(object.value("revision"_L1));
    const auto actions = stringSet(object.value("allowedActions"_L1));
    const auto surfaces = stringSet(object.value("eligibleSurfaces"_L1));
    if (!object.value("id"_L1).isString() || !object.value("ownerTarget"_L1).isObject() ||
        !owner.value("paneId"_L1).isString() || !object.value("kind"_L1).isString() ||
        !object.value("state"_L1).isString() || !revision || !actions || !surfaces)
        return std::nullopt;
    ChoiceCardProjection projection;
    projection.id = object.value("id"_L1).toString();
    projection.ownerPaneId = owner.value("paneId"_L1).toString();
    const QJsonValue ownerDaemon = owner.value("daemonId"_L1);
    // Absent and null both mean no daemon. A value that is present but not whole, such as 1.5 or
    // "7", refuses the whole projection instead of being dropped.
    if (!ownerDaemon.isUndefined() && !ownerDaemon.isNull()) {
        projection.ownerDaemonId = wholeNumber(ownerDaemon);
        if (!projection.ownerDaemonId)
            return std::nullopt;
    }
    projection.kind = object.value("kind"_L1).toString();
    projection.state = object.value("state"_L1).toString();
    projection.revision = *revision;
    projection.allowedActions = *actions;
    projection.eligibleSurfaces = *surfaces;
    return projection;
}

// Adds its keys to an object that may already hold others. An unset daemon id is left out, which
// fromJson() reads back as unset.
void ChoiceCardProjection::writeInto(QJsonObject &object) const
{
    QJsonObject owner{{"paneId"_L1, ownerPaneId}};
    if (ownerDaemonId)
        owner.insert("daemonId"_L1, *ownerDaemonId);
    object.insert("id"_L1, id);
    object.insert("ownerTarget"_L1, owner);
    object.insert("kind"_L1, kind);
    object.insert("state"_L1, state);
    object.insert("revision"_L1, revision);
    object.insert("allowedActions"_L1, sortedStrings(allowedActions));
    object.insert("eligibleSurfaces"_L1, sortedStrings(eligibleSurfaces));
}

// The set {2, 0} becomes optionIndices [0, 2] with optionIndex 0. An empty set also gives
// optionIndex 0, so only the list tells "nothing chosen" from "first option chosen".
AgentAskAnswer AgentAskAnswer::of(int questionIndex, const QSet<int> &options)
{
    QList<int> sorted(options.cbegin(), options.cend());
    std::sort(sorted.begin(), sorted.end());
    return {questionIndex, sorted.isEmpty() ? 0 : sorted.first(), sorted};
}

QJsonObject AgentAskAnswer::toJson() const
{
    return {{"questionIndex"_L1, questionIndex},
            {"optionIndex"_L1, optionIndex},
            {"optionIndices"_L1, intArray(optionIndices)}};
}

QJsonObject AgentAskAnswerPayload::toJson() const
{
    QJsonObject object{{"paneId"_L1, paneId},
                       {"toolUseId"_L1, toolUseId},
                       {"optionIndex"_L1, optionIndex},
                       {"optionIndices"_L1, intArray(optionIndices)}};
    if (answers) {
        QJsonArray list;
        for (const AgentAskAnswer &answer : *answers)
            list.append(answer.toJson());
        object.insert("answers"_L1, list);
    }
    if (daemonId)
        object.insert("daemonId"_L1, *daemonId);
    return object;
}

namespace AgentAskWire {

QList<AgentAskQuestion> readQuestions(const QJsonValue &value)
{
    QList<AgentAskQuestion> questions;
    for (const QJsonObject &object : objects(value)) {
        AgentAskQuestion question;
        question.question = text(object, "question"_L1).value_or(QString());
        question.header = text(object, "header"_L1).value_or(QString());
        // Testing after value_or() covers a header that is missing, not a string or empty with one
        // check.
        if (question.header.isEmpty())
            question.header = u"Question"_s;
        question.multiSelect = object.value("multiSelect"_L1).toBool(false);
        for (const QJsonObject &option : objects(object.value("options"_L1))) {
            AgentAskOption read{text(option, "label"_L1).value_or(QString()),
                                text(option, "description"_L1)};
            if (!read.label.isEmpty())
                question.options.append(read);
        }
        questions.append(question);
    }
    return questions;
}

// Only the id and the questions can make this fail. Daemon id, times, sender and projection are
// simply left unset when they do not read.
std::optional<AgentAsk> read(const QJsonValue &value, const QString &fallbackPaneId)
{
    const QJsonObject object = value.toObject();
    const std::optional<QString> askId = text(object, "askId"_L1);
    if (!askId || askId->isEmpty())
        return std::nullopt;
    AgentAsk ask;
    ask.id = *askId;
    ask.paneId = text(object, "paneId"_L1).value_or(QString());
    if (ask.paneId.isEmpty())
        ask.paneId = fallbackPaneId;
    ask.questions = readQuestions(object.value("questions"_L1));
    if (ask.questions.isEmpty())
        return std::nullopt;
    if (const auto daemon = integer(object, "daemonId"_L1))
        ask.daemonId = int(*daemon);
    // Wire times are milliseconds since the epoch, so 1000 is one second past it, in UTC.
    if (const auto created = integer(object, "createdAt"_L1))
        ask.createdAt = QDateTime::fromMSecsSinceEpoch(*created, Qt::UTC);
    if (const auto expires = integer(object, "expiresAt"_L1))
        ask.expiresAt = QDateTime::fromMSecsSinceEpoch(*expires, Qt::UTC);
    // The same object, read as the relay's card of the question.
    ask.projection = ChoiceCardProjection::fromJson(object);
    ask.senderLabel = text(object, "senderLabel"_L1);
    return ask;
}

// Writes the keys that read() takes, leaving out optional ones that are unset rather than writing
// null.
QJsonObject toJson(const AgentAsk &ask)
{
    QJsonArray questions;
    for (const AgentAskQuestion &question : ask.questions) {
        QJsonArray options;
        for (const AgentAskOption &option : question.options) {
            QJsonObject entry{{"label"_L1, option.label}};
            if (option.description)
                entry.insert("description"_L1, *option.description);
            options.append(entry);
        }
        questions.append(QJsonObject{{"question"_L1, question.question},
                                     {"header"_L1, question.header},
                                     {"multiSelect"_L1, question.multiSelect},
                                     {"options"_L1, options}});
    }
    QJsonObject object{
        {"askId"_L1, ask.id}, {"paneId"_L1, ask.paneId}, {"questions"_L1, questions}};
    if (ask.daemonId)
        object.insert("daemonId"_L1, *ask.daemonId);
    if (ask.createdAt)
        object.insert("createdAt"_L1, ask.createdAt->toMSecsSinceEpoch());
    if (ask.expiresAt)
        object.insert("expiresAt"_L1, ask.expiresAt->toMSecsSinceEpoch());
    if (ask.senderLabel)
        object.insert("senderLabel"_L1, *ask.senderLabel);
    // The projection shares the ask's object, as read() expects. Its keys differ from those
    // written above, so neither overwrites the other.
    if (ask.projection)
        ask.projection->writeInto(object);
    return object;
}

bool isAgentAsk(const AgentAsk &ask)
{
    return ask.id.startsWith(kAgentAskIdPrefix);
}

std::optional<AgentAskAnswerPayload> answerPayload(const AgentAsk &ask,
                                                   const QList<AgentAskAnswer> &answers,
                                                   std::optional<qint64> fallbackDaemonId)
{
    if (answers.isEmpty())
        return std::nullopt;
    AgentAskAnswerPayload payload;
    payload.paneId = ask.paneId;
    payload.toolUseId = ask.id;
    // The first answer is always repeated at the top level. With answers [1] and [0, 2], the body
    // has optionIndex 1 and optionIndices [1], and "answers" carries both.
    payload.optionIndex = answers.first().optionIndex;
    payload.optionIndices = answers.first().optionIndices;
    if (answers.size() > 1)
        payload.answers = answers;
    // The ask's own daemon id wins. The fallback counts only when the ask has none, and if both
    // are unset the body has no "daemonId".
    payload.daemonId = ask.daemonId ? std::optional<qint64>(*ask.daemonId) : fallbackDaemonId;
    return payload;
}

} // namespace AgentAskWire

void AgentAskSelection::select(int optionIndex, int questionIndex, const AgentAskQuestion &question)
{
    if (optionIndex < 0 || optionIndex >= question.options.size())
        return;
    if (!question.multiSelect) {
        // Replaces the earlier choice, so choosing the same option again leaves it chosen rather
        // than clearing it.
        m_selections[questionIndex] = {optionIndex};
        return;
    }
    QSet<int> &chosen = m_selections[questionIndex];
    // remove() reports whether the option was there, which makes this a toggle: with {0, 2}
    // chosen, selecting 2 leaves {0}, and selecting 2 again restores it.
    if (!chosen.remove(optionIndex))
        chosen.insert(optionIndex);
    // Keeps the rule that a stored set is not empty, so an empty map means nothing is chosen. The
    // reference above is invalid once the entry is removed and must not be used after this.
    if (chosen.isEmpty())
        m_selections.remove(questionIndex);
}

bool AgentAskSelection::selected(int optionIndex, int questionIndex) const
{
    // value() returns an empty set for a question without choices and, unlike operator[], does not
    // add an entry.
    return m_selections.value(questionIndex).contains(optionIndex);
}

std::optional<QList<AgentAskAnswer>>
AgentAskSelection::answers(const QList<AgentAskQuestion> &questions) const
{
    if (questions.isEmpty() || m_selections.isEmpty())
        return std::nullopt;
    QList<AgentAskAnswer> answers;
    for (int index = 0; index < questions.size(); ++index) {
        const QSet<int> chosen = m_selections.value(index);
        const AgentAskQuestion &question = questions.at(index);
        // One unanswered question withholds the whole list, so a partial answer cannot be built
        // from here.
        if (chosen.isEmpty() || (!question.multiSelect && chosen.size() != 1))
            return std::nullopt;
        // select() checked the index against the question it was given then. The list passed here
        // may differ, so option 3 is refused if the question now has two options.
        for (const int option : chosen) {
            if (option < 0 || option >= question.options.size())
                return std::nullopt;
        }
        answers.append(AgentAskAnswer::of(index, chosen));
    }
    return answers;
}

bool AgentAskSelection::submitsImmediately(const QList<AgentAskQuestion> &questions)
{
    return questions.size() == 1 && !questions.first().multiSelect;
}

} // namespace TerminalViewerCore
