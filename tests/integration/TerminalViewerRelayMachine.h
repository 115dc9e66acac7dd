#pragma once

// A second machine behind the development relay, and a viewer window of this computer wired to
// the relay as the application wires it: the relay client reaches the header and the live
// terminal, and no coordinator factory is given, so other machines' panes attach as the
// application attaches them.

#include "DaemonFixture.h"
#include "TerminalViewerFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include "Account/AccountSession.h"
#include "App/StartupPresentationGate.h"
#include "Crew/CompactRailTeamSwitcher.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Terminal/ComposerDeliveryHistory.h"
#include "Terminal/TerminalFocusBus.h"
#include "Terminal/TerminalViewerModel.h"
#include "Terminal/TerminalViewerWindow.h"

#include <DesktopIsolationCore/Defaults.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>
#include <TerminalViewerCore/CancellableSleep.h>

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QUuid>
#include <QVBoxLayout>

#include <memory>

namespace TerminalViewerRelayMachine {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using DaemonFixture::VaskelDaemon;
using namespace VaskelDesktop;

/// The development relay, a console account on it and a second machine's daemon paired to it.
struct RemoteMachine
{
    /// Starts the relay and the machine's daemon and pairs them; check `ready()`, and
    /// `failure` for what did not start.
    RemoteMachine()
    {
        if (!relay.start()) {
            failure = u"the development relay did not start"_s;
            return;
        }
        if (!daemon.isValid()) {
            failure = u"the daemon has no usable home"_s;
            return;
        }
        if (const std::optional<QString> started = daemon.start()) {
            failure = *started;
            return;
        }
        console = RelayClientCore::RelayClient::create(
            relay.url(), RelayClientCore::RelayClient::Credential::keychain(), &session,
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(deviceId));
        RelayPairingFixture::pairMachine(*console, deviceId, relay.url(), daemon);
    }

    /// The daemon's own relay link state.
    QJsonObject relayStatus() const
    {
        const auto status =
            DaemonFixture::awaitResult(daemon.client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    bool ready() const { return console != nullptr; }

    DevRelayFixture::DevRelay relay;
    VaskelDaemon daemon;
    HostPlatform::NetworkSession session;
    std::shared_ptr<RelayClientCore::RelayClient> console;
    const QString deviceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
};

/// The viewer window of `local`'s computer, signed in as `accountId` on `machine`'s relay.
struct RelayViewer
{
    RelayViewer(VaskelDaemon &local, const RemoteMachine &machine, qint64 accountId)
        : defaults(std::make_shared<DesktopIsolationCore::Defaults>(dir.filePath(u"d.ini"_s))),
          router(nullptr, &machines)
    {
        account.markSignedIn(accountId);
        const std::shared_ptr<RelayClientCore::RelayClient> console = machine.console;
        TerminalViewerEnvironment env;
        env.machineStore = &machines;
        env.account = &account;
        env.presentationGate = &gate;
        env.defaults = defaults;
        const QUrl url = machine.relay.url();
        env.relayBaseUrl = [url] { return url; };
        env.relayBearer = [console](const QUrl &) { return console->bearer(); };
        env.relayTokenStored = []() -> QCoro::Task<bool> { co_return true; };
        env.relayClient = [console](const QUrl &) { return console; };
        env.sleep = [](std::chrono::milliseconds, std::stop_token stop) {
            return TerminalViewerCore::sleepFor(100ms, stop);
        };
        env.askSleep = env.sleep;
        env.badges = &badges;
        env.askPreferences = defaults;
        env.demoPreset = [] { return false; };
        history = std::make_unique<ComposerDeliveryHistory>(defaults);
        env.deliveryHistory = history.get();
        TerminalViewerWindow::Objects objects;
        objects.model = std::make_unique<TerminalViewerModel>(local.client(), &session, env);
        objects.router = &router;
        objects.bus = &bus;
        objects.machines = &machines;
        objects.defaults = defaults;
        objects.relay = [console] { return console; };
        objects.compactTeams = &compactTeams;
        router.select(u"terminal-viewer"_s);
        window = TerminalViewerFixture::hostViewerWindow(top, std::move(objects));
    }

    ~RelayViewer()
    {
        TerminalViewerFixture::closeViewerWindow(window);
    }

    TerminalViewerModel &model() const { return window->model(); }

    QTemporaryDir dir;
    QNetworkAccessManager session;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    ActiveMachineStore machines;
    AccountSession account;
    StartupPresentationGate gate;
    SidebarBadgeCounts badges;
    MainWindowRouter router;
    TerminalFocusBus bus;
    CompactRailTeamStore compactTeams;
    std::unique_ptr<ComposerDeliveryHistory> history;
    QWidget top;
    TerminalViewerWindow *window = nullptr;
};

} // namespace TerminalViewerRelayMachine
