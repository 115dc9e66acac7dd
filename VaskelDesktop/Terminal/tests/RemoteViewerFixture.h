/*
 * Sets up a viewer window against a scripted relay for tests to share. A test scripts the relay,
 * takes the prepared objects, adds its own and shows the window; after that the model is reached
 * through the window. The window and its model work with plain pointers to the fixture's members,
 * so the window has to go first, which the destructor sees to.
 */
#pragma once

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/Defaults.h>
#include <TerminalViewerCore/CancellableSleep.h>
#include <TerminalViewerCore/tests/FakeRelay.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <memory>

/// The viewer window on remote daemon 7 ("B") of a scripted relay, signed in as account 42.
/// A fixture scripts `relay`, fills in `windowObjects()` with what it adds and calls `show`.
struct RemoteViewerFixture
{
    // Members are initialised in declaration order, and this list depends on it: `defaults` needs
    // the path from `dir`, and `router` takes the address of `machines`.
    RemoteViewerFixture()
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(
              dir.filePath(QStringLiteral("d.ini")))),
          router(nullptr, &machines)
    {
        machines.setTarget(VaskelDesktop::MachineTarget::remote(7, QStringLiteral("B")));
        account.markSignedIn(42);
    }

    // The body runs before any member is destroyed, so the window still finds everything it points
    // to.
    ~RemoteViewerFixture() { closeWindow(); }

    /// The window's objects with a model over the relay; no local daemon answers.
    VaskelDesktop::TerminalViewerWindow::Objects windowObjects()
    {
        using namespace std::chrono_literals;
        VaskelDesktop::TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = defaults;
        // The URL is copied into the lambda, which then does not refer back to the relay.
        const QUrl base = relay.baseUrl();
        env.relayBaseUrl = [base] { return base; };
        env.relayBearer = [](const QUrl &) {
            return std::optional<QString>(QStringLiteral("tok"));
        };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return false; };
        // The requested time is ignored: each wait lasts 20 ms, so long pauses do not slow a test
        // down, while the stop token still ends it early.
        env.sleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(20ms, stop);
        };
        env.askSleep = env.sleep;
        env.askPreferences = defaults;
        env.badges = &badges;
        env.demoPreset = [] { return false; };
        // The environment gets a plain pointer to this object. A second call would destroy the
        // history that an earlier model still points to, so call this once per fixture.
        history = std::make_unique<VaskelDesktop::ComposerDeliveryHistory>(defaults);
        env.deliveryHistory = history.get();
        VaskelDesktop::TerminalViewerWindow::Objects objects;
        // Nothing in the fixture creates this socket in the temporary folder, so the local control
        // plane cannot be reached.
        objects.model = std::make_unique<VaskelDesktop::TerminalViewerModel>(
            ControlPlaneCore::ControlPlaneClient(dir.filePath(QStringLiteral("none.sock")),
                                                 std::nullopt, 1s),
            &session, env);
        objects.router = &router;
        objects.bus = &bus;
        objects.machines = &machines;
        objects.defaults = defaults;
        return objects;
    }

    /// Selects the viewer page and shows its window filling `top` at `geometry`.
    void show(VaskelDesktop::TerminalViewerWindow::Objects objects, const QRect &geometry)
    {
        // The page is selected before the window is built, so the window starts out as the current
        // page.
        router.select(QStringLiteral("terminal-viewer"));
        auto *column = new QVBoxLayout(&top);
        column->setContentsMargins(0, 0, 0, 0);
        window = new VaskelDesktop::TerminalViewerWindow(std::move(objects));
        // Adding it to the layout makes `top` the window's parent.
        column->addWidget(window);
        top.setGeometry(geometry);
        top.show();
    }

    /// Deletes the window and lets what it posted run; a fixture whose own objects the window
    /// uses calls this first in its destructor.
    void closeWindow()
    {
        // The pointer is cleared first, so a second call, such as the destructor's, deletes
        // nothing twice.
        delete std::exchange(window, nullptr);
        // One event may post another, so several rounds are run.
        for (int round = 0; round < 20; ++round)
            QCoreApplication::processEvents();
    }

    // Valid between `show` and `closeWindow`; `window` is null outside that span.
    VaskelDesktop::TerminalViewerModel &model() const { return window->model(); }

    // Declared first and so destroyed last: the settings file and the socket path lie inside it.
    QTemporaryDir dir;
    TerminalViewerCore::Testing::FakeRelay relay;
    QNetworkAccessManager session;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    VaskelDesktop::ActiveMachineStore machines;
    VaskelDesktop::AccountSession account;
    VaskelDesktop::StartupPresentationGate gate;
    VaskelDesktop::SidebarBadgeCounts badges;
    VaskelDesktop::MainWindowRouter router;
    VaskelDesktop::TerminalFocusBus bus;
    std::unique_ptr<VaskelDesktop::ComposerDeliveryHistory> history;
    QWidget top;
    VaskelDesktop::TerminalViewerWindow *window = nullptr;
};
