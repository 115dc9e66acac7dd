#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace RelayClientCore {
class RelayByteStream;
class RelayClient;
class RelayLineCutter;
} // namespace RelayClientCore

namespace VaskelDesktop {

/// The processor and memory readout of the machine whose panes are viewed: this computer
/// sampled from /proc every 5 s, or a remote machine as the relay's pane-status stream reports
/// its daemon. Main thread only.
class TerminalHostUsage : public QObject
{
    Q_OBJECT

public:
    /// A reading stops being shown this long after it was made.
    static constexpr std::chrono::seconds kFreshFor{45};

    struct Reading
    {
        std::optional<qint64> daemonId;
        std::optional<qint64> hostCpuPct;
        std::optional<qint64> hostMemPct;
        /// When it was made or decoded.
        QDateTime stamp;

        /// `json` holding "daemonId", "hostCpuPct" and "hostMemPct" (each optional; other keys
        /// ignored), stamped `now`; none when it is not an object or a present key is not an
        /// integer.
        static std::optional<Reading> decode(QByteArrayView json, const QDateTime &now);
        /// "cpu N%", "mem M%" or both joined by " · "; a figure outside 0–100 is left out;
        /// none without either.
        std::optional<QString> label() const;
        /// Younger than `kFreshFor` at `now` (a stamp in the future counts as fresh).
        bool isFreshAt(const QDateTime &now) const;

        bool operator==(const Reading &) const = default;
    };

    /// The processor time counters of the aggregate "cpu" line of /proc/stat, in clock ticks.
    struct CpuTicks
    {
        quint64 total = 0;
        /// Idle and waiting for input or output.
        quint64 idle = 0;

        bool operator==(const CpuTicks &) const = default;
    };
    /// The counters of `procStat`; none when its first line is not the "cpu" sum of at least
    /// four counters.
    static std::optional<CpuTicks> cpuTicks(QByteArrayView procStat);
    /// The busy share between two samples, rounded; none when no time passed or a counter went
    /// back.
    static std::optional<qint64> cpuPercent(const CpuTicks &current, const CpuTicks &previous);
    /// (MemTotal − MemAvailable) / MemTotal of `meminfo`, rounded, at most 100; none without
    /// both or with MemTotal 0.
    static std::optional<qint64> memoryPercent(QByteArrayView meminfo);

    /// Reads the lines of the relay's pane-status stream and picks out the first data line of
    /// each "state-snapshot" event that belongs to one daemon.
    class SnapshotLines
    {
    public:
        explicit SnapshotLines(qint64 daemonId) : m_daemonId(daemonId) {}
        /// The reading `line` completes, stamped `now`; none for every other line.
        std::optional<Reading> feed(const QString &line, const QDateTime &now);

    private:
        qint64 m_daemonId;
        bool m_inSnapshot = false;
    };

    using Clock = std::function<QDateTime()>;
    struct Options
    {
        /// The relay the remote readings come from; without it a remote machine shows nothing.
        std::shared_ptr<RelayClientCore::RelayClient> relay = {};
        /// Where "stat" and "meminfo" are read.
        QString procRoot = QStringLiteral("/proc");
        Clock clock = {};
        std::chrono::milliseconds sampleInterval{5000};
        std::chrono::milliseconds retryDelay{5000};
    };

    explicit TerminalHostUsage(Options options, QObject *parent = nullptr);
    ~TerminalHostUsage() override;

    /// Starts afresh with an empty reading: this computer's sampler when `daemonId` is none,
    /// otherwise the relay stream for that daemon. Stops what ran before.
    void start(std::optional<qint64> daemonId);
    void stop();
    /// Whether a sampler or relay stream is still at work (a refused or signed-out stream
    /// stops for good until the next `start`).
    bool isRunning() const { return m_running; }

    const std::optional<Reading> &reading() const { return m_reading; }
    /// The label of the reading when it is fresh now; none otherwise.
    std::optional<QString> currentLabel() const;

signals:
    void readingChanged();

private:
    void setReading(std::optional<Reading> reading);
    void sampleThisComputer();
    void connectToRelay();
    void onRelayLines(const QList<QString> &lines);
    void retryLater();
    void endStream();
    QDateTime now() const;

    Options m_options;
    std::optional<qint64> m_daemonId;
    std::optional<Reading> m_reading;
    bool m_running = false;
    QTimer *m_sampleTimer = nullptr;
    QTimer *m_retryTimer = nullptr;
    std::optional<CpuTicks> m_previousTicks;
    std::unique_ptr<RelayClientCore::RelayByteStream> m_stream;
    std::unique_ptr<RelayClientCore::RelayLineCutter> m_cutter;
    std::optional<SnapshotLines> m_lines;
    std::optional<QString> m_streamToken;
};

} // namespace VaskelDesktop
