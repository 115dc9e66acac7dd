// The delete confirmation card: its buttons only run their actions, Return deletes nothing, a
// long message wraps inside the fixed width and grows the card, the headline keeps its size
// whatever the interface size; and the page's team, group and leftover window confirmations.
#include "Agents/MacDeleteConfirmationSheet.h"
#include "Agents/CrewControlView.h"

#include "Crew/CrewRosterHeader.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "Terminal/TerminalFocusBus.h"
#include "PageTestDependencies.h"

#include <BrivaneUI/DesktopTypography.h>

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

// Does nothing unless VASKEL_TEST_ARTIFACTS names a folder, so an ordinary run writes no images.
// The name goes into the file name: "card" gives delete-confirmation-card.png.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"delete-confirmation-"_s + name + u".png"_s));
}

// Builds a roster entry whose id and project are the same text, so the menu's object name and the
// expected titles can both be made from that one id.
CrewInfo cardOf(const QString &id, int workers, bool group = false)
{
    CrewInfo crew;
    crew.crewId = id;
    crew.project = id;
    crew.isAgentGroup = group;
    // A group keeps an empty manager pane. That is why two workers count as 3 agents in a team but
    // 2 in a group.
    if (!group)
        crew.managerPaneId = u"%1"_s;
    for (int i = 0; i < workers; ++i) {
        CrewMember member;
        // Worker panes start at %2 because %1 is the manager's: two workers get %2 and %3.
        member.paneId = u"%"_s + QString::number(i + 2);
        member.role = u"worker"_s;
        crew.members.append(member);
    }
    return crew;
}

// Expected texts go through the language tables instead of being written out, so the rows don't
// depend on the wording. Placeholders are still in the result; callers fill them with arg().
QString text(const char *key)
{
    return LanguageManager::localized(key);
}

} // namespace

class MacDeleteConfirmationSheetTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, like the two members below, so the router, manager and
    // page built for each data row can point at them until the row ends.
    QTemporaryDir m_dir;
    ActiveMachineStore m_machines;
    TerminalFocusBus m_focus;

