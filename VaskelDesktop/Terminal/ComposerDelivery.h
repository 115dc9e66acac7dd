#pragma once

#include <ControlPlaneCore/CommandResults.h>

#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace VaskelDesktop {

/// The fate of one composer message. `Refused` and `Confirmed` are settled: they never change.
enum class MessageDeliveryDisposition { Queued, Unknown, Refused, Confirmed };

namespace MessageDelivery {

/// "queued", "unknown", "refused", "confirmed".
QString rawValue(MessageDeliveryDisposition disposition);
std::optional<MessageDeliveryDisposition> fromRawValue(const QString &raw);
bool isSettled(MessageDeliveryDisposition disposition);
/// True while the fate is open (`Queued`, `Unknown`): a delivery check is offered.
bool needsDeliveryCheck(MessageDeliveryDisposition disposition);
/// A delivery state word of the inbox; none for no word and for "stored".
std::optional<MessageDeliveryDisposition> fromStatus(const std::optional<QString> &status);
/// The fate the daemon's reply to "send" tells; uncertainty wins over success.
MessageDeliveryDisposition fromSendResult(const ControlPlaneCore::SendResult &result);

} // namespace MessageDelivery

/// One message the composer sent to a pane, with where it was sent from and its fate.
struct ComposerDelivery
{
    /// The relay endpoint, account and machine a message was sent under.
    struct Scope
    {
        QUrl realm;
        std::optional<qint64> accountID;
        /// The remote daemon; none for this computer.
        std::optional<qint64> daemonID;
        bool operator==(const Scope &) const = default;
    };

    /// The client request id of the send.
    QUuid id;
    Scope scope;
    QString paneId;
    QString text;
    MessageDeliveryDisposition disposition = MessageDeliveryDisposition::Unknown;
    /// When the record was first made, in ms since 1970; none for records stored without it.
    std::optional<qint64> recordedAtMs;

    /// Equal when the five message fields are; the recording time is bookkeeping.
    bool operator==(const ComposerDelivery &other) const
    {
        return id == other.id && scope == other.scope && paneId == other.paneId &&
               text == other.text && disposition == other.disposition;
    }

    /// {"id" (upper-case UUID), "scope" {"realm", "accountID"?, "daemonID"?}, "paneId",
    /// "text", "disposition", "recordedAtMs"?}.
    QJsonObject toJson() const;
    /// Every key but the two ids of the scope and the recording time is required; an unknown
    /// disposition fails.
    static std::optional<ComposerDelivery> fromJson(const QJsonValue &value);
};

/// The daemon's answer to "send-queue-status".
struct ComposerQueueReceipt
{
    struct Entry
    {
        QUuid id;
        QString paneId;
        /// "delivered", "held", "queued" or "cancelled"; others are open fates.
        QString status;
        std::optional<bool> providerQueued;
        std::optional<bool> writeUncertain;
        std::optional<double> writeStartedAtMs;
    };

    /// None when the daemon knows no entry of that id.
    std::optional<Entry> entry;

    /// Absent when the answer does not read (a missing or mistyped required key).
    static std::optional<ComposerQueueReceipt> fromJson(const QJsonValue &value);
    /// The fate the receipt tells for `delivery`; a receipt of another id or pane, or an
    /// uncertain write, tells nothing.
    MessageDeliveryDisposition disposition(const ComposerDelivery &delivery) const;
};

} // namespace VaskelDesktop
