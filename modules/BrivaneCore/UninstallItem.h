#pragma once

#include "JsonFields.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace BrivaneCore {

/// One entry of an uninstall plan, as the tool's "uninstall" prints it and the console reads
/// it: a file or folder the execution removes, or leaves in place.
struct UninstallItem
{
    /// Unique within its list: "service-unit", "login-item", "daemon-programs", "local-data".
    QString key;
    /// What kind of thing `locator` is: "unit", "file" or "folder".
    QString target;
    /// Its path.
    QString locator;
    QString title;
    /// Why a retained entry is left in place; absent for entries that are removed (and when
    /// an answer gives null).
    std::optional<QString> reason;

    QJsonObject toJson() const;
    static Decoded<UninstallItem> fromJson(const QJsonValue &value);

    bool operator==(const UninstallItem &) const = default;
};

} // namespace BrivaneCore
