// The add-members and member-removal sheets on their own: what they show for each kind of
// team and state, when Add may run, and what each control reports back.
#include "Agents/WorktreeMemberSheets.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassFormControls.h"
#include "SharedUI/LanguageManager.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

using Values = WorktreeMemberAddSheet::Values;

namespace {

// Writes nothing unless VASKEL_TEST_ARTIFACTS names a folder, so an ordinary run leaves no files
// behind. With it set, the shot "team" becomes worktree-sheet-team.png there.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    // Saving an image does not create missing folders, so the path has to exist first.
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"worktree-sheet-"_s + name + u".png"_s));
}

// The baseline that addEnabled() accepts. Rows copy it and change a few fields, so a different
// outcome can be traced to those fields; busy, useWorktree, branchError and capMessage keep their
// defaults from Values.
Values team()
{
    Values values;
    values.branchSlug = u"member-3"_s;
    values.kind = u"codex"_s;
    values.kindOptions = {u"claude"_s, u"codex"_s, u"opencode"_s};
    values.countOptions = {1, 2};
    return values;
}

// Keeps the kind and count options of team(), so a control that is hidden for a group is hidden
// because of isAgentGroup and not for want of options.
Values group()
{
    Values values = team();
    values.isAgentGroup = true;
    return values;
}

// Searches all descendants by object name and type. Callers use the result at once, so on a miss
// the warning is what tells which name was not found.
template <typename T> T *child(QWidget *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qWarning() << "no child" << name;
    return found;
}

// Asks about visibility relative to `root` and not about the widget's own flag, so a control
// inside a hidden row counts as hidden. A name that is not found also counts as not shown, which
// lets a "hidden" list cover controls the sheet never created.
bool shown(QWidget *root, const QString &name)
{
    QWidget *widget = root->findChild<QWidget *>(name);
    return widget && widget->isVisibleTo(root) &&
           (!widget->parentWidget() || widget->parentWidget()->isVisibleTo(root));
}

} // namespace

// Qt Test runs each `_data` slot first and then the slot of the same name once per row, fetching
// the columns by name. A column renamed in one of the two must be renamed in the other.
class WorktreeMemberSheetsTest : public QObject
{
    Q_OBJECT

private slots:
    // Each row stores a copy of the values at that moment, so `worktree` can be changed step by
    // step between rows. The order matters: a row inherits whatever the lines above it left in
    // place.
    void addEnabled_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<bool>("enabled");

