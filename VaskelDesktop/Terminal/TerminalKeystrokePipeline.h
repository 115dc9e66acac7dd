#pragma once

#include "Terminal/CompositionOrderingFence.h"
#include "Terminal/DuplicateKeyPressFilter.h"
#include "Terminal/RawTerminalKeyEncoder.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariantMap>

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

        /// Names and traces each input while it is armed; null: no traces.
        MacTerminalTraceRecorder *trace = nullptr;
        /// The attach generation trace events carry, whether the surface is attached and
        /// whether a transport exists.
        std::function<qint64()> generation;
        std::function<bool()> attached;
        std::function<bool()> clientPresent;
        /// The owner typed into the view (each keystroke that passed the gate).
        std::function<void()> ownerInput;
        /// Whether typing latency is sampled, and where its events go.
        std::function<bool()> perfEnabled;
        std::function<void(const QVariantMap &event)> perfEvent;
        /// A traced input was handed to the transport.
        std::function<void(const MacTerminalTraceRecorder::InputToken &token)> traced;
        /// Seconds of uptime; a monotonic clock by default.
        std::function<double()> uptime;
    };
    using Token = MacTerminalTraceRecorder::InputToken;

    /// One key-down in this many is timed for the latency record.
    static constexpr qint64 kPerfSampleEvery = 10;
    /// The latency start points kept before they are dropped all at once.
    static constexpr qsizetype kPerfStartsLimit = 64;
    /// A pause this long marks the following keys as after an idle period...
    static constexpr double kColdPauseSeconds = 120;
    /// ...for this long.
    static constexpr double kColdBurstSeconds = 30;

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
    void sendKeystrokeBytes(const QByteArray &bytes, const std::optional<Token> &token = {});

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
    qsizetype pendingLatencySamples() const { return m_perfInputStarts.size(); }

private:
    struct LatencyStart
    {
        double at = 0;
        QString condition;
    };

    bool gateOpen() const { return m_hooks.inputGate && m_hooks.inputGate(); }
    double now() const;
    qint64 generation() const { return m_hooks.generation ? m_hooks.generation() : 0; }
    void recordEvent(const QString &event, const QString &detail);
    void recordDrop(const Token &token, const std::optional<QByteArray> &bytes,
                    const QString &reason);
    void recordIngress(const Token &token, bool autoRepeat, const QString &keyClass);
    void willSend(const QByteArray &bytes, const std::optional<Token> &token);

    Hooks m_hooks;
    DuplicateKeyPressFilter m_duplicates;
    HeldKeyRepeatThrottle m_throttle;
    CompositionOrderingFence m_fence;
    bool m_compositionOpen = false;
    QMap<qint64, LatencyStart> m_perfInputStarts;
    double m_perfLastInputAt = 0;
    qint64 m_perfInputCount = 0;
    double m_perfColdBurstUntil = 0;
};

} // namespace VaskelDesktop
