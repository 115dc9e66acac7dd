// Measures the daemon's "terminal-attach" stream against a raw `tmux -C` client of the same tmux
// server: the throughput of a pane writing heavy output, the round trip of single keystrokes
// echoed by `cat`, and a large paste typed in, beside `tmux load-buffer` and `paste-buffer` of
// the same bytes. Starts a daemon of its own in a temporary data home.

#include "DaemonFixture.h"

#include <BrivaneCore/TerminalProtocol.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <ControlPlaneCore/TerminalAttachRequest.h>
#include <ControlPlaneCore/TerminalAttachSession.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace ControlPlaneCore;
using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Protocol = BrivaneCore::TerminalProtocol;

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kColumns = 200;
constexpr qint64 kRows = 50;
constexpr int kWarmupKeys = 20;
constexpr double kThroughputTarget = 0.8;
constexpr double kRoundTripTargetMs = 5.0;
/// A paste through the attach may take at most this many times tmux's own paste.
constexpr double kPasteTarget = 2.0;

/// Runs the event loop until a condition holds. The condition is checked whenever `nudge` is
/// called, so a reader that calls it on every arrival wakes the waiter without polling delay.
class EventWait
{
public:
    bool until(std::function<bool()> check, std::chrono::milliseconds limit)
    {
        if (check())
            return true;
        QEventLoop loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        m_loop = &loop;
        m_check = std::move(check);
        loop.exec();
        m_loop = nullptr;
        return m_check();
    }

    void nudge()
    {
        if (m_loop && m_check())
            m_loop->quit();
    }

    /// As `until`, for a condition nothing reports: it is checked every `interval`.
    bool polling(std::function<bool()> check, std::chrono::milliseconds limit,
                 std::chrono::milliseconds interval)
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [this] { nudge(); });
        poll.start(interval);
        return until(std::move(check), limit);
    }

private:
    QEventLoop *m_loop = nullptr;
    std::function<bool()> m_check;
};

/// Output bytes seen by one reader: how many since `reset`, and when `marker` first showed.
class OutputMeter
{
public:
    void reset(QByteArray marker)
    {
        m_marker = std::move(marker);
        m_bytes = 0;
        m_tail.clear();
        m_seenAt.reset();
    }

    void take(QByteArrayView bytes)
    {
        m_bytes += bytes.size();
        if (m_seenAt || m_marker.isEmpty())
            return;
        // The marker may straddle two arrivals: the end of the last one is kept.
        const qsizetype keep = m_marker.size() - 1;
        m_tail += bytes.first(std::min(bytes.size(), keep));
        if (m_tail.contains(m_marker) || bytes.contains(m_marker)) {
            m_seenAt = Clock::now();
            return;
        }
        if (bytes.size() >= keep)
            m_tail = bytes.last(keep).toByteArray();
        else
            m_tail = m_tail.last(std::min(m_tail.size(), keep));
    }

    qint64 bytes() const { return m_bytes; }
    const std::optional<Clock::time_point> &seenAt() const { return m_seenAt; }

private:
    QByteArray m_marker;
    qint64 m_bytes = 0;
    QByteArray m_tail;
    std::optional<Clock::time_point> m_seenAt;
};

/// The console's attachment to the pane through the daemon, its output frames metered.
class AttachReader
{
public:
    static constexpr auto kName = "terminal-attach";

    AttachReader(const VaskelDaemon &, const ControlPlaneClient &client, const QString &paneId,
                 EventWait &wait)
        : m_wait(wait)
    {
        TerminalAttachRequest request;
        request.paneId = paneId;
        request.cols = kColumns;
        request.rows = kRows;
        request.mode = u"owned"_s;
        m_session = client.terminalAttach(request);
        m_reading = read(m_session, m_state, &m_wait);
    }

    ~AttachReader()
    {
        m_session->detach();
        m_wait.until([this] { return m_state->ended; }, 5s);
    }

    AttachReader(const AttachReader &) = delete;
    AttachReader &operator=(const AttachReader &) = delete;

    /// Waits for READY and the first screen.
    bool ready()
    {
        m_wait.until([this] { return m_state->frames >= 2 || m_state->ended; }, 10s);
        return m_state->frames >= 2 && !m_state->ended;
    }
    OutputMeter &meter() { return m_state->meter; }
    void typeKey(char key) { m_session->input(Protocol::encodeInput(QByteArray(1, key))); }
    /// Types `bytes` as input frames of up to `frameBytes` each.
    void type(const QByteArray &bytes, qsizetype frameBytes)
    {
        for (qsizetype start = 0; start < bytes.size(); start += frameBytes)
            m_session->input(Protocol::encodeInput(
                QByteArrayView(bytes).sliced(start, std::min(frameBytes, bytes.size() - start))));
    }

private:
    struct State
    {
        OutputMeter meter;
        int frames = 0;
        bool ended = false;
    };

