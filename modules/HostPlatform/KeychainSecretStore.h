#pragma once

#include "MemorySecretStore.h"

#include <QObject>

namespace HostPlatform {

/// Secrets in the desktop's Secret Service (through qtkeychain). When no secret service answers,
/// the store keeps secrets in memory for this session only, reports `isPersistent()` false and
/// emits `persistenceLost()` once, so the user can be told; it never writes them to a file.
/// Main thread only.
class KeychainSecretStore final : public QObject, public SecretStore
{
    Q_OBJECT
    Q_PROPERTY(bool persistent READ isPersistent NOTIFY persistenceLost)

public:
    explicit KeychainSecretStore(QObject *parent = nullptr);

    QCoro::Task<SecretReadResult> copyMatching(SecretQuery query) override;
    QCoro::Task<qint32> add(SecretQuery query, QByteArray data) override;
    QCoro::Task<qint32> remove(SecretQuery query) override;

    bool isPersistent() const { return m_persistent; }

signals:
    void persistenceLost();

private:
    void fallBackToMemory();

    bool m_persistent = true;
    MemorySecretStore m_session;
};

} // namespace HostPlatform
