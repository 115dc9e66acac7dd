/*
 * Pins down the text forms of agent kinds and pane display states, and the order in which a pane
 * row weighs its inputs when it settles on one state. The enum tests go from value to text and
 * back, and check that near misses are refused. The state test fills a PaneRow from one line of a
 * data table and asks for its resolved state; several lines hold conflicting inputs, so the result
 * shows which input wins. A last test covers how member status overrides the awaiting flag.
 */
#include <TerminalViewerCore/PaneAgentKind.h>
#include <TerminalViewerCore/PaneDisplayState.h>
#include <TerminalViewerCore/PaneRow.h>

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using ControlPlaneCore::PaneHealthAlert;
using DesktopIsolationCore::MemberStatus;

// Test table columns and QFETCH go through Qt's metatype system. The macro has to stay at global
// scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(PaneAgentKind)
Q_DECLARE_METATYPE(PaneDisplayState)
Q_DECLARE_METATYPE(std::optional<PaneDisplayState>)
Q_DECLARE_METATYPE(std::optional<MemberStatus>)
Q_DECLARE_METATYPE(std::optional<PaneHealthAlert>)

namespace {

// The source and both numbers are the same for each status built here, so only the state can make
// a difference to a result.
MemberStatus status(MemberStatus::State state)
{
    return MemberStatus(state, MemberStatus::Source::Hook, 1000, 2000);
}

// The summary is filled in even when the level is missing, so the row without a level tests the
// level alone and not an empty alert.
PaneHealthAlert alert(std::optional<QString> level)
{
    PaneHealthAlert result;
    result.level = std::move(level);
    result.summary = u"pane lost"_s;
    return result;
}

} // namespace

class PaneRosterRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void agentKindsRoundTripWithTheirLabels_data()
    {
        QTest::addColumn<PaneAgentKind>("kind");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<QString>>("label");
        // The parameter types convert the arguments before they are streamed. A table cell must
        // have exactly its column's type, and a bare QString or std::nullopt would not match a
        // column of optional strings.
        const auto row = [](const char *name, PaneAgentKind kind, QString raw,
                            std::optional<QString> label) {
            QTest::newRow(name) << kind << raw << label;
        };
        row("claude", PaneAgentKind::Claude, u"claude"_s, u"Claude"_s);
        row("codex", PaneAgentKind::Codex, u"codex"_s, u"Codex"_s);
        row("cursor", PaneAgentKind::Cursor, u"cursor"_s, u"Cursor"_s);
        row("gemini", PaneAgentKind::Gemini, u"gemini"_s, u"Gemini"_s);
        row("agy", PaneAgentKind::Agy, u"agy"_s, u"AGY"_s);
        row("codebuddy", PaneAgentKind::CodeBuddy, u"codebuddy"_s, u"CodeBuddy"_s);
        row("opencode", PaneAgentKind::OpenCode, u"opencode"_s, u"OpenCode"_s);
        row("qwen", PaneAgentKind::Qwen, u"qwen"_s, u"Qwen Code"_s);
        row("qodercli", PaneAgentKind::QoderCli, u"qodercli"_s, u"Qoder CLI"_s);
        row("pi", PaneAgentKind::Pi, u"pi"_s, u"Pi"_s);
        row("dshtui", PaneAgentKind::DshTui, u"dshtui"_s, u"DeepSeek TUI"_s);
        // Shell and unknown are proper kinds with their own text, yet they have no label to show.
        // That differs from text that is not recognised, which yields no kind at all.
        row("shell has no label", PaneAgentKind::Shell, u"shell"_s, std::nullopt);
        row("unknown has no label", PaneAgentKind::Unknown, u"unknown"_s, std::nullopt);
    }
    void agentKindsRoundTripWithTheirLabels()
    {
        QFETCH(PaneAgentKind, kind);
        QFETCH(QString, raw);
        QFETCH(std::optional<QString>, label);
        QCOMPARE(rawValue(kind), raw);
        QCOMPARE(paneAgentKindFromRaw(raw), std::optional(kind));
        QCOMPARE(displayLabel(kind), label);
    }

    // "unknown" is a state in its own right here, so reading it back gives a value and not an
    // empty optional.
    void displayStatesRoundTrip()
    {
        const QList<std::pair<PaneDisplayState, QString>> states{
            {PaneDisplayState::Idle, u"idle"_s},
            {PaneDisplayState::Working, u"working"_s},
            {PaneDisplayState::Blocked, u"blocked"_s},
            {PaneDisplayState::Unavailable, u"unavailable"_s},
            {PaneDisplayState::Unknown, u"unknown"_s},
            {PaneDisplayState::Exited, u"exited"_s},
        };
        for (const auto &[state, raw] : states) {
            QCOMPARE(rawValue(state), raw);
            QCOMPARE(paneDisplayStateFromRaw(raw), std::optional(state));
        }
    }

    // Both parsers get the same input, so a row must be invalid as a kind and as a state. Case and
    // spaces count: "idle" is a state but " idle" is not, and "Claude" is refused although
    // "claude" is a kind. Empty text gives no value either.
    void rawValuesMatchExactly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::newRow("capitalised kind") << u"Claude"_s;
        QTest::newRow("capitalised state") << u"Working"_s;
        QTest::newRow("padded") << u" idle"_s;
        QTest::newRow("empty") << QString();
        QTest::newRow("other word") << u"busy"_s;
    }
    void rawValuesMatchExactly()
    {
        QFETCH(QString, raw);
        QCOMPARE(paneAgentKindFromRaw(raw), std::nullopt);
        QCOMPARE(paneDisplayStateFromRaw(raw), std::nullopt);
    }

    // The rows show the precedence. An exited or unavailable display state, a reason or an error
    // alert settles the matter early; then come an exited caption, the member status, and last the
    // caption with the running flag.
    void resolvedDisplayState_data()
    {
        QTest::addColumn<std::optional<PaneDisplayState>>("displayState");
        QTest::addColumn<std::optional<QString>>("unavailableReason");
        QTest::addColumn<std::optional<PaneHealthAlert>>("healthAlert");
        QTest::addColumn<std::optional<MemberStatus>>("memberStatus");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("running");
        QTest::addColumn<PaneDisplayState>("expected");
        using S = PaneDisplayState;
        using M = MemberStatus::State;
        // Typed empty values, because a plain std::nullopt has a type of its own and would not fit
        // the optional columns.
        const std::optional<QString> none;
        const std::optional<PaneHealthAlert> noAlert;
        const std::optional<MemberStatus> noStatus;

        QTest::newRow("display state exited wins over a working member")
            << std::optional(S::Exited) << none << noAlert << std::optional(status(M::Working))
            << u"running"_s << true << S::Exited;
        QTest::newRow("display state unavailable")
            << std::optional(S::Unavailable) << none << noAlert << noStatus << u"idle"_s << false
            << S::Unavailable;
        // Display state, caption and running flag all say working, and the reason still overrides
        // them.
        QTest::newRow("a reason makes it unavailable")
            << std::optional(S::Working) << std::optional(u"pane vanished"_s) << noAlert << noStatus
            << u"running"_s << true << S::Unavailable;
        // Text made only of spaces, tabs and line breaks counts as no reason, so the idle caption
        // decides.
        QTest::newRow("a blank reason does not")
            << std::optional<S>() << std::optional(u" \n\t "_s) << noAlert << noStatus << u"idle"_s
            << false << S::Idle;
        // The level is compared without regard to case, and an error outranks a display state of
        // idle.
        QTest::newRow("error alert in capitals")
            << std::optional(S::Idle) << none << std::optional(alert(u"ERROR"_s)) << noStatus
            << u"idle"_s << false << S::Unavailable;
        QTest::newRow("error alert capitalised")
            << std::optional<S>() << none << std::optional(alert(u"Error"_s)) << noStatus
            << u"idle"_s << false << S::Unavailable;
        // Only the error level makes a pane unavailable. A warning is passed over and the running
        // flag leads to working.
        QTest::newRow("warn alert falls through")
            << std::optional<S>() << none << std::optional(alert(u"warn"_s)) << noStatus
            << u"running"_s << true << S::Working;
        QTest::newRow("alert without a level is ignored")
            << std::optional<S>() << none << std::optional(alert(std::nullopt)) << noStatus
            << u"idle"_s << false << S::Idle;
        // The member still reports working, but a caption of exited is looked at first.
        QTest::newRow("exited caption before member status")
            << std::optional<S>() << none << noAlert << std::optional(status(M::Working))
            << u"exited"_s << false << S::Exited;
        QTest::newRow("member needs you is blocked")
            << std::optional<S>() << none << noAlert << std::optional(status(M::NeedsYou))
            << u"needs-you"_s << false << S::Blocked;
        // The running flag is true, so without the member status this row could not show that idle
        // wins over it.
        QTest::newRow("member idle")
            << std::optional<S>() << none << noAlert << std::optional(status(M::Idle)) << u"idle"_s
            << true << S::Idle;
        QTest::newRow("member unknown")
            << std::optional<S>() << none << noAlert << std::optional(status(M::Unknown))
            << u"unknown"_s << false << S::Unknown;
        // Caption and flag alone would give idle, as a later row shows; the member status turns
        // that into exited.
        QTest::newRow("member exited")
            << std::optional<S>() << none << noAlert << std::optional(status(M::Exited))
            << u"idle"_s << false << S::Exited;
        // This row and the next differ only in the running flag: an unknown caption gives way to a
        // running pane, and stays unknown otherwise.
        QTest::newRow("unknown caption while running")
            << std::optional<S>() << none << noAlert << noStatus << u"unknown"_s << true
            << S::Working;
        QTest::newRow("unknown caption while not running")
            << std::optional<S>() << none << noAlert << noStatus << u"unknown"_s << false
            << S::Unknown;
        QTest::newRow("idle caption not running")
            << std::optional<S>() << none << noAlert << noStatus << u"idle"_s << false << S::Idle;
        QTest::newRow("running without anything else")
            << std::optional<S>() << none << noAlert << noStatus << u"running"_s << true
            << S::Working;
    }
    void resolvedDisplayState()
    {
        QFETCH(std::optional<PaneDisplayState>, displayState);
        QFETCH(std::optional<QString>, unavailableReason);
        QFETCH(std::optional<PaneHealthAlert>, healthAlert);
        QFETCH(std::optional<MemberStatus>, memberStatus);
        QFETCH(QString, caption);
        QFETCH(bool, running);
        QFETCH(PaneDisplayState, expected);
        PaneRow row;
        row.id = u"%1"_s;
        row.displayState = displayState;
        row.unavailableReason = unavailableReason;
        row.healthAlert = healthAlert;
        row.memberStatus = memberStatus;
        row.statusCaption = caption;
        row.isRunning = running;
        QCOMPARE(row.resolvedDisplayState(), expected);
    }

    // The argument is only a fallback. With no member status it comes back unchanged; a member
    // that needs you turns false into true, and a working member turns true into false.
    void displayAwaitingFollowsTheMemberStatus()
    {
        PaneRow row;
        QCOMPARE(row.displayAwaiting(true), true);
        QCOMPARE(row.displayAwaiting(false), false);
        row.memberStatus = status(MemberStatus::State::NeedsYou);
        QCOMPARE(row.displayAwaiting(false), true);
        row.memberStatus = status(MemberStatus::State::Working);
        QCOMPARE(row.displayAwaiting(true), false);
    }
};

QTEST_GUILESS_MAIN(PaneRosterRecordsTest)

#include "PaneRosterRecordsTest.moc"