    static QCoro::Task<> read(std::shared_ptr<TerminalAttachSession> session,
                              std::shared_ptr<State> state, EventWait *wait)
    {
        for (;;) {
            QCoro::Task<std::optional<ControlResult<TerminalAttachSession::Block>>> next =
                session->events().next();
            const std::optional<ControlResult<TerminalAttachSession::Block>> item = co_await next;
            if (!item || !*item) {
                state->ended = true;
                wait->nudge();
                co_return;
            }
            const QByteArray &frame = (*item)->bytes;
            ++state->frames;
            if (!frame.isEmpty() && quint8(frame.front()) == Protocol::Op::output)
                state->meter.take(QByteArrayView(frame).sliced(1));
            wait->nudge();
        }
    }

    EventWait &m_wait;
    std::shared_ptr<TerminalAttachSession> m_session;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QCoro::Task<> m_reading;
};

/// A raw `tmux -C` client attached to the pane's session on the daemon's tmux server: the
/// pane's "%output" lines unescaped and metered.
class RawReader
{
public:
    static constexpr auto kName = "raw tmux -C";

    RawReader(const VaskelDaemon &daemon, const ControlPlaneClient &, const QString &paneId,
              EventWait &wait)
        : m_wait(wait), m_paneId(paneId.toLatin1()), m_prefix("%output " + m_paneId + ' ')
    {
        m_process.setProcessEnvironment(daemon.environment());
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { readAvailable(); });
        QObject::connect(&m_process, &QProcess::finished, &m_process, [this] { m_wait.nudge(); });
        m_process.start(u"tmux"_s, {u"-S"_s, daemon.tmuxSocketPath(), u"-C"_s, u"attach-session"_s,
                                    u"-t"_s, paneId});
        command("refresh-client -C " + QByteArray::number(kColumns) + ',' +
                QByteArray::number(kRows));
    }

    ~RawReader()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    RawReader(const RawReader &) = delete;
    RawReader &operator=(const RawReader &) = delete;

    /// Waits for the attach's own block and that of the size command.
    bool ready()
    {
        m_wait.until([this] { return m_blocksEnded >= 2 || hasEnded(); }, 10s);
        return m_blocksEnded >= 2 && !hasEnded();
    }
    OutputMeter &meter() { return m_meter; }
    void typeKey(char key)
    {
        command("send-keys -t " + m_paneId + " -H " + QByteArray::number(quint8(key), 16));
    }

private:
    bool hasEnded() const { return m_process.state() == QProcess::NotRunning; }
    void command(const QByteArray &line) { m_process.write(line + '\n'); }

    void readAvailable()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype start = 0;
        for (qsizetype end; (end = m_buffer.indexOf('\n', start)) >= 0; start = end + 1)
            takeLine(QByteArrayView(m_buffer).sliced(start, end - start));
        m_buffer.remove(0, start);
        m_wait.nudge();
    }

    void takeLine(QByteArrayView line)
    {
        if (line.startsWith("%end ") || line.startsWith("%error "))
            ++m_blocksEnded;
        if (!line.startsWith(m_prefix))
            return;
        // tmux writes bytes below 32 and the backslash as a backslash and three octal digits.
        const QByteArrayView escaped = line.sliced(m_prefix.size());
        m_decoded.resize(0);
        for (qsizetype i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && isOctal(escaped.sliced(i + 1))) {
                m_decoded += char((escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 +
                                  (escaped[i + 3] - '0'));
                i += 3;
            } else {
                m_decoded += escaped[i];
            }
        }
        m_meter.take(m_decoded);
    }

    /// Whether `text` starts with three octal digits.
    static bool isOctal(QByteArrayView text)
    {
        return text.size() >= 3 && std::all_of(text.begin(), text.begin() + 3,
                                               [](char c) { return c >= '0' && c <= '7'; });
    }

    EventWait &m_wait;
    QByteArray m_paneId;
    QByteArray m_prefix;
    QProcess m_process;
    QByteArray m_buffer;
    QByteArray m_decoded;
    OutputMeter m_meter;
    int m_blocksEnded = 0;
};

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

