/*
 * Maps the account facts to one decision by checks in a fixed order: the wait conditions win over
 * a missing credential, which wins over the probe.
 */
#include "AccountRegistrationPolicy.h"

namespace VaskelDesktop::AccountRegistrationPolicy {

Decision decide(bool signedIn, bool daemonHasLocalCredential, Probe probe,
                bool firstMacBootstrapOffered, bool registrationInFlight)
{
    if (!signedIn || registrationInFlight)
        return Decision::Wait;
    if (!daemonHasLocalCredential)
        return Decision::AutoRegister;
    switch (probe) {
    case Probe::Unknown:
        return Decision::Wait;
    case Probe::Active:
        return Decision::PreserveActive;
    case Probe::Revoked:
        return firstMacBootstrapOffered ? Decision::AutoRegister : Decision::PreserveRevoked;
    case Probe::ForeignAccount:
        return Decision::SurfaceForeignAccount;
    // Leaves the switch, so a value outside the enumeration ends in the same decision.
    case Probe::Failed:
        break;
    }
    return Decision::SurfaceFailure;
}

} // namespace VaskelDesktop::AccountRegistrationPolicy
