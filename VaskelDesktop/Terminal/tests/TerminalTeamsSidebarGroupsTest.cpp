/*
 * Checks the rules behind a grouped pane list: filtering groups by text, finding a pane's group,
 * choosing where a new agent goes, and what a header click does. Panes and groups are written as
 * short strings, which row() and group() turn into the real structures. Filter results go back
 * through describe() into strings, so tables and failure output stay readable. Each "_data" slot
 * fills a table, and the slot of the same name fetches the columns by name and type and compares
 * one static call's result with the expected value.
 */
#include "Terminal/TerminalTeamsSidebarGroups.h"

#include <QTest>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::PaneGroup;
using TerminalViewerCore::PaneRow;
using VaskelDesktop::TerminalTeamsSidebarGroups;
using Activation = TerminalTeamsSidebarGroups::HeaderActivation;
using Groups = QList<PaneGroup>;

// Needed for optional strings as table columns, where "no value" must stay distinct from an empty
// string. The macro has to stand at global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

/// A row described as "id[,running][,manager][,kind=claude|shell][,model=M][,label=L]
/// [,crew=C][,window=W][,solo][,parked]".
PaneRow row(const QString &description)
{
    // The first part is the id and takes no keyword. Commas separate parts, so no value can
    // contain one.
    const QStringList parts = description.split(u',');
    PaneRow row;
    row.id = parts.first();
    row.fullLabel = u"pane "_s + row.id;
    // Rows are agents unless "kind=shell" says otherwise, so most cases need not name a kind.
    row.agentKind = PaneAgentKind::Claude;
    for (const QString &part : parts.mid(1)) {
        // Takes everything after the first "=". It is empty for bare flags and for "crew=", which
        // is how a case sets an empty id.
        const QString value = part.section(u'=', 1);
        if (part == u"running"_s)
            row.isRunning = true;
        else if (part == u"manager"_s)
            row.isManager = true;
        else if (part == u"solo"_s)
            row.windowKind = u"solo"_s;
        else if (part == u"parked"_s)
            row.isTakeoverParked = true;
        else if (part.startsWith(u"kind="_s))
            row.agentKind = value == u"shell"_s ? PaneAgentKind::Shell : PaneAgentKind::Claude;
        else if (part.startsWith(u"model="_s))
            row.modelLabel = value;
        else if (part.startsWith(u"label="_s))
            row.fullLabel = value;
        else if (part.startsWith(u"crew="_s))
            row.crewId = value;
        else if (part.startsWith(u"window="_s))
            row.windowId = value;
    }
    return row;
}

PaneGroup group(const QString &id, const QString &title, const QStringList &rows)
{
    // Filled by position, so this depends on the member order of PaneGroup.
    PaneGroup made{id, title, {}, false, 0};
    for (const QString &description : rows) {
        made.rows.append(row(description));
        // Adds 1 or 0 per row, so the count agrees with the rows: "%1,running", "%2" and
        // "%3,running" give 2.
        made.runningCount += made.rows.last().isRunning;
    }
    return made;
}

/// "group:row row…" per kept group, with its running count: "crew:a(1):%1 %2".
QStringList describe(const Groups &groups)
{
    QStringList out;
    for (const PaneGroup &g : groups) {
        QStringList ids;
        for (const PaneRow &r : g.rows)
            ids.append(r.id);
        // The pane ids must be inserted last. They look like place markers themselves, so a later
        // arg() would replace the "%1" of a pane instead of the one in the pattern.
        out.append(u"%1(%2):%3"_s.arg(g.id).arg(g.runningCount).arg(ids.join(u' ')));
    }
    return out;
}

// Both groups start with a running count of 2. The filter cases depend on these exact labels: "er"
// is in writer, reviewer and runner, but not in editor, lead or build.
const Groups kGroups{
    group(u"crew:a"_s, u"Billing Team"_s,
          {u"%1,running,manager,label=lead"_s, u"%2,label=writer,model=opus-4"_s,
           u"%3,running,kind=shell,label=build"_s}),
    group(u"crew:b"_s, u"Docs"_s,
          {u"%4,running,label=editor"_s, u"%5,label=reviewer,model=sonnet"_s,
           u"%6,running,label=runner"_s}),
};

} // namespace

class TerminalTeamsSidebarGroupsTest : public QObject
{
    Q_OBJECT

private slots:
    void filtersGroupsByTitleAndRows_data();
    void filtersGroupsByTitleAndRows();
    void findsTheGroupOfAPane_data();
    void findsTheGroupOfAPane();
    void namesTheAddAgentTarget_data();
    void namesTheAddAgentTarget();
    void headerClicksExpandCollapseAndSelect_data();
    void headerClicksExpandCollapseAndSelect();
};

