#pragma once

#include "DesktopIsolation.h"

#include <HostPlatform/SecretStore.h>

#include <memory>

/// The gate in front of the secret store: an isolated instance never reads, adds or deletes a
/// secret, and keeps its device id in a file of its state folder instead.
namespace DesktopIsolationCore::IsolatedKeychain {

/// Not found when isolated; otherwise the backend's answer.
QCoro::Task<HostPlatform::SecretReadResult> copyMatching(HostPlatform::SecretQuery query);
/// Interaction not allowed when isolated; otherwise the backend's answer.
QCoro::Task<qint32> add(HostPlatform::SecretQuery query, QByteArray data);
/// Deletes a secret (the keychain's delete); not found when isolated.
QCoro::Task<qint32> remove(HostPlatform::SecretQuery query);

/// The device id kept in the context's state folder: the stored id, or a new lowercase UUID.
/// Two first calls racing each other return the same id.
QString isolatedDeviceID(const DesktopIsolation::Context &context);

/// The secret store behind the gate; by default the desktop's secret service, created on first
/// use on the main thread.
std::shared_ptr<HostPlatform::SecretStore> backend();
void setBackend(std::shared_ptr<HostPlatform::SecretStore> store);

} // namespace DesktopIsolationCore::IsolatedKeychain
