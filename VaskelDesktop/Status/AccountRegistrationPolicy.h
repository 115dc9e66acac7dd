#pragma once

namespace VaskelDesktop {

/// Whether this computer registers itself with the signed-in account, keeps what it has, or
/// shows a problem. Pure; any thread.
namespace AccountRegistrationPolicy {

/// What the relay said of the daemon's own credential.
enum class Probe { Unknown, Active, Revoked, ForeignAccount, Failed };

enum class Decision {
    Wait,
    AutoRegister,
    PreserveActive,
    PreserveRevoked,
    SurfaceForeignAccount,
    SurfaceFailure
};

/// Signed out or a registration in flight: wait. No local credential: register. Otherwise by
/// the probe; a revoked credential registers again only when the relay offers the first-Mac
/// bootstrap.
Decision decide(bool signedIn, bool daemonHasLocalCredential, Probe probe,
                bool firstMacBootstrapOffered, bool registrationInFlight);

} // namespace AccountRegistrationPolicy

} // namespace VaskelDesktop
