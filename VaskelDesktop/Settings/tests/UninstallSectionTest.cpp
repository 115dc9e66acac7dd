/*
 * Checks the uninstall section of the settings in two layers. The first tests map a manager state
 * to the presentation that says what to show, with no widgets involved. The others build the real
 * widget over a manager with a scripted tool, click its buttons and compare the visible texts, the
 * manager's state and the recorded tool calls. Widgets are looked up by object name, so those
 * names are part of what is tested.
 */
#include "Settings/UninstallSection.h"

#include "Settings/SettingsToggleRow.h"
#include "Settings/UninstallManager.h"
#include "Settings/UninstallSectionPresentation.h"
#include "SharedUI/LanguageManager.h"

#include "UninstallTestSupport.h"

#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;
using UninstallTestSupport::ScriptedTool;
using VaskelDesktop::UninstallManager;
using VaskelDesktop::UninstallSection;
using VaskelDesktop::UninstallSectionPresentation;

using Block = UninstallSectionPresentation::Block;
using Kind = UninstallManager::State::Kind;
using State = UninstallManager::State;

// Lets a whole state be a table column in blocks_data.
Q_DECLARE_METATYPE(UninstallManager::State)

namespace {

constexpr int kTimeoutMs = 3000;

// The two grants differ in their address: the first parses as a URL and the second does not. The
// retained entry has a reason and the removed one has none, which covers both forms of an entry.
const QString kPlanJson = uR"({"planId":"p1","removeLocalData":false,"notice":"n",
         "manualTCC":[{"id":"ax","title":"Accessibility","detail":"d",
                       "settingsURL":"x-apple.systempreferences:privacy"},
                      {"id":"bad","title":"Broken","detail":"d","settingsURL":"not a url"}],
         "willRemove":[{"key":"bin","target":"folder","locator":"/h/bin","title":"Programs"}],
         "retained":[{"key":"unit","target":"unit","locator":"/h/u","title":"Unit",
                      "reason":"modified"}]})"_s;
// All lists are empty and local data is selected, which gives the other notice and the None
// placeholder.
const QString kEmptyPlanJson =
    uR"({"planId":"p0","removeLocalData":true,"notice":"n","manualTCC":[],
         "willRemove":[],"retained":[]})"_s;

// The decode result is dereferenced unchecked, so a document passed here must be a readable plan.
UninstallManager::Plan plan(const QString &json = kPlanJson)
{
    return *UninstallManager::Plan::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
}

// Not fully clean, in line with executionJson, because the plan retains an entry.
UninstallManager::Execution execution()
{
    return {plan(), false, u"Removed 1 item; 1 retained."_s};
}

QString executionJson()
{
    return u"{\"plan\":"_s + kPlanJson +
           u",\"fullyClean\":false,\"completion\":\"Removed 1 item; 1 retained.\"}"_s;
}

// The member order is an ownership rule: the section refers to the manager, whose runner points to
// the tool. Members are destroyed in reverse, so each goes before what it relies on.
struct Card
{
    ScriptedTool tool;
    UninstallManager manager{tool.runner()};
    UninstallSection section{VaskelDesktop::LanguageManager::shared(), manager};

    Card()
    {
        // The section gets a size and is shown so that its children are laid out before the
        // simulated clicks reach them.
        section.resize(480, 640);
        section.show();
    }

    // Returns null when no such button exists, which the tests use to check whether a block is
    // shown.
    QPushButton *button(const QString &name) const
    {
        return section.findChild<QPushButton *>(name);
    }
    QStringList buttons() const
    {
        QStringList names;
        for (const QPushButton *button : section.findChildren<QPushButton *>())
            names << button->objectName();
        return names;
    }
    // A missing label and an empty one both give an empty string, so compare the result with text
    // that is not empty.
    QString labelText(const QString &name) const
    {
        const auto *label = section.findChild<QLabel *>(name);
        return label ? label->text() : QString();
    }
    // Compares the full text of each label, so part of a longer text does not count as a match.
    bool hasText(const QString &text) const
    {
        for (const QLabel *label : section.findChildren<QLabel *>()) {
            if (label->text() == text)
                return true;
        }
        return false;
    }
    // Clicks at a fixed point near the top left corner of the row; a disabled row ignores the
    // click.
    void clickToggle() const
    {
        QTest::mouseClick(section.toggleRow(), Qt::LeftButton, {}, QPoint(10, 10));
    }
    bool settled() const { return UninstallTestSupport::settle(manager, kTimeoutMs); }
};

} // namespace

