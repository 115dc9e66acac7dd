#include "ManagedTeams.h"

#include <BrivaneCore/ManagedTeamSummary.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace Daemon::ManagedTeams {

namespace {

constexpr qsizetype kMaxTeamId = 256;
constexpr qsizetype kMaxProject = 128;

QString digest(const QByteArray &bytes, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, algorithm).toHex());
}

QString text(const QJsonObject &pane, QLatin1StringView key)
{
    return pane.value(key).toString();
}

} // namespace

QJsonArray fromPanes(const QJsonArray &panes, qint64 daemonId, const QString &incarnation)
{
    QJsonArray teams;
    if (daemonId <= 0 || incarnation.isEmpty())
        return teams;
    for (const QJsonValue &value : panes) {
        const QJsonObject manager = value.toObject();
        const QString crew = text(manager, "crewId"_L1);
        if (text(manager, "role"_L1) != u"manager"_s || crew.isEmpty() || crew.size() > kMaxTeamId)
            continue;
        QJsonArray workers;
        for (const QJsonValue &other : panes) {
            const QJsonObject pane = other.toObject();
            if (text(pane, "crewId"_L1) == crew && text(pane, "role"_L1) == u"worker"_s)
                workers.append(QJsonObject{{u"kind"_s, pane.value("agentKind"_L1)},
                                           {u"model"_s, pane.value("model"_L1)}});
        }
        const QString project = text(manager, "crewProject"_L1);
        QString model = text(manager, "managerModel"_L1);
        if (model.isEmpty())
            model = text(manager, "model"_L1);
        if (project.isEmpty() || project.size() > kMaxProject || model.isEmpty() ||
            !BrivaneCore::TeamCapacity::isValidWorkerCount(workers.size()))
            continue;
        // What the team runs, so a change of it shows as another configuration.
        const QJsonObject config{{u"project"_s, project},
                                 {u"model"_s, model},
                                 {u"manager"_s, manager.value("agentKind"_L1)},
                                 {u"workers"_s, workers}};
        const QByteArray configJson = QJsonDocument(config).toJson(QJsonDocument::Compact);
        const QByteArray profile =
            QJsonDocument(
                QJsonObject{{u"manager"_s, manager.value("agentKind"_L1)}, {u"workers"_s, workers}})
                .toJson(QJsonDocument::Compact);
        teams.append(QJsonObject{
            {u"schema"_s, u"managed_team.v1"_s},
            {u"backend"_s, u"managed-instance.v1"_s},
            {u"teamId"_s, crew},
            {u"daemonId"_s, daemonId},
            {u"inboxSlug"_s,
             u"managed-"_s + digest(QByteArray::number(daemonId) + '/' + crew.toUtf8(),
                                    QCryptographicHash::Sha1)},
            {u"authorityEpoch"_s, 1},
            {u"daemonIncarnation"_s, incarnation},
            {u"ownerEpoch"_s, 1},
            {u"configHash"_s, digest(configJson, QCryptographicHash::Sha256)},
            {u"profilePolicyHash"_s, digest(profile, QCryptographicHash::Sha256)},
            {u"project"_s, project},
            {u"model"_s, model},
            {u"workerCount"_s, workers.size()},
            {u"createdAt"_s, qMax<qint64>(0, qint64(manager.value("registeredAt"_L1).toDouble()))},
        });
    }
    return teams;
}

} // namespace Daemon::ManagedTeams
