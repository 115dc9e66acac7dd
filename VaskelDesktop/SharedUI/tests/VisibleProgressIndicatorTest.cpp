/*
 * Follows a progress spinner through the conditions that start and stop it, and checks that
 * PerfMonitor's shared animation table lists it just while it turns. The helper window registers
 * itself with the shared foreground tracker, since the spinner stops when the main window is
 * hidden. Environment values, surface switches, visibility and a connection grace period are then
 * varied one at a time. Some changes act at once and are checked directly; those that depend on
 * window or paint events are polled with a timeout.
 */
#include "GlassChrome/GlassEnvironment.h"
#include "MainWindow/MainWindowForegroundTracker.h"
#include "SharedUI/PerfMonitor.h"
#include "SharedUI/VisibleProgressIndicator.h"
#include "Status/SteamTheme.h"

#include <QDir>
#include <QHBoxLayout>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;

namespace {

constexpr int kTimeoutMs = 3000;

// Builds the complete expected entry, so comparing against it also fails if the monitor stores
// extra keys.
PerfMonitor::Entry entry(const QString &id, const QString &kind)
{
    return {{u"id"_s, id}, {u"kind"_s, kind}};
}

std::optional<PerfMonitor::Entry> listed(const VisibleProgressIndicator &spinner)
{
    // Held in a local because the iterator below points into it. The entry is copied out, so the
    // result stays valid after the table is gone.
    const auto table = PerfMonitor::shared().animations();
    const auto found = table.constFind(spinner.registrationId());
    if (found == table.cend())
        return std::nullopt;
    return *found;
}

/// A shown main window, handed to the shared foreground tracker, holding spinners.
struct MainWindow
{
    // Hands its window to the process-wide tracker on construction, so the window made last is the
    // one being followed. Keep a single instance alive at a time.
    MainWindow()
    {
        window.resize(240, 80);
        new QHBoxLayout(&window);
        MainWindowForegroundTracker::shared().setWindow(&window);
    }

    // Adding the spinner to the layout makes the window its parent, and the window deletes it.
    VisibleProgressIndicator *add(const QString &id, bool waiting)
    {
        auto *spinner = new VisibleProgressIndicator(id, waiting);
        window.layout()->addWidget(spinner);
        return spinner;
    }

    bool show()
    {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowExposed(&window);
    }

    QWidget window;
};

void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"progress-indicator-"_s + name + u".png"_s));
}

} // namespace

class VisibleProgressIndicatorTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function or data row, when that test's window and spinners are already
    // destroyed, so an entry still listed here was left behind by a spinner.
    void cleanup() { QVERIFY(PerfMonitor::shared().animations().isEmpty()); }
    void loadingSpinnerTurnsAndNeverSettles();
    void connectionSpinnerSettlesAfterItsGrace();
    void changingTheWaitRestartsTheGrace();
    void stillFromTheStart_data();
    void stillFromTheStart();
    void followsTheMainWindow();
    void followsItsSurface();
    void leavesNoEntryBehind();
    void gallery();
};

void VisibleProgressIndicatorTest::loadingSpinnerTurnsAndNeverSettles()
{
    MainWindow main;
    auto *first = main.add(u"roster"_s, false);
    auto *second = main.add(u"roster"_s, false);
    QVERIFY(main.show());
    QTRY_VERIFY_WITH_TIMEOUT(first->isAnimating() && second->isAnimating(), kTimeoutMs);
    QCOMPARE(first->kind(), u"progress"_s);
    QCOMPARE(listed(*first), entry(u"roster"_s, u"progress"_s));
    // Two spinners of one name are two entries.
    QCOMPARE(listed(*second), entry(u"roster"_s, u"progress"_s));
    QVERIFY(first->registrationId() != second->registrationId());
    QCOMPARE(PerfMonitor::shared().animations().size(), 2);
    // -1 means no grace is running; a plain loading spinner has none and so has nothing to settle.
    QCOMPARE(first->graceRemaining(), -1);
    QVERIFY(!first->connectionSettled());
}

void VisibleProgressIndicatorTest::connectionSpinnerSettlesAfterItsGrace()
{
    MainWindow main;
    auto *spinner = main.add(u"relay"_s, true);
    QVERIFY(main.show());
    QTRY_VERIFY_WITH_TIMEOUT(spinner->isAnimating(), kTimeoutMs);
    QCOMPARE(listed(*spinner), entry(u"relay"_s, u"connection-attempt"_s));
    // Read shortly after the start, so most of the grace must still be left. The wait below allows
    // 5000 ms for it plus the usual 3000 ms, 8000 ms in all.
    QVERIFY(spinner->graceRemaining() > 4000);
    QTRY_VERIFY_WITH_TIMEOUT(spinner->connectionSettled(), 5000 + kTimeoutMs);
    QVERIFY(!spinner->isAnimating());
    QVERIFY(!listed(*spinner));
    saveShot(&main.window, u"settled"_s);
}

void VisibleProgressIndicatorTest::changingTheWaitRestartsTheGrace()
{
    MainWindow main;
    auto *spinner = main.add(u"relay"_s, true);
    QVERIFY(main.show());
    QTRY_VERIFY_WITH_TIMEOUT(spinner->isAnimating(), kTimeoutMs);
    // Switching the wait off drops the grace and changes the listed kind without stopping the
    // animation, all within the call.
    spinner->setWaitingForConnection(false);
    QVERIFY(spinner->isAnimating());
    QCOMPARE(spinner->graceRemaining(), -1);
    QCOMPARE(listed(*spinner), entry(u"relay"_s, u"progress"_s));
    spinner->setWaitingForConnection(true);
    // No event loop runs between the switch and this check, so nearly the whole grace must be
    // back. A countdown merely resumed from before could fall short of 4500.
    QVERIFY(spinner->graceRemaining() > 4500);
    QCOMPARE(listed(*spinner), entry(u"relay"_s, u"connection-attempt"_s));
}

