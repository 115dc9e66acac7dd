#pragma once

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace HostPlatform {
class SystemWake;
}

namespace VaskelDesktop {

/// Whether the main window can be seen, for work that pauses while it cannot (progress pulses,
/// live terminal work, viewer refreshes). The main window controller hands it the window.
/// Visible means shown, not minimized, exposed on screen and the application not hidden; key
/// means the active window. Main thread only.
class MainWindowForegroundTracker : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isKeyAndVisible READ isKeyAndVisible NOTIFY isKeyAndVisibleChanged)
    Q_PROPERTY(bool isNotConfirmedHidden READ isNotConfirmedHidden NOTIFY
                   isNotConfirmedHiddenChanged)

public:
    /// Refreshes on every wake of `wake`, if given.
    explicit MainWindowForegroundTracker(HostPlatform::SystemWake *wake = nullptr,
                                         QObject *parent = nullptr);
    /// The process's tracker, woken by the login manager on the system bus.
    static MainWindowForegroundTracker &shared();

    /// Starts following `window` (held weakly) and reads its state now.
    void setWindow(QWidget *window);
    QWidget *trackedWindow() const { return m_window; }

    /// False until the tracked window is the active window and visible.
    bool isKeyAndVisible() const { return m_keyAndVisible; }
    /// True until a refresh finds the window not visible, or the window closes.
    bool isNotConfirmedHidden() const { return m_notConfirmedHidden; }

public slots:
    void refresh();

signals:
    void isKeyAndVisibleChanged(bool value);
    void isNotConfirmedHiddenChanged(bool value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setKeyAndVisible(bool value);
    void setNotConfirmedHidden(bool value);
    void watchHandle();

    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    bool m_keyAndVisible = false;
    bool m_notConfirmedHidden = true;
};

} // namespace VaskelDesktop
