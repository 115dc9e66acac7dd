#pragma once

#include <QObject>

#include <optional>

namespace VaskelDesktop {

/// The account's sign-in state. One process-wide instance; main thread only. Until sign-in
/// exists the session starts signed out.
class AccountSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)

public:
    /// A signed-out session. The application uses `shared()`; tests make their own.
    explicit AccountSession(QObject *parent = nullptr);

    /// The process-wide session, created on first use.
    static AccountSession &shared();

    bool isSignedIn() const { return m_isSignedIn; }
    /// The signed-in account's id; none while signed out or before the relay named it.
    std::optional<qint64> accountID() const { return m_accountID; }
    /// Whether the relay offers to register this computer again as the account's first one.
    bool firstMacBootstrapOffered() const { return m_firstMacBootstrapOffered; }
    void setFirstMacBootstrapOffered(bool offered) { m_firstMacBootstrapOffered = offered; }

    /// Marks the user of `accountID` signed in, then emits `accountDidSignIn`.
    void markSignedIn(std::optional<qint64> accountID = std::nullopt);
    /// Signs the user out (forgetting the account id), then emits `accountDidSignIn` as after a
    /// sign-in.
    void signOut();
    /// The relay named the signed-in account (or another one) anew; no sign-in notification.
    void setAccountID(std::optional<qint64> accountID);

signals:
    void isSignedInChanged(bool signedIn);
    /// `accountID` changed, by a sign-in, a sign-out or the relay naming it.
    void accountIDChanged();
    /// After every sign-in and every sign-out, also when the state did not change.
    void accountDidSignIn();

private:
    void setSignedIn(bool signedIn);
    /// Stores the id; true when it changed.
    bool storeAccountID(std::optional<qint64> accountID);

    bool m_isSignedIn = false;
    std::optional<qint64> m_accountID;
    bool m_firstMacBootstrapOffered = false;
};

} // namespace VaskelDesktop
