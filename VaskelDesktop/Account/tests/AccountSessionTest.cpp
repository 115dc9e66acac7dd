/*
 * Tests AccountSession with fake token readers, validators and erasers, so neither the secret
 * store nor a relay is used. Each test makes its own session, brings it to a starting state and
 * counts the signals or questions that follow. Two of them are table-driven: a _data function
 * lists the rows, and the test of the same name runs once per row. Some fakes answer only after a
 * timer, so the tests wait through QCoro::waitFor and the QTRY macros, which keep events running.
 * The pending release lives in the process-wide router, so the test that sets it clears it again.
 */
#include "Account/AccountSession.h"
#include "MainWindow/MainWindowRouter.h"

#include <QCoro/QCoroTimer>

#include <QElapsedTimer>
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
    void restoringTakesTheSavedTokensAccount_data();
    void restoringTakesTheSavedTokensAccount();
    void theLaunchRestoresThenValidatesWithoutWaitingLong();
    void theDemoPresetKeepsItsAccount();
};

using Kind = AccountSession::IdentityState::Kind;
// Lets Kind be a column type of the test data, which QTest keeps by meta type.
Q_DECLARE_METATYPE(Kind)

void AccountSessionTest::identityFollowsTheRelaysAnswer_data()
{
    QTest::addColumn<QString>("answer");  // confirmed, failed, silent
    QTest::addColumn<QString>("meanwhile"); // what happens while the relay is asked
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("shown"); // the identity's shown name when validated
    // Counted from just before validateIdentityIfNeeded is called, so the sign-in that prepares
    // the row is left out.
    QTest::addColumn<int>("notified");  // accountDidSignIn after the question
    QTest::addColumn<bool>("signedIn"); // afterwards
    QTest::addColumn<bool>("erased");   // the saved token was deleted
    QTest::newRow("confirmed with an e-mail") << u"confirmed"_s << QString() << Kind::validated
                                              << u"ada@example.com"_s << 1 << true << false;
    QTest::newRow("confirmed, no e-mail") << u"confirmed-name"_s << QString() << Kind::validated
                                          << u"Ada"_s << 1 << true << false;
    QTest::newRow("relay failed") << u"failed"_s << QString() << Kind::signedOut << QString() << 0
                                  << true << false;
    // The one notification comes from signOut(), after the token was erased.
    QTest::newRow("token refused: deleted and signed out")
        << u"rejected"_s << QString() << Kind::signedOut << QString() << 1 << false << true;
    QTest::newRow("no answer within the time-out")
        << u"silent"_s << QString() << Kind::signedOut << QString() << 0 << true << false;
    // The token read after the answer is t2 where the one before it was t1, so the confirmation is
    // discarded and the state stays checking.
    QTest::newRow("token changed meanwhile") << u"confirmed"_s << u"token"_s << Kind::checking
                                             << QString() << 0 << true << false;
    // The refusal was for t1; erasing now would delete t2, so nothing may be erased.
    QTest::newRow("old token refused after a new one was saved")
        << u"rejected"_s << u"token"_s << Kind::checking << QString() << 0 << true << false;
    // The notification is the one of the sign-out itself; the late confirmation adds none and
    // signs nobody in.
    QTest::newRow("signed out meanwhile") << u"confirmed"_s << u"signOut"_s << Kind::signedOut
                                          << QString() << 1 << false << false;
    // Account 43 is signed in when the answer for 42 comes, so the one notification is from
    // markSignedIn(43).
    QTest::newRow("another account meanwhile") << u"confirmed"_s << u"account"_s << Kind::checking
                                               << QString() << 1 << true << false;
}

namespace {

/// The relay's answers and the saved token, as the session's validator and token reader.
struct FakeRelay
{
    QString answer;
    QString token = u"t1"_s;
    int asked = 0;
    // Set when the delay is over, even if the session has stopped waiting by then.
    bool answered = false;
    bool erased = false;

    // Gives the token as it is at the call, so a change between the two reads in validate() shows.
    QCoro::Task<std::optional<QString>> readToken() { co_return std::optional<QString>(token); }
    QCoro::Task<> eraseToken()
    {
        erased = true;
        co_return;
    }

