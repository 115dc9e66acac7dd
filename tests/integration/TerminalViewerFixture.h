#pragma once

// The terminal viewer window of a test daemon's computer, in a top-level window of its own.

#include "DaemonFixture.h"

#include "Account/AccountSession.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "Settings/TmuxSourceSettingsModel.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "MainWindow/MainWindowRouter.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/MacRealTerminalCoordinator.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include "Terminal/TerminalSurfaceHost.h"
#include "Terminal/TerminalViewerWindow.h"

#include <ControlPlaneCore/ControlPlaneError.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TestSupport/EventLoopWait.h>

#include <QApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <memory>

namespace TerminalViewerFixture {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

inline constexpr int kViewerStepMs = 20000;

using DaemonFixture::VaskelDaemon;
using namespace VaskelDesktop;

/// Tmux source settings that only count their listings.
class CountingTmuxSources : public TmuxSourceSettingsModel
{
public:
    QString currentSource() const override { return u"vaskel"_s; }
    QList<TmuxSourceCandidate> candidates() const override { return {}; }
    bool isRefreshing() const override { return false; }
    bool isSwitching() const override { return false; }
    std::optional<QString> lastError() const override { return std::nullopt; }
    QCoro::Task<> refreshSources(std::stop_token) override
    {
        ++refreshes;
        co_return;
    }
    QCoro::Task<bool> switchSource(QString) override { co_return false; }

    int refreshes = 0;
};

/// A new shell's pane id; empty, with the reason in the log, when none came. A loaded machine
/// may take long to start the first tmux server.
inline QString spawnShell(const VaskelDaemon &daemon)
{
    const auto spawned = DaemonFixture::awaitResult(daemon.client(30s).spawnShell(), 40s);
    if (!spawned)
        qWarning("spawn-shell: no answer within 40 s");
    else if (!*spawned)
        qWarning("spawn-shell: %s", qPrintable(ControlPlaneCore::describe(spawned->error())));
    return spawned && *spawned ? **spawned : QString();
}

/// Puts a new viewer window alone in `top`, sized and shown as a user's window is.
inline TerminalViewerWindow *hostViewerWindow(QWidget &top, TerminalViewerWindow::Objects objects,
                                              QSize size = QSize(1100, 640))
{
    auto *column = new QVBoxLayout(&top);
    column->setContentsMargins(0, 0, 0, 0);
    auto *window = new TerminalViewerWindow(std::move(objects));
    column->addWidget(window);
    top.resize(size);
    top.show();
    top.activateWindow();
    return window;
}

/// Deletes a hosted viewer window and lets what it left for later run.
inline void closeViewerWindow(TerminalViewerWindow *window)
{
    delete window;
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

/// The viewer window of `daemon`'s computer in a top-level window, with its own router, bus,
/// machine store, preferences, rail team store and tmux source settings.
struct Viewer
{
    explicit Viewer(VaskelDaemon &daemon, MacTerminalWallpaperSettings *wallpaper = nullptr,
                    bool sharedBackdrop = true, MainWindowForegroundTracker *foreground = nullptr)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s))),
          router(nullptr, &machines)
    {
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = defaults;
        history = std::make_unique<ComposerDeliveryHistory>(defaults);
        env.deliveryHistory = history.get();
        env.tmuxSources = &tmuxSources;
        env.foreground = foreground;
        env.relayBaseUrl = [] { return QUrl(u"http://127.0.0.1:9"_s); };
        env.relayBearer = [](const QUrl &) { return std::optional<QString>(); };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return false; };
        env.sleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(50ms, stop);
        };
        TerminalViewerWindow::Objects objects;
        objects.model = std::make_unique<TerminalViewerModel>(daemon.client(), &session, env);
        objects.router = &router;
        objects.bus = &bus;
        objects.machines = &machines;
        objects.defaults = defaults;
        const ControlPlaneCore::ControlPlaneClient client = daemon.client();
        objects.coordinatorFactory = [client](const MacRealTerminalWebView &view) {
            auto coordinator = std::make_unique<MacRealTerminalCoordinator>(view);
            coordinator->setTransportFactory(
                MacRealTerminalCoordinator::localTransportFactory(client));
            return coordinator;
        };
        objects.startDaemon = [&daemon] { daemon.start(); };
        objects.wallpaper = wallpaper;
        objects.chooseFiles = [this](bool imagesOnly) {
            return chooseFiles ? chooseFiles(imagesOnly) : QList<QUrl>();
        };
        objects.usesSharedWindowBackdrop = sharedBackdrop;
        objects.compactTeams = &compactTeams;
        objects.tmuxSources = &tmuxSources;
        window = hostViewerWindow(top, std::move(objects));
    }

    ~Viewer()
    {
        closeViewerWindow(window);
    }

    TerminalViewerModel &model() const { return window->model(); }
    QList<QString> order() const { return model().paneList().orderedPaneIds(); }
    template <typename T> T *find(const QString &name) const
    {
        return window->findChild<T *>(name);
    }

    /// Waits until the selected pane's terminal is attached and takes input.
    bool waitLive(const QString &pane) const
    {
        return TestSupport::waitInEventLoop(
            [&] {
                return model().selectedPaneId() == pane && window->surfaceHost()->takesInput();
            }, std::chrono::milliseconds(kViewerStepMs));
    }

    /// Presses `key` with the terminal's page focused.
    void pressInTerminal(Qt::Key key, Qt::KeyboardModifiers modifiers) const
    {
        QWidget *target = QApplication::focusWidget();
        if (!target)
            target = window->surfaceHost();
        QTest::keyClick(target, key, modifiers);
    }

    QTemporaryDir dir;
    QNetworkAccessManager session;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    MainWindowRouter router;
    TerminalFocusBus bus;
    CompactRailTeamStore compactTeams;
    CountingTmuxSources tmuxSources;
    std::unique_ptr<ComposerDeliveryHistory> history;
    QWidget top;
    TerminalViewerWindow *window = nullptr;
    /// What the header's attach buttons pick.
    std::function<QList<QUrl>(bool imagesOnly)> chooseFiles;
};

} // namespace TerminalViewerFixture
