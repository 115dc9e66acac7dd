/*
 * Exercises the dialogs that create teams, agent groups, standalone agents and plain terminals,
 * from pure arithmetic and parsing up to real windows driven by clicks and keys. Qt Test runs a
 * slot once per row of the table that its namesake ending in _data fills. Sizing, key, roster,
 * template and capability tests pass plain values to functions; gate, controller and widget tests
 * wire objects together on the stack and wait with QTRY macros for results that need the event
 * loop. Objects the controller points at are declared before it, so they outlive it. The interface
 * language is process-wide and has to be put back.
 */
#include "Agents/AgentsPageHeader.h"
#include "Agents/CreationDialog.h"
#include "Agents/CreationMenuPicker.h"
#include "Agents/CreationController.h"
#include "Agents/CreationReadinessGate.h"
#include "Agents/SmallCreationDialogs.h"
#include "Agents/TeamCreationDialog.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/SharedIcon.h"
#include "Agents/ScenarioGoalEditor.h"
#include "Crew/GuidedStarterTeam.h"
#include "Machines/ActiveMachineStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QSignalSpy>

#include <QCoro/QCoroSignal>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Section = CreationDialogSection;
using Heights = CreationDialog::Heights;
using Availability = ControlPlaneCore::AgentSettings::Availability;
using Dialog = VaskelDesktop::CreationController::Dialog;

// Test tables carry these types as meta types. The macro specialises a Qt template, so it has to
// stand at global scope and ahead of the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(Heights)
Q_DECLARE_METATYPE(VaskelDesktop::ScenarioTeamTemplate::LanguageMap)
Q_DECLARE_METATYPE(VaskelDesktop::CreationMenuKeyResult)
using CapabilityFlags = std::optional<std::map<QString, bool>>;
// The alias is needed because a macro splits its arguments at commas: std::map<QString, bool>
// written out here would arrive as two arguments.
Q_DECLARE_METATYPE(CapabilityFlags)
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(VaskelDesktop::AppLanguage)

namespace {

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder, so ordinary runs write no pictures.
// The result of save() is not looked at: a picture that cannot be written does not fail a test.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name));
}

// The value of an option is its title in lower case, so "Claude Code" is chosen as "claude code"
// and tests select with "opus" or "haiku". The disabled mark is removed before the value is made
// and does not show up in it.
QList<CreationMenuOption> options(const QString &titles)
{
    // "Codex,-Claude Code,Cursor": a leading '-' marks a disabled option.
    QList<CreationMenuOption> list;
    // The loop takes a copy of the title because the mark is cut off in place. Skipping empty
    // parts makes an empty string give an empty list rather than one option without a title, which
    // the "no items" row relies on.
    for (QString title : titles.split(u',', Qt::SkipEmptyParts)) {
        const bool disabled = title.startsWith(u'-');
        if (disabled)
            title.remove(0, 1);
        list.append({title.toLower(), title, !disabled});
    }
    return list;
}

// Fills in the two fields the gate rows vary and leaves the rest of the entry at its defaults.
Availability availability(const QString &id, const QString &status)
{
    Availability entry;
    entry.id = id;
    entry.status = status;
    return entry;
}

} // namespace

/// The creation frame's sizes, the picker's keys and panel, and the readiness gate.
class CreationWidgetsTest : public QObject
{
    Q_OBJECT

signals:
    /// The fake daemon's answer goes out.
    void daemonAnswers();

private slots:
    // A host width of 0 stands for "not known yet" and puts no limit on the card. The preferred
    // width is held between 320 and 720, and a known host then limits the result once more.
    void cardWidthFollowsTheHost_data()
    {
        QTest::addColumn<double>("preferred");
        QTest::addColumn<double>("host");
        QTest::addColumn<int>("width");
        QTest::newRow("no host keeps the preferred width") << 600.0 << 0.0 << 600;
        QTest::newRow("below the minimum is raised") << 200.0 << 0.0 << 320;
        QTest::newRow("above the maximum is cut") << 900.0 << 0.0 << 720;
        // The host leaves a margin of 48: 300 - 48 = 252, which is below the minimum of 320. The
        // host limit therefore has to be applied after the minimum, or the card would stick out of
        // a narrow window.
        QTest::newRow("a narrow host wins over the minimum") << 600.0 << 300.0 << 252;
        QTest::newRow("a wide host leaves the preferred width") << 600.0 << 1400.0 << 600;
        // 30 - 48 is negative, and a widget cannot take a negative width, so the result stops at
        // 0.
        QTest::newRow("a host smaller than its margin gives 0") << 600.0 << 30.0 << 0;
    }

    void cardWidthFollowsTheHost()
    {
        QFETCH(double, preferred);
        QFETCH(double, host);
        QFETCH(int, width);
        QCOMPARE(CreationDialog::cardWidth(preferred, host), width);
    }

    // The rows fit one budget: the smaller of host - 48 and 720, less a fixed 72, less the
    // measured title and actions. The body gets that budget or its own measured height, whichever
    // is smaller. With nothing known this is 720 - 72 = 648.
    void bodyGetsTheHeightLeft_data()
    {
        QTest::addColumn<double>("host");
        QTest::addColumn<Heights>("heights");
        QTest::addColumn<double>("body");
        QTest::newRow("nothing known") << 0.0 << Heights() << 648.0;
        // An unmeasured body gets the whole budget, 648 - 40 - 30 = 578, so it has room to be laid
        // out and measured for the first time.
        QTest::newRow("title and actions measured, no body yet")
            << 0.0 << Heights{{Section::Title, 40}, {Section::Actions, 30}} << 578.0;
        QTest::newRow("a short body shrinks to its content")
            << 0.0 << Heights{{Section::Title, 40}, {Section::Actions, 30}, {Section::Body, 200}}
            << 200.0;
        // 500 - 48 = 452, less 72 is 380, less 40 and 30 is 310. The content wants 900, so the
        // remainder has to scroll.
        QTest::newRow("a long body scrolls inside a small host")
            << 500.0 << Heights{{Section::Title, 40}, {Section::Actions, 30}, {Section::Body, 900}}
            << 310.0;
        QTest::newRow("a tall host is capped at 720") << 2000.0 << Heights{{Section::Body, 900}}
                                                      << 648.0;
        // 60 - 48 = 12 does not even cover the fixed 72, so the negative remainder is raised to 0.
        QTest::newRow("a host too small gives 0")
            << 60.0 << Heights{{Section::Title, 40}, {Section::Body, 100}} << 0.0;
    }

    void bodyGetsTheHeightLeft()
    {
        QFETCH(double, host);
        QFETCH(Heights, heights);
        QFETCH(double, body);
        QCOMPARE(CreationDialog::bodyHeight(host, heights), body);
    }

