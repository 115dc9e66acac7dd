#pragma once

#include <QByteArray>
#include <QJsonObject>

#include <optional>

namespace BrivaneCore {

/// `json` parsed as one JSON object; absent when it is not valid JSON or not an object.
std::optional<QJsonObject> parseJsonObject(const QByteArray &json);

} // namespace BrivaneCore
