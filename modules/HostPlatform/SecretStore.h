#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

/// One place for the user's secrets (tokens, device identity, encryption keys), addressed by a
/// service and an account name. Statuses keep the keychain's numbering so callers can branch on
/// the same codes everywhere.
namespace HostPlatform {

namespace SecretStatus {
inline constexpr qint32 success = 0;
inline constexpr qint32 duplicateItem = -25299;
inline constexpr qint32 itemNotFound = -25300;
inline constexpr qint32 interactionNotAllowed = -25308;
} // namespace SecretStatus

struct SecretQuery
{
    QString service;
    QString account;
};

struct SecretReadResult
{
    qint32 status = SecretStatus::itemNotFound;
    QByteArray data; ///< the secret when `status` is success
};

class SecretStore
{
public:
    virtual ~SecretStore() = default;

    /// Reads one secret.
    virtual QCoro::Task<SecretReadResult> copyMatching(SecretQuery query) = 0;
    /// Adds one secret; `duplicateItem` when one is already stored under the query.
    virtual QCoro::Task<qint32> add(SecretQuery query, QByteArray data) = 0;
    /// Deletes one secret; `itemNotFound` when there was none.
    virtual QCoro::Task<qint32> remove(SecretQuery query) = 0;
};

} // namespace HostPlatform
