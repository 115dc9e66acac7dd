#pragma once

#include "AgentAsk.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// The answer to one question of an ask: every chosen option, ascending.
struct AgentAskAnswer
{
    int questionIndex = 0;
    /// The first chosen option; 0 when none was chosen.
    int optionIndex = 0;
    QList<int> optionIndices;

    /// The chosen set, sorted.
    static AgentAskAnswer of(int questionIndex, const QSet<int> &options);
    QJsonObject toJson() const;
    bool operator==(const AgentAskAnswer &) const = default;
};

/// The answer body sent to the relay or the daemon for one ask.
struct AgentAskAnswerPayload
{
    QString paneId;
    /// The ask id, whole.
    QString toolUseId;
    int optionIndex = 0;
    QList<int> optionIndices;
    /// Only with more than one question.
    std::optional<QList<AgentAskAnswer>> answers;
    std::optional<qint64> daemonId;

    /// "answers" and "daemonId" only when present.
    QJsonObject toJson() const;
    bool operator==(const AgentAskAnswerPayload &) const = default;
};

/// Agent asks as the relay and the daemon send them. Pure; any thread.
namespace AgentAskWire {

inline constexpr QLatin1StringView kAgentAskIdPrefix{"agent-ask:"};

/// An ask of the wire: "askId" is required and not empty, and at least one question must read;
/// every other key is lenient. `fallbackPaneId` stands in for a missing or empty "paneId".
std::optional<AgentAsk> read(const QJsonValue &value, const QString &fallbackPaneId = {});
/// The question objects of the wire form; an element that is not an object empties the list.
QList<AgentAskQuestion> readQuestions(const QJsonValue &value);
QJsonObject toJson(const AgentAsk &ask);
/// Whether the id belongs to the platform's agent-question mechanism.
bool isAgentAsk(const AgentAsk &ask);
/// The body answering `ask` with `answers`; none without answers.
std::optional<AgentAskAnswerPayload> answerPayload(const AgentAsk &ask,
                                                   const QList<AgentAskAnswer> &answers,
                                                   std::optional<qint64> fallbackDaemonId);

} // namespace AgentAskWire

/// The running choice of one question card: the chosen options of each question.
class AgentAskSelection
{
public:
    /// Toggles the option of a multi-select question, else makes it the only choice; an index
    /// outside the options changes nothing.
    void select(int optionIndex, int questionIndex, const AgentAskQuestion &question);
    bool selected(int optionIndex, int questionIndex) const;
    /// One answer per question in order, or none while any question lacks a valid choice.
    std::optional<QList<AgentAskAnswer>> answers(const QList<AgentAskQuestion> &questions) const;
    /// One question that takes one option: answered as soon as it is chosen.
    static bool submitsImmediately(const QList<AgentAskQuestion> &questions);

private:
    QMap<int, QSet<int>> m_selections;
};

} // namespace TerminalViewerCore
