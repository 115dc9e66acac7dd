/*
 * Produces the load figures of one machine from one of two sources. Without a daemon id a
 * repeating timer samples the proc files; with one, the relay's bytes are cut into lines and
 * filtered down to that daemon's readings. Both paths end in setReading(), which emits only on a
 * change. The running flag decides whether an ended stream is retried, so a final stop has to
 * lower it. Age is checked when the label is asked for, so the reading of a stalled source expires
 * without a signal.
 */
#include "TerminalHostUsage.h"

#include <RelayClientCore/RelayByteStream.h>
#include <RelayClientCore/RelayClient.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// `part` of a whole, in percent rounded half away from zero.
qint64 roundedPercent(quint64 part, quint64 whole)
{
    // The whole must not be zero; both callers rule that out first. For example, 1 of 8 is 12.5
    // and gives 13.
    return qint64(std::llround(double(part) * 100.0 / double(whole)));
}

std::optional<QByteArray> readProcFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // /proc files report no size: read until the end.
    return file.readAll();
}

/// The integer of `value`; an error when it is present and not an integer.
bool readInteger(const QJsonValue &value, std::optional<qint64> &out)
{
    // A missing or null key succeeds and leaves `out` untouched, so one absent figure does not
    // reject the whole object.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isDouble())
        return false;
    // The limit lies just below 2^53, so each accepted integer is exact as a double and fits the
    // 64-bit result. 42.0 passes, 42.5 fails.
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > 9.0e15)
        return false;
    out = qint64(number);
    return true;
}

} // namespace

std::optional<TerminalHostUsage::Reading> TerminalHostUsage::Reading::decode(QByteArrayView json,
                                                                             const QDateTime &now)
{
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Reading reading;
    if (!readInteger(object.value("daemonId"_L1), reading.daemonId) ||
        !readInteger(object.value("hostCpuPct"_L1), reading.hostCpuPct) ||
        !readInteger(object.value("hostMemPct"_L1), reading.hostMemPct))
        return std::nullopt;
    reading.stamp = now;
    return reading;
}

std::optional<QString> TerminalHostUsage::Reading::label() const
{
    QStringList parts;
    const auto shown = [](const std::optional<qint64> &value) {
        return value && *value >= 0 && *value <= 100;
    };
    if (shown(hostCpuPct))
        parts.append(u"cpu %1%"_s.arg(*hostCpuPct));
    if (shown(hostMemPct))
        parts.append(u"mem %1%"_s.arg(*hostMemPct));
    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(u" \u00b7 "_s);
}

bool TerminalHostUsage::Reading::isFreshAt(const QDateTime &now) const
{
    // The comparison is strict: a stamp exactly 45 seconds old is already stale.
    return stamp.msecsTo(now) < std::chrono::milliseconds(kFreshFor).count();
}

std::optional<TerminalHostUsage::CpuTicks> TerminalHostUsage::cpuTicks(QByteArrayView procStat)
{
    // Text without a line feed is taken whole as the first line. simplified() collapses the
    // padding after "cpu", so the split yields no empty fields that would shift the counters.
    const qsizetype end = procStat.indexOf('\n');
    const QList<QByteArray> fields =
        procStat.first(end < 0 ? procStat.size() : end).toByteArray().simplified().split(' ');
    // The exact match turns away per-core lines such as "cpu0". Five fields are the label and the
    // counters up to idle.
    if (fields.size() < 5 || fields.first() != "cpu")
        return std::nullopt;
    CpuTicks ticks;
    // user nice system idle iowait irq softirq steal, then guest times already counted in
    // user and nice.
    for (qsizetype i = 1; i < fields.size() && i <= 8; ++i) {
        bool ok = false;
        const quint64 value = fields[i].toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        ticks.total += value;
        // For "cpu 10 0 20 60 10" the total is 100 and idle is 60 + 10 = 70.
        if (i == 4 || i == 5)
            ticks.idle += value;
    }
    return ticks;
}

