/*
 * Checks, row by row, the functions that decide what a terminal viewer window shows: whether it is
 * live, which header and offline reason apply, which canvas is drawn and which pane group starts
 * expanded. Qt Test runs each method ending in _data first to fill a table, then runs its partner
 * once per row. The partner fetches the columns, builds the inputs and compares the result with
 * the expected column through QTEST. No state passes between rows, but the tables lean on each
 * other's functions: the offline test calls headerConnection and the canvas test calls showsLive.
 */
#include "Terminal/TerminalViewerWindowState.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using namespace VaskelDesktop::TerminalViewerWindowState;
using ControlPlaneCore::ConnectionState;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;
using TerminalViewerCore::ViewerState;
using Kind = ViewerState::Kind;
using Reason = DesktopOfflineReason;

// The tables below use these types as columns, which Qt Test stores through the meta type system.
// The macro has to stand outside any namespace, so the names are written in full.
Q_DECLARE_METATYPE(std::optional<VaskelDesktop::DesktopOfflineReason>)
Q_DECLARE_METATYPE(VaskelDesktop::TerminalViewerWindowState::Canvas)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Keeps the table rows short. Where a test method fetches a column called state, the local
// variable hides this helper.
ViewerState state(Kind kind)
{
    return ViewerState::of(kind);
}

/// "id:pane,pane*" with "*" marking a running pane.
PaneGroup group(const QString &description)
{
    // The id itself contains a colon, so it takes the first two sections and the panes are
    // whatever follows. "crew:b:%3,%4*" gives the id "crew:b" and the panes "%3" and "%4", with a
    // runningCount of 1.
    PaneGroup made;
    made.id = description.section(u':', 0, 1);
    for (QString pane : description.section(u':', 2).split(u',', Qt::SkipEmptyParts)) {
        PaneRow row;
        // Must be read before the next statement, because remove() edits pane in place and takes
        // the marker away.
        row.isRunning = pane.endsWith(u'*');
        row.id = pane.remove(u'*');
        made.rows.append(row);
        // The bool adds 0 or 1, which keeps the count in step with the rows appended.
        made.runningCount += row.isRunning;
    }
    return made;
}

} // namespace

class TerminalViewerWindowStateTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the slots by name, so renaming a test means renaming its _data slot too.
    void derivesLiveKnownAndHeader_data();
    void derivesLiveKnownAndHeader();
    void choosesTheOfflineReason_data();
    void choosesTheOfflineReason();
    void choosesTheCanvas_data();
    void choosesTheCanvas();
    void expandsOneGroupByDefault_data();
    void expandsOneGroupByDefault();
};

void TerminalViewerWindowStateTest::derivesLiveKnownAndHeader_data()
{
    // Each row must stream its values in the order the columns are added and with exactly these
    // types.
    QTest::addColumn<ViewerState>("state");
    QTest::addColumn<bool>("hasGroups");
    QTest::addColumn<bool>("live");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("header");

    // The header is compared as an int, so its enum needs no metatype declaration.
    const int dot = int(TerminalHeaderConnection::Dot);
    QTest::newRow("ended pane is live without a roster")
        << state(Kind::PaneEnded) << false << true << true << dot;
    // Groups are present here and in the next two rows, to prove that these states overrule a
    // roster that would otherwise count as live.
    QTest::newRow("no panes never live") << state(Kind::NoPanes) << true << false << true << dot;
    QTest::newRow("signed out never live") << state(Kind::SignedOut) << true << false << false
                                           << dot;
    QTest::newRow("mismatch never live")
        << state(Kind::LocalAccountMismatch) << true << false << false << dot;
    QTest::newRow("streaming with groups") << state(Kind::StreamingIdle) << true << true << true
                                           << dot;
    QTest::newRow("streaming without groups")
        << state(Kind::StreamingRunning) << false << false << true << dot;
    // Live and known are separate answers: with groups at hand the window stays live, although the
    // panes no longer count as known.
    QTest::newRow("reconnecting keeps the last roster live")
        << ViewerState::reconnecting(2) << true << true << false
        << int(TerminalHeaderConnection::Reconnecting);
    QTest::newRow("checking the account")
        << ViewerState::localAccountUnreachable(1) << false << false << false
        << int(TerminalHeaderConnection::CheckingLocalConnection);
    QTest::newRow("connecting") << state(Kind::Connecting) << false << false << false
                                << int(TerminalHeaderConnection::Connecting);
    QTest::newRow("daemon down") << state(Kind::DaemonNotRunning) << false << false << false
                                 << dot;
}

void TerminalViewerWindowStateTest::derivesLiveKnownAndHeader()
{
    QFETCH(ViewerState, state);
    QFETCH(bool, hasGroups);
    QTEST(showsLive(state, hasGroups), "live");
    QTEST(panesAreKnown(state), "known");
    QTEST(int(headerConnection(state)), "header");
}

