/*
 * Drives TeamActionMenu, a button that opens a popup of team actions, with real clicks and with
 * signals emitted on its entries. Rows describe items as short text, which itemsOf turns into
 * items whose handlers write to a log; the tag in a log line tells which update supplied the
 * handler that ran. The central rule under test is that a menu left open while the control is
 * updated acts for the team it was opened for, or not at all. The remaining tests cover the
 * generation counter, layout, symbols, size and a handler that deletes the control.
 */
#include "Crew/CrewRosterHeader.h"

#include "SharedUI/SharedIcon.h"

#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

void saveShot(QWidget *widget, const QString &name)
{
    // Without the variable no picture is written. The results of mkpath and save are dropped, so a
    // folder that cannot be written does not fail a test.
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(name + u".png"_s));
}

/// Items from a short text: "add,-delete,!rename" is add, delete after a divider, and a
/// disabled rename. Each handler writes "<tag>.<action>#<index>" into `log`.
QList<TeamActionMenu::Item> itemsOf(const QString &words, const QString &tag, QStringList &log)
{
    QList<TeamActionMenu::Item> items;
    const QStringList list = words.split(u',', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString word = list.at(i);
        TeamActionMenu::Item item;
        // Marks may be stacked in either order: "-!delete" loses one character per pass and ends
        // as a disabled "delete" with a divider before it.
        while (word.startsWith(u'-') || word.startsWith(u'!')) {
            if (word.startsWith(u'-'))
                item.dividerBefore = true;
            else
                item.isEnabled = false;
            word.remove(0, 1);
        }
        // Key and title are the same word, so a test can find an entry by its key and check it by
        // its text.
        item.action = word;
        item.title = word;
        item.destructive = word == u"delete"_s;
        // The log is held by reference and must outlive the menu; the rest is copied. With tag "1"
        // and the words "rename,add", choosing add writes "1.add#1".
        item.handler = [&log, tag, word, i] { log.append(u"%1.%2#%3"_s.arg(tag, word).arg(i)); };
        items.append(item);
    }
    return items;
}

QAction *entry(QMenu *menu, const QString &action, int occurrence = 0)
{
    for (QAction *candidate : menu->actions()) {
        // The countdown sits last in the condition, so it moves on matching entries alone. For
        // "add,add" and occurrence 1, the first match compares 1 with 0 and leaves 0, and the
        // second is returned.
        if (!candidate->isSeparator() && candidate->data().toString() == action &&
            occurrence-- == 0)
            return candidate;
    }
    // Reached when there are too few matches; callers that cannot be sure must check for null.
    return nullptr;
}

} // namespace

