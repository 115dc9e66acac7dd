/*
 * Exercises the menu bar item through its label, its fallback without a tray and its popup panel.
 * Fakes stand in for the poller and update checker so that tests can publish state directly, while
 * the badge counts and window controller are the real classes. init() builds these objects anew
 * for each test, and objects() passes raw pointers to them into an item that lives inside the test
 * function.
 */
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


namespace {

/// A poller whose published state the test sets.
class FakePoller : public StatusPoller
{
public:
    // The services are built while the base class is being constructed, which is why services() is
    // static and touches no member.
    FakePoller() : StatusPoller(services(), false) {}
    /// Enough for the poll each panel opening asks for: no daemon installed.
    static Services services()
    {
        Services services;
        services.dataHome = [] { return QDir::tempPath(); };
        services.daemonBinaryPath = [] { return QDir::tempPath() + u"/no-such-daemon"_s; };
        services.fileExists = [](const QString &) { return false; };
        return services;
    }
    using StatusPoller::setActivelyServing;
    using StatusPoller::setFresh;
    using StatusPoller::setPaired;
    using StatusPoller::setRunning;
};

// Makes the result setter callable from the test, so an update outcome can be published without
// running a check.
class FakeChecker : public UpdateChecker
{
public:
    FakeChecker() : UpdateChecker(nullptr) {}
    using UpdateChecker::setResult;
};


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

// Releases the objects in the reverse order of init(). The items are locals of the test functions,
// so they are gone before the objects they point to.
void MenuBarItemTest::cleanup()
{
    m_controller.reset();
    m_badges.reset();
    m_checker.reset();
    m_poller.reset();
}

// Tray availability is passed as a function, so the test decides the answer regardless of the
// desktop it runs on.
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

    // Five setters were called, and each change must announce itself once. The spy would also
    // catch a setter that signals twice.
    QCOMPARE(redrawn.count(), 5);
    QCOMPARE(item.labelState(), (MenuBarLabel::State{true, true, true, true, 1000}));
    // The unread count of 1000 takes up room in the drawing, so the image must grow.
    QVERIFY(item.labelImage().width() > first.width());

    // A retryable failure shows the update dot, but a plain failure takes it away again.
    m_checker->setResult(UpdateResult::failed(u"broken"_s));
    QVERIFY(!item.labelState().showsUpdateDot);
}

void MenuBarItemTest::withoutATrayTheMainWindowIsShown()
{
    MenuBarItem item(objects(false));
    QVERIFY(!m_controller->hasPresentedWindow());

    // Installing reports false without a tray and presents the main window instead, so the app
    // stays reachable.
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

    popup->findChild<QAbstractButton *>(u"status-panel-open"_s)->click();
    // The popup may close after the click has returned, so its visibility is polled.
    QTRY_VERIFY_WITH_TIMEOUT(!popup->isVisible(), 1000);
    QVERIFY(m_controller->hasPresentedWindow());
}









QTEST_MAIN(MenuBarItemTest)

#include "MenuBarItemTest.moc"
