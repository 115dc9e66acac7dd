/*
 * Runs pane entries through PaneGrouping and compares what comes out: sections, titles, row order,
 * labels, kinds and running flags. Recorded rosters go through group() from end to end and are
 * compared as text lines built by describe(). The other tests check one step at a time, mostly on
 * entries made by entry(), which lays a small JSON patch over a base pane. Many expectations rest
 * on that base: unless patched, a pane sits in window @1 with the window name main. Section tests
 * call sections() on layout members, whose indices point back into the list that was passed in.
 */
#include "RosterFixtures.h"

#include <TerminalViewerCore/PaneGrouping.h>

#include <QTest>

#include <optional>

using namespace Qt::StringLiterals;
using namespace TerminalViewerCore;
using namespace TerminalViewerCore::Testing;
using ControlPlaneCore::PaneEntry;

// QTest::addColumn() only compiles for types declared to Qt's meta-object system, so the types
// used as columns in the _data functions are declared here.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(PaneAgentKind)
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Only a missing value becomes a dash. A value that is present but empty stays empty, so the two
// look different in a failing comparison.
QString orDash(const std::optional<QString> &text)
{
    return text ? *text : u"-"_s;
}

// One line per group and one per row, so a failing fixture shows what differs.
QStringList describe(const QList<PaneGroup> &groups)
{
    QStringList lines;
    for (const PaneGroup &group : groups) {
        // The arg() calls fill the markers in turn with title, running count, row count and id, as
        // in "Alpha (1a2b) (1/3) crew:crew-1a2b" for one running pane out of three.
        lines.append(u"%1 (%2/%3) %4"_s.arg(group.title)
                         .arg(group.runningCount)
                         .arg(group.rows.size())
                         .arg(group.id));
        for (const PaneRow &row : group.rows) {
            QStringList flags;
            if (row.isManager)
                flags << u"manager"_s;
            if (row.isStale)
                flags << u"stale"_s;
            if (row.isTakeoverParked)
                flags << u"parked"_s;
            // Columns are id, label, parent chip, status caption, display state, location, agent
            // kind, model, context percentage and flags. The fields are joined rather than passed
            // through chained arg() calls, because a pane id such as %1 would itself be taken for
            // a marker.
            lines.append(QStringList{
                u"  "_s + row.id, row.label, orDash(row.parentChip), row.statusCaption,
                rawValue(row.resolvedDisplayState()), row.paneLocation, rawValue(row.agentKind),
                orDash(row.modelLabel), row.contextPct ? QString::number(*row.contextPct) : u"-"_s,
                flags.isEmpty() ? u"-"_s : flags.join(u',')}
                             .join(u" | "_s));
        }
    }
    return lines;
}

// Keeps the order of the entries, so the indices in a section can be read as positions in the list
// the test wrote.
QList<PaneGrouping::LayoutMember> members(const QList<PaneEntry> &entries)
{
    QList<PaneGrouping::LayoutMember> result;
    for (const PaneEntry &e : entries)
        result.append(PaneGrouping::layoutMember(e));
    return result;
}

// Titles come back in section order, so a comparison checks the sorting along with the wording.
QStringList sectionTitles(const QList<PaneEntry> &entries)
{
    QStringList titles;
    for (const auto &section : PaneGrouping::sections(members(entries)))
        titles.append(section.title);
    return titles;
}

} // namespace

