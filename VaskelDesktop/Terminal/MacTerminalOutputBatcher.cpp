#include "Terminal/MacTerminalOutputBatcher.h"

#include <algorithm>

namespace VaskelDesktop {

namespace {

constexpr char kMarker[] = "\x1b[?2026";
constexpr qsizetype kMarkerLength = 7;
constexpr char kMarkerBegin = 'h';
constexpr char kMarkerEnd = 'l';

bool sameWrite(const MacTerminalOutputBatcher::Entry &a, const MacTerminalOutputBatcher::Entry &b)
{
    return a.sourceGeneration == b.sourceGeneration && a.nativeSuperseded == b.nativeSuperseded &&
           a.transportToken == b.transportToken && a.inputSequence == b.inputSequence &&
           a.perfSequence == b.perfSequence;
}

} // namespace

MacTerminalOutputBatcher::Decision MacTerminalOutputBatcher::enqueue(Entry entry, double now)
{
    const std::lock_guard lock(m_lock);
    m_bufferedBytes += entry.data.size();
    const bool ended = scanSynchronizedOutput(entry.data, now);
    m_pending.append(std::move(entry));

    if (m_syncOutputOpen) {
        const double opened = m_syncOpenedUptime.value_or(now);
        if (m_bufferedBytes >= kMaxBufferedBytes || now - opened >= kSyncOutputTimeout) {
            m_awaitingKeystrokeEcho = false;
            return FlushNow{};
        }
        const bool armed = std::exchange(m_delayedFlushArmed, true);
        return Wait{std::max(kSyncOutputTimeout - (now - opened), 0.001), !armed};
    }
    if (ended || m_awaitingKeystrokeEcho || m_bufferedBytes >= kMaxBufferedBytes) {
        m_awaitingKeystrokeEcho = false;
        m_batchStartUptime.reset();
        m_lastEnqueueUptime.reset();
        return FlushNow{};
    }
    if (!m_batchStartUptime)
        m_batchStartUptime = now;
    m_lastEnqueueUptime = now;
    const double elapsed = now - *m_batchStartUptime;
    if (elapsed >= kCoalescingWindow) {
        m_batchStartUptime.reset();
        m_lastEnqueueUptime.reset();
        return FlushNow{};
    }
    const bool armed = std::exchange(m_delayedFlushArmed, true);
    return Wait{std::min(std::max(kCoalescingWindow - elapsed, 0.001), kQuiesceWindow), !armed};
}

MacTerminalOutputBatcher::DueFlush MacTerminalOutputBatcher::flushIfDue(double now)
{
    const std::lock_guard lock(m_lock);
    if (m_syncOutputOpen && m_syncOpenedUptime) {
        const double remaining = *m_syncOpenedUptime + kSyncOutputTimeout - now;
        if (remaining > 0.001) {
            m_delayedFlushArmed = true;
            return {{}, remaining, false};
        }
    } else if (!m_pending.isEmpty() && m_batchStartUptime && m_lastEnqueueUptime) {
        const double remaining = std::min(*m_lastEnqueueUptime + kQuiesceWindow,
                                          *m_batchStartUptime + kCoalescingWindow) -
                                 now;
        if (remaining > 0.0005) {
            m_delayedFlushArmed = true;
            return {{}, remaining, false};
        }
    }
    return {takeAll(), 0, true};
}

QList<MacTerminalOutputBatcher::Entry> MacTerminalOutputBatcher::flush(double)
{
    const std::lock_guard lock(m_lock);
    return takeAll();
}

QList<MacTerminalOutputBatcher::Entry> MacTerminalOutputBatcher::flushAtMost(qint64 maxBytes,
                                                                            double)
{
    const std::lock_guard lock(m_lock);
    if (m_bufferedBytes <= maxBytes)
        return takeAll();
    qsizetype count = 0;
    qint64 taken = 0;
    while (count < m_pending.size() &&
           (count == 0 || taken + m_pending.at(count).data.size() <= maxBytes))
        taken += m_pending.at(count++).data.size();
    QList<Entry> entries = m_pending.first(count);
    m_pending.remove(0, count);
    m_bufferedBytes -= taken;
    return entries;
}

QList<MacTerminalOutputBatcher::Entry> MacTerminalOutputBatcher::takeAll()
{
    const bool syncWasOpen = m_syncOutputOpen;
    m_syncOutputOpen = false;
    m_syncOpenedUptime.reset();
    m_batchStartUptime.reset();
    m_lastEnqueueUptime.reset();
    m_delayedFlushArmed = false;
    QList<Entry> entries = std::exchange(m_pending, {});
    m_bufferedBytes = 0;
    if (syncWasOpen)
        closeSynchronizedFrame(entries);
    return entries;
}

void MacTerminalOutputBatcher::reset()
{
    const std::lock_guard lock(m_lock);
    m_pending.clear();
    m_bufferedBytes = 0;
    m_awaitingKeystrokeEcho = false;
    m_delayedFlushArmed = false;
    m_syncOutputOpen = false;
    m_syncOpenedUptime.reset();
    m_batchStartUptime.reset();
    m_lastEnqueueUptime.reset();
    m_syncSeqTail.clear();
}

void MacTerminalOutputBatcher::setAwaitingKeystrokeEcho()
{
    const std::lock_guard lock(m_lock);
    m_awaitingKeystrokeEcho = true;
}

bool MacTerminalOutputBatcher::awaitingKeystrokeEcho() const
{
    const std::lock_guard lock(m_lock);
    return m_awaitingKeystrokeEcho;
}

bool MacTerminalOutputBatcher::syncOutputOpen() const
{
    const std::lock_guard lock(m_lock);
    return m_syncOutputOpen;
}

qint64 MacTerminalOutputBatcher::bufferedBytes() const
{
    const std::lock_guard lock(m_lock);
    return m_bufferedBytes;
}

bool MacTerminalOutputBatcher::scanSynchronizedOutput(const QByteArray &data, double now)
{
    if (data.isEmpty())
        return false;
    QByteArray buffer;
    if (!m_syncSeqTail.isEmpty())
        buffer = m_syncSeqTail + data;
    else if (!data.contains('\x1b'))
        return false;
    else
        buffer = data;

    bool ended = false;
    const QByteArrayView marker(kMarker, kMarkerLength);
    const qsizetype count = buffer.size();
    for (qsizetype i = 0; count >= 8 && i <= count - 8;) {
        if (QByteArrayView(buffer).sliced(i, kMarkerLength) == marker) {
            const char last = buffer.at(i + kMarkerLength);
            if (last == kMarkerEnd) {
                m_syncOutputOpen = false;
                m_syncOpenedUptime.reset();
                ended = true;
                i += 8;
                continue;
            }
            if (last == kMarkerBegin) {
                m_syncOutputOpen = true;
                if (!m_syncOpenedUptime)
                    m_syncOpenedUptime = now;
                i += 8;
                continue;
            }
        }
        ++i;
    }

    m_syncSeqTail.clear();
    const qsizetype look = std::min<qsizetype>(count, kMarkerLength);
    for (qsizetype k = count - 1; k >= count - look; --k) {
        if (buffer.at(k) == '\x1b') {
            m_syncSeqTail = buffer.sliced(k);
            break;
        }
    }
    return ended;
}

void MacTerminalOutputBatcher::closeSynchronizedFrame(QList<Entry> &entries)
{
    if (!entries.isEmpty() && !entries.last().data.isEmpty())
        entries.last().data.append("\x1b[?2026l", 8);
}

QList<MacTerminalOutputBatcher::Entry> MacTerminalOutputBatcher::coalesce(QList<Entry> entries)
{
    if (entries.size() < 2)
        return entries;
    QList<Entry> joined;
    joined.reserve(entries.size());
    for (Entry &entry : entries) {
        if (!joined.isEmpty() && sameWrite(joined.last(), entry))
            joined.last().data.append(entry.data);
        else
            joined.append(std::move(entry));
    }
    return joined;
}

} // namespace VaskelDesktop
