/*
 * Pins down how ViewerStateMachine turns connection, roster, selection and account flags into one
 * ViewerState, and what that state then allows. The derive table sets inputs that compete with
 * each other, so its rows fix the order of precedence as well as the single results. The
 * stateQuestions table covers the answers a state gives about canvas, attaching and panes. Two
 * further tests cover equality of states and reconcile. Each _data slot fills the table for the
 * slot of the same name, and its column names must match the QFETCH names there.
 */
#include <TerminalViewerCore/ViewerStateMachine.h>

#include <QTest>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using ControlPlaneCore::ConnectionState;
using ControlPlaneCore::PaneEntry;
using Kind = ViewerState::Kind;

namespace {

// Builds panes that carry only an id and leave the other fields at their defaults, so the derive
// rows can depend on nothing else in a pane. The order of the ids is kept, and an empty list gives
// an empty roster.
QList<PaneEntry> roster(const QStringList &ids)
{
    QList<PaneEntry> panes;
    for (const QString &id : ids) {
        PaneEntry pane;
        pane.paneId = id;
        panes.append(pane);
    }
    return panes;
}

// Each flag is a separate bit, so one int column can carry several conditions at once: Corrupt |
// Mismatch is 4 + 2 = 6, and derive() takes them apart again with a bitwise and.
enum Flag {
    NoFlags = 0,
    RemoteSignedOut = 1,
    Mismatch = 2,
    Corrupt = 4,
    Unreachable = 8,
    Running = 16,
};

} // namespace

class ViewerStateMachineTest : public QObject
{
    Q_OBJECT

private slots:
    void derive_data();
    void derive();
    void stateQuestions_data();
    void stateQuestions();
    void equalityComparesAttemptsOnlyWhereCarried();
    void reconcileKeepsTheDerivedState();
};

void ViewerStateMachineTest::derive_data()
{
    // The cells of each row must follow this column order and these exact types, which is why the
    // rows cast their flags to int.
    QTest::addColumn<ConnectionState>("connection");
    QTest::addColumn<QStringList>("panes");
    QTest::addColumn<QString>("selected"); // a null string is no selection
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("unreachableAttempt");
    QTest::addColumn<ViewerState>("expected");

    const QStringList two{u"%1"_s, u"%2"_s};
    const auto connected = ConnectionState::connected();

    // Together the rows give this order: signed out or corrupt, then mismatch, then unreachable,
    // then the state of the connection, then an empty roster, then a vanished selection, and last
    // running or idle. A new condition needs a row against its neighbours in that order.
    QTest::newRow("signed out remote outranks reconnecting")
        << ConnectionState::reconnecting(3) << two << u"%1"_s << int(RemoteSignedOut) << 0
        << ViewerState::of(Kind::SignedOut);
    QTest::newRow("corrupt local record outranks a mismatch")
        << connected << two << u"%1"_s << int(Corrupt | Mismatch) << 0
        << ViewerState::of(Kind::SignedOut);
    QTest::newRow("mismatch outranks unreachable")
        << connected << two << u"%1"_s << int(Mismatch | Unreachable) << 4
        << ViewerState::of(Kind::LocalAccountMismatch);
    // Zero is a real attempt number here, so it cannot serve as a sign that the account is
    // reachable; only the flag decides that.
    QTest::newRow("unreachable carries attempt zero")
        << connected << two << u"%1"_s << int(Unreachable) << 0
        << ViewerState::localAccountUnreachable(0);
    // Both conditions bring an attempt, 2 from the connection and 5 from the account. The state
    // must carry 5, the one that belongs to the winning condition.
    QTest::newRow("unreachable carries its attempt over a reconnect")
        << ConnectionState::reconnecting(2) << two << QString() << int(Unreachable) << 5
        << ViewerState::localAccountUnreachable(5);
    // The stray 9 must not leak into the state, whose attempt has to equal the one ViewerState::of
    // gives.
    QTest::newRow("attempt without the unreachable flag is ignored")
        << connected << two << u"%1"_s << int(NoFlags) << 9 << ViewerState::of(Kind::StreamingIdle);
    QTest::newRow("reconnecting keeps its attempt")
        << ConnectionState::reconnecting(2) << two << u"%1"_s << int(NoFlags) << 0
        << ViewerState::reconnecting(2);
    QTest::newRow("idle is connecting") << ConnectionState::idle() << two << u"%1"_s << int(NoFlags)
                                        << 0 << ViewerState::of(Kind::Connecting);
    QTest::newRow("connecting") << ConnectionState::connecting() << QStringList() << QString()
                                << int(NoFlags) << 0 << ViewerState::of(Kind::Connecting);
    // The running flag is set and the selected pane is in the roster, yet neither matters while
    // the connection is unavailable.
    QTest::newRow("unavailable is daemon not running")
        << ConnectionState::unavailable() << two << u"%1"_s << int(Running) << 0
        << ViewerState::of(Kind::DaemonNotRunning);
    // The selection %1 is missing from the roster too, so this row would give PaneEnded if the
    // selection were looked up before the roster is checked for being empty.
    QTest::newRow("empty roster outranks a vanished selection")
        << connected << QStringList() << u"%1"_s << int(NoFlags) << 0
        << ViewerState::of(Kind::NoPanes);
    // A running flag does not rescue a selection that is absent from the roster.
    QTest::newRow("selection not in roster has ended")
        << connected << two << u"%9"_s << int(Running) << 0 << ViewerState::of(Kind::PaneEnded);
    QTest::newRow("selection differing in case is not found")
        << connected << QStringList{u"%a"_s} << u"%A"_s << int(NoFlags) << 0
        << ViewerState::of(Kind::PaneEnded);
    QTest::newRow("no selection and not running is idle")
        << connected << two << QString() << int(NoFlags) << 0
        << ViewerState::of(Kind::StreamingIdle);
    // Without a selection the running flag still decides between running and idle, so it must not
    // be read only when a pane is selected.
    QTest::newRow("no selection and running is running")
        << connected << two << QString() << int(Running) << 0
        << ViewerState::of(Kind::StreamingRunning);
    QTest::newRow("selected running pane") << connected << two << u"%2"_s << int(Running) << 0
                                           << ViewerState::of(Kind::StreamingRunning);
}

