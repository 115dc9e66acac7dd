#include "Account/AccountSession.h"

#include <QCoro/QCoroTimer>

#include <QSignalSpy>
#include <QTimer>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class AccountSessionTest : public QObject
{
    Q_OBJECT

private slots:
    void notifiesEverySignInAndSignOut();
    void announcesEveryChangeOfTheAccountId();
    void identityFollowsTheRelaysAnswer_data();
    void identityFollowsTheRelaysAnswer();
};

using Kind = AccountSession::IdentityState::Kind;
Q_DECLARE_METATYPE(Kind)

void AccountSessionTest::identityFollowsTheRelaysAnswer_data()
{
    QTest::addColumn<QString>("answer");  // confirmed, failed, silent
    QTest::addColumn<QString>("meanwhile"); // what happens while the relay is asked
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("shown"); // the identity's shown name when validated
    QTest::addColumn<int>("notified");  // accountDidSignIn after the question
    QTest::newRow("confirmed with an e-mail") << u"confirmed"_s << QString() << Kind::validated
                                              << u"ada@example.com"_s << 1;
    QTest::newRow("confirmed, no e-mail") << u"confirmed-name"_s << QString() << Kind::validated
                                          << u"Ada"_s << 1;
    QTest::newRow("refused") << u"failed"_s << QString() << Kind::signedOut << QString() << 0;
    QTest::newRow("no answer within the time-out")
        << u"silent"_s << QString() << Kind::signedOut << QString() << 0;
    QTest::newRow("token changed meanwhile") << u"confirmed"_s << u"token"_s << Kind::checking
                                             << QString() << 0;
    QTest::newRow("signed out meanwhile") << u"confirmed"_s << u"signOut"_s << Kind::signedOut
                                          << QString() << 1;
    QTest::newRow("another account meanwhile") << u"confirmed"_s << u"account"_s << Kind::checking
                                               << QString() << 1;
}

namespace {

/// The relay's answers and the saved token, as the session's validator and token reader.
struct FakeRelay
{
    QString answer;
    QString token = u"t1"_s;
    int asked = 0;
    bool answered = false;

    QCoro::Task<std::optional<QString>> readToken() { co_return std::optional<QString>(token); }

    QCoro::Task<std::optional<AccountSession::Confirmed>> whoIsThis()
    {
        ++asked;
        const bool silent = answer == u"silent"_s;
        QTimer delay;
        delay.setSingleShot(true);
        delay.setTimerType(Qt::PreciseTimer);
        delay.start(silent ? int(AccountSession::kValidationTimeout.count()) + 1500 : 50);
        co_await delay;
        answered = true;
        if (answer == u"failed"_s)
            co_return std::nullopt;
        std::optional<QString> email;
        if (answer != u"confirmed-name"_s)
            email = u"ada@example.com"_s;
        co_return AccountSession::Confirmed{42, {u"Ada"_s, email}};
    }
};

} // namespace

void AccountSessionTest::identityFollowsTheRelaysAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, meanwhile);
    QFETCH(QString, shown);
    AccountSession session;
    FakeRelay relay{answer};
    session.setTokenReader([&relay] { return relay.readToken(); });
    session.setValidator([&relay] { return relay.whoIsThis(); });
    int &asked = relay.asked;
    bool &answered = relay.answered;
    QString &token = relay.token;
    // Nobody signed in: nothing is asked.
    session.validateIdentityIfNeeded();
    QCOMPARE(asked, 0);
    session.markSignedIn(42);
    QCOMPARE(session.identityState().kind, Kind::checking);
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    session.validateIdentityIfNeeded();
    session.validateIdentityIfNeeded(); // one question at a time
    QVERIFY(session.isValidatingIdentity());
    if (meanwhile == u"token"_s)
        token = u"t2"_s;
    else if (meanwhile == u"signOut"_s)
        session.signOut();
    else if (meanwhile == u"account"_s)
        session.markSignedIn(43);
    if (answer == u"silent"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(!session.isValidatingIdentity(),
                                 int(AccountSession::kValidationTimeout.count()) + 1000);
        QVERIFY(!answered);
        QCOMPARE(session.identityState().kind, Kind::signedOut);
        // The late answer changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(answered && !session.isValidatingIdentity(), 5000);
    }
    QCOMPARE(asked, 1);
    QTEST(session.identityState().kind, "kind");
    QTEST(int(notified.size()), "notified");
    if (!shown.isEmpty()) {
        QCOMPARE(session.identityState().identity.shownName(), shown);
        QCOMPARE(session.accountID(), std::optional<qint64>(42));
    }
    // A failed validation keeps the account signed in.
    if (meanwhile.isEmpty())
        QVERIFY(session.isSignedIn());
    // Confirmed: nothing more is asked.
    if (session.identityState().kind == Kind::validated) {
        session.validateIdentityIfNeeded();
        QCOMPARE(asked, 1);
        QVERIFY(!session.isValidatingIdentity());
    }
}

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

    // The relay's confirmation names another account: its id is taken and announced. An
    // identity confirmed for one id is checked again once the relay names another.
    session.markSignedIn(44, {u"Ada"_s, std::optional<QString>(u"ada@example.com"_s)});
    QCOMPARE(changed.count(), 3);
    QCOMPARE(session.identityState().kind, Kind::validated);
    session.setAccountID(45);
    QCOMPARE(changed.count(), 4);
    QCOMPARE(session.identityState().kind, Kind::checking);

    session.signOut();
    QCOMPARE(changed.count(), 5);
    QCOMPARE(idWhenChanged, std::nullopt);
    session.signOut();
    QCOMPARE(changed.count(), 5);
}

QTEST_GUILESS_MAIN(AccountSessionTest)

#include "AccountSessionTest.moc"
