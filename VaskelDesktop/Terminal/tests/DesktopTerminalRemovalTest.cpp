/*
 * Tests the removal of one terminal pane, both as a bare state object and through the sheet that
 * shows it. A scripted loader and deletion stand in for the daemon and count their calls. The
 * removal first loads the pane list and checks its target; a confirm loads the list again and
 * deletes if the target still passes. Refusals and failures end the attempt, and their text
 * appears on the sheet. The sheet borrows the removal, which can outlive it, so work in progress
 * continues after the sheet is gone.
 */
#include "Terminal/DesktopTerminalRemoval.h"

#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"

#include <ControlPlaneCore/ResumeOnce.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using ControlPlaneCore::PaneEntry;
using Panes = QList<PaneEntry>;
using Loaded = std::expected<Panes, QString>;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Does nothing unless the environment variable names a folder, so ordinary runs leave no files
// behind. A failed QVERIFY in here marks the test as failed but returns from this helper alone;
// the calling test goes on.
void saveScreenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(QDir(folder).filePath(name + u".png"_s)));
}

// Window kind, role and crew id are optional because the check treats a missing kind differently
// from a known one, and the rows below need both.
PaneEntry pane(const QString &id, const QString &window, std::optional<QString> kind,
               std::optional<QString> role = std::nullopt,
               std::optional<QString> crew = std::nullopt)
{
    PaneEntry entry;
    entry.paneId = id;
    entry.windowId = window;
    entry.windowKind = std::move(kind);
    entry.role = std::move(role);
    entry.crewId = std::move(crew);
    return entry;
}

// The expected text comes from the same lookup as the shown one, so the comparisons hold in
// whatever language is active.
QString changed()
{
    return LanguageManager::localized("terminal.remove.changed");
}

QString crewRefused()
{
    return LanguageManager::localized("terminal.remove.crewRefused");
}

/// A pane list and a deletion the test scripts: each load answers the next list, or the last
/// one again; loads may be held until released.
struct Script
{
    // Must hold at least one entry before the first load, because the loader's index is clamped to
    // the last one.
    QList<Loaded> answers;
    int loads = 0;
    int deletes = 0;
    int applied = 0;
    // Success by default; the text is what the sheet's result line shows after the deletion.
    std::expected<QString, QString> deletion = u"Removed."_s;
    // While null, loads answer without waiting. A test that sets it keeps loads suspended until it
    // calls resume.
    std::shared_ptr<ControlPlaneCore::ResumeOnce<bool>> hold;

    // The target is always pane %5; an empty window accepts the pane in whichever window it is.
    // The three callbacks capture this script by pointer, so it must stay in place and outlive the
    // removal, which is why the tests declare it first.
    std::unique_ptr<DesktopTerminalRemoval> removal(std::optional<QString> window = u"@1"_s)
    {
        return std::make_unique<DesktopTerminalRemoval>(
            u"%5"_s, std::move(window), u"shell · %5"_s,
            [this]() -> QCoro::Task<Loaded> {
                // With one answer, loads 0 and 1 both read index 0; with two, a third load would
                // read index 1 again. The answer is copied before the wait, so changing the list
                // meanwhile does not affect a load already held.
                const Loaded answer = answers.at(std::min<qsizetype>(loads, answers.size() - 1));
                ++loads;
                // The local copy keeps the gate alive during the wait, even if the test puts
                // another one in its place.
                if (const auto gate = hold)
                    co_await gate->wait();
                co_return answer;
            },
            [this]() -> QCoro::Task<std::expected<QString, QString>> {
                ++deletes;
                co_return deletion;
            },
            [this] { ++applied; });
    }
};

// Runs the event loop until the removal is idle and gives false after five seconds. It returns at
// once when nothing is running, so the work has to be started before it is called.
bool settle(const DesktopTerminalRemoval &removal)
{
    return QTest::qWaitFor([&] { return !removal.busy(); }, 5000);
}

} // namespace

