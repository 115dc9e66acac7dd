#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// The managed terminal engine the install command fetches: one JSON object with "url",
/// "sha256" (strings) and "sizeBytes" (a whole number within signed 64 bits), all required,
/// other keys ignored. The console passes the values on without interpreting them.
struct ManagedTmuxDescriptor
{
    QString url;
    QString sha256;
    qint64 sizeBytes = 0;

    /// Absent for text that is not a JSON object, a missing key or a wrong JSON type.
    [[nodiscard]] static std::optional<ManagedTmuxDescriptor> fromJson(const QByteArray &json);

    friend bool operator==(const ManagedTmuxDescriptor &, const ManagedTmuxDescriptor &) = default;
};

} // namespace VaskelDesktop
