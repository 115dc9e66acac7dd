/*
 * Builds the widgets the main window shows: one function maps a surface id to a new page, the
 * other builds the terminal layer. Ids without a page give an empty widget rather than null, and
 * surfaces without a page of their own get a placeholder fed by the environment. No parent is
 * passed to the widgets, so placing them is up to the caller. The viewer's relay client is made on
 * demand, over a network session and token store that all such clients share.
 */
#include "MainWindow/MainWindowPages.h"

#include "App/AppLifecycleGate.h"

#include "Agents/AgentsApplicationPage.h"
#include "Agents/CrewControlView.h"

#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/PlaceholderSurfacePage.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "MainWindow/VaskelSurface.h"
#include "Account/RelaySettings.h"
#include "Terminal/TerminalViewerWindow.h"

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QCoreApplication>

#include <QWidget>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

std::optional<AgentsOfflineReason> agentsOfflineReason(std::optional<DesktopOfflineReason> reason)
{
    if (!reason)
        return std::nullopt;
    switch (*reason) {
    case DesktopOfflineReason::Network:
        return AgentsOfflineReason::network;
    case DesktopOfflineReason::Daemon:
        return AgentsOfflineReason::daemon;
    case DesktopOfflineReason::Relay:
        return AgentsOfflineReason::relay;
    case DesktopOfflineReason::Reconnecting:
        return AgentsOfflineReason::reconnecting;
    }
    // Reached only for a value outside the enumerators above; it then reads as no reason at all.
    return std::nullopt;
}

std::shared_ptr<RelayClientCore::RelayClient> terminalRelayClient()
{
    static auto *session = new HostPlatform::NetworkSession(QCoreApplication::instance());
    // Loaded once, before the first client uses it. Both statics are given the application object,
    // so the first call must come after that exists.
    static auto *tokens = [] {
        auto *store = new RelayClientCore::SecretRelayUserTokenStore(QCoreApplication::instance());
        store->load();
        return store;
    }();
    // Read at each call, so a changed setting reaches the next client. An address without a host
    // gives null instead of a client.
    const QUrl base = RelaySettings::shared().baseURL();
    if (!base.isValid() || base.host().isEmpty())
        return nullptr;
    // The empty deleter keeps the shared_ptr from deleting the token store, which the static above
    // still points to.
    return RelayClientCore::RelayClient::create(
        base, RelayClientCore::RelayClient::Credential::keychain(), session,
        std::shared_ptr<RelayClientCore::SecretRelayUserTokenStore>(tokens, [](auto *) {}),
        std::make_shared<RelayClientCore::KeychainRelayDeviceIDStore>());
}

} // namespace

QWidget *makeSurfacePage(const QString &surface, const SurfacePageContext &context)
{
    if (surface == u"terminal-viewer"_s || !MainWindowRouter::isKnownSurface(surface))
        return new QWidget;
    // Both ids are tested because the alias is not resolved before this point. The flag is
    // dereferenced for these two ids only.
    if ((surface == u"local-servers"_s || surface == u"my-macs"_s) && !context.flag->enabled())
        return new QWidget;
    // Each page that exists takes its surface's row here, in place of the placeholder.
    if (surface == u"crew-control"_s) {
        CrewControlView *page = makeApplicationAgentsPage();
        SurfaceEnvironment *environment = context.environment;
        const auto follow = [page, environment] {
            page->setOfflineReason(agentsOfflineReason(environment->offlineReason()));
        };
        // With `page` as context, the connection ends when the page is destroyed, so `follow`
        // cannot run on a dead one. The signal reports later changes only, hence the direct call
        // for the current reason.
        QObject::connect(environment, &SurfaceEnvironment::offlineReasonChanged, page, follow);
        follow();
        return page;
    }
    return new PlaceholderSurfacePage(surface == u"my-macs"_s ? u"local-servers"_s : surface,
                                      context.environment);
}

QWidget *makeTerminalViewerLayer(MyMacsStore *machinePickerStore)
{
    // The viewer finds the main window's environment and poller once it is placed in it.
    TerminalViewerWindow::Objects objects;
    objects.relay = [] { return terminalRelayClient(); };
    objects.machinePickerStore = machinePickerStore;
    objects.lifecycle = &AppLifecycleGate::shared();
    auto *layer = new TerminalViewerWindow(std::move(objects));
    layer->setObjectName(u"terminal-viewer-layer"_s);
    return layer;
}

} // namespace VaskelDesktop