class DesktopTerminalRemovalTest : public QObject
{
    Q_OBJECT

private slots:
    void theTargetIsCheckedAgainstAFreshList_data()
    {
        QTest::addColumn<Loaded>("loaded");
        QTest::addColumn<std::optional<QString>>("window");
        QTest::addColumn<QString>("refusal"); // empty: the check passes

        const std::optional<QString> at1 = u"@1"_s;
        // An empty crew id counts as none, so the pane may be removed.
        QTest::newRow("plain terminal, empty crew id")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"terminal"_s, {}, u""_s)}) << at1 << QString();
        // A crew id is enough for a refusal, even in an ordinary terminal window.
        QTest::newRow("crew id") << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"terminal"_s, {}, u"c1"_s)})
                                 << at1 << crewRefused();
        QTest::newRow("crew window without crew id")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"crew"_s)}) << at1 << crewRefused();
        // In a group the role decides: a coworker is refused, while the next two rows pass with no
        // role or with another one.
        QTest::newRow("coworker in a group")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"group"_s, u"coworker"_s)}) << at1
            << crewRefused();
        QTest::newRow("group without role")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"group"_s)}) << at1 << QString();
        QTest::newRow("group, other role")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"group"_s, u"observer"_s)}) << at1 << QString();
        // A missing kind is not taken for a plain terminal; like an unfamiliar kind, it gives the
        // "changed" text.
        QTest::newRow("no window kind") << Loaded(Panes{pane(u"%5"_s, u"@1"_s, std::nullopt)})
                                        << at1 << changed();
        QTest::newRow("other window kind")
            << Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"solo"_s)}) << at1 << changed();
        // The pane sits in @9, which passes because no window was asked for; the next row has the
        // same list but asks for @1 and is refused.
        QTest::newRow("any window accepted")
            << Loaded(Panes{pane(u"%5"_s, u"@9"_s, u"terminal"_s)}) << std::optional<QString>()
            << QString();
        QTest::newRow("moved") << Loaded(Panes{pane(u"%5"_s, u"@9"_s, u"terminal"_s)}) << at1
                               << changed();
        // Both refusals would fit here. Expecting "changed" pins the order: the window is compared
        // before crew membership.
        QTest::newRow("crew member that moved")
            << Loaded(Panes{pane(u"%5"_s, u"@9"_s, u"crew"_s, u"worker"_s, u"c1"_s)}) << at1
            << changed();
        QTest::newRow("gone") << Loaded(Panes{pane(u"%6"_s, u"@1"_s, u"terminal"_s)}) << at1
                              << changed();
        QTest::newRow("empty list") << Loaded(Panes{}) << at1 << changed();
        // The loader's own message is passed through unchanged instead of being replaced by one of
        // the localized texts.
        QTest::newRow("loader failure") << Loaded(std::unexpected(u"socket gone"_s)) << at1
                                        << u"socket gone"_s;
    }

    void theTargetIsCheckedAgainstAFreshList()
    {
        QFETCH(Loaded, loaded);
        QFETCH(std::optional<QString>, window);
        QFETCH(QString, refusal);
        Script script;
        script.answers = {loaded};
        auto removal = script.removal(window);
        // Without a sheet the first check has to be started by hand.
        removal->prepare();
        QVERIFY(settle(*removal));
        QCOMPARE(removal->ready(), refusal.isEmpty());
        QCOMPARE(removal->error(), refusal.isEmpty() ? std::optional<QString>() : refusal);
        // A refusal never deletes, and the removal cannot be confirmed.
        removal->confirm();
        QVERIFY(settle(*removal));
        // In passing rows the second load gets the same list again, so the confirm goes through to
        // exactly one deletion.
        QCOMPARE(script.deletes, refusal.isEmpty() ? 1 : 0);
    }

    void theSheetConfirmsOnceAndShowsTheResult()
    {
        Script script;
        script.answers = {Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"terminal"_s)})};
        auto removal = script.removal();
        // The sheet is a child of this host, which is declared after the removal. It is therefore
        // destroyed before the removal it points to.
        QWidget host;
        int dismissed = 0;
        auto *sheet = new DesktopTerminalRemovalSheet(removal.get(), [&] { ++dismissed; }, &host);
        sheet->adjustSize();
        host.resize(sheet->size());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // No call to prepare precedes this: opening the sheet starts the check, and the button
        // becomes usable when the check passes.
        QTRY_VERIFY(sheet->confirmButton()->isEnabled());
        QCOMPARE(sheet->findChild<QLabel *>(u"terminal-removal-target"_s)->text(), u"shell · %5"_s);
        saveScreenshot(sheet, u"terminal-removal-ready"_s);

        // Two presses delete once.
        QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        // The first press may already have led to the end of the deletion, after which there is no
        // confirm button and the accessor gives null.
        if (sheet->confirmButton())
            QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QTRY_VERIFY(removal->applied());
        QVERIFY(settle(*removal));
        QCOMPARE(script.deletes, 1);
        QCOMPARE(script.applied, 1);
        // One load when the sheet opened and one on confirm, so the second press started neither a
        // load nor a deletion.
        QCOMPARE(script.loads, 2);
        QVERIFY(!sheet->confirmButton());
        QVERIFY(sheet->resultLine()->isVisibleTo(sheet));
        QCOMPARE(sheet->resultLine()->text(), u"Removed."_s);
        QCOMPARE(sheet->secondaryButton()->text(), LanguageManager::localized("terminal.remove.done"));
        // Confirming directly on the object gets past the missing button; the removal itself must
        // also refuse to delete again.
        removal->confirm();
        QVERIFY(settle(*removal));
        QCOMPARE(script.deletes, 1);
        sheet->adjustSize();
        host.resize(sheet->size());
        saveScreenshot(sheet, u"terminal-removal-applied"_s);

        QTest::mouseClick(sheet->secondaryButton(), Qt::LeftButton);
        // The same button that offered to cancel now closes the sheet through the callback.
        QCOMPARE(dismissed, 1);
    }

    void failuresShowTheirOwnTextAndNeverEnableConfirm_data()
    {
        QTest::addColumn<QList<Loaded>>("answers");
        QTest::addColumn<bool>("deletionFails");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("deletes");
        const Loaded good(Panes{pane(u"%5"_s, u"@1"_s, u"terminal"_s)});
        QTest::newRow("loader") << QList<Loaded>{Loaded(std::unexpected(u"daemon not running"_s))}
                                << false << u"daemon not running"_s << 0;
        // The first list passes and enables the button, but the load made on confirm finds the
        // pane in @2 instead of @1, so nothing is deleted.
        QTest::newRow("changed before confirm")
            << QList<Loaded>{good, Loaded(Panes{pane(u"%5"_s, u"@2"_s, u"terminal"_s)})} << false
            << changed() << 0;
        // The single list serves both loads, so the deletion is reached, counted once, and fails
        // with its own text.
        QTest::newRow("deletion") << QList<Loaded>{good} << true << u"no pane %5"_s << 1;
    }

    void failuresShowTheirOwnTextAndNeverEnableConfirm()
    {
        QFETCH(QList<Loaded>, answers);
        QFETCH(bool, deletionFails);
        QFETCH(QString, text);
        QFETCH(int, deletes);
        Script script;
        script.answers = answers;
        if (deletionFails)
            script.deletion = std::unexpected(u"no pane %5"_s);
        auto removal = script.removal();
        QWidget host;
        auto *sheet = new DesktopTerminalRemovalSheet(removal.get(), [] {}, &host);
        sheet->adjustSize();
        host.resize(sheet->size());
        host.show();
        QVERIFY(settle(*removal));
        // In the loader row the removal does not become ready, so there is nothing to press; the
        // other two rows fail after this click.
        if (removal->ready())
            QTest::mouseClick(sheet->confirmButton(), Qt::LeftButton);
        QVERIFY(settle(*removal));
        QTRY_COMPARE(sheet->errorLine()->text(), text);
        QVERIFY(sheet->errorLine()->isVisibleTo(sheet));
        QVERIFY(!removal->applied());
        QVERIFY(!sheet->confirmButton()->isEnabled());
        QCOMPARE(script.deletes, deletes);
        // The callback for an applied removal must stay silent, even when the deletion was
        // attempted and failed.
        QCOMPARE(script.applied, 0);
        // No second attempt with the same removal.
        removal->confirm();
        QVERIFY(settle(*removal));
        QCOMPARE(script.deletes, deletes);
        // After a failure the sheet can still be left.
        QVERIFY(sheet->secondaryButton()->isEnabled());
        sheet->adjustSize();
        host.resize(sheet->size());
        saveScreenshot(sheet, u"terminal-removal-error-"_s + QTest::currentDataTag());
    }

    void leavingWhileBusyCancelsNothing()
    {
        Script script;
        script.answers = {Loaded(Panes{pane(u"%5"_s, u"@1"_s, u"terminal"_s)})};
        // Set before the sheet opens, so that its very first check is held.
        script.hold = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
        auto removal = script.removal();
        {
            // The inner scope destroys the host and its sheet while the load is still waiting; the
            // removal lives on outside it.
            QWidget host;
            auto *sheet = new DesktopTerminalRemovalSheet(removal.get(), [] {}, &host);
            host.show();
            QVERIFY(removal->busy());
            // Cancel is disabled while checking, and a cancel then changes nothing.
            QVERIFY(!sheet->secondaryButton()->isEnabled());
            saveScreenshot(sheet, u"terminal-removal-checking"_s);
            removal->cancel();
        }
        // The load finishes after the sheet is gone. The removal ending up ready and not cancelled
        // shows that neither the early cancel nor the lost sheet had an effect.
        script.hold->resume(true);
        QVERIFY(settle(*removal));
        QVERIFY(removal->ready());
        QVERIFY(!removal->cancelled());

        // The deletion too finishes and reports, whatever is asked meanwhile.
        script.hold = std::make_shared<ControlPlaneCore::ResumeOnce<bool>>();
        // Confirm loads the list again, so the new gate stops it before the deletion. The cancel
        // and prepare that follow reach a busy removal and must both be ignored.
        removal->confirm();
        QVERIFY(removal->busy());
        removal->cancel();
        removal->prepare();
        script.hold->resume(true);
        QVERIFY(settle(*removal));
        QVERIFY(removal->applied());
        QCOMPARE(script.deletes, 1);
        QVERIFY(!removal->cancelled());

        // Left before confirming: cancelled, and a confirm then does nothing.
        Script other;
        other.answers = script.answers;
        // This script has no gate, so its loads are not held and the removal can be cancelled
        // while idle.
        auto left = other.removal();
        left->prepare();
        QVERIFY(settle(*left));
        left->cancel();
        QVERIFY(left->cancelled() && !left->ready());
        left->confirm();
        // Cancelled is final: one load and no deletion below show that neither the confirm nor
        // this prepare started anything.
        left->prepare();
        QVERIFY(settle(*left));
        QCOMPARE(other.deletes, 0);
        QCOMPARE(other.loads, 1);
    }
};

// Widgets need a full QApplication, unlike the delivery test, which does without a display.
QTEST_MAIN(DesktopTerminalRemovalTest)
#include "DesktopTerminalRemovalTest.moc"
