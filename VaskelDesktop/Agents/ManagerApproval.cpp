/*
 * Parses a list of pending asks from JSON and picks the one that applies to a given pane on a
 * given daemon at a given time. Parsing is all or nothing, while an unusable timestamp merely
 * counts as absent. The lookup takes the current time as an argument and keeps no state.
 */
#include "Agents/ManagerApproval.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// In seconds, while the timestamps in the asks are milliseconds.
constexpr double kDefaultLifetimeSeconds = 86400;

// A string, null or missing value gives nullopt, so a bad timestamp does not reject the ask.
std::optional<double> number(const QJsonValue &value)
{
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

} // namespace

std::optional<QList<ManagerApproval>> ManagerApproval::listFromJson(const QByteArray &payload)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<ManagerApproval> approvals;
    for (const QJsonValue &value : document.array()) {
        // An element that is not an object becomes an empty one here, fails the key check below
        // and so rejects the whole list.
        const QJsonObject object = value.toObject();
        const std::optional<qint64> daemonId = BrivaneCore::jsonInteger(object.value(u"daemonId"_s));
        if (!object.value(u"askId"_s).isString() || !object.value(u"paneId"_s).isString() ||
            !daemonId)
            return std::nullopt;
        approvals.append({object.value(u"askId"_s).toString(),
                          object.value(u"paneId"_s).toString(), *daemonId,
                          number(object.value(u"expiresAt"_s)),
                          number(object.value(u"createdAt"_s))});
    }
    return approvals;
}

std::optional<ManagerApproval> ManagerApproval::forManager(const QList<ManagerApproval> &approvals,
                                                           const QString &paneId,
                                                           std::optional<qint64> daemonId,
                                                           const QDateTime &now)
{
    if (!daemonId || paneId.isEmpty())
        return std::nullopt;
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000;
    for (const ManagerApproval &approval : approvals) {
        if (approval.paneId != paneId || approval.daemonId != *daemonId)
            continue;
        // Both branches yield seconds. With no expiresAt and a createdAt of 1,000,000 ms, the
        // expiry is 1000 + 86400 = 87400 s.
        std::optional<double> expiry;
        if (approval.expiresAt)
            expiry = *approval.expiresAt / 1000;
        else if (approval.createdAt)
            expiry = *approval.createdAt / 1000 + kDefaultLifetimeSeconds;
        // An ask expiring exactly now is already expired. The search goes on, as a later entry for
        // the same pane may still be valid.
        if (expiry && *expiry <= nowSeconds)
            continue;
        return approval;
    }
    return std::nullopt;
}

} // namespace VaskelDesktop
