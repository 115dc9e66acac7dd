#pragma once

#include "PaneInput.h"

#include <ControlPlaneCore/CommandResults.h>

#include <QString>

#include <cstddef>
#include <deque>
#include <optional>

namespace Daemon {

/// The reply to "send" for what a delivery got to: "submit-verified" only when the submit was
/// seen in the pane, "submit-unverified" when the text is there but the submit did not show,
/// no receipt when no key was pressed; "refused" and "write-uncertain" when the write failed
/// or may have.
ControlPlaneCore::SendResult sendResultOf(const PaneDelivery &delivery);

/// The sends that carried a client request id, remembered per id and pane so a retried send
/// is not typed twice. Oldest are forgotten beyond `kRemembered`.
class SendLedger
{
public:
    static constexpr std::size_t kRemembered = 256;

    /// The reply for a send of `id` to `paneId` that was seen before, or absent when it is
    /// new: "already-delivered" when the first one was written and (when a key was pressed)
    /// its submit seen; the first one's own reply when it was not; "write-uncertain" while the
    /// first is still in flight.
    std::optional<ControlPlaneCore::SendResult> repeated(const QString &id,
                                                         const QString &paneId) const;
    /// A send of `id` to `paneId` starts.
    void begin(const QString &id, const QString &paneId);
    /// It ended with `result`; a refused one is forgotten, so a retry types again.
    void finish(const QString &id, const QString &paneId,
                const ControlPlaneCore::SendResult &result);

private:
    struct Entry
    {
        QString id;
        QString paneId;
        /// Absent while the send runs.
        std::optional<ControlPlaneCore::SendResult> result;
    };

    std::deque<Entry> m_entries;
};

} // namespace Daemon
