/*
 * Tests the life of the main window as its controller runs it: asked for, created, filled, closed
 * and shown again. configure() hands over the root widget and showMainWindow() presents the
 * window, in either order. A show that comes first is parked until there is a root. The fixture
 * records what the activation policy applies, so the tests can follow each show and close through
 * that list, and the diagnostic log confirms the branch taken. The last test passes a settings
 * store through two controllers to check the saved placement.
 */
#include "MainWindow/MainWindowController.h"

#include "App/StartupPresentationGate.h"
#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "Terminal/TerminalDiagLog.h"

#include <DesktopIsolationCore/Defaults.h>

#include "Terminal/tests/DiagLogMessages.h"
#include <QDir>

#include <QFile>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// The "MAIN-WINDOW " messages of the diagnostic log.
QStringList mainWindowMessages()
{
    // Filters everything logged so far, including entries from earlier tests, so a caller must
    // remember the count from before its own steps.
    return Testing::loggedMessages().filter(QRegularExpression(u"^MAIN-WINDOW "_s));
}

/// A controller with no placement store, reporting to its own policy and gate.
struct Fixture
{
    // Declared before the policy, whose callback appends to it. The controller comes last because
    // it points at the policy and the gate, and so it is destroyed first.
    QList<bool> applied;
    WindowActivationPolicy policy{[this](bool regular) { applied.append(regular); }};
    StartupPresentationGate gate;
    MainWindowController controller{nullptr, &policy, &gate};
};

} // namespace

class MainWindowControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void showBeforeConfigureWaitsForTheRoot();
    void presentingMakesTheWindowOnce();
    void configureSwapsTheContentOfTheExistingWindow();
    void closingHidesTheWindowAndCountsAClose();
    void closingSavesThePlacementTheNextWindowRestores();
};

void MainWindowControllerTest::showBeforeConfigureWaitsForTheRoot()
{
    Fixture fixture;
    fixture.gate.raise();
    // Marks where this test's messages begin; the comparison below skips those before it.
    const qsizetype logged = mainWindowMessages().size();
    int firstCompletions = 0;
    int secondCompletions = 0;

    // Without a root the call returns false and keeps the request. Only one is kept, so the second
    // call replaces the first together with its completion.
    QVERIFY(!fixture.controller.showMainWindow([&] { ++firstCompletions; }));
    QVERIFY(!fixture.controller.showMainWindow([&] { ++secondCompletions; }));
    QVERIFY(fixture.controller.hasPendingShow());
    QVERIFY(!fixture.controller.window());
    QVERIFY(!fixture.controller.hasPresentedWindow());
    QVERIFY(fixture.applied.isEmpty());

    auto *root = new QWidget;
    // Supplying the root carries out the parked show at once, with no further call to
    // showMainWindow().
    fixture.controller.configure(root);

    QMainWindow *window = fixture.controller.window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->centralWidget(), root);
    QCOMPARE(window->windowTitle(), u"Nelvar — Live Terminal"_s);
    // 1040 × 660, kept on the screen when it is smaller.
    QCOMPARE(window->size(),
             QSize(1040, 660).boundedTo(QGuiApplication::primaryScreen()->availableSize()));
    QVERIFY(fixture.controller.hasPresentedWindow());
    QVERIFY(!fixture.controller.hasPendingShow());
    QCOMPARE(firstCompletions, 0); // a parked completion that was replaced never runs
    QCOMPARE(secondCompletions, 1);
    // Two early requests end in one presentation, so the policy is applied once.
    QCOMPARE(fixture.applied, QList<bool>({true}));
    QVERIFY(fixture.gate.isCommitObserverArmed());
    // The show that configure() starts logs pending=false: the parked request is cleared before it
    // is carried out, so it cannot run twice.
    QCOMPARE(mainWindowMessages().mid(logged),
             QStringList({
                 u"MAIN-WINDOW show entered hasRoot=false pending=false hasWindow=false"_s,
                 u"MAIN-WINDOW show branch=pending-no-root"_s,
                 u"MAIN-WINDOW show entered hasRoot=false pending=true hasWindow=false"_s,
                 u"MAIN-WINDOW show branch=pending-no-root"_s,
                 u"MAIN-WINDOW configure entered pending=true hasWindow=false"_s,
                 u"MAIN-WINDOW show entered hasRoot=true pending=false hasWindow=false"_s,
                 u"MAIN-WINDOW show branch=present"_s,
             }));

    // A later root must not bring back the completion that has already run.
    fixture.controller.configure(new QWidget);
    QCOMPARE(secondCompletions, 1);
}

