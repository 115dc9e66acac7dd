/*
 * Checks the values behind the client's connection state: retry delays, equality of states and
 * errors, error texts, and the subject that announces a change. The table-driven checks come in
 * pairs: a _data function fills named rows, and Qt Test then runs the function of the same name
 * once per row, which fetches the columns by name. The metatype declarations let the schedule and
 * the error travel through those columns. The other checks build their objects in place, and the
 * class has no fields, so no state passes from one test to the next.
 */
#include <ControlPlaneCore/BackoffSchedule.h>
#include <ControlPlaneCore/ConnectionState.h>
#include <ControlPlaneCore/ControlPlaneError.h>

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace ControlPlaneCore;

Q_DECLARE_METATYPE(ControlPlaneCore::BackoffSchedule)
Q_DECLARE_METATYPE(ControlPlaneCore::ControlError)

class ConnectionStateTest : public QObject
{
    Q_OBJECT

private slots:
    void backoffDelay_data();
    void backoffDelay();
    void backoffEquality();
    void stateEquality_data();
    void stateEquality();
    void subjectEmitsOnlyOnChange();
    void subjectDeliversFromAnotherThread();
    void errorDescriptions_data();
    void errorDescriptions();
    void errorEquality();
};

// The delay doubles with the attempt and stops at the cap: 0.5 * 2^3 = 4 for attempt 3, 0.5 * 2^4
// = 8 for attempt 4, and 16 cut to 8 for attempt 5. Attempts of zero or less give the base.
void ConnectionStateTest::backoffDelay_data()
{
    QTest::addColumn<BackoffSchedule>("schedule");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("delay");

    const BackoffSchedule standard = BackoffSchedule::standard();
    QTest::addRow("standard, attempt 0: the base") << standard << 0 << 0.5;
    QTest::addRow("standard, negative attempt: the base") << standard << -3 << 0.5;
    QTest::addRow("standard, attempt 1") << standard << 1 << 1.0;
    QTest::addRow("standard, attempt 2") << standard << 2 << 2.0;
    QTest::addRow("standard, attempt 3") << standard << 3 << 4.0;
    QTest::addRow("standard, attempt 4 reaches the cap") << standard << 4 << 8.0;
    QTest::addRow("standard, attempt 5 is capped") << standard << 5 << 8.0;
    QTest::addRow("standard, attempt 1000: exponent stops at 30") << standard << 1000 << 8.0;
    // The cap is not applied to attempt 0, so the base of 10 comes back as it is, while attempt 1
    // would be 20 and is cut to 8.
    QTest::addRow("base above cap: attempt 0 not capped") << BackoffSchedule{10, 8} << 0 << 10.0;
    QTest::addRow("base above cap: attempt 1 capped") << BackoffSchedule{10, 8} << 1 << 8.0;
    // 2^30 is about 1.07e9, far below this cap, so the result shows the limit on the exponent and
    // not the cap.
    QTest::addRow("huge cap: exponent stops at 30")
        << BackoffSchedule{1, 1e12} << 1000 << std::pow(2.0, 30);
}

void ConnectionStateTest::backoffDelay()
{
    QFETCH(BackoffSchedule, schedule);
    QFETCH(int, attempt);
    QTEST(schedule.delay(attempt), "delay");
}

