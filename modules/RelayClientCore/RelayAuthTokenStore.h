#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

/// The signed-in user's relay account token, kept in the secret store. Main thread (the secret
/// store's own rule).
namespace RelayClientCore::RelayAuthTokenStore {

/// Where the token lives in the secret store.
inline constexpr auto kService = "com.bremaldoun.vaskel";
inline constexpr auto kAccount = "relay-jwt-macos";

/// The stored token; none when nothing is stored, the stored bytes are empty or not UTF-8, or the
/// instance is isolated (the isolated keychain never answers). Never prompts and never throws.
QCoro::Task<std::optional<QString>> read();

} // namespace RelayClientCore::RelayAuthTokenStore