/// The nearest-rank percentile.
double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

struct Settings
{
    qint64 bytes = 200 * 1024 * 1024;
    /// Characters per output line before its line end.
    int lineLength = 150;
    int rounds = 3;
    int keystrokes = 1000;
    qint64 pasteBytes = 1024 * 1024;
    /// Input frame size of the attach's paste; the whole paste in one frame by default.
    qint64 pasteFrameBytes = 1024 * 1024;
};

/// Text as a user pastes it, different in every round: lines of words with tabs, punctuation
/// and a few characters of more than one byte.
QByteArray pasteText(qint64 size, int round)
{
    static const QList<QByteArray> words{
        "return", "const",       "auto",         "{",  "}", "if",       "(x)",
        "value;", "caf\xc3\xa9", "\xe2\x9c\x93", "\t", "#", "\"text\"", "'$HOME'",
        "\\",     "a+b=c",       "~/src"};
    QRandomGenerator random{quint32(round)};
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words.at(random.bounded(int(words.size())));
        text += random.bounded(8) == 0 ? '\n' : ' ';
    }
    text.truncate(size);
    return text;
}

/// The steps of the benchmark, on one daemon and one shell pane. Every step opens a reader of
/// its own and closes it at its end, so only one client reads the pane at a time.
class Bench
{
public:
    Bench(VaskelDaemon &daemon, QString paneId, Settings settings, QTextStream &err)
        : m_daemon(daemon), m_client(daemon.client(60s)), m_pane(std::move(paneId)),
          m_settings(settings), m_err(err)
    {}

    /// Bytes per second of one round of heavy output read by `Reader`, and the bytes read.
    template <typename Reader> std::optional<std::pair<double, qint64>> throughput(int round)
    {
        Reader reader(m_daemon, m_client, m_pane, m_wait);
        if (!reader.ready())
            return fail(Reader::kName, u"did not attach"_s);
        reader.meter().reset("bench-end-" + QByteArray::number(round) + "\r\n");
        const Clock::time_point start = Clock::now();
        // Lines of zeros; the typed line holds no marker, only the output does.
        const QString command = u"yes $(printf %0"_s + QString::number(m_settings.lineLength) +
                                u"d 0) | head -c "_s + QString::number(m_settings.bytes) +
                                u"; echo bench-end-$(("_s + QString::number(round) + u"+0))"_s;
        if (!type(command))
            return std::nullopt;
        if (!m_wait.until([&reader] { return reader.meter().seenAt().has_value(); }, 600s))
            return fail(Reader::kName, u"the output did not end in time"_s);
        const qint64 bytes = reader.meter().bytes();
        return std::pair{double(bytes) / secondsBetween(start, *reader.meter().seenAt()), bytes};
    }

    /// Leaves the pane running `cat` on a raw terminal, so every key comes straight back.
    bool startEcho()
    {
        AttachReader reader(m_daemon, m_client, m_pane, m_wait);
        if (!reader.ready()) {
            fail(AttachReader::kName, u"did not attach"_s);
            return false;
        }
        reader.meter().reset("cat-ready-2");
        if (!type(u"stty raw -echo; echo cat-ready-$((1+1)); exec cat"_s))
            return false;
        if (!m_wait.until([&reader] { return reader.meter().seenAt().has_value(); }, 10s)) {
            fail(AttachReader::kName, u"cat did not start"_s);
            return false;
        }
        return true;
    }

    /// Milliseconds from typing each key through `Reader` to its echo coming back; empty on
    /// failure. The first keys warm up and are not counted.
    template <typename Reader> std::vector<double> roundTrips()
    {
        Reader reader(m_daemon, m_client, m_pane, m_wait);
        if (!reader.ready()) {
            fail(Reader::kName, u"did not attach"_s);
            return {};
        }
        std::vector<double> trips;
        for (int i = 0; i < kWarmupKeys + m_settings.keystrokes; ++i) {
            const char key = char('a' + i % 26);
            reader.meter().reset(QByteArray(1, key));
            const Clock::time_point start = Clock::now();
            reader.typeKey(key);
            if (!m_wait.until([&reader] { return reader.meter().seenAt().has_value(); }, 10s)) {
                fail(Reader::kName, u"a key was not echoed"_s);
                return {};
            }
            if (i >= kWarmupKeys)
                trips.push_back(secondsBetween(start, *reader.meter().seenAt()) * 1000);
        }
        return trips;
    }