void ConnectionStateTest::backoffEquality()
{
    QCOMPARE(BackoffSchedule::standard(), (BackoffSchedule{0.5, 8.0}));
    QVERIFY(BackoffSchedule::standard() != (BackoffSchedule{0.5, 9.0}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN differs from itself, so equality has to compare the numbers and not their bytes.
    QVERIFY(!(BackoffSchedule{nan, 8} == BackoffSchedule{nan, 8}));
}

void ConnectionStateTest::stateEquality_data()
{
    QTest::addColumn<ConnectionState>("left");
    QTest::addColumn<ConnectionState>("right");
    QTest::addColumn<bool>("equal");

    QTest::addRow("idle equals idle") << ConnectionState::idle() << ConnectionState::idle() << true;
    QTest::addRow("idle is not connecting")
        << ConnectionState::idle() << ConnectionState::connecting() << false;
    QTest::addRow("connected is not unavailable")
        << ConnectionState::connected() << ConnectionState::unavailable() << false;
    QTest::addRow("same attempt") << ConnectionState::reconnecting(2)
                                  << ConnectionState::reconnecting(2) << true;
    QTest::addRow("attempt 1 is not attempt 2")
        << ConnectionState::reconnecting(1) << ConnectionState::reconnecting(2) << false;
    // Braces are used here because connected() takes no attempt; the stray 3 must not count for
    // this kind.
    QTest::addRow("attempt ignored outside reconnecting")
        << ConnectionState{ConnectionState::Kind::Connected, 3} << ConnectionState::connected()
        << true;
}

void ConnectionStateTest::stateEquality()
{
    QFETCH(ConnectionState, left);
    QFETCH(ConnectionState, right);
    QFETCH(bool, equal);
    // Both orders are checked, because equality must hold either way even when just one side
    // carries a stray attempt.
    QCOMPARE(left == right, equal);
    QCOMPARE(right == left, equal);
}

void ConnectionStateTest::subjectEmitsOnlyOnChange()
{
    ConnectionStateSubject subject;
    QSignalSpy spy(&subject, &ConnectionStateSubject::changed);
    QCOMPARE(subject.value(), ConnectionState::idle());

    // Five sends give three signals: idle equals the starting value, and the second connecting
    // repeats the first. Attempts 1 and 2 differ, so both are announced.
    subject.send(ConnectionState::idle());
    subject.send(ConnectionState::connecting());
    subject.send(ConnectionState::connecting());
    subject.send(ConnectionState::reconnecting(1));
    subject.send(ConnectionState::reconnecting(2));

    QCOMPARE(spy.size(), 3);
    QCOMPARE(spy.at(0).at(0).value<ConnectionState>(), ConnectionState::connecting());
    QCOMPARE(spy.at(2).at(0).value<ConnectionState>(), ConnectionState::reconnecting(2));
    QCOMPARE(subject.value(), ConnectionState::reconnecting(2));
}

void ConnectionStateTest::subjectDeliversFromAnotherThread()
{
    ConnectionStateSubject subject;
    QList<ConnectionState> seen;
    // With `this` as the context object, an emission on another thread is queued to the test's
    // thread, which the handler checks.
    connect(&subject, &ConnectionStateSubject::changed, this, [&](ConnectionState state) {
        QCOMPARE(QThread::currentThread(), thread());
        seen.append(state);
    });

    QThread *writer = QThread::create([&subject] {
        subject.send(ConnectionState::connecting());
        subject.send(ConnectionState::unavailable());
    });
    writer->start();
    // wait() runs no event loop, so a send that depended on this thread handling events would
    // stall here.
    QVERIFY(writer->wait(5000));
    delete writer;

    // The value is current before the queued signals are delivered; those need the event loop that
    // the next line runs.
    QCOMPARE(subject.value(), ConnectionState::unavailable());
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 2000);
    QCOMPARE(seen.at(1), ConnectionState::unavailable());
}

void ConnectionStateTest::errorDescriptions_data()
{
    QTest::addColumn<ControlError>("error");
    QTest::addColumn<QString>("description");

    QTest::addRow("time-out names the command")
        << ControlError(ControlPlaneError::timeout(u"ping"_s)) << u"request timed out: ping"_s;
    QTest::addRow("protocol error names the detail")
        << ControlError(ControlPlaneError::protocolError(u"request frame not UTF-8 encodable"_s))
        << u"protocol error: request frame not UTF-8 encodable"_s;
    // An empty message stays empty; no substitute text is put in its place.
    QTest::addRow("failure with an empty message")
        << ControlError(ControlPlaneError::requestFailed(QString())) << QString();
    QTest::addRow("unavailable daemon: its reason")
        << ControlError(DaemonUnavailable{u"connect timeout after 5000ms"_s, false})
        << u"connect timeout after 5000ms"_s;
}

void ConnectionStateTest::errorDescriptions()
{
    QFETCH(ControlError, error);
    QTEST(describe(error), "description");
}

// Errors with the same text still differ by their kind, or by whether the request may have been
// sent.
void ConnectionStateTest::errorEquality()
{
    const DaemonUnavailable sent{u"connection closed before response"_s, true};
    QVERIFY(sent != (DaemonUnavailable{sent.reason, false}));
    QCOMPARE(sent, (DaemonUnavailable{sent.reason, true}));
    QVERIFY(ControlPlaneError::timeout(u"x"_s) != ControlPlaneError::requestFailed(u"x"_s));
}

QTEST_GUILESS_MAIN(ConnectionStateTest)

#include "ConnectionStateTest.moc"
