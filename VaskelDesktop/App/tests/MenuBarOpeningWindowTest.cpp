/*
 * Checks what a window does with the record of how it was opened from the menu bar: where Escape
 * leads, where the first Tab lands and which input drops the record. Each test builds a Fixture,
 * waits until its window is active, stores a MenuBarWindowFocus and then sends key or mouse events
 * to the native window. The effects are read from menuBarFocus(), the focus widget, the window's
 * visibility and counters raised by the callbacks in the record. Activation has to come first,
 * because the events go through the window handle.
 */
#include "App/MenuBarOpeningWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// A window with, in focus order: a disabled button, a hidden field, then fields a, b and c.
struct Fixture
{
    MenuBarOpeningWindow window;
    // Created without a parent. Adding them to the layout and making content the central widget
    // puts them under window, which then deletes them.
    QPushButton *disabled = new QPushButton(u"Off"_s);
    QLineEdit *hidden = new QLineEdit;
    QLineEdit *a = new QLineEdit;
    QLineEdit *b = new QLineEdit;
    QLineEdit *c = new QLineEdit;

    Fixture()
    {
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        for (QWidget *widget : std::initializer_list<QWidget *>{disabled, hidden, a, b, c})
            layout->addWidget(widget);
        // Set explicitly so that being disabled is the one reason for Tab to pass over this
        // button.
        disabled->setFocusPolicy(Qt::StrongFocus);
        disabled->setEnabled(false);
        // An explicit hide() before the window is shown makes the field stay hidden when show()
        // reveals the other children.
        hidden->hide();
        window.setCentralWidget(content);
        window.resize(300, 200);
    }

    bool showActive()
    {
        window.show();
        window.activateWindow();
        // False on a timeout, so callers wrap it in QVERIFY to stop before sending keys to an
        // inactive window.
        return QTest::qWaitForWindowActive(&window);
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sent to the QWindow rather than to a field, so the event takes the same route as real
        // input. The handle exists only once the window has been shown, so showActive() must run
        // first.
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
};

} // namespace

class MenuBarOpeningWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void escapeClosesAndReturnsToThePreviousApplicationOnce()
    {
        Fixture fixture;
        QVERIFY(fixture.showActive());
        int activations = 0;
        MenuBarWindowFocus focus;
        focus.activatePreviousApplication = [&activations] { ++activations; };
        // With wasVisible false and no previous window, Escape closes this window and calls
        // activatePreviousApplication once.
        focus.wasVisible = false;
        fixture.window.setMenuBarFocus(focus);

        fixture.key(Qt::Key_Escape);
        QVERIFY(!fixture.window.isVisible());
        QCOMPARE(activations, 1);
        QVERIFY(!fixture.window.menuBarFocus());

        // The record was used: a second Escape is the window's own.
        QVERIFY(fixture.showActive());
        fixture.key(Qt::Key_Escape);
        QVERIFY(fixture.window.isVisible());
        QCOMPARE(activations, 1);
    }

    void escapeReturnsToThePreviousWindowAndField()
    {
        QWidget previous;
        auto *layout = new QVBoxLayout(&previous);
        auto *first = new QLineEdit;
        auto *second = new QLineEdit;
        layout->addWidget(first);
        layout->addWidget(second);
        previous.show();
        // Exposure is enough here: the fixture takes activation next, and Escape then has to bring
        // it back to this window.
        QVERIFY(QTest::qWaitForWindowExposed(&previous));

        Fixture fixture;
        QVERIFY(fixture.showActive());
        int activations = 0;
        MenuBarWindowFocus focus;
        focus.previousWindow = &previous;
        focus.previousResponder = second;
        focus.activatePreviousApplication = [&activations] { ++activations; };
        // A previous window is set and this one was already open, so Escape must leave it visible
        // and not call the application callback, although one is supplied.
        focus.wasVisible = true;
        fixture.window.setMenuBarFocus(focus);

        fixture.key(Qt::Key_Escape);
        // The window system changes activation asynchronously, so the result is polled for up to
        // two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &previous, 2000);
        QCOMPARE(previous.focusWidget(), second);
        QVERIFY(fixture.window.isVisible());
        QCOMPARE(activations, 0);
    }

    void escapeBackToThisWindowRestoresItsPage()
    {
        Fixture fixture;
        QVERIFY(fixture.showActive());
        int restores = 0;
        MenuBarWindowFocus focus;
        // The window to return to is this one, so no activation changes hands. Escape runs
        // restoreSurface and puts the focus back on c.
        focus.previousWindow = &fixture.window;
        focus.previousResponder = fixture.c;
        focus.restoreSurface = [&restores] { ++restores; };
        focus.wasVisible = true;
        fixture.window.setMenuBarFocus(focus);

        fixture.key(Qt::Key_Escape);
        QCOMPARE(restores, 1);
        QCOMPARE(fixture.window.focusWidget(), fixture.c);

        // A window that was hidden before is closed, so it is not handed back to.
        focus.wasVisible = false;
        // Only wasVisible differs from the first round. It outweighs the previous window, so
        // restores stays at 1.
        fixture.window.setMenuBarFocus(focus);
        fixture.key(Qt::Key_Escape);
        QCOMPARE(restores, 1);
        QVERIFY(!fixture.window.isVisible());
    }

    void firstTabLandsOnTheFirstFocusableField()
    {
        Fixture fixture;
        QVERIFY(fixture.showActive());
        // From b an ordinary Tab would go to c. Landing on a shows that the first Tab starts from
        // the top of the window and skips the disabled button and the hidden field.
        fixture.b->setFocus();
        fixture.window.setMenuBarFocus(MenuBarWindowFocus{});

        fixture.key(Qt::Key_Tab);
        QCOMPARE(fixture.window.focusWidget(), fixture.a);
        QVERIFY(fixture.window.menuBarFocus());
        QVERIFY(!fixture.window.menuBarFocus()->firstTab);

        // With firstTab cleared, Tab moves on normally from a to b and the record still stands.
        fixture.key(Qt::Key_Tab);
        QCOMPARE(fixture.window.focusWidget(), fixture.b);
        QVERIFY(fixture.window.menuBarFocus());
    }

    void otherInputDropsTheRecord_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("kept");

        QTest::newRow("letter") << int(Qt::Key_X) << Qt::KeyboardModifiers() << false;
        QTest::newRow("arrow") << int(Qt::Key_Down) << Qt::KeyboardModifiers() << false;
        QTest::newRow("escape with a modifier")
            << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("shift-tab keeps it")
            << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
        QTest::newRow("control-tab keeps it")
            << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("a modifier alone keeps it")
            << int(Qt::Key_Shift) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
    }

    void otherInputDropsTheRecord()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, kept);

        Fixture fixture;
        QVERIFY(fixture.showActive());
        fixture.window.setMenuBarFocus(MenuBarWindowFocus{});
        fixture.key(Qt::Key(key), modifiers);
        QCOMPARE(fixture.window.menuBarFocus().has_value(), kept);
        // Keys that keep the record must not use up the first Tab either, so firstTab stays true.
        if (kept)
            QVERIFY(fixture.window.menuBarFocus()->firstTab);
    }

    void mouseClickDropsTheRecord()
    {
        Fixture fixture;
        QVERIFY(fixture.showActive());
        int activations = 0;
        MenuBarWindowFocus focus;
        focus.activatePreviousApplication = [&activations] { ++activations; };
        fixture.window.setMenuBarFocus(focus);

        QTest::mouseClick(fixture.window.windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!fixture.window.menuBarFocus());
        // The click removed the record, so this Escape neither closes the window nor calls the
        // callback.
        fixture.key(Qt::Key_Escape);
        QVERIFY(fixture.window.isVisible());
        QCOMPARE(activations, 0);
    }
};

QTEST_MAIN(MenuBarOpeningWindowTest)

#include "MenuBarOpeningWindowTest.moc"