void TerminalTeamsSidebarGroupsTest::filtersGroupsByTitleAndRows_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("kept");

    const QStringList all = describe(kGroups);
    QTest::newRow("only spaces keep everything") << u"  \t\n"_s << all;
    QTest::newRow("a title keeps the group whole") << u" billing "_s << QStringList{all.first()};
    QTest::newRow("capitals find a model in lower case")
        << u"OPUS"_s << QStringList{u"crew:a(0):%2"_s};
    // The count is that of the kept rows: %4 and %6 run but are filtered out, which takes crew:b
    // from 2 to 0.
    QTest::newRow("the only match is idle: running count 0")
        << u"review"_s << QStringList{u"crew:b(0):%5"_s};
    QTest::newRow("the pane id") << u"%6"_s << QStringList{u"crew:b(1):%6"_s};
    QTest::newRow("the agent kind's label, not a shell's")
        << u"claude"_s << QStringList{u"crew:a(1):%1 %2"_s, u"crew:b(2):%4 %5 %6"_s};
    QTest::newRow("rows of several groups")
        << u"er"_s << QStringList{u"crew:a(0):%2"_s, u"crew:b(1):%5 %6"_s};
    QTest::newRow("no match") << u"zzz"_s << QStringList{};
}

void TerminalTeamsSidebarGroupsTest::filtersGroupsByTitleAndRows()
{
    QFETCH(QString, query);
    QFETCH(QStringList, kept);

    const Groups filtered = TerminalTeamsSidebarGroups::filteredGroups(kGroups, query);
    QCOMPARE(describe(filtered), kept);
    for (const PaneGroup &g : filtered) {
        // The comparison above returns on a mismatch, so each id reached here exists in kGroups
        // and the iterator can be dereferenced.
        const auto source = std::find_if(kGroups.cbegin(), kGroups.cend(),
                                         [&g](const PaneGroup &o) { return o.id == g.id; });
        QCOMPARE(g.title, source->title);
        QCOMPARE(g.isStale, source->isStale);
    }
    // Compares whole groups, including the row fields that describe() leaves out.
    if (query.trimmed().isEmpty())
        QCOMPARE(filtered, kGroups);
}

void TerminalTeamsSidebarGroupsTest::findsTheGroupOfAPane_data()
{
    QTest::addColumn<std::optional<QString>>("pane");
    QTest::addColumn<std::optional<QString>>("group");

    QTest::newRow("in the second group") << std::optional(u"%5"_s) << std::optional(u"crew:b"_s);
    // %9 is not in kGroups; the test body appends it to both groups.
    QTest::newRow("in two groups: the first")
        << std::optional(u"%9"_s) << std::optional(u"crew:a"_s);
    QTest::newRow("in none") << std::optional(u"%42"_s) << std::optional<QString>();
    QTest::newRow("empty id") << std::optional(QString()) << std::optional<QString>();
    QTest::newRow("no pane") << std::optional<QString>() << std::optional<QString>();
}

void TerminalTeamsSidebarGroupsTest::findsTheGroupOfAPane()
{
    QFETCH(std::optional<QString>, pane);
    // This local hides the group() helper for the rest of the method.
    QFETCH(std::optional<QString>, group);

    Groups groups = kGroups;
    groups[0].rows.append(row(u"%9"_s));
    groups[1].rows.append(row(u"%9"_s));
    // Gives the second group a row with an empty id. A plain search for equal ids would then
    // return crew:b for the "empty id" case, which expects no group.
    PaneRow unnamed = row(u"x"_s);
    unnamed.id.clear();
    groups[1].rows.append(unnamed);
    QCOMPARE(TerminalTeamsSidebarGroups::groupIdContainingPane(pane, groups), group);
}

