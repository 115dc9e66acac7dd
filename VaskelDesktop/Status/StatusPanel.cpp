#include "Status/StatusPanel.h"

#include "App/WindowActivationPolicy.h"
#include "MainWindow/MainWindowController.h"
#include "SharedUI/LanguageManager.h"
#include "Status/StatusPoller.h"

#include <BrivaneCore/BrandKit.h>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kMargin = 14;
constexpr int kSpacing = 10;
constexpr auto kTextKey = "vaskelTextKey";

QPushButton *button(const QString &key, const QString &name, QWidget *parent)
{
    auto *made = new QPushButton(LanguageManager::localized(key), parent);
    made->setObjectName(name);
    made->setProperty(kTextKey, key);
    return made;
}

} // namespace

StatusPanel::StatusPanel(Environment environment, QWidget *parent)
    : QWidget(parent), m_environment(std::move(environment)), m_poller(m_environment.poller),
      m_daemonState(new QLabel(this)),
      m_start(button(u"macos.menu.start"_s, u"status-panel-start"_s, this)),
      m_restart(button(u"Restart Daemon"_s, u"status-panel-restart"_s, this)),
      m_stopAndQuit(button(u"Stop and Quit"_s, u"status-panel-stop"_s, this)),
      m_open(button(u"status_panel.open"_s, u"status-panel-open"_s, this)),
      m_quit(button(u"status_panel.quit"_s, u"status-panel-quit"_s, this))
{
    if (!m_environment.openMainWindow)
        m_environment.openMainWindow = [] {
            WindowActivationPolicy::shared().apply(true);
            MainWindowController::shared().showMainWindow();
        };
    if (!m_environment.quit)
        m_environment.quit = [] { QCoreApplication::quit(); };
    const QPointer<StatusPoller> poller = m_poller;
    if (!m_environment.startDaemon)
        m_environment.startDaemon = [poller] {
            if (poller)
                poller->startDaemon();
        };
    if (!m_environment.restartDaemon)
        m_environment.restartDaemon = [poller] {
            if (poller)
                poller->restartDaemon();
        };
    if (!m_environment.checkQuitActivity)
        m_environment.checkQuitActivity = [poller](std::chrono::milliseconds timeout,
                                                   std::function<void(QuitActivity)> done) {
            if (poller)
                poller->checkQuitActivity(timeout, std::move(done));
        };
    if (!m_environment.stopDaemon)
        m_environment.stopDaemon = [poller](std::function<void(bool)> done) {
            if (poller)
                poller->stopDaemon(std::move(done));
        };

    setObjectName(u"status-panel"_s);
    setFixedWidth(kWidth);
    auto *title = new QLabel(QString(BrivaneCore::BrandKit::displayName), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    m_daemonState->setObjectName(u"status-panel-daemon"_s);
    m_daemonState->setWordWrap(true);

    auto *daemon = new QHBoxLayout;
    daemon->addWidget(m_start);
    daemon->addWidget(m_restart);
    daemon->addWidget(m_stopAndQuit);
    daemon->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addStretch();
    buttons->addWidget(m_quit);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);
    layout->addWidget(title);
    layout->addWidget(m_daemonState);
    layout->addLayout(daemon);
    layout->addLayout(buttons);

    connect(m_start, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.startDaemon();
    });
    connect(m_restart, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.restartDaemon();
    });
    connect(m_stopAndQuit, &QPushButton::clicked, this, &StatusPanel::stopAndQuit);
    connect(m_open, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.openMainWindow();
    });
    connect(m_quit, &QPushButton::clicked, this, [this] {
        emit actionTriggered();
        m_environment.quit();
    });
    if (m_poller) {
        connect(m_poller, &StatusPoller::isRunningChanged, this, &StatusPanel::updateDaemonState);
        connect(m_poller, &StatusPoller::daemonStatusFreshChanged, this,
                &StatusPanel::updateDaemonState);
        connect(m_poller, &StatusPoller::isRestartingDaemonChanged, this,
                &StatusPanel::updateDaemonState);
    }
    updateDaemonState();
}

StatusPanel::~StatusPanel()
{
    if (m_confirmation)
        m_confirmation->deleteLater();
}

void StatusPanel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void StatusPanel::retranslate()
{
    for (QPushButton *each : {m_start, m_restart, m_stopAndQuit, m_open, m_quit})
        each->setText(LanguageManager::localized(each->property(kTextKey).toString()));
    updateDaemonState();
}

QMessageBox *StatusPanel::stopConfirmation() const
{
    return m_confirmation;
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
    m_start->setVisible(!running);
    m_restart->setVisible(running);
    m_stopAndQuit->setVisible(running);
    // A restart acts on a status it has seen; one runs at a time.
    m_restart->setEnabled(m_poller && m_poller->daemonStatusFresh() &&
                          !m_poller->isRestartingDaemon());
    m_stopAndQuit->setEnabled(!m_stoppingForQuit);
}

void StatusPanel::stopAndQuit()
{
    if (m_stoppingForQuit || m_confirmation)
        return;
    emit actionTriggered();
    QPointer self(this);
    m_environment.checkQuitActivity(kQuitActivityTimeout, [self](QuitActivity activity) {
        if (!self)
            return;
        if (activity.kind == QuitActivity::Kind::NothingActive)
            self->stopForQuit();
        else
            self->confirmStop(activity);
    });
}

void StatusPanel::confirmStop(const QuitActivity &activity)
{
    const QString title = LanguageManager::localized("macos.menu.stop_confirm")
                              .arg(QString(BrivaneCore::BrandKit::displayName));
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton);
    box->setObjectName(u"status-panel-stop-confirmation"_s);
    box->setInformativeText(StatusPoller::quitWarningText(activity));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QAbstractButton *stop =
        box->addButton(LanguageManager::localized("Stop and Quit"), QMessageBox::AcceptRole);
    box->addButton(LanguageManager::localized("Cancel"), QMessageBox::RejectRole);
    connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton *clicked) {
        if (clicked == stop)
            stopForQuit();
    });
    m_confirmation = box;
    box->open();
}

void StatusPanel::stopForQuit()
{
    m_stoppingForQuit = true;
    updateDaemonState();
    QPointer self(this);
    m_environment.stopDaemon([self](bool stopped) {
        if (!self)
            return;
        self->m_stoppingForQuit = false;
        self->updateDaemonState();
        // A stop that failed was explained by the poller; the console stays open.
        if (stopped)
            self->m_environment.quit();
    });
}

} // namespace VaskelDesktop

#include "moc_StatusPanel.cpp"