class TeamActionMenuTest : public QObject
{
    Q_OBJECT

private slots:
    /// A menu is opened for the first owner and items; the control is then updated (each step
    /// "identity:items") before one entry of the open menu is chosen.
    void choosingFromAnOpenMenu_data()
    {
        QTest::addColumn<QString>("opened");   // "identity:items"
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QString>("choose");   // action key, then "@n" for its n-th entry
        QTest::addColumn<QStringList>("log");

        QTest::newRow("nothing changed") << u"A:add,rename"_s << QStringList() << u"rename"_s
                                         << QStringList{u"0.rename#1"_s};
        // The open menu belongs to team A, so its entries must not run B's handler of the same
        // name.
        QTest::newRow("another team") << u"A:add,rename"_s << QStringList{u"B:add,rename"_s}
                                      << u"add"_s << QStringList();
        // Returning to A does not revive the old menu: the switch to B and back has raised the
        // generation, although the identity is equal again.
        QTest::newRow("back to the first team")
            << u"A:add"_s << QStringList{u"B:add"_s, u"A:add"_s} << u"add"_s << QStringList();
        // The handler is looked up by key and not by position. "add" was entry 0 when the menu
        // opened and is item 1 after the update, hence tag 1 and index 1.
        QTest::newRow("new items, same team: the current handler runs")
            << u"A:add,rename"_s << QStringList{u"A:rename,add"_s} << u"add"_s
            << QStringList{u"1.add#1"_s};
        QTest::newRow("the key is gone") << u"A:add,rename"_s << QStringList{u"A:rename"_s}
                                         << u"add"_s << QStringList();
        // The state that counts is that of the current items, not the one the open entry was drawn
        // with.
        QTest::newRow("now disabled") << u"A:add,rename"_s << QStringList{u"A:!add,rename"_s}
                                      << u"add"_s << QStringList();
        // The second entry is chosen, but the lookup by key stops at the first "add", so index 0
        // is logged.
        QTest::newRow("two entries with one key: the first runs")
            << u"A:add,add"_s << QStringList() << u"add@1"_s << QStringList{u"0.add#0"_s};
        // The lookup does not pass over a disabled item to the next one with the same key, so
        // nothing runs even though the chosen entry is enabled.
        QTest::newRow("two entries with one key, the first disabled")
            << u"A:!add,add"_s << QStringList() << u"add@1"_s << QStringList();
        // An empty identity is compared like any other: empty to empty is no change, and the
        // updated handler runs.
        QTest::newRow("empty identity kept") << u":add"_s << QStringList{u":add"_s} << u"add"_s
                                             << QStringList{u"1.add#0"_s};
    }
    void choosingFromAnOpenMenu()
    {
        QFETCH(QString, opened);
        QFETCH(QStringList, updates);
        QFETCH(QString, choose);
        QFETCH(QStringList, log);

        // Declared before the host, which owns the menu, so the log outlives the handlers that
        // refer to it.
        QStringList calls;
        QWidget host;
        auto *menu = new TeamActionMenu(opened.section(u':', 0, 0),
                                        itemsOf(opened.section(u':', 1), u"0"_s, calls),
                                        u"Actions"_s, 12, u"ellipsis"_s, false, &host);
        (new QVBoxLayout(&host))->addWidget(menu);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu()->isVisible(), 2000);
        // Tag "0" belongs to the opening items, so update i is tagged i + 1.
        for (qsizetype i = 0; i < updates.size(); ++i) {
            menu->update(updates.at(i).section(u':', 0, 0),
                         itemsOf(updates.at(i).section(u':', 1), QString::number(i + 1), calls),
                         u"Actions"_s, 12, u"ellipsis"_s, false);
        }
        // Looked up after the updates. In the row where the key is gone this still finds "add",
        // because the open menu keeps the entries it was opened with.
        QAction *chosen = entry(menu->menu(), choose.section(u'@', 0, 0),
                                choose.contains(u'@') ? choose.section(u'@', 1).toInt() : 0);
        QVERIFY(chosen);
        // As the menu does when the entry is clicked, enabled or not.
        emit chosen->triggered(false);
        QCOMPARE(calls, log);
    }

    void generations_data()
    {
        QTest::addColumn<QStringList>("identities");
        QTest::addColumn<quint64>("generation");
        // Generation 0 means no team has been bound yet; creating the control for a team already
        // counts as the first change.
        QTest::newRow("created empty") << QStringList{QString()} << quint64(0);
        QTest::newRow("created for a team") << QStringList{u"A"_s} << quint64(1);
        QTest::newRow("same team again") << QStringList{u"A"_s, u"A"_s, u"A"_s} << quint64(1);
        // Each change of identity counts, also back to an earlier one: A gives 1, B gives 2, A
        // gives 3. Repeating the same identity adds nothing.
        QTest::newRow("A, B, A") << QStringList{u"A"_s, u"B"_s, u"A"_s} << quint64(3);
        QTest::newRow("empty, then a team") << QStringList{QString(), u"A"_s} << quint64(1);
    }
    void generations()
    {
        QFETCH(QStringList, identities);
        QFETCH(quint64, generation);
        // The first identity goes through the constructor and the others through update, so both
        // paths must count alike.
        TeamActionMenu menu(identities.first(), {}, u"Actions"_s, 12, u"ellipsis"_s, false);
        for (qsizetype i = 1; i < identities.size(); ++i)
            menu.update(identities.at(i), {}, u"Actions"_s, 12, u"ellipsis"_s, false);
        QCOMPARE(menu.currentBinding().identity, identities.last());
        QCOMPARE(menu.currentBinding().generation, generation);
    }

    void menuStructure()
    {
        QStringList calls;
        QWidget host;
        auto *menu = new TeamActionMenu(u"A"_s, itemsOf(u"-add,rename,-delete"_s, u"0"_s, calls),
                                        u"Team actions"_s, 12, u"ellipsis"_s, false, &host);
        (new QVBoxLayout(&host))->addWidget(menu);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(menu->toolTip(), u"Team actions"_s);
        QCOMPARE(menu->accessibleName(), u"Team actions"_s);
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu()->isVisible(), 2000);
        const QList<QAction *> actions = menu->menu()->actions();
        // Three items and two dividers.
        QCOMPARE(actions.size(), 5);
        QVERIFY(actions.at(0)->isSeparator()); // a divider before the first entry
        QCOMPARE(actions.at(1)->text(), u"add"_s);
        QCOMPARE(actions.at(2)->text(), u"rename"_s);
        QVERIFY(actions.at(3)->isSeparator());
        QCOMPARE(actions.at(4)->text(), u"delete"_s);
        QCOMPARE(menu->menu()->font().pointSizeF(), 12.0);
        // Taken while the menu is still open, before the click below.
        saveShot(menu->menu(), u"team-action-menu"_s);
        // A real click on an entry runs it once.
        QTest::mouseClick(menu->menu(), Qt::LeftButton, {},
                          menu->menu()->actionGeometry(actions.at(2)).center());
        // Position 2 among the actions is item 1 of the list, since the leading divider takes a
        // place; the log therefore says "#1".
        QCOMPARE(calls, QStringList{u"0.rename#1"_s});
        menu->menu()->close();

        // The same control opened again after an update shows the new entries.
        menu->update(u"A"_s, itemsOf(u"rename"_s, u"1"_s, calls), u"Team actions"_s, 13,
                     u"ellipsis"_s, false);
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu()->isVisible(), 2000);
        QCOMPARE(menu->menu()->actions().size(), 1);
        QCOMPARE(menu->menu()->font().pointSizeF(), 13.0);
    }

    void entrySymbols()
    {
        QWidget host;
        // No entry is chosen in this test, so the handlers can stay empty.
        auto *menu = new TeamActionMenu(
            u"A"_s,
            {{u"delete"_s, u"Delete"_s, u"trash"_s, true, true, false, {}},
             {u"odd"_s, u"Odd"_s, u"no-such-symbol"_s, true, false, false, {}},
             {u"plain"_s, u"Plain"_s, QString(), true, false, false, {}}},
            u"Actions"_s, 12, u"ellipsis"_s, false, &host);
        (new QVBoxLayout(&host))->addWidget(menu);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu()->isVisible(), 2000);
        const QList<QAction *> actions = menu->menu()->actions();
        QCOMPARE(actions.size(), 3);
        // Makes sure the symbol set has "trash", so that a null icon on the next line can be
        // blamed on the menu.
        QVERIFY(SharedIcon::contains(u"trash"_s));
        QVERIFY(!actions.at(0)->icon().isNull());
        QVERIFY(actions.at(1)->icon().isNull()); // unknown: no symbol, the entry still shown
        QVERIFY(actions.at(2)->icon().isNull());
        saveShot(menu->menu(), u"team-action-menu-symbols"_s);
    }

    void triggerSize()
    {
        TeamActionMenu menu(u"A"_s, {}, u"Actions"_s, 12, u"ellipsis"_s, false);
        QCOMPARE(menu.sizeHint(), QSize(28, 28));
        // The last argument alone changes the trigger from 28 by 28 to 52 by 44.
        menu.update(u"A"_s, {}, u"Actions"_s, 12, u"ellipsis"_s, true);
        QCOMPARE(menu.sizeHint(), QSize(52, 44));
        menu.update(u"A"_s, {}, u"Actions"_s, 12, u"no-such-symbol"_s, false);
        QCOMPARE(menu.sizeHint(), QSize(28, 28));
        // The control is never shown and gets no layout, so it needs a size before it can be
        // drawn.
        menu.resize(menu.sizeHint());
        QVERIFY(!menu.grab().isNull()); // an unknown symbol draws without failing
    }

    /// A handler that takes the control away (the roster rebuilt) ends cleanly, and an entry of
    /// the old menu chosen afterwards does nothing.
    void handlerRemovingTheControl()
    {
        QWidget host;
        // Becomes null when the control is deleted. The handler takes it by reference because it
        // is assigned only after the items are built.
        QPointer<TeamActionMenu> menu;
        int runs = 0;
        QList<TeamActionMenu::Item> items{
            {u"delete"_s, u"Delete"_s, u"trash"_s, true, true, false, [&] {
                 ++runs;
                 delete menu.data();
             }}};
        menu = new TeamActionMenu(u"A"_s, items, u"Actions"_s, 12, u"ellipsis"_s, false, &host);
        (new QVBoxLayout(&host))->addWidget(menu);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(menu, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(menu->menu()->isVisible(), 2000);
        // Also watched, because the delete happens while this action is still emitting its signal;
        // the code after the handler must not touch the control or the entry again.
        QPointer<QAction> action = entry(menu->menu(), u"delete"_s);
        emit action->triggered(false);
        QCOMPARE(runs, 1);
        QVERIFY(!menu);
        // Null right after the emit, so the popup is destroyed together with the control and not
        // at some later turn of the event loop.
        QVERIFY(!action); // it went with its menu
    }
};

// Widgets and popups need a full application object.
QTEST_MAIN(TeamActionMenuTest)
#include "TeamActionMenuTest.moc"
