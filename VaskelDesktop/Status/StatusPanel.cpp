#include "Status/StatusPanel.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "SharedUI/LanguageManager.h"
#include "Status/StatusPoller.h"

#include <BrivaneCore/BrandKit.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kMargin = 14;
constexpr int kSpacing = 10;

} // namespace

StatusPanel::StatusPanel(Environment environment, QWidget *parent)
    : QWidget(parent), m_environment(std::move(environment)), m_poller(m_environment.poller),
      m_daemonState(new QLabel(this)),
      m_open(new QPushButton(LanguageManager::localized(u"status_panel.open"_s), this)),
      m_quit(new QPushButton(LanguageManager::localized(u"status_panel.quit"_s), this))
{
    if (!m_environment.openMainWindow)
        m_environment.openMainWindow = [] {
            WindowActivationPolicy::shared().apply(true);
            MainWindowController::shared().showMainWindow();
        };
    if (!m_environment.quit)
        m_environment.quit = [] { QCoreApplication::quit(); };

    setObjectName(u"status-panel"_s);
    setFixedWidth(kWidth);
    auto *title = new QLabel(QString(BrivaneCore::BrandKit::displayName), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_daemonState->setObjectName(u"status-panel-daemon"_s);
    m_daemonState->setWordWrap(true);
    m_open->setObjectName(u"status-panel-open"_s);
    m_quit->setObjectName(u"status-panel-quit"_s);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addStretch();
    buttons->addWidget(m_quit);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(title);
    layout->addWidget(m_daemonState);
    layout->addLayout(buttons);

    connect(m_open, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.openMainWindow();
    });
    connect(m_quit, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.quit();
    });
    if (m_poller)
        connect(m_poller, &StatusPoller::isRunningChanged, this, &StatusPanel::updateDaemonState);
    updateDaemonState();
}

QString StatusPanel::daemonStateText() const
{
    return m_daemonState->text();
}

void StatusPanel::updateDaemonState()
{
    const bool running = m_poller && m_poller->isRunning();
    m_daemonState->setText(LanguageManager::localized(
        running ? u"status_panel.daemon_running"_s : u"status_panel.daemon_not_running"_s));
}

} // namespace VaskelDesktop

#include "moc_StatusPanel.cpp"
