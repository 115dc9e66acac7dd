#pragma once

#include <RelayClientCore/RelayError.h>
#include <RelayClientCore/RelayMacRecoveryCandidate.h>

#include <QList>
#include <QString>

namespace VaskelDesktop {

/// Where the registration of this computer with the account stands. Equality compares the
/// kind, then the payload (candidates element by element, in order).
struct AccountRegistrationState
{
    enum class Kind { Failed, ReplaceNeeded, Idle, Registering, Active, Revoked };
    using Candidate = RelayClientCore::RelayMacRecoveryCandidate;

    Kind kind = Kind::Idle;
    /// The sentence shown for `Failed`.
    QString message;
    /// The account's earlier computers this one may replace, for `ReplaceNeeded`.
    QList<Candidate> candidates;

    static AccountRegistrationState idle() { return {}; }
    static AccountRegistrationState failed(QString message)
    {
        return {Kind::Failed, std::move(message), {}};
    }
    static AccountRegistrationState replaceNeeded(QList<Candidate> candidates)
    {
        return {Kind::ReplaceNeeded, {}, std::move(candidates)};
    }
    static AccountRegistrationState registering() { return {Kind::Registering, {}, {}}; }
    static AccountRegistrationState active() { return {Kind::Active, {}, {}}; }
    static AccountRegistrationState revoked() { return {Kind::Revoked, {}, {}}; }

    bool isIdle() const { return kind == Kind::Idle; }

    bool operator==(const AccountRegistrationState &) const = default;
};

/// The sentence for a refused registration call: the pairing copy for a computer registered to
/// another account, a fixed sentence when recent authentication is required, else
/// "Registration failed (HTTP <status>): <message>".
QString registrationFailureText(const RelayClientCore::RelayError &error);

} // namespace VaskelDesktop
