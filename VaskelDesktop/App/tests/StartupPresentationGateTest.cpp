/*
 * Drives a gate that holds coroutines back until a commit boundary has been reached in the event
 * loop. The usual order is raise, wait, arm, then run the loop: arming alone resumes nobody, and
 * the waiters continue from the loop in the order they arrived. Each waiter records its id in a
 * list and in the diagnostic log, which lets the first test compare resumption with the boundary
 * mark.
 */
#include "App/StartupPresentationGate.h"

#include "RunEventLoop.h"
#include "Terminal/TerminalDiagLog.h"

#include "Terminal/tests/DiagLogMessages.h"
#include <QAbstractEventDispatcher>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

constexpr auto kDeadline = 5s;

// A QCoro task starts running when it is called, so the waiter has reached the gate by the time
// this returns. The gate and the list are held by reference and must outlive the coroutine; the id
// is copied into its frame.
QCoro::Task<> awaitGate(StartupPresentationGate &gate, int id, QList<int> &resumed)
{
    co_await gate.wait();
    resumed << id;
    terminalDiagLog(u"gate waiter %1 resumed"_s.arg(id));
}

using Testing::loggedMessages;

/// Lets the main loop go idle at least once.
bool letLoopGoIdle()
{
    // The dispatcher emits this signal just before it sleeps, when no more events are ready. The
    // result is false if that does not happen within the deadline.
    QSignalSpy idle(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock);
    return idle.wait(int(std::chrono::milliseconds(kDeadline).count()));
}

} // namespace

class StartupPresentationGateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // First: the commit boundary is marked once per process, by the first gate that opens.
    void waitersResumeInArrivalOrderAfterCommitBoundary();
    void waitCompletesAtOnceWhenNotWaiting();
    void armingRules();
};

void StartupPresentationGateTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("NELVAR_HOME"),
             "run through cmake/run-test.sh, which sets NELVAR_HOME");
}

void StartupPresentationGateTest::waitersResumeInArrivalOrderAfterCommitBoundary()
{
    // The gate and the list are declared before the tasks, so they are destroyed after them.
    StartupPresentationGate gate;
    gate.raise();
    QList<int> resumed;
    std::vector<QCoro::Task<>> waiters;
    for (int id = 1; id <= 3; ++id)
        waiters.push_back(awaitGate(gate, id, resumed));
    QVERIFY(resumed.isEmpty());

    gate.armCommitObserver();
    QVERIFY(gate.isCommitObserverArmed());
    // Still empty: arming must not resume anyone from inside the call, only later from the running
    // loop.
    QVERIFY(resumed.isEmpty());
    QVERIFY(Testing::runEventLoopUntil([&] { return resumed.size() == 3; }, kDeadline));

    QCOMPARE(resumed, (QList<int>{1, 2, 3}));
    QVERIFY(!gate.isWaitingForPresentation());
    QVERIFY(!gate.isCommitObserverArmed());
    const QStringList messages = loggedMessages();
    // A regular expression passed to indexOf on a string list has to match the whole entry, hence
    // the .* for the time and all that follows it.
    const qsizetype boundary = messages.indexOf(
        QRegularExpression(u"startup phase=presentation-commit-boundary elapsed_ms=.*"_s));
    QVERIFY2(boundary >= 0, qPrintable(messages.join(u'\n')));
    // Comparing the entire rest of the log shows both that no waiter ran before the boundary and
    // that nothing else was logged after it.
    QCOMPARE(messages.mid(boundary + 1),
             (QStringList{u"gate waiter 1 resumed"_s, u"gate waiter 2 resumed"_s,
                          u"gate waiter 3 resumed"_s}));
}

void StartupPresentationGateTest::waitCompletesAtOnceWhenNotWaiting()
{
    // Without raise() there is nothing to wait for, so the task is finished when wait() returns
    // and no event loop is needed. The second gate shows the same once it has opened.
    StartupPresentationGate neverRaised;
    QVERIFY(neverRaised.wait().isReady());

    StartupPresentationGate opened;
    opened.raise();
    opened.armCommitObserver();
    QVERIFY(
        Testing::runEventLoopUntil([&] { return !opened.isWaitingForPresentation(); }, kDeadline));
    QVERIFY(opened.wait().isReady());
}

void StartupPresentationGateTest::armingRules()
{
    StartupPresentationGate notWaiting;
    // Arming a gate that is not waiting is ignored rather than remembered.
    notWaiting.armCommitObserver();
    QVERIFY(!notWaiting.isCommitObserverArmed());

    StartupPresentationGate gate;
    gate.raise();
    QList<int> resumed;
    QCoro::Task<> waiter = awaitGate(gate, 1, resumed);
    // An idle loop with no observer armed must leave the gate closed, which shows that arming is
    // what opens it later.
    QVERIFY(letLoopGoIdle());
    QVERIFY(!waiter.isReady());
    QVERIFY(gate.isWaitingForPresentation());

    gate.armCommitObserver();
    gate.armCommitObserver();
    QVERIFY(Testing::runEventLoopUntil([&] { return waiter.isReady(); }, kDeadline));
    // The second idle pass gives a repeated observer time to fire; the list would then hold more
    // than the single id.
    QVERIFY(letLoopGoIdle());
    QCOMPARE(resumed, QList<int>{1});
}

QTEST_GUILESS_MAIN(StartupPresentationGateTest)

#include "StartupPresentationGateTest.moc"
