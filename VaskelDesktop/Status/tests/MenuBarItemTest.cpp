#include "Status/MenuBarItem.h"

#include "MainWindow/MainWindowController.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Status/StatusPanel.h"
#include "Status/StatusPoller.h"
#include "Updates/UpdateChecker.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

Q_DECLARE_METATYPE(VaskelDesktop::QuitActivity)

namespace {

/// A poller whose published state the test sets.
class FakePoller : public StatusPoller
{
public:
    FakePoller() : StatusPoller(Services{}, false) {}
    using StatusPoller::setActivelyServing;
    using StatusPoller::setFresh;
    using StatusPoller::setPaired;
    using StatusPoller::setRunning;
};

class FakeChecker : public UpdateChecker
{
public:
    FakeChecker() : UpdateChecker(nullptr) {}
    using UpdateChecker::setResult;
};

QString artifactsFolder()
{
    const QString named = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    return named.isEmpty() ? QDir::tempPath() : named;
}

} // namespace

class MenuBarItemTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void labelFollowsThePublishedState();
    void withoutATrayTheMainWindowIsShown();
    void popupOpensThePanelAtTheCursor();
    void panelShowsTheDaemonAndRunsItsButtons();
    void daemonControlsFollowTheDaemon_data();
    void daemonControlsFollowTheDaemon();
    void startAndRestartReachThePoller();
    void stopAndQuit_data();
    void stopAndQuit();
    void panelIsAlwaysThreeHundredWide();
    void panelScreenshot();

private:
    MenuBarItem::Objects objects(bool trayAvailable);

    std::unique_ptr<FakePoller> m_poller;
    std::unique_ptr<FakeChecker> m_checker;
    std::unique_ptr<SidebarBadgeCounts> m_badges;
    std::unique_ptr<MainWindowController> m_controller;
};

void MenuBarItemTest::init()
{
    m_poller = std::make_unique<FakePoller>();
    m_checker = std::make_unique<FakeChecker>();
    m_badges = std::make_unique<SidebarBadgeCounts>();
    m_controller = std::make_unique<MainWindowController>(nullptr);
    m_controller->configure(new QLabel(u"root"_s));
}

void MenuBarItemTest::cleanup()
{
    m_controller.reset();
    m_badges.reset();
    m_checker.reset();
    m_poller.reset();
}

MenuBarItem::Objects MenuBarItemTest::objects(bool trayAvailable)
{
    return {m_poller.get(), m_checker.get(),    nullptr,
            m_badges.get(), m_controller.get(), [trayAvailable] { return trayAvailable; }};
}

void MenuBarItemTest::labelFollowsThePublishedState()
{
    MenuBarItem item(objects(false));
    QSignalSpy redrawn(&item, &MenuBarItem::labelChanged);
    QCOMPARE(item.labelState(), MenuBarLabel::State());
    const QImage first = item.labelImage();
    QVERIFY(!first.isNull());

    m_poller->setRunning(true);
    m_poller->setActivelyServing(true);
    m_poller->setPaired(true);
    m_checker->setResult(UpdateResult::retryableFailure(u"later"_s));
    m_badges->setOwnerConversationUnread(1000);

    QCOMPARE(redrawn.count(), 5);
    QCOMPARE(item.labelState(), (MenuBarLabel::State{true, true, true, true, 1000}));
    QVERIFY(item.labelImage().width() > first.width());

    m_checker->setResult(UpdateResult::failed(u"broken"_s));
    QVERIFY(!item.labelState().showsUpdateDot);
}

void MenuBarItemTest::withoutATrayTheMainWindowIsShown()
{
    MenuBarItem item(objects(false));
    QVERIFY(!m_controller->hasPresentedWindow());

    QVERIFY(!item.install());

    QVERIFY(!item.trayIcon());
    QVERIFY(m_controller->hasPresentedWindow());
    QVERIFY(m_controller->window()->isVisible());
}

