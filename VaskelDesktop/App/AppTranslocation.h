#pragma once

#include <QString>

#include <optional>

/// Where a relocated copy of the application came from. Linux never relocates an application
/// on launch, so there is nothing to report.
namespace VaskelDesktop::AppTranslocation {

/// The original location of a relocated copy at `path`: always absent here, also for a path
/// under "/AppTranslocation/", since the lookup is not available.
std::optional<QString> originalBundlePath(const QString &path);

} // namespace VaskelDesktop::AppTranslocation
