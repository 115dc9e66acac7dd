#include "Account/AccountSession.h"

#include <QSignalSpy>
#include <QTest>

using namespace VaskelDesktop;

class AccountSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void notifiesEverySignInAndSignOut();
    void announcesEveryChangeOfTheAccountId();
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

void AccountSessionTest::announcesEveryChangeOfTheAccountId()
{
    AccountSession session;
    QSignalSpy changed(&session, &AccountSession::accountIDChanged);
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    std::optional<qint64> idWhenChanged;
    connect(&session, &AccountSession::accountIDChanged, &session,
            [&] { idWhenChanged = session.accountID(); });

    session.markSignedIn(42);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(idWhenChanged, std::optional<qint64>(42));
    session.markSignedIn(42);
    QCOMPARE(changed.count(), 1);

    // Named anew by the relay: the id follows, with no sign-in notification.
    session.setAccountID(43);
    session.setAccountID(43);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(idWhenChanged, std::optional<qint64>(43));
    QCOMPARE(notified.count(), 2);

    session.signOut();
    QCOMPARE(changed.count(), 3);
    QCOMPARE(idWhenChanged, std::nullopt);
    session.signOut();
    QCOMPARE(changed.count(), 3);
}

QTEST_GUILESS_MAIN(AccountSessionTest)

#include "AccountSessionTest.moc"
