#pragma once

#include "PaneSourceError.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stop_token>

namespace TerminalViewerCore {

/// What a pane shows right now, as plain text (lines separated by "\n", escape sequences,
/// markers and agent chrome left in; empty text is a blank pane). Sources keep no per-call
/// state: one object may serve several holders and any number of calls at once, from any
/// thread that runs an event loop. A call resumes its caller on the caller's thread.
class PaneContentSource
{
public:
    virtual ~PaneContentSource() = default;

    /// The pane's text, on the source's own time-out. A stop request on `stop` ends the call
    /// with the cancellation error (`isCancellation`).
    virtual QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                                  std::stop_token stop = {}) = 0;

    /// The same, bounded by `timeout` seconds (absent: the source's default). The default
    /// ignores the time-out and calls the first form; sources that can bound the wait override.
    virtual QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout, std::stop_token stop = {});

protected:
    PaneContentSource() = default;
};

/// This machine's panes: the control-plane client's "capture". Failures of the client come
/// back unchanged.
class ControlPlanePaneContentSource : public PaneContentSource
{
public:
    explicit ControlPlanePaneContentSource(ControlPlaneCore::ControlPlaneClient client)
        : m_client(std::move(client))
    {
    }

    using PaneContentSource::captureContent;

    /// "capture" on the client's default request time-out.
    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop = {}) override;
    /// "capture" with {"paneId"} only, bounded by `timeout` (absent: the client's default).
    /// The reply's own pane id is not compared.
    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout,
                   std::stop_token stop = {}) override;

    const ControlPlaneCore::ControlPlaneClient &client() const { return m_client; }

private:
    ControlPlaneCore::ControlPlaneClient m_client;
};

/// Seconds as a request time-out: whole milliseconds rounded up; NaN, infinite or negative
/// values give nothing (the default applies), and values past a day are capped there.
std::optional<std::chrono::milliseconds> timeoutFromSeconds(std::optional<double> seconds);

} // namespace TerminalViewerCore
