/*
 * Decides whether the identity reported by the local daemon belongs to a given user on a given
 * relay, and yields its daemon id only then. A read asks the daemon for its status, decodes the
 * identity out of the reply and compares it with the user and relay noted before the question was
 * sent. Relay addresses are compared in one normalized form, so case in the host or a trailing
 * slash makes no difference. Failures along the way end in an empty result without a reason.
 */
#include "Crew/TaskTeamLocalIdentity.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

std::optional<QString> TaskTeamLocalIdentity::normalizedRealm(const QString &realm)
{
    const QUrl url(realm, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // QUrl lower-cases the scheme, so the text itself is compared.
    const QString scheme = realm.section(u':', 0, 0);
    if (scheme != u"https"_s && scheme != u"http"_s)
        return std::nullopt;
    if (url.host().isEmpty() || !url.userName().isEmpty() || !url.password().isEmpty() ||
        url.hasQuery() || url.hasFragment())
        return std::nullopt;
    // Starting from a copy keeps the scheme, port and path case, so addresses that differ in an
    // explicit port stay different, even if one merely spells out the default.
    QUrl rebuilt = url;
    rebuilt.setHost(url.host().toLower());
    QString path = url.path();
    // A path of "/api//" becomes "/api", and a bare "/" becomes empty.
    while (path.endsWith(u'/'))
        path.chop(1);
    rebuilt.setPath(path);
    const QString text = rebuilt.toString();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

bool TaskTeamLocalIdentity::matches(const QString &appRealm, const QString &accountID) const
{
    const std::optional<QString> normalized = normalizedRealm(appRealm);
    if (!normalized || daemonId < 1)
        return false;
    // Compared verbatim: for user 42 the text must be the normalized realm followed by "#user:42",
    // so a prefix that is not in normalized form does not match.
    if (accountId != *normalized + u"#user:"_s + accountID)
        return false;
    // The daemon's own realm may be spelled differently, so it is normalized first; one that
    // cannot be normalized never matches.
    const std::optional<QString> own = normalizedRealm(realm);
    return own && *own == *normalized;
}

BrivaneCore::Decoded<TaskTeamLocalIdentity> TaskTeamLocalIdentity::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "TaskTeamLocalIdentity"_L1);
    TaskTeamLocalIdentity identity;
    identity.accountId = reader.requiredString("accountId"_L1);
    identity.daemonId = reader.requiredInt64("daemonId"_L1);
    identity.realm = reader.requiredString("realm"_L1);
    return reader.finish(identity);
}

QJsonObject TaskTeamLocalIdentity::toJson() const
{
    return {{u"accountId"_s, accountId}, {u"daemonId"_s, daemonId}, {u"realm"_s, realm}};
}

BrivaneCore::Decoded<TaskTeamLocalIdentityReader::Snapshot>
TaskTeamLocalIdentityReader::Snapshot::fromJson(const QJsonValue &value)
{
    BrivaneCore::JsonReader reader(value, "relay-status"_L1);
    Snapshot snapshot;
    snapshot.localExecutionIdentity =
        reader.optional<TaskTeamLocalIdentity>("localExecutionIdentity"_L1);
    return reader.finish(snapshot);
}

std::optional<qint64> TaskTeamLocalIdentityReader::daemonIDFromStatus(const QJsonObject &relayStatus,
                                                                      const QString &realm,
                                                                      qint64 accountID)
{
    const auto snapshot = Snapshot::fromJson(relayStatus);
    if (!snapshot || !snapshot->localExecutionIdentity)
        return std::nullopt;
    const TaskTeamLocalIdentity &identity = *snapshot->localExecutionIdentity;
    if (!identity.matches(realm, QString::number(accountID)))
        return std::nullopt;
    return identity.daemonId;
}

QCoro::Task<std::optional<qint64>>
TaskTeamLocalIdentityReader::localDaemonID(ControlPlaneCore::ControlPlaneClient client,
                                           RealmProvider realm, AccountProvider accountID)
{
    // Both values are taken before the coroutine suspends, because the account or relay can change
    // while the daemon is answering.
    const QString realmBefore = realm();
    const std::optional<qint64> accountBefore = accountID();
    if (!accountBefore)
        co_return std::nullopt;
    const auto reply = co_await client.requestLine(u"relay-status"_s);
    if (!reply)
        co_return std::nullopt;
    const QJsonValue data = reply->value("data"_L1);
    if (!data.isObject())
        co_return std::nullopt;
    // The answer counts only for the account and relay it was asked for.
    if (accountID() != accountBefore || realm() != realmBefore)
        co_return std::nullopt;
    co_return daemonIDFromStatus(data.toObject(), realmBefore, *accountBefore);
}

} // namespace VaskelDesktop
