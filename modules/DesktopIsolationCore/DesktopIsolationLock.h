#pragma once

#include <mutex>

namespace DesktopIsolationCore::DesktopIsolation::detail {

/// The one process-wide lock of the isolation context: test override, context cache, preferences
/// store cache and the refusal list. Never held while `current()` is called or a process runs.
std::mutex &lock();

/// Forgets the cached preferences store; the caller holds `lock()`.
void dropDefaultsCacheLocked();

} // namespace DesktopIsolationCore::DesktopIsolation::detail
