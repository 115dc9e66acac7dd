#include "RelayError.h"

#include "RelayReference.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace RelayClientCore {

namespace {

std::optional<QString> stringField(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> requestIdOf(const RelayReply &reply)
{
    const std::optional<QByteArray> header = reply.header("X-Request-Id");
    if (!header)
        return std::nullopt;
    return QString::fromUtf8(*header);
}

RelayError capabilityNotice(const RelayReply &reply, const QJsonObject &object)
{
    const QString machine = stringField(object, "machineName"_L1).value_or(u"this Mac"_s);
    const QString current = stringField(object, "currentVersion"_L1).value_or(u"unknown"_s);
    const QString required = stringField(object, "requiredVersion"_L1).value_or(u"1.1.227"_s);
    const QString message = u"Update Brivane on "_s + machine + u" to use this action (current "_s +
                            current + u", required "_s + required + u")."_s;
    return RelayError::make(reply.status, message, std::nullopt, requestIdOf(reply));
}

} // namespace

RelayError RelayError::make(qint64 status, QString message, std::optional<QString> reason,
                            std::optional<QString> referenceId)
{
    return RelayError{status, std::move(message), std::move(reason),
                      RelayReference::normalizedIdentifier(referenceId)};
}

std::optional<QString> RelayError::referenceText() const
{
    if (!referenceId)
        return std::nullopt;
    return u"Ref: "_s + *referenceId;
}

QString failureDescription(const RelayFailure &failure)
{
    struct Describe
    {
        QString operator()(const RelayError &error) const { return error.message; }
        QString operator()(const TransportError &error) const { return error.message; }
        QString operator()(const BrivaneCore::DecodeError &error) const
        {
            return error.description;
        }
        QString operator()(const RelayCancelled &) const { return u"The request was cancelled."_s; }
        QString operator()(const BoardSourceUnavailable &error) const { return error.reason; }
        QString operator()(const RelayMacReplacementRequired &) const
        {
            return u"Choose the Mac this one replaces."_s;
        }
        QString operator()(const RelayCallRefused &refused) const { return refused.message; }
        // inbox and board call failures
        QString operator()(const InboxIndexBuilding &) const
        {
            return u"The inbox is still being prepared."_s;
        }
        QString operator()(const E2eeBodyFailure &error) const { return error.description; }
        // end inbox and board call failures
        // delegated work failures
        QString operator()(DelegatedWorkReadError) const
        {
            return u"The inbox reply does not belong to this thread or account."_s;
        }
        // end delegated work failures
        // core and owner prompt call failures
        QString operator()(BrivaneCore::CoreReadError error) const
        {
            return BrivaneCore::coreReadErrorDescription(error);
        }
        QString operator()(BrivaneCore::CoreNativeReadError error) const
        {
            return error == BrivaneCore::CoreNativeReadError::Unavailable
                       ? u"Prompts are not available for this Mac."_s
                       : u"The prompt data is not valid."_s;
        }
        QString operator()(const BrivaneCore::ManagedOwnerAccessDenied &) const
        {
            return u"This account may not answer these requests."_s;
        }
        // end core and owner prompt call failures
        // board read failures
        QString operator()(const BrivaneCore::RelayBoardPageFailure &error) const
        {
            return u"The board page is not consistent (%1)."_s.arg(
                BrivaneCore::RelayBoardPageFailure::invariantText(error.invariant));
        }
        QString operator()(const BrivaneCore::BoardDetailReadError &) const
        {
            return u"This task no longer exists."_s;
        }
        QString operator()(BrivaneCore::LocalTaskTraceProjection::MergeError) const
        {
            return u"The task trace does not fit its team."_s;
        }
        // end board read failures
    };
    return std::visit(Describe{}, failure);
}

std::optional<QString> referenceId(const RelayFailure &failure)
{
    if (const auto *relay = std::get_if<RelayError>(&failure))
        return relay->referenceId;
    if (const auto *transport = std::get_if<TransportError>(&failure))
        return RelayReference::normalizedIdentifier(transport->attemptReference);
    return std::nullopt;
}

std::expected<void, RelayError> validate(const RelayReply &reply, const QByteArray &data)
{
    if (!reply.http)
        return std::unexpected(RelayError::make(-1, u"no HTTP response"_s));
    if (reply.status >= 200 && reply.status <= 299)
        return {};

    const QJsonDocument document = QJsonDocument::fromJson(data);
    const std::optional<QJsonObject> object =
        document.isObject() ? std::optional<QJsonObject>(document.object()) : std::nullopt;
    if (object && stringField(*object, "error"_L1) == u"daemon_capability_required"_s)
        return std::unexpected(capabilityNotice(reply, *object));

    std::optional<QString> message;
    std::optional<QString> reason;
    if (object) {
        message = stringField(*object, "message"_L1);
        if (!message)
            message = stringField(*object, "error"_L1);
        reason = stringField(*object, "reason"_L1);
    }
    if (!message) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(data);
        message = decoder.hasError() ? u"HTTP "_s + QString::number(reply.status) : text;
    }
    return std::unexpected(RelayError::make(reply.status, *message, reason, requestIdOf(reply)));
}

QString terminalSpawnErrorMessage(qint64 status, const std::optional<QString> &body)
{
    switch (status) {
    case 401:
        return u"Sign in or pair with your phone first, then create a terminal — this button "
               u"needs an authenticated Brivane account."_s;
    case 502:
        return body.value_or(u"daemon offline"_s);
    case 504:
        return u"Timed out waiting for the daemon to respond."_s;
    default:
        return body.value_or(u"HTTP "_s + QString::number(status));
    }
}

} // namespace RelayClientCore
