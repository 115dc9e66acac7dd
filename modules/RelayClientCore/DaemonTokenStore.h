#pragma once

#include <QString>
#include <QStringView>

#include <optional>

/// The daemon's pairing credential as its token file holds it.
namespace RelayClientCore::DaemonTokenStore {

/// The value of the first line that begins "DAEMON_TOKEN=" (lines trimmed of spaces and tabs),
/// itself trimmed; nothing when that value is empty or no line begins so.
std::optional<QString> parse(QStringView text);

} // namespace RelayClientCore::DaemonTokenStore
