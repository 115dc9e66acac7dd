/*
 * Puts the isolation check in front of the secret store and keeps an isolated instance's device id
 * in a file. Each secret operation tests isolation first and answers with a fixed status, so the
 * backend is neither created nor called for an isolated instance; otherwise it awaits the shared
 * backend. The device id is written to a temporary file and then published under its final name,
 * so that concurrent first calls settle on one id.
 */
#include "IsolatedKeychain.h"

#include "PrivateDirectory.h"

#include <HostPlatform/KeychainSecretStore.h>

#include <QFile>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore::IsolatedKeychain {

using HostPlatform::SecretQuery;
using HostPlatform::SecretReadResult;
namespace SecretStatus = HostPlatform::SecretStatus;

namespace {

std::mutex g_backendLock;
// Null until the first backend() call. Passing null to setBackend() makes the next call create the
// default store again.
std::shared_ptr<HostPlatform::SecretStore> g_backend;

/// The file's text, trimmed; empty when it cannot be read or is not UTF-8, so that it is replaced.
QString readTrimmed(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily, so the conversion to QString has to come before hasError() is
    // asked.
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return {};
    return text.trimmed();
}

/// Writes `id` to a private temporary file next to `path`; returns its path or empty.
QString writeCandidate(const QString &path, const QString &id)
{
    // mkstemp() replaces the six X characters in place. Staying in the same directory keeps link()
    // and rename() within one file system.
    QByteArray name = (path + u".tmp-XXXXXX"_s).toLocal8Bit();
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::fchmod(fd, 0600);
    const QByteArray bytes = id.toUtf8();
    // A short write counts as a failure, so a truncated id is never published.
    const bool complete = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    ::fsync(fd);
    ::close(fd);
    if (!complete) {
        ::unlink(name.constData());
        return {};
    }
    return QString::fromLocal8Bit(name);
}

} // namespace

QCoro::Task<SecretReadResult> copyMatching(SecretQuery query)
{
    if (DesktopIsolation::isIsolated())
        co_return SecretReadResult{SecretStatus::itemNotFound, {}};
    // The local pointer keeps the store alive across the suspension even if setBackend() replaces
    // it meanwhile.
    const auto store = backend();
    co_return co_await store->copyMatching(std::move(query));
}

QCoro::Task<qint32> add(SecretQuery query, QByteArray data)
{
    if (DesktopIsolation::isIsolated())
        co_return SecretStatus::interactionNotAllowed;
    const auto store = backend();
    co_return co_await store->add(std::move(query), std::move(data));
}

QCoro::Task<qint32> remove(SecretQuery query)
{
    if (DesktopIsolation::isIsolated())
        co_return SecretStatus::itemNotFound;
    const auto store = backend();
    co_return co_await store->remove(std::move(query));
}

QString isolatedDeviceID(const DesktopIsolation::Context &context)
{
    const QString path = context.deviceIDPath();
    // Any text that is not blank is accepted as the id; its form is not checked.
    if (const QString stored = readTrimmed(path); !stored.isEmpty())
        return stored;

    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    makePrivateDirectories(context.stateDirectory);
    const QString candidate = writeCandidate(path, id);
    // The id is still usable for this call but is not stored, so a later call can return a
    // different one.
    if (candidate.isEmpty())
        return id;

    // link() publishes the complete file or fails with EEXIST, so a racing first call either
    // wins or reads the winner's id; a blank file left behind is replaced.
    const QByteArray target = path.toLocal8Bit();
    const QByteArray source = candidate.toLocal8Bit();
    QString result = id;
    if (::link(source.constData(), target.constData()) != 0 && errno == EEXIST) {
        const QString winner = readTrimmed(path);
        // After a successful rename the temporary name is gone, hence the early return that skips
        // the unlink.
        if (!winner.isEmpty())
            result = winner;
        else if (::rename(source.constData(), target.constData()) == 0)
            return id;
    }
    ::unlink(source.constData());
    return result;
}

std::shared_ptr<HostPlatform::SecretStore> backend()
{
    std::lock_guard guard(g_backendLock);
    if (!g_backend)
        g_backend = std::make_shared<HostPlatform::KeychainSecretStore>();
    return g_backend;
}

void setBackend(std::shared_ptr<HostPlatform::SecretStore> store)
{
    std::lock_guard guard(g_backendLock);
    g_backend = std::move(store);
}

} // namespace DesktopIsolationCore::IsolatedKeychain
