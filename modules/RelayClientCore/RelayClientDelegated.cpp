#include "RelayClient.h"

#include "RelayClientCalls.h"
#include "RelayFeatureCall.h"
#include "RelayTokenClaims.h"

#include <BrivaneCore/Endpoints.h>

#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace RelayClientCore {

namespace Endpoints = BrivaneCore::Endpoints;

using BrivaneCore::Decoded;
using BrivaneCore::JsonReader;
using BrivaneCore::LocalTaskTracePublishedScope;
using BrivaneCore::ManagedTeamSummary;

namespace {

constexpr quint64 kMaxMessageId = 9007199254740991ULL; // 2^53 - 1

bool isReplySlug(const QString &slug)
{
    static const QRegularExpression pattern(u"^[a-z0-9][a-z0-9-]{0,63}$"_s);
    return pattern.match(slug).hasMatch();
}

/// The message id `text` names when it is canonical decimal within 1…2^53-1.
std::optional<quint64> canonicalMessageId(const QString &text)
{
    bool ok = false;
    const quint64 n = text.toULongLong(&ok, 10);
    if (!ok || n < 1 || n > kMaxMessageId || QString::number(n) != text)
        return std::nullopt;
    return n;
}

RelayFailure delegated(DelegatedWorkReadError error)
{
    return RelayFailure(error);
}

struct TeamsEnvelope
{
    QList<ManagedTeamSummary> teams;

    static Decoded<TeamsEnvelope> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "ManagedTeamsEnvelope"_L1);
        TeamsEnvelope envelope{reader.requiredList<ManagedTeamSummary>("teams"_L1)};
        return reader.finish(std::move(envelope));
    }
};

struct ScopesEnvelope
{
    QList<LocalTaskTracePublishedScope> scopes;

    static Decoded<ScopesEnvelope> fromJson(const QJsonValue &value)
    {
        JsonReader reader(value, "LocalTaskTraceScopesEnvelope"_L1);
        ScopesEnvelope envelope{reader.requiredList<LocalTaskTracePublishedScope>("scopes"_L1)};
        return reader.finish(std::move(envelope));
    }
};

/// The account token when it names a user, else `failure`.
std::expected<QString, RelayFailure> pinnedAccount(const std::optional<QString> &bearer,
                                                   DelegatedWorkReadError failure)
{
    if (!bearer || !RelayTokenClaims::userID(*bearer))
        return std::unexpected(delegated(failure));
    return *bearer;
}

/// The account token when it names the user `accountID` (decimal text, compared exactly).
std::expected<QString, RelayFailure> pinnedAccountOf(const std::optional<QString> &bearer,
                                                     const QString &accountID)
{
    if (!bearer)
        return std::unexpected(delegated(DelegatedWorkReadError::AccountMismatch));
    const std::optional<qint64> user = RelayTokenClaims::userID(*bearer);
    if (!user || QString::number(*user) != accountID)
        return std::unexpected(delegated(DelegatedWorkReadError::AccountMismatch));
    return *bearer;
}

} // namespace

Decoded<RelayClient::InboxSourceMessage>
RelayClient::InboxSourceMessage::fromJson(const QJsonValue &value)
{
    JsonReader reader(value, "InboxSourceMessage"_L1);
    InboxSourceMessage source;
    source.agentSlug = reader.requiredString("agentSlug"_L1);
    source.messageId = reader.requiredString("messageId"_L1);
    source.message = reader.required<BrivaneCore::InboxMessage>("message"_L1);
    return reader.finish(std::move(source));
}

namespace {

/// The inbox GET of `path` under `pinned`, sent past the board source and the conditional
/// cache, its body taken only while `pinned` is still the account token.
QCoro::Task<RelayResult<RelayClient::RelayBody>> pinnedRead(std::shared_ptr<RelayClient> client,
                                                            QString path, QString pinned)
{
    RelayRequest request = client->makeInboxRequest(path);
    request.setHeader("Authorization", "Bearer " + pinned.toUtf8());
    const QCoro::Task<RelayResult<RelayExchange>> sending = client->fetch(std::move(request));
    RelayResult<QByteArray> body = RelayCalls::validatedBody(co_await sending);
    if (!body)
        co_return std::unexpected(body.error());
    if (client->bearer() != std::optional<QString>(pinned))
        co_return std::unexpected(delegated(DelegatedWorkReadError::CredentialChanged));
    co_return RelayClient::RelayBody{std::move(*body)};
}

} // namespace

