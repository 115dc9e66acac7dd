#pragma once

#include <QString>

#include <optional>

namespace DaemonProvisionCore {

/// Locates the daemon executable shipped with the console.
class DaemonProvision
{
public:
    /// The daemon executable inside `resourcesFolder` (the shipped resources folder, e.g.
    /// `<prefix>/libexec/nelvar`): its entry "nelvar" when a file exists there, else "brivane"
    /// when a file exists there, else "vaskel" unchecked. Nothing when no folder is given.
    static std::optional<QString> embeddedDaemonURL(std::optional<QString> resourcesFolder);
};

} // namespace DaemonProvisionCore
