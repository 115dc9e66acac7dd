/*
 * Passes each capture call on to one of two sources. Both overloads ask route() first, hold the
 * source it picks for the length of the call, and await that source's task, so its result becomes
 * their own.
 */
#include "RoutedPaneContentSource.h"

namespace TerminalViewerCore {

RoutedPaneContentSource::RoutedPaneContentSource(std::shared_ptr<PaneContentSource> local,
                                                 RemoteProvider remote)
    : m_local(std::move(local))
    , m_remote(std::move(remote))
{
}

std::shared_ptr<PaneContentSource> RoutedPaneContentSource::route() const
{
    // Calling an empty std::function throws, so a missing provider is treated like one that yields
    // nothing.
    if (m_remote) {
        if (std::shared_ptr<PaneContentSource> remote = m_remote())
            return remote;
    }
    // Both captureContent overloads dereference this without a test, so `local` must not be null.
    return m_local;
}

QCoro::Task<PaneSourceResult<QString>> RoutedPaneContentSource::captureContent(QString paneId,
                                                                               std::stop_token stop)
{
    // Held here, so a provider that swaps sources meanwhile cannot pull this one away.
    const std::shared_ptr<PaneContentSource> source = route();
    auto task = source->captureContent(std::move(paneId), std::move(stop));
    co_return co_await std::move(task);
}

QCoro::Task<PaneSourceResult<QString>>
RoutedPaneContentSource::captureContent(QString paneId, std::optional<double> timeout,
                                        std::stop_token stop)
{
    const std::shared_ptr<PaneContentSource> source = route();
    auto task = source->captureContent(std::move(paneId), timeout, std::move(stop));
    co_return co_await std::move(task);
}

} // namespace TerminalViewerCore