// QTest runs a _data function before the test of the same name, then runs that test once for each
// row. The column names in addColumn() must match the names in QFETCH().
class PaneGroupingTest : public QObject
{
    Q_OBJECT

private slots:
    void recordedRosters_data()
    {
        // The file name is handed to roster(), and the expected list is the full output of
        // describe(), so one changed field in one pane fails the row.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("expected");

        // Both crews are called Alpha, so each title gets its short crew id. In the first, only %1
        // counts as running: %10 is blocked with the caption needs-you, which gives 1/3. Managers
        // come first in their groups.
        QTest::newRow("crews with the same name, a manager found by its label")
            << u"roster-crews.json"_s
            << QStringList{
                   u"Alpha (1a2b) (1/3) crew:crew-1a2b"_s,
                   u"  %1 | Claude · Alpha | - | running | working | alpha:0.0 | claude | Opus 4.5 | 42.5 | manager"_s,
                   u"  %2 | Claude · vaskel | - | idle | idle | alpha:0.1 | claude | Sonnet 4.5 | - | -"_s,
                   u"  %10 | Codex · Alpha | - | needs-you | blocked | alpha:0.2 | codex | GPT-5 Codex | 71 | -"_s,
                   u"Alpha (9f8e) (1/2) crew:crew-9f8e"_s,
                   u"  %4 | Gemini · Alpha | - | running | working | alpha:1.0 | gemini | Gemini 2.5 Pro | - | manager"_s,
                   u"  %5 | Claude · Alpha | - | unavailable | unavailable | alpha:1.1 | claude | - | - | -"_s,
                   u"api (1/2) crew:crew-7f3a"_s,
                   u"  %7 | Cursor · api | - | running | working | 3.0 | cursor | Cursor Auto | - | manager"_s,
                   u"  %8 | OpenCode · web | - | unavailable | unavailable | 3.1 | opencode | - | - | -"_s,
               };
        // Pane %11 is located in takeover:4.0 but listed under window:@3 and flagged as parked. It
        // is also the one running pane behind the 1/3 of that group. Titles sort without regard to
        // case, which puts Solo after node.
        QTest::newRow("windows with shells, standalone agents and a parked pane")
            << u"roster-windows.json"_s
            << QStringList{
                   u"build (1/3) window:@3"_s,
                   u"  %3 | Build docs | - | idle | idle | 2.0 | shell | - | - | -"_s,
                   u"  %6 | zsh | bin | idle | idle | 2.1 | shell | - | - | -"_s,
                   u"  %11 | Qwen Code · takeover | - | running | working | takeover:4.0 | qwen | - | 12 | parked"_s,
                   u"dev (0/2) window:@10"_s,
                   u"  %14 | bash | - | idle | idle | 0.0 | shell | - | - | -"_s,
                   u"  %15 | Claude · api | - | exited | exited | 0.1 | claude | - | 12 | -"_s,
                   u"node (0/1) window:@5"_s,
                   u"  %9 | Claude · website | - | idle | idle | 0.0 | claude | Haiku 4.5 | - | -"_s,
                   u"Solo (0/1) window:@9"_s,
                   u"  %13 | AGY · notes | - | idle | idle | misc:5.0 | agy | - | - | -"_s,
                   u"Team (no manager) (0/1) window:@8"_s,
                   u"  %12 | Refactor the billing service so that… | - | unknown | unknown | scratch-pad:3.0 | pi | - | - | stale"_s,
               };
        // Crews and windows share one sort by title. Pane %20 is parked yet keeps its own window
        // as its group, and its caption idle differs from its state blocked, as the two are
        // separate columns. Pane %21 has an empty label, seen as a gap rather than a dash.
        QTest::newRow("crews without names, padded crew ids, a pane parked away from home")
            << u"roster-mixed.json"_s
            << QStringList{
                   u"billing (1/2) crew:crew-x"_s,
                   u"  %23 | Claude · billing | - | running | working | 1.0 | claude | - | - | manager"_s,
                   u"  %24 | tail -f logs | - | idle | idle | 1.1 | shell | - | - | -"_s,
                   u"review (0/1) window:@13"_s,
                   u"  %20 | Codex · review | - | idle | blocked | 2.0 | codex | - | - | parked"_s,
                   u"shell (0/1) window:@14"_s,
                   u"  %25 | fish | - | idle | idle | 3.0 | shell | - | - | -"_s,
                   u"Team 5c6d (0/2) crew:crew-5c6d"_s,
                   u"  %21 |  | - | exited | exited | team:0.0 | claude | - | - | stale"_s,
                   u"  %22 | web | code | unknown | unknown | team:0.1 | codex | - | - | stale"_s,
               };
    }
    void recordedRosters()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, expected);
        // Comparing string lists makes QTest report the first index that differs and both lines,
        // which points straight to the group or row at fault.
        QCOMPARE(describe(PaneGrouping::group(roster(file))), expected);
    }

    void fullLabelKeepsWhatTheShortLabelCuts()
    {
        const QList<PaneGroup> groups = PaneGrouping::group(roster(u"roster-windows.json"_s));
        // The last group of this roster holds a single row, %12, whose short label ends in an
        // ellipsis after "so that".
        const PaneRow &row = groups.last().rows.first();
        QCOMPARE(row.fullLabel,
                 u"Refactor the billing service so that invoices are generated per account"_s);
        const PaneRow &custom =
            PaneGrouping::row(entry(R"({"paneLabel": {"paneId": "%1", "customName": "  "}})"));
        // A custom name made of two spaces still counts as a name and is neither trimmed nor
        // replaced.
        QCOMPARE(custom.fullLabel, u"  "_s);
    }

    void classifyKind_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<PaneAgentKind>("kind");
        // The daemon's kind is trimmed and lower-cased before the lookup, and it wins over the
        // command, which here names a different agent.
        QTest::newRow("padded daemon kind")
            << QByteArray(R"({"agentKind": "  Codex\n", "cmd": "claude"})") << PaneAgentKind::Codex;
        // The value unknown counts as no answer, so the search goes on with the command.
        QTest::newRow("daemon kind unknown falls to the command")
            << QByteArray(R"({"agentKind": "unknown", "cmd": "claude"})") << PaneAgentKind::Claude;
        // Unlike unknown, shell is a real answer and stops the search before the command is looked
        // at.
        QTest::newRow("daemon kind shell whatever the command")
            << QByteArray(R"({"agentKind": "shell", "cmd": "claude"})") << PaneAgentKind::Shell;
        QTest::newRow("daemon-only kind")
            << QByteArray(R"({"agentKind": "qodercli"})") << PaneAgentKind::QoderCli;
        // A kind that isn't in the known set is treated like unknown, so the command decides.
        QTest::newRow("unrecognised daemon kind")
            << QByteArray(R"({"agentKind": "robot", "cmd": "codex"})") << PaneAgentKind::Codex;
        // The command contains both names, so the result depends on dsh-tui being tested before
        // claude.
        QTest::newRow("dsh-tui before claude")
            << QByteArray(R"({"cmd": "dsh-tui --claude"})") << PaneAgentKind::DshTui;
        QTest::newRow("absolute zsh is a shell")
            << QByteArray(R"({"cmd": "/usr/local/bin/zsh"})") << PaneAgentKind::Shell;
        // An absolute path to zsh is taken for a shell, but /bin/sh is not. The search therefore
        // moves on to the pane title and finds gemini there.
        QTest::newRow("bin sh is no plain shell by the command")
            << QByteArray(R"({"cmd": "/bin/sh", "paneTitle": "gemini run"})")
            << PaneAgentKind::Gemini;
        // Names are found as substrings, not as whole words: "wagyu" contains "agy".
        QTest::newRow("agy inside a title")
            << QByteArray(R"({"cmd": "vim", "paneTitle": "wagyu notes"})") << PaneAgentKind::Agy;
        // With two names in one title, the order in which the kinds are tried decides, not only
        // what the text contains.
        QTest::newRow("claude tried before agy")
            << QByteArray(R"({"cmd": "vim", "paneTitle": "claude agy"})") << PaneAgentKind::Claude;
        // The command node matches no kind, so the window name is used, and its capital letter
        // makes no difference.
        QTest::newRow("window name counts")
            << QByteArray(R"({"cmd": "node", "windowName": "Cursor"})") << PaneAgentKind::Cursor;
        QTest::newRow("nothing to go on")
            << QByteArray(R"({"cmd": "vim", "windowName": "edit"})") << PaneAgentKind::Unknown;
    }
    void classifyKind()
    {
        QFETCH(QByteArray, patch);
        QFETCH(PaneAgentKind, kind);
        QCOMPARE(PaneGrouping::classifyKind(entry(patch)), kind);
    }

    void friendlyLabel_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("label");
        // A custom name comes before the display title and keeps its outer spaces, while the other
        // label sources below are trimmed.
        QTest::newRow("custom name as received")
            << QByteArray(
                   R"({"paneLabel": {"paneId": "%1", "customName": " Ops "}, "displayTitle": "x"})")
            << u" Ops "_s;
        QTest::newRow("display title trimmed")
            << QByteArray(R"({"displayTitle": "  Review PR  ", "agentKind": "claude"})")
            << u"Review PR"_s;
        // The crew's display name is trimmed and preferred to its project, then joined to the
        // agent's name.
        QTest::newRow("agent with crew name")
            << QByteArray(
                   R"({"agentKind": "claude", "crewDisplayName": " Alpha ", "crewProject": "api"})")
            << u"Claude · Alpha"_s;
        // With no crew to name, the folder takes the place after the agent's name.
        QTest::newRow("agent with folder only")
            << QByteArray(R"({"agentKind": "claude", "cwdBasename": "api"})") << u"Claude · api"_s;
        // An empty window name adds nothing, and the separator is left out along with it.
        QTest::newRow("agent with nothing")
            << QByteArray(R"({"agentKind": "claude", "windowName": ""})") << u"Claude"_s;
        // Leading spinner frames and marks are stripped one after another: both the braille glyph
        // and the star go before "Build docs" is left.
        QTest::newRow("shell title after spinner and glyph")
            << QByteArray(R"({"cmd": "zsh", "paneTitle": "⠙ ✳ Build docs"})") << u"Build docs"_s;
        // Once the glyph is stripped, the title is only a cd command, which says nothing about the
        // work. The label falls back to the command name.
        QTest::newRow("shell title that changes folder")
            << QByteArray(R"({"cmd": "zsh", "paneTitle": "✳ cd /tmp"})") << u"zsh"_s;
        QTest::newRow("shell title that is hidden")
            << QByteArray(R"({"cmd": "zsh", "paneTitle": ".hidden"})") << u"zsh"_s;
        // The marker is found in the middle of the title, and it rules out the whole title rather
        // than just the marked part.
        QTest::newRow("shell title of crew machinery")
            << QByteArray(R"({"cmd": "zsh", "paneTitle": "worker [CREW CONTRACT] v2"})")
            << u"zsh"_s;
        QTest::newRow("machinery matched case-insensitively")
            << QByteArray(R"({"cmd": "zsh", "paneTitle": "Tmux Target %4"})") << u"zsh"_s;
        // The title is rejected and the command is empty, so the fixed word Terminal is what
        // remains.
        QTest::newRow("unknown kind with machinery and nothing else")
            << QByteArray(R"({"cmd": "", "paneTitle": "[qd:abc-1] run"})") << u"Terminal"_s;
        // For a kind that isn't recognised, the tmux label is preferred to the command, so the
        // result is notes and not vim.
        QTest::newRow("unknown kind falls to the tmux label")
            << QByteArray(R"({"cmd": "vim", "paneTitle": "", "label": "notes"})") << u"notes"_s;
        // Stripping the glyph would leave an empty label, so the trimmed title is used as it was.
        QTest::newRow("title of glyphs only is kept whole")
            << QByteArray(R"({"cmd": "vim", "paneTitle": " ✳ "})") << u"✳"_s;
    }
    void friendlyLabel()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, label);
        QCOMPARE(PaneGrouping::friendlyLabel(entry(patch)), label);
    }

    void shortLabels()
    {
        using PaneGrouping::elide;
        const QString fifty(50, u'x');
        // Without a space to break at, the cut falls right at the limit. The ellipsis comes on
        // top, so the result is 43 characters long.
        QCOMPARE(elide(fifty, 42), QString(42, u'x') + u"…"_s);
        const QString exact = u"  "_s + QString(42, u'y') + u"\n"_s;
        // Outer whitespace is removed before measuring. The input has 45 characters, but the 42
        // that remain fit the limit and get no ellipsis.
        QCOMPARE(elide(exact, 42), QString(42, u'y'));
        // The first 42 characters end inside "invoices", so the cut moves back to the last space.
        // That leaves 36 characters and the ellipsis.
        QCOMPARE(elide(u"Refactor the billing service so that invoices are generated"_s, 42),
                 u"Refactor the billing service so that…"_s);
        // Characters, not code units: each accented letter is two code points.
        const QString accented = QString(50, u' ').replace(u' ', u"e\u0301"_s);
        // The text has 50 letters in 100 code units. Cutting after 42 letters must keep 84 units,
        // and a cut that counted units would keep only 21 letters.
        QCOMPARE(elide(accented, 42), accented.left(42 * 2) + u"…"_s);

        using Parts = PaneGrouping::PathParts;
        // Three parts give a name and a parent. The two-part paths below give a name only, even
        // /a/b, where a folder does come before the last part.
        QCOMPARE(PaneGrouping::splitPath(u"~/code/app"_s), (Parts{u"app"_s, u"code"_s}));
        QCOMPARE(PaneGrouping::splitPath(u"~/app"_s), (Parts{u"app"_s, std::nullopt}));
        QCOMPARE(PaneGrouping::splitPath(u"/a/b"_s), (Parts{u"b"_s, std::nullopt}));
        // The root has no last part to take, so it stands for itself.
        QCOMPARE(PaneGrouping::splitPath(u"/"_s), (Parts{u"/"_s, std::nullopt}));
        // A slash alone doesn't make a path: this is prose that happens to contain one.
        QVERIFY(!PaneGrouping::looksLikePath(u"notes about a/b"_s));
        // A leading tilde is enough, even with a space after it.
        QVERIFY(PaneGrouping::looksLikePath(u"~ notes"_s));
        QVERIFY(PaneGrouping::looksLikePath(u"src/app"_s));
        QVERIFY(!PaneGrouping::looksLikePath(u"app"_s));
        // Text that doesn't look like a path is passed through whole, with no parent chip.
        QCOMPARE(PaneGrouping::displayComponents(u"notes about a/b"_s),
                 (PaneGrouping::DisplayComponents{u"notes about a/b"_s, std::nullopt}));
    }

    void modelIdLabel_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<std::optional<QString>>("label");
        // The vendor prefix and the eight-digit date are dropped, and the neighbouring numbers 4
        // and 5 are joined with a dot.
        QTest::newRow("claude with date stamp")
            << u"claude-opus-4-5-20251101"_s << std::optional(u"Opus 4.5"_s);
        // GPT keeps its hyphen before the version, while later parts are set off by a space.
        QTest::newRow("gpt with suffix") << u"gpt-5-codex"_s << std::optional(u"GPT-5 Codex"_s);
        QTest::newRow("dotted version")
            << u"gemini-2.5-pro"_s << std::optional(u"Gemini 2.5 Pro"_s);
        // Underscores separate parts just as hyphens do, and case and outer spaces are ignored.
        QTest::newRow("upper case and underscores")
            << u" Claude_Sonnet_4 "_s << std::optional(u"Sonnet 4"_s);
        // Five digits are too few for a date stamp, so the number stays in the label.
        QTest::newRow("short number is no date")
            << u"qwen-12345"_s << std::optional(u"Qwen 12345"_s);
        // Placeholders name no model, so there is no label at all, rather than an empty one.
        QTest::newRow("placeholder") << u"auto"_s << std::optional<QString>();
        QTest::newRow("placeholder in capitals") << u"Default"_s << std::optional<QString>();
        QTest::newRow("only spaces") << u"   "_s << std::optional<QString>();
        // The prefix is dropped from Claude ids, which leaves nothing to show here. Adding a date,
        // as in the next row, doesn't help, as that is dropped too.
        QTest::newRow("claude alone") << u"claude"_s << std::optional<QString>();
        QTest::newRow("claude and a date") << u"claude-20250101"_s << std::optional<QString>();
        // This value starts with unknown but still carries information, so it has to be recognised
        // before it could be discarded as a placeholder.
        QTest::newRow("cursor auto")
            << u"unknown (cursor auto)"_s << std::optional(u"Cursor Auto"_s);
    }
    void modelIdLabel()
    {
        QFETCH(QString, id);
        QFETCH(std::optional<QString>, label);
        QCOMPARE(PaneGrouping::modelIdLabel(id), label);
    }

    void modelChipLabel_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<std::optional<QString>>("label");
        // A usable label wins over the model id, even when the two name different models.
        QTest::newRow("label trimmed")
            << QByteArray(R"({"modelLabel": " Opus 4.5 ", "model": "gpt-5"})")
            << std::optional(u"Opus 4.5"_s);
        // The raw string needs its own delimiter because the JSON contains a closing bracket
        // followed by a quote, which would end a plain R"( literal early.
        QTest::newRow("cursor auto label")
            << QByteArray(R"json({"modelLabel": "Unknown (Cursor Auto)"})json")
            << std::optional(u"Cursor Auto"_s);
        // A label that says unknown is skipped, and the chip is built from the id in the same way
        // as in modelIdLabel().
        QTest::newRow("unknown label gives way to the id")
            << QByteArray(R"({"modelLabel": "unknown model", "model": "gemini-2.5-pro"})")
            << std::optional(u"Gemini 2.5 Pro"_s);
        QTest::newRow("blank label without id")
            << QByteArray(R"({"modelLabel": "  "})") << std::optional<QString>();
    }
    void modelChipLabel()
    {
        QFETCH(QByteArray, patch);
        QFETCH(std::optional<QString>, label);
        QCOMPARE(PaneGrouping::modelChipLabel(entry(patch)), label);
    }

    void rolesAndRunning()
    {
        // The role coworker is folded into worker, so callers have one spelling less to handle.
        QCOMPARE(PaneGrouping::resolveRole(entry(R"({"role": "coworker"})")), u"worker"_s);
        // Role names are compared with their case: Manager with a capital is no known role and
        // gives no value.
        QCOMPARE(PaneGrouping::resolveRole(entry(R"({"role": "Manager"})")), std::nullopt);
        // A role can also come from the pane label, not just from the entry's own field.
        QCOMPARE(PaneGrouping::resolveRole(
                     entry(R"({"paneLabel": {"paneId": "%1", "role": "manager"}})")),
                 u"manager"_s);

        const auto idle =
            R"({"memberStatus": {"state": "idle", "source": "hook", "sinceMs": 1, "updatedAtMs": 2}, "load": "heavy"})";
        // A reported member status outranks the load: the state idle wins although the load is
        // heavy.
        QVERIFY(!PaneGrouping::isRunning(entry(idle)));
        QVERIFY(PaneGrouping::isRunning(entry(R"({"load": "light"})")));
        // An exited agent isn't running, whatever load is still recorded for it.
        QVERIFY(!PaneGrouping::isRunning(entry(R"({"load": "heavy", "agentStatus": "exited"})")));
        // The load is matched exactly, so a capital letter is enough to make it count for nothing.
        QVERIFY(!PaneGrouping::isRunning(entry(R"({"load": "Heavy"})")));
        QVERIFY(!PaneGrouping::isRunning(entry()));
    }

    void staleSessions_data()
    {
        QTest::addColumn<QString>("session");
        QTest::addColumn<bool>("stale");
        // Case is ignored here, and the marker word may stand alone, or at the start, middle or
        // end of a hyphenated name, as the next rows show.
        QTest::newRow("Test") << u"Test"_s << true;
        QTest::newRow("my-worktree-2") << u"my-worktree-2"_s << true;
        QTest::newRow("wt-feature") << u"wt-feature"_s << true;
        QTest::newRow("api-scratch") << u"api-scratch"_s << true;
        QTest::newRow("unit-test-run") << u"unit-test-run"_s << true;
        QTest::newRow("feature-wt") << u"feature-wt"_s << true;
        // Markers must match a whole hyphen-separated part. Both "latest" and "testing" contain
        // test, but neither has it as a part of its own.
        QTest::newRow("latest") << u"latest"_s << false;
        QTest::newRow("testing") << u"testing"_s << false;
    }
    void staleSessions()
    {
        QFETCH(QString, session);
        QFETCH(bool, stale);
        QCOMPARE(PaneGrouping::isStaleSession(session), stale);
    }

    void rowOfAnUnavailablePane()
    {
        // The state unavailable overrides everything else in the entry: the working member status,
        // the heavy load and the context percentage, which is dropped instead of being shown out
        // of date.
        const PaneRow row = PaneGrouping::row(entry(R"({
            "displayState": "unavailable", "contextPct": 40, "load": "heavy",
            "memberStatus": {"state": "working", "source": "hook", "sinceMs": 1, "updatedAtMs": 2}
        })"));
        QCOMPARE(row.statusCaption, u"unavailable"_s);
        QVERIFY(!row.isRunning);
        QCOMPARE(row.contextPct, std::nullopt);
        QCOMPARE(row.displayState, PaneDisplayState::Unavailable);
    }

    void rowFields()
    {
        // The display state is trimmed and lower-cased before it is matched, and it wins over the
        // idle load.
        const PaneRow working =
            PaneGrouping::row(entry(R"({"displayState": " Working ", "load": "idle"})"));
        QVERIFY(working.isRunning);
        QCOMPARE(working.displayState, PaneDisplayState::Working);
        QCOMPARE(working.statusCaption, u"running"_s);

        // An unrecognised display state gives no value instead of a guess, and whether the pane is
        // running is then decided by the load.
        const PaneRow odd =
            PaneGrouping::row(entry(R"({"displayState": "sleeping", "load": "light"})"));
        QCOMPARE(odd.displayState, std::nullopt);
        QVERIFY(odd.isRunning);

        // The window name is empty, so the location is put together from session, window index and
        // pane index. An empty home window id must not count as parked.
        const PaneRow located = PaneGrouping::row(entry(R"({
            "windowName": "", "sessionName": "main", "windowIndex": 0, "paneIndex": 1,
            "cmd": "htop", "statusConfidence": "unknown", "takeoverHomeWindowId": "",
            "crewId": "crew-1", "windowKind": "group", "modelReason": "from hook"
        })"));
        QCOMPARE(located.paneLocation, u"main:0.1"_s);
        QCOMPARE(located.statusCaption, u"unknown"_s);
        QCOMPARE(located.processName, u"htop"_s);
        QVERIFY(!located.isTakeoverParked);
        QCOMPARE(located.crewId, u"crew-1"_s);
        // The patch sets no window id, so this value comes from the base entry.
        QCOMPARE(located.windowId, u"@1"_s);
        QCOMPARE(located.windowKind, u"group"_s);
        QCOMPARE(located.modelReason, u"from hook"_s);
    }

    void crewTitles_data()
    {
        using Patches = QList<QByteArray>;
        QTest::addColumn<Patches>("patches");
        QTest::addColumn<QStringList>("titles");
        // Shared by two rows below. It has a project but no display name, so each row can show
        // what outranks the manager's project.
        const QByteArray manager = R"({"paneId": "%1", "crewId": "crew-7f3a", "role": "manager",
                                       "crewProject": "api"})";
        QTest::newRow("manager project wins over a worker's")
            << Patches{manager, R"({"paneId": "%2", "crewId": "crew-7f3a", "crewProject": "web"})"}
            << QStringList{u"api"_s};
        // The members disagree and no manager settles it, so neither project is picked. The title
        // uses the short crew id: crew-7f3a becomes "Team 7f3a".
        QTest::newRow("two projects and no manager project")
            << Patches{R"({"paneId": "%1", "crewId": "crew-7f3a", "crewProject": "api"})",
                       R"({"paneId": "%2", "crewId": "crew-7f3a", "crewProject": "web"})"}
            << QStringList{u"Team 7f3a"_s};
        // A project that only one member names is not contested, so it serves as the title for the
        // whole crew, trimmed.
        QTest::newRow("one project among the members")
            << Patches{R"({"paneId": "%1", "crewId": "crew-7f3a"})",
                       R"({"paneId": "%2", "crewId": "crew-7f3a", "crewProject": " api "})"}
            << QStringList{u"api"_s};
        // The display name comes from the worker and still wins over the project of the manager.
        QTest::newRow("display name first, from any member")
            << Patches{manager,
                       R"({"paneId": "%2", "crewId": "crew-7f3a", "crewDisplayName": " Ops "})"}
            << QStringList{u"Ops"_s};
        // Only clashing titles get the id in brackets. Beta is unique and stays as it is.
        QTest::newRow("same name twice is told apart")
            << Patches{R"({"paneId": "%1", "crewId": "crew-1a2b", "crewDisplayName": "Alpha"})",
                       R"({"paneId": "%2", "crewId": "crew-9f8e", "crewDisplayName": "Alpha"})",
                       R"({"paneId": "%3", "crewId": "crew-c", "crewDisplayName": "Beta"})"}
            << QStringList{u"Alpha (1a2b)"_s, u"Alpha (9f8e)"_s, u"Beta"_s};
    }
    void crewTitles()
    {
        using Patches = QList<QByteArray>;
        QFETCH(Patches, patches);
        QFETCH(QStringList, titles);
        QList<PaneEntry> entries;
        for (const QByteArray &patch : patches)
            entries.append(entry(patch));
        QCOMPARE(sectionTitles(entries), titles);
    }

    void paddedCrewIdsShareASection()
    {
        // The crew id is trimmed before it becomes the section key, and a crew section spans
        // windows: the second pane is in @9, the first in the base window.
        const auto result = PaneGrouping::sections(members({
            entry(R"({"paneId": "%1", "crewId": " crew-x "})"),
            entry(R"({"paneId": "%2", "crewId": "crew-x", "windowId": "@9"})"),
        }));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().id, u"crew:crew-x"_s);
        QCOMPARE(result.first().indices, (QList<qsizetype>{0, 1}));
    }

    void parkedPaneFollowsAnOccupiedHome()
    {
        const PaneEntry home = entry(R"({"paneId": "%1", "windowId": "@1"})");
        const PaneEntry parked = entry(
            R"({"paneId": "%2", "windowId": "@5", "windowName": "spare", "takeoverHomeWindowId": "@1"})");
        // Another pane lives in @1, so the parked one joins it there. The section takes the home
        // window's title, not "spare".
        auto result = PaneGrouping::sections(members({home, parked}));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().id, u"window:@1"_s);
        QCOMPARE(result.first().title, u"main"_s);

        // With nobody left in the home window, the pane is listed under the window it is actually
        // in.
        result = PaneGrouping::sections(members({parked}));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().id, u"window:@5"_s);
        QCOMPARE(result.first().title, u"spare"_s);
    }

    void windowTitles_data()
    {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("key");
        // A group window without a name has no crew to borrow one from, so it gets a fixed title.
        QTest::newRow("unnamed group window")
            << QByteArray(R"({"windowName": "", "windowKind": "group"})") << u"Team (no manager)"_s
            << u"window:@1"_s;
        // For a group window, its own name wins even though the solo flag is set as well.
        QTest::newRow("named group window")
            << QByteArray(R"({"windowName": "squad", "windowKind": "group", "soloWindow": true})")
            << u"squad"_s << u"window:@1"_s;
        // Outside group windows, the solo flag replaces the window's name.
        QTest::newRow("solo window") << QByteArray(R"({"windowName": "misc", "soloWindow": true})")
                                     << u"Solo"_s << u"window:@1"_s;
        // The title matches that of a real solo window, so a title alone can't tell the two apart.
        // The key can.
        QTest::newRow("window named Solo")
            << QByteArray(R"({"windowName": "Solo"})") << u"Solo"_s << u"window:@1"_s;
        QTest::newRow("unnamed window") << QByteArray(R"({"windowName": "", "sessionName": "dev"})")
                                        << u"dev"_s << u"window:@1"_s;
        // Without a window id the key is built from session and window index, so that such windows
        // can still be told apart. The title is the base entry's window name.
        QTest::newRow("window without an id")
            << QByteArray(R"({"windowId": "", "sessionName": "dev", "windowIndex": 3})")
            << u"main"_s << u"window:dev:3"_s;
    }
    void windowTitles()
    {
        QFETCH(QByteArray, patch);
        QFETCH(QString, title);
        QFETCH(QString, key);
        const auto result = PaneGrouping::sections(members({entry(patch)}));
        QCOMPARE(result.size(), 1);
        QCOMPARE(result.first().title, title);
        QCOMPARE(result.first().id, key);
    }

    void orderInsideASection()
    {
        const auto result = PaneGrouping::sections(members({
            entry(R"({"paneId": "%x"})"),
            entry(R"({"paneId": "%10"})"),
            entry(R"({"paneId": "%2"})"),
            entry(R"({"paneId": "%30", "role": "manager"})"),
        }));
        QCOMPARE(result.size(), 1);
        // The manager comes first despite its high number, then %2 before %10 because ids are
        // compared as numbers, and last %x, which has no number.
        QCOMPARE(result.first().indices, (QList<qsizetype>{3, 2, 1, 0}));
        // An id without a number gets the largest value, which is what sorts it to the end. Ids
        // too large for 64 bits, as below, are treated the same.
        QCOMPARE(PaneGrouping::paneNumber(u"%x"_s), std::numeric_limits<qint64>::max());
        QCOMPARE(PaneGrouping::paneNumber(u"7"_s), 7);
        QCOMPARE(PaneGrouping::paneNumber(u"%99999999999999999999"_s),
                 std::numeric_limits<qint64>::max());
    }

    void sectionsOrderedByTitleThenKey()
    {
        const QList<PaneEntry> entries{
            entry(R"({"paneId": "%1", "windowId": "@3", "windowName": "beta"})"),
            entry(R"({"paneId": "%2", "windowId": "@2", "windowName": "alpha"})"),
            entry(R"({"paneId": "%3", "windowId": "@1", "windowName": "Alpha"})"),
        };
        QStringList keys;
        for (const auto &section : PaneGrouping::sections(members(entries)))
            keys.append(section.id);
        // Alpha and alpha tie when case is ignored, so the key decides and window:@1 comes before
        // window:@2. Input order plays no part.
        QCOMPARE(keys, (QStringList{u"window:@1"_s, u"window:@2"_s, u"window:@3"_s}));
        QCOMPARE(sectionTitles(entries), (QStringList{u"Alpha"_s, u"alpha"_s, u"beta"_s}));
    }

    void displayLocation_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("shown");
        // The group's title already says main, so repeating it in each location would add nothing.
        QTest::newRow("colon prefix") << u"main:0.1"_s << u"main"_s << u"0.1"_s;
        // A hyphen ends the prefix as well as a colon does, which leaves the rest of the session
        // name in front.
        QTest::newRow("hyphen prefix") << u"main-2:0.1"_s << u"main"_s << u"2:0.1"_s;
        QTest::newRow("other window") << u"work:1.0"_s << u"main"_s << u"work:1.0"_s;
        // An empty title matches nothing, so the location keeps its session.
        QTest::newRow("empty title") << u"main:0.1"_s << QString() << u"main:0.1"_s;
    }
    void displayLocation()
    {
        QFETCH(QString, location);
        QFETCH(QString, title);
        QFETCH(QString, shown);
        QCOMPARE(PaneGrouping::displayLocation(location, title), shown);
    }

    void groupTitle_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("title");
        // The session is work throughout. A window named after a program says little about its
        // content, so the session's name is used instead.
        QTest::newRow("program name") << u"zsh"_s << u"work"_s;
        QTest::newRow("program name padded and capitalised") << u" Python3 "_s << u"work"_s;
        QTest::newRow("empty") << QString() << u"work"_s;
        QTest::newRow("same as the session") << u"work"_s << u"work"_s;
        // A name that is neither empty nor a program's is used, after trimming.
        QTest::newRow("own name padded") << u" build "_s << u"build"_s;
    }
    void groupTitle()
    {
        QFETCH(QString, window);
        QFETCH(QString, title);
        QCOMPARE(PaneGrouping::groupTitle(u"work"_s, window), title);
    }

    void shortCrewIds()
    {
        // What follows the hyphen is kept. An id without a hyphen is only trimmed, and one made of
        // nothing but hyphens is returned whole, so that the result isn't empty.
        QCOMPARE(PaneGrouping::shortCrewId(u"crew-7f3a"_s), u"7f3a"_s);
        QCOMPARE(PaneGrouping::shortCrewId(u" solo "_s), u"solo"_s);
        QCOMPARE(PaneGrouping::shortCrewId(u"--"_s), u"--"_s);
    }

    void emptyRoster()
    {
        // No panes means no sections, not one empty placeholder.
        QVERIFY(PaneGrouping::sections({}).isEmpty());
        QVERIFY(PaneGrouping::group({}).isEmpty());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(PaneGroupingTest)

#include "PaneGroupingTest.moc"
