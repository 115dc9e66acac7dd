#pragma once

#include "Terminal/MacRealTerminalWebView.h"

#include <QUuid>

#include <optional>

/// Whether a surface's first frame is overdue. The recovery holds no timer: the surface's
/// watch begins an attempt, waits, and reports it expired; the page reports its first paint;
/// the reconnect action asks for a retry. Main thread.
namespace VaskelDesktop::LiveSurfaceFirstFrame {

class Recovery
{
public:
    struct Attempt
    {
        MacTerminalSurfaceIdentity target;
        QUuid id;
        bool operator==(const Attempt &) const = default;
    };

    /// Watches `target`: a new attempt unless it is already watched. None when its frame has
    /// painted already, else the attempt to hand back to `expire`.
    std::optional<Attempt> begin(const MacTerminalSurfaceIdentity &target);
    /// The wait of `attempt` ran out: its target is delayed, unless the attempt is stale or
    /// its frame painted meanwhile.
    void expire(const Attempt &attempt);
    /// The frame of `target` painted (ignored while another target is watched).
    void markPainted(const MacTerminalSurfaceIdentity &target);
    /// The reconnect of a delayed `target`: clears the attempt and the delay; false when
    /// `target` is not delayed.
    bool retry(const MacTerminalSurfaceIdentity &target);

    const std::optional<Attempt> &current() const { return m_current; }
    const std::optional<MacTerminalSurfaceIdentity> &painted() const { return m_painted; }
    const std::optional<MacTerminalSurfaceIdentity> &delayedTarget() const { return m_delayed; }

    bool operator==(const Recovery &) const = default;

private:
    std::optional<Attempt> m_current;
    std::optional<MacTerminalSurfaceIdentity> m_painted;
    std::optional<MacTerminalSurfaceIdentity> m_delayed;
};

/// Lays out and repaints the active window now (else the first visible one); nothing without
/// a visible window.
void forceWindowDisplay();

} // namespace VaskelDesktop::LiveSurfaceFirstFrame
