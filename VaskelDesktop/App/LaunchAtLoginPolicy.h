#pragma once

#include <HostPlatform/LoginItemService.h>

#include <QString>

#include <optional>

/// The login item's status values and the start-up rule: a copy in the install prefix starts at
/// login unless the owner switched that off, and registers again once it moved. The functions
/// make blocking service calls; run them off the main thread.
namespace VaskelDesktop::LaunchAtLoginPolicy {

using Status = HostPlatform::LoginItemStatus;

struct RegistrationOutcome
{
    Status status = Status::NotRegistered; ///< read after the call, also after a failure
    std::optional<QString> error;          ///< the failure's description
    friend bool operator==(const RegistrationOutcome &, const RegistrationOutcome &) = default;
};

struct ReconcileOutcome
{
    Status status = Status::NotRegistered;
    bool registered = false;      ///< whether the rule registered
    std::optional<QString> error; ///< the description of a failed registration
    friend bool operator==(const ReconcileOutcome &, const ReconcileOutcome &) = default;
};

/// Registers (true) or unregisters (false), then reads the status again.
RegistrationOutcome setRegistered(bool enabled, HostPlatform::LoginItemService &service);

/// The start-up rule. An owner preference of false leaves everything alone (the rule never
/// unregisters); true or absent registers when the item is not registered, not found, or
/// enabled for another location than `currentBundleURL`. Waiting for approval changes nothing.
ReconcileOutcome reconcileAtLaunch(std::optional<bool> ownerPreference,
                                   const std::optional<QString> &recordedBundleURL,
                                   const QString &currentBundleURL,
                                   HostPlatform::LoginItemService &service);

} // namespace VaskelDesktop::LaunchAtLoginPolicy
