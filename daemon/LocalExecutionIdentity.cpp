#include "LocalExecutionIdentity.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace Daemon {

std::optional<QString> normalizedRealm(const QString &realm)
{
    QUrl url(realm, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // The scheme as written: QUrl lower-cases it, so compare the text itself.
    const QString scheme = realm.section(u':', 0, 0);
    if (scheme != u"https"_s && scheme != u"http"_s)
        return std::nullopt;
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    url.setHost(url.host().toLower());
    QString path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path);
    const QString text = url.toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QJsonObject> localExecutionIdentity(std::optional<qint64> userId,
                                                  std::optional<qint64> daemonId,
                                                  const QString &relayUrl)
{
    if (!userId || !daemonId || *daemonId < 1)
        return std::nullopt;
    const std::optional<QString> realm = normalizedRealm(relayUrl);
    if (!realm)
        return std::nullopt;
    return QJsonObject{{u"accountId"_s, *realm + u"#user:"_s + QString::number(*userId)},
                       {u"daemonId"_s, *daemonId},
                       {u"realm"_s, relayUrl}};
}

} // namespace Daemon
