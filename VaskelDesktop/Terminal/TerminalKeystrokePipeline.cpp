/*
 * Brings key presses and input-method commits to the send hook through one ordering fence. A key
 * press is traced, checked against the gate, encoded, compared with the last input, throttled and
 * passed to the fence. A commit skips encoder and throttle, goes out directly and then releases
 * what the fence holds. Both paths share the duplicate filter, so each is compared with input the
 * other recorded. Composition calls must arrive in the order the events happen, as each one
 * changes the fence.
 */
#include "Terminal/TerminalKeystrokePipeline.h"

#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalInputTrace.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString boolText(bool value)
{
    return value ? u"true"_s : u"false"_s;
}

/// The width class of the first character of a commit, for the fence log.
QString widthClass(const QString &text)
{
    if (text.isEmpty())
        return u"empty"_s;
    // Converted to code points first, so a character outside the basic plane is judged whole and
    // not by half of its surrogate pair.
    const uint first = text.toUcs4().front();
    if (first >= 0x20 && first <= 0x7E)
        return u"halfwidth"_s;
    if (first >= 0xFF00 && first <= 0xFFEF)
        return u"fullwidth"_s;
    return u"other"_s;
}

} // namespace

// The fence calls this lambda when bytes actually leave, at once or after a hold. The send trace
// is therefore written then, just before the hook gets the bytes.
TerminalKeystrokePipeline::TerminalKeystrokePipeline(
    Hooks hooks, double repeatIntervalSeconds, double heldKeyIntervalMs,
    CompositionOrderingFence::ScheduleAfter schedule)
    : m_hooks(std::move(hooks)), m_duplicates(repeatIntervalSeconds), m_throttle(heldKeyIntervalMs),
      m_fence(
          [this](const QByteArray &bytes, const CompositionOrderingFence::Trace &trace) {
              willSend(bytes, trace);
              if (m_hooks.send)
                  m_hooks.send(bytes);
          },
          std::move(schedule))
{}

