#pragma once

#include "ControlPlaneError.h"
#include "JSONValue.h"

#include <BrivaneCore/JsonFields.h>

#include <QJsonObject>
#include <QString>

#include <expected>
#include <functional>
#include <optional>

/// The frames of the control socket: one JSON object per line in both directions.
namespace ControlPlaneCore {

/// One request, console to daemon.
struct RequestFrame
{
    QString id;
    QString cmd;
    /// Always written, an empty object when the command takes no arguments.
    JSONObject args;
    /// Absent: no "token" member at all; an empty token is written as "".
    std::optional<QString> token;

    /// The request line: compact JSON without the line feed. Fails with the encoder's
    /// `EncodingError` for a NaN or infinite number among the arguments.
    std::expected<QString, ControlError> encode() const;

    bool operator==(const RequestFrame &) const = default;
};

/// The frame that stops the streamed request `requestId`: {"id":"<id>","cmd":"cancel"} exactly,
/// without the line feed. The id is inserted as it is; request ids need no escaping.
QString cancelFrame(const QString &requestId);

/// A fresh request id: a random UUID in upper case, 36 characters.
QString newRequestId();

/// The head every reply line starts with; absent members and JSON null read as absent.
struct FrameHead
{
    std::optional<QString> id;
    std::optional<bool> ok;
    std::optional<bool> done;
    std::optional<QString> error;

    /// Absent when a head member is present with another JSON type.
    static std::optional<FrameHead> decode(const QJsonObject &line);

    bool operator==(const FrameHead &) const = default;
};

/// One reply line as a JSON object; absent when it is not JSON or not an object.
std::optional<QJsonObject> parseLine(const QString &line);

namespace detail {
BrivaneCore::DecodeError missingMember(QLatin1StringView key);
BrivaneCore::DecodeError nestedFailure(QLatin1StringView key,
                                       const BrivaneCore::DecodeError &inner);
} // namespace detail

/// The one-shot result under the line's "data" member. Missing "data" fails; a null "data"
/// is handed to `T` like any other value.
template <BrivaneCore::JsonDecodable T> BrivaneCore::Decoded<T> decodeData(const QJsonObject &line)
{
    const auto key = QLatin1StringView("data");
    if (!line.contains(key))
        return std::unexpected(detail::missingMember(key));
    BrivaneCore::Decoded<T> data = T::fromJson(line.value(key));
    if (!data)
        return std::unexpected(detail::nestedFailure(key, data.error()));
    return data;
}

/// The streamed event under the line's "event" member, by the same rules as `decodeData`.
template <BrivaneCore::JsonDecodable T> BrivaneCore::Decoded<T> decodeEvent(const QJsonObject &line)
{
    const auto key = QLatin1StringView("event");
    if (!line.contains(key))
        return std::unexpected(detail::missingMember(key));
    BrivaneCore::Decoded<T> event = T::fromJson(line.value(key));
    if (!event)
        return std::unexpected(detail::nestedFailure(key, event.error()));
    return event;
}

/// What a one-shot reply line means for the request `requestId`: absent when it does not
/// decide it (not a readable head, no id, another id); else the whole line when its "ok" is
/// true, or the failure it reports: its "error" text, or "unknown error". "done" is not read.
std::optional<ControlResult<QJsonObject>> decideReply(const QString &line,
                                                      const QString &requestId);

/// The result type's value under "data" of a deciding line; a decode failure becomes a
/// protocol error with its description.
template <BrivaneCore::JsonDecodable T> ControlResult<T> replyData(const QJsonObject &line)
{
    BrivaneCore::Decoded<T> data = decodeData<T>(line);
    if (!data)
        return std::unexpected(ControlPlaneError::protocolError(data.error().description));
    return std::move(*data);
}

/// `decideReply` followed by `replyData`.
template <BrivaneCore::JsonDecodable T>
std::optional<ControlResult<T>> parseReply(const QString &line, const QString &requestId)
{
    std::optional<ControlResult<QJsonObject>> decided = decideReply(line, requestId);
    if (!decided)
        return std::nullopt;
    if (!*decided)
        return ControlResult<T>(std::unexpected(decided->error()));
    return replyData<T>(**decided);
}

/// What one line of a streamed reply does to its stream.
template <typename T> struct StreamLineOutcome
{
    enum class Kind {
        Skip,  ///< not this stream's line, or a line without "ok": the stream goes on
        Yield, ///< `event` is the next element
        End,   ///< the stream ends, with `failure` or normally when it is absent
    };

    Kind kind = Kind::Skip;
    std::optional<T> event;
    std::optional<ControlError> failure;
};

/// Reads one line of the streamed request `requestId`: "done" true ends it normally whatever
/// else the line says; "ok" true hands the whole line to `decode` (a failure ends the stream
/// with a protocol error); "ok" false ends it with its "error" text, or "stream error".
template <typename T>
StreamLineOutcome<T>
readStreamLine(const QString &line, const QString &requestId,
               const std::function<BrivaneCore::Decoded<T>(const QJsonObject &line)> &decode)
{
    using Outcome = StreamLineOutcome<T>;
    const std::optional<QJsonObject> object = parseLine(line);
    if (!object)
        return {};
    const std::optional<FrameHead> head = FrameHead::decode(*object);
    if (!head || head->id != requestId)
        return {};
    if (head->done.value_or(false))
        return {Outcome::Kind::End, std::nullopt, std::nullopt};
    if (!head->ok)
        return {};
    if (!*head->ok)
        return {Outcome::Kind::End, std::nullopt,
                ControlError(ControlPlaneError::requestFailed(
                    head->error.value_or(QStringLiteral("stream error"))))};
    BrivaneCore::Decoded<T> event = decode(*object);
    if (!event)
        return {Outcome::Kind::End, std::nullopt,
                ControlError(ControlPlaneError::protocolError(event.error().description))};
    return {Outcome::Kind::Yield, std::move(*event), std::nullopt};
}

} // namespace ControlPlaneCore