void TerminalViewerWindowStateTest::choosesTheOfflineReason_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("network");
    QTest::addColumn<bool>("remoteUnavailable");
    QTest::addColumn<std::optional<Reason>>("ambient");
    QTest::addColumn<ViewerState>("state");
    QTest::addColumn<std::optional<Reason>>("reason");

    // Typed as the column is. A bare enum value or std::nullopt would not match the column type,
    // hence the explicit std::optional in the rows.
    const std::optional<Reason> none;
    QTest::newRow("remote without network, whatever the state")
        << true << false << false << none << state(Kind::StreamingIdle)
        << std::optional(Reason::Network);
    // Same inputs as the row above except for the state, so the ended pane alone suppresses the
    // network reason.
    QTest::newRow("remote without network, ended pane shows no reason")
        << true << false << false << none << state(Kind::PaneEnded) << none;
    QTest::newRow("remote daemon unavailable")
        << true << true << true << none << state(Kind::NoPanes) << std::optional(Reason::Daemon);
    // An ambient relay outage outranks the unavailable daemon, which gives the reason in the row
    // before.
    QTest::newRow("remote daemon unavailable behind a relay outage: the relay")
        << true << true << true << std::optional(Reason::Relay) << state(Kind::NoPanes)
        << std::optional(Reason::Relay);
    // Unlike the relay, an ambient Reconnecting is not passed on. The state then decides, and a
    // streaming one yields no reason.
    QTest::newRow("remote, ambient reconnecting falls to the state")
        << true << true << false << std::optional(Reason::Reconnecting)
        << state(Kind::StreamingIdle) << none;
    // Neither the missing network nor the ambient reason counts for the local machine while it
    // streams.
    QTest::newRow("this machine without network, streaming")
        << false << false << false << std::optional(Reason::Network) << state(Kind::StreamingIdle)
        << none;
    QTest::newRow("this machine, daemon down")
        << false << true << false << none << state(Kind::DaemonNotRunning)
        << std::optional(Reason::Daemon);
    QTest::newRow("this machine, connecting")
        << false << true << false << none << state(Kind::Connecting)
        << std::optional(Reason::Reconnecting);
    QTest::newRow("this machine, checking the account")
        << false << true << false << none << ViewerState::localAccountUnreachable(3)
        << std::optional(Reason::Reconnecting);
    // Both the network and the remote daemon are down, yet being signed out leaves no reason to
    // show.
    QTest::newRow("signed out") << true << false << true << none << state(Kind::SignedOut) << none;
}

void TerminalViewerWindowStateTest::choosesTheOfflineReason()
{
    QFETCH(bool, remote);
    QFETCH(bool, network);
    QFETCH(bool, remoteUnavailable);
    QFETCH(std::optional<Reason>, ambient);
    QFETCH(ViewerState, state);
    OfflineInputs inputs;
    inputs.remoteMachine = remote;
    inputs.networkConnected = network;
    inputs.remoteConnection =
        remoteUnavailable ? ConnectionState::unavailable() : ConnectionState::connected();
    inputs.ambient = ambient;
    inputs.state = state;
    // Derived from the state just assigned, so a row cannot pair a state with a header that it
    // would not produce.
    inputs.header = headerConnection(inputs.state);
    QTEST(effectiveOfflineReason(inputs), "reason");
}

