#pragma once

#include "Terminal/CompositionOrderingFence.h"
#include "Terminal/DuplicateKeyPressFilter.h"
#include "Terminal/RawTerminalKeyEncoder.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

/// The way typed input takes from a key press or an input-method commit to the pane: the input
/// gate, the encoder, the duplicate filter, the held-key throttle and the composition fence.
/// Drops are written to the command-diagnostic log with the key's class, byte count and hash.
/// Main thread.
namespace VaskelDesktop {

class TerminalKeystrokePipeline
{
public:
    struct Hooks
    {
        /// Whether the surface may take typed input now (active, attached, not exited, not torn
        /// down, keyboard input on).
        std::function<bool()> inputGate;
        /// Writes bytes to the pane.
        std::function<void(const QByteArray &bytes)> send;
        /// The terminal's application cursor-key mode.
        std::function<bool()> applicationCursorKeys;
    };

    /// `repeatIntervalSeconds` is the system's key repeat interval, `heldKeyIntervalMs` the
    /// held-key throttle's interval; both fixed for the pipeline's life.
    TerminalKeystrokePipeline(Hooks hooks, double repeatIntervalSeconds, double heldKeyIntervalMs,
                              CompositionOrderingFence::ScheduleAfter schedule = {});

    /// The system repeat interval (from the style hints) and the stored held-key interval.
    static double systemRepeatIntervalSeconds();
    static double storedHeldKeyIntervalMs();

    /// A key press routed to the encoder: its bytes, whether or not they were written.
    std::optional<QByteArray> handleKeyDown(const RawTerminalKeyEncoder::KeyPress &press);
    /// Written through the fence after the gate; nothing for empty bytes.
    void sendKeystrokeBytes(const QByteArray &bytes);

    /// The page's composition boundaries and commit.
    void beginComposition();
    void observeCompositionEnd();
    void handleImeCommit(const QString &text, double nowMs);
    /// The input method went away: the composition is no longer open (the fence keeps what it
    /// holds until it releases).
    void disarmInputMethod() { m_compositionOpen = false; }
    /// Ends a composition and drops what it held (surface inactive, new session, reload).
    void resetComposition();

    bool compositionOpen() const { return m_compositionOpen; }
    const CompositionOrderingFence &fence() const { return m_fence; }
    const DuplicateKeyPressFilter &duplicateFilter() const { return m_duplicates; }
    const HeldKeyRepeatThrottle &repeatThrottle() const { return m_throttle; }

private:
    bool gateOpen() const { return m_hooks.inputGate && m_hooks.inputGate(); }

    Hooks m_hooks;
    DuplicateKeyPressFilter m_duplicates;
    HeldKeyRepeatThrottle m_throttle;
    CompositionOrderingFence m_fence;
    bool m_compositionOpen = false;
};

} // namespace VaskelDesktop
