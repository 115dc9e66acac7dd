#pragma once

#include "Status/QuitActivity.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QMessageBox;
class QPushButton;

namespace VaskelDesktop {

class StatusPoller;
class UpdateChecker;
class UpdateInstaller;

/// The tray item's panel: the daemon's state, the daemon controls that apply to it (Start while
/// it does not run; Restart and Stop and Quit while it runs), a button that opens the main window
/// and Quit, which leaves the daemon running. Always 300 points wide; its height follows the
/// content. Main thread only.
class StatusPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 300;
    /// How long the activity check before a stop may take.
    static constexpr std::chrono::milliseconds kQuitActivityTimeout{5000};

    /// What the panel is handed and what its buttons do. Of the objects it reads the poller;
    /// the daemon controls are the poller's own unless replaced.
    struct Environment
    {
        StatusPoller *poller = nullptr;
        UpdateChecker *updateChecker = nullptr;
        UpdateInstaller *installer = nullptr;
        std::function<void()> openMainWindow; ///< shows the main window by default
        std::function<void()> quit;           ///< quits the application by default
        std::function<void()> startDaemon;
        std::function<void()> restartDaemon;
        std::function<void(std::chrono::milliseconds, std::function<void(QuitActivity)>)>
            checkQuitActivity;
        std::function<void(std::function<void(bool stopped)>)> stopDaemon;
    };

    explicit StatusPanel(Environment environment, QWidget *parent = nullptr);
    ~StatusPanel() override;

    /// The daemon line as shown.
    QString daemonStateText() const;
    /// Whether a stop for quitting is under way (the stop button is disabled meanwhile).
    bool isStoppingForQuit() const { return m_stoppingForQuit; }
    /// The open stop confirmation, or null.
    QMessageBox *stopConfirmation() const;

signals:
    /// A button was used; the popup that holds the panel closes.
    void actionTriggered();

protected:
    /// A new application language relabels the panel in place.
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void updateDaemonState();
    void stopAndQuit();
    void confirmStop(const QuitActivity &activity);
    void stopForQuit();

    Environment m_environment;
    QPointer<StatusPoller> m_poller;
    QLabel *m_daemonState;
    QPushButton *m_start;
    QPushButton *m_restart;
    QPushButton *m_stopAndQuit;
    QPushButton *m_open;
    QPushButton *m_quit;
    QPointer<QMessageBox> m_confirmation;
    bool m_stoppingForQuit = false;
};

} // namespace VaskelDesktop
