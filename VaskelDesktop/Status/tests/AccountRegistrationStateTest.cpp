/*
 * Checks three pieces of account registration that need neither network nor event loop: the text
 * shown for a refused registration, the equality of state values, and the decision taken from
 * sign-in, credential and probe. The text and the decision are tested from tables with one row per
 * case, the equality by direct comparisons.
 */
#include "Status/AccountRegistrationState.h"
#include "Status/AccountRegistrationPolicy.h"
#include "Status/PairingRecovery.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using AccountRegistrationPolicy::Decision;
using AccountRegistrationPolicy::Probe;
using Candidate = AccountRegistrationState::Candidate;

Q_DECLARE_METATYPE(Probe)
Q_DECLARE_METATYPE(Decision)

class AccountRegistrationStateTest : public QObject
{
    Q_OBJECT

private slots:
    void explainsRefusedRegistrations_data();
    void explainsRefusedRegistrations();
    void comparesCandidatesInOrder();
    void decidesRegistration_data();
    void decidesRegistration();
};

void AccountRegistrationStateTest::explainsRefusedRegistrations_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");

    // Taken from the pairing copy instead of being spelled out, so this checks that both places
    // show the same text.
    const QString elsewhere = PairingRecoveries::pairingCopy(u"registered_elsewhere.message"_s);
    // The message code picks the text, not the status: 409 and 403 give the same explanation.
    QTest::newRow("registered elsewhere, any status")
        << 409 << u"machine_registered_to_another_account"_s << elsewhere;
    QTest::newRow("registered elsewhere on 403")
        << 403 << u"machine_registered_to_another_account"_s << elsewhere;
    QTest::newRow("recent authentication")
        << 401 << u"recent_authentication_required"_s
        << u"Sign in again, or enter your account password to replace this Mac."_s;
    // An unknown message falls back to a text that carries both the status and the message.
    QTest::newRow("anything else")
        << 500 << u"database is down"_s << u"Registration failed (HTTP 500): database is down"_s;
}

void AccountRegistrationStateTest::explainsRefusedRegistrations()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    QCOMPARE(registrationFailureText(RelayClientCore::RelayError::make(status, message)), expected);
}

void AccountRegistrationStateTest::comparesCandidatesInOrder()
{
    // Each candidate lacks a different optional field, so comparing them also covers absent
    // values.
    const Candidate older{7, u"old box"_s, std::nullopt};
    const Candidate newer{9, std::nullopt, u"2026-12-01T10:00:00Z"_s};
    using State = AccountRegistrationState;
    // Two states built separately must be equal by content; the next line shows that the order of
    // candidates is part of it.
    QCOMPARE(State::replaceNeeded({older, newer}), State::replaceNeeded({older, newer}));
    QVERIFY(State::replaceNeeded({older, newer}) != State::replaceNeeded({newer, older}));
    QVERIFY(State::failed(u"a"_s) != State::failed(u"b"_s));
    QVERIFY(State::active() != State::revoked());
    QVERIFY(State().isIdle());
}

void AccountRegistrationStateTest::decidesRegistration_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("credential");
    QTest::addColumn<Probe>("probe");
    QTest::addColumn<bool>("bootstrap");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<Decision>("expected");

    // Without a credential the probe's result does not matter: even a foreign account leads to
    // registration.
    QTest::newRow("no credential, foreign probe")
        << true << false << Probe::ForeignAccount << false << false << Decision::AutoRegister;
    // This row and the next differ in `bootstrap` alone, which decides whether a revoked machine
    // registers again or stays revoked.
    QTest::newRow("revoked with bootstrap")
        << true << true << Probe::Revoked << true << false << Decision::AutoRegister;
    QTest::newRow("revoked without bootstrap")
        << true << true << Probe::Revoked << false << false << Decision::PreserveRevoked;
    // An unknown probe waits even though a bootstrap is at hand.
    QTest::newRow("unknown") << true << true << Probe::Unknown << true << false << Decision::Wait;
    QTest::newRow("active") << true << true << Probe::Active << false << false
                            << Decision::PreserveActive;
    QTest::newRow("foreign") << true << true << Probe::ForeignAccount << false << false
                             << Decision::SurfaceForeignAccount;
    QTest::newRow("failed") << true << true << Probe::Failed << false << false
                            << Decision::SurfaceFailure;
    // Signed in without a credential would register, as in the first row; a registration under way
    // holds that back.
    QTest::newRow("in flight") << true << false << Probe::Active << true << true << Decision::Wait;
    // Being signed out comes before the missing credential and the bootstrap.
    QTest::newRow("signed out") << false << false << Probe::Revoked << true << false
                                << Decision::Wait;
}

void AccountRegistrationStateTest::decidesRegistration()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, credential);
    QFETCH(Probe, probe);
    QFETCH(bool, bootstrap);
    QFETCH(bool, inFlight);
    QFETCH(Decision, expected);
    // Four of the five arguments are bools, so a swapped pair would still compile; keep them in
    // the order of the columns.
    QCOMPARE(AccountRegistrationPolicy::decide(signedIn, credential, probe, bootstrap, inFlight),
             expected);
}

QTEST_GUILESS_MAIN(AccountRegistrationStateTest)

#include "AccountRegistrationStateTest.moc"