    /// Spawns the pane pastes go to: a raw terminal (every byte passes) whose `cat` appends
    /// what arrives to `file`.
    bool startPasteSink(const QString &file)
    {
        const auto pane = awaitResult(m_client.spawnShell());
        if (!pane || !*pane) {
            fail("spawn-shell", u"no pane for the pastes"_s);
            return false;
        }
        m_pastePane = **pane;
        const auto sent = awaitResult(
            m_client.send(m_pastePane, u"stty raw -echo -iexten; exec cat > '"_s + file + u"'"_s),
            30s);
        if (!sent || !*sent || !(*sent)->ok) {
            fail("send", u"cat did not start"_s);
            return false;
        }
        // The shell runs stty before it becomes cat.
        const bool raw = m_wait.polling(
            [this] {
                const auto running = m_daemon.tmux({u"display-message"_s, u"-p"_s, u"-t"_s,
                                                    m_pastePane, u"#{pane_current_command}"_s});
                return running.value_or(QString()).trimmed() == u"cat"_s;
            },
            10s, 20ms);
        if (!raw)
            fail("paste", u"cat did not start"_s);
        return raw;
    }

    /// Seconds from handing `bytes` to the attach to the last of them in `file`, which then
    /// holds `total` bytes.
    std::optional<double> pasteThroughAttach(const QByteArray &bytes, const QString &file,
                                             qint64 total)
    {
        AttachReader reader(m_daemon, m_client, m_pastePane, m_wait);
        if (!reader.ready())
            return fail(AttachReader::kName, u"did not attach"_s);
        const Clock::time_point start = Clock::now();
        reader.type(bytes, m_settings.pasteFrameBytes);
        return arrived(file, total, start, AttachReader::kName);
    }

    /// The same through `tmux load-buffer` and `paste-buffer` (raw, unbracketed) in one tmux
    /// run, the bytes on its standard input.
    std::optional<double> pasteThroughTmux(const QByteArray &bytes, const QString &file,
                                           qint64 total)
    {
        QProcess tmux;
        tmux.setProcessEnvironment(m_daemon.environment());
        const Clock::time_point start = Clock::now();
        tmux.start(u"tmux"_s, {u"-S"_s, m_daemon.tmuxSocketPath(), u"load-buffer"_s, u"-b"_s,
                               u"bench-paste"_s, u"-"_s, u";"_s, u"paste-buffer"_s, u"-r"_s,
                               u"-d"_s, u"-b"_s, u"bench-paste"_s, u"-t"_s, m_pastePane});
        tmux.write(bytes);
        tmux.closeWriteChannel();
        const std::optional<double> seconds = arrived(file, total, start, "tmux paste-buffer");
        tmux.waitForFinished(10000);
        return seconds;
    }

private:
    std::optional<double> arrived(const QString &file, qint64 total, Clock::time_point start,
                                  const char *who)
    {
        std::optional<Clock::time_point> end;
        const bool done = m_wait.polling(
            [&] {
                if (QFileInfo(file).size() < total)
                    return false;
                end = Clock::now();
                return true;
            },
            120s, 1ms);
        if (!done)
            return fail(who, u"the paste did not arrive in time"_s);
        return secondsBetween(start, *end);
    }

    /// Types `text` and Enter into the pane through the daemon.
    bool type(const QString &text)
    {
        const auto sent = awaitResult(m_client.send(m_pane, text), 30s);
        if (sent && *sent && (*sent)->ok)
            return true;
        fail("send", sent && !*sent ? describe(sent->error()) : u"not accepted"_s);
        return false;
    }

    std::nullopt_t fail(const char *who, const QString &why)
    {
        m_err << who << ": " << why << Qt::endl;
        return std::nullopt;
    }

    VaskelDaemon &m_daemon;
    ControlPlaneClient m_client;
    QString m_pane;
    Settings m_settings;
    QTextStream &m_err;
    EventWait m_wait;
    QString m_pastePane;
};

