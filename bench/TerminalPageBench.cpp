// Measures the whole live terminal road (daemon attach stream, coordinator, output batcher,
// page calls, xterm.js) against a raw `tmux -C` client on the same output of the same pane.
// See README.md.

#include "DaemonFixture.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalPageWebView.h"

#include <TestSupport/EventLoopWait.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <algorithm>
#include <chrono>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace DaemonFixture;
using namespace VaskelDesktop;

#if defined(__SANITIZE_ADDRESS__)
// Runs each round twice on one shell pane, first through a control-mode client and then through a
// web view, and compares the throughput. Both paths send the same generated shell command and stop
// the clock when its end marker arrives, in the process output for one and in the page's buffer
// for the other. StallMeter samples the event loop during the page half only. Waiting goes through
// turnUntil, because output, timers and page answers are all delivered by that same loop.
extern "C" const char *__asan_default_options()
{
    // AddressSanitizer's runtime calls this hook at startup. The option turns off only the check
    // that the size passed to delete matches the allocation; other reports stay on.
    return "new_delete_type_mismatch=0";
}
#endif

namespace {

/// The longest time the event loop went without turning, sampled by a 2 ms timer.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(2);
        m_timer.callOnTimeout([this] {
            // restart returns the milliseconds since the previous tick and begins the next gap in
            // one call. An idle loop therefore reads about 2 ms, and a handler that blocks for 80
            // ms shows up as about 80.
            m_longest = std::max(m_longest, m_clock.restart());
        });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_timer.start();
    }
    qint64 stop()
    {
        // Only gaps closed by a tick count, since the callback is the one place that updates the
        // maximum.
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

/// Turns the event loop until `done` holds or `limit` passed, blocking in the event loop between
/// checks (QTest::qWaitFor's sleeps would hold up the page's messages).
bool turnUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    return TestSupport::waitInEventLoop(done, limit);
}

QString command(qint64 bytes, int lineLength, const QString &marker)
{
    // printf pads a 0 to the line length and yes adds a newline, so length 150 makes 151 bytes per
    // line. head cuts at the exact byte count: 100,000,000 bytes are 662,251 full lines and 99
    // bytes more, and the marker then follows on that unfinished line. The shell turns $((0+1))
    // into 1, so the echoed command line does not contain the finished marker and cannot end a
    // round early.
    return u"yes $(printf %0"_s + QString::number(lineLength) + u"d 0) | head -c "_s +
           QString::number(bytes) + u"; echo "_s + marker + u"-$((0+1))"_s;
}

/// Seconds from the command to its end marker in the page's xterm buffer.
std::optional<double> pageRound(const VaskelDaemon &daemon, const QString &pane, qint64 bytes,
                                int lineLength, int round, StallMeter &stalls, qint64 &stall)
{
    QWidget host;
    host.resize(1000, 600);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    MacRealTerminalWebView value;
    value.paneId = pane;
    bool ready = false;
    value.onState = [&](const MacRealTermState &state) {
        // Sticky, so a later state cannot take readiness back while the loop is waiting.
        ready = ready || state.as<MacRealTermState::Ready>();
        if (state.as<MacRealTermState::Failed>())
            QTextStream(stderr) << "page state: " << state.description() << Qt::endl;
    };
    MacRealTerminalCoordinator coordinator(value);
    coordinator.setTransportFactory(MacRealTerminalCoordinator::localTransportFactory(daemon.client()));
    std::unique_ptr<RawTerminalCaptureWebView> view = coordinator.makeView(value);
    // The layout makes the view a child of host while the unique_ptr still owns it. Because view
    // is declared after host, it is destroyed first and detaches itself; the reverse order would
    // delete it twice.
    layout->addWidget(view.get());
    host.show();
    coordinator.updateView(value);
    // Loading and attaching finish before the clock starts, so they are not part of the measured
    // time.
    if (!turnUntil([&] { return ready; }, 30s))
        return std::nullopt;

    const QString marker = u"page-end-"_s + QString::number(round);
    // Looks only at the last 60 buffer lines, from the bottom up, so a poll costs the same however
    // long the scrollback is. It tests the end of a line because output without a newline may
    // precede the marker.
    const QString probe = u"(() => { const b = window.__term.buffer.active; "
                          u"for (let y = b.length - 1; y >= Math.max(0, b.length - 60); --y) "
                          u"if (b.getLine(y).translateToString(true).endsWith('"_s +
                          marker + u"-1')) return true; return false; })()"_s;
    // Held by the page's answers too, which may come after this round is over.
    auto seen = std::make_shared<bool>(false);
    QElapsedTimer clock;
    stalls.start();
    clock.start();
    const auto sent = awaitResult(daemon.client().send(pane, command(bytes, lineLength, marker)));
    if (!sent || !*sent)
        return std::nullopt;
    QTimer poll;
    // The end is noticed at a poll, so the result can be late by about 20 ms plus the time the
    // page takes to answer.
    poll.setInterval(20);
    poll.callOnTimeout([&] {
        view->page()->runJavaScript(probe, [seen](const QVariant &found) {
            *seen = *seen || found.toBool();
        });
    });
    poll.start();
    const bool ended = turnUntil([&] { return *seen; }, 900s);
    const double seconds = clock.nsecsElapsed() / 1e9;
    poll.stop();
    stall = stalls.stop();
    // Done while the view still exists, since the view is destroyed when this function returns.
    coordinator.dismantleView();
    if (!ended)
        return std::nullopt;
    return seconds;
}

