#include "Account/AccountSession.h"

#include <QSignalSpy>
#include <QTest>

using namespace VaskelDesktop;

class AccountSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void notifiesEverySignInAndSignOut();
};

void AccountSessionTest::notifiesEverySignInAndSignOut()
{
    AccountSession session;
    QVERIFY(!session.isSignedIn());
    QSignalSpy changed(&session, &AccountSession::isSignedInChanged);
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    bool signedInWhenNotified = false;
    connect(&session, &AccountSession::accountDidSignIn, &session,
            [&] { signedInWhenNotified = session.isSignedIn(); });

    session.markSignedIn();
    QVERIFY(signedInWhenNotified);
    session.markSignedIn();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(notified.count(), 2);

    session.signOut();
    QVERIFY(!session.isSignedIn());
    QVERIFY(!signedInWhenNotified);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(notified.count(), 3);
}

QTEST_GUILESS_MAIN(AccountSessionTest)

#include "AccountSessionTest.moc"
