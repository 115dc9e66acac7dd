#pragma once

#include <BrivaneCore/TextTrim.h>

#include <QString>
#include <QStringView>

#include <optional>

/// The provisioning operations on the daemon: stateless functions spread over the headers of this
/// module that name this namespace.
namespace DaemonProvisionCore::DaemonProvision {

/// The daemon executable inside `resourcesFolder` (the shipped resources folder, e.g.
/// `<prefix>/libexec/nelvar`): its entry "nelvar" when a file exists there, else "brivane"
/// when a file exists there, else "vaskel" unchecked. Nothing when no folder is given.
std::optional<QString> embeddedDaemonURL(std::optional<QString> resourcesFolder);

/// The build channel compiled into this build ("dev" for a development build).
QString buildChannel();

/// True in a development build, the only one that may keep an installed daemon failing the
/// trust check.
bool isDevelopmentBuild();

/// Tool output lines are read without the spaces and tabs at either end.
using BrivaneCore::trimmedSpacesAndTabs;

} // namespace DaemonProvisionCore::DaemonProvision