// A single distinct crew id wins. Without any crew, the one window shared by the counted agents
// gives "group:" plus its id. Anything ambiguous gives no target.
void TerminalTeamsSidebarGroupsTest::namesTheAddAgentTarget_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<std::optional<QString>>("target");

    QTest::newRow("crews A, A and none")
        << QStringList{u"%1,crew=A"_s, u"%2,crew=A"_s, u"%3"_s} << std::optional(u"A"_s);
    // Two crews give no target even though the shared window would; there is no fallback to W1.
    QTest::newRow("crews A and B in one window")
        << QStringList{u"%1,crew=A,window=W1"_s, u"%2,crew=B,window=W1"_s}
        << std::optional<QString>();
    QTest::newRow("empty crew ids are skipped")
        << QStringList{u"%1,crew=,window=W1"_s} << std::optional(u"group:W1"_s);
    QTest::newRow("agents in W1, a shell in W2")
        << QStringList{u"%1,window=W1"_s, u"%2,window=W1"_s, u"%3,kind=shell,window=W2"_s}
        << std::optional(u"group:W1"_s);
    QTest::newRow("a solo window")
        << QStringList{u"%1,window=W1,solo"_s} << std::optional<QString>();
    QTest::newRow("agents in two windows")
        << QStringList{u"%1,window=W1"_s, u"%2,window=W2"_s} << std::optional<QString>();
    // If %2 counted, this would be the two-window case above and give nothing.
    QTest::newRow("a parked pane does not count")
        << QStringList{u"%1,window=W1"_s, u"%2,window=W2,parked"_s} << std::optional(u"group:W1"_s);
    QTest::newRow("an empty window id") << QStringList{u"%1,window="_s} << std::optional<QString>();
    QTest::newRow("no window ids") << QStringList{u"%1"_s} << std::optional<QString>();
}

void TerminalTeamsSidebarGroupsTest::namesTheAddAgentTarget()
{
    QFETCH(QStringList, rows);
    QFETCH(std::optional<QString>, target);

    // The group's own id differs from every expected target, so a result built from it instead of
    // the rows would fail.
    QCOMPARE(TerminalTeamsSidebarGroups::addAgentTarget(group(u"window:w"_s, u"W"_s, rows)),
             target);
}

// An Activation holds the group to be expanded afterwards, then the pane to select. An empty first
// value collapses, and an empty second one leaves the selection alone. The pane chosen is the
// manager, or the first row if there is none.
void TerminalTeamsSidebarGroupsTest::headerClicksExpandCollapseAndSelect_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<std::optional<QString>>("expanded");
    QTest::addColumn<std::optional<QString>>("selected");
    QTest::addColumn<Activation>("result");

    const QString g = u"crew:a"_s;
    // The manager comes second, so picking the first row by mistake would show.
    const QStringList managed{u"%1"_s, u"%2,manager"_s};
    const auto none = std::optional<QString>();
    // Expanded group.
    QTest::newRow("expanded, no rows: collapses")
        << QStringList{} << std::optional(g) << none << Activation{};
    QTest::newRow("expanded, nothing selected: the manager")
        << managed << std::optional(g) << none << Activation{g, u"%2"_s};
    QTest::newRow("expanded, manager selected: collapses, selection kept")
        << managed << std::optional(g) << std::optional(u"%2"_s) << Activation{};
    // An expanded group collapses only once its manager is selected; until then a click moves the
    // selection from %1 to %2 and keeps the group open.
    QTest::newRow("expanded, another pane selected")
        << managed << std::optional(g) << std::optional(u"%1"_s) << Activation{g, u"%2"_s};
    // Collapsed group (none expanded, or another).
    QTest::newRow("collapsed, no rows: expands, selects nothing")
        << QStringList{} << none << std::optional(u"%1"_s) << Activation{g, none};
    QTest::newRow("collapsed, nothing selected: the first row without a manager")
        << QStringList{u"%7"_s, u"%8"_s} << std::optional(u"crew:b"_s) << none
        << Activation{g, u"%7"_s};
    QTest::newRow("collapsed, manager selected: expands, selection kept")
        << managed << none << std::optional(u"%2"_s) << Activation{g, none};
    // The selected %9 is not a row of this group, so expanding also moves the selection to its
    // manager.
    QTest::newRow("collapsed, another pane selected")
        << managed << std::optional(u"crew:b"_s) << std::optional(u"%9"_s)
        << Activation{g, u"%2"_s};
}

void TerminalTeamsSidebarGroupsTest::headerClicksExpandCollapseAndSelect()
{
    QFETCH(QStringList, rows);
    QFETCH(std::optional<QString>, expanded);
    QFETCH(std::optional<QString>, selected);
    QFETCH(Activation, result);

    // The id here must equal g in the table, since expansion is judged by comparing ids.
    QCOMPARE(TerminalTeamsSidebarGroups::headerActivation(group(u"crew:a"_s, u"A"_s, rows),
                                                          expanded, selected),
             result);
}

// Runs the slots under a core application, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TerminalTeamsSidebarGroupsTest)
#include "TerminalTeamsSidebarGroupsTest.moc"
