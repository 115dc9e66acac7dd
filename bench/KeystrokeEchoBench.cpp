// Keystroke-to-echo latency of the live terminal: a key event on the page view's focus proxy,
// through the coordinator, the daemon and tmux to `cat` on a raw tty, back until the echoed
// character is in the page's xterm buffer; beside it, `send-keys -H` on a raw `tmux -C` client
// until its %output line. See README.md.

#include "DaemonFixture.h"

#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalPageWebView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPointer>
#include <QTextStream>
#include <QTimer>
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
extern "C" const char *__asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

namespace {

constexpr int kLetters = 26;

/// Turns the event loop without pause until `done` holds or `limit` passed (QTest::qWaitFor
/// sleeps 10 ms between its checks, too coarse for these figures).
bool turnUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer check;
    check.setInterval(0);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.start(limit);
    check.start();
    loop.exec();
    return done();
}

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures
{
    double median = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {};
    const auto at = [&](double q) {
        return samples.at(std::min(samples.size() - 1, size_t(q * double(samples.size()))));
    };
    return {at(0.5), at(0.99)};
}

/// Milliseconds per keystroke through a raw `tmux -C` client: `send-keys -H` until the byte
/// comes back in a %output line of the pane.
std::optional<std::vector<double>> rawSamples(const VaskelDaemon &daemon, const QString &pane,
                                              int count)
{
    QProcess tmux;
    tmux.setProcessEnvironment(daemon.environment());
    QByteArray pending;
    int echoed = 0;
    const QByteArray prefix = "%output " + pane.toLatin1() + ' ';
    QObject::connect(&tmux, &QProcess::readyReadStandardOutput, &tmux, [&] {
        pending += tmux.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith(prefix))
                echoed += int(line.size() - prefix.size() - (line.endsWith('\r') ? 1 : 0));
        }
    });
    tmux.start(u"tmux"_s,
               {u"-S"_s, daemon.tmuxSocketPath(), u"-C"_s, u"attach-session"_s, u"-t"_s, pane});
    if (!tmux.waitForStarted(10000))
        return std::nullopt;
    std::vector<double> samples;
    QElapsedTimer clock;
    for (int i = 0; i < count; ++i) {
        const int before = echoed;
        const QByteArray hex = QByteArray::number('a' + i % kLetters, 16);
        clock.start();
        tmux.write("send-keys -t " + pane.toLatin1() + " -H " + hex + '\n');
        if (!turnUntil([&] { return echoed > before; }, 10s))
            return std::nullopt;
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    tmux.closeWriteChannel();
    if (!tmux.waitForFinished(5000))
        tmux.kill();
    return samples;
}

/// Milliseconds per keystroke through the live terminal: a key press on the focus proxy until
/// the page's cursor has moved past the echoed character.
std::optional<std::vector<double>> pageSamples(const VaskelDaemon &daemon, const QString &pane,
                                               int count)
{
    QWidget host;
    host.resize(1000, 600);
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    MacRealTerminalWebView value;
    value.paneId = pane;
    value.expandWidth = true;
    bool ready = false;
    value.onState = [&](const MacRealTermState &state) {
        ready = ready || state.as<MacRealTermState::Ready>();
    };
    MacRealTerminalCoordinator coordinator(value);
    coordinator.setTransportFactory(
        MacRealTerminalCoordinator::localTransportFactory(daemon.client()));
    std::unique_ptr<RawTerminalCaptureWebView> view = coordinator.makeView(value);
    layout->addWidget(view.get());
    host.show();
    coordinator.updateView(value);
    if (!turnUntil([&] { return ready && coordinator.attachmentInputReady(); }, 30s)) {
        QTextStream(stderr) << "the page did not attach" << Qt::endl;
        return std::nullopt;
    }

    // The page's count of characters written so far, read by each probe.
    view->page()->runJavaScript(u"window.__benchEchoed = 0; window.__term.onWriteParsed(() => "
                                u"{ window.__benchEchoed = window.__term.buffer.active.cursorX + "
                                u"window.__term.buffer.active.cursorY * window.__term.cols; });"_s);
    // One probe in flight at a time: each answer asks again at once, until probing stops.
    auto echoed = std::make_shared<qint64>(-1);
    auto probing = std::make_shared<bool>(true);
    auto probeHolder = std::make_shared<std::function<void()>>();
    const QPointer<QWebEnginePage> page = view->page();
    *probeHolder = [echoed, probing, page, next = std::weak_ptr(probeHolder)] {
        if (!page || !*probing)
            return;
        page->runJavaScript(u"window.__benchEchoed"_s, [echoed, next](const QVariant &value) {
            *echoed = value.toLongLong();
            if (const auto again = next.lock())
                (*again)();
        });
    };
    const auto probe = [probeHolder] { (*probeHolder)(); };
    probe();
    if (!turnUntil([&] { return *echoed >= 0; }, 10s)) {
        QTextStream(stderr) << "the page did not answer" << Qt::endl;
        return std::nullopt;
    }

    std::vector<double> samples;
    QElapsedTimer clock;
    qint64 at = monotonicMs();
    for (int i = 0; i < count; ++i) {
        const qint64 before = *echoed;
        const QChar letter(u'a' + i % kLetters);
        at += 40; // event times apart, so no press looks like a doubled one
        QKeyEvent down(QEvent::KeyPress, Qt::Key_A + i % kLetters, Qt::NoModifier, letter);
        down.setTimestamp(ulong(at));
        clock.start();
        QApplication::sendEvent(view->focusProxy(), &down);
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_A + i % kLetters, Qt::NoModifier, letter);
        QApplication::sendEvent(view->focusProxy(), &up);
        if (!turnUntil([&] { return *echoed != before; }, 10s)) {
            QTextStream(stderr) << "keystroke " << i << " did not come back" << Qt::endl;
            return std::nullopt;
        }
        samples.push_back(clock.nsecsElapsed() / 1e6);
    }
    *probing = false;
    coordinator.dismantleView();
    return samples;
}

} // namespace

