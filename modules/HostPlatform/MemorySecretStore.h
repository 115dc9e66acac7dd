#pragma once

#include "SecretStore.h"

#include <QHash>

#include <mutex>

namespace HostPlatform {

/// Secrets held in this process only; used by tests and as the session fallback when no secret
/// service answers.
class MemorySecretStore final : public SecretStore
{
public:
    QCoro::Task<SecretReadResult> copyMatching(SecretQuery query) override;
    QCoro::Task<qint32> add(SecretQuery query, QByteArray data) override;
    QCoro::Task<qint32> remove(SecretQuery query) override;

    qsizetype size() const;

private:
    static QString keyOf(const SecretQuery &query);

    mutable std::mutex m_lock;
    QHash<QString, QByteArray> m_items;
};

} // namespace HostPlatform
