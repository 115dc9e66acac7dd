/*
 * Builds the JSON for a request and decides what a received line means for it. `parse` reads the
 * head through `FrameHead::decode` and compares the id before it looks at the outcome, so a line
 * that is unreadable or meant for another request yields nothing and the caller can go on reading.
 * No state is kept between calls.
 */
#include "ControlReply.h"

#include <BrivaneCore/JsonObject.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore::ControlReply {

namespace {

/// Reads an optional member of type `type`; false when it is present with another type.
template <typename T, typename Read>
bool readMember(const QJsonObject &object, const QString &key, QJsonValue::Type type,
                std::optional<T> &out, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (value.type() != type)
        return false;
    out = read(value);
    return true;
}

} // namespace

std::optional<FrameHead> FrameHead::decode(const QString &line)
{
    const auto parsed = BrivaneCore::parseJsonObject(line.toUtf8());
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const auto text = [](const QJsonValue &v) { return v.toString(); };
    const auto flag = [](const QJsonValue &v) { return v.toBool(); };
    FrameHead head;
    // The first member of a wrong type rejects the whole line: {"id":"A","ok":1} gives no head,
    // while {"id":"A"} gives one with the other three absent.
    if (!readMember(object, u"id"_s, QJsonValue::String, head.id, text) ||
        !readMember(object, u"ok"_s, QJsonValue::Bool, head.ok, flag) ||
        !readMember(object, u"done"_s, QJsonValue::Bool, head.done, flag) ||
        !readMember(object, u"error"_s, QJsonValue::String, head.error, text))
        return std::nullopt;
    return head;
}

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QByteArray encodeRequest(const QString &id, const QString &cmd, const QJsonObject &args,
                         const std::optional<QString> &token)
{
    QJsonObject frame{{u"id"_s, id}, {u"cmd"_s, cmd}, {u"args"_s, args}};
    if (token)
        frame.insert(u"token"_s, *token);
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

std::optional<ControlResult<QJsonValue>> parse(const QString &line, const QString &requestId)
{
    const std::optional<FrameHead> head = FrameHead::decode(line);
    if (!head || !head->id || *head->id != requestId)
        return std::nullopt;
    // A missing "ok" counts as a failure, so {"id":"A"} ends request A with "unknown error".
    if (head->ok.value_or(false)) {
        // The head holds only its four members, so the line is parsed a second time to reach
        // "data".
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        // Tests for the key, not the value: "data": null is a valid answer and is returned as JSON
        // null.
        if (!object.contains(u"data"_s))
            return std::unexpected(ControlPlaneError::protocolError(u"missing key \"data\""_s));
        return object.value(u"data"_s);
    }
    return std::unexpected(
        ControlPlaneError::requestFailed(head->error.value_or(u"unknown error"_s)));
}

} // namespace ControlPlaneCore::ControlReply