void ViewerStateMachineTest::derive()
{
    QFETCH(ConnectionState, connection);
    QFETCH(QStringList, panes);
    QFETCH(QString, selected);
    QFETCH(int, flags);
    QFETCH(int, unreachableAttempt);
    QFETCH(ViewerState, expected);

    ViewerStateMachine::Inputs inputs;
    inputs.connection = connection;
    inputs.panes = roster(panes);
    // A null string leaves the optional selection unset. Testing with isEmpty() instead would also
    // turn an empty but non-null id into no selection.
    if (!selected.isNull())
        inputs.selectedPaneId = selected;
    inputs.selectedIsRunning = flags & Running;
    inputs.remoteSignedOut = flags & RemoteSignedOut;
    inputs.localAccountMismatch = flags & Mismatch;
    inputs.localAccountCorrupt = flags & Corrupt;
    inputs.localAccountUnreachable = flags & Unreachable;
    inputs.localAccountUnreachableAttempt = unreachableAttempt;

    const ViewerState state = ViewerStateMachine::derive(inputs);
    // Kind and attempt are compared one by one because operator== ignores the attempt for a kind
    // that does not carry one, and would let a leaked attempt pass.
    QCOMPARE(int(state.kind), int(expected.kind));
    QCOMPARE(state.attempt, expected.attempt);
}

void ViewerStateMachineTest::stateQuestions_data()
{
    QTest::addColumn<ViewerState>("state");
    QTest::addColumn<bool>("canvasWithRoster");
    QTest::addColumn<bool>("canvasWithoutRoster");
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("panesKnown");

    // Keeping the canvas, attaching a terminal and knowing the panes are independent answers. An
    // unreachable local account keeps the canvas but forbids attaching, while an empty roster does
    // the reverse.
    QTest::newRow("reconnecting") << ViewerState::reconnecting(1) << true << false << true << false;
    QTest::newRow("local account unreachable")
        << ViewerState::localAccountUnreachable(1) << true << false << false << false;
    QTest::newRow("daemon not running")
        << ViewerState::of(Kind::DaemonNotRunning) << true << false << true << false;
    QTest::newRow("connecting") << ViewerState::of(Kind::Connecting) << true << false << true
                                << false;
    QTest::newRow("no panes") << ViewerState::of(Kind::NoPanes) << false << false << true << true;
    QTest::newRow("streaming running")
        << ViewerState::of(Kind::StreamingRunning) << true << false << true << true;
    QTest::newRow("streaming idle")
        << ViewerState::of(Kind::StreamingIdle) << true << false << true << true;
    // An ended pane is the one state in this table that keeps its canvas even when retainsCanvas
    // is given false.
    QTest::newRow("pane ended") << ViewerState::of(Kind::PaneEnded) << true << true << true << true;
    QTest::newRow("signed out") << ViewerState::of(Kind::SignedOut) << false << false << false
                                << false;
    QTest::newRow("local account mismatch")
        << ViewerState::of(Kind::LocalAccountMismatch) << false << false << false << false;
}

void ViewerStateMachineTest::stateQuestions()
{
    QFETCH(ViewerState, state);
    QFETCH(bool, canvasWithRoster);
    QFETCH(bool, canvasWithoutRoster);
    QFETCH(bool, attach);
    QFETCH(bool, panesKnown);

    QCOMPARE(state.retainsCanvas(true), canvasWithRoster);
    QCOMPARE(state.retainsCanvas(false), canvasWithoutRoster);
    QCOMPARE(state.permitsTerminalAttach(), attach);
    QCOMPARE(state.panesAreKnown(), panesKnown);
}

void ViewerStateMachineTest::equalityComparesAttemptsOnlyWhereCarried()
{
    QVERIFY(ViewerState::reconnecting(1) != ViewerState::reconnecting(2));
    QVERIFY(ViewerState::reconnecting(2) == ViewerState::reconnecting(2));
    QVERIFY(ViewerState::localAccountUnreachable(0) != ViewerState::localAccountUnreachable(1));
    QVERIFY(ViewerState::reconnecting(1) != ViewerState::localAccountUnreachable(1));
    // NoPanes carries no attempt, so the 3 must not make two otherwise equal states differ.
    QVERIFY((ViewerState{Kind::NoPanes, 3}) == ViewerState::of(Kind::NoPanes));
}

// Passes each state through reconcile with both values of its second argument and expects it back
// unchanged, including the attempt 4, which equality does compare for reconnecting.
void ViewerStateMachineTest::reconcileKeepsTheDerivedState()
{
    for (const ViewerState &state :
         {ViewerState::of(Kind::DaemonNotRunning), ViewerState::of(Kind::StreamingRunning),
          ViewerState::reconnecting(4)}) {
        QCOMPARE(ViewerStateMachine::reconcile(state, true), state);
        QCOMPARE(ViewerStateMachine::reconcile(state, false), state);
    }
}

QTEST_GUILESS_MAIN(ViewerStateMachineTest)
#include "ViewerStateMachineTest.moc"
