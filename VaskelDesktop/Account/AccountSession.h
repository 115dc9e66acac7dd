#pragma once

#include <QObject>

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

    /// Marks the user signed in, then emits `accountDidSignIn`.
    void markSignedIn();
    /// Signs the user out, then emits `accountDidSignIn` as after a sign-in.
    void signOut();

signals:
    void isSignedInChanged(bool signedIn);
    /// After every sign-in and every sign-out, also when the state did not change.
    void accountDidSignIn();

private:
    void setSignedIn(bool signedIn);

    bool m_isSignedIn = false;
};

} // namespace VaskelDesktop
