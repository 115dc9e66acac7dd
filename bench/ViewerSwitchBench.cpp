// Switching panes in the terminal viewer window: the next-pane key to the new pane's first
// readable frame, with 200 panes listed in several crews against 2 panes listed, in one run:
// two daemons and two windows built up front, their switches in alternating blocks.
// See README.md.

#include "CrewFixture.h"
#include "DaemonFixture.h"
#include "TerminalViewerFixture.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/TerminalPageWebView.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalViewerWindow.h"

#include <BrivaneCore/TerminalOpenSample.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TestSupport/EventLoopWait.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <time.h>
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

constexpr auto kWait = 60s;
// The daemon's largest crew: a manager and this many workers.
constexpr int kMaxWorkers = 11;

double monotonicMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

using TerminalViewerFixture::Viewer;

/// The daemon's open log: each sampled open's first readable frame, as the console reported it.
class OpenLog
{
public:
    explicit OpenLog(const VaskelDaemon &daemon)
        : m_path(daemon.dataHome() + u"/logs/terminal-open.jsonl"_s)
    {}

    /// The monotonic time of the first readable frame of `paneId` after `since`, once logged.
    std::optional<double> firstReadable(const QString &paneId, double since)
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        file.seek(m_offset);
        while (!file.atEnd()) {
            const QByteArray line = file.readLine();
            if (!line.endsWith('\n'))
                break; // still being written
            m_offset += line.size();
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value("event"_L1).toString() != u"first-readable"_s)
                continue;
            const double at = event.value("clientFirstReadableFrameMonotonicMs"_L1).toDouble();
            if (event.value("paneId"_L1).toString() == paneId && at >= since)
                return at;
        }
        return std::nullopt;
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
    qint64 m_offset = 0;
};


/// The CPU time the calling thread has used.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

/// The value below which `fraction` of `values` lie.
double quantile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(double(values.size()) * fraction)));
}

/// One configuration: a daemon with `listed` panes and its viewer window, shown only while its
/// switches run (a hidden window stops its model and lets go of the keys).
struct Setup
{
    Setup(QString name, int listed) : name(std::move(name)), listed(listed) {}

    QString name;
    int listed = 0;
    std::unique_ptr<VaskelDaemon> daemon = std::make_unique<VaskelDaemon>();
    std::unique_ptr<Viewer> viewer;
    std::unique_ptr<OpenLog> log;
    /// Key press to first readable frame, per switch.
    std::vector<double> times;
    /// The main thread's CPU time from the key press to that frame, per switch.
    std::vector<double> cpu;
};

/// A daemon with fake agents that show one line, so each pane has a readable first frame, and
/// two shells.
bool startDaemon(VaskelDaemon &daemon, QTextStream &err)
{
    QFile agent(daemon.folderPath() + u"/agents/claude"_s);
    if (!CrewFixture::prepare(daemon) || !agent.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        agent.write("#!/bin/sh\necho 'agent ready'\nwhile read -r line; do :; done\n") < 0) {
        err << "cannot prepare the fake agents" << Qt::endl;
        return false;
    }
    agent.close();
    if (const auto failure = daemon.start()) {
        err << "daemon: " << *failure << Qt::endl;
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        const auto spawned = awaitResult(daemon.client().spawnShell());
        if (!spawned || !*spawned) {
            err << "spawn-shell failed" << Qt::endl;
            return false;
        }
    }
    return true;
}

/// Crews of a manager and workers up to `panes` panes in all besides the two shells, in the
/// fewest crews that hold them, as evenly as they go.
bool createCrews(VaskelDaemon &daemon, int panes, QTextStream &err)
{
    const int inCrews = panes - 2;
    const int perCrew = 1 + kMaxWorkers;
    const int crews = (inCrews + perCrew - 1) / perCrew;
    for (int crew = 0; crew < crews; ++crew) {
        const int size = inCrews / crews + (crew < inCrews % crews ? 1 : 0) - 1;
        const CrewFixture::Run created = CrewFixture::vaskel(
            daemon, {u"crew"_s, u"create"_s, u"--project"_s, u"bench-%1"_s.arg(crew + 1),
                     u"--size"_s, QString::number(size), u"--agent"_s, u"claude"_s, u"--model"_s,
                     u"opus"_s});
        if (created.exitCode != 0) {
            err << "crew create: " << created.err << Qt::endl;
            return false;
        }
    }
    return true;
}

/// Shows the setup's window (building it the first time) and waits until every pane is listed
/// and the selected one is live (the first time, with its first readable frame drawn).
bool bringUp(Setup &setup, QTextStream &err)
{
    const double shown = monotonicMs();
    const bool first = !setup.viewer;
    if (first) {
        setup.viewer = std::make_unique<Viewer>(*setup.daemon);
        setup.log = std::make_unique<OpenLog>(*setup.daemon);
    } else {
        setup.viewer->top.show();
    }
    Viewer &viewer = *setup.viewer;
    viewer.top.raise();
    viewer.top.activateWindow();
    // Every wait blocks in the event loop instead of sleeping as QTest::qWaitFor does: the web
    // engine loads each page through this thread, and those sleeps would hold every load up.
    if (!TestSupport::waitInEventLoop(
            [&] { return viewer.model().paneList().orderedPaneIds().size() == setup.listed; },
            kWait)) {
        err << setup.name << ": the viewer listed "
            << viewer.model().paneList().orderedPaneIds().size() << " panes, not "
            << setup.listed << Qt::endl;
        return false;
    }
    if (!TestSupport::waitInEventLoop(
            [&] {
                return viewer.model().selectedPaneId() &&
                       viewer.window->surfaceHost()->takesInput();
            },
            kWait)) {
        err << setup.name << ": no pane came live" << Qt::endl;
        return false;
    }
    // A window shown again keeps its terminal; a new one waits for its first frame.
    std::optional<double> drawn;
    if (first && !TestSupport::waitInEventLoop(
                     [&] {
                         if (!drawn)
                             drawn = setup.log->firstReadable(*viewer.model().selectedPaneId(),
                                                              shown);
                         return drawn.has_value();
                     },
                     kWait)) {
        err << setup.name << ": no first readable frame of the first pane" << Qt::endl;
        return false;
    }
    // The viewer takes its keys only from the active window's focus.
    if (!TestSupport::waitInEventLoop([&] { return viewer.top.isActiveWindow(); }, kWait)) {
        err << setup.name << ": the window did not become active" << Qt::endl;
        return false;
    }
    return true;
}

