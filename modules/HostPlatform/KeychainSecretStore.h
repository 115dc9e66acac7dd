#pragma once

#include "MemorySecretStore.h"

#include <QObject>

namespace HostPlatform {

/// Secrets in the desktop's Secret Service (through qtkeychain). When no secret service answers,
/// the store keeps secrets in memory for this session only and emits `persistenceLost()` once,
/// so the user can be told; it never writes them to a file. Main thread only.
class KeychainSecretStore final : public QObject, public SecretStore
{
    Q_OBJECT
    Q_PROPERTY(bool persistent READ isPersistent NOTIFY persistentChanged)

public:
    explicit KeychainSecretStore(QObject *parent = nullptr);

    QCoro::Task<SecretReadResult> copyMatching(SecretQuery query) override;
    QCoro::Task<qint32> add(SecretQuery query, QByteArray data) override;
    QCoro::Task<qint32> remove(SecretQuery query) override;

    /// True only once the Secret Service has answered a read, write or delete; false before
    /// the first answer and for good once the store fell back to the session.
    bool isPersistent() const { return m_backend == Backend::SecretService; }

signals:
    void persistentChanged();
    void persistenceLost();

private:
    enum class Backend { Untried, SecretService, Session };

    /// Whether the Secret Service is still worth asking.
    bool usesSecretService() const { return m_backend != Backend::Session; }
    void secretServiceAnswered();
    void fallBackToMemory();

    Backend m_backend = Backend::Untried;
    MemorySecretStore m_session;
};

} // namespace HostPlatform
