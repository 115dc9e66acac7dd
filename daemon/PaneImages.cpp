#include "PaneImages.h"

#include <DesktopIsolationCore/PrivateDirectory.h>

#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

struct DecodedImage
{
    QByteArray bytes;
    QString ext;
};

QString generatedName(const QString &ext)
{
    const QString stamp = QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    const quint64 nonce = QRandomGenerator::global()->generate64();
    return u"image-"_s + stamp + u'-' + QString::number(nonce, 16) + u'.' + ext;
}

} // namespace

PaneImages::PaneImages(QString dataHome) : m_dataHome(std::move(dataHome)) {}

QString PaneImages::folder() const
{
    return m_dataHome + u"/daemon/images"_s;
}

const QStringList &PaneImages::extensions()
{
    static const QStringList all{u"png"_s, u"jpg"_s, u"jpeg"_s, u"gif"_s, u"webp"_s};
    return all;
}

std::expected<QStringList, QString> PaneImages::store(const QJsonArray &images) const
{
    if (images.isEmpty())
        return std::unexpected(u"no images"_s);
    QList<DecodedImage> decoded;
    for (const QJsonValue &image : images) {
        const QJsonObject object = image.toObject();
        const QJsonValue base64 = object.value("base64"_L1);
        const QJsonValue ext = object.value("ext"_L1);
        if (!image.isObject() || !base64.isString() || !ext.isString())
            return std::unexpected(u"each image needs \"base64\" and \"ext\" texts"_s);
        const QString lowered = ext.toString().toLower();
        if (!extensions().contains(lowered))
            return std::unexpected(u"unsupported image type: "_s + ext.toString());
        auto bytes = QByteArray::fromBase64Encoding(base64.toString().toLatin1(),
                                                    QByteArray::AbortOnBase64DecodingErrors);
        if (!bytes || bytes.decoded.isEmpty())
            return std::unexpected(u"an image is not valid Base64"_s);
        decoded.append({std::move(bytes.decoded), lowered});
    }
    if (const auto refused = DesktopIsolationCore::ensurePrivateDirectory(folder()))
        return std::unexpected(*refused);
    QStringList paths;
    for (const DecodedImage &image : std::as_const(decoded)) {
        const QString path = folder() + u'/' + generatedName(image.ext);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(image.bytes) != image.bytes.size() || !file.flush()) {
            file.remove();
            return std::unexpected(u"cannot write "_s + path + u": "_s + file.errorString());
        }
        paths.append(path);
    }
    return paths;
}

} // namespace Daemon
