#include "MainWindow/MainWindowPages.h"

#include "Agents/AgentsApplicationPage.h"
#include "Agents/CrewControlView.h"

#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/MainWindowRouter.h"
#include "MainWindow/PlaceholderSurfacePage.h"
#include "MainWindow/SurfaceEnvironment.h"
#include "MainWindow/VaskelSurface.h"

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
    return std::nullopt;
}

} // namespace

QWidget *makeSurfacePage(const QString &surface, const SurfacePageContext &context)
{
    if (surface == u"terminal-viewer"_s || !MainWindowRouter::isKnownSurface(surface))
        return new QWidget;
    if ((surface == u"local-servers"_s || surface == u"my-macs"_s) && !context.flag->enabled())
        return new QWidget;
    // Each page that exists takes its surface's row here, in place of the placeholder.
    if (surface == u"crew-control"_s) {
        CrewControlView *page = makeApplicationAgentsPage();
        SurfaceEnvironment *environment = context.environment;
        const auto follow = [page, environment] {
            page->setOfflineReason(agentsOfflineReason(environment->offlineReason()));
        };
        QObject::connect(environment, &SurfaceEnvironment::offlineReasonChanged, page, follow);
        follow();
        return page;
    }
    return new PlaceholderSurfacePage(surface == u"my-macs"_s ? u"local-servers"_s : surface,
                                      context.environment);
}

QWidget *makeTerminalViewerLayer()
{
    // The terminal viewer window takes this place; until then its page is a placeholder that
    // lives as long as the main window, like the viewer will.
    auto *environment = new SurfaceEnvironment;
    auto *layer = new PlaceholderSurfacePage(u"terminal-viewer"_s, environment);
    environment->setParent(layer);
    layer->setObjectName(u"terminal-viewer-layer"_s);
    return layer;
}

} // namespace VaskelDesktop
