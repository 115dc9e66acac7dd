#include "InstallerChecksum.h"

#include <QCryptographicHash>

using namespace Qt::StringLiterals;

namespace EnvProvisionerCore {

VerificationResult verifyChecksum(const QByteArray &data, const QString &pinnedSHA256)
{
    const QString actual =
        QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    if (actual == pinnedSHA256)
        return VerificationResult::verified();
    return VerificationResult::mismatch(
        u"Checksum mismatch: the sornevik installer at the pinned commit no longer matches what "
        u"Brivane expects (got "_s +
        actual.left(12) + u"\u2026, expected "_s + pinnedSHA256.left(12) +
        u"\u2026). Not running it. This should never happen for a commit-pinned URL \u2014 if "
        u"you see this, please report it."_s);
}

} // namespace EnvProvisionerCore