        QTest::newRow("plain add") << team() << true;
        Values busy = team();
        busy.busy = true;
        QTest::newRow("busy") << busy << false;
        Values full = team();
        full.countOptions = {};
        QTest::newRow("full team") << full << false;
        Values worktree = team();
        worktree.useWorktree = true;
        QTest::newRow("worktree with a valid name") << worktree << true;
        worktree.branchSlug = u"   "_s;
        QTest::newRow("worktree, blank name") << worktree << false;
        worktree.branchSlug = u"-bad"_s;
        QTest::newRow("worktree, refused name") << worktree << false;
        // The name is made valid again before the error is set, so in this row the error alone
        // keeps Add disabled.
        worktree.branchSlug = u"fine"_s;
        worktree.branchError = u"Taken"_s;
        QTest::newRow("worktree, an error") << worktree << false;
        // An error that is present but empty counts as no error, so the same values are accepted
        // again.
        worktree.branchError = u""_s;
        QTest::newRow("worktree, an empty error") << worktree << true;
        Values plainWithError = team();
        // Without a worktree the branch name is not used, so its error must not block a plain add.
        plainWithError.branchError = u"Taken"_s;
        QTest::newRow("error without the worktree") << plainWithError << true;
        // No count options and a refused name would each disable Add for a plain team. A group is
        // still enabled with both, and only `busy` turns it off.
        Values g = group();
        g.countOptions = {};
        g.useWorktree = true;
        g.branchSlug = u"-bad"_s;
        QTest::newRow("group: only busy counts") << g << true;
        g.busy = true;
        QTest::newRow("group busy") << g << false;
    }
    void addEnabled()
    {
        QFETCH(Values, values);
        QTEST(WorktreeMemberAddSheet::addEnabled(values), "enabled");
    }

    // An accepted name is shown without surrounding blanks and without the "crew/" prefix. A
    // refused one comes back untouched, blanks included: " -x " keeps both of its spaces.
    void helpName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << u"feature-x"_s << u"feature-x"_s;
        QTest::newRow("prefixed") << u"crew/feature-x"_s << u"feature-x"_s;
        QTest::newRow("blanks around") << u"  feature-x \n"_s << u"feature-x"_s;
        QTest::newRow("refused: as typed") << u" -x "_s << u" -x "_s;
        QTest::newRow("64 characters") << QString(64, u'a') << QString(64, u'a');
        QTest::newRow("65 characters: as typed") << QString(65, u'a') << QString(65, u'a');
        QTest::newRow("non-ASCII letter: as typed") << u"café"_s << u"café"_s;
    }
    void helpName()
    {
        QFETCH(QString, typed);
        QTEST(WorktreeMemberAddSheet::helpName(typed), "shown");
    }

    // An unknown kind falls back to its own id. For a known kind only a difference from the id is
    // required, so the wording of the label may change without breaking this.
    void kindTitles()
    {
        QCOMPARE(WorktreeMemberAddSheet::kindTitle(u"not-a-kind"_s), u"not-a-kind"_s);
        QVERIFY(WorktreeMemberAddSheet::kindTitle(u"codex"_s) != u"codex"_s); // its label
    }

    // `visible` and `hidden` list object names, and `shot` is the file name part given to
    // saveShot(). A control in neither list is not checked for visibility in that row.
    void whatTheAddSheetShows_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<QString>("shot");

        QTest::newRow("team") << team()
                              << QStringList{u"crew-add-count"_s, u"crew-add-worktree-toggle"_s,
                                             u"crew-add-kind"_s}
                              << QStringList{u"crew-add-branch"_s, u"crew-add-cap"_s,
                                             u"crew-add-progress"_s}
                              << u"team"_s;
        Values worktree = team();
        worktree.useWorktree = true;
        // The typed name carries the prefix on purpose: the field must show it in full while the
        // help line shows "feature-x". The test body expects that exact help text, so a new row
        // with useWorktree set needs a name that reduces to "feature-x".
        worktree.branchSlug = u"crew/feature-x"_s;
        worktree.branchError = u"That branch is already in use."_s;
        QTest::newRow("worktree with an error")
            << worktree
            << QStringList{u"crew-add-branch"_s, u"crew-add-branch-help"_s,
                           u"crew-add-branch-error"_s, u"crew-add-kind"_s}
            << QStringList{u"crew-add-count"_s} << u"worktree-error"_s;
        QTest::newRow("group") << group() << QStringList{u"crew-add-count"_s}
                               << QStringList{u"crew-add-worktree-toggle"_s, u"crew-add-kind"_s,
                                              u"crew-add-cap"_s}
                               << u"group"_s;
        Values full = team();
        full.countOptions = {};
        full.capMessage = u"This team is full."_s;
        QTest::newRow("full team") << full << QStringList{u"crew-add-cap"_s}
                                   << QStringList{u"crew-add-count"_s} << u"full"_s;
        // Starts from the worktree row but drops its error, so `busy` is the only thing left that
        // disables Add, and the error label is expected to be empty.
        Values busy = worktree;
        busy.branchError.reset();
        busy.busy = true;
        QTest::newRow("busy") << busy << QStringList{u"crew-add-progress"_s} << QStringList()
                              << u"busy"_s;
    }
    void whatTheAddSheetShows()
    {
        QFETCH(Values, values);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, hidden);
        QFETCH(QString, shot);

        // The host owns the sheet as its parent, so the sheet is destroyed with it at the end of
        // each row.
        QWidget host;
        host.resize(760, 640);
        auto *sheet = new WorktreeMemberAddSheet(values, {}, &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        for (const QString &name : visible)
            QVERIFY2(shown(sheet, name), qPrintable(name));
        for (const QString &name : hidden)
            QVERIFY2(!shown(sheet, name), qPrintable(name));
        auto *add = child<GlassButton>(sheet, u"dialog-add"_s);
        // Compares the button with the static rule instead of a column of its own, so the sheet
        // and addEnabled() cannot drift apart.
        QCOMPARE(add->isEnabled(), WorktreeMemberAddSheet::addEnabled(values));
        QCOMPARE(child<GlassButton>(sheet, u"dialog-cancel"_s)->isEnabled(), !values.busy);
        // The picker has to exist even in rows where it is hidden, such as the worktree and
        // full-team ones. Whether it is enabled depends on `busy` alone.
        QCOMPARE(child<GlassMenuPicker>(sheet, u"crew-add-count"_s)->isEnabled(), !values.busy);
        if (values.useWorktree) {
            QCOMPARE(child<QLineEdit>(sheet, u"crew-add-branch"_s)->text(), values.branchSlug);
            // The help line names the slug without the prefix that was typed.
            QCOMPARE(child<QLabel>(sheet, u"crew-add-branch-help"_s)->text(),
                     LanguageManager::localized("macos.agents.branch_slug_help").arg(u"feature-x"_s));
            QCOMPARE(child<QLabel>(sheet, u"crew-add-branch-error"_s)->text(),
                     values.branchError.value_or(QString()));
        }
        saveShot(sheet, shot);
    }

    /// Every control reports to the handlers; the sheet shows only what `apply` hands it.
    void editsGoBackToThePage()
    {
        // Works as a queue: each takeFirst() checks the oldest report and removes it, so a later
        // isEmpty() proves that nothing was reported in between.
        QStringList calls;
        WorktreeMemberAddSheet::Handlers handlers;
        handlers.setUseWorktree = [&](bool on) { calls << u"worktree %1"_s.arg(on); };
        handlers.setBranchSlug = [&](const QString &text) { calls << u"branch "_s + text; };
        handlers.setCount = [&](int count) { calls << u"count %1"_s.arg(count); };
        handlers.setKind = [&](const QString &kind) { calls << u"kind "_s + kind; };
        handlers.cancel = [&] { calls << u"cancel"_s; };
        handlers.add = [&] { calls << u"add"_s; };
        QWidget host;
        host.resize(760, 640);
        // Stands in for the page's state. The test changes it and hands it over with apply(), as
        // the sheet does not take over an edit by itself.
        Values values = team();
        auto *sheet = new WorktreeMemberAddSheet(values, handlers, &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        child<QCheckBox>(sheet, u"crew-add-worktree-toggle"_s)->click();
        QCOMPARE(calls.takeFirst(), u"worktree 1"_s);
        // The page turns it on: the count row goes, the branch field comes and takes the focus.
        values.useWorktree = true;
        sheet->apply(values);
        QVERIFY(!shown(sheet, u"crew-add-count"_s));
        auto *branch = child<QLineEdit>(sheet, u"crew-add-branch"_s);
        // Focus may arrive only after events have been processed, so this polls instead of
        // checking once.
        QTRY_VERIFY(branch->hasFocus());
        // The reported text is "member-3" plus "a", which also requires the caret to be at the end
        // with nothing selected when the field takes the focus.
        QTest::keyClick(branch, Qt::Key_A);
        QCOMPARE(calls.takeFirst(), u"branch member-3a"_s);
        // The page echoes the edit back, and applying the text the field already holds must leave
        // it as it is.
        values.branchSlug = u"member-3a"_s;
        sheet->apply(values);
        QCOMPARE(branch->text(), u"member-3a"_s);
        QTest::keyClick(branch, Qt::Key_Return); // Return presses Add
        QCOMPARE(calls.takeFirst(), u"add"_s);
        QTest::mouseClick(child<GlassButton>(sheet, u"dialog-add"_s), Qt::LeftButton);
        QCOMPARE(calls.takeFirst(), u"add"_s);
        QTest::mouseClick(child<GlassButton>(sheet, u"dialog-cancel"_s), Qt::LeftButton);
        QCOMPARE(calls.takeFirst(), u"cancel"_s);

        // Turning it off brings the count row back.
        values.useWorktree = false;
        sheet->apply(values);
        QVERIFY(shown(sheet, u"crew-add-count"_s));
        // apply() has switched the toggle and set the field by now, yet no handler ran. If changes
        // made by apply() were reported, page and sheet would keep answering each other.
        QVERIFY(calls.isEmpty());

        // A refused name disables Add, and a click on it does nothing.
        values.useWorktree = true;
        values.branchSlug = u"a..b"_s;
        sheet->apply(values);
        QTest::mouseClick(child<GlassButton>(sheet, u"dialog-add"_s), Qt::LeftButton);
        QVERIFY(calls.isEmpty());
    }

    // The interface size is rounded, held between 11 and 16, and scaled by 11/12. For example, 20
    // becomes 16 and gives 11 * 16 / 12, about 14.67 points.
    void branchPointSize_data()
    {
        QTest::addColumn<double>("interface");
        QTest::addColumn<double>("points");
        QTest::newRow("14") << 14.0 << 11 * 14 / 12.0;
        QTest::newRow("20 clamped to 16") << 20.0 << 11 * 16 / 12.0;
        QTest::newRow("9 clamped to 11") << 9.0 << 11 * 11 / 12.0;
        QTest::newRow("13.5 rounds to 14") << 13.5 << 11 * 14 / 12.0;
        // NaN fails every ordered comparison, so a bare clamp would let it through; the expected
        // result is that of the lower bound, about 10.08.
        QTest::newRow("not a number: 11") << std::nan("") << 11 * 11 / 12.0;
    }
    void branchPointSize()
    {
        QFETCH(double, interface);
        QFETCH(double, points);
        // QCOMPARE compares doubles with a small relative tolerance, so the order of multiplying
        // and dividing does not matter.
        QCOMPARE(WorktreeMemberRemovalSheet::branchPointSize(interface), points);
    }

    void branchMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("branch");
        QTest::addColumn<QString>("html");
        // Must match the font name "Mono" and the size 11 that branchMessage() passes in.
        const QString open = u"<span style=\"font-family:'Mono'; font-size:11pt\">"_s;
        QTest::newRow("once") << u"Branch crew/x stays."_s << u"crew/x"_s
                              << u"Branch "_s + open + u"crew/x</span> stays."_s;
        QTest::newRow("twice: the first only")
            << u"crew/x or crew/x"_s << u"crew/x"_s << open + u"crew/x</span> or crew/x"_s;
        QTest::newRow("absent") << u"No branch here."_s << u"crew/x"_s << u"No branch here."_s;
        // An empty string is found at the start of any text, so without a special case an empty
        // styled span would be put in front of the message.
        QTest::newRow("empty branch") << u"The branch  stays."_s << QString()
                                      << u"The branch  stays."_s;
        // The message and the branch are both escaped, and the branch is still found although it
        // contains markup characters. Only the span's own tags stay as real markup.
        QTest::newRow("escaped") << u"<b> crew/<y>"_s << u"crew/<y>"_s
                                 << u"&lt;b&gt; "_s + open + u"crew/&lt;y&gt;</span>"_s;
    }
    void branchMessage()
    {
        QFETCH(QString, message);
        QFETCH(QString, branch);
        QTEST(WorktreeMemberRemovalSheet::branchMessageHtml(message, branch, u"Mono"_s, 11), "html");
    }

    // A missing branch and an empty one differ: a missing branch removes the switch, while an
    // empty one keeps it but leaves the message without a styled name.
    void removalSheet_data()
    {
        QTest::addColumn<std::optional<QString>>("branch");
        QTest::addColumn<bool>("hasSwitch");
        QTest::addColumn<QString>("shot");
        QTest::newRow("with a branch") << std::optional(u"crew/feature-x"_s) << true
                                       << u"remove-branch"_s;
        QTest::newRow("an empty branch") << std::optional(QString()) << true << u"remove-empty"_s;
        QTest::newRow("no branch") << std::optional<QString>() << false << u"remove-plain"_s;
    }
    void removalSheet()
    {
        QFETCH(std::optional<QString>, branch);
        QFETCH(bool, hasSwitch);
        QFETCH(QString, shot);
        QStringList calls;
        QWidget host;
        auto *sheet = new WorktreeMemberRemovalSheet(
            u"Worker 2"_s, branch, false, [&](bool on) { calls << u"delete %1"_s.arg(on); },
            [&] { calls << u"cancel"_s; }, [&] { calls << u"remove"_s; }, &host);
        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The sheet keeps its own width and does not stretch to the 400 pixels of the host.
        QCOMPARE(sheet->width(), 320);
        QVERIFY(child<QLabel>(sheet, u"dialog-title"_s)->text().contains(u"Worker 2"_s));
        auto *message = child<QLabel>(sheet, u"dialog-message"_s);
        QCOMPARE(message->text().contains(u"font-family"_s), branch && !branch->isEmpty());
        // Looked up directly and not through child(), because a missing switch is the expected
        // result in the "no branch" row and should not log a warning.
        auto *toggle = sheet->findChild<QCheckBox *>(u"crew-remove-delete-branch"_s);
        QCOMPARE(toggle != nullptr, hasSwitch);
        if (toggle) {
            QVERIFY(!toggle->isChecked());
            toggle->click();
            // Taking the report off the list leaves it empty, so the final comparison sees the two
            // buttons only.
            QCOMPARE(calls.takeFirst(), u"delete 1"_s);
        }
        saveShot(sheet, shot);
        QTest::mouseClick(child<GlassButton>(sheet, u"dialog-cancel"_s), Qt::LeftButton);
        QTest::mouseClick(child<GlassButton>(sheet, u"dialog-remove"_s), Qt::LeftButton);
        // Cancel only reports and leaves the sheet usable, which is why Remove can still be
        // clicked after it.
        QCOMPARE(calls, (QStringList{u"cancel"_s, u"remove"_s}));
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc file has to be
// included after it.
QTEST_MAIN(WorktreeMemberSheetsTest)
#include "WorktreeMemberSheetsTest.moc"
