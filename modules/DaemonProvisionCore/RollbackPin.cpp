/*
 * Reads the rollback pin and removes it. A missing, unreadable or malformed pin and a digest that
 * differs all give the same empty answer, so a caller cannot tell them apart.
 */
#include "RollbackPin.h"

#include "DaemonTrust.h"

#include <DesktopIsolationCore/Environment.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

QString pinPath(const QString &vaskelHome)
{
    return DesktopIsolationCore::joinPath(vaskelHome, QLatin1String(rollbackPinRelativePath));
}

} // namespace

std::optional<QString> activeRollbackPinDigest(const QString &vaskelHome,
                                               const QString &installedPath)
{
    QFile file(pinPath(vaskelHome));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // readAll returns whatever it got before a read error, so the file's error state is checked as
    // well as the decoding.
    if (decoder.hasError() || file.error() != QFileDevice::NoError)
        return std::nullopt;
    static const QRegularExpression pattern(u"^[0-9a-f]{64}$"_s);
    const QString pinned = text.trimmed();
    if (!pattern.match(pinned).hasMatch())
        return std::nullopt;
    const std::optional<QString> installed = sha256Hex(installedPath);
    // The binary is hashed only once the pin is well formed. A pin goes inactive by itself when
    // the installed file changes.
    if (!installed || *installed != pinned)
        return std::nullopt;
    return pinned.left(12);
}

std::expected<void, QString> clearRollbackPin(const QString &vaskelHome)
{
    const QByteArray path = QFile::encodeName(pinPath(vaskelHome));
    if (::unlink(path.constData()) == 0)
        return {};
    const int error = errno;
    // A pin that is already gone counts as cleared, so the call can be repeated.
    if (error == ENOENT)
        return {};
    return std::unexpected(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace DaemonProvisionCore::DaemonProvision