/// Presses the next-pane key `switches` times with the terminal focused; each time, the time
/// from the press to the newly selected pane's first readable frame. False when one never came.
bool switchBlock(Setup &setup, int switches, QTextStream &err)
{
    Viewer &viewer = *setup.viewer;
    OpenLog &log = *setup.log;
    for (int i = 0; i < switches; ++i) {
        const std::optional<QString> before = viewer.model().selectedPaneId();
        viewer.window->surfaceHost()->focusTerminal();
        QWidget *target = viewer.top.focusWidget();
        if (!target)
            target = viewer.window->surfaceHost();
        const double cpuBefore = threadCpuMs();
        const double pressed = monotonicMs();
        QTest::keyClick(target, Qt::Key_PageDown, Qt::ControlModifier);
        std::optional<double> readable;
        const bool came = TestSupport::waitInEventLoop(
            [&] {
                const std::optional<QString> now = viewer.model().selectedPaneId();
                if (!now || now == before)
                    return false;
                readable = log.firstReadable(*now, pressed);
                return readable.has_value();
            },
            kWait);
        if (!came) {
            err << setup.name << ", switch " << setup.times.size() + 1
                << ": no first readable frame of "
                << viewer.model().selectedPaneId().value_or(u"no pane"_s) << " in " << log.path()
                << Qt::endl;
            return false;
        }
        setup.cpu.push_back(threadCpuMs() - cpuBefore);
        setup.times.push_back(*readable - pressed);
    }
    return true;
}

void report(QTextStream &out, const Setup &setup, int width)
{
    const QString label = u"%1 panes listed:"_s.arg(setup.listed).leftJustified(width);
    out << "  " << label << " median " << QString::number(median(setup.times), 'f', 1)
        << " ms, quartiles " << QString::number(quantile(setup.times, 0.25), 'f', 1) << " – "
        << QString::number(quantile(setup.times, 0.75), 'f', 1) << " ms; main thread "
        << QString::number(median(setup.cpu), 'f', 1) << " ms CPU per switch (median)"
        << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    installTerminalPageFactory();
    installLiveTerminalSurfaces();
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.addOption({u"switches"_s, u"Switches of each configuration (default 100)."_s, u"n"_s,
                      u"100"_s});
    parser.addOption({u"panes"_s, u"Panes of the large configuration (default 200)."_s, u"n"_s,
                      u"200"_s});
    parser.addOption({u"block"_s, u"Switches in a row before the other window's turn (default 10)."_s,
                      u"n"_s, u"10"_s});
    parser.addHelpOption();
    parser.process(application);
    const int switches = parser.value(u"switches"_s).toInt();
    const int panes = parser.value(u"panes"_s).toInt();
    const int block = parser.value(u"block"_s).toInt();
    if (switches < 1 || block < 1 || panes < 4) {
        err << "switches and block must be positive and panes at least 4" << Qt::endl;
        return 2;
    }
    if (!VaskelDaemon::tmuxAvailable()) {
        err << "tmux is not on PATH" << Qt::endl;
        return 2;
    }
    // Every open is sampled, so each switch logs its first readable frame.
    BrivaneCore::TerminalOpenSample::setDrawForTesting([](int) { return 0; });

    Setup few(u"few"_s, 2);
    Setup many(u"many"_s, panes);
    if (!startDaemon(*few.daemon, err) || !startDaemon(*many.daemon, err) ||
        !createCrews(*many.daemon, panes, err))
        return 1;
    for (Setup *setup : {&few, &many}) {
        if (!bringUp(*setup, err))
            return 1;
        setup->viewer->top.hide();
    }

    // Blocks alternate few, many, many, few, …, so drift in the machine's load and anything
    // that changes over the run reach both alike.
    for (int pair = 0; int(few.times.size()) < switches; ++pair) {
        const int count = std::min(block, switches - int(few.times.size()));
        for (Setup *setup : pair % 2 == 0 ? std::array{&few, &many} : std::array{&many, &few}) {
            if (!bringUp(*setup, err))
                return 1;
            // On the monotonic clock, for matching a profile's samples to the blocks.
            const double from = monotonicMs();
            if (!switchBlock(*setup, count, err))
                return 1;
            err << setup->name << " block: " << QString::number(from / 1e3, 'f', 3) << " – "
                << QString::number(monotonicMs() / 1e3, 'f', 3) << " s" << Qt::endl;
            setup->viewer->top.hide();
        }
    }

    const double fewMs = median(few.times);
    const double manyMs = median(many.times);
    const int width = int(QString::number(panes).size()) + 14;
    out << "next pane to first readable frame, " << switches << " switches each, in blocks of "
        << block << " alternating" << Qt::endl;
    report(out, few, width);
    report(out, many, width);
    out << "  ratio " << QString::number(fewMs > 0 ? manyMs / fewMs : 0, 'f', 2)
        << " (target at most 1.25)" << Qt::endl;
    return 0;
}
