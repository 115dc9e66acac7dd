/*
 * Turns a relay error into the sentence shown to the user, with two known codes matched before a
 * generic text.
 */
#include "AccountRegistrationState.h"

#include "PairingRecovery.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

QString registrationFailureText(const RelayClientCore::RelayError &error)
{
    if (error.message == u"machine_registered_to_another_account"_s)
        return PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s);
    if (error.message == u"recent_authentication_required"_s)
        return u"Sign in again, or enter your account password to replace this Mac."_s;
    // Status 500 with message "busy" gives "Registration failed (HTTP 500): busy".
    return u"Registration failed (HTTP "_s + QString::number(error.status) + u"): "_s +
           error.message;
}

} // namespace VaskelDesktop
