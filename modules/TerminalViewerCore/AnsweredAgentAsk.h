#pragma once

#include "AgentAskWire.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace TerminalViewerCore {

/// The body of a revision: a new answer to an answered question.
struct AgentAskRevisionPayload
{
    QString paneId;
    QString toolUseId;
    int optionIndex = 0;
    QList<int> optionIndices;
    /// Only with more than one answer.
    std::optional<QList<AgentAskAnswer>> answers;
    std::optional<qint64> daemonId;
    /// The card revision the answer was made against.
    std::optional<qint64> expectedRevision;

    QJsonObject toJson() const;
    bool operator==(const AgentAskRevisionPayload &) const = default;
};

/// Why the relay refused a revision.
enum class AgentAskRevisionError {
    Expired,      ///< the question is gone or may no longer be revised
    Irreversible, ///< the agent already acted on the answer
};

/// A question the owner answered, as the relay reports it.
struct AnsweredAgentAsk
{
    struct Selection
    {
        QString question;
        QStringList labels;
        std::optional<QList<int>> selectedIndices;
        bool operator==(const Selection &) const = default;
    };

    QString id;
    /// Milliseconds since 1970-01-01 UTC.
    double answeredAt = 0;
    QList<Selection> selections;
    std::optional<QString> paneId;
    std::optional<qint64> daemonId;
    int revisionCount = 0;
    std::optional<ChoiceCardProjection> projection;
    std::optional<bool> revisable;
    std::optional<bool> irreversible;
    std::optional<QList<AgentAskQuestion>> questions;
    /// Set once a revision was refused; carried into newer copies by `merging`.
    bool revisionBlocked = false;

    /// "card", when present, replaces the object; the id is "askId", else "toolUseId";
    /// "answeredAt" and "selections" are required; a projection that does not read is none.
    static std::optional<AnsweredAgentAsk> fromJson(const QJsonValue &value);

    QDateTime date() const;
    bool showsInChat() const;
    bool canRevise() const;
    /// The body revising this answer with `answers`; none when it may not be revised.
    std::optional<AgentAskRevisionPayload>
    revisionPayload(const QList<AgentAskAnswer> &answers) const;
    /// This held copy combined with `arriving`, a newer copy of the same question.
    AnsweredAgentAsk merging(const AnsweredAgentAsk &arriving) const;
    AnsweredAgentAsk disablingRevision() const;

    bool operator==(const AnsweredAgentAsk &) const = default;
};

/// A revised card announced on the conversation stream.
struct AgentAskRevisionEvent
{
    QString paneId;
    qint64 daemonId = 0;
    AnsweredAgentAsk card;

    static std::optional<AgentAskRevisionEvent> fromJson(const QJsonObject &object);
    bool matches(const QString &pane, std::optional<qint64> daemon) const;
};

namespace AnsweredAgentAskWire {

/// The refusal a revise reply carries: 404 is `Expired`, 409 with reason "irreversible" is
/// `Irreversible`; anything else is none.
std::optional<AgentAskRevisionError> revisionError(int status, const QByteArray &body);
/// The card of a revise reply when it confirms exactly the question, pane and daemon of
/// `sent`; none otherwise.
std::optional<AnsweredAgentAsk> revisedCard(const QByteArray &body,
                                            const AgentAskRevisionPayload &sent);

} // namespace AnsweredAgentAskWire

} // namespace TerminalViewerCore