std::optional<Settings> parseSettings(const QCoreApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Throughput and keystroke round trip of terminal-attach "
                                     u"against raw tmux control mode."_s);
    parser.addHelpOption();
    const QCommandLineOption bytes(u"bytes"_s, u"Output bytes of `yes` per round."_s, u"n"_s,
                                   QString::number(Settings{}.bytes));
    const QCommandLineOption line(u"line-length"_s, u"Characters per output line."_s, u"n"_s,
                                  QString::number(Settings{}.lineLength));
    const QCommandLineOption rounds(u"rounds"_s, u"Throughput rounds per reader."_s, u"n"_s,
                                    QString::number(Settings{}.rounds));
    const QCommandLineOption keys(u"keystrokes"_s, u"Keystrokes timed per reader."_s, u"n"_s,
                                  QString::number(Settings{}.keystrokes));
    const QCommandLineOption paste(u"paste-bytes"_s, u"Bytes of each paste round."_s, u"n"_s,
                                   QString::number(Settings{}.pasteBytes));
    const QCommandLineOption frame(u"paste-frame-bytes"_s,
                                   u"Input frame size of the attach's paste."_s, u"n"_s,
                                   QString::number(Settings{}.pasteFrameBytes));
    parser.addOptions({bytes, line, rounds, keys, paste, frame});
    parser.process(application);
    Settings settings;
    bool bytesOk = false;
    bool lineOk = false;
    bool roundsOk = false;
    bool keysOk = false;
    bool pasteOk = false;
    bool frameOk = false;
    settings.bytes = parser.value(bytes).toLongLong(&bytesOk);
    settings.lineLength = parser.value(line).toInt(&lineOk);
    settings.rounds = parser.value(rounds).toInt(&roundsOk);
    settings.keystrokes = parser.value(keys).toInt(&keysOk);
    settings.pasteBytes = parser.value(paste).toLongLong(&pasteOk);
    settings.pasteFrameBytes = parser.value(frame).toLongLong(&frameOk);
    if (!bytesOk || !lineOk || !roundsOk || !keysOk || !pasteOk || !frameOk || settings.bytes < 1 ||
        settings.lineLength < 1 || settings.rounds < 1 || settings.keystrokes < 1 ||
        settings.pasteBytes < 1 || settings.pasteFrameBytes < 1)
        return std::nullopt;
    return settings;
}

/// Throughput of both readers, rounds alternating; bytes per second, median of the rounds.
std::optional<std::pair<double, double>> measureThroughput(Bench &bench, const Settings &settings,
                                                           QTextStream &out)
{
    std::vector<double> raw;
    std::vector<double> attach;
    for (int round = 1; round <= settings.rounds; ++round) {
        const auto rawRound = bench.throughput<RawReader>(round * 2 - 1);
        const auto attachRound = bench.throughput<AttachReader>(round * 2);
        if (!rawRound || !attachRound)
            return std::nullopt;
        raw.push_back(rawRound->first);
        attach.push_back(attachRound->first);
        out << "  round " << round << ": raw " << rawRound->second << " bytes in "
            << QString::number(double(rawRound->second) / rawRound->first, 'f', 2) << " s, attach "
            << attachRound->second << " bytes in "
            << QString::number(double(attachRound->second) / attachRound->first, 'f', 2) << " s"
            << Qt::endl;
    }
    return std::pair{median(raw), median(attach)};
}

/// Seconds of a paste, median of the rounds: tmux's own, then the attach's, rounds
/// alternating. Every round appends to one file, which must end as every round's bytes in order.
std::optional<std::pair<double, double>> measurePaste(Bench &bench, const Settings &settings,
                                                      QTextStream &out, QTextStream &err)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(u"pasted"_s);
    if (!folder.isValid() || !bench.startPasteSink(file))
        return std::nullopt;
    std::vector<double> tmux;
    std::vector<double> attach;
    QByteArray expected;
    for (int round = 1; round <= settings.rounds; ++round) {
        const QByteArray first = pasteText(settings.pasteBytes, round * 2 - 1);
        expected += first;
        const auto tmuxRound = bench.pasteThroughTmux(first, file, expected.size());
        const QByteArray second = pasteText(settings.pasteBytes, round * 2);
        expected += second;
        const auto attachRound =
            tmuxRound ? bench.pasteThroughAttach(second, file, expected.size()) : std::nullopt;
        if (!tmuxRound || !attachRound)
            return std::nullopt;
        tmux.push_back(*tmuxRound);
        attach.push_back(*attachRound);
        out << "  round " << round << ": tmux " << QString::number(*tmuxRound, 'f', 3)
            << " s, attach " << QString::number(*attachRound, 'f', 3) << " s" << Qt::endl;
    }
    QFile pasted(file);
    if (!pasted.open(QIODevice::ReadOnly) || pasted.readAll() != expected) {
        err << "paste: the bytes that arrived differ from the bytes pasted" << Qt::endl;
        return std::nullopt;
    }
    out << "  all " << expected.size() << " bytes arrived, in order" << Qt::endl;
    return std::pair{median(tmux), median(attach)};
}

