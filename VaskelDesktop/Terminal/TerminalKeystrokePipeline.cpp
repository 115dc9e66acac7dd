#include "Terminal/TerminalKeystrokePipeline.h"

#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalInputTrace.h"

#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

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
    const uint first = text.toUcs4().front();
    if (first >= 0x20 && first <= 0x7E)
        return u"halfwidth"_s;
    if (first >= 0xFF00 && first <= 0xFFEF)
        return u"fullwidth"_s;
    return u"other"_s;
}

} // namespace

TerminalKeystrokePipeline::TerminalKeystrokePipeline(
    Hooks hooks, double repeatIntervalSeconds, double heldKeyIntervalMs,
    CompositionOrderingFence::ScheduleAfter schedule)
    : m_hooks(std::move(hooks)), m_duplicates(repeatIntervalSeconds), m_throttle(heldKeyIntervalMs),
      m_fence(
          [this](const QByteArray &bytes) {
              if (m_hooks.send)
                  m_hooks.send(bytes);
          },
          std::move(schedule))
{}

double TerminalKeystrokePipeline::systemRepeatIntervalSeconds()
{
    // Qt 6.4 gives the rate in events per second.
    const int rate = QGuiApplication::styleHints()->keyboardAutoRepeatRate();
    return rate > 0 ? 1.0 / rate : 1.0 / 30;
}

double TerminalKeystrokePipeline::storedHeldKeyIntervalMs()
{
    const auto defaults = DesktopIsolationCore::DesktopIsolation::defaults();
    return HeldKeyRepeatThrottle::intervalFor(
        defaults ? defaults->value(u"plimsor.heldKeyRepeatIntervalMs"_s) : QVariant());
}

std::optional<QByteArray>
TerminalKeystrokePipeline::handleKeyDown(const RawTerminalKeyEncoder::KeyPress &press)
{
    if (!gateOpen())
        return std::nullopt;
    const bool applicationCursor = m_hooks.applicationCursorKeys && m_hooks.applicationCursorKeys();
    const std::optional<QByteArray> bytes = RawTerminalKeyEncoder::bytes(press, applicationCursor);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;

    const double nowMs = double(press.timestampMs);
    const QString keyClass = inputKeyClass(press.key, press.text);
    if (!press.autoRepeat) {
        if (const std::optional<double> gap = m_duplicates.duplicateGap(*bytes, nowMs)) {
            const auto &last = *m_duplicates.last();
            terminalDiagLog(u"[dup-filter] SUPPRESSED rawEncoder keyClass=%1 %2 gap=%3ms "
                            u"prevSender=%4 prevWasRepeat=%5 thresholdMs=%6"_s.arg(
                                keyClass, inputDigest(*bytes), QString::number(*gap, 'f', 2),
                                last.sender, boolText(last.wasOSRepeat),
                                QString::number(m_duplicates.thresholdMs(), 'f', 1)));
            return bytes;
        }
    }
    // Recorded before the throttle: a repeat the throttle drops still counts as the last.
    m_duplicates.record({*bytes, nowMs, u"rawEncoder"_s, press.autoRepeat});
    if (const std::optional<double> gap = m_throttle.admit(press.autoRepeat, nowMs)) {
        terminalDiagLog(
            u"[repeat-throttle] SUPPRESSED keyClass=%1 %2 gap=%3ms minIntervalMs=%4"_s.arg(
                keyClass, inputDigest(*bytes), QString::number(*gap, 'f', 2),
                QString::number(m_throttle.minIntervalMs(), 'f', 1)));
        return bytes;
    }
    if (m_fence.isInFlight())
        fenceDiagLog(
            u"HOLD keyClass=%1 heldCountBefore=%2"_s.arg(keyClass).arg(m_fence.heldCount()));
    sendKeystrokeBytes(*bytes);
    return bytes;
}

void TerminalKeystrokePipeline::sendKeystrokeBytes(const QByteArray &bytes)
{
    if (!gateOpen() || bytes.isEmpty())
        return;
    m_fence.send(bytes);
}

void TerminalKeystrokePipeline::beginComposition()
{
    fenceDiagLog(u"BEGIN heldCount=%1"_s.arg(m_fence.heldCount()));
    m_compositionOpen = true;
    m_fence.begin();
}

void TerminalKeystrokePipeline::observeCompositionEnd()
{
    fenceDiagLog(u"END-OBSERVED isInFlight=%1 heldCount=%2"_s.arg(boolText(m_fence.isInFlight()))
                     .arg(m_fence.heldCount()));
    m_compositionOpen = false;
    m_fence.observeEnd();
}

void TerminalKeystrokePipeline::handleImeCommit(const QString &text, double nowMs)
{
    fenceDiagLog(u"IMECOMMIT-RECEIVED len=%1 widthClass=%2 fenceInFlight=%3"_s.arg(text.size())
                     .arg(widthClass(text), boolText(m_fence.isInFlight())));
    m_compositionOpen = false;
    if (!gateOpen())
        return; // the fence releases through its timers
    const QByteArray bytes = text.toUtf8();
    if (!bytes.isEmpty()) {
        if (const std::optional<double> gap = m_duplicates.duplicateGap(bytes, nowMs)) {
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
    if (!bytes.isEmpty())
        m_fence.sendNow(bytes);
    m_fence.release();
}

void TerminalKeystrokePipeline::resetComposition()
{
    m_compositionOpen = false;
    m_fence.reset();
}

} // namespace VaskelDesktop