    QCoro::Task<AccountSession::Answer> whoIsThis()
    {
        ++asked;
        const bool silent = answer == u"silent"_s;
        QTimer delay;
        delay.setSingleShot(true);
        delay.setTimerType(Qt::PreciseTimer);
        // Silent means 5000 + 1500 = 6500 ms, later than the session's time-out; the others take
        // 50 ms, which leaves the test time to change the session meanwhile.
        delay.start(silent ? int(AccountSession::kValidationTimeout.count()) + 1500 : 50);
        co_await delay;
        answered = true;
        if (answer == u"failed"_s)
            co_return std::nullopt;
        if (answer == u"rejected"_s)
            co_return AccountSession::Answer::rejected();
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
    session.setTokenEraser([&relay] { return relay.eraseToken(); });
    int &asked = relay.asked;
    bool &answered = relay.answered;
    QString &token = relay.token;
    // Nobody signed in: nothing is asked.
    session.validateIdentityIfNeeded();
    QCOMPARE(asked, 0);
    session.markSignedIn(42);
    QCOMPARE(session.identityState().kind, Kind::checking);
    // Created after markSignedIn(42), whose own notification must not count.
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    session.validateIdentityIfNeeded();
    session.validateIdentityIfNeeded(); // one question at a time
    QVERIFY(session.isValidatingIdentity());
    // The first token read completes inside validateIdentityIfNeeded(), so t1 is already taken and
    // the change falls into the 50 ms delay.
    if (meanwhile == u"token"_s)
        token = u"t2"_s;
    else if (meanwhile == u"signOut"_s)
        session.signOut();
    else if (meanwhile == u"account"_s)
        session.markSignedIn(43);
    if (answer == u"silent"_s) {
        // The limit is 5000 + 1000 = 6000 ms, before the fake's 6500 ms, so only the session's own
        // timer can end the validation here.
        QTRY_VERIFY_WITH_TIMEOUT(!session.isValidatingIdentity(),
                                 int(AccountSession::kValidationTimeout.count()) + 1000);
        QVERIFY(!answered);
        QCOMPARE(session.identityState().kind, Kind::signedOut);
        // The late answer changes nothing.
        QTRY_VERIFY_WITH_TIMEOUT(answered, 5000);
    } else {
        // Waiting for both matters: answered turns true before validate() has dealt with the
        // answer. The fake eraser never suspends, so a refused session is already signed out once
        // the validation is seen to have ended.
        QTRY_VERIFY_WITH_TIMEOUT(answered && !session.isValidatingIdentity(), 5000);
    }
    QCOMPARE(asked, 1);
    QTEST(session.identityState().kind, "kind");
    QTEST(int(notified.size()), "notified");
    if (!shown.isEmpty()) {
        QCOMPARE(session.identityState().identity.shownName(), shown);
        QCOMPARE(session.accountID(), std::optional<qint64>(42));
    }
    // A failed validation keeps the account signed in; a refused token ends it.
    QTEST(session.isSignedIn(), "signedIn");
    QTEST(relay.erased, "erased");
    if (!session.isSignedIn())
        QCOMPARE(session.accountID(), std::nullopt);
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
    // Records the state seen by a slot, which shows that the flag is set before accountDidSignIn
    // goes out.
    connect(&session, &AccountSession::accountDidSignIn, &session,
            [&] { signedInWhenNotified = session.isSignedIn(); });

    session.markSignedIn();
    QVERIFY(signedInWhenNotified);
    session.markSignedIn();
    // Two sign-ins in a row: the flag changed once, but both calls notified.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(notified.count(), 2);

    session.signOut();
    QVERIFY(!session.isSignedIn());
    QVERIFY(!signedInWhenNotified);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(notified.count(), 3);
}

// Walks the id through 42, 43, 44, 45 and none; that makes five changes, and repeating a value
// adds none.
void AccountSessionTest::announcesEveryChangeOfTheAccountId()
{
    AccountSession session;
    QSignalSpy changed(&session, &AccountSession::accountIDChanged);
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    // Read inside the signal, so the checks prove that the new id is stored before it is
    // announced.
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
    // Both come from the two markSignedIn(42) calls; setAccountID adds none.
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
    // The id was already empty, so the second sign-out announces no change.
    QCOMPARE(changed.count(), 5);
}

namespace {

/// A relay token whose claims name `userID` (none: a claims set without an account).
QString tokenOf(std::optional<qint64> userID)
{
    // For 42 the claims are {"user_id":42}. They become the middle one of three parts joined by
    // dots, in URL-safe Base64 without padding; the outer parts are constant.
    const QByteArray claims = userID ? "{\"user_id\":" + QByteArray::number(*userID) + "}"
                                     : QByteArray("{\"name\":\"x\"}");
    return u"eyJhbGciOiJIUzI1NiJ9."_s +
           QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding |
                                                QByteArray::OmitTrailingEquals)) +
           u".c2ln"_s;
}

} // namespace

