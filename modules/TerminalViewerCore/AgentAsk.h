#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// One answer an agent offers the owner.
struct AgentAskOption
{
    QString label;
    std::optional<QString> description;

    bool operator==(const AgentAskOption &) const = default;
};

/// One question of an ask.
struct AgentAskQuestion
{
    QString question;
    QString header;
    bool multiSelect = false;
    QList<AgentAskOption> options;

    bool operator==(const AgentAskQuestion &) const = default;
};

/// The relay's view of a question card: who owns it, its revision, what may be done with it and
/// where it may show.
struct ChoiceCardProjection
{
    QString id;
    QString ownerPaneId;
    std::optional<qint64> ownerDaemonId;
    QString kind;
    QString state;
    qint64 revision = 0;
    QSet<QString> allowedActions;
    QSet<QString> eligibleSurfaces;

    /// All keys required; none when any is missing or of another type.
    static std::optional<ChoiceCardProjection> fromJson(const QJsonObject &object);
    /// Its keys, written into `object` beside the card's own.
    void writeInto(QJsonObject &object) const;
    bool operator==(const ChoiceCardProjection &) const = default;
};

/// A question an agent asks the owner, tied to the pane it came from.
struct AgentAsk
{
    QString id;
    QString paneId;
    std::optional<int> daemonId;
    QList<AgentAskQuestion> questions;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    /// The relay's card of the question; none for one it sends without.
    std::optional<ChoiceCardProjection> projection;
    std::optional<QString> senderLabel;

    /// Shown in the terminal: no card, or one eligible for "terminal".
    bool showsInTerminal() const
    {
        return !projection || projection->eligibleSurfaces.contains(QStringLiteral("terminal"));
    }
    /// Answerable here: no card, or one that allows "answer".
    bool canAnswer() const
    {
        return !projection || projection->allowedActions.contains(QStringLiteral("answer"));
    }

    bool operator==(const AgentAsk &) const = default;
};

} // namespace TerminalViewerCore
