#pragma once

namespace VaskelDesktop {

struct UpdateResult;

/// Decisions of the update installation flow.
namespace InstallFlow {

/// Whether the update indicator is shown: exactly for an available update and a retryable
/// failure.
bool showsUpdateIndicator(const UpdateResult &result);

} // namespace InstallFlow

} // namespace VaskelDesktop
