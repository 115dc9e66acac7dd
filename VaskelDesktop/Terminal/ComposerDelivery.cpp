/*
 * Turns the words and JSON the daemon and the stored history use into the four delivery
 * dispositions, and delivery records into JSON and back. A send reply goes through fromSendResult,
 * an inbox word through fromStatus and a queue answer through ComposerQueueReceipt. Each of these
 * falls back to Unknown when the evidence is unclear, because Unknown stays open to a later check
 * while a settled fate does not. The JSON readers are strict: a required key that is missing or
 * mistyped fails the whole record instead of giving it a default.
 */
#include "Terminal/ComposerDelivery.h"

#include <QJsonValue>
#include <QSet>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace MessageDelivery {

QString rawValue(MessageDeliveryDisposition disposition)
{
    switch (disposition) {
    case MessageDeliveryDisposition::Queued:
        return u"queued"_s;
    case MessageDeliveryDisposition::Unknown:
        return u"unknown"_s;
    case MessageDeliveryDisposition::Refused:
        return u"refused"_s;
    case MessageDeliveryDisposition::Confirmed:
        return u"confirmed"_s;
    }
    // Reached only by a value outside the four enumerators, such as one cast from an integer.
    return u"unknown"_s;
}

// Inverts rawValue() by trying each disposition, so the spelling lives in one place. A new
// enumerator must join this list too, or records stored with its word would fail to read. The
// match is exact: "Queued" gives none.
std::optional<MessageDeliveryDisposition> fromRawValue(const QString &raw)
{
    for (const auto disposition :
         {MessageDeliveryDisposition::Queued, MessageDeliveryDisposition::Unknown,
          MessageDeliveryDisposition::Refused, MessageDeliveryDisposition::Confirmed}) {
        if (rawValue(disposition) == raw)
            return disposition;
    }
    return std::nullopt;
}

bool isSettled(MessageDeliveryDisposition disposition)
{
    return disposition == MessageDeliveryDisposition::Refused ||
           disposition == MessageDeliveryDisposition::Confirmed;
}

bool needsDeliveryCheck(MessageDeliveryDisposition disposition)
{
    return !isSettled(disposition);
}

// These are not the words of rawValue(): "confirmed" is no known state here and falls through to
// Unknown. None means there is nothing to tell, whereas Unknown means a state was given that this
// code can't place.
std::optional<MessageDeliveryDisposition> fromStatus(const std::optional<QString> &status)
{
    if (!status || *status == u"stored"_s)
        return std::nullopt;
    if (*status == u"queued"_s)
        return MessageDeliveryDisposition::Queued;
    if (*status == u"pane_received"_s || *status == u"source_received"_s)
        return MessageDeliveryDisposition::Confirmed;
    if (*status == u"refused"_s)
        return MessageDeliveryDisposition::Refused;
    return MessageDeliveryDisposition::Unknown;
}

// The tests run in order of caution, and the first that matches wins, so moving one changes the
// fate of replies that carry mixed signals.
MessageDeliveryDisposition fromSendResult(const ControlPlaneCore::SendResult &result)
{
    static const QSet<QString> uncertain{u"write-uncertain"_s, u"submit-unverified"_s,
                                         u"written-unverified"_s};
    static const QSet<QString> refusals{u"cancelled"_s,
                                        u"write-refused-zero-bytes"_s,
                                        u"unsupported-app-send"_s,
                                        u"refused"_s,
                                        u"blocked-by-prompt"_s,
                                        u"identity-held"_s,
                                        u"native-bridge-held"_s,
                                        u"guard-unverified"_s,
                                        u"draft-held"_s};
    static const QSet<QString> confirming{u"submit-verified"_s, u"already-delivered"_s};
    const QString receipt = result.receipt.value_or(QString());
    const QString stage = result.writeStage.value_or(QString());
    // Comes before the look at ok, so a reply with ok true, receipt "submit-verified" and stage
    // "uncertain" is still Unknown.
    if (stage == u"uncertain"_s || uncertain.contains(receipt))
        return MessageDeliveryDisposition::Unknown;
    // A failure is settled as Refused only on a listed sign that the message was turned away. Any
    // other failure, even one with the receipt "already-delivered", stays Unknown.
    if (!result.ok) {
        if (stage == u"refused"_s || refusals.contains(receipt))
            return MessageDeliveryDisposition::Refused;
        return MessageDeliveryDisposition::Unknown;
    }
    // Tested before the confirming receipts: an ok reply with queued true and receipt
    // "submit-verified" is Queued, not Confirmed.
    if (result.queued.value_or(false) || receipt == u"queued"_s)
        return MessageDeliveryDisposition::Queued;
    if (stage == u"pane_received"_s || confirming.contains(receipt))
        return MessageDeliveryDisposition::Confirmed;
    // Success alone proves no delivery. An ok reply with no receipt, or one that contradicts it
    // such as "draft-held", ends here.
    return MessageDeliveryDisposition::Unknown;
}

} // namespace MessageDelivery

namespace {

// An absent key and an explicit null both give none and leave ok alone. A value of another type
// also gives none but clears ok. Since ok is never set back to true, a caller can pass one flag
// through several reads and test it once at the end.
std::optional<qint64> optionalInteger(const QJsonObject &object, QLatin1StringView key, bool &ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isDouble()) {
        ok = false;
        return std::nullopt;
    }
    return value.toInteger();
}

std::optional<bool> optionalBool(const QJsonObject &object, QLatin1StringView key, bool &ok)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isBool()) {
        ok = false;
        return std::nullopt;
    }
    return value.toBool();
}

} // namespace