QCoro::Task<RelayResult<RelayClient::InboxSourceMessage>>
RelayClient::fetchInboxSource(QString slug, QString messageID)
{
    const auto keep = shared_from_this();
    const std::optional<quint64> anchor = canonicalMessageId(messageID);
    if (!isReplySlug(slug) || !anchor)
        co_return std::unexpected(delegated(DelegatedWorkReadError::InvalidAnchor));
    const auto pinned = pinnedAccount(bearer(), DelegatedWorkReadError::AccountMismatch);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const RelayResult<QString> path =
        FeatureCall::path(Endpoints::inboxThreads, {slug, u"source"_s, messageID});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayBody>> reading = pinnedRead(keep, *path, *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<InboxSourceMessage> source = FeatureCall::decode<InboxSourceMessage>(body->bytes);
    if (!source)
        co_return std::unexpected(source.error());
    const bool belongs = source->agentSlug == slug && source->messageId == messageID &&
                         source->message.id == double(*anchor) &&
                         (!source->message.agentSlug || *source->message.agentSlug == slug);
    if (!belongs)
        co_return std::unexpected(delegated(DelegatedWorkReadError::ContextMismatch));
    co_return std::move(*source);
}

QCoro::Task<RelayResult<QList<ManagedTeamSummary>>> RelayClient::fetchManagedTeams(qint64 daemonID)
{
    const auto keep = shared_from_this();
    if (daemonID <= 0)
        co_return std::unexpected(delegated(DelegatedWorkReadError::InvalidScope));
    const auto pinned = pinnedAccount(bearer(), DelegatedWorkReadError::InvalidScope);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const RelayResult<QString> path =
        FeatureCall::path(Endpoints::managedTeamDaemons, {QString::number(daemonID)});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayBody>> reading = pinnedRead(keep, *path, *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<TeamsEnvelope> envelope = FeatureCall::decode<TeamsEnvelope>(body->bytes);
    if (!envelope)
        co_return std::unexpected(envelope.error());
    if (envelope->teams.size() > kManagedTeamsMax)
        co_return std::unexpected(delegated(DelegatedWorkReadError::ContextMismatch));
    QSet<QString> seen;
    for (const ManagedTeamSummary &team : envelope->teams) {
        if (!team.isValidFor(daemonID) || seen.contains(team.teamId))
            co_return std::unexpected(delegated(DelegatedWorkReadError::ContextMismatch));
        seen.insert(team.teamId);
    }
    co_return std::move(envelope->teams);
}

QCoro::Task<RelayResult<QList<RelayDaemon>>>
RelayClient::fetchLocalTaskTraceMachines(QString accountID)
{
    const auto keep = shared_from_this();
    const auto pinned = pinnedAccountOf(bearer(), accountID);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const QCoro::Task<RelayResult<RelayBody>> reading =
        pinnedRead(keep, QString(Endpoints::daemons), *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<QList<RelayDaemon>> daemons = FeatureCall::decodeList<RelayDaemon>(body->bytes);
    if (!daemons)
        co_return std::unexpected(daemons.error());
    daemons->removeIf([](const RelayDaemon &daemon) { return daemon.revoked; });
    co_return std::move(*daemons);
}

QCoro::Task<RelayResult<QList<LocalTaskTracePublishedScope>>>
RelayClient::fetchLocalTaskTraceScopes(QString accountID, qint64 daemonID)
{
    const auto keep = shared_from_this();
    if (daemonID < 1)
        co_return std::unexpected(delegated(DelegatedWorkReadError::InvalidScope));
    const auto pinned = pinnedAccountOf(bearer(), accountID);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const RelayResult<QString> path =
        FeatureCall::path(Endpoints::localExecutionProjections, {QString::number(daemonID)});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayBody>> reading = pinnedRead(keep, *path, *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<ScopesEnvelope> envelope = FeatureCall::decode<ScopesEnvelope>(body->bytes);
    if (!envelope)
        co_return std::unexpected(envelope.error());
    for (const LocalTaskTracePublishedScope &scope : envelope->scopes) {
        if (scope.daemonId != daemonID || scope.authorityEpoch != 1 ||
            !BrivaneCore::isAcceptableTraceTeamId(scope.teamId))
            co_return std::unexpected(delegated(DelegatedWorkReadError::ContextMismatch));
    }
    co_return std::move(envelope->scopes);
}

QCoro::Task<RelayResult<BrivaneCore::LocalTaskTraceView>>
RelayClient::fetchLocalTaskTrace(BrivaneCore::LocalTaskTraceScope scope)
{
    const auto keep = shared_from_this();
    if (scope.daemonID <= 0 || scope.authorityEpoch != 1 ||
        !BrivaneCore::isAcceptableTraceTeamId(scope.teamID))
        co_return std::unexpected(delegated(DelegatedWorkReadError::InvalidScope));
    const auto pinned = pinnedAccountOf(bearer(), scope.accountID);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    // The team id passed its rule, so it holds nothing a path or query would read.
    const QString path = QString(Endpoints::localExecutionProjections) + u'/' +
                         QString::number(scope.daemonID) + u'/' + scope.teamID +
                         u"?authorityEpoch="_s + QString::number(scope.authorityEpoch);
    const QCoro::Task<RelayResult<RelayBody>> reading = pinnedRead(keep, path, *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    RelayResult<BrivaneCore::LocalTaskTraceView> view =
        FeatureCall::decode<BrivaneCore::LocalTaskTraceView>(body->bytes);
    if (!view)
        co_return std::unexpected(view.error());
    BrivaneCore::LocalTaskTraceProjection projection(scope);
    if (const auto merged = projection.merge(*view, scope); !merged)
        co_return std::unexpected(RelayFailure(merged.error()));
    co_return std::move(*view);
}

namespace {

using BrivaneCore::InboxDelegationResponse;
using BrivaneCore::InboxLocalExecution;

bool isManagedSlug(const QString &slug)
{
    static const QRegularExpression pattern(u"^managed-[a-f0-9]{40}$"_s);
    return pattern.match(slug).hasMatch();
}

/// The account token of a delegation addressed to a valid scope, else `InvalidScope`.
std::expected<QString, RelayFailure> delegationScope(const std::optional<QString> &bearer,
                                                     const QString &slug, bool managedOnly,
                                                     const InboxLocalExecution &execution)
{
    const bool slugFits = managedOnly ? isManagedSlug(slug) : isReplySlug(slug);
    if (!FeatureCall::isUuidText(execution.clientRequestId) || execution.teamId.isEmpty() ||
        !slugFits)
        return std::unexpected(delegated(DelegatedWorkReadError::InvalidScope));
    return pinnedAccount(bearer, DelegatedWorkReadError::InvalidScope);
}

/// Whether `response` describes exactly the input `text` sent under `execution` in `slug`.
bool describesSentInput(const InboxDelegationResponse &response, const QString &slug,
                        const QString &text, const InboxLocalExecution &execution,
                        std::optional<bool> executionRequested)
{
    const InboxDelegationResponse::Delivery::Reference &reference = response.delivery.reference;
    if (reference.teamId != execution.teamId ||
        reference.clientRequestId != execution.clientRequestId.toLower() ||
        reference.conversationId != slug)
        return false;
    const std::optional<quint64> messageId = canonicalMessageId(reference.messageId);
    if (!messageId || response.message.id != double(*messageId))
        return false;

    std::optional<BrivaneCore::InboxCoreOwnerInput> ownerInput;
    if (const QJsonValue stored = response.message.raw.value("ownerInput"_L1);
        !stored.isUndefined() && !stored.isNull()) {
        Decoded<BrivaneCore::InboxCoreOwnerInput> decoded =
            BrivaneCore::InboxCoreOwnerInput::fromJson(stored);
        if (!decoded)
            return false;
        ownerInput = std::move(*decoded);
    }
    namespace Validation = BrivaneCore::CoreInputDeliveryValidation;
    Validation::Delivery delivery;
    delivery.body = response.message.body;
    delivery.ownerInput = ownerInput;
    delivery.source = response.delivery.source;
    delivery.state = InboxDelegationResponse::Delivery::stateText(response.delivery.state);
    delivery.expectedHash = Validation::hash(text);
    delivery.expectedBytes = text.toUtf8().size();
    delivery.executionRequested = executionRequested;
    delivery.daemonID = reference.daemonId;
    delivery.teamID = reference.teamId;
    delivery.slug = slug;
    delivery.messageID = reference.messageId;
    delivery.clientRequestID = reference.clientRequestId;
    if (!Validation::matches(delivery))
        return false;
    return response.message.direction == BrivaneCore::InboxMessage::Direction::Out &&
           (!response.message.agentSlug || *response.message.agentSlug == slug);
}

/// The checked delegation reply, or the reason it is not one.
RelayResult<InboxDelegationResponse> checkedDelegation(const QByteArray &body, const QString &slug,
                                                       const QString &text,
                                                       const InboxLocalExecution &execution,
                                                       std::optional<bool> executionRequested)
{
    RelayResult<InboxDelegationResponse> response =
        FeatureCall::decode<InboxDelegationResponse>(body);
    if (!response)
        return response;
    if (!describesSentInput(*response, slug, text, execution, executionRequested))
        return std::unexpected(delegated(DelegatedWorkReadError::ContextMismatch));
    return response;
}

} // namespace

QCoro::Task<RelayResult<InboxDelegationResponse>>
RelayClient::replyToInboxDelegation(QString slug, QString text, InboxLocalExecution localExecution,
                                    bool executionRequested)
{
    const auto keep = shared_from_this();
    const QCoro::Task<RelayResult<InboxDelegationResponse>> sending =
        sendInboxDelegation(slug, text, localExecution, executionRequested, std::nullopt);
    co_return co_await sending;
}

QCoro::Task<RelayResult<InboxDelegationResponse>>
RelayClient::sendInboxDelegation(QString slug, QString text, InboxLocalExecution localExecution,
                                 bool executionRequested, std::optional<qint64> daemonID)
{
    const auto keep = shared_from_this();
    const auto pinned = delegationScope(bearer(), slug, false, localExecution);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const RelayResult<QString> path =
        FeatureCall::path(Endpoints::inboxThreads, {slug, u"reply"_s});
    if (!path)
        co_return std::unexpected(path.error());
    QByteArray payload = RelayCalls::jsonBody(
        QJsonObject{{u"text"_s, text},
                    {u"executionRequested"_s, executionRequested},
                    {u"localExecution"_s,
                     QJsonObject{{u"teamId"_s, localExecution.teamId},
                                 {u"clientRequestId"_s, localExecution.clientRequestId}}}});
    bool sealed = false;
    if (daemonID) {
        // Plain only when no key is known for the daemon; a failed seal never goes out plain.
        const std::expected<SealedInboxBody, QString> outgoing = sealInboxBody(payload, *daemonID);
        if (!outgoing)
            co_return std::unexpected(E2eeBodyFailure{
                u"The reply could not be encrypted for this Mac, so it was not sent."_s});
        payload = outgoing->body;
        sealed = outgoing->sealed;
    }
    RelayRequest request = makeRequest(*path, "POST", payload);
    request.setHeader("Authorization", "Bearer " + pinned->toUtf8());
    if (sealed)
        request.setHeader(QByteArray(Endpoints::e2eeHeader.latin1()), "1");
    const QCoro::Task<RelayResult<RelayExchange>> sending = fetch(std::move(request));
    RelayResult<QByteArray> body = RelayCalls::validatedBody(co_await sending);
    if (!body)
        co_return std::unexpected(body.error());
    if (bearer() != std::optional<QString>(*pinned))
        co_return std::unexpected(delegated(DelegatedWorkReadError::CredentialChanged));
    QByteArray answer = std::move(*body);
    if (sealed) {
        const QCoro::Task<RelayResult<RelayBody>> opening =
            openInboxBody(std::move(answer), daemonID);
        RelayResult<RelayBody> opened = co_await opening;
        if (!opened)
            co_return std::unexpected(opened.error());
        answer = std::move(opened->bytes);
    }
    co_return checkedDelegation(answer, slug, text, localExecution, executionRequested);
}

QCoro::Task<RelayResult<InboxDelegationResponse>>
RelayClient::lookupInboxDelegation(QString slug, QString text, InboxLocalExecution localExecution,
                                   std::optional<bool> executionRequested)
{
    const auto keep = shared_from_this();
    const auto pinned = delegationScope(bearer(), slug, true, localExecution);
    if (!pinned)
        co_return std::unexpected(pinned.error());
    const RelayResult<QString> path =
        FeatureCall::path(Endpoints::inboxThreads,
                          {slug, u"local-input"_s, localExecution.clientRequestId.toLower()});
    if (!path)
        co_return std::unexpected(path.error());
    const QCoro::Task<RelayResult<RelayBody>> reading = pinnedRead(keep, *path, *pinned);
    const RelayResult<RelayBody> body = co_await reading;
    if (!body)
        co_return std::unexpected(body.error());
    co_return checkedDelegation(body->bytes, slug, text, localExecution, executionRequested);
}

QCoro::Task<RelayResult<BrivaneCore::InboxMessage>> RelayClient::replyToInboxThread(
    QString slug, QString text, QList<QByteArray> images, bool executionRequested,
    std::optional<InboxLocalExecution> localExecution, std::optional<qint64> daemonID)
{
    const auto keep = shared_from_this();
    if (!executionRequested && !localExecution) {
        const QCoro::Task<RelayResult<BrivaneCore::InboxMessage>> plain =
            replyToInboxThread(slug, text, images, daemonID);
        co_return co_await plain;
    }
    if (!executionRequested || !localExecution || !images.isEmpty())
        co_return std::unexpected(delegated(DelegatedWorkReadError::InvalidScope));
    const QCoro::Task<RelayResult<InboxDelegationResponse>> sending =
        sendInboxDelegation(slug, text, *localExecution, true, daemonID);
    RelayResult<InboxDelegationResponse> response = co_await sending;
    if (!response)
        co_return std::unexpected(response.error());
    co_return std::move(response->message);
}

} // namespace RelayClientCore