void MenuBarItemTest::popupOpensThePanelAtTheCursor()
{
    MenuBarItem item(objects(false));
    QCursor::setPos(QPoint(200, 150));

    item.openPanel();

    QWidget *popup = item.popup();
    QVERIFY(popup->isVisible());
    QVERIFY(popup->windowFlags().testFlag(Qt::Popup));
    QVERIFY(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(popup->width(), StatusPanel::kWidth);
    QVERIFY(popup->findChild<StatusPanel *>());

    popup->findChild<QPushButton *>(u"status-panel-open"_s)->click();
    QVERIFY(!popup->isVisible());
    QVERIFY(m_controller->hasPresentedWindow());
}

void MenuBarItemTest::panelShowsTheDaemonAndRunsItsButtons()
{
    int opened = 0;
    int quit = 0;
    StatusPanel panel(
        {m_poller.get(), m_checker.get(), nullptr, [&] { ++opened; }, [&] { ++quit; }});
    QSignalSpy actions(&panel, &StatusPanel::actionTriggered);
    QCOMPARE(panel.daemonStateText(), u"Daemon not running"_s);
    m_poller->setRunning(true);
    QCOMPARE(panel.daemonStateText(), u"Daemon running"_s);

    panel.findChild<QPushButton *>(u"status-panel-open"_s)->click();
    panel.findChild<QPushButton *>(u"status-panel-quit"_s)->click();

    QCOMPARE(opened, 1);
    QCOMPARE(quit, 1);
    QCOMPARE(actions.count(), 2);
}

void MenuBarItemTest::daemonControlsFollowTheDaemon_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("fresh");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("restartEnabled");
    QTest::newRow("not running: Start")
        << false << true << QStringList{u"status-panel-start"_s} << false;
    QTest::newRow("running: Restart and Stop and Quit")
        << true << true << QStringList{u"status-panel-restart"_s, u"status-panel-stop"_s} << true;
    QTest::newRow("running, status not fresh: Restart disabled")
        << true << false << QStringList{u"status-panel-restart"_s, u"status-panel-stop"_s} << false;
}

void MenuBarItemTest::daemonControlsFollowTheDaemon()
{
    QFETCH(bool, running);
    QFETCH(bool, fresh);
    QFETCH(QStringList, shown);
    QFETCH(bool, restartEnabled);
    StatusPanel panel({m_poller.get(), m_checker.get(), nullptr, [] {}, [] {}});
    m_poller->setRunning(running);
    m_poller->setFresh(fresh);
    for (const QString &name :
         {u"status-panel-start"_s, u"status-panel-restart"_s, u"status-panel-stop"_s}) {
        const auto *control = panel.findChild<QPushButton *>(name);
        QVERIFY(control);
        QVERIFY2(!control->isHidden() == shown.contains(name), qPrintable(name));
    }
    if (running)
        QCOMPARE(panel.findChild<QPushButton *>(u"status-panel-restart"_s)->isEnabled(),
                 restartEnabled);
    QCOMPARE(panel.findChild<QPushButton *>(u"status-panel-start"_s)->text(), u"Start Daemon"_s);
    QCOMPARE(panel.findChild<QPushButton *>(u"status-panel-restart"_s)->text(),
             u"Restart Daemon"_s);
    QCOMPARE(panel.findChild<QPushButton *>(u"status-panel-stop"_s)->text(), u"Stop and Quit"_s);
}

void MenuBarItemTest::startAndRestartReachThePoller()
{
    int starts = 0;
    int restarts = 0;
    StatusPanel::Environment environment{m_poller.get(), m_checker.get(), nullptr, [] {}, [] {}};
    environment.startDaemon = [&] { ++starts; };
    environment.restartDaemon = [&] { ++restarts; };
    StatusPanel panel(environment);
    QSignalSpy actions(&panel, &StatusPanel::actionTriggered);
    panel.findChild<QPushButton *>(u"status-panel-start"_s)->click();
    m_poller->setRunning(true);
    m_poller->setFresh(true);
    panel.findChild<QPushButton *>(u"status-panel-restart"_s)->click();
    QCOMPARE(starts, 1);
    QCOMPARE(restarts, 1);
    QCOMPARE(actions.count(), 2);
}

