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
    const bool idChanged = storeAccountID(accountID);
    setSignedIn(true);
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

void AccountSession::signOut()
{
    const bool idChanged = storeAccountID(std::nullopt);
    setSignedIn(false);
    if (idChanged)
        emit accountIDChanged();
    emit accountDidSignIn();
}

void AccountSession::setAccountID(std::optional<qint64> accountID)
{
    if (storeAccountID(accountID))
        emit accountIDChanged();
}

bool AccountSession::storeAccountID(std::optional<qint64> accountID)
{
    if (accountID == m_accountID)
        return false;
    m_accountID = accountID;
    return true;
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