void TerminalViewerWindowStateTest::choosesTheCanvas_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<ViewerState>("state");
    QTest::addColumn<bool>("hasGroups");
    QTest::addColumn<std::optional<Reason>>("reason");
    QTest::addColumn<Canvas>("canvas");

    const std::optional<Reason> none;
    // The first three rows drop one flag at a time, which pins the precedence: mirror, then
    // source, then closed. All three have a state and groups that would otherwise be live.
    QTest::newRow("a detached mirror wins") << u"mirror source closed"_s
                                            << state(Kind::StreamingIdle) << true << none
                                            << Canvas::DetachedMirror;
    QTest::newRow("a changed source over a closed terminal")
        << u"source closed"_s << state(Kind::StreamingIdle) << true << none
        << Canvas::SourceChanged;
    QTest::newRow("closed") << u"closed"_s << state(Kind::StreamingIdle) << true << none
                            << Canvas::ClosedTerminal;
    QTest::newRow("ended pane without a roster is live")
        << QString() << state(Kind::PaneEnded) << false << none << Canvas::Live;
    QTest::newRow("no panes with groups is the empty state")
        << QString() << state(Kind::NoPanes) << true << none << Canvas::Empty;
    // An offline reason takes the place of the empty state that NoPanes gives in the row above.
    QTest::newRow("no panes, offline") << QString() << state(Kind::NoPanes) << false
                                       << std::optional(Reason::Network) << Canvas::Offline;
    // This row and the next differ only in the remote flag: the same daemon reason gives the
    // service card locally and the offline canvas remotely.
    QTest::newRow("daemon down here: the service card")
        << QString() << state(Kind::DaemonNotRunning) << false << std::optional(Reason::Daemon)
        << Canvas::Service;
    QTest::newRow("daemon down remotely: offline")
        << u"remote"_s << state(Kind::DaemonNotRunning) << false
        << std::optional(Reason::Daemon) << Canvas::Offline;
    // A reason is set here too, but the connecting state keeps its own canvas and does not turn
    // into Offline.
    QTest::newRow("connecting") << QString() << state(Kind::Connecting) << false
                                << std::optional(Reason::Reconnecting) << Canvas::Connecting;
    QTest::newRow("streaming without groups shows nothing")
        << QString() << state(Kind::StreamingRunning) << false << none << Canvas::Nothing;
    QTest::newRow("signed out") << QString() << state(Kind::SignedOut) << true << none
                                << Canvas::SignedOut;
    QTest::newRow("account mismatch") << QString() << state(Kind::LocalAccountMismatch) << true
                                      << none << Canvas::AccountMismatch;
}

void TerminalViewerWindowStateTest::choosesTheCanvas()
{
    QFETCH(QString, flags);
    QFETCH(ViewerState, state);
    QFETCH(bool, hasGroups);
    QFETCH(std::optional<Reason>, reason);
    CanvasInputs inputs;
    // Flags are found as substrings, so a new flag word must not contain, or be contained in,
    // another. An empty string leaves all four false.
    inputs.detachedMirror = flags.contains(u"mirror"_s);
    inputs.sourceChanged = flags.contains(u"source"_s);
    inputs.terminalClosed = flags.contains(u"closed"_s);
    inputs.remoteMachine = flags.contains(u"remote"_s);
    inputs.state = state;
    // Computed by the real function, so a change to showsLive can also fail rows here. The offline
    // reason, by contrast, comes straight from the row.
    inputs.showsLive = showsLive(state, hasGroups);
    inputs.offlineReason = reason;
    QTEST(canvas(inputs), "canvas");
}

void TerminalViewerWindowStateTest::expandsOneGroupByDefault_data()
{
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<std::optional<QString>>("expanded");

    // In three, crew:a has no running pane, while crew:b and crew:c have one each. That makes
    // crew:b the first running group, though not the first group.
    const QStringList three{u"crew:a:%1,%2"_s, u"crew:b:%3,%4*"_s, u"crew:c:%5*"_s};
    const QStringList idle{u"crew:a:%1"_s, u"crew:b:%3"_s};
    const std::optional<QString> none;
    QTest::newRow("first launch: the first running group")
        << three << none << none << std::optional(u"crew:b"_s);
    QTest::newRow("first launch, none running: the first group")
        << idle << none << none << std::optional(u"crew:a"_s);
    // The stored marker beats the selection: %5 belongs to crew:c, yet nothing is expanded.
    QTest::newRow("stored collapsed stays collapsed")
        << three << std::optional(u"__collapsed__"_s) << std::optional(u"%5"_s) << none;
    QTest::newRow("stored group kept") << three << std::optional(u"crew:c"_s) << none
                                       << std::optional(u"crew:c"_s);
    // crew:z is not in the list, so the stored value is passed over. The selected %2 lies in
    // crew:a, which wins although crew:b is the first group with a running pane.
    QTest::newRow("a stored group that went: the selected pane's")
        << three << std::optional(u"crew:z"_s) << std::optional(u"%2"_s)
        << std::optional(u"crew:a"_s);
    QTest::newRow("a selected pane in no group: the first running group")
        << three << none << std::optional(u"%9"_s) << std::optional(u"crew:b"_s);
    QTest::newRow("no groups") << QStringList{} << none << none << none;
}

void TerminalViewerWindowStateTest::expandsOneGroupByDefault()
{
    QFETCH(QStringList, groups);
    QFETCH(std::optional<QString>, stored);
    QFETCH(std::optional<QString>, selected);
    // The table holds only text descriptions, and the groups are built here in the same order,
    // which matters because the fallback picks the first match.
    QList<PaneGroup> made;
    for (const QString &description : groups)
        made.append(group(description));
    QTEST(defaultExpandedGroup(made, stored, selected), "expanded");
}

// Supplies main() without creating an application object, so tests added here cannot rely on one.
// The moc include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TerminalViewerWindowStateTest)
#include "TerminalViewerWindowStateTest.moc"