int main(int argc, char *argv[])
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    installTerminalPageFactory();
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.addOption(
        {u"keys"_s, u"Measured keystrokes of each (default 300)."_s, u"n"_s, u"300"_s});
    parser.addOption(
        {u"warmup"_s, u"Keystrokes before measuring (default 30)."_s, u"n"_s, u"30"_s});
    parser.addHelpOption();
    parser.process(application);
    const int keys = parser.value(u"keys"_s).toInt();
    const int warmup = parser.value(u"warmup"_s).toInt();
    if (keys < 1 || warmup < 0) {
        err << "keys must be positive and warmup not negative" << Qt::endl;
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
    if (!spawned || !*spawned) {
        err << "spawn-shell failed" << Qt::endl;
        return 1;
    }
    const QString pane = **spawned;
    // `cat` on a raw tty: every byte typed comes straight back as output.
    const auto sent = awaitResult(daemon.client().send(pane, u"stty raw -echo; cat"_s));
    if (!sent || !*sent ||
        !turnUntil(
            [&] {
                return daemon
                           .tmux({u"display-message"_s, u"-p"_s, u"-t"_s, pane,
                                  u"#{pane_current_command}"_s})
                           .value_or(QString())
                           .trimmed() == u"cat"_s;
            },
            10s)) {
        err << "cat did not start" << Qt::endl;
        return 1;
    }

    err << "measuring raw tmux" << Qt::endl;
    const auto raw = rawSamples(daemon, pane, warmup + keys);
    if (!raw) {
        err << "a keystroke did not come back through raw tmux" << Qt::endl;
        return 1;
    }
    err << "measuring the page" << Qt::endl;
    const auto page = pageSamples(daemon, pane, warmup + keys);
    if (!page) {
        err << "a keystroke did not come back through the page" << Qt::endl;
        return 1;
    }
    const Figures rawFigures = figuresOf({raw->begin() + warmup, raw->end()});
    const Figures pageFigures = figuresOf({page->begin() + warmup, page->end()});
    const auto ms = [](double value) { return QString::number(value, 'f', 2); };
    out << "raw tmux -C send-keys -H -> %output: median " << ms(rawFigures.median) << " ms, p99 "
        << ms(rawFigures.p99) << " ms" << Qt::endl;
    out << "key event -> page: median " << ms(pageFigures.median) << " ms, p99 "
        << ms(pageFigures.p99) << " ms" << Qt::endl;
    const double target = 2 * rawFigures.median + 5;
    out << "target median <= 2 x raw + 5 ms = " << ms(target)
        << " ms: " << (pageFigures.median <= target ? "met" : "missed") << Qt::endl;
    return 0;
}
