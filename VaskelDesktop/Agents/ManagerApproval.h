#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// A manager's question that awaits the owner, as the relay's ask stream lists it. Times are
/// milliseconds since 1970.
struct ManagerApproval
{
    QString askId;
    QString paneId;
    qint64 daemonId = 0;
    std::optional<double> expiresAt;
    std::optional<double> createdAt;

    /// A JSON array of asks; none unless it is one and each has `askId`, `paneId` and an integer
    /// `daemonId`.
    static std::optional<QList<ManagerApproval>> listFromJson(const QByteArray &payload);
    /// The first approval, in list order, for `paneId` on daemon `daemonId` that has not expired
    /// at `now`: it expires at `expiresAt`, else a day after `createdAt`, else never. None for
    /// no daemon id or an empty pane id.
    static std::optional<ManagerApproval> forManager(const QList<ManagerApproval> &approvals,
                                                     const QString &paneId,
                                                     std::optional<qint64> daemonId,
                                                     const QDateTime &now);

    bool operator==(const ManagerApproval &) const = default;
};

} // namespace VaskelDesktop
