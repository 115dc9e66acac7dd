#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace VaskelDesktop {

class StatusPoller;
class UpdateChecker;
class UpdateInstaller;

/// The tray item's panel: the daemon's state, a button that opens the main window and Quit.
/// Always 300 points wide; its height follows the content. Main thread only.
class StatusPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 300;

    /// What the panel is handed and what its buttons do. Of the objects it reads the poller.
    struct Environment
    {
        StatusPoller *poller = nullptr;
        UpdateChecker *updateChecker = nullptr;
        UpdateInstaller *installer = nullptr;
        std::function<void()> openMainWindow; ///< shows the main window by default
        std::function<void()> quit;           ///< quits the application by default
    };

    explicit StatusPanel(Environment environment, QWidget *parent = nullptr);

    /// The daemon line as shown.
    QString daemonStateText() const;

signals:
    /// A button was used; the popup that holds the panel closes.
    void actionTriggered();

private:
    void updateDaemonState();

    Environment m_environment;
    QPointer<StatusPoller> m_poller;
    QLabel *m_daemonState;
    QPushButton *m_open;
    QPushButton *m_quit;
};

} // namespace VaskelDesktop
