#pragma once

#include "ControlPlaneError.h"

#include <QJsonValue>
#include <QString>

#include <optional>

/// The wire side of one request: the request line and what a reply line means for it.
namespace ControlPlaneCore::ControlReply {

/// The head every reply line starts with; absent members and JSON null read as absent.
struct FrameHead
{
    std::optional<QString> id;
    std::optional<bool> ok;
    std::optional<bool> done;
    std::optional<QString> error;

    /// Absent when the line is not a JSON object or a head member has another JSON type.
    static std::optional<FrameHead> decode(const QString &line);
};

/// A fresh request id: a random UUID in upper case, 36 characters.
QString newRequestId();

/// The request line (compact JSON, no line feed): "id", "cmd", "args" and "token" only when
/// the client holds one.
QByteArray encodeRequest(const QString &id, const QString &cmd, const QJsonObject &args,
                         const std::optional<QString> &token);

/// What `line` means for the request `requestId`: absent when it does not decide it (no head,
/// no id or another id), else the reply's "data" or the failure it reports.
std::optional<ControlResult<QJsonValue>> parse(const QString &line, const QString &requestId);

} // namespace ControlPlaneCore::ControlReply
