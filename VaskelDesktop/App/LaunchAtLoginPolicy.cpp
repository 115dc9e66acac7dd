/*
 * Makes blocking login-item calls and reports the outcome, leaving the preferences to the caller.
 * reconcileAtLaunch() only decides whether to register and leaves the call itself to
 * setRegistered().
 */
#include "App/LaunchAtLoginPolicy.h"

namespace VaskelDesktop::LaunchAtLoginPolicy {

RegistrationOutcome setRegistered(bool enabled, HostPlatform::LoginItemService &service)
{
    const HostPlatform::LoginItemResult result =
        enabled ? service.registerItem() : service.unregisterItem();
    RegistrationOutcome outcome{service.status(), std::nullopt};
    if (!result)
        outcome.error = result.error().description;
    return outcome;
}

ReconcileOutcome reconcileAtLaunch(std::optional<bool> ownerPreference,
                                   const std::optional<QString> &recordedBundleURL,
                                   const QString &currentBundleURL,
                                   HostPlatform::LoginItemService &service)
{
    const Status status = service.status();
    // An absent preference does not equal false, so an owner who never chose goes on to the rule
    // below.
    if (ownerPreference == false)
        return {status, false, std::nullopt};

    bool shouldRegister = false;
    switch (status) {
    case Status::NotRegistered:
    case Status::NotFound:
        shouldRegister = true;
        break;
    case Status::RequiresApproval:
        break;
    case Status::Enabled:
        // Register again so the item names the running copy after a move or a replacement.
        shouldRegister = recordedBundleURL != currentBundleURL;
        break;
    }
    if (!shouldRegister)
        return {status, false, std::nullopt};
    const RegistrationOutcome outcome = setRegistered(true, service);
    return {outcome.status, true, outcome.error};
}

} // namespace VaskelDesktop::LaunchAtLoginPolicy
