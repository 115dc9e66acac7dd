#include "MemorySecretStore.h"

namespace HostPlatform {

QString MemorySecretStore::keyOf(const SecretQuery &query)
{
    return query.service + QChar(u'\0') + query.account;
}

QCoro::Task<SecretReadResult> MemorySecretStore::copyMatching(SecretQuery query)
{
    std::lock_guard guard(m_lock);
    const auto it = m_items.constFind(keyOf(query));
    if (it == m_items.constEnd())
        co_return SecretReadResult{SecretStatus::itemNotFound, {}};
    co_return SecretReadResult{SecretStatus::success, *it};
}

QCoro::Task<qint32> MemorySecretStore::add(SecretQuery query, QByteArray data)
{
    std::lock_guard guard(m_lock);
    const QString key = keyOf(query);
    if (m_items.contains(key))
        co_return SecretStatus::duplicateItem;
    m_items.insert(key, data);
    co_return SecretStatus::success;
}

QCoro::Task<qint32> MemorySecretStore::remove(SecretQuery query)
{
    std::lock_guard guard(m_lock);
    co_return m_items.remove(keyOf(query)) ? SecretStatus::success : SecretStatus::itemNotFound;
}

qsizetype MemorySecretStore::size() const
{
    std::lock_guard guard(m_lock);
    return m_items.size();
}

} // namespace HostPlatform
