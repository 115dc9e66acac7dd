#pragma once

#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// Remembers the local daemon's last session id and tells when a different one arrives (the
/// daemon restarted: pane ids, captures and prompts seen before are no longer valid).
class DaemonGenerationTracker
{
public:
    explicit DaemonGenerationTracker(std::optional<QString> sessionId = std::nullopt)
        : m_sessionId(std::move(sessionId))
    {}

    const std::optional<QString> &sessionId() const { return m_sessionId; }

    /// True when `sessionId` differs from the stored one; stores it. An absent or empty id
    /// changes nothing, and the first id seen is not a change.
    bool observe(const std::optional<QString> &sessionId);

private:
    std::optional<QString> m_sessionId;
};

} // namespace TerminalViewerCore