    // Measuring changes the layout and the layout changes the measurement. Rounding to half points
    // and ignoring tiny changes keeps the two from chasing each other, so a merge has to hand back
    // the stored value when the difference is small.
    void measurementsAreAcceptedWithATolerance_data()
    {
        QTest::addColumn<Heights>("stored");
        QTest::addColumn<Heights>("incoming");
        QTest::addColumn<Heights>("merged");
        const double inf = std::numeric_limits<double>::infinity();
        // The nearest half point to 100.3 is 100.5. In the last row 31.74 goes down to 31.5 in the
        // same way.
        QTest::newRow("first value rounded to half points")
            << Heights() << Heights{{Section::Body, 100.3}} << Heights{{Section::Body, 100.5}};
        QTest::newRow("a change under the tolerance is ignored")
            << Heights{{Section::Body, 100}} << Heights{{Section::Body, 100.2}}
            << Heights{{Section::Body, 100}};
        QTest::newRow("a change of half a point is taken")
            << Heights{{Section::Body, 100}} << Heights{{Section::Body, 100.5}}
            << Heights{{Section::Body, 100.5}};
        // Each of the three bad values must leave its section as it was: Title keeps 20, while
        // Body and Actions do not appear in the result at all. NaN needs a check of its own kind,
        // since comparisons such as "less than 0" are false for it.
        QTest::newRow("negative and infinite values are dropped")
            << Heights{{Section::Title, 20}}
            << Heights{{Section::Body, -1}, {Section::Actions, inf}, {Section::Title, qQNaN()}}
            << Heights{{Section::Title, 20}};
        QTest::newRow("other sections are kept")
            << Heights{{Section::Title, 20}} << Heights{{Section::Actions, 31.74}}
            << Heights{{Section::Title, 20}, {Section::Actions, 31.5}};
    }

    void measurementsAreAcceptedWithATolerance()
    {
        QFETCH(Heights, stored);
        QFETCH(Heights, incoming);
        QFETCH(Heights, merged);
        QCOMPARE(CreationDialog::mergedHeights(stored, incoming, CreationDialog::kTolerance),
                 merged);
    }

