#pragma once

#include "Defaults.h"
#include "DesktopIsolation.h"

#include <memory>

/// The preferences store and the child-process environment of this instance.
namespace DesktopIsolationCore::DesktopIsolation {

/// The standard store ($XDG_CONFIG_HOME/Nelvar/VaskelDesktop.ini) when not isolated, else the
/// instance's own store in its state folder. The same object for as long as the context holds.
std::shared_ptr<Defaults> defaults();
/// The standard store whether or not the instance is isolated (the few readers that always use
/// it, such as the update checker).
std::shared_ptr<Defaults> standardDefaults();
/// `environment` as a child of this instance must get it.
Environment childEnvironment(const Environment &environment);
/// The home directory a child of this instance must get.
QString childHome(const QString &appHome);

} // namespace DesktopIsolationCore::DesktopIsolation
