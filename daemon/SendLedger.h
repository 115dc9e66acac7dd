#pragma once

#include "PaneInput.h"

#include <ControlPlaneCore/CommandResults.h>

#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace Daemon {

/// The reply to "send" for what a delivery got to: "submit-verified" only when the submit was
/// seen in the pane, "submit-unverified" when the text is there but the submit did not show,
/// no receipt when no key was pressed; "refused" and "write-uncertain" when the write failed
/// or may have.
ControlPlaneCore::SendResult sendResultOf(const PaneDelivery &delivery);

/// The sends that carried a client request id, remembered per id and pane so a retried send
/// is not typed twice. With a journal file the ledger survives a restart: it is rewritten
/// atomically after every change, and a send that was still being typed when the daemon ended
/// reads back as "write-uncertain". Oldest are forgotten beyond `kRemembered` or `kMaxAgeMs`.
class SendLedger
{
public:
    static constexpr std::size_t kRemembered = 500;
    static constexpr qint64 kMaxAgeMs = 7LL * 24 * 3600 * 1000;
    /// Milliseconds since 1970.
    using Clock = std::function<qint64()>;

    /// Without a journal path nothing is kept on disk.
    explicit SendLedger(QString journalPath = {}, Clock clock = {});

    /// The "send-queue-status" answer for `id`: {"entry": {id, paneId, status, writeUncertain,
    /// writeStartedAtMs?}}, status "delivered" or "cancelled" (refused before any byte); no
    /// "entry" for an unknown id.
    QJsonObject queueStatus(const QString &id) const;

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
        /// When typing began; absent when nothing was typed.
        std::optional<qint64> writeStartedAtMs;
        qint64 recordedAtMs = 0;
    };

    void load();
    void prune();
    void save() const;

    QString m_journalPath;
    Clock m_clock;
    std::deque<Entry> m_entries;
};

} // namespace Daemon
