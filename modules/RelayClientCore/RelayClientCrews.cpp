#include "RelayClient.h"

#include "RelayClientCalls.h"
#include "RelayFeatureCall.h"

#include <BrivaneCore/Endpoints.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace RelayClientCore {

namespace Endpoints = BrivaneCore::Endpoints;

namespace {

/// The crew status check: a non-HTTP reply or a non-2xx status fails with the crew message.
RelayResult<void> crewStatus(const RelayExchange &exchange)
{
    if (!exchange.reply.http)
        return std::unexpected(RelayFailure(RelayError::make(-1, u"no HTTP response"_s)));
    const int status = exchange.reply.status;
    if (status >= 200 && status <= 299)
        return {};
    return std::unexpected(RelayFailure(
        RelayError{status, crewErrorMessage(status, exchange.body), std::nullopt, std::nullopt}));
}

} // namespace

QJsonObject RelayClient::crewCreateBody(const CrewCreateOptions &options)
{
    QJsonObject body{{u"project"_s, options.project},
                     {u"size"_s, options.workerCount},
                     {u"model"_s, options.model},
                     {u"agent"_s, options.kind}};
    if (options.managerModel && !options.managerModel->isEmpty())
        body.insert(u"managerModel"_s, *options.managerModel);
    if (options.workerAgentKinds && !options.workerAgentKinds->isEmpty())
        body.insert(u"workerAgentKinds"_s, BrivaneCore::toJsonArray(*options.workerAgentKinds));
    if (options.task && !options.task->isEmpty())
        body.insert(u"task"_s, *options.task);
    if (options.agentRoot) {
        const QString root = options.agentRoot->trimmed();
        if (!root.isEmpty())
            body.insert(u"agentRoot"_s, root);
    }
    if (options.createDirectoryIfMissing)
        body.insert(u"createDirectoryIfMissing"_s, true);
    if (options.daemonId)
        body.insert(u"daemonId"_s, *options.daemonId);
    return body;
}

QCoro::Task<RelayResult<RelayExchange>> RelayClient::sendCrewRequest(RelayRequest request,
                                                                     bool directoryErrorIsResult)
{
    const auto keep = shared_from_this();
    const QCoro::Task<RelayResult<RelayExchange>> sending = transmit(std::move(request));
    RelayResult<RelayExchange> sent = co_await sending;
    if (!sent)
        co_return sent;
    if (directoryErrorIsResult) {
        const auto early = FeatureCall::decode<RelayCrewCreateResult>(sent->body);
        if (early && early->isDirectoryError())
            co_return sent;
    }
    if (const RelayResult<void> status = crewStatus(*sent); !status)
        co_return std::unexpected(status.error());
    co_return sent;
}

QCoro::Task<RelayResult<RelayCrewCreateResult>> RelayClient::postCrewCommand(QString path,
                                                                             QJsonObject body)
{
    const auto keep = shared_from_this();
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        sendCrewRequest(makeRequest(path, "POST", RelayCalls::jsonBody(body)), true);
    const RelayResult<RelayExchange> answer = co_await sending;
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return FeatureCall::decode<RelayCrewCreateResult>(answer->body);
}

QCoro::Task<RelayResult<RelayCrewCreateResult>> RelayClient::createCrew(CrewCreateOptions options)
{
    return postCrewCommand(QString(Endpoints::crewCreate), crewCreateBody(options));
}

QCoro::Task<RelayResult<RelayCrewCreateResult>>
RelayClient::addCrewWorkers(std::optional<qint64> daemonId, QString crewId, qint64 count,
                            std::optional<QString> kind)
{
    QJsonObject body{{u"crewId"_s, crewId}, {u"count"_s, count}};
    if (daemonId)
        body.insert(u"daemonId"_s, *daemonId);
    if (kind)
        body.insert(u"agent"_s, *kind);
    return postCrewCommand(QString(Endpoints::crewAddWorker), body);
}

QCoro::Task<RelayResult<RelayCrewCreateResult>>
RelayClient::createAgentGroup(qint64 daemonId, qint64 count, QString kind,
                              std::optional<QString> name)
{
    QJsonObject body{{u"daemonId"_s, daemonId}, {u"count"_s, count}, {u"model"_s, kind}};
    if (name && !name->isEmpty())
        body.insert(u"windowName"_s, *name);
    return postCrewCommand(QString(Endpoints::agentGroupCreate), body);
}