private slots:
    // Counts the calls of both actions. The counters are declared before the card, so they outlive
    // the lambdas that refer to them.
    void buttonsOnlyRunTheirActions()
    {
        int cancelled = 0;
        int deleted = 0;
        MacDeleteConfirmationSheet sheet(
            u"Delete “shop”?"_s, u"Its agents stop."_s, u"Cancel"_s, u"Delete"_s,
            [&] { ++cancelled; }, [&] { ++deleted; });
        sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        QCOMPARE(sheet.width(), MacDeleteConfirmationSheet::kWidth);
        saveShot(&sheet, u"card"_s);
        // The casts give the list a single element type; without them the loop could not deduce
        // one. Return is tried with the focus on the card and on the Delete button itself.
        for (QWidget *target :
             {static_cast<QWidget *>(&sheet), static_cast<QWidget *>(sheet.deleteButton())}) {
            target->setFocus();
            QTest::keyClick(target, Qt::Key_Return);
            // Qt reports the keypad's Enter as a separate key from Return, so both are pressed:
            // four key presses in all, and none may delete.
            QTest::keyClick(target, Qt::Key_Enter);
        }
        QCOMPARE(deleted, 0);
        QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
        // Exactly 1 also shows that the four key presses before the click did not run Cancel.
        QCOMPARE(cancelled, 1);
        QTest::mouseClick(sheet.deleteButton(), Qt::LeftButton);
        QCOMPARE(deleted, 1);
        // It never closes itself.
        QVERIFY(sheet.isVisible());
        // Cancel sits left of the destructive button at the trailing edge.
        QVERIFY(sheet.cancelButton()->geometry().right() < sheet.deleteButton()->geometry().left());
        // right() is the last pixel inside the button, hence the extra 1: in a card 400 wide, a
        // gap of 24 puts it at 375.
        QVERIFY(sheet.deleteButton()->geometry().right() >= sheet.width() - 24 - 1);
    }

    void longMessagesWrapAndTheHeadlineKeepsItsSize()
    {
        // The typography is shared by the whole process, so its size is noted here and put back at
        // the end for the tests that follow.
        auto &typography = BrivaneUI::DesktopTypography::shared();
        const double size = typography.interfaceSize();
        MacDeleteConfirmationSheet shortSheet(u"Delete?"_s, u"Gone."_s, u"Cancel"_s, u"Delete"_s,
                                              {}, {});
        MacDeleteConfirmationSheet longSheet(u"Delete?"_s,
                                             QString(u"Every pane of it stops. "_s).repeated(20),
                                             u"Cancel"_s, u"Delete"_s, {}, {});
        // These cards are never shown, so they must be sized by hand before their width and height
        // mean anything.
        for (auto *sheet : {&shortSheet, &longSheet})
            sheet->adjustSize();
        QCOMPARE(longSheet.width(), MacDeleteConfirmationSheet::kWidth);
        QVERIFY(longSheet.messageLabel()->wordWrap());
        // The message is 20 sentences of 24 characters, 480 in all. The 40 pixel margin asks for
        // real extra lines, not a small difference in layout.
        QVERIFY(longSheet.height() > shortSheet.height() + 40);
        saveShot(&longSheet, u"long-message"_s);
        // A copy, so the later comparison uses the size from before the change even if the label's
        // font were altered.
        const QFont before = shortSheet.titleLabel()->font();
        typography.setInterfaceSize(size + 4);
        // Built after the change, so it takes its fonts at the larger size, while shortSheet was
        // built at the old one.
        MacDeleteConfirmationSheet larger(u"Delete?"_s, u"Gone."_s, u"Cancel"_s, u"Delete"_s, {},
                                          {});
        QCOMPARE(larger.titleLabel()->font().pointSizeF(), before.pointSizeF());
        // The comparison above only shows that both headlines agree; this pins the size itself.
        QCOMPARE(larger.titleLabel()->font().pointSizeF(), 12.0);
        QVERIFY(larger.messageLabel()->font().pointSizeF() >
                shortSheet.messageLabel()->font().pointSizeF());
        typography.setInterfaceSize(size);
    }

    void thePageAsksBeforeRemoving_data()
    {
        QTest::addColumn<CrewInfo>("card");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("deleteTitle");
        // No workers leaves just the manager, so the message is the one without a number.
        QTest::newRow("team without workers")
            << cardOf(u"solo"_s, 0) << text("macos.agents.delete_team_title").arg(u"solo"_s)
            << text("macos.agents.delete_message_one") << text("macos.mac_board_sheets.delete");
        // Two workers and the manager make 3.
        QTest::newRow("team of two workers, manager counted")
            << cardOf(u"pair"_s, 2) << text("macos.agents.delete_team_title").arg(u"pair"_s)
            << text("macos.agents.delete_message").arg(3) << text("macos.mac_board_sheets.delete");
        // A group has no manager to add, so its two members stay 2, under a title and message of
        // its own.
        QTest::newRow("agent group") << cardOf(u"helpers"_s, 2, true)
                                     << text("macos.agents.delete_group_title").arg(u"helpers"_s)
                                     << text("macos.agents.delete_group_message").arg(2)
                                     << text("macos.mac_board_sheets.delete");
    }

    /// The card's Delete entry, clicked, shows the card; Cancel and Escape leave the team and
    /// clear what was pending.
    void thePageAsksBeforeRemoving()
    {
        QFETCH(CrewInfo, card);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(QString, deleteTitle);
        MainWindowRouter router(nullptr, &m_machines);
        CrewControlManager::Dependencies deps =
            pageTestDependencies(m_dir, m_machines, m_dir.filePath(u"none.sock"_s),
                                 std::chrono::seconds(1));
        CrewControlView::Services services;
        services.manager = std::make_unique<CrewControlManager>(std::move(deps));
        services.machines = &m_machines;
        services.router = &router;
        services.focusBus = &m_focus;
        // Declared after the router, so it is destroyed first and takes the page with it while the
        // router the page points at still exists.
        QWidget root;
        root.resize(900, 700);
        VaskelWindowModalStore::install(&root);
        auto *layout = new QVBoxLayout(&root);
        auto *page = new CrewControlView(std::move(services));
        layout->addWidget(page);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The roster is handed over directly and drawn at once, so the menu button exists without
        // any daemon answering.
        page->manager().publishRoster({card});
        page->renderNow();

        // Opens the card as a user would, through the menu. The button is looked up on each call,
        // because a redraw may have replaced it.
        const auto chooseDelete = [&] {
            page->renderNow();
            auto *trigger = page->findChild<TeamActionMenu *>(u"crew-menu-"_s + card.crewId);
            QVERIFY(trigger);
            QTest::mouseClick(trigger, Qt::LeftButton, {}, trigger->rect().center());
            QTRY_VERIFY(trigger->menu()->isVisible());
            for (QAction *action : trigger->menu()->actions()) {
                // The entry is found by its data, not its label, so the language does not matter.
                if (action->data().toString() == u"delete"_s)
                    QTest::mouseClick(trigger->menu(), Qt::LeftButton, {},
                                      trigger->menu()->actionGeometry(action).center());
            }
            QTRY_VERIFY(qobject_cast<MacDeleteConfirmationSheet *>(page->openDialog()));
        };
        // Teams and groups are kept in separate pending fields; each row looks at its own.
        const auto pending = [&] {
            return card.isAgentGroup ? page->state().pendingGroupClose.has_value()
                                     : page->state().pendingRemove.has_value();
        };

        chooseDelete();
        auto *sheet = qobject_cast<MacDeleteConfirmationSheet *>(page->openDialog());
        QCOMPARE(sheet->titleLabel()->text(), title);
        QCOMPARE(sheet->messageLabel()->text(), message);
        QCOMPARE(sheet->cancelButton()->text(), text("macos.crew_control_view.cancel"));
        QCOMPARE(sheet->deleteButton()->text(), deleteTitle);
        QVERIFY(pending());
        saveShot(&root, QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->openDialog());
        QVERIFY(!pending());

        // Opening the card a second time also shows that Cancel left the page ready for another
        // request.
        chooseDelete();
        QTest::keyClick(page->openDialog(), Qt::Key_Return);
        QVERIFY(page->openDialog());
        QTest::keyClick(page->openDialog(), Qt::Key_Escape);
        QTRY_VERIFY(!page->openDialog());
        QVERIFY(!pending());
        // Neither way out removed the card from the roster.
        QCOMPARE(page->manager().crews().size(), 1);

        if (!card.isAgentGroup) {
            // The counts follow the roster while the card is up.
            chooseDelete();
            CrewInfo grown = card;
            // The last of five workers is pane %6, which clashes with none of the card's own (%2
            // and %3 at most).
            grown.members.append(cardOf(u"x"_s, 5).members.last());
            page->manager().publishRoster({grown});
            // The dialog is asked for again on each try. "pair" goes from 3 to 4; "solo" goes from
            // the message without a number to the counted one with 2.
            QTRY_COMPARE(qobject_cast<MacDeleteConfirmationSheet *>(page->openDialog())
                             ->messageLabel()
                             ->text(),
                         text("macos.agents.delete_message").arg(grown.members.size() + 1));
        }
    }
};

// Creates the QApplication that widgets need. The moc include below is required because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(MacDeleteConfirmationSheetTest)
#include "MacDeleteConfirmationSheetTest.moc"