QJsonObject ComposerDelivery::toJson() const
{
    // An absent account or daemon leaves its key out instead of writing null or 0, so that
    // fromJson() reads it back as none and the scopes still compare equal.
    QJsonObject scopeObject{{"realm"_L1, scope.realm.toString()}};
    if (scope.accountID)
        scopeObject.insert("accountID"_L1, *scope.accountID);
    if (scope.daemonID)
        scopeObject.insert("daemonID"_L1, *scope.daemonID);
    QJsonObject object{{"id"_L1, id.toString(QUuid::WithoutBraces).toUpper()},
                       {"scope"_L1, scopeObject},
                       {"paneId"_L1, paneId},
                       {"text"_L1, text},
                       {"disposition"_L1, MessageDelivery::rawValue(disposition)}};
    if (recordedAtMs)
        object.insert("recordedAtMs"_L1, *recordedAtMs);
    return object;
}

std::optional<ComposerDelivery> ComposerDelivery::fromJson(const QJsonValue &value)
{
    // toObject() gives an empty object for a value of another type, so the lookups here can run
    // before the type checks below reject it.
    const QJsonObject object = value.toObject();
    const QJsonValue scopeValue = object.value("scope"_L1);
    const QJsonObject scopeObject = scopeValue.toObject();
    if (!value.isObject() || !scopeValue.isObject() || !object.value("id"_L1).isString() ||
        !object.value("paneId"_L1).isString() || !object.value("text"_L1).isString() ||
        !object.value("disposition"_L1).isString() || !scopeObject.value("realm"_L1).isString())
        return std::nullopt;
    ComposerDelivery delivery;
    delivery.id = QUuid::fromString(object.value("id"_L1).toString());
    const auto disposition =
        MessageDelivery::fromRawValue(object.value("disposition"_L1).toString());
    // QUuid::fromString() reports malformed text as a null id, so this test also catches an "id"
    // that is a string but not a UUID.
    if (delivery.id.isNull() || !disposition)
        return std::nullopt;
    // One flag serves all three optional numbers: a single mistyped one, such as an "accountID" of
    // "7" in quotes, drops the whole record.
    bool ok = true;
    delivery.scope.realm = QUrl(scopeObject.value("realm"_L1).toString());
    delivery.scope.accountID = optionalInteger(scopeObject, "accountID"_L1, ok);
    delivery.scope.daemonID = optionalInteger(scopeObject, "daemonID"_L1, ok);
    delivery.recordedAtMs = optionalInteger(object, "recordedAtMs"_L1, ok);
    if (!ok)
        return std::nullopt;
    delivery.paneId = object.value("paneId"_L1).toString();
    delivery.text = object.value("text"_L1).toString();
    delivery.disposition = *disposition;
    return delivery;
}

// Has three outcomes: none for an answer that does not read, a receipt without an entry when
// "entry" is absent or null, and a receipt with a complete entry. Callers should keep the first
// two apart.
std::optional<ComposerQueueReceipt> ComposerQueueReceipt::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    ComposerQueueReceipt receipt;
    const QJsonValue entryValue = value.toObject().value("entry"_L1);
    if (entryValue.isUndefined() || entryValue.isNull())
        return receipt;
    const QJsonObject object = entryValue.toObject();
    if (!entryValue.isObject() || !object.value("id"_L1).isString() ||
        !object.value("paneId"_L1).isString() || !object.value("status"_L1).isString())
        return std::nullopt;
    Entry entry;
    entry.id = QUuid::fromString(object.value("id"_L1).toString());
    entry.paneId = object.value("paneId"_L1).toString();
    entry.status = object.value("status"_L1).toString();
    bool ok = true;
    entry.providerQueued = optionalBool(object, "providerQueued"_L1, ok);
    entry.writeUncertain = optionalBool(object, "writeUncertain"_L1, ok);
    // Read by hand because this field is a double. The rule is that of the helpers: absent or null
    // is none, any other type fails the receipt.
    const QJsonValue started = object.value("writeStartedAtMs"_L1);
    if (started.isDouble())
        entry.writeStartedAtMs = started.toDouble();
    else if (!started.isUndefined() && !started.isNull())
        ok = false;
    if (!ok || entry.id.isNull())
        return std::nullopt;
    receipt.entry = entry;
    return receipt;
}

MessageDeliveryDisposition ComposerQueueReceipt::disposition(const ComposerDelivery &delivery) const
{
    // The entry must match both id and pane before its status counts. An uncertain write outranks
    // the status, so "delivered" with writeUncertain true is still Unknown.
    if (!entry || entry->id != delivery.id || entry->paneId != delivery.paneId ||
        entry->writeUncertain.value_or(false))
        return MessageDeliveryDisposition::Unknown;
    // Delivered to a provider that queued it itself is not yet the end, so the record stays open
    // as Queued.
    if (entry->status == u"delivered"_s)
        return entry->providerQueued.value_or(false) ? MessageDeliveryDisposition::Queued
                                                     : MessageDeliveryDisposition::Confirmed;
    if (entry->status == u"held"_s || entry->status == u"queued"_s)
        return MessageDeliveryDisposition::Queued;
    // Only the presence of the start time matters, so a stored 0 counts as started. A cancel
    // before any write proves the text did not go out; after a write began, part of it may have,
    // so the fate stays open.
    if (entry->status == u"cancelled"_s)
        return entry->writeStartedAtMs ? MessageDeliveryDisposition::Unknown
                                       : MessageDeliveryDisposition::Refused;
    return MessageDeliveryDisposition::Unknown;
}

} // namespace VaskelDesktop