void AccountSessionTest::restoringTakesTheSavedTokensAccount_data()
{
    QTest::addColumn<QString>("before"); // signedOut, checking, validated (account 42)
    QTest::addColumn<QString>("saved");  // none, anonymous, or the account id
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("releaseDropped");
    QTest::newRow("no saved token") << u"signedOut"_s << u"none"_s << false << Kind::signedOut
                                    << false;
    // A token without a user id is treated like no token at all: the id stays empty and the
    // waiting release is kept.
    QTest::newRow("a token that names nobody")
        << u"signedOut"_s << u"anonymous"_s << false << Kind::signedOut << false;
    // From no id to 42 is a change for the restore, so the waiting release is dropped.
    QTest::newRow("the saved account, not yet confirmed")
        << u"signedOut"_s << u"42"_s << true << Kind::checking << true;
    QTest::newRow("the confirmed account stays confirmed")
        << u"validated"_s << u"42"_s << true << Kind::validated << false;
    QTest::newRow("still checking the same account")
        << u"checking"_s << u"42"_s << true << Kind::checking << false;
    QTest::newRow("another account is checked again")
        << u"validated"_s << u"43"_s << true << Kind::checking << true;
    // 42 changes to no id, which signs out and drops the release.
    QTest::newRow("the token was removed") << u"validated"_s << u"none"_s << false
                                           << Kind::signedOut << true;
}

