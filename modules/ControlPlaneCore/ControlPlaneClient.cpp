#include "ControlPlaneClient.h"

#include "ControlReply.h"
#include "ControlRequestExchange.h"

#include <DesktopIsolationCore/DataHome.h>

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using DesktopIsolationCore::Environment;

namespace ControlPlaneCore {

namespace {

/// The private folder of the short socket links; empty when it is not safe to use.
QString trustedLinkFolder(const Environment &environment)
{
    const QString runtime = environment.value(u"XDG_RUNTIME_DIR"_s);
    const QString folder = runtime.isEmpty()
                               ? u"/tmp/vaskel-sock-%1"_s.arg(getuid())
                               : DesktopIsolationCore::joinPath(runtime, u"vaskel-sock"_s);
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    // A folder someone else made (or a link to one) could point our link at their socket.
    struct stat info
    {
    };
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid() || (info.st_mode & 07777) != 0700)
        return {};
    return folder;
}

/// Where the symbolic link at `link` points, exactly as stored; empty when it is no link.
QString linkDestination(const QString &link)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length =
        ::readlink(QFile::encodeName(link).constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size())
        return {};
    return QFile::decodeName(buffer.left(length));
}

QCoro::Task<ControlResult<QJsonValue>> runRequest(QString socketPath, std::optional<QString> token,
                                                  QString cmd, QJsonObject args,
                                                  std::chrono::milliseconds timeout)
{
    const QString requestId = ControlReply::newRequestId();
    const QByteArray line = ControlReply::encodeRequest(requestId, cmd, args, token);

    const QByteArray nativePath = QFile::encodeName(socketPath);
    struct stat info
    {
    };
    if (::stat(nativePath.constData(), &info) != 0)
        co_return std::unexpected(
            DaemonUnavailable{u"socket not reachable (ENOENT): "_s + socketPath, false});
    if (socketPath.toUtf8().size() > ControlPlaneClient::kMaxSocketPathBytes)
        co_return std::unexpected(DaemonUnavailable{
            u"socket path too long for AF_UNIX (%1 bytes, max %2): %3"_s.arg(
                QString::number(socketPath.toUtf8().size()),
                QString::number(ControlPlaneClient::kMaxSocketPathBytes), socketPath),
            false});

    QPointer<ControlRequestExchange> exchange =
        new ControlRequestExchange(socketPath, line, requestId, cmd, timeout);
    exchange->start();
    if (!exchange->isDone())
        co_await qCoro(exchange.data(), &ControlRequestExchange::done);
    ControlResult<QJsonValue> result = exchange->result();
    exchange->deleteLater();
    co_return result;
}

/// `data` as an object, or the protocol error of a reply of another shape.
ControlResult<QJsonObject> dataObject(const ControlResult<QJsonValue> &data, const QString &cmd)
{
    if (!data)
        return std::unexpected(data.error());
    if (!data->isObject())
        return std::unexpected(
            ControlPlaneError::protocolError(cmd + u": \"data\" is not an object"_s));
    return data->toObject();
}

QCoro::Task<ControlResult<PingResult>> runPing(QCoro::Task<ControlResult<QJsonValue>> request)
{
    const auto object = dataObject(co_await std::move(request), u"ping"_s);
    if (!object)
        co_return std::unexpected(object.error());
    const QJsonValue alive = object->value(u"alive"_s);
    const QJsonValue ts = object->value(u"ts"_s);
    if (!alive.isBool() || !ts.isDouble())
        co_return std::unexpected(ControlPlaneError::protocolError(
            u"ping: \"alive\" must be a boolean and \"ts\" a number"_s));
    co_return PingResult{alive.toBool(), ts.toDouble()};
}

QCoro::Task<ControlResult<QString>> runSpawn(QCoro::Task<ControlResult<QJsonValue>> request)
{
    const auto object = dataObject(co_await std::move(request), u"spawn-plain-terminal"_s);
    if (!object)
        co_return std::unexpected(object.error());
    const QJsonValue ok = object->value(u"ok"_s);
    const QJsonValue paneId = object->value(u"paneId"_s);
    if (!ok.isBool() || !(paneId.isUndefined() || paneId.isNull() || paneId.isString()))
        co_return std::unexpected(ControlPlaneError::protocolError(
            u"spawn-plain-terminal: \"ok\" must be a boolean and \"paneId\" a string"_s));
    if (!ok.toBool() || !paneId.isString())
        co_return std::unexpected(
            ControlPlaneError::requestFailed(u"spawn-plain-terminal returned no paneId"_s));
    co_return paneId.toString();
}

} // namespace

ControlPlaneClient::ControlPlaneClient(QString socketPath, std::optional<QString> token,
                                       std::chrono::milliseconds requestTimeout)
    : m_socketPath(std::move(socketPath)), m_token(std::move(token)),
      m_requestTimeout(requestTimeout)
{}

QString ControlPlaneClient::defaultSocketPath()
{
    return defaultSocketPath(DesktopIsolationCore::processEnvironment(),
                             DesktopIsolationCore::platformHomeDirectory());
}

QString ControlPlaneClient::defaultSocketPath(const Environment &environment, const QString &home)
{
    const QString path =
        DesktopIsolationCore::DataHome::resolve(environment, home) + u"/daemon/control.sock"_s;
    return shortSocketPath(path, environment);
}

QString ControlPlaneClient::shortSocketPath(const QString &path)
{
    return shortSocketPath(path, DesktopIsolationCore::processEnvironment());
}

QString ControlPlaneClient::shortSocketPath(const QString &path, const Environment &environment)
{
    if (path.toUtf8().size() <= kMaxSocketPathBytes)
        return path;
    const QString folder = trustedLinkFolder(environment);
    if (folder.isEmpty())
        return path;
    const QString key = QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    const QString link = folder + u'/' + key + u".sock"_s;
    if (linkDestination(link) == path)
        return link;
    ::unlink(QFile::encodeName(link).constData());
    ::symlink(QFile::encodeName(path).constData(), QFile::encodeName(link).constData());
    return link;
}

QCoro::Task<ControlResult<QJsonValue>>
ControlPlaneClient::request(QString cmd, QJsonObject args,
                            std::optional<std::chrono::milliseconds> timeout) const
{
    // The coroutine gets copies: it must not reach back into a client that may be gone.
    return runRequest(m_socketPath, m_token, std::move(cmd), std::move(args),
                      timeout.value_or(m_requestTimeout));
}

QCoro::Task<ControlResult<PingResult>> ControlPlaneClient::ping() const
{
    return runPing(request(u"ping"_s));
}

QCoro::Task<ControlResult<QString>>
ControlPlaneClient::spawnPersistentPlainTerminal(std::optional<QString> windowName) const
{
    QJsonObject args;
    if (windowName && !windowName->isEmpty())
        args.insert(u"windowName"_s, *windowName);
    return runSpawn(request(u"spawn-plain-terminal"_s, args));
}

} // namespace ControlPlaneCore
