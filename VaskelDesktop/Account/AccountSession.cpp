#include "Account/AccountSession.h"

namespace VaskelDesktop {

AccountSession::AccountSession(QObject *parent) : QObject(parent) {}

AccountSession &AccountSession::shared()
{
    static AccountSession session;
    return session;
}

void AccountSession::markSignedIn(std::optional<qint64> accountID)
{
    m_accountID = accountID;
    setSignedIn(true);
    emit accountDidSignIn();
}

void AccountSession::signOut()
{
    m_accountID.reset();
    setSignedIn(false);
    emit accountDidSignIn();
}

void AccountSession::setSignedIn(bool signedIn)
{
    if (m_isSignedIn == signedIn)
        return;
    m_isSignedIn = signedIn;
    emit isSignedInChanged(signedIn);
}

} // namespace VaskelDesktop

#include "moc_AccountSession.cpp"