std::optional<qint64> TerminalHostUsage::cpuPercent(const CpuTicks &current,
                                                    const CpuTicks &previous)
{
    // The counters are unsigned, so a step back has to be caught before subtracting or the
    // difference would wrap to a huge number.
    if (current.total <= previous.total || current.idle < previous.idle)
        return std::nullopt;
    const quint64 total = current.total - previous.total;
    // The cap keeps the busy part from wrapping below zero when idle grew more than the total.
    // From 100 total and 70 idle to 200 and 145, the load is (100 - 75) / 100, so 25 percent.
    const quint64 idle = std::min(current.idle - previous.idle, total);
    return roundedPercent(total - idle, total);
}

std::optional<qint64> TerminalHostUsage::memoryPercent(QByteArrayView meminfo)
{
    std::optional<quint64> total;
    std::optional<quint64> available;
    for (const QByteArray &line : meminfo.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray key = line.first(colon);
        if (key != "MemTotal" && key != "MemAvailable")
            continue;
        // "MemTotal:   16000 kB" is reduced to "16000" here. If the number of either key cannot be
        // read, the whole result is none.
        QByteArray value = line.mid(colon + 1).trimmed();
        if (value.endsWith(" kB"))
            value.chop(3);
        bool ok = false;
        const quint64 number = value.trimmed().toULongLong(&ok);
        if (!ok)
            return std::nullopt;
        (key == "MemTotal" ? total : available) = number;
    }
    if (!total || !available || *total == 0)
        return std::nullopt;
    // More available than total counts as nothing used instead of wrapping. With 16000 total and
    // 4000 available, 12000 are used, which gives 75.
    const quint64 used = *available >= *total ? 0 : *total - *available;
    return std::min<qint64>(roundedPercent(used, *total), 100);
}

// Works as a small state machine: an event line raises or lowers the flag by its name, a blank
// line ends the event, and data counts only while the flag is up. The flag lives across calls, so
// lines must be fed in stream order.
std::optional<TerminalHostUsage::Reading>
TerminalHostUsage::SnapshotLines::feed(const QString &line, const QDateTime &now)
{
    if (line.startsWith("event:"_L1)) {
        QStringView name = QStringView(line).mid(6);
        while (!name.isEmpty() && (name.front() == u' ' || name.front() == u'\t'))
            name = name.mid(1);
        while (!name.isEmpty() && (name.back() == u' ' || name.back() == u'\t'))
            name.chop(1);
        m_inSnapshot = name == "state-snapshot"_L1;
        return std::nullopt;
    }
    if (line.isEmpty()) {
        m_inSnapshot = false;
        return std::nullopt;
    }
    if (!line.startsWith("data:"_L1) || !m_inSnapshot)
        return std::nullopt;
    // Only the first data line of an event counts.
    m_inSnapshot = false;
    const auto reading = Reading::decode(line.mid(5).toUtf8(), now);
    // A reading without a daemon id compares unequal to any number, so it is dropped too.
    if (!reading || reading->daemonId != m_daemonId)
        return std::nullopt;
    return reading;
}