QString figure(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    const std::optional<Settings> settings = parseSettings(application);
    if (!settings) {
        err << "vaskel-attach-bench: every option takes a positive number" << Qt::endl;
        return 2;
    }
    if (!VaskelDaemon::tmuxAvailable()) {
        err << "vaskel-attach-bench: tmux is not on PATH" << Qt::endl;
        return 2;
    }

    VaskelDaemon daemon;
    if (const std::optional<QString> failure = daemon.start()) {
        err << "vaskel-attach-bench: " << *failure << Qt::endl;
        return 2;
    }
    const auto pane = awaitResult(daemon.client().spawnShell());
    if (!pane || !*pane) {
        err << "vaskel-attach-bench: spawn-shell failed" << Qt::endl;
        return 2;
    }
    Bench bench(daemon, **pane, *settings, err);

    out << "Throughput: " << settings->bytes << " bytes of `yes` in lines of "
        << settings->lineLength << " characters per round, " << settings->rounds
        << " rounds per reader" << Qt::endl;
    const auto rates = measureThroughput(bench, *settings, out);
    if (!rates)
        return 2;
    out << "Paste: " << settings->pasteBytes << " bytes per round into cat on a raw terminal, "
        << settings->rounds << " rounds per way, attach frames of up to "
        << settings->pasteFrameBytes << " bytes" << Qt::endl;
    const auto pastes = measurePaste(bench, *settings, out, err);
    if (!pastes || !bench.startEcho())
        return 2;
    out << "Keystroke round trip: " << settings->keystrokes << " keys per reader, echoed by cat"
        << Qt::endl;
    const std::vector<double> attachTrips = bench.roundTrips<AttachReader>();
    const std::vector<double> rawTrips = bench.roundTrips<RawReader>();
    if (attachTrips.empty() || rawTrips.empty())
        return 2;

    const double ratio = rates->second / rates->first;
    const bool throughputMet = ratio >= kThroughputTarget;
    const bool roundTripMet = median(attachTrips) < kRoundTripTargetMs;
    const double pasteRatio = pastes->second / pastes->first;
    const bool pasteMet = pasteRatio <= kPasteTarget;
    constexpr double kMiB = 1024 * 1024;
    out << Qt::endl
        << u"%1 %2 %3 %4"_s.arg(u"reader"_s, -16)
               .arg(u"MiB/s"_s, 10)
               .arg(u"median ms"_s, 10)
               .arg(u"p99 ms"_s, 10)
        << Qt::endl;
    out << u"%1 %2 %3 %4"_s.arg(QString::fromLatin1(RawReader::kName), -16)
               .arg(figure(rates->first / kMiB, 1), 10)
               .arg(figure(median(rawTrips), 3), 10)
               .arg(figure(percentile(rawTrips, 0.99), 3), 10)
        << Qt::endl;
    out << u"%1 %2 %3 %4"_s.arg(QString::fromLatin1(AttachReader::kName), -16)
               .arg(figure(rates->second / kMiB, 1), 10)
               .arg(figure(median(attachTrips), 3), 10)
               .arg(figure(percentile(attachTrips, 0.99), 3), 10)
        << Qt::endl
        << Qt::endl;
    out << "throughput ratio " << figure(ratio, 2) << " (target >= " << kThroughputTarget
        << "): " << (throughputMet ? "met" : "MISSED") << Qt::endl;
    out << "attach median round trip " << figure(median(attachTrips), 3) << " ms (target < "
        << kRoundTripTargetMs << " ms): " << (roundTripMet ? "met" : "MISSED") << Qt::endl;
    const double pasteMiB = double(settings->pasteBytes) / kMiB;
    out << "paste of " << settings->pasteBytes << " bytes: tmux paste-buffer "
        << figure(pastes->first, 3) << " s (" << figure(pasteMiB / pastes->first, 1)
        << " MiB/s), attach " << figure(pastes->second, 3) << " s ("
        << figure(pasteMiB / pastes->second, 1) << " MiB/s)" << Qt::endl;
    out << "paste time ratio " << figure(pasteRatio, 2) << " (target <= " << kPasteTarget
        << "): " << (pasteMet ? "met" : "MISSED") << Qt::endl;
    return throughputMet && roundTripMet && pasteMet ? 0 : 1;
}
