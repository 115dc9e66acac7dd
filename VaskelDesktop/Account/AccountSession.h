#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The account's sign-in state and how far the relay confirmed who it is. One process-wide
/// instance; main thread only. Until sign-in exists the session starts signed out.
class AccountSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)

public:
    /// Who the relay says the account is.
    struct AccountIdentity
    {
        QString name;
        std::optional<QString> email;
        /// The e-mail when there is one, else the name.
        QString shownName() const { return email && !email->isEmpty() ? *email : name; }
        bool operator==(const AccountIdentity &) const = default;
    };

    struct IdentityState
    {
        enum class Kind {
            validated, ///< `identity` is the relay's answer
            signedOut, ///< no confirmed identity: nobody signed in, or a validation failed
            checking,  ///< an account is assumed; its identity is not confirmed yet
        };
        Kind kind = Kind::signedOut;
        AccountIdentity identity;
        bool operator==(const IdentityState &) const = default;
    };

    /// The relay's answer to "who is this token": the account id and its identity.
    struct Confirmed
    {
        qint64 accountID = 0;
        AccountIdentity identity;
    };
    /// Asks the relay; none on any failure.
    using Validator = std::function<QCoro::Task<std::optional<Confirmed>>()>;
    /// Reads the saved relay token.
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;

    static constexpr std::chrono::milliseconds kValidationTimeout{5000};

    /// A signed-out session. The application uses `shared()`; tests make their own.
    explicit AccountSession(QObject *parent = nullptr);

    /// The process-wide session, created on first use; it validates through the chosen relay
    /// with the saved token.
    static AccountSession &shared();

    bool isSignedIn() const { return m_isSignedIn; }
    /// The signed-in account's id; none while signed out or before the relay named it.
    std::optional<qint64> accountID() const { return m_accountID; }
    IdentityState identityState() const { return m_identityState; }
    bool isValidatingIdentity() const { return m_validating; }
    /// Whether the relay offers to register this computer again as the account's first one.
    bool firstMacBootstrapOffered() const { return m_firstMacBootstrapOffered; }
    void setFirstMacBootstrapOffered(bool offered) { m_firstMacBootstrapOffered = offered; }

    /// Marks the user of `accountID` signed in from a saved token (identity not confirmed yet:
    /// `checking`), then emits `accountDidSignIn`.
    void markSignedIn(std::optional<qint64> accountID = std::nullopt);
    /// Marks the user signed in with the identity the relay confirmed, then emits
    /// `accountDidSignIn`.
    void markSignedIn(std::optional<qint64> accountID, const AccountIdentity &identity);
    /// Signs the user out (forgetting the account id), then emits `accountDidSignIn` as after a
    /// sign-in.
    void signOut();
    /// The relay named the signed-in account (or another one) anew; no sign-in notification.
    void setAccountID(std::optional<qint64> accountID);

    void setValidator(Validator validator) { m_validator = std::move(validator); }
    void setTokenReader(TokenReader reader) { m_tokenReader = std::move(reader); }
    /// Asks the relay who the account is when signed in, not validating and not yet validated;
    /// returns at once. A confirmation of the same account and token publishes `validated`;
    /// any failure, or no answer within the time-out, turns `checking` into `signedOut`.
    void validateIdentityIfNeeded();

signals:
    void isSignedInChanged(bool signedIn);
    /// `accountID` changed, by a sign-in, a sign-out or the relay naming it.
    void accountIDChanged();
    void identityStateChanged();
    /// After every sign-in and every sign-out, also when the state did not change.
    void accountDidSignIn();

private:
    void setSignedIn(bool signedIn);
    /// Stores the id; true when it changed.
    bool storeAccountID(std::optional<qint64> accountID);
    void setIdentityState(const IdentityState &state);
    QCoro::Task<> validate(quint64 attempt);
    void validationFailed(quint64 attempt);

    bool m_isSignedIn = false;
    std::optional<qint64> m_accountID;
    IdentityState m_identityState;
    bool m_validating = false;
    quint64 m_attempt = 0;
    bool m_firstMacBootstrapOffered = false;
    Validator m_validator;
    TokenReader m_tokenReader;
};

} // namespace VaskelDesktop
