/*
 * Reduces two connection flags and two optional user ids to one verdict; the ids are tested for
 * presence first, because dereferencing an absent one is undefined behaviour.
 */
#include "LocalAccountVerification.h"

namespace TerminalViewerCore::LocalAccountVerification {

LocalAccountVerdict evaluate(bool reachable, bool connected, std::optional<int> identityUserId,
                             std::optional<int> appUserId)
{
    if (!reachable || !connected || !identityUserId || !appUserId)
        return LocalAccountVerdict::Unreachable;
    return *identityUserId == *appUserId ? LocalAccountVerdict::Verified
                                         : LocalAccountVerdict::Mismatch;
}

} // namespace TerminalViewerCore::LocalAccountVerification