    // A row puts its label above the field once the form gets narrow. The widgets made with new
    // are owned by their parents: the window owns the host, the host owns the dialog, and adding
    // the row to the body layout hands it to the dialog.
    void formRowsStackInNarrowDialogs()
    {
        QMainWindow window;
        auto *host = new QWidget;
        window.setCentralWidget(host);
        window.resize(900, 700);
        auto *dialog = new CreationDialog(u"Create Team"_s, u"On this machine"_s, 600, host);
        auto *row = new CreationFormRow(u"Project"_s, new QLabel(u"field"_s));
        dialog->bodyLayout()->addWidget(row);
        dialog->resize(600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Laying out by hand makes the widths below current at this point instead of whenever a
        // pending layout event is handled.
        dialog->relayout();
        // The card takes its preferred 600, as the host is 900 wide, and the form loses 48 to the
        // card's own padding.
        QCOMPARE(dialog->formWidth(), 600 - 48);
        QVERIFY(!row->isStacked());
        QCOMPARE(dialog->findChild<QWidget *>(u"creation-dialog-title"_s)->isVisible(), true);
        QVERIFY(dialog->findChild<QWidget *>(u"creation-dialog-body"_s));
        QVERIFY(dialog->findChild<QWidget *>(u"creation-dialog-actions"_s));
        QVERIFY(dialog->findChild<QWidget *>(u"creation-dialog"_s));

        window.resize(400, 700);
        // A window system may apply a resize later, so the host's real width is awaited before the
        // dialog measures it.
        QTRY_COMPARE_WITH_TIMEOUT(host->width(), 400, 2000);
        dialog->relayout();
        // Two separate deductions: the card is 400 - 48 = 352 wide beside the host's margin, and
        // its padding leaves 304 for the form. That is narrow enough to stack the row, while 552
        // was not.
        QCOMPARE(dialog->formWidth(), 400 - 48 - 48);
        QVERIFY(row->isStacked());
        // A row that has not been given a width by a dialog starts out side by side.
        QVERIFY(CreationFormRow(u"Free"_s, new QLabel).isStacked() == false);
    }

    // The four values of a result are the new highlight, whether the key was used up, whether the
    // highlighted item is chosen, and whether the panel is dismissed. A key that is not used up
    // can go on to other handlers.
    void pickerKeys_data()
    {
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("highlighted");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<CreationMenuKeyResult>("result");
        const int none = 0;
        QTest::newRow("down wraps to the first enabled")
            << u"A,B,C"_s << 2 << int(Qt::Key_Down) << QString()
            << CreationMenuKeyResult{0, true, false, false};
        QTest::newRow("up on the first wraps to the last enabled")
            << u"A,B,-C"_s << 0 << int(Qt::Key_Up) << QString()
            << CreationMenuKeyResult{1, true, false, false};
        // Index 1 is disabled, so the highlight goes from 0 straight to 2. The wrapping rows
        // follow the same rule: going up from 0 in "A,B,-C" lands on 1, not on the disabled 2.
        QTest::newRow("down skips a disabled item")
            << u"A,-B,C"_s << 0 << int(Qt::Key_Down) << QString()
            << CreationMenuKeyResult{2, true, false, false};
        QTest::newRow("home and end find enabled items")
            << u"-A,B,C,-D"_s << 1 << int(Qt::Key_End) << QString()
            << CreationMenuKeyResult{2, true, false, false};
        QTest::newRow("home") << u"-A,B,C,-D"_s << 2 << int(Qt::Key_Home) << QString()
                              << CreationMenuKeyResult{1, true, false, false};
        QTest::newRow("all disabled: arrows leave the highlight")
            << u"-A,-B"_s << 1 << int(Qt::Key_Down) << QString()
            << CreationMenuKeyResult{1, true, false, false};
        // Return is still used up although nothing is chosen. If it were passed on, a default
        // button of the surrounding dialog could react to it.
        QTest::newRow("all disabled: return chooses nothing")
            << u"-A,-B"_s << 0 << int(Qt::Key_Return) << QString()
            << CreationMenuKeyResult{0, true, false, false};
        // Typing differs from the arrows here: a letter that finds no enabled title is handed back
        // as unused, even though "Apple" begins with it.
        QTest::newRow("all disabled: typing consumes nothing")
            << u"-Apple,-Bee"_s << 0 << int(Qt::Key_A) << u"a"_s
            << CreationMenuKeyResult{0, false, false, false};
        QTest::newRow("return on an enabled item chooses")
            << u"A,B"_s << 1 << int(Qt::Key_Return) << QString()
            << CreationMenuKeyResult{1, true, true, false};
        QTest::newRow("keypad enter chooses")
            << u"A,B"_s << 0 << int(Qt::Key_Enter) << QString()
            << CreationMenuKeyResult{0, true, true, false};
        QTest::newRow("escape dismisses") << u"A,B"_s << 0 << int(Qt::Key_Escape) << QString()
                                          << CreationMenuKeyResult{0, true, false, true};
        // Codex at 1 and Claude Code at 2 both begin with "c", and the first in list order wins.
        // In the next row Codex is disabled, so the same key reaches 2.
        QTest::newRow("c highlights the first title starting with it")
            << u"Default,Codex,Claude Code"_s << 0 << int(Qt::Key_C) << u"c"_s
            << CreationMenuKeyResult{1, true, false, false};
        QTest::newRow("upper case matches too")
            << u"Default,-Codex,Claude Code"_s << 0 << int(Qt::Key_C) << u"C"_s
            << CreationMenuKeyResult{2, true, false, false};
        QTest::newRow("x matching nothing passes the key on")
            << u"Default,Codex"_s << 0 << int(Qt::Key_X) << u"x"_s
            << CreationMenuKeyResult{0, false, false, false};
        // With an empty list the highlight 0 points at no item, so the key handling must not index
        // into the list before checking its size.
        QTest::newRow("no items: down changes nothing")
            << QString() << none << int(Qt::Key_Down) << QString()
            << CreationMenuKeyResult{0, true, false, false};
    }

    void pickerKeys()
    {
        QFETCH(QString, items);
        QFETCH(int, highlighted);
        QFETCH(int, key);
        QFETCH(QString, text);
        QFETCH(CreationMenuKeyResult, result);
        // The key handling is a static function of the options, the highlight and the key, so
        // these rows need neither a picker nor a window. The result type has to be comparable with
        // == for this check.
        QCOMPARE(CreationMenuPicker::handleKey(options(items), highlighted, key, text), result);
    }

    // Follows one picker through its life: without options, with a title that overrides the
    // selection, open while its options change, and closed in three ways. The order matters, as
    // later steps build on the selection and on the choices collected by earlier ones.
    void pickerPanelChoosesAndHoldsButtonUpdates()
    {
        QMainWindow window;
        auto *central = new QWidget;
        auto *column = new QVBoxLayout(central);
        auto *picker = new CreationMenuPicker(u"Manager Model"_s);
        column->addWidget(picker);
        column->addStretch();
        window.setCentralWidget(central);
        window.resize(420, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Without options there is nothing to open, so the button is disabled and a click on it
        // must not bring up a panel.
        picker->setOptions({}, QString());
        QVERIFY(!picker->isEnabled());
        picker->click();
        QVERIFY(!picker->isOpen());

        // A value no option has: the first option is the selected one.
        picker->setOptions(options(u"Default,Opus,Haiku"_s), u"gone"_s);
        QVERIFY(picker->text().startsWith(u"Default"_s));
        // The display title replaces the text on the button and leaves the selection alone.
        // Setting it to nullopt brings the selected option's title back, which the checks on
        // "Default" below need.
        picker->setDisplayTitle(u"Pick again"_s);
        QVERIFY(picker->text().startsWith(u"Pick again"_s));
        picker->setDisplayTitle(std::nullopt);

        QStringList chosen;
        connect(picker, &CreationMenuPicker::activated, this,
                [&chosen](const QString &value) { chosen << value; });
        QTest::mouseClick(picker, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isOpen() && picker->panel()->isVisible(), 2000);
        QCOMPARE(picker->panel()->rows().size(), 3);
        // The check mark stands in front of the selected option. Row 0 has it because the value
        // "gone" fell back to the first one.
        QVERIFY(picker->panel()->rows().at(0)->text().startsWith(u"\u2713"_s));
        saveScreenshot(picker->panel(), u"creation-menu-picker-panel.png"_s);

        // An update while open leaves the button alone until the panel closes.
        picker->setOptions(options(u"Default,Opus,Haiku,Sonnet"_s), u"default"_s);
        QVERIFY(picker->text().startsWith(u"Default"_s));
        picker->setOptions(options(u"Default,Opus,Haiku"_s), u"opus"_s);
        QVERIFY(picker->text().startsWith(u"Default"_s));

        // One step down ends at 2, so the highlight stood at 1 before it. The update to "opus" had
        // therefore already reached the open panel, while the button still said Default.
        QTest::keyClick(picker->panel(), Qt::Key_Down);
        QCOMPARE(picker->highlighted(), 2);
        QTest::keyClick(picker->panel(), Qt::Key_Return);
        QVERIFY(!picker->isOpen());
        QCOMPARE(chosen, QStringList{u"haiku"_s});
        // Nothing here passes the choice back through setOptions, so the picker itself has to show
        // the chosen title. The text held back while the panel was open, Opus, must not overwrite
        // it on closing.
        QVERIFY(picker->text().startsWith(u"Haiku"_s));

        // Moving the window closes the panel.
        QTest::mouseClick(picker, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(picker->isOpen(), 2000);
        window.move(window.pos() + QPoint(30, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isOpen(), 2000);
        // Still the one choice from before: losing the panel to a moved window must not count as
        // picking the highlighted row.
        QCOMPARE(chosen.size(), 1);

        // Escape closes without choosing.
        picker->present();
        QVERIFY(picker->isOpen());
        QTest::keyClick(picker->panel(), Qt::Key_Escape);
        QVERIFY(!picker->isOpen());
        QCOMPARE(chosen.size(), 1);
    }

    // A request proceeds when something was asked for, no answer blocks it, and both the machine
    // and the account are still those it began with. The rows change one of these conditions at a
    // time.
    void gateLetsThroughOnlyUnblockedUnchangedRequests_data()
    {
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QList<Availability>>("answer");
        QTest::addColumn<bool>("machineSwitches");
        QTest::addColumn<bool>("accountSwitches");
        QTest::addColumn<bool>("proceeds");
        const QStringList pair{u"claude"_s, u"codex"_s};
        QTest::newRow("all ready")
            << pair << QList{availability(u"claude"_s, u"ready"_s), availability(u"codex"_s, u"ready"_s)}
            << false << false << true;
        QTest::newRow("one not installed")
            << pair
            << QList{availability(u"claude"_s, u"ready"_s), availability(u"codex"_s, u"not_installed"_s)}
            << false << false << false;
        QTest::newRow("needs login") << QStringList{u"claude"_s}
                                     << QList{availability(u"claude"_s, u"needs_login"_s)} << false
                                     << false << false;
        // The gate blocks on particular statuses, here "not_installed" and "needs_login", and does
        // not insist on "ready". A status it does not know, such as "degraded", is let through.
        QTest::newRow("another status passes")
            << QStringList{u"claude"_s} << QList{availability(u"claude"_s, u"degraded"_s)} << false
            << false << true;
        QTest::newRow("machine changed meanwhile")
            << QStringList{u"claude"_s} << QList{availability(u"claude"_s, u"ready"_s)} << true
            << false << false;
        QTest::newRow("account changed meanwhile")
            << QStringList{u"claude"_s} << QList{availability(u"claude"_s, u"ready"_s)} << false
            << true << false;
        // An empty answer contains no blocking entry, so a test for blocks alone would let this
        // through. The empty request has to be refused in its own right.
        QTest::newRow("nothing requested") << QStringList() << QList<Availability>() << false
                                           << false << false;
    }

    void gateLetsThroughOnlyUnblockedUnchangedRequests()
    {
        QFETCH(QStringList, requested);
        QFETCH(QList<Availability>, answer);
        QFETCH(bool, machineSwitches);
        QFETCH(bool, accountSwitches);
        QFETCH(bool, proceeds);
        // The gate's callbacks hold these by reference and read them when called, so they are
        // declared before the gate and live longer than it does.
        MachineTarget machine = MachineTarget::thisMac();
        std::optional<qint64> account = 7;
        int asked = 0;
        CreationReadinessGate gate({
            .check = [&](QStringList) -> QCoro::Task<ControlPlaneCore::ControlResult<
                                              CreationReadinessGate::Availabilities>> {
                ++asked;
                // Switching inside the check falls between the gate's question and its answer. The
                // gate has to note the target and the account before asking and compare them
                // afterwards; reading them just once would miss the change.
                if (machineSwitches)
                    machine = MachineTarget::remote(4, u"B"_s);
                if (accountSwitches)
                    account = 8;
                co_return answer;
            },
            .machine = [&] { return machine; },
            .accountId = [&] { return account; },
        });
        int ran = 0;
        gate.validate(requested, [&] { ++ran; });
        QTRY_VERIFY_WITH_TIMEOUT(!gate.validating(), 2000);
        // One question is asked in each row, including the one that requests nothing.
        QCOMPARE(asked, 1);
        QCOMPARE(ran, proceeds ? 1 : 0);
        // A refusal because of a switched machine or account reports failure just as a blocked
        // agent does, so failed() is the exact opposite of having proceeded.
        QCOMPARE(gate.failed(), !proceeds);
    }

    // Agents and working members are counted by different rules. A team counts a manager on top of
    // its listed members, a group counts its members alone, and a loose window adds no agents but
    // can still add to the working ones.
    void rosterCountsAgentsAndWorkingMembers_data()
    {
        QTest::addColumn<QList<CrewInfo>>("crews");
        QTest::addColumn<int>("agents");
        QTest::addColumn<int>("working");
        auto member = [](const QString &role, const QString &state) {
            CrewMember m;
            m.role = role;
            m.state = state;
            return m;
        };
        CrewInfo team;
        team.members = {member(u"worker"_s, u"busy"_s), member(u"worker"_s, u"idle"_s),
                        member(u"worker"_s, u"exited"_s)};
        CrewInfo group;
        group.isAgentGroup = true;
        group.members = {member(u"agent"_s, u"idle"_s), member(u"agent"_s, u"idle"_s)};
        CrewInfo loose;
        loose.isLooseWindow = true;
        loose.members = {member(u"shell"_s, u"working"_s)};
        QTest::newRow("empty roster") << QList<CrewInfo>() << 0 << 0;
        // The team gives 3 members + 1 manager = 4 and the group gives 2, together 6. The exited
        // worker is still counted as an agent. Just the "busy" member is working, as "idle" and
        // "exited" are not.
        QTest::newRow("a team of three and a group of two") << QList{team, group} << 6 << 1;
        QTest::newRow("a shell counts as working, not as an agent") << QList{loose} << 0 << 1;
        // A default CrewInfo is neither a group nor a loose window, so it is treated as a team: 0
        // members + 1 manager.
        QTest::newRow("an empty team is its manager") << QList{CrewInfo()} << 1 << 0;
    }

    void rosterCountsAgentsAndWorkingMembers()
    {
        QFETCH(QList<CrewInfo>, crews);
        QFETCH(int, agents);
        QFETCH(int, working);
        const RosterCounts counts = rosterCounts(crews);
        QCOMPARE(counts.agents, agents);
        QCOMPARE(counts.working.size(), working);
    }

    // One bad template makes the whole catalogue fail instead of being left out, so a caller does
    // not get a list that is silently too short.
    void templateCatalogDecodesAllOrNothing_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("templates"); // -1: the catalogue fails
        // A complete template from which the failing rows are cut. Its empty subtitle map is
        // allowed: a map has to be present, but it may have no languages.
        const QString good =
            uR"({"id":"bug-bash","title":{"en":"Bug bash","zh-Hans":"集中修 Bug"},"subtitle":{},
                "icon":"ladybug","recommendedSize":3,
                "defaultRoles":{"manager":{"en":"M"},"worker":{"en":"W"}},
                "starterPrompt":{"en":"P"},"allowedProviders":["claude"]})"_s;
        // arg() replaces both places marked %1 with the same text. The decoder does not remove
        // duplicates, so two entries with one id come out as two.
        QTest::newRow("two good templates, same id kept twice")
            << uR"({"templates":[%1,%1]})"_s.arg(good) << 2;
        // An empty list is a valid catalogue of 0 templates, while a reply without the key is a
        // failure. A caller can tell "nothing on offer" from "not understood".
        QTest::newRow("no templates") << uR"({"templates":[]})"_s << 0;
        QTest::newRow("no templates key") << uR"({})"_s << -1;
        QString noIcon = good;
        // The text to cut must match the template above character for character. If the two drift
        // apart, replace() changes nothing, the catalogue decodes, and the row fails because it
        // expects -1.
        noIcon.replace(uR"("icon":"ladybug",)"_s, QString());
        QTest::newRow("one template without its icon")
            << uR"({"templates":[%1,%2]})"_s.arg(good, noIcon) << -1;
        QString nullTitle = good;
        nullTitle.replace(uR"({"en":"Bug bash","zh-Hans":"集中修 Bug"})"_s, u"null"_s);
        QTest::newRow("a null title") << uR"({"templates":[%1]})"_s.arg(nullTitle) << -1;
        QString textTitle = good;
        textTitle.replace(uR"({"en":"Bug bash","zh-Hans":"集中修 Bug"})"_s, u"\"Bug bash\""_s);
        QTest::newRow("a title that is no map") << uR"({"templates":[%1]})"_s.arg(textTitle) << -1;
    }

    void templateCatalogDecodesAllOrNothing()
    {
        QFETCH(QString, reply);
        QFETCH(int, templates);
        const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
        // Makes sure the text is proper JSON first, so that an expected failure below comes from
        // the catalogue's own rules and not from a typing mistake in a row.
        QVERIFY(document.isObject());
        const auto catalog = ScenarioTeamTemplate::Catalog::fromJson(document.object());
        QCOMPARE(catalog.has_value(), templates >= 0);
        if (catalog)
            QCOMPARE(catalog->templates.size(), templates);
    }

    void templateTextsAndProviders_data()
    {
        QTest::addColumn<ScenarioTeamTemplate::LanguageMap>("title");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("text");
        const ScenarioTeamTemplate::LanguageMap both{{u"en"_s, u"Bug bash"_s},
                                                     {u"zh-Hans"_s, u"集中修 Bug"_s}};
        QTest::newRow("both, English") << both << false << u"Bug bash"_s;
        QTest::newRow("both, Chinese") << both << true << u"集中修 Bug"_s;
        // The fallback goes one way. Chinese falls back to the English text, but English does not
        // fall back to Chinese and gives an empty string instead.
        QTest::newRow("only Chinese, English")
            << ScenarioTeamTemplate::LanguageMap{{u"zh-Hans"_s, u"集中修 Bug"_s}} << false
            << QString();
        QTest::newRow("only English, Chinese")
            << ScenarioTeamTemplate::LanguageMap{{u"en"_s, u"Bug bash"_s}} << true << u"Bug bash"_s;
        QTest::newRow("empty") << ScenarioTeamTemplate::LanguageMap() << true << QString();
    }

    void templateTextsAndProviders()
    {
        QFETCH(ScenarioTeamTemplate::LanguageMap, title);
        QFETCH(bool, chinese);
        QFETCH(QString, text);
        QCOMPARE(ScenarioTeamTemplate::localized(title, chinese), text);
        // These two checks do not depend on the row. A template without texts leaves the fixed
        // wording around the gaps, with the leading blank and the punctuation of each language
        // kept.
        ScenarioTeamTemplate empty;
        QCOMPARE(empty.starterTask(false), u" Manager: . Workers: ."_s);
        QCOMPARE(empty.starterTask(true), u" 负责人：。成员：。"_s);
    }

    // The current provider stays if the template allows it; otherwise the first allowed one that
    // is also available is taken. Available here are codex and claude, so a template that allows
    // gemini alone yields none.
    void templateProviderChoice_data()
    {
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("provider"); // empty: none
        // codex is available but not allowed, so the allowed list is searched in its order. claude
        // is the first entry, is available, and wins.
        QTest::newRow("current not allowed: first allowed available")
            << QStringList{u"claude"_s, u"gemini"_s} << u"codex"_s << u"claude"_s;
        QTest::newRow("current allowed is kept")
            << QStringList{u"claude"_s, u"gemini"_s} << u"claude"_s << u"claude"_s;
        QTest::newRow("nothing allowed is available") << QStringList{u"gemini"_s} << u"codex"_s
                                                      << QString();
        QTest::newRow("the comparison is exact") << QStringList{u"Claude"_s} << u"codex"_s
                                                 << QString();
    }

    void templateProviderChoice()
    {
        QFETCH(QStringList, allowed);
        QFETCH(QString, current);
        QFETCH(QString, provider);
        ScenarioTeamTemplate scenario;
        scenario.allowedProviders = allowed;
        // "No provider" is an empty optional, turned into an empty string so that it fits the text
        // column.
        QCOMPARE(scenario.preferredProvider({u"codex"_s, u"claude"_s}, current).value_or(QString()),
                 provider);
    }

    // A goal is either a draft being edited or a note that was confirmed. The rows play steps on
    // the editor's widgets and check which of the two is left, along with the name and the number
    // of fields still open.
    void goalPreviewMovesBetweenDraftAndReviewed_data()
    {
        QTest::addColumn<QStringList>("steps"); // "type <text>", "clear", "cancel", "confirm"
        QTest::addColumn<bool>("reviewed");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("unresolved");
        // An empty note has 3 unresolved fields, and confirming does not require any of them to be
        // filled. A typed name resolves one of them, leaving 2 in the rows that have a name.
        QTest::newRow("confirming an untouched editor reviews an empty note")
            << QStringList{u"confirm"_s} << true << QString() << 3;
        QTest::newRow("typing makes a draft") << QStringList{u"type Ship it"_s} << false
                                              << u"Ship it"_s << 2;
        // Here "clear" puts back the reviewed note's name, which is empty. The text is then the
        // same as when it was confirmed, yet the state stays a draft: an edit ends the review even
        // if it is undone by hand, and cancel is the way back.
        QTest::newRow("typing then deleting stays a draft")
            << QStringList{u"confirm"_s, u"type x"_s, u"clear"_s} << false << QString() << 3;
        QTest::newRow("cancel without a note empties the fields")
            << QStringList{u"type Ship it"_s, u"cancel"_s} << false << QString() << 3;
        QTest::newRow("cancel returns to the reviewed note")
            << QStringList{u"type Ship it"_s, u"confirm"_s, u"type Other"_s, u"cancel"_s} << true
            << u"Ship it"_s << 2;
        // The name is kept as typed, blanks and line break included, but counts as missing.
        // Filled-in is judged on the trimmed text, not on the stored one.
        QTest::newRow("blanks count as unresolved")
            << QStringList{u"type  \n "_s, u"confirm"_s} << true << u" \n "_s << 3;
    }

    void goalPreviewMovesBetweenDraftAndReviewed()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, reviewed);
        QFETCH(QString, name);
        QFETCH(int, unresolved);
        ScenarioTeamGoalPreview preview;
        ScenarioTeamGoalEditor editor;
        // The editor does not keep the state itself. An edit arrives here as a whole new preview,
        // which is stored and drawn again, the same round trip a page would make. Without the
        // draw, the status text checked below would stay behind.
        editor.onChange = [&](const ScenarioTeamGoalPreview &next) {
            preview = next;
            editor.draw(preview, true, u"Bug bash"_s, false);
        };
        editor.draw(preview, true, u"Bug bash"_s, false);
        // Looked up once and used through all steps, so drawing again has to update this field in
        // place. An editor that rebuilt its fields would leave this pointer dangling.
        auto *nameField = editor.findChild<QPlainTextEdit *>(u"template-goal-name"_s);
        // A step that is none of the three fixed words is taken as typing: mid(5) drops "type "
        // and keeps what follows, leading blanks included.
        for (const QString &step : steps) {
            if (step == u"confirm"_s)
                editor.findChild<QPushButton *>(u"template-goal-confirm"_s)->click();
            else if (step == u"cancel"_s)
                editor.findChild<QPushButton *>(u"template-goal-cancel"_s)->click();
            else if (step == u"clear"_s)
                nameField->setPlainText(preview.reviewedNote ? preview.reviewedNote->name : QString());
            else
                nameField->setPlainText(step.mid(5).replace(u"\\n"_s, u"\n"_s));
        }
        QCOMPARE(preview.isReviewed(), reviewed);
        QCOMPARE(preview.workingDraft().name, QString(name).replace(u"\\n"_s, u"\n"_s));
        QCOMPARE(preview.workingDraft().unresolvedFields().size(), unresolved);
        QCOMPARE(editor.findChild<QPushButton *>(u"template-goal-status"_s)->text().contains(
                     reviewed ? u"Reviewed — planning only"_s : u"Draft — planning only"_s),
                 true);
        // Writing the working draft again makes no edits.
        ScenarioTeamGoalPreview same = preview;
        same.setWorkingDraft(same.workingDraft());
        QCOMPARE(same, preview);
    }

    /// The starter tells a new user why it cannot start yet: agents still being checked, or
    /// unreadable with a Refresh that asks again.
    void starterShowsWhyAgentsAreMissing()
    {
        QTemporaryDir folder;
        // Nothing listens on this socket path in the fresh folder, so a refresh is certain to fail
        // without depending on a daemon that may be running on the machine.
        AgentEnablementStore enablement(ControlPlaneCore::ControlPlaneClient(
            folder.filePath(u"no-daemon.sock"_s), std::nullopt, std::chrono::seconds(2)));
        CreationController controller({
            .enablement = &enablement,
            .starterJournal = folder.filePath(u"macos/guided-starter-team.json"_s),
        });
        GuidedStarterDialog dialog(&controller);
        dialog.resize(600, 400);
        dialog.show();
        // Before the first refresh the agents are neither known nor failed, and the dialog has to
        // say that it is still checking instead of showing the warning.
        QVERIFY(dialog.findChild<QLabel *>(u"guided-starter-checking"_s)->isVisible());
        auto *unavailable = dialog.findChild<StatusBanner *>(u"guided-starter-unavailable"_s);
        QVERIFY(!unavailable->isVisible());
        enablement.refresh();
        // Two waits, because the store fails first and the open dialog follows its change
        // afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(enablement.loadFailed(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(unavailable->isVisible(), 2000);
        // The warning's symbol has a drawing: no empty gap before the text.
        QVERIFY(SharedIcon::contains(u"exclamationmark.circle"_s));
        QVERIFY(!dialog.findChild<GlassButton *>(u"guided-starter-submit"_s)->isEnabled() ||
                !controller.starter()->loaded());
        saveScreenshot(&dialog, u"guided-starter-agents-unavailable.png"_s);
        // The spy is set up before the click so that it sees the load begin. One load changes the
        // flag twice, on and off, so two signals show that the button really asked again;
        // loadFailed() alone was already true before the click.
        QSignalSpy asked(&enablement, &AgentEnablementStore::loadingChanged);
        QTest::mouseClick(unavailable->primaryButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(asked.size() >= 2 && !enablement.loading(), 5000);
        QVERIFY(enablement.loadFailed());
    }

    void menuEntriesOpenWithoutTheLastFailure_data()
    {
        QTest::addColumn<int>("entry"); // 0 team, 1 standalone agent, 2 plain terminal
        QTest::newRow("team") << 0;
        QTest::newRow("standalone agent") << 1;
        QTest::newRow("plain terminal") << 2;
    }

    /// A creation that failed after its dialog closed leaves no message for the next opening.
    void menuEntriesOpenWithoutTheLastFailure()
    {
        QFETCH(int, entry);
        QTemporaryDir folder;
        // No daemon listens on the socket, and the data home and the settings lie in the temporary
        // folder, so the failures asked for below leave the user's own crews and preferences
        // alone.
        CrewControlManager manager({
            .client = ControlPlaneCore::ControlPlaneClient(folder.filePath(u"none.sock"_s),
                                                           std::nullopt, std::chrono::seconds(1)),
            .dataHome = folder.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s)),
            .scope = [&] {
                CrewRosterScope scope;
                scope.dataHome = folder.path();
                return scope;
            },
        });
        CreationController controller({.manager = &manager});
        using Kind = CrewControlManager::SpawnState::Kind;
        // The three ways to create something keep separate states. The return type is written out
        // as a reference so that a call reads the manager's live state without copying it, which
        // matters as it is polled while waiting.
        const auto state = [&]() -> const CrewControlManager::SpawnState & {
            return entry == 0   ? manager.spawnState()
                   : entry == 1 ? manager.standaloneAgentSpawnState()
                                : manager.plainTerminalSpawnState();
        };
        const Dialog dialog = entry == 0   ? Dialog::Team
                              : entry == 1 ? Dialog::StandaloneAgent
                                           : Dialog::PlainTerminal;
        // The dialog has to be closed before the request starts, since the case under test is a
        // failure that arrives when nobody is looking at the form.
        controller.closeDialog(dialog);
        if (entry == 0)
            manager.createCrew(u" "_s, 1, u"sonnet"_s, std::nullopt, u"claude"_s, std::nullopt,
                               std::nullopt, std::nullopt);
        else if (entry == 1)
            manager.spawnStandaloneAgent(u"claude"_s, folder.path(), QString());
        else
            manager.spawnPlainTerminal(u"notes"_s);
        QTRY_COMPARE_WITH_TIMEOUT(state().kind, Kind::Failed, 5000);
        // The failure itself must not open the dialog again.
        QVERIFY(!controller.isDialogShown(dialog));
        if (entry == 0)
            controller.openTeamCreation();
        else if (entry == 1)
            controller.openStandaloneAgentCreation();
        else
            controller.openPlainTerminalCreation();
        // Checked without waiting: opening clears the old state in the same call, so the dialog is
        // not drawn even once with the stale message.
        QCOMPARE(state().kind, Kind::Idle);
        QVERIFY(controller.isDialogShown(dialog));
    }

    /// While a team is being started the starter's section takes no input, and takes it again
    /// once the start is over.
    void starterWaitsWhileATeamStarts()
    {
        QTemporaryDir folder;
        // A daemon that takes the request and does not answer: the start runs until it hangs up.
        QLocalServer daemon;
        QVERIFY(daemon.listen(folder.filePath(u"silent.sock"_s)));
        CrewControlManager manager({
            .client = ControlPlaneCore::ControlPlaneClient(daemon.fullServerName(), std::nullopt,
                                                           std::chrono::seconds(1)),
            .dataHome = folder.path(),
            .environment = {},
            .defaults = std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s)),
            .scope = [&] {
                CrewRosterScope scope;
                scope.dataHome = folder.path();
                return scope;
            },
        });
        CreationController controller({
            .manager = &manager,
            .starterJournal = folder.filePath(u"macos/guided-starter-team.json"_s),
        });
        controller.setGuidedStarterShown(true);
        GuidedStarterDialog dialog(&controller);
        dialog.resize(600, 400);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The journal is read in the background, and the section is only checked once that has
        // finished, so that loading is not mistaken for the block under test.
        QTRY_VERIFY_WITH_TIMEOUT(controller.starter()->loaded(), 5000);
        auto *project = dialog.findChild<QLineEdit *>(u"guided-starter-project"_s);
        QVERIFY(project);
        QVERIFY(dialog.isEnabled());
        manager.createCrew(u"shop"_s, 1, u"sonnet"_s, std::nullopt, u"claude"_s, std::nullopt,
                           std::nullopt, std::nullopt);
        // The state changes inside createCrew itself, before the event loop runs again, and the
        // dialog follows in the same moment. A second click that is already queued therefore meets
        // a disabled section.
        QCOMPARE(manager.spawnState().kind, CrewControlManager::SpawnState::Kind::Spawning);
        QVERIFY(!dialog.isEnabled());
        // The field may already hold a suggested project, so the check compares with what was
        // there and does not expect an empty text.
        const QString before = project->text();
        QTest::keyClicks(project, u"typed"_s);
        QCOMPARE(project->text(), before);
        saveScreenshot(&dialog, u"guided-starter-while-a-team-starts.png"_s);
        // The daemon hangs up: the start fails.
        QTRY_VERIFY_WITH_TIMEOUT(daemon.hasPendingConnections(), 5000);
        // The returned socket belongs to the server, which deletes it. Aborting closes the
        // connection without a reply, which the client sees as a failed request.
        daemon.nextPendingConnection()->abort();
        QTRY_VERIFY_WITH_TIMEOUT(manager.spawnState().kind !=
                                     CrewControlManager::SpawnState::Kind::Spawning,
                                 10000);
        // The block is tied to the start being under way and not to its success, so a failure has
        // to give the section back too.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isEnabled(), 2000);
    }

    /// The forms edit the page's state: what the page holds stays, the controller's starting
    /// choices are written into it, and the forms' changes land there.
    void formStateIsThePagesState()
    {
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        // Written before the controller exists, because the controller reads the remembered kind
        // while it is being constructed: the page is checked directly after that, with no call in
        // between.
        defaults->setValue(u"crewCreate.lastManagerKind"_s, u"opencode"_s);
        // "/elsewhere" is there to be replaced. It shows that the controller's own home path,
        // /home/ada, ends up as the standalone agent's folder, while fields it has no starting
        // choice for, such as the project, are left alone.
        AgentsPageState page = AgentsPageState::initial(nullptr, u"/elsewhere"_s);
        page.project = u"kept"_s;
        page.searchText = u"needle"_s;
        CreationController controller(
            {.defaults = defaults, .homePath = u"/home/ada"_s, .state = &page});
        // Compares addresses, not contents: the controller must work on the page's object itself,
        // as edits to a copy would not reach the page.
        QCOMPARE(&controller.state(), &page);
        QCOMPARE(page.project, u"kept"_s);
        QCOMPARE(page.managerAgentKind, TerminalViewerCore::PaneAgentKind::OpenCode);
        QCOMPARE(page.standaloneAgentRoot, u"/home/ada"_s);
        controller.setFirstTask(u"ship it"_s);
        controller.setWorkerCount(5);
        controller.setManagerIncluded(false);
        QCOMPARE(page.firstTask, u"ship it"_s);
        QCOMPARE(page.workerCount, 5);
        QCOMPARE(page.creationShape, AgentsPageState::TeamCreationShape::Managerless);
        // Opening the team form starts with a manager again, whatever shape the last visit left
        // behind. The search text belongs to another part of the page and must survive this.
        controller.openTeamCreation();
        QCOMPARE(page.creationShape, AgentsPageState::TeamCreationShape::Ordinary);
        QCOMPARE(page.searchText, u"needle"_s);
    }

    void shapeToggleFitsItsText_data()
    {
        QTest::addColumn<AppLanguage>("language");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("text");
        QTest::newRow("English team") << AppLanguage::English << false << u"Agent Team"_s;
        QTest::newRow("English group") << AppLanguage::English << true << u"Agent Group"_s;
        QTest::newRow("Chinese team") << AppLanguage::ChineseSimplified << false << u"Agent 团队"_s;
        QTest::newRow("Chinese group") << AppLanguage::ChineseSimplified << true << u"Agent 分组"_s;
        // The shape's name has no German wording here and shows the English one, so the reserved
        // width has to follow the text really shown.
        QTest::newRow("German group") << AppLanguage::German << true << u"Agent Group"_s;
    }

    /// The shape's text beside the manager switch is never cut, in any language: it reserves
    /// the width of either text before the switch is used.
    void shapeToggleFitsItsText()
    {
        QFETCH(AppLanguage, language);
        QFETCH(bool, group);
        QFETCH(QString, text);
        LanguageManager &languages = LanguageManager::shared();
        const AppLanguage before = languages.selectedLanguage();
        // The language manager is shared by the whole process. The guard restores it on any way
        // out, including the early return of a failed check, so later tests do not run in the
        // wrong language.
        const auto restore = qScopeGuard([&] { languages.setSelectedLanguage(before); });
        // Set before the dialog is built, so its labels start out in the language of the row.
        languages.setSelectedLanguage(language);
        CreationController controller({});
        QWidget host;
        host.resize(700, 700);
        auto *dialog = new TeamCreationDialog(&controller, &host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        auto *shape = dialog->findChild<QLabel *>(u"create-team-shape"_s);
        auto *manager = dialog->findChild<QCheckBox *>(u"create-team-manager"_s);
        QVERIFY(shape && manager);
        QTRY_VERIFY_WITH_TIMEOUT(shape->width() > 0, 2000);
        // The form starts with the manager switched on, which is the team shape. One click
        // switches it off and turns the label into the group text.
        if (group)
            QTest::mouseClick(manager, Qt::LeftButton);
        QCOMPARE(shape->text(), text);
        // The width is worked out from the label's own font, so the check holds on systems with
        // other fonts. No events are handled between the click and the next check, so the width
        // seen there is the one reserved earlier.
        const int needed = shape->fontMetrics().horizontalAdvance(text);
        // Already wide enough before the layout runs again, and after it.
        QVERIFY2(shape->width() >= needed, qPrintable(u"%1 < %2"_s.arg(shape->width()).arg(needed)));
        QVERIFY(shape->sizeHint().width() >= needed);
        // Delivers the pending layout requests right now. The second check then shows that a fresh
        // layout does not shrink the label below its text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTRY_VERIFY_WITH_TIMEOUT(shape->width() >= needed, 2000);
        QVERIFY(manager->geometry().left() >= shape->geometry().right());
        saveScreenshot(dialog, u"create-team-shape-%1-%2.png"_s.arg(AppLanguages::rawValue(language),
                                                                   group ? u"group"_s : u"team"_s));
    }

    /// On another machine the team form's kinds stay among those its daemon runs.
    void remoteFormKindsAreOnesTheMachineRuns_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("worker");
        QTest::addColumn<QStringList>("runnable");
        QTest::addColumn<QString>("manager");
        QTest::addColumn<QString>("managerModel");
        QTest::addColumn<QString>("workerAfter");
        const QStringList ours{u"claude"_s, u"codex"_s, u"gemini"_s, u"opencode"_s};
        // With nothing remembered or picked the form starts on "agy" for the manager and "claude"
        // for the worker. The machine runs claude but not agy, so the manager alone is replaced.
        QTest::newRow("untouched default not run") << QString() << QString() << QString() << ours
                                                   << u"codex"_s << u"default"_s << u"claude"_s;
        QTest::newRow("remembered kind it runs") << u"opencode"_s << QString() << QString()
                                                 << ours << u"opencode"_s << u"default"_s
                                                 << u"claude"_s;
        // The replacement is codex although claude comes first in the machine's list, so the order
        // of that list does not decide.
        QTest::newRow("remembered kind it does not run")
            << u"agy"_s << QString() << QString() << ours << u"codex"_s << u"default"_s
            << u"claude"_s;
        // The model goes with the kind: a claude manager has "sonnet", the others in these rows
        // have "default". When a kind is replaced, its model must be replaced with it.
        QTest::newRow("picked kind it runs stays") << QString() << u"claude"_s << QString()
                                                   << ours << u"claude"_s << u"sonnet"_s
                                                   << u"claude"_s;
        QTest::newRow("picked kind it does not run")
            << QString() << u"agy"_s << QString() << ours << u"codex"_s << u"default"_s
            << u"claude"_s;
        // The worker follows the same rule on its own: qwen is not run there and becomes codex,
        // while the manager is settled separately.
        QTest::newRow("worker kind it does not run")
            << QString() << QString() << u"qwen"_s << ours << u"codex"_s << u"default"_s
            << u"codex"_s;
        QTest::newRow("only opencode") << QString() << QString() << QString()
                                       << QStringList{u"opencode"_s} << u"opencode"_s
                                       << u"default"_s << u"opencode"_s;
        // The machine runs gemini, but the form does not offer it as a choice, and the same goes
        // for shell. With no kind in common there is nothing to change to, so the form keeps what
        // it had.
        QTest::newRow("runs no offered kind: unchanged")
            << QString() << QString() << QString() << QStringList{u"gemini"_s, u"shell"_s} << u"agy"_s
            << u"default"_s << u"claude"_s;
    }

    void remoteFormKindsAreOnesTheMachineRuns()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, picked);
        QFETCH(QString, worker);
        QFETCH(QStringList, runnable);
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        if (!remembered.isEmpty())
            defaults->setValue(u"crewCreate.lastManagerKind"_s, remembered);
        ActiveMachineStore machine;
        machine.setTarget(MachineTarget::remote(7, u"Studio"_s));
        CreationController controller({.machine = &machine, .defaults = defaults});
        // The optional is dereferenced without a check, so a name used in a row has to be one that
        // paneAgentKindFromRaw knows.
        const auto kindOf = [](const QString &raw) {
            return *TerminalViewerCore::paneAgentKindFromRaw(raw);
        };
        if (!picked.isEmpty())
            controller.pickManagerKind(kindOf(picked));
        if (!worker.isEmpty())
            controller.selectCreationAgentKind(kindOf(worker));
        // The machine's list is applied after the picks, as it would be when the daemon answers
        // while the form is already in use. The order is what puts the picked kinds to the test.
        controller.useTargetAgentKinds(runnable);
        // QTEST compares with the named column of the current row, which is why these columns have
        // no QFETCH above.
        QTEST(TerminalViewerCore::rawValue(controller.state().managerAgentKind), "manager");
        QTEST(controller.state().managerModel, "managerModel");
        QTEST(TerminalViewerCore::rawValue(controller.state().agentKind), "workerAfter");
        // A replaced kind must not leave the previous kind's model behind, where it would look
        // like one typed in by hand.
        QCOMPARE(controller.managerModelIsCustom(), false);
    }

    // The standalone dialog starts from the same remembered key as the team form's manager, so a
    // kind last used for a manager is also suggested here.
    void remoteStandaloneKindIsOneTheMachineRuns_data()
    {
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QStringList>("runnable");
        QTest::addColumn<QString>("kind");
        const QStringList ours{u"claude"_s, u"codex"_s, u"gemini"_s, u"opencode"_s};
        QTest::newRow("untouched default not run") << QString() << QString() << ours << u"codex"_s;
        QTest::newRow("remembered kind it runs") << u"opencode"_s << QString() << ours
                                                 << u"opencode"_s;
        QTest::newRow("remembered kind it does not run") << u"agy"_s << QString() << ours
                                                         << u"codex"_s;
        QTest::newRow("picked kind it runs stays") << QString() << u"claude"_s << ours
                                                   << u"claude"_s;
        QTest::newRow("picked kind it does not run") << QString() << u"pi"_s << ours << u"codex"_s;
        QTest::newRow("runs no offered kind: unchanged")
            << QString() << QString() << QStringList{u"gemini"_s, u"shell"_s} << u"agy"_s;
    }

    /// On another machine the standalone dialog opens on a kind that machine runs, by the team
    /// form's rule.
    void remoteStandaloneKindIsOneTheMachineRuns()
    {
        QFETCH(QString, remembered);
        QFETCH(QString, picked);
        QFETCH(QStringList, runnable);
        QTemporaryDir folder;
        auto defaults =
            std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"d.ini"_s));
        if (!remembered.isEmpty())
            defaults->setValue(u"crewCreate.lastManagerKind"_s, remembered);
        ActiveMachineStore machine;
        machine.setTarget(MachineTarget::remote(7, u"Studio"_s));
        CreationController controller({.machine = &machine, .defaults = defaults});
        // Opened before the pick, because opening starts the choice afresh and would drop a kind
        // set earlier.
        controller.openStandaloneAgentCreation();
        if (!picked.isEmpty())
            controller.setStandaloneAgentKind(*TerminalViewerCore::paneAgentKindFromRaw(picked));
        controller.useTargetAgentKinds(runnable);
        QTEST(TerminalViewerCore::rawValue(controller.state().standaloneAgentKind), "kind");
        // Opened again, a kind picked last time is no longer the user's choice.
        if (!picked.isEmpty() && runnable.contains(picked)) {
            // Of the rows above, the one that picks claude gets here. Nothing is remembered in it,
            // so the second opening behaves like the untouched row and ends at codex, although the
            // machine still runs claude.
            controller.closeDialog(CreationController::Dialog::StandaloneAgent);
            controller.openStandaloneAgentCreation();
            controller.useTargetAgentKinds(runnable);
            QCOMPARE(TerminalViewerCore::rawValue(controller.state().standaloneAgentKind),
                     u"codex"_s);
        }
    }

    // A daemon announces a kind with a flag named "agent." plus the kind. No such flag gives an
    // empty optional and not an empty list, so "did not say" stays different from "runs none".
    void announcedAgentKindsComeFromTheAgentFlags_data()
    {
        using Flags = CapabilityFlags;
        QTest::addColumn<Flags>("flags");
        QTest::addColumn<std::optional<QStringList>>("kinds");
        QTest::newRow("no capabilities") << Flags() << std::optional<QStringList>();
        QTest::newRow("none announced")
            << Flags(std::map<QString, bool>{{u"panes"_s, true}}) << std::optional<QStringList>();
        // gemini is dropped because its flag is off, "agent." because no name follows, and
        // "terminal" because it lacks the prefix. The map is ordered by key, so claude comes
        // before codex in the result whatever the order written here.
        QTest::newRow("flags on and off")
            << Flags(std::map<QString, bool>{{u"agent.codex"_s, true},
                                             {u"agent.claude"_s, true},
                                             {u"agent.gemini"_s, false},
                                             {u"agent."_s, true},
                                             {u"terminal"_s, true}})
            << std::optional<QStringList>(QStringList{u"claude"_s, u"codex"_s});
    }

    void announcedAgentKindsComeFromTheAgentFlags()
    {
        using Flags = CapabilityFlags;
        // The short alias is needed here too, as QFETCH is a macro and would split the map's type
        // at its comma.
        QFETCH(Flags, flags);
        QTEST(CrewControlManager::announcedAgentKinds(flags), "kinds");
    }

    // Holds the check open with a signal, so the gate can be looked at while a request is under
    // way. Afterwards the same gate is pointed at a remote machine.
    void gateDropsARequestWhileOneRunsAndPassesRemoteMachines()
    {
        MachineTarget machine = MachineTarget::thisMac();
        int asked = 0;
        CreationReadinessGate gate({
            .check = [&](QStringList) -> QCoro::Task<ControlPlaneCore::ControlResult<
                                              CreationReadinessGate::Availabilities>> {
                ++asked;
                // The coroutine stops here until the signal is emitted. It runs up to this point
                // inside validate(), so it is already listening when the test emits; an emission
                // before that would be lost and the test would time out.
                co_await qCoro(this, &CreationWidgetsTest::daemonAnswers);
                co_return ControlPlaneCore::ControlResult<CreationReadinessGate::Availabilities>(
                    std::unexpected(ControlPlaneCore::ControlError{}));
            },
            .machine = [&] { return machine; },
        });
        int ran = 0;
        gate.validate({u"claude"_s}, [&] { ++ran; });
        QVERIFY(gate.validating());
        // Dropped, not queued: neither the question count nor the run count goes up for it, even
        // after the first request has ended.
        gate.validate({u"claude"_s}, [&] { ++ran; });
        // The check now resumes and returns an error in place of a list. With no answer about the
        // agent the gate refuses, so the continuation does not run.
        emit daemonAnswers();
        QTRY_VERIFY_WITH_TIMEOUT(!gate.validating(), 2000);
        QCOMPARE(asked, 1);
        QCOMPARE(ran, 0);
        QVERIFY(gate.failed()); // an unreachable daemon refuses

        // The gate asks its callback for the machine on each request, so changing the variable is
        // enough to redirect it.
        machine = MachineTarget::remote(3, u"B"_s);
        gate.validate({u"claude"_s}, [&] { ++ran; });
        // For a remote machine the continuation runs inside validate() itself, with no question
        // asked, so no waiting is needed. The failure left by the previous request is cleared as
        // well.
        QCOMPARE(ran, 1);
        QCOMPARE(asked, 1);
        QVERIFY(!gate.failed());
        QVERIFY(!gate.validating());
    }
};

// Supplies main() with a QApplication, which the widgets need. As the class with Q_OBJECT is
// defined in a .cpp, its moc output has to be included after it; without that the signal and the
// list of test slots would be missing when linking.
QTEST_MAIN(CreationWidgetsTest)
#include "CreationWidgetsTest.moc"