double TerminalKeystrokePipeline::now() const
{
    // Without the hook, seconds count from the first such call in the process, on one steady timer
    // shared by all pipelines.
    if (m_hooks.uptime)
        return m_hooks.uptime();
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

void TerminalKeystrokePipeline::recordEvent(const QString &event, const QString &detail)
{
    if (m_hooks.trace)
        m_hooks.trace->recordNativeEvent(event, generation(), detail);
}

void TerminalKeystrokePipeline::recordDrop(const Token &token,
                                           const std::optional<QByteArray> &bytes,
                                           const QString &reason)
{
    if (token.sequence < 0)
        return; // a latency sample, not a traced input
    recordEvent(u"INPUT_DROP"_s,
                MacTerminalTraceRecorder::inputTraceLine(token.sequence, token.source, bytes) +
                    u" reason="_s + reason);
}

void TerminalKeystrokePipeline::recordIngress(const Token &token, bool autoRepeat,
                                              const QString &keyClass)
{
    if (token.sequence < 0)
        return;
    // Replaced so that the class stays a single field of the space-separated line.
    QString cleanClass = keyClass;
    cleanClass.replace(u' ', u'_').replace(u'\n', u'_');
    recordEvent(u"INPUT_INGRESS"_s,
                u"inputSeq=%1 source=%2 attached=%3 fenceOpen=%4 heldCount=%5 isRepeat=%6 "
                u"keyClass=%7"_s.arg(token.sequence)
                    .arg(token.source,
                         boolText(m_hooks.attached && m_hooks.attached()),
                         boolText(m_fence.isInFlight()))
                    .arg(m_fence.heldCount())
                    .arg(boolText(autoRepeat), cleanClass));
}

void TerminalKeystrokePipeline::willSend(const QByteArray &bytes, const std::optional<Token> &token)
{
    if (!token)
        return;
    if (token->sequence >= 0)
        recordEvent(u"INPUT_SEND"_s,
                    MacTerminalTraceRecorder::inputTraceLine(token->sequence, token->source,
                                                             bytes) +
                        u" clientPresent="_s +
                        boolText(m_hooks.clientPresent && m_hooks.clientPresent()));
    if (token->sequence >= 0 && m_hooks.traced)
        m_hooks.traced(*token);
    // Samples with a negative sequence skip the trace above but are still timed here. The time
    // runs from key-down to the send, so a wait in the fence is included.
    const auto start = m_perfInputStarts.constFind(token->sequence);
    if (start != m_perfInputStarts.cend() && m_hooks.perfEvent)
        m_hooks.perfEvent({{u"axis"_s, u"typing"_s},
                           {u"phase"_s, u"socket-enqueue"_s},
                           {u"id"_s, token->sequence},
                           {u"ms"_s, (now() - start->at) * 1000},
                           {u"sampleEvery"_s, kPerfSampleEvery},
                           {u"condition"_s, start->condition}});
}

double TerminalKeystrokePipeline::systemRepeatIntervalSeconds()
{
    // Qt 6.4 gives the rate in events per second.
    const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
    // A rate of 25 gives 0.04 s. Zero or less cannot be inverted, so 30 per second is used
    // instead.
    return rate > 0 ? 1.0 / rate : 1.0 / 30;
}

double TerminalKeystrokePipeline::storedHeldKeyIntervalMs()
{
    const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    return HeldKeyRepeatThrottle::intervalFor(
        defaults ? defaults->value(u"plimsor.heldKeyRepeatIntervalMs"_s) : QVariant());
}

// Returns the encoded bytes even when the duplicate filter or the throttle dropped them, so a
// result means the key was encoded, not that it was sent. None means the gate was closed or the
// encoder gave nothing.
std::optional<QByteArray>
TerminalKeystrokePipeline::handleKeyDown(const RawTerminalKeyEncoder::KeyPress &press)
{
    ++m_perfInputCount;
    const bool sampled = m_perfInputCount % kPerfSampleEvery == 0;
    std::optional<Token> token = m_hooks.trace ? m_hooks.trace->nextInputToken(u"rawEncoder"_s)
                                               : std::nullopt;
    // The negative sequence marks a pure timing sample: recordIngress(), recordDrop() and
    // willSend() write no trace line for it.
    if (!token && sampled && m_hooks.perfEnabled && m_hooks.perfEnabled())
        token = Token{-m_perfInputCount, u"perfSample"_s};
    const double at = now();
    // Zero stands for no earlier press, so the first one does not count as following a pause.
    // After a long pause the mark covers a stretch of time, not just one key.
    if (m_perfLastInputAt > 0 && at - m_perfLastInputAt >= kColdPauseSeconds)
        m_perfColdBurstUntil = at + kColdBurstSeconds;
    if (token && sampled) {
        const QString condition =
            at < m_perfColdBurstUntil ? u"after-input-idle-120s"_s : u"steady"_s;
        m_perfInputStarts.insert(token->sequence, {at, condition});
        // Sending leaves entries in place, so the table is emptied once it outgrows its limit.
        if (m_perfInputStarts.size() > kPerfStartsLimit)
            m_perfInputStarts.clear();
        if (m_hooks.perfEvent)
            m_hooks.perfEvent({{u"axis"_s, u"typing"_s},
                               {u"phase"_s, u"key-down"_s},
                               {u"id"_s, token->sequence},
                               {u"sampleEvery"_s, kPerfSampleEvery},
                               {u"condition"_s, condition},
                               {u"idleMs"_s, m_perfLastInputAt > 0
                                                 ? QVariant((at - m_perfLastInputAt) * 1000)
                                                 : QVariant(-1)}});
    }
    // Written only now because the pause test and the idle figure above need the previous time.
    m_perfLastInputAt = at;
    const QString keyClass = inputKeyClass(press.key, press.text);
    if (token)
        recordIngress(*token, press.autoRepeat, keyClass);

    // Tested after the ingress record, so a traced key pressed while the gate is closed still
    // leaves both an ingress and a drop.
    if (!gateOpen()) {
        if (token)
            recordDrop(*token, std::nullopt, u"not-attached"_s);
        return std::nullopt;
    }
    // Asked at each press, since a program in the pane can switch the cursor-key mode at any time.
    // Without the hook normal mode applies.
    const bool applicationCursor = m_hooks.applicationCursorKeys && m_hooks.applicationCursorKeys();
    const std::optional<QByteArray> bytes = RawTerminalKeyEncoder::bytes(press, applicationCursor);
    if (!bytes || bytes->isEmpty()) {
        if (token)
            recordDrop(*token, std::nullopt, u"encoder-nil"_s);
        return std::nullopt;
    }

    const double nowMs = double(press.timestampMs);
    // Repeats skip the duplicate filter because a held key yields equal bytes on purpose; the
    // throttle below handles them.
    if (!press.autoRepeat) {
        if (const std::optional<double> gap = m_duplicates.duplicateGap(*bytes, nowMs)) {
            if (token)
                recordDrop(*token, bytes, u"duplicate-filter"_s);
            const auto &last = *m_duplicates.last();
            terminalDiagLog(u"[dup-filter] SUPPRESSED rawEncoder keyClass=%1 %2 gap=%3ms "
                            u"prevSender=%4 prevWasRepeat=%5 thresholdMs=%6"_s.arg(
                                keyClass, inputDigest(*bytes), QString::number(*gap, 'f', 2),
                                last.sender, boolText(last.wasOSRepeat),
                                QString::number(m_duplicates.thresholdMs(), 'f', 1)));
            // Leaving here skips record(), so a suppressed duplicate does not become the input
            // that later ones are compared with.
            return bytes;
        }
    }
    // Recorded before the throttle: a repeat the throttle drops still counts as the last.
    m_duplicates.record({*bytes, nowMs, u"rawEncoder"_s, press.autoRepeat});
    // A value means the press is dropped, none lets it pass. First presses are handed in as well
    // as repeats.
    if (const std::optional<double> gap = m_throttle.admit(press.autoRepeat, nowMs)) {
        if (token)
            recordDrop(*token, bytes, u"repeat-throttle"_s);
        terminalDiagLog(
            u"[repeat-throttle] SUPPRESSED keyClass=%1 %2 gap=%3ms minIntervalMs=%4"_s.arg(
                keyClass, inputDigest(*bytes), QString::number(*gap, 'f', 2),
                QString::number(m_throttle.minIntervalMs(), 'f', 1)));
        return bytes;
    }
    // Logged before the send, so the count does not include this key.
    if (m_fence.isInFlight())
        fenceDiagLog(
            u"HOLD keyClass=%1 heldCountBefore=%2"_s.arg(keyClass).arg(m_fence.heldCount()));
    sendKeystrokeBytes(*bytes, token);
    return bytes;
}

void TerminalKeystrokePipeline::sendKeystrokeBytes(const QByteArray &bytes,
                                                   const std::optional<Token> &token)
{
    if (!gateOpen() || bytes.isEmpty())
        return;
    // Runs when the bytes are accepted, not when they leave, so it is not delayed while the fence
    // holds them.
    if (m_hooks.ownerInput)
        m_hooks.ownerInput();
    m_fence.send(bytes, token);
}

void TerminalKeystrokePipeline::beginComposition()
{
    fenceDiagLog(u"BEGIN heldCount=%1"_s.arg(m_fence.heldCount()));
    m_compositionOpen = true;
    m_fence.begin();
}

// Sends no text itself: the committed text comes separately through handleImeCommit(), which sends
// it and then releases the fence.
void TerminalKeystrokePipeline::observeCompositionEnd()
{
    fenceDiagLog(u"END-OBSERVED isInFlight=%1 heldCount=%2"_s.arg(boolText(m_fence.isInFlight()))
                     .arg(m_fence.heldCount()));
    m_compositionOpen = false;
    m_fence.observeEnd();
}

// Once past the gate, each way out releases the fence, also for a duplicate or an empty commit, so
// held keys do not have to wait for a timer.
void TerminalKeystrokePipeline::handleImeCommit(const QString &text, double nowMs)
{
    fenceDiagLog(u"IMECOMMIT-RECEIVED len=%1 widthClass=%2 fenceInFlight=%3"_s.arg(text.size())
                     .arg(widthClass(text), boolText(m_fence.isInFlight())));
    m_compositionOpen = false;
    const std::optional<Token> token =
        m_hooks.trace ? m_hooks.trace->nextInputToken(u"domComposition"_s) : std::nullopt;
    if (token)
        recordIngress(*token, false, u"composition"_s);
    if (!gateOpen()) {
        if (token)
            recordDrop(*token, std::nullopt, u"not-attached"_s);
        return; // the fence releases through its timers
    }
    const QByteArray bytes = text.toUtf8();
    // An empty commit is neither compared nor recorded, so the last input stays in place for the
    // next comparison.
    if (!bytes.isEmpty()) {
        if (const std::optional<double> gap = m_duplicates.duplicateGap(bytes, nowMs)) {
            if (token)
                recordDrop(*token, bytes, u"duplicate-filter"_s);
            terminalDiagLog(
                u"[dup-filter] SUPPRESSED domComposition %1 gap=%2ms prevSender=%3 "
                u"thresholdMs=%4"_s.arg(inputDigest(bytes), QString::number(*gap, 'f', 2),
                                        m_duplicates.last()->sender,
                                        QString::number(m_duplicates.thresholdMs(), 'f', 1)));
            m_fence.release();
            return;
        }
        m_duplicates.record({bytes, nowMs, u"domComposition"_s, false});
    }
    fenceDiagLog(u"COMMIT textLen=%1 heldCount=%2 fenceInFlight=%3"_s.arg(text.size())
                     .arg(m_fence.heldCount())
                     .arg(boolText(m_fence.isInFlight())));
    if (bytes.isEmpty()) {
        if (token)
            recordDrop(*token, std::nullopt, u"empty-commit"_s);
    } else {
        // The text must go out before release() below. The other way round, keys held during the
        // composition would reach the pane ahead of the text they were typed after.
        m_fence.sendNow(bytes, token);
    }
    m_fence.release();
}

void TerminalKeystrokePipeline::resetComposition()
{
    // No text is sent or recorded here, so the duplicate filter keeps its last input.
    m_compositionOpen = false;
    m_fence.reset();
}

} // namespace VaskelDesktop
