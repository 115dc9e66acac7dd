#pragma once

#include <QDateTime>
#include <QList>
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

/// A question an agent asks the owner, tied to the pane it came from. Only the fields the
/// canned demo fills are carried here.
struct AgentAsk
{
    QString id;
    QString paneId;
    std::optional<int> daemonId;
    QList<AgentAskQuestion> questions;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> expiresAt;
    std::optional<QString> senderLabel;

    bool operator==(const AgentAsk &) const = default;
};

} // namespace TerminalViewerCore
