#include "Terminal/MacTerminalConnectionBanner.h"

#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/Environment.h>

#include <QDir>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <map>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QString connectionPhaseName(MacTerminalConnectionPhase phase)
{
    switch (phase) {
    case MacTerminalConnectionPhase::Connected:
        return u"connected"_s;
    case MacTerminalConnectionPhase::Reconnecting:
        return u"reconnecting"_s;
    case MacTerminalConnectionPhase::Offline:
        return u"offline"_s;
    }
    return {};
}

QByteArray MacTerminalConnectionTransition::toJsonLine() const
{
    // QJsonObject sorts its keys; the line is written in the record's own order.
    auto text = [](const QString &value) {
        return QJsonDocument(QJsonObject{{u"v"_s, value}}).toJson(QJsonDocument::Compact).mid(5).chopped(1);
    };
    QByteArray line = "{\"ts\":" + text(ts) + ",\"from\":" + text(from) + ",\"to\":" + text(to);
    if (downMs)
        line += ",\"downMs\":" + QByteArray::number(*downMs);
    if (reason)
        line += ",\"reason\":" + text(*reason);
    return line + "}\n";
}

MacTerminalConnectionBanner::MacTerminalConnectionBanner(QObject *context)
    : MacTerminalConnectionBanner(
          &QDateTime::currentDateTimeUtc,
          [context = QPointer<QObject>(context)](std::chrono::milliseconds delay,
                                                 std::function<void()> callback) {
              static int next = 0;
              const int token = ++next;
              auto *timer = new QTimer(context.data());
              timer->setObjectName(u"connection-grace-%1"_s.arg(token));
              timer->setSingleShot(true);
              // A coarse timer may fire up to 5 % early: the grace would be cut short.
              timer->setTimerType(Qt::PreciseTimer);
              QObject::connect(timer, &QTimer::timeout, timer, [timer, callback] {
                  timer->deleteLater();
                  callback();
              });
              timer->start(delay);
              return token;
          },
          [context = QPointer<QObject>(context)](int token) {
              if (!context)
                  return;
              if (auto *timer = context->findChild<QTimer *>(u"connection-grace-%1"_s.arg(token),
                                                             Qt::FindDirectChildrenOnly)) {
                  timer->stop();
                  timer->deleteLater();
              }
          },
          [](const MacTerminalConnectionTransition &transition) {
              // Made 0700 and 0600, and kept to a bounded size.
              appendDiagFile(defaultLogPath(), transition.toJsonLine(), kDiagLogRotateBytes);
          })
{}

MacTerminalConnectionBanner::MacTerminalConnectionBanner(Clock clock, Schedule schedule,
                                                         Cancel cancel, Sink sink)
    : m_clock(std::move(clock))
    , m_schedule(std::move(schedule))
    , m_cancel(std::move(cancel))
    , m_sink(std::move(sink))
    , m_self(std::make_shared<MacTerminalConnectionBanner *>(this))
{}

MacTerminalConnectionBanner::~MacTerminalConnectionBanner()
{
    *m_self = nullptr;
    cancelPending();
}

QString MacTerminalConnectionBanner::defaultLogPath()
{
    const DesktopIsolationCore::Environment environment = DesktopIsolationCore::processEnvironment();
    QString state = environment.value(u"XDG_STATE_HOME"_s);
    if (!QDir::isAbsolutePath(state))
        state = DesktopIsolationCore::platformHomeDirectory() + u"/.local/state"_s;
    return state + u"/Nelvar/logs/client-perf.jsonl"_s;
}

void MacTerminalConnectionBanner::cancelPending()
{
    if (const std::optional<int> pending = std::exchange(m_pending, std::nullopt); pending && m_cancel)
        m_cancel(*pending);
}

bool MacTerminalConnectionBanner::noteReconnecting(int attempt,
                                                   std::function<void(int attempt)> onShow)
{
    const QDateTime now = m_clock();
    if (!m_downSince)
        m_downSince = now;
    m_attempt = attempt;
    if (m_phase == MacTerminalConnectionPhase::Reconnecting)
        return false;
    if (attempt > 1) {
        cancelPending();
        change(MacTerminalConnectionPhase::Reconnecting, std::nullopt, now);
        if (onShow)
            onShow(attempt);
        return true;
    }
    if (m_pending)
        return false; // the grace delay runs already
    const std::weak_ptr<MacTerminalConnectionBanner *> weak = m_self;
    m_pending = m_schedule(kGraceDelay, [weak, onShow = std::move(onShow)] {
        const auto held = weak.lock();
        MacTerminalConnectionBanner *banner = held ? *held : nullptr;
        // Gone, switched already, or the stream came back meanwhile.
        if (!banner || banner->m_phase == MacTerminalConnectionPhase::Reconnecting ||
            !banner->m_downSince)
            return;
        banner->m_pending.reset();
        banner->change(MacTerminalConnectionPhase::Reconnecting, std::nullopt, banner->m_clock());
        if (onShow)
            onShow(banner->m_attempt);
    });
    return false;
}

void MacTerminalConnectionBanner::markConnected()
{
    cancelPending();
    const QDateTime now = m_clock();
    if (m_phase != MacTerminalConnectionPhase::Connected)
        change(MacTerminalConnectionPhase::Connected, std::nullopt, now);
    m_downSince.reset();
    m_attempt = 0;
}

void MacTerminalConnectionBanner::markOffline(const QString &reason)
{
    cancelPending();
    change(MacTerminalConnectionPhase::Offline, reason, m_clock());
    m_downSince.reset();
    m_attempt = 0;
}

void MacTerminalConnectionBanner::change(MacTerminalConnectionPhase to,
                                         const std::optional<QString> &reason,
                                         const QDateTime &now)
{
    if (m_phase == to)
        return;
    std::optional<qint64> downMs;
    if (m_downSince)
        downMs = std::max<qint64>(0, m_downSince->msecsTo(now));
    const MacTerminalConnectionPhase from = std::exchange(m_phase, to);
    if (m_sink)
        m_sink({now.toUTC().toString(Qt::ISODate), connectionPhaseName(from),
                connectionPhaseName(to), downMs, reason});
}

} // namespace VaskelDesktop
