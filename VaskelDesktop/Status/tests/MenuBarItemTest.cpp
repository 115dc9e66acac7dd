#include "Status/MenuBarItem.h"

#include "MainWindow/MainWindowController.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Status/StatusPanel.h"
#include "Status/StatusPoller.h"
#include "Updates/UpdateChecker.h"

#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

/// A poller whose published state the test sets.
class FakePoller : public StatusPoller
{
public:
    FakePoller() : StatusPoller(Services{}, false) {}
    using StatusPoller::setActivelyServing;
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
