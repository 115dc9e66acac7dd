#pragma once

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <mutex>
#include <optional>
#include <variant>

namespace VaskelDesktop {

/// Gathers a pane's output chunks into batches for the page: a lone chunk waits about 4 ms, a
/// steady stream is written at least every 16 ms, a keystroke echo and 256 KiB of held bytes are
/// written at once, and a synchronized update (ESC [ ? 2026 h … l) is held until it ends, for
/// at most 0.2 s. Times are seconds of system uptime. Every operation takes the batcher's own
/// lock; any thread.
class MacTerminalOutputBatcher
{
public:
    static constexpr double kCoalescingWindow = 0.016;
    static constexpr double kQuiesceWindow = 0.004;
    static constexpr qint64 kMaxBufferedBytes = 262144;
    static constexpr double kSyncOutputTimeout = 0.2;

    /// One output chunk.
    struct Entry
    {
        QByteArray data;
        qint64 sourceGeneration = 0;
        bool nativeSuperseded = false;
        std::optional<qint64> inputSequence;
        std::optional<qint64> perfSequence;
        QUuid transportToken;

        bool operator==(const Entry &) const = default;
    };

    struct FlushNow
    {
        bool operator==(const FlushNow &) const = default;
    };
    /// Wait `delay` seconds; `schedule` when the caller must post the delayed flush (false when
    /// one is on its way already).
    struct Wait
    {
        double delay = 0;
        bool schedule = false;
        bool operator==(const Wait &) const = default;
    };
    using Decision = std::variant<FlushNow, Wait>;

    struct DueFlush
    {
        QList<Entry> entries;
        double delay = 0;
        bool flushed = false;
    };

    Decision enqueue(Entry entry, double now);
    DueFlush flushIfDue(double now);
    /// Takes everything held, whatever the windows say; closes an open synchronized frame.
    QList<Entry> flush(double now);
    /// Takes the oldest entries up to `maxBytes` (at least one), leaving the rest held; all of
    /// them as `flush` does when they fit.
    QList<Entry> flushAtMost(qint64 maxBytes, double now);
    void reset();

    /// Set when input has just been sent: the next chunk is written at once.
    void setAwaitingKeystrokeEcho();
    bool awaitingKeystrokeEcho() const;
    bool syncOutputOpen() const;
    qint64 bufferedBytes() const;

    /// Appends ESC [ ? 2026 l to the last entry when it has data.
    static void closeSynchronizedFrame(QList<Entry> &entries);
    /// Joins neighbours whose generation, superseded flag, token and sequences are equal.
    static QList<Entry> coalesce(QList<Entry> entries);

private:
    bool scanSynchronizedOutput(const QByteArray &data, double now);
    QList<Entry> takeAll();

    mutable std::mutex m_lock;
    QList<Entry> m_pending;
    qint64 m_bufferedBytes = 0;
    bool m_awaitingKeystrokeEcho = false;
    std::optional<double> m_batchStartUptime;
    std::optional<double> m_lastEnqueueUptime;
    bool m_delayedFlushArmed = false;
    bool m_syncOutputOpen = false;
    std::optional<double> m_syncOpenedUptime;
    QByteArray m_syncSeqTail;
};

} // namespace VaskelDesktop
