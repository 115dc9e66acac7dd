#include "FailureHelp.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

QString rawValue(FailureHelpCode code)
{
    switch (code) {
    case FailureHelpCode::daemonUnreachable:
        return u"daemon_unreachable"_s;
    case FailureHelpCode::daemonStopped:
        return u"daemon_stopped"_s;
    case FailureHelpCode::pairingExpired:
        return u"pairing_expired"_s;
    case FailureHelpCode::deviceNotApproved:
        return u"device_not_approved"_s;
    case FailureHelpCode::providerCLIMissing:
        return u"provider_cli_missing"_s;
    case FailureHelpCode::providerAuthRequired:
        return u"provider_auth_required"_s;
    case FailureHelpCode::relayUnreachable:
        return u"relay_unreachable"_s;
    case FailureHelpCode::networkOffline:
        return u"network_offline"_s;
    case FailureHelpCode::deliveryTimeout:
        return u"delivery_timeout"_s;
    case FailureHelpCode::paneUnresponsive:
        return u"pane_unresponsive"_s;
    }
    return {};
}

namespace {

QJsonObject readCatalogue(const QString &fileName)
{
    static QMutex lock;
    static QHash<QString, QJsonObject> read;
    QMutexLocker locker(&lock);
    const auto found = read.constFind(fileName);
    if (found != read.cend())
        return *found;
    QFile file(fileName);
    QJsonObject document;
    if (file.open(QIODevice::ReadOnly))
        document = QJsonDocument::fromJson(file.readAll()).object();
    read.insert(fileName, document);
    return document;
}

} // namespace

std::optional<FailureHelp::Entry> FailureHelp::entry(FailureHelpCode code, bool preferChinese,
                                                     const QString &catalogue)
{
    const QJsonObject language =
        readCatalogue(catalogue).value(preferChinese ? u"zh-Hans"_s : u"en"_s).toObject();
    const QJsonValue found = language.value(rawValue(code));
    if (!found.isObject())
        return std::nullopt;
    const QJsonObject object = found.toObject();
    Entry result{code, {}, {}, object.value(u"supportContact"_s).toString()};
    const QJsonObject recovery = object.value(u"recovery"_s).toObject();
    result.recovery.cause = recovery.value(u"cause"_s).toString();
    for (const QJsonValue &step : recovery.value(u"steps"_s).toArray())
        result.recovery.steps.append(step.toString());
    const QJsonObject labels = object.value(u"labels"_s).toObject();
    result.labels = {labels.value(u"recheck"_s).toString(), labels.value(u"support"_s).toString(),
                     labels.value(u"copied"_s).toString()};
    return result;
}

} // namespace BrivaneUI
