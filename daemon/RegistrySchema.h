#pragma once

#include <QString>

#include <expected>

/// The crew registry database `<data home>/crew/registry.db`: its tables and the singleton row
/// that marks it initialised. Crews and members are added by the crew commands.
namespace Daemon::RegistrySchema {

/// The schema revision this build creates; kept in the singleton row and in `user_version`.
inline constexpr int kVersion = 1;

/// Creates the database with empty tables when it is missing (built under a temporary name
/// and moved in whole, mode 0600, its folder 0700), or adds what an existing one lacks
/// without touching its rows. The error text says what failed.
std::expected<void, QString> ensure(const QString &dataHome);

} // namespace Daemon::RegistrySchema
