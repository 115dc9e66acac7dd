#pragma once

#include <QHashFunctions>

#include <optional>

namespace TerminalViewerCore {

/// Whether the local daemon is registered to the account signed in to the app.
enum class LocalAccountVerdict { Verified, Unreachable, Mismatch };

/// Hashes the case alone.
inline size_t qHash(LocalAccountVerdict verdict, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(verdict), seed);
}

/// Pure; callable from any thread.
namespace LocalAccountVerification {

/// `Verified` or `Mismatch` only when the daemon is reachable and connected and both user ids
/// are known; everything else is `Unreachable` (a missing id never gives `Mismatch`).
LocalAccountVerdict evaluate(bool reachable, bool connected, std::optional<int> identityUserId,
                             std::optional<int> appUserId);

} // namespace LocalAccountVerification

} // namespace TerminalViewerCore
