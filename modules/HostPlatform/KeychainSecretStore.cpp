#include "KeychainSecretStore.h"

#include <QLoggingCategory>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace HostPlatform {

namespace {

Q_LOGGING_CATEGORY(lcSecrets, "com.vaskel.desktop.secret-store")

bool serviceUnavailable(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError;
}

template <typename JobType> QCoro::Task<QKeychain::Error> runJob(JobType *job)
{
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    co_return job->error();
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QObject *parent) : QObject(parent) {}

void KeychainSecretStore::secretServiceAnswered()
{
    if (m_backend != Backend::Untried)
        return;
    m_backend = Backend::SecretService;
    emit persistentChanged();
}

void KeychainSecretStore::fallBackToMemory()
{
    if (m_backend == Backend::Session)
        return;
    qCWarning(lcSecrets) << "no secret service answers; secrets are kept for this session only";
    const bool wasPersistent = isPersistent();
    m_backend = Backend::Session;
    if (wasPersistent)
        emit persistentChanged();
    emit persistenceLost();
}

QCoro::Task<SecretReadResult> KeychainSecretStore::copyMatching(SecretQuery query)
{
    if (usesSecretService()) {
        QPointer self(this);
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(query.service);
        job->setKey(query.account);
        const QKeychain::Error error = co_await runJob(job.get());
        if (!self)
            co_return SecretReadResult{SecretStatus::itemNotFound, {}};
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
            secretServiceAnswered();
        if (error == QKeychain::NoError)
            co_return SecretReadResult{SecretStatus::success, job->binaryData()};
        if (error == QKeychain::EntryNotFound)
            co_return SecretReadResult{SecretStatus::itemNotFound, {}};
        if (!serviceUnavailable(error))
            co_return SecretReadResult{SecretStatus::interactionNotAllowed, {}};
        fallBackToMemory();
    }
    co_return co_await m_session.copyMatching(query);
}

QCoro::Task<qint32> KeychainSecretStore::add(SecretQuery query, QByteArray data)
{
    if (usesSecretService()) {
        QPointer self(this);
        const SecretReadResult existing = co_await copyMatching(query);
        if (!self)
            co_return SecretStatus::interactionNotAllowed;
        if (existing.status == SecretStatus::success)
            co_return SecretStatus::duplicateItem;
        if (usesSecretService()) {
            auto job = std::make_unique<QKeychain::WritePasswordJob>(query.service);
            job->setKey(query.account);
            job->setBinaryData(data);
            const QKeychain::Error error = co_await runJob(job.get());
            if (error == QKeychain::NoError) {
                if (self)
                    secretServiceAnswered();
                co_return SecretStatus::success;
            }
            if (!self || !serviceUnavailable(error))
                co_return SecretStatus::interactionNotAllowed;
            fallBackToMemory();
        }
    }
    co_return co_await m_session.add(query, data);
}

QCoro::Task<qint32> KeychainSecretStore::remove(SecretQuery query)
{
    if (usesSecretService()) {
        QPointer self(this);
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(query.service);
        job->setKey(query.account);
        const QKeychain::Error error = co_await runJob(job.get());
        if (!self)
            co_return SecretStatus::itemNotFound;
        if (error == QKeychain::NoError || error == QKeychain::EntryNotFound)
            secretServiceAnswered();
        if (error == QKeychain::NoError)
            co_return SecretStatus::success;
        if (error == QKeychain::EntryNotFound)
            co_return SecretStatus::itemNotFound;
        if (!serviceUnavailable(error))
            co_return SecretStatus::interactionNotAllowed;
        fallBackToMemory();
    }
    co_return co_await m_session.remove(query);
}

} // namespace HostPlatform

#include "moc_KeychainSecretStore.cpp"
