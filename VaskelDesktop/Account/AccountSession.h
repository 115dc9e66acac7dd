#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The account's sign-in state and how far the relay confirmed who it is. One process-wide
/// instance; main thread only. It starts signed out; `restoreSavedSession()` takes the account
/// of the saved relay token.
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
    /// The relay's answer about the saved token: who it names, or nothing on a failure;
    /// `tokenRejected` when the relay refused the token itself (it will not take it again).
    struct Answer
    {
        Answer() = default;
        Answer(std::nullopt_t) {}
        Answer(std::optional<Confirmed> account) : confirmed(std::move(account)) {}
        Answer(Confirmed account) : confirmed(std::move(account)) {}
        static Answer rejected()
        {
            Answer answer;
            answer.tokenRejected = true;
            return answer;
        }

        std::optional<Confirmed> confirmed;
        bool tokenRejected = false;
    };
    /// Asks the relay who the saved token names.
    using Validator = std::function<QCoro::Task<Answer>()>;
    /// Reads the saved relay token.
    using TokenReader = std::function<QCoro::Task<std::optional<QString>>()>;
    /// Deletes the saved relay token (and a legacy token file).
    using TokenEraser = std::function<QCoro::Task<>()>;

    static constexpr std::chrono::milliseconds kValidationTimeout{5000};
    /// How long the launch waits for the saved token before it goes on without it.
    static constexpr std::chrono::milliseconds kLaunchRestoreWait{3000};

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

    /// The demo preset's account (id 1, its confirmed name and e-mail), kept for the life of the
    /// session: restoring and validating change nothing. No notification.
    void enterDemoPreset();
    bool isDemoPreset() const { return m_demoPreset; }

    /// Takes the account the saved token names: signed in and `checking` (a confirmed identity
    /// of the same account stays), or signed out when there is no token or it names nobody.
    /// Emits the changed properties but no `accountDidSignIn`, and asks the relay nothing.
    QCoro::Task<> restoreSavedSession();
    /// At launch: restores the saved session and, when that signs someone in, validates it.
    /// Ends once the token was read, or after `wait` at most (the restore then goes on).
    QCoro::Task<> restoreAtLaunch(std::chrono::milliseconds wait = kLaunchRestoreWait);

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
    void setTokenEraser(TokenEraser eraser) { m_tokenEraser = std::move(eraser); }
    /// Asks the relay who the account is when signed in, not validating and not yet validated;
    /// returns at once. A confirmation of the same account and token publishes `validated`;
    /// a token the relay refuses is deleted and the account signed out; any other failure, or
    /// no answer within the time-out, turns `checking` into `signedOut`.
    void validateIdentityIfNeeded();

signals:
    void isSignedInChanged(bool signedIn);
    /// `accountID` changed, by a sign-in, a sign-out or the relay naming it.
    void accountIDChanged();
    void identityStateChanged();
    /// After every sign-in and every sign-out, also when the state did not change.
    void accountDidSignIn();
    /// A `restoreSavedSession()` started by `restoreAtLaunch` has read the token.
    void launchRestoreEnded();

private:
    void setSignedIn(bool signedIn);
    /// Stores the id; true when it changed.
    bool storeAccountID(std::optional<qint64> accountID);
    void setIdentityState(const IdentityState &state);
    QCoro::Task<> validate(quint64 attempt);
    void validationFailed(quint64 attempt);
    QCoro::Task<> endRejectedSession(std::optional<qint64> account);
    /// The signed-in account changes: a release waiting for the old one is dropped.
    static void dropPendingRelease();

    bool m_isSignedIn = false;
    std::optional<qint64> m_accountID;
    IdentityState m_identityState;
    bool m_validating = false;
    quint64 m_attempt = 0;
    bool m_firstMacBootstrapOffered = false;
    Validator m_validator;
    TokenReader m_tokenReader;
    TokenEraser m_tokenEraser;
    bool m_launchRestoreEnded = false;
    bool m_demoPreset = false;
};

} // namespace VaskelDesktop
