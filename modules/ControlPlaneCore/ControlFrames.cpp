/*
 * Builds the text of outgoing requests and reads incoming reply lines. A reply passes through
 * parseLine() and FrameHead::decode(), then decideReply() compares its id with the request's
 * before looking at the result. The functions share no state, so the id alone ties a reply to its
 * request.
 */
#include "ControlFrames.h"

#include <BrivaneCore/JsonObject.h>

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>

using namespace Qt::StringLiterals;

namespace ControlPlaneCore {

namespace {

/// Reads an optional member of type `type`; false when it is present with another type.
template <typename T, typename Read>
bool readMember(const QJsonObject &object, const QString &key, QJsonValue::Type type,
                std::optional<T> &out, Read read)
{
    const QJsonValue value = object.value(key);
    // Absent and null both succeed and leave `out` untouched, so callers can tell them from false
    // or an empty string.
    if (value.isUndefined() || value.isNull())
        return true;
    if (value.type() != type)
        return false;
    out = read(value);
    return true;
}

} // namespace

std::expected<QString, ControlError> RequestFrame::encode() const
{
    const std::expected<QJsonValue, EncodingError> encodedArgs = JSONValue(args).toJson();
    if (!encodedArgs)
        return std::unexpected(ControlError(encodedArgs.error()));
    // QJsonObject sorts its keys: id "A" and cmd "ping" with neither arguments nor token give
    // {"args":{},"cmd":"ping","id":"A"}.
    QJsonObject frame{{u"id"_s, id}, {u"cmd"_s, cmd}, {u"args"_s, *encodedArgs}};
    if (token)
        frame.insert(u"token"_s, *token);
    QByteArray bytes = QJsonDocument(frame).toJson(QJsonDocument::Compact);
    // A solidus only occurs inside strings in JSON text; the daemon's writer escapes it too.
    bytes.replace("/", "\\/");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has to come after it; with
    // `auto` nothing would be decoded yet.
    QString line = decoder(bytes);
    if (decoder.hasError())
        return std::unexpected(
            ControlError(ControlPlaneError::protocolError(u"request frame not UTF-8 encodable"_s)));
    return line;
}

QString cancelFrame(const QString &requestId)
{
    // QJsonObject would put cmd before id; joining the text keeps the id first.
    return uR"({"id":")"_s + requestId + uR"(","cmd":"cancel"})"_s;
}

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<FrameHead> FrameHead::decode(const QJsonObject &line)
{
    const auto text = [](const QJsonValue &v) { return v.toString(); };
    const auto flag = [](const QJsonValue &v) { return v.toBool(); };
    FrameHead head;
    if (!readMember(line, u"id"_s, QJsonValue::String, head.id, text) ||
        !readMember(line, u"ok"_s, QJsonValue::Bool, head.ok, flag) ||
        !readMember(line, u"done"_s, QJsonValue::Bool, head.done, flag) ||
        !readMember(line, u"error"_s, QJsonValue::String, head.error, text))
        return std::nullopt;
    return head;
}

std::optional<QJsonObject> parseLine(const QString &line)
{
    return BrivaneCore::parseJsonObject(line.toUtf8());
}

namespace detail {

BrivaneCore::DecodeError missingMember(QLatin1StringView key)
{
    return {u"missing key \"%1\""_s.arg(key)};
}

BrivaneCore::DecodeError nestedFailure(QLatin1StringView key, const BrivaneCore::DecodeError &inner)
{
    // One arg() call fills both places in a single pass, so a "%1" inside the inner description
    // stays as it is.
    return {u"%1: %2"_s.arg(key, inner.description)};
}

} // namespace detail

std::optional<ControlResult<QJsonObject>> decideReply(const QString &line, const QString &requestId)
{
    const std::optional<QJsonObject> object = parseLine(line);
    if (!object)
        return std::nullopt;
    const std::optional<FrameHead> head = FrameHead::decode(*object);
    if (!head || !head->id || *head->id != requestId)
        return std::nullopt;
    // A matching line without ok counts as a failure here: {"id":"A"} gives "unknown error",
    // whereas readStreamLine() skips it.
    if (head->ok.value_or(false))
        return *object;
    return std::unexpected(
        ControlError(ControlPlaneError::requestFailed(head->error.value_or(u"unknown error"_s))));
}

} // namespace ControlPlaneCore