/// Seconds from the command to its end marker in a raw `tmux -C` client's output.
std::optional<double> rawRound(const VaskelDaemon &daemon, const QString &pane, qint64 bytes,
                               int lineLength, int round)
{
    QProcess tmux;
    tmux.setProcessEnvironment(daemon.environment());
    const QByteArray marker = "raw-end-" + QByteArray::number(round) + "-1";
    QByteArray tail;
    bool seen = false;
    QObject::connect(&tmux, &QProcess::readyReadStandardOutput, &tmux, [&] {
        // The marker has no byte tmux escapes, so it shows as it is in the %output lines.
        tail += tmux.readAllStandardOutput();
        // Control mode writes control bytes as octal text, so the line end arrives as a backslash
        // and digits, which the doubled backslashes match. The test runs before the tail is cut;
        // the 256 bytes kept let a marker split between two reads be found on the next one.
        seen = seen || tail.contains(marker + "\\015\\012");
        tail = tail.right(256);
    });
    tmux.start(u"tmux"_s, {u"-S"_s, daemon.tmuxSocketPath(), u"-C"_s, u"attach-session"_s,
                           u"-t"_s, pane});
    if (!tmux.waitForStarted(10000))
        return std::nullopt;
    QElapsedTimer clock;
    // Starts only once the client process is running, so launching it is not counted.
    clock.start();
    const auto sent = awaitResult(daemon.client().send(
        pane, command(bytes, lineLength, u"raw-end-"_s + QString::number(round))));
    if (!sent || !*sent)
        return std::nullopt;
    const bool ended = turnUntil([&] { return seen; }, 900s);
    const double seconds = clock.nsecsElapsed() / 1e9;
    // End of input tells the control client to exit; kill is the fallback after five seconds. The
    // time was taken before this, so shutdown does not count.
    tmux.closeWriteChannel();
    if (!tmux.waitForFinished(5000))
        tmux.kill();
    if (!ended)
        return std::nullopt;
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // An empty list gives 0, and an even count gives the upper middle value.
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    // Chromium refuses to run its sandbox as root, so it is turned off for that user, before the
    // web engine starts.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt requires this attribute to be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    installTerminalPageFactory();
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.addOption({u"bytes"_s, u"Output per round (default 100 MB)."_s, u"n"_s, u"100000000"_s});
    parser.addOption({u"line-length"_s, u"Characters per line (default 150)."_s, u"n"_s, u"150"_s});
    parser.addOption({u"rounds"_s, u"Rounds of each (default 3)."_s, u"n"_s, u"3"_s});
    parser.addHelpOption();
    parser.process(application);
    const qint64 bytes = parser.value(u"bytes"_s).toLongLong();
    const int lineLength = parser.value(u"line-length"_s).toInt();
    const int rounds = parser.value(u"rounds"_s).toInt();
    // Text that is not a number converts to 0, so it is rejected here too.
    if (bytes < 1 || lineLength < 1 || rounds < 1) {
        err << "bytes, line-length and rounds must be positive" << Qt::endl;
        return 2;
    }
    if (!VaskelDaemon::tmuxAvailable()) {
        err << "tmux is not on PATH" << Qt::endl;
        return 2;
    }

    VaskelDaemon daemon;
    if (const auto failure = daemon.start()) {
        err << "daemon: " << *failure << Qt::endl;
        return 1;
    }
    const auto spawned = awaitResult(daemon.client().spawnShell());
    // The outer optional is empty when no result came, the inner one when the result holds no
    // pane; both must be ruled out before the double dereference below.
    if (!spawned || !*spawned) {
        err << "spawn-shell failed" << Qt::endl;
        return 1;
    }
    const QString pane = **spawned;

    StallMeter stalls;
    std::vector<double> page;
    std::vector<double> raw;
    qint64 longestStall = 0;
    for (int round = 1; round <= rounds; ++round) {
        // The round number goes into both markers, so output left in the shared pane by an earlier
        // round cannot end this one.
        const std::optional<double> rawSeconds = rawRound(daemon, pane, bytes, lineLength, round);
        qint64 stall = 0;
        const std::optional<double> pageSeconds =
            pageRound(daemon, pane, bytes, lineLength, round, stalls, stall);
        if (!rawSeconds || !pageSeconds) {
            err << "round " << round << " did not end" << Qt::endl;
            return 1;
        }
        // Uses the requested byte count, without the echo and the marker: 100,000,000 bytes in 4 s
        // is about 23.8 MiB/s.
        raw.push_back(bytes / *rawSeconds / (1024.0 * 1024.0));
        page.push_back(bytes / *pageSeconds / (1024.0 * 1024.0));
        longestStall = std::max(longestStall, stall);
        out << "round " << round << ": raw tmux -C " << QString::number(*rawSeconds, 'f', 2)
            << " s, page " << QString::number(*pageSeconds, 'f', 2) << " s, longest stall "
            << stall << " ms" << Qt::endl;
    }
    const double rawMiB = median(raw);
    const double pageMiB = median(page);
    out << "raw tmux -C: " << QString::number(rawMiB, 'f', 1) << " MiB/s" << Qt::endl;
    out << "terminal page: " << QString::number(pageMiB, 'f', 1) << " MiB/s" << Qt::endl;
    out << "page / raw: " << QString::number(rawMiB > 0 ? pageMiB / rawMiB : 0, 'f', 2) << Qt::endl;
    out << "longest event-loop stall during page rounds: " << longestStall << " ms" << Qt::endl;
    return 0;
}
