/*
 * Compares each non-empty session id with the last one kept: "a", "a", "b" give false, false,
 * true.
 */
#include "DaemonGenerationTracker.h"

namespace TerminalViewerCore {

bool DaemonGenerationTracker::observe(const std::optional<QString> &sessionId)
{
    if (!sessionId || sessionId->isEmpty())
        return false;
    const bool changed = m_sessionId && *m_sessionId != *sessionId;
    m_sessionId = sessionId;
    return changed;
}

} // namespace TerminalViewerCore
