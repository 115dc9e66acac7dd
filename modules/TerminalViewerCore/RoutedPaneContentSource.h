#pragma once

#include "PaneContentSource.h"

#include <functional>
#include <memory>

namespace TerminalViewerCore {

/// The one source the viewer's stores hold while the user moves between machines: every call
/// asks `remote` once and goes to the source it yields, else to `local`, with the same pane
/// id (and time-out, absent or not). The chosen source's text or failure comes back unchanged;
/// a failure is never retried on the other source. A call already under way finishes on the
/// source it started on. Keeps no state; `remote` is called on the calling thread.
class RoutedPaneContentSource : public PaneContentSource
{
public:
    using RemoteProvider = std::function<std::shared_ptr<PaneContentSource>()>;

    RoutedPaneContentSource(std::shared_ptr<PaneContentSource> local, RemoteProvider remote);

    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop = {}) override;
    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout,
                   std::stop_token stop = {}) override;

private:
    std::shared_ptr<PaneContentSource> route() const;

    std::shared_ptr<PaneContentSource> m_local;
    RemoteProvider m_remote;
};

} // namespace TerminalViewerCore