// Both timers are only prepared here. The retry timer is single-shot, so each lost stream leads to
// one new attempt.
TerminalHostUsage::TerminalHostUsage(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_sampleTimer(new QTimer(this)),
      m_retryTimer(new QTimer(this))
{
    m_sampleTimer->setInterval(m_options.sampleInterval);
    m_sampleTimer->setTimerType(Qt::PreciseTimer);
    connect(m_sampleTimer, &QTimer::timeout, this, &TerminalHostUsage::sampleThisComputer);
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(m_options.retryDelay);
    connect(m_retryTimer, &QTimer::timeout, this, &TerminalHostUsage::connectToRelay);
}

TerminalHostUsage::~TerminalHostUsage()
{
    endStream();
}

QDateTime TerminalHostUsage::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

void TerminalHostUsage::start(std::optional<qint64> daemonId)
{
    stop();
    m_daemonId = daemonId;
    m_running = true;
    // Cleared before the new source delivers, so the figures of the previous machine are not shown
    // for the new one.
    setReading(std::nullopt);
    if (!daemonId) {
        // Memory shows at once, processor load from the second sample on.
        const auto stat = readProcFile(m_options.procRoot + u"/stat"_s);
        m_previousTicks = stat ? cpuTicks(*stat) : std::nullopt;
        const auto meminfo = readProcFile(m_options.procRoot + u"/meminfo"_s);
        setReading(Reading{std::nullopt, std::nullopt,
                           meminfo ? memoryPercent(*meminfo) : std::nullopt, now()});
        m_sampleTimer->start();
        return;
    }
    connectToRelay();
}

void TerminalHostUsage::stop()
{
    // With the flag down, retryLater() and connectToRelay() do nothing until the next start().
    m_running = false;
    m_sampleTimer->stop();
    m_retryTimer->stop();
    endStream();
}

std::optional<QString> TerminalHostUsage::currentLabel() const
{
    if (!m_reading || !m_reading->isFreshAt(now()))
        return std::nullopt;
    return m_reading->label();
}

void TerminalHostUsage::setReading(std::optional<Reading> reading)
{
    // The comparison includes the stamp, so equal figures taken at a later time still replace the
    // reading and emit; that is what keeps it fresh.
    if (reading == m_reading)
        return;
    m_reading = std::move(reading);
    emit readingChanged();
}

void TerminalHostUsage::sampleThisComputer()
{
    const auto stat = readProcFile(m_options.procRoot + u"/stat"_s);
    const std::optional<CpuTicks> current = stat ? cpuTicks(*stat) : std::nullopt;
    std::optional<qint64> cpu;
    if (current && m_previousTicks)
        cpu = cpuPercent(*current, *m_previousTicks);
    // A failed read leaves this empty: the next good sample only refills it, and the load comes
    // back with the one after.
    m_previousTicks = current;
    const auto meminfo = readProcFile(m_options.procRoot + u"/meminfo"_s);
    setReading(Reading{std::nullopt, cpu, meminfo ? memoryPercent(*meminfo) : std::nullopt, now()});
}

void TerminalHostUsage::connectToRelay()
{
    if (!m_running || !m_daemonId)
        return;
    const std::optional<QString> token = m_options.relay ? m_options.relay->bearer() : std::nullopt;
    if (!token) {
        // Signed out: no stream until the next start.
        m_running = false;
        return;
    }
    // The token is kept for comparison with the current one at each reading. Line filter and
    // cutter are made anew, so no half line or open event of a lost stream carries over.
    m_streamToken = token;
    m_lines.emplace(*m_daemonId);
    m_cutter = std::make_unique<RelayClientCore::RelayLineCutter>();
    m_stream =
        m_options.relay->streamBytes(m_options.relay->makeRequest(u"/api/pane-status?all=1"_s));
    RelayClientCore::RelayByteStream *stream = m_stream.get();
    connect(stream, &RelayClientCore::RelayByteStream::opened, this,
            [this](const RelayClientCore::RelayReply &reply) {
                if (!reply.http || reply.status < 200 || reply.status > 299) {
                    // Refused: stopped for good, without a retry.
                    endStream();
                    m_running = false;
                }
            });
    connect(stream, &RelayClientCore::RelayByteStream::received, this,
            [this](const QByteArray &bytes) { onRelayLines(m_cutter->feed(bytes)); });
    connect(stream, &RelayClientCore::RelayByteStream::ended, this,
            [this](const RelayClientCore::RelayStreamEnd &) {
                // The last line goes through the same handling, which may itself end the stream. A
                // null m_stream after it therefore means there is nothing to clear or retry.
                if (const auto last = m_cutter->finish())
                    onRelayLines({*last});
                if (!m_stream)
                    return;
                // Closed or failed: clear and try again.
                m_stream.release()->deleteLater();
                setReading(std::nullopt);
                retryLater();
            });
}

void TerminalHostUsage::onRelayLines(const QList<QString> &lines)
{
    for (const QString &line : lines) {
        // setReading() emits, and a slot may stop this object in the middle of the list, so the
        // stream is checked again for each line.
        if (!m_stream || !m_lines)
            return;
        auto reading = m_lines->feed(line, now());
        if (!reading)
            continue;
        if (m_options.relay->bearer() != m_streamToken) {
            // Signed out or another account: keep the last reading and stop.
            endStream();
            m_running = false;
            return;
        }
        setReading(std::move(reading));
    }
}

void TerminalHostUsage::retryLater()
{
    if (m_running)
        m_retryTimer->start();
}

void TerminalHostUsage::endStream()
{
    if (!m_stream)
        return;
    m_stream->cancel();
    // Deletion is deferred because this can run inside a slot called by the stream's own signal.
    m_stream.release()->deleteLater();
}

} // namespace VaskelDesktop
