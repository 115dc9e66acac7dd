#pragma once

#include "Skills/RemoteSkillError.h"

#include <QString>
#include <QUrl>

#include <expected>

/// Skills installed from the remote skill registry: for now the skill-install link
/// "brivane://skill/install?id=<skill id>" and the rule for skill ids. Any thread.
namespace VaskelDesktop::RemoteSkillInstaller {

/// Whether `id` is a skill id: 1 to 64 characters of lower-case ASCII letters, digits and "-",
/// not starting with "-". Nothing else, not even a trailing line break.
bool isValidSlug(const QString &id);

/// `id` itself when it is a skill id, else `InvalidSlug`.
std::expected<QString, RemoteSkillError> validateSlug(const QString &id);

/// Whether `url` has the form of a skill-install link: scheme "brivane" and host "skill" in any
/// letter case, path exactly "/install". Its query is not looked at.
bool isInstallLink(const QUrl &url);

/// The skill id of a skill-install link: the percent-decoded value of its first "id" query item.
/// `InvalidDeepLink` (with the link's text) when the form, the query or the item is missing or
/// the item has no "="; `InvalidSlug` when the value is no skill id.
std::expected<QString, RemoteSkillError> parseInstallDeepLink(const QUrl &url);

} // namespace VaskelDesktop::RemoteSkillInstaller