QCoro::Task<RelayResult<RelayCrewCreateResult>>
RelayClient::addToAgentGroup(qint64 daemonId, QString windowId, QString kind, qint64 count)
{
    return postCrewCommand(QString(Endpoints::agentGroupAdd), QJsonObject{{u"daemonId"_s, daemonId},
                                                                          {u"windowId"_s, windowId},
                                                                          {u"model"_s, kind},
                                                                          {u"count"_s, count}});
}

QCoro::Task<RelayResult<RelayCrewCreateResult>>
RelayClient::renameAgentGroup(qint64 daemonId, QString paneId, QString name)
{
    return postCrewCommand(
        QString(Endpoints::agentGroupRename),
        QJsonObject{{u"daemonId"_s, daemonId}, {u"paneId"_s, paneId}, {u"name"_s, name}});
}

QCoro::Task<RelayResult<RelayCrewCreateResult>>
RelayClient::renameCrew(qint64 daemonId, QString crewId, QString displayName)
{
    const auto keep = shared_from_this();
    const RelayResult<QString> path = FeatureCall::path("/api/crews"_L1, {crewId, u"rename"_s});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayCrewCreateResult>> sending = postCrewCommand(
        *path, QJsonObject{{u"daemonId"_s, daemonId}, {u"displayName"_s, displayName}});
    co_return co_await sending;
}

QCoro::Task<RelayResult<RelayCrewCreateResult>> RelayClient::closeAgentGroup(qint64 daemonId,
                                                                             QString paneId)
{
    return postCrewCommand(QString(Endpoints::windowKill),
                           QJsonObject{{u"daemonId"_s, daemonId}, {u"paneId"_s, paneId}});
}

QCoro::Task<RelayResult<RelayCrewCreateResult>> RelayClient::removePane(qint64 daemonId,
                                                                        QString paneId)
{
    return postCrewCommand(
        QString(Endpoints::windowKill),
        QJsonObject{{u"daemonId"_s, daemonId}, {u"paneId"_s, paneId}, {u"scope"_s, u"pane"_s}});
}

QCoro::Task<RelayResult<QList<RelayRemoteSessionRow>>>
RelayClient::fetchCrewSessions(qint64 daemonId)
{
    const auto keep = shared_from_this();
    const QString path = FeatureCall::withQuery(QString(Endpoints::sessions),
                                                {{u"daemonId"_s, QString::number(daemonId)}});
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        sendCrewRequest(makeRequest(path), false);
    const RelayResult<RelayExchange> answer = co_await sending;
    if (!answer)
        co_return std::unexpected(answer.error());
    BrivaneCore::JsonReader reader(FeatureCall::jsonValue(answer->body),
                                   "SessionsBoardResponse"_L1);
    QList<RelayRemoteSessionRow> board = reader.requiredList<RelayRemoteSessionRow>("board"_L1);
    co_return RelayCalls::decoded(reader.finish(std::move(board)));
}

RelayResult<RelayCrewRecoverManagerRequest>
RelayClient::recoverManagerPayload(const QString &crewId)
{
    const QString target = crewId.trimmed();
    if (target.isEmpty())
        return std::unexpected(
            RelayFailure(RelayError{400, u"target must be a non-empty string"_s, {}, {}}));
    RelayCrewRecoverManagerRequest request;
    request.target = target;
    return request;
}

QCoro::Task<RelayResult<RelayCrewRecoverManagerResult>> RelayClient::recoverManager(QString crewId)
{
    const auto keep = shared_from_this();
    const RelayResult<RelayCrewRecoverManagerRequest> payload = recoverManagerPayload(crewId);
    if (!payload)
        co_return std::unexpected(payload.error());
    RelayRequest request = makeRequest(QString(Endpoints::crewRecoverManager), "POST",
                                       RelayCalls::jsonBody(payload->toJson()));
    request.request.setTransferTimeout(int(kRecoverManagerTimeout.count()));
    const QCoro::Task<RelayResult<RelayExchange>> sending =
        sendCrewRequest(std::move(request), false);
    const RelayResult<RelayExchange> answer = co_await sending;
    if (!answer)
        co_return std::unexpected(answer.error());
    co_return FeatureCall::decode<RelayCrewRecoverManagerResult>(answer->body);
}

} // namespace RelayClientCore
