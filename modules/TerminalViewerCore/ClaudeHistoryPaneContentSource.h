#pragma once

#include "PaneContentSource.h"

#include <ControlPlaneCore/ClaudeHistoryStreamEvent.h>
#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/Defaults.h>

#include <QLatin1StringView>

#include <functional>
#include <memory>

namespace TerminalViewerCore {

/// An agent pane's structured history from the local daemon ("claude-history"), rendered as
/// text, with `fallback` (in practice the same daemon's screen capture) whenever history is
/// switched off, refused ("disabled"), ends without a batch, or fails. History problems never
/// reach the caller; only the fallback's failure does.
///
/// Captures run on the application's main thread (a caller on another thread is moved there
/// and resumed on its own), so `enabled` and `width` are read there: `enabled` at the start of
/// every capture, `width` once when the stream opens. Each capture opens its own stream and
/// drops it as soon as it has an answer. A stop request ends the capture with the
/// cancellation error.
class ClaudeHistoryPaneContentSource : public PaneContentSource
{
public:
    /// The defaults key of the history switch.
    static constexpr QLatin1StringView kPilotDefaultsKey{"vaskel.claudeHistoryPilotEnabled"};

    /// The stored Boolean under `kPilotDefaultsKey`; true when the key is absent or holds
    /// anything else.
    static bool pilotEnabled(const DesktopIsolationCore::Defaults &defaults);

    /// Every entry's lines, segment by segment, then the live frames' lines in ascending
    /// `sequence` (equal ones in batch order), joined with "\n".
    static QString renderBatch(const ControlPlaneCore::ClaudeHistoryBatch &batch);

    ClaudeHistoryPaneContentSource(ControlPlaneCore::ControlPlaneClient client,
                                   std::shared_ptr<PaneContentSource> fallback,
                                   std::function<bool()> enabled, std::function<int()> width);

    QCoro::Task<PaneSourceResult<QString>> captureContent(QString paneId,
                                                          std::stop_token stop = {}) override;
    /// The first form; the time-out bounds neither the stream nor the fallback.
    QCoro::Task<PaneSourceResult<QString>>
    captureContent(QString paneId, std::optional<double> timeout,
                   std::stop_token stop = {}) override;

    /// The fields, shared with the captures in flight.
    struct Parts;

private:
    std::shared_ptr<const Parts> m_parts;
};

} // namespace TerminalViewerCore