void MainWindowControllerTest::presentingMakesTheWindowOnce()
{
    Fixture fixture;
    QSignalSpy created(&fixture.controller, &MainWindowController::windowCreated);
    fixture.controller.configure(new QWidget);
    QVERIFY(!fixture.controller.window()); // configuring alone opens nothing
    QCOMPARE(created.count(), 0);

    int completions = 0;
    QVERIFY(fixture.controller.showMainWindow([&] { ++completions; }));
    QMainWindow *window = fixture.controller.window();
    // A show without a completion is allowed and finds the window already made.
    QVERIFY(fixture.controller.showMainWindow());

    QCOMPARE(created.count(), 1);
    QCOMPARE(created.first().first().value<QMainWindow *>(), window);
    QCOMPARE(fixture.controller.window(), window);
    QCOMPARE(MainWindowForegroundTracker::shared().trackedWindow(), window); // handed over
    QCOMPARE(completions, 1);
    // The policy is applied on each show, even when the window is already open.
    QCOMPARE(fixture.applied, QList<bool>({true, true}));
}

void MainWindowControllerTest::configureSwapsTheContentOfTheExistingWindow()
{
    Fixture fixture;
    // A guarded pointer turns null when the widget is deleted, which is how the test sees the old
    // root go.
    QPointer<QWidget> first = new QWidget;
    fixture.controller.configure(first);
    QVERIFY(fixture.controller.showMainWindow());
    QMainWindow *window = fixture.controller.window();
    // A size other than the default 1040 × 660, so a window that was reset or made anew would be
    // noticed.
    window->setGeometry(120, 90, 900, 600);
    const QRect frame = window->geometry();

    auto *second = new QWidget;
    fixture.controller.configure(second);

    QCOMPARE(fixture.controller.window(), window);
    QCOMPARE(window->centralWidget(), second);
    QCOMPARE(window->geometry(), frame);
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 1000); // the window deletes the old root later
    QCOMPARE(fixture.controller.rootView(), second);
}

void MainWindowControllerTest::closingHidesTheWindowAndCountsAClose()
{
    Fixture fixture;
    fixture.controller.configure(new QWidget);
    QVERIFY(fixture.controller.showMainWindow());
    // Guarded, so the checks after the close can tell a hidden window from a deleted one.
    QPointer<QMainWindow> window = fixture.controller.window();

    QVERIFY(window->close());

    QVERIFY(window); // kept for the next show
    QVERIFY(!window->isVisible());
    // Presented means the window has been shown at some time, not that it is visible now.
    QVERIFY(fixture.controller.hasPresentedWindow());
    // Closing applies false to the policy, and the next show applies true again.
    QCOMPARE(fixture.applied, QList<bool>({true, false}));

    QVERIFY(fixture.controller.showMainWindow());
    QCOMPARE(fixture.controller.window(), window.data());
    QVERIFY(window->isVisible());
    QCOMPARE(fixture.applied, QList<bool>({true, false, true}));
}

void MainWindowControllerTest::closingSavesThePlacementTheNextWindowRestores()
{
    const auto defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(QDir::temp().filePath(u"placement.ini"_s));
    // The policy's result does not matter here, so its callback does nothing. Policy and gate stay
    // outside the block because both controllers use them.
    WindowActivationPolicy policy([](bool) {});
    StartupPresentationGate gate;
    const QRect placed(40, 30, 500, 400);
    {
        // The block destroys the first controller and its window before the second exists, so the
        // geometry can only come from the settings.
        MainWindowController first(defaults, &policy, &gate);
        first.configure(new QWidget);
        QVERIFY(first.showMainWindow());
        // Set before the close, because closing is what stores the placement.
        first.window()->setGeometry(placed);
        QVERIFY(first.window()->close());
    }
    QVERIFY(defaults->contains(u"mainWindowPlacement"_s));

    MainWindowController second(defaults, &policy, &gate);
    second.configure(new QWidget);
    QVERIFY(second.showMainWindow());
    // The new window opens at the stored place and size instead of the default size.
    QCOMPARE(second.window()->geometry(), placed);
}

QTEST_MAIN(MainWindowControllerTest)

#include "MainWindowControllerTest.moc"