void MenuBarItemTest::stopAndQuit_data()
{
    QTest::addColumn<QuitActivity>("activity");
    QTest::addColumn<QString>("answer"); // the confirmation's button; empty: none is asked
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<int>("stops");
    QTest::addColumn<int>("quits");
    QTest::newRow("nothing active: stops and quits without asking")
        << QuitActivity::nothingActive() << QString() << true << 1 << 1;
    QTest::newRow("open panes, confirmed")
        << QuitActivity::openPanes(2) << u"Stop and Quit"_s << true << 1 << 1;
    QTest::newRow("activity unknown, cancelled")
        << QuitActivity::activityUnknown() << u"Cancel"_s << true << 0 << 0;
    QTest::newRow("nothing active, stop fails: stays open")
        << QuitActivity::nothingActive() << QString() << false << 1 << 0;
}

void MenuBarItemTest::stopAndQuit()
{
    QFETCH(QuitActivity, activity);
    QFETCH(QString, answer);
    QFETCH(bool, stopped);
    QFETCH(int, stops);
    QFETCH(int, quits);
    int quit = 0;
    int stopCalls = 0;
    std::chrono::milliseconds checkedWithin{0};
    std::function<void(bool)> stopDone;
    StatusPanel::Environment environment{m_poller.get(), m_checker.get(), nullptr, [] {},
                                         [&] { ++quit; }};
    environment.checkQuitActivity = [&](std::chrono::milliseconds timeout,
                                        std::function<void(QuitActivity)> done) {
        checkedWithin = timeout;
        done(activity);
    };
    environment.stopDaemon = [&](std::function<void(bool)> done) {
        ++stopCalls;
        stopDone = std::move(done);
    };
    StatusPanel panel(environment);
    m_poller->setRunning(true);
    QPushButton *stop = panel.findChild<QPushButton *>(u"status-panel-stop"_s);
    stop->click();
    QCOMPARE(checkedWithin, std::chrono::milliseconds(5000));

    if (!answer.isEmpty()) {
        QMessageBox *box = panel.stopConfirmation();
        QVERIFY(box);
        QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), 2000);
        QCOMPARE(box->text(), u"Stop the Nelvar daemon and quit?"_s);
        QCOMPARE(box->informativeText(), StatusPoller::quitWarningText(activity));
        const QString shot = QDir(artifactsFolder()).filePath(u"StatusPanelStopConfirmation.png"_s);
        QVERIFY(box->grab().save(shot));
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == answer)
                chosen = candidate;
        }
        QVERIFY(chosen);
        chosen->click();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.stopConfirmation(), 2000);
    }
    QCOMPARE(stopCalls, stops);
    if (stopCalls) {
        QVERIFY(panel.isStoppingForQuit());
        QVERIFY(!stop->isEnabled());
        stop->click(); // ignored while the stop runs
        QCOMPARE(stopCalls, 1);
        stopDone(stopped);
        QVERIFY(!panel.isStoppingForQuit());
        QVERIFY(stop->isEnabled());
    }
    QCOMPARE(quit, quits);
}

void MenuBarItemTest::panelIsAlwaysThreeHundredWide()
{
    StatusPanel panel({m_poller.get(), m_checker.get(), nullptr, [] {}, [] {}});
    panel.findChild<QLabel *>(u"status-panel-daemon"_s)->setText(QString(400, u'x'));
    panel.adjustSize();
    QCOMPARE(panel.width(), StatusPanel::kWidth);
    QCOMPARE(panel.minimumWidth(), StatusPanel::kWidth);
    QCOMPARE(panel.maximumWidth(), StatusPanel::kWidth);
}

void MenuBarItemTest::panelScreenshot()
{
    m_poller->setRunning(true);
    StatusPanel panel({m_poller.get(), m_checker.get(), nullptr, [] {}, [] {}});
    panel.adjustSize();
    const QPixmap shot = panel.grab();
    QCOMPARE(shot.deviceIndependentSize().width(), qreal(StatusPanel::kWidth));
    const QString path = QDir(artifactsFolder()).filePath(u"StatusPanel.png"_s);
    QVERIFY2(shot.save(path), qPrintable(path));
}

QTEST_MAIN(MenuBarItemTest)

#include "MenuBarItemTest.moc"