class UninstallSectionTest : public QObject
{
    Q_OBJECT

private slots:
    // The toggle is usable just in idle and preview, where neither a run nor its result depends on
    // the choice any more.
    void blocks_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<Block>("block");
        QTest::addColumn<bool>("toggleEnabled");
        QTest::newRow("idle") << State::idle() << Block::PreviewButton << true;
        QTest::newRow("previewing") << State::previewing() << Block::Progress << false;
        QTest::newRow("preview") << State::preview(plan()) << Block::Plan << true;
        QTest::newRow("executing") << State::executing(plan()) << Block::Progress << false;
        QTest::newRow("completed") << State::completed(execution()) << Block::Completed << false;
        QTest::newRow("failed") << State::failed(u"x"_s, plan()) << Block::Failed << false;
    }

    void blocks()
    {
        QFETCH(State, state);
        QFETCH(Block, block);
        QFETCH(bool, toggleEnabled);
        const UninstallSectionPresentation shown = UninstallSectionPresentation::of(state);
        QCOMPARE(shown.block, block);
        QCOMPARE(shown.toggleEnabled, toggleEnabled);
    }

    void planShowsEntriesGrantsAndNotice()
    {
        const UninstallSectionPresentation shown =
            UninstallSectionPresentation::of(State::preview(plan()));
        // The third field joins target and locator: folder and /h/bin become "folder /h/bin".
        QCOMPARE(shown.willRemove,
                 (QList<UninstallSectionPresentation::Entry>{
                     {u"bin"_s, u"Programs"_s, u"folder /h/bin"_s, std::nullopt}}));
        QCOMPARE(shown.retained, (QList<UninstallSectionPresentation::Entry>{
                                     {u"unit"_s, u"Unit"_s, u"unit /h/u"_s, u"modified"_s}}));
        QCOMPARE(shown.grants.size(), 2);
        QCOMPARE(shown.grants.at(0).url, QUrl(u"x-apple.systempreferences:privacy"_s));
        // A grant whose address does not parse stays in the list without a URL, so its title is
        // not lost.
        QCOMPARE(shown.grants.at(1).url, std::nullopt);
        // This sentence follows from removeLocalData; the plan's own notice is just "n" here.
        QCOMPARE(shown.localDataNotice,
                 u"Local pairing, tokens, messages, and logs will be retained."_s);

        const UninstallSectionPresentation empty =
            UninstallSectionPresentation::of(State::preview(plan(kEmptyPlanJson)));
        QVERIFY(empty.willRemove.isEmpty() && empty.retained.isEmpty() && empty.grants.isEmpty());
        QCOMPARE(empty.localDataNotice,
                 u"Local data is selected for removal. Your remote account is not deleted."_s);
    }

    // The two states differ, since one carries a plan, but the user sees the same block and
    // message for both.
    void failuresLookTheSame()
    {
        const auto dryRun = UninstallSectionPresentation::of(State::failed(u"broke"_s, {}));
        const auto run = UninstallSectionPresentation::of(State::failed(u"broke"_s, plan()));
        QCOMPARE(dryRun, run);
        QCOMPARE(run.failureMessage, u"broke"_s);
        QCOMPARE(UninstallSectionPresentation::confirmationTitle(), u"Uninstall Nelvar?"_s);
    }

    void confirmsBeforeExecuting()
    {
        Card card;
        card.tool.results = {{0, kPlanJson, {}}, {0, executionJson(), {}}};
        // Checked first because the click needs a button that exists.
        QVERIFY(card.button(u"settings-uninstall-preview"_s));
        QTest::mouseClick(card.button(u"settings-uninstall-preview"_s), Qt::LeftButton);
        QVERIFY(card.settled());
        QVERIFY(card.hasText(u"Will remove"_s));
        QVERIFY(card.hasText(u"folder /h/bin"_s));
        QVERIFY(card.hasText(u"modified"_s));
        QVERIFY(card.button(u"settings-uninstall-grant-ax"_s));

        QTest::mouseClick(card.button(u"settings-uninstall-confirm"_s), Qt::LeftButton);
        // The click returns while the dialog is open, so the test can go on to press the buttons
        // in it.
        QMessageBox *dialog = card.section.confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Uninstall Nelvar?"_s);
        QTest::mouseClick(dialog->findChild<QPushButton *>(u"settings-uninstall-dialog-cancel"_s),
                          Qt::LeftButton);
        // The dialog may disappear only after further events, hence the wait instead of a direct
        // check.
        QTRY_VERIFY_WITH_TIMEOUT(!card.section.confirmation(), kTimeoutMs);
        QCOMPARE(card.manager.state().kind, Kind::Preview);
        // Cancelling keeps the preview and starts nothing; the one call is the dry run.
        QCOMPARE(card.tool.calls.size(), 1);

        QTest::mouseClick(card.button(u"settings-uninstall-confirm"_s), Qt::LeftButton);
        QVERIFY(card.section.confirmation());
        QTest::mouseClick(
            card.section.confirmation()->findChild<QPushButton *>(u"settings-uninstall-execute"_s),
            Qt::LeftButton);
        QVERIFY(card.settled());
        // settled() is also true when no run has begun, so the final kind has to be checked
        // separately.
        QCOMPARE(card.manager.state().kind, Kind::Completed);
        QTRY_VERIFY_WITH_TIMEOUT(!card.section.confirmation(), kTimeoutMs);
        QCOMPARE(card.labelText(u"settings-uninstall-completion"_s),
                 u"Removed 1 item; 1 retained."_s);
        QVERIFY(card.hasText(u"Not fully removed"_s));
        // The grants remain after completion, the one without a usable address included, while the
        // preview, confirm and retry buttons are gone.
        QCOMPARE(card.buttons(), (QStringList{u"settings-uninstall-grant-ax"_s,
                                              u"settings-uninstall-grant-bad"_s}));
        QVERIFY(!card.section.toggleRow()->isEnabled());
    }

    void togglingDropsTheShownPlan()
    {
        Card card;
        // Holding the run keeps the manager in previewing, so the disabled toggle can be tested
        // before the plan arrives.
        card.tool.hold = true;
        card.tool.results = {{0, kEmptyPlanJson, {}}};
        card.manager.preview();
        QVERIFY(!card.section.toggleRow()->isEnabled());
        card.clickToggle();
        // The click on the disabled row must not reach the manager.
        QVERIFY(!card.manager.removeLocalData());
        card.tool.open();
        QVERIFY(card.settled());
        QCOMPARE(card.manager.state().kind, Kind::Preview);
        QVERIFY(card.hasText(u"None"_s));
        QVERIFY(card.button(u"settings-uninstall-confirm"_s));

        card.clickToggle();
        QVERIFY(card.manager.removeLocalData());
        // The shown plan was made for the old choice, so switching returns to idle and a new
        // preview is needed before anything can be executed.
        QCOMPARE(card.manager.state(), State::idle());
        QVERIFY(card.button(u"settings-uninstall-preview"_s));
        QVERIFY(card.section.toggleRow()->isOn());
    }

    void retryRunsTheSameExecutionWithoutAsking()
    {
        Card card;
        card.tool.results = {
            {0, kPlanJson, {}}, {1, {}, u"daemon busy"_s}, {0, executionJson(), {}}};
        card.manager.preview();
        QVERIFY(card.settled());
        // Called on the manager directly, so no dialog has been involved when the retry button is
        // pressed.
        card.manager.execute();
        QVERIFY(card.settled());
        QCOMPARE(card.labelText(u"settings-uninstall-failure"_s), u"daemon busy"_s);
        QVERIFY(card.hasText(u"Uninstall stopped safely"_s));

        QTest::mouseClick(card.button(u"settings-uninstall-retry"_s), Qt::LeftButton);
        QVERIFY(!card.section.confirmation());
        QVERIFY(card.settled());
        QCOMPARE(card.manager.state().kind, Kind::Completed);
        // Call 0 is the dry run, call 1 the failed execution and call 2 its retry, with the same
        // arguments and so the same plan id.
        QCOMPARE(card.tool.calls.at(2), card.tool.calls.at(1));
    }
};

// Widgets need a full application object, so this cannot use the variant without a GUI.
QTEST_MAIN(UninstallSectionTest)

#include "UninstallSectionTest.moc"
