#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

enum class MacTerminalConnectionPhase { Connected, Reconnecting, Offline };

/// "connected", "reconnecting", "offline".
QString connectionPhaseName(MacTerminalConnectionPhase phase);

/// One line of the connection transition log.
struct MacTerminalConnectionTransition
{
    /// UTC, whole seconds ("2025-03-01T08:05:09Z").
    QString ts;
    QString from;
    QString to;
    std::optional<qint64> downMs;
    std::optional<QString> reason;

    /// Keys in the order ts, from, to, downMs, reason; absent ones left out.
    QByteArray toJsonLine() const;
    bool operator==(const MacTerminalConnectionTransition &) const = default;
};

/// Follows the health of one terminal page's live stream: tells its owner when to show that
/// it is reconnecting (at once from the second attempt, after `kGraceDelay` for the first) and
/// appends every phase change, with how long the stream was down, to a JSON-lines log. Draws
/// nothing. Main thread only.
class MacTerminalConnectionBanner
{
public:
    using Clock = std::function<QDateTime()>;
    /// Schedules a callback after a delay; returns a token for `Cancel`.
    using Schedule = std::function<int(std::chrono::milliseconds delay, std::function<void()>)>;
    using Cancel = std::function<void(int token)>;
    /// Receives each transition (by default appended to `defaultLogPath()`).
    using Sink = std::function<void(const MacTerminalConnectionTransition &)>;

    static constexpr std::chrono::milliseconds kGraceDelay{3000};

    /// The real clock, event-loop timers on `context` and the log file.
    explicit MacTerminalConnectionBanner(QObject *context);
    MacTerminalConnectionBanner(Clock clock, Schedule schedule, Cancel cancel, Sink sink);
    ~MacTerminalConnectionBanner();

    MacTerminalConnectionBanner(const MacTerminalConnectionBanner &) = delete;
    MacTerminalConnectionBanner &operator=(const MacTerminalConnectionBanner &) = delete;

    /// Reconnect attempt `attempt` (1 for the first) began; `onShow` gets the attempt when the
    /// banner switches to reconnecting. True when it switched during this call.
    bool noteReconnecting(int attempt, std::function<void(int attempt)> onShow);
    /// The stream delivers again.
    void markConnected();
    /// The session is over, for `reason`.
    void markOffline(const QString &reason);

    MacTerminalConnectionPhase phase() const { return m_phase; }
    int attempt() const { return m_attempt; }
    std::optional<QDateTime> downSince() const { return m_downSince; }
    bool gracePending() const { return m_pending.has_value(); }

    /// "client-perf.jsonl" in the user's log folder ("$XDG_STATE_HOME/Nelvar/logs").
    static QString defaultLogPath();

private:
    void change(MacTerminalConnectionPhase to, const std::optional<QString> &reason,
                const QDateTime &now);
    void cancelPending();

    MacTerminalConnectionPhase m_phase = MacTerminalConnectionPhase::Connected;
    int m_attempt = 0;
    std::optional<QDateTime> m_downSince;
    std::optional<int> m_pending;
    Clock m_clock;
    Schedule m_schedule;
    Cancel m_cancel;
    Sink m_sink;
    std::shared_ptr<MacTerminalConnectionBanner *> m_self;
};

} // namespace VaskelDesktop
