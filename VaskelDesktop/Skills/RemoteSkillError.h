#pragma once

#include <QString>

namespace VaskelDesktop {

/// Why a remote-skill operation failed, with the English message shown to the user.
struct RemoteSkillError
{
    enum class Code {
        InvalidSlug,     ///< `payload` is the refused id
        InvalidDeepLink, ///< `payload` is the link's full text
    };

    Code code = Code::InvalidDeepLink;
    QString payload;

    /// The fixed text around the payload, e.g. `Invalid skill slug "My_Skill".`
    QString message() const;

    friend bool operator==(const RemoteSkillError &, const RemoteSkillError &) = default;
};

} // namespace VaskelDesktop
