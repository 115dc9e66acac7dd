#pragma once

// Helpers the team commands of the crew store share. Internal to the crew area.

#include "CrewCommandRunner.h"
#include "CrewRecords.h"

#include "SharedUI/LanguageManager.h"

#include <ControlPlaneCore/JSONValue.h>
#include <RelayClientCore/RelayClient.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <optional>

namespace VaskelDesktop::CrewCommandSupport {

inline constexpr auto kTeamCreationIncomplete = "Team creation did not complete.";
inline const QString kNoRelayAccount = QStringLiteral("Sign in to reach another machine through the relay.");

inline QString localized(const QString &key)
{
    return LanguageManager::localized(key);
}

inline ControlPlaneCore::JSONObject toArguments(const QJsonObject &object)
{
    const auto value = ControlPlaneCore::JSONValue::fromJson(object);
    if (value && value->objectValue())
        return *value->objectValue();
    return {};
}

/// What a thrown relay failure shows: a relay error's message, else its description.
inline QString relayFailureText(const RelayClientCore::RelayFailure &failure)
{
    if (const auto *error = std::get_if<RelayClientCore::RelayError>(&failure))
        return error->message;
    return RelayClientCore::failureDescription(failure);
}

inline RelayClientCore::RelayFailure noRelayAccount()
{
    return RelayClientCore::RelayCallRefused{
        RelayClientCore::RelayCallRefused::Code::UserAuthenticationRequired, kNoRelayAccount};
}

/// A relay text through the console's failure-text mapping.
inline QString mappedFailureText(const QString &text)
{
    return CrewCommandRunner::failureMessage({}, text, text);
}

inline bool isKnownAgentKind(const QString &raw)
{
    const auto kind = TerminalViewerCore::paneAgentKindFromRaw(raw);
    return kind && TerminalViewerCore::displayLabel(*kind);
}

inline QString teamModelFor(const QString &kind)
{
    return kind == QStringLiteral("claude") ? QStringLiteral("sonnet") : kind == QStringLiteral("cursor") ? QStringLiteral("auto") : QStringLiteral("default");
}

/// The pane that stands for a group's window: its first own agent pane, else its first own pane.
inline std::optional<QString> groupPane(const CrewInfo &group)
{
    for (const CrewMember &member : group.members) {
        if (!member.takeoverHomeWindowId && member.role != QStringLiteral("shell"))
            return member.paneId;
    }
    for (const CrewMember &member : group.members) {
        if (!member.takeoverHomeWindowId)
            return member.paneId;
    }
    return std::nullopt;
}

/// A decimal signed 64-bit integer, an optional sign and digits only.
inline bool isServerGeneration(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return false;
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}


} // namespace VaskelDesktop::CrewCommandSupport
