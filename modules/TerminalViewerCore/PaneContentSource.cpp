/*
 * Fetches a pane's text through the control-plane client. The overloads forward in opposite
 * directions: the base class drops the time-out and calls the short form, while the client-backed
 * source adds an absent time-out and calls the long one.
 */
#include "PaneContentSource.h"

#include <ControlPlaneCore/CommandResults.h>

#include <cmath>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;

QCoro::Task<PaneSourceResult<QString>>
PaneContentSource::captureContent(QString paneId, std::optional<double>, std::stop_token stop)
{
    auto task = captureContent(std::move(paneId), std::move(stop));
    co_return co_await std::move(task);
}

QCoro::Task<PaneSourceResult<QString>>
ControlPlanePaneContentSource::captureContent(QString paneId, std::stop_token stop)
{
    auto task = captureContent(std::move(paneId), std::optional<double>{}, std::move(stop));
    co_return co_await std::move(task);
}

QCoro::Task<PaneSourceResult<QString>>
ControlPlanePaneContentSource::captureContent(QString paneId, std::optional<double> timeout,
                                              std::stop_token stop)
{
    ControlPlaneCore::JSONObject args{{u"paneId"_s, paneId}};
    auto task = m_client.request<ControlPlaneCore::PaneCapture>(
        u"capture"_s, std::move(args), timeoutFromSeconds(timeout), std::move(stop));
    auto reply = co_await std::move(task);
    if (!reply)
        co_return std::unexpected(PaneSourceError(reply.error()));
    co_return reply->content;
}

std::optional<std::chrono::milliseconds> timeoutFromSeconds(std::optional<double> seconds)
{
    // Tested before any arithmetic, since NaN or infinity has no valid integer conversion.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0)
        return std::nullopt;
    constexpr double kDayMs = 24.0 * 3600.0 * 1000.0;
    // Rounding up keeps a small positive time-out from becoming zero: 0.0004 s gives 1 ms. The cap
    // comes before the cast, which a huge value would overflow.
    const double ms = std::min(std::ceil(*seconds * 1000.0), kDayMs);
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

} // namespace TerminalViewerCore