void AccountSessionTest::restoringTakesTheSavedTokensAccount()
{
    QFETCH(QString, before);
    QFETCH(QString, saved);
    QFETCH(bool, signedIn);
    AccountSession session;
    int asked = 0;
    session.setValidator([&asked]() -> QCoro::Task<AccountSession::Answer> {
        ++asked;
        co_return std::nullopt;
    });
    if (before == u"checking"_s)
        session.markSignedIn(42);
    else if (before == u"validated"_s)
        session.markSignedIn(42, {u"Ada"_s, std::nullopt});
    std::optional<QString> token;
    if (saved == u"anonymous"_s)
        token = tokenOf(std::nullopt);
    else if (saved != u"none"_s)
        token = tokenOf(saved.toLongLong());
    session.setTokenReader([token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    MainWindowRouter &router = MainWindowRouter::shared();
    // Set after the preparing sign-in, so only the restore can drop it.
    router.setPendingReleaseRef(ReleaseRef{u"beta"_s, 7});
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    QSignalSpy idChanged(&session, &AccountSession::accountIDChanged);
    const std::optional<qint64> idBefore = session.accountID();

    QCoro::waitFor(session.restoreSavedSession());
    QCOMPARE(session.isSignedIn(), signedIn);
    QCOMPARE(session.accountID(),
             signedIn ? std::optional<qint64>(saved.toLongLong()) : std::nullopt);
    QTEST(session.identityState().kind, "kind");
    if (session.identityState().kind == Kind::validated)
        QCOMPARE(session.identityState().identity.name, u"Ada"_s);
    QTEST(!router.pendingReleaseRef().has_value(), "releaseDropped");
    QCOMPARE(idChanged.count(), idBefore == session.accountID() ? 0 : 1);
    // Nothing is announced and nothing asked: the launch validates on its own.
    QCOMPARE(notified.count(), 0);
    QCOMPARE(asked, 0);
    // The router outlives this test, so the release is cleared for the next row.
    router.setPendingReleaseRef(std::nullopt);
}

// Uses two sessions: one whose first token read takes 2000 ms against a wait of 100 ms, and one
// that gets its token at once.
void AccountSessionTest::theLaunchRestoresThenValidatesWithoutWaitingLong()
{
    // A secret store that answers late: the launch goes on without it, the restore does not.
    AccountSession session;
    int asked = 0;
    bool tokenRead = false;
    session.setValidator([&asked]() -> QCoro::Task<AccountSession::Answer> {
        ++asked;
        co_return AccountSession::Confirmed{42, {u"Ada"_s, std::optional(u"ada@example.com"_s)}};
    });
    bool slow = true;
    session.setTokenReader([&slow, &tokenRead]() -> QCoro::Task<std::optional<QString>> {
        // Only the first read is slow; the two reads made by validate() return at once. tokenRead
        // is used after the wait, which relies on the session holding a copy of the callable.
        if (std::exchange(slow, false)) {
            QTimer delay;
            delay.setSingleShot(true);
            delay.start(2000);
            co_await delay;
        }
        tokenRead = true;
        co_return tokenOf(42);
    });
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(session.restoreAtLaunch(std::chrono::milliseconds(100)));
    QVERIFY(!tokenRead);
    QVERIFY(!session.isSignedIn());
    // Below the 2000 ms of the slow read, so the launch cannot have waited for it.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    // It signs in once the token comes, and asks the relay once.
    QTRY_VERIFY_WITH_TIMEOUT(session.identityState().kind == Kind::validated, 5000);
    QVERIFY(session.isSignedIn());
    QCOMPARE(session.accountID(), std::optional<qint64>(42));
    QCOMPARE(asked, 1);
    // The confirmation notifies through markSignedIn; the restore itself does not.
    QCOMPARE(notified.count(), 1);

    // A prompt store: the launch ends signed in, the relay asked at once.
    AccountSession next;
    int nextAsked = 0;
    next.setValidator([&nextAsked]() -> QCoro::Task<AccountSession::Answer> {
        ++nextAsked;
        co_return std::nullopt;
    });
    next.setTokenReader([]() -> QCoro::Task<std::optional<QString>> { co_return tokenOf(7); });
    // The reader never suspends, so the default wait of 3000 ms is not used up.
    QCoro::waitFor(next.restoreAtLaunch());
    QVERIFY(next.isSignedIn());
    QCOMPARE(next.accountID(), std::optional<qint64>(7));
    QTRY_COMPARE_WITH_TIMEOUT(nextAsked, 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!next.isValidatingIdentity(), 5000);
    // The empty answer counts as a failure: the identity is signedOut, the account stays signed
    // in.
    QCOMPARE(next.identityState().kind, Kind::signedOut);
    QVERIFY(next.isSignedIn());
}

void AccountSessionTest::theDemoPresetKeepsItsAccount()
{
    AccountSession session;
    int asked = 0;
    session.setValidator([&asked]() -> QCoro::Task<AccountSession::Answer> {
        ++asked;
        co_return std::nullopt;
    });
    // Offers account 42, which the restore must not put in place of the demo account 1.
    session.setTokenReader([]() -> QCoro::Task<std::optional<QString>> { co_return tokenOf(42); });
    QSignalSpy notified(&session, &AccountSession::accountDidSignIn);
    session.enterDemoPreset();
    QVERIFY(session.isSignedIn());
    QCOMPARE(session.accountID(), std::optional<qint64>(1));
    QCOMPARE(session.identityState().kind, Kind::validated);
    QCOMPARE(session.identityState().identity.name, u"Demo Owner"_s);
    QCOMPARE(session.identityState().identity.email, std::optional(u"demo.owner@example.com"_s));
    // Neither the saved token nor the relay changes it.
    QCoro::waitFor(session.restoreAtLaunch());
    QCOMPARE(session.accountID(), std::optional<qint64>(1));
    session.validateIdentityIfNeeded();
    // Lets events already queued run, so a question started late would be counted.
    QCoreApplication::processEvents();
    QCOMPARE(asked, 0);
    QCOMPARE(session.identityState().kind, Kind::validated);
    QCOMPARE(notified.count(), 0);
}

// Provides a main with a QCoreApplication but no GUI; the timers need its event dispatcher.
QTEST_GUILESS_MAIN(AccountSessionTest)

#include "AccountSessionTest.moc"
