// Switching panes in the terminal viewer window: the next-pane key to the new pane's first
// readable frame, with 200 panes listed in several crews against 2 panes listed, in one run.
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

private:
public:
    const QString &path() const { return m_path; }

private:
    QString m_path;
    qint64 m_offset = 0;
};

/// Presses the next-pane key `switches` times with the terminal focused; each time, the time
/// from the press to the selected pane's first readable frame, or nothing when one never came.
std::optional<std::vector<double>> switchRound(VaskelDaemon &daemon, int listed, int switches,
                                               QTextStream &err)
{
    Viewer viewer(daemon);
    // Every wait blocks in the event loop instead of sleeping as QTest::qWaitFor does: the web
    // engine loads each page through this thread, and those sleeps would hold every load up.
    if (!TestSupport::waitInEventLoop(
            [&] { return viewer.model().paneList().orderedPaneIds().size() == listed; }, kWait)) {
        err << "the viewer listed " << viewer.model().paneList().orderedPaneIds().size()
            << " panes, not " << listed << Qt::endl;
        return std::nullopt;
    }
    if (!TestSupport::waitInEventLoop(
            [&] {
                return viewer.model().selectedPaneId() && viewer.window->surfaceHost()->takesInput();
            },
            kWait)) {
        err << "no pane came live" << Qt::endl;
        return std::nullopt;
    }
    OpenLog log(daemon);
    (void)log.firstReadable(QString(), monotonicMs()); // skips what is logged so far
    std::vector<double> times;
    for (int i = 0; i < switches; ++i) {
        const std::optional<QString> before = viewer.model().selectedPaneId();
        viewer.window->surfaceHost()->focusTerminal();
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = viewer.window->surfaceHost();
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
            err << "switch " << i + 1 << ": no first readable frame of "
                << viewer.model().selectedPaneId().value_or(u"no pane"_s) << " in " << log.path()
                << Qt::endl;
            return std::nullopt;
        }
        times.push_back(*readable - pressed);
    }
    return times;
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
    parser.addOption({u"switches"_s, u"Switches of each round (default 100)."_s, u"n"_s, u"100"_s});
    parser.addOption({u"panes"_s, u"Panes of the large round (default 200)."_s, u"n"_s, u"200"_s});
    parser.addHelpOption();
    parser.process(application);
    const int switches = parser.value(u"switches"_s).toInt();
    const int panes = parser.value(u"panes"_s).toInt();
    if (switches < 1 || panes < 4) {
        err << "switches must be positive and panes at least 4" << Qt::endl;
        return 2;
    }
    if (!VaskelDaemon::tmuxAvailable()) {
        err << "tmux is not on PATH" << Qt::endl;
        return 2;
    }
    // Every open is sampled, so each switch logs its first readable frame.
    BrivaneCore::TerminalOpenSample::setDrawForTesting([](int) { return 0; });

    VaskelDaemon daemon;
    // Agents that show a line, so each pane has a readable first frame.
    QFile agent(daemon.folderPath() + u"/agents/claude"_s);
    if (!CrewFixture::prepare(daemon) || !agent.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        agent.write("#!/bin/sh\necho 'agent ready'\nwhile read -r line; do :; done\n") < 0) {
        err << "cannot prepare the fake agents" << Qt::endl;
        return 1;
    }
    agent.close();
    if (const auto failure = daemon.start()) {
        err << "daemon: " << *failure << Qt::endl;
        return 1;
    }
    for (int i = 0; i < 2; ++i) {
        const auto spawned = awaitResult(daemon.client().spawnShell());
        if (!spawned || !*spawned) {
            err << "spawn-shell failed" << Qt::endl;
            return 1;
        }
    }
    const std::optional<std::vector<double>> few = switchRound(daemon, 2, switches, err);
    if (!few)
        return 1;

    // The rest in the fewest crews of a manager and workers that hold them, as evenly as they go.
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
            return 1;
        }
    }
    const std::optional<std::vector<double>> many = switchRound(daemon, panes, switches, err);
    if (!many)
        return 1;

    const double fewMs = median(*few);
    const double manyMs = median(*many);
    out << "next pane to first readable frame, " << switches << " switches each" << Qt::endl;
    out << "  2 panes listed:   median " << QString::number(fewMs, 'f', 1) << " ms" << Qt::endl;
    out << "  " << panes << " panes listed: median " << QString::number(manyMs, 'f', 1) << " ms"
        << Qt::endl;
    out << "  ratio " << QString::number(fewMs > 0 ? manyMs / fewMs : 0, 'f', 2)
        << " (target at most 1.25)" << Qt::endl;
    return 0;
}
