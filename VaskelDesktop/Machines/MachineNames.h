#pragma once

#include <QString>

#include <optional>

namespace VaskelDesktop::MachineNames {

/// `name` trimmed, or `fallback` when it is empty, a ".local" host name (any case) or a
/// generic "Mac #<digits>".
QString normalized(const std::optional<QString> &name, const QString &fallback);
/// This computer's name to show: its host name, or the unnamed text.
QString thisMachineDisplayName();

} // namespace VaskelDesktop::MachineNames
