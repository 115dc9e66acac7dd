/*
 * Puts the app's status in the system tray and opens the status panel from it. Changes in the
 * poller, the update checker and the unread count all lead to refreshLabel(), which renders a new
 * image and passes it to the tray icon once install() has created one. A click builds the popup on
 * first use and places it beside the icon. Where no tray exists, install() shows the main window
 * instead.
 */
#include "Status/MenuBarItem.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Status/StatusPanel.h"
#include "Status/StatusPoller.h"
#include "Updates/InstallFlow.h"
#include "Updates/UpdateChecker.h"

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

/// The icon is drawn at least this sharp; tray hosts scale it to their size.
constexpr qreal kMinimumIconScale = 2;

/// Where a popup of `size` opens next to `anchor` (the tray item or the cursor), kept inside
/// the screen's available area: below the anchor, or above it near the bottom edge.
QPoint popupPosition(const QRect &anchor, const QSize &size)
{
    const QScreen *screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the area is the popup's own size at the anchor, so the clamping below
    // puts the popup at the anchor's top left corner.
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor.topLeft(), size);
    QPoint position(anchor.center().x() - size.width() / 2, anchor.bottom() + 1);
    // With an available area 876 high from 0 and an icon at y 876 to 899, opening below would
    // start at 900 and overflow, so the popup moves up. At a height of 400 it starts at 476.
    if (position.y() + size.height() > area.bottom())
        position.setY(anchor.top() - size.height());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. A popup 1600 wide on a 1440 wide area would give -160; it becomes 0 and the left
    // edge stays visible.
    position.setX(std::clamp(position.x(), area.left(),
                             std::max(area.left(), area.right() - size.width() + 1)));
    position.setY(std::clamp(position.y(), area.top(),
                             std::max(area.top(), area.bottom() - size.height() + 1)));
    return position;
}

} // namespace

MenuBarItem::MenuBarItem(Objects objects, QObject *parent)
    : QObject(parent), m_objects(std::move(objects))
{
    // Members left empty fall back to the shared objects, so the code below uses badges and
    // controller without null checks. The poller and update checker may stay null.
    if (!m_objects.badges)
        m_objects.badges = &SidebarBadgeCounts::shared();
    if (!m_objects.controller)
        m_objects.controller = &MainWindowController::shared();
    if (!m_objects.trayAvailable)
        m_objects.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    if (StatusPoller *poller = m_objects.poller) {
        connect(poller, &StatusPoller::isRunningChanged, this, &MenuBarItem::refreshLabel);
        connect(poller, &StatusPoller::isActivelyServingChanged, this, &MenuBarItem::refreshLabel);
        connect(poller, &StatusPoller::isPairedChanged, this, &MenuBarItem::refreshLabel);
    }
    if (UpdateChecker *checker = m_objects.updateChecker)
        connect(checker, &UpdateChecker::resultChanged, this, &MenuBarItem::refreshLabel);
    connect(m_objects.badges, &SidebarBadgeCounts::ownerConversationUnreadChanged, this,
            &MenuBarItem::refreshLabel);
    // No tray icon exists yet, so this only prepares the label image.
    refreshLabel();
}

MenuBarItem::~MenuBarItem()
{
    // The popup is created without a parent, so nothing else deletes it. If it was never opened,
    // this does nothing.
    delete m_popup;
}

bool MenuBarItem::install()
{
    // A repeated call keeps the existing icon and doesn't connect its signal twice.
    if (m_tray)
        return true;
    if (!m_objects.trayAvailable()) {
        // Nothing in a tray to click: keep the main window within reach.
        WindowActivationPolicy::shared().apply(true);
        m_objects.controller->showMainWindow();
        // m_tray stays empty, so a later call tests for a tray again.
        return false;
    }
    m_tray = std::make_unique<QSystemTrayIcon>();
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A middle click is not among these reasons and does nothing.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick ||
                    reason == QSystemTrayIcon::Context)
                    openPanel();
            });
    // The refresh in the constructor ran before the icon existed, so the image and tooltip are set
    // now, before show().
    refreshLabel();
    m_tray->show();
    return true;
}

QSystemTrayIcon *MenuBarItem::trayIcon() const
{
    return m_tray.get();
}

QWidget *MenuBarItem::popup()
{
    if (m_popup)
        return m_popup;
    auto *frame = new QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    frame->setObjectName(u"status-panel-popup"_s);
    frame->setFrameShape(QFrame::NoFrame);
    MainWindowController *controller = m_objects.controller;
    StatusPanel::Environment environment;
    environment.poller = m_objects.poller;
    environment.updateChecker = m_objects.updateChecker;
    environment.installer = m_objects.installer;
    // Captures the controller pointer and not `this`, so the controller has to outlive the popup.
    environment.showMainWindowOn = [controller](const QString &surface) {
        WindowActivationPolicy::shared().apply(true);
        controller->showMainWindow(surface);
    };
    auto *panel = new StatusPanel(std::move(environment), frame);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the frame to the layout's size hint, so it grows and shrinks with the panel.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(panel);
    connect(panel, &StatusPanel::actionTriggered, frame, &QWidget::hide);
    m_popup = frame;
    return frame;
}

void MenuBarItem::openPanel()
{
    QWidget *frame = popup();
    // Called before the size is taken, so content the panel changes here counts in the placement.
    if (auto *panel = frame->findChild<StatusPanel *>())
        panel->panelWillAppear();
    frame->adjustSize();
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    // Some platforms don't report where the tray icon is. The popup then opens at the cursor,
    // treated as an anchor of one pixel.
    if (!anchor.isValid())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    frame->move(popupPosition(anchor, frame->sizeHint()));
    frame->show();
    frame->raise();
    frame->activateWindow();
}

MenuBarLabel::State MenuBarItem::labelState() const
{
    MenuBarLabel::State state;
    if (const StatusPoller *poller = m_objects.poller) {
        state.isRunning = poller->isRunning();
        state.isActivelyServing = poller->isActivelyServing();
        state.isPaired = poller->isPaired();
    }
    if (const UpdateChecker *checker = m_objects.updateChecker)
        state.showsUpdateDot = InstallFlow::showsUpdateIndicator(checker->result());
    state.unreadCount = m_objects.badges->ownerConversationUnread();
    return state;
}

void MenuBarItem::refreshLabel()
{
    const MenuBarLabel::State state = labelState();
    // A ratio of 1 still renders at 2, while a ratio of 3 renders at 3.
    const qreal scale = std::max(kMinimumIconScale, qApp->devicePixelRatio());
    m_labelImage =
        MenuBarLabel::render(state, MenuBarLabel::statusBarIcon(), darkAppearance(), scale);
    if (m_tray) {
        m_tray->setIcon(QIcon(QPixmap::fromImage(m_labelImage)));
        m_tray->setToolTip(MenuBarLabel::toolTip(state));
    }
    emit labelChanged();
}

bool MenuBarItem::darkAppearance() const
{
    // Lightness runs from 0 to 255, so a window colour in the lower half counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

} // namespace VaskelDesktop

#include "moc_MenuBarItem.cpp"