void VisibleProgressIndicatorTest::stillFromTheStart_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("motion reduced") << int(Env::reduceMotion);
    QTest::newRow("rendered statically") << int(Env::staticRender);
}

void VisibleProgressIndicatorTest::stillFromTheStart()
{
    QFETCH(int, key);
    MainWindow main;
    // Set on the window before the spinner is added, so the spinner has to pick the value up from
    // its ancestor.
    GlassEnvironment::set(&main.window, Env(key), true);
    auto *spinner = main.add(u"inbox"_s, false);
    QVERIFY(main.show());
    QVERIFY(!spinner->isAnimating());
    QVERIFY(PerfMonitor::shared().animations().isEmpty());
    // Setting the value back repaints the view, which starts it turning.
    GlassEnvironment::set(&main.window, Env(key), false);
    QTRY_VERIFY_WITH_TIMEOUT(spinner->isAnimating(), kTimeoutMs);
    QVERIFY(listed(*spinner));
    // The same key must also stop a spinner that is already turning, and take its entry out.
    GlassEnvironment::set(&main.window, Env(key), true);
    QTRY_VERIFY_WITH_TIMEOUT(!spinner->isAnimating(), kTimeoutMs);
    QVERIFY(!listed(*spinner));
}

void VisibleProgressIndicatorTest::followsTheMainWindow()
{
    MainWindow main;
    auto *spinner = main.add(u"viewer"_s, false);
    QVERIFY(main.show());
    QTRY_VERIFY_WITH_TIMEOUT(spinner->isAnimating(), kTimeoutMs);
    main.window.showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(!MainWindowForegroundTracker::shared().isNotConfirmedHidden(),
                             kTimeoutMs);
    // Checked without waiting: once the tracker reports the window hidden, the spinner must
    // already have stopped.
    QVERIFY(!spinner->isAnimating());
    QVERIFY(!listed(*spinner));
    main.window.showNormal();
    main.window.activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(spinner->isAnimating(), kTimeoutMs);
    QVERIFY(listed(*spinner));
    // Closing hides the window but doesn't delete it, since it is a plain member, so the spinner
    // can still be queried.
    main.window.close();
    QTRY_VERIFY_WITH_TIMEOUT(!listed(*spinner), kTimeoutMs);
    QVERIFY(!spinner->isAnimating());
}

void VisibleProgressIndicatorTest::followsItsSurface()
{
    MainWindow main;
    auto *page = new QWidget;
    new QHBoxLayout(page);
    main.window.layout()->addWidget(page);
    auto *spinner = new VisibleProgressIndicator(u"board"_s, true, page);
    page->layout()->addWidget(spinner);
    // Switched off before the first show, so the spinner must not start even briefly when the
    // window appears.
    setSurfaceAnimationsEnabled(page, false);
    QVERIFY(main.show());
    QVERIFY(!spinner->isAnimating());
    QVERIFY(!listed(*spinner));
    setSurfaceAnimationsEnabled(page, true);
    QVERIFY(spinner->isAnimating());
    QCOMPARE(listed(*spinner), entry(u"board"_s, u"connection-attempt"_s));
    // The nearest surface that has a value decides. The window now says off, but the page in
    // between still says on, so the spinner keeps turning until the page itself is switched off.
    setSurfaceAnimationsEnabled(&main.window, false);
    QVERIFY(spinner->isAnimating()); // the page's own value still says on
    setSurfaceAnimationsEnabled(page, false);
    QVERIFY(!spinner->isAnimating());
}

void VisibleProgressIndicatorTest::leavesNoEntryBehind()
{
    MainWindow main;
    auto *spinner = main.add(u"skills"_s, false);
    QVERIFY(main.show());
    QTRY_VERIFY_WITH_TIMEOUT(listed(*spinner), kTimeoutMs);
    // Hiding and showing update the table within the call. The spinner is shown again before the
    // delete so that it is destroyed while listed, which is the case where its destructor has to
    // remove the entry.
    spinner->hide();
    QVERIFY(!listed(*spinner));
    spinner->show();
    QVERIFY(listed(*spinner));
    delete spinner;
    QVERIFY(PerfMonitor::shared().animations().isEmpty());
}

void VisibleProgressIndicatorTest::gallery()
{
    for (const bool dark : {false, true}) {
        // Created inside the loop, so each theme gets a fresh window and the previous one is gone
        // before the next registers with the tracker.
        MainWindow main;
        main.window.setAutoFillBackground(true);
        QPalette palette = main.window.palette();
        palette.setColor(QPalette::Window, dark ? QColor(19, 24, 36) : QColor(244, 246, 251));
        main.window.setPalette(palette);
        GlassEnvironment::set(&main.window, Env::dark, dark);
        auto *turning = main.add(u"turning"_s, false);
        auto *still = main.add(u"still"_s, false);
        // Set on this spinner alone, so its neighbour in the same window keeps turning and one
        // shot shows both states.
        GlassEnvironment::set(still, Env::reduceMotion, true);
        QVERIFY(main.show());
        QTRY_VERIFY_WITH_TIMEOUT(turning->isAnimating() && !still->isAnimating(), kTimeoutMs);
        saveShot(&main.window, dark ? u"dark"_s : u"light"_s);
    }
}

QTEST_MAIN(VisibleProgressIndicatorTest)

#include "VisibleProgressIndicatorTest.moc"
