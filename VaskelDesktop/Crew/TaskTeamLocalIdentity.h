#pragma once

#include <BrivaneCore/JsonFields.h>
#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QJsonObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The identity under which the local daemon executes work, as its "relay-status" reply
/// carries it: "<normalized realm>#user:<user id>", its numeric daemon id and the relay it is
/// registered with, as the daemon wrote it.
struct TaskTeamLocalIdentity
{
    QString accountId;
    qint64 daemonId = 0;
    QString realm;

    /// The relay address as identities compare it: http or https exactly as written, a host,
    /// no user, password, query or fragment; the host lower-cased and every trailing "/" of
    /// the path dropped. None for anything else.
    static std::optional<QString> normalizedRealm(const QString &realm);

    /// Whether this is the identity of user `accountID` (decimal text) on relay `realm`: a
    /// daemon id of 1 or more, the account id built from the normalized realm, and the same
    /// relay once both are normalized.
    bool matches(const QString &realm, const QString &accountID) const;

    static BrivaneCore::Decoded<TaskTeamLocalIdentity> fromJson(const QJsonValue &value);
    QJsonObject toJson() const;
    bool operator==(const TaskTeamLocalIdentity &) const = default;
};

/// Reads this machine's daemon id for the signed-in account from the local daemon. Keeps
/// nothing between reads. Main thread.
class TaskTeamLocalIdentityReader
{
public:
    /// The part of a "relay-status" reply the reader needs.
    struct Snapshot
    {
        std::optional<TaskTeamLocalIdentity> localExecutionIdentity;
        static BrivaneCore::Decoded<Snapshot> fromJson(const QJsonValue &value);
    };

    using RealmProvider = std::function<QString()>;
    using AccountProvider = std::function<std::optional<qint64>()>;

    /// The daemon id when the daemon's identity is the current user's on the current relay,
    /// and both are still the same once the daemon has answered. None otherwise: no user (then
    /// nothing is asked), a failed or undecodable answer, no identity, or another one.
    static QCoro::Task<std::optional<qint64>>
    localDaemonID(ControlPlaneCore::ControlPlaneClient client, RealmProvider realm,
                  AccountProvider accountID);

    /// The daemon id a decoded "relay-status" data object gives for `realm` and `accountID`.
    static std::optional<qint64> daemonIDFromStatus(const QJsonObject &relayStatus,
                                                    const QString &realm, qint64 accountID);
};

} // namespace VaskelDesktop
