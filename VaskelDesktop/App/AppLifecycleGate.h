#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QDBusConnection;
class QDBusMessage;

namespace VaskelDesktop {

/// Whether the application is in the foreground with at least one of its windows on an awake
/// screen. Stores pause work while the answer is no. One published value; main thread only.
class AppLifecycleGate : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isForegroundAndVisible READ isForegroundAndVisible NOTIFY
                   isForegroundAndVisibleChanged)

public:
    /// What the gate is told. Application and window notices recompute; the sleep notices also
    /// change the sleep state. `WillTerminate` makes the answer false for good.
    enum class Notice {
        ApplicationStateChanged,
        WindowChanged,
        WindowWillClose, ///< carries the closing window, which no longer counts
        WillTerminate,
        WillSleep,
        DidWake,
        ScreensDidSleep,
        ScreensDidWake,
    };

    /// The application's activity as the gate reads it.
    enum class ApplicationState { Active, Inactive, Hidden };

    /// One top-level window as the gate reads it. `window` is only compared, never used.
    struct WindowFacts
    {
        const void *window = nullptr;
        bool hasParent = false; ///< a transient child, sheet or popup: never counts
        bool visible = false;
        bool minimized = false;
        bool onScreen = false; ///< exposed on a screen
    };

    /// Where the gate reads the application and its windows when it recomputes.
    struct Host
    {
        std::function<ApplicationState()> applicationState;
        /// The application's top-level windows in their stacking order.
        std::function<QList<WindowFacts>()> windows;
    };

    /// A gate reading Qt. With `observe` it follows the application's state, its windows'
    /// visibility and the system's sleep announcements (org.freedesktop.login1 on the system
    /// bus; no bus: never asleep); without it the answer stays false for the life of the gate.
    explicit AppLifecycleGate(bool observe, QObject *parent = nullptr);
    /// A gate reading `host` and told everything through `handle` (tests).
    explicit AppLifecycleGate(Host host, QObject *parent = nullptr);
    ~AppLifecycleGate() override;

    /// The process-wide gate, observing, created on first use, which must come after the
    /// application object exists.
    static AppLifecycleGate &shared();

    bool isForegroundAndVisible() const { return m_isForegroundAndVisible; }

    /// Follows the sleep announcements of org.freedesktop.login1 on `bus`, taking them only from
    /// the name's current owner. The observing gate does this with the system bus.
    void followSleep(QDBusConnection bus);

    /// Takes a notice and recomputes. `window` is the closing window of `WindowWillClose`.
    void handle(Notice notice, const void *window = nullptr);

    /// Feeds `receiver` with true exactly when the gate is foreground-and-visible and the latest
    /// surface given to the returned function is "terminal-viewer". Nothing is sent before the
    /// first surface; a value equal to the last one sent is not sent again. The gate side of it
    /// lives as long as `context`.
    std::function<void(const QString &surface)>
    visibilityPublisher(QObject *context, std::function<void(bool visible)> receiver);

    /// The facts of the application's windows in Qt.
    static QList<WindowFacts> qtWindows();
    /// The application's state in Qt.
    static ApplicationState qtApplicationState();

signals:
    void isForegroundAndVisibleChanged(bool isForegroundAndVisible);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onPrepareForSleep(bool start, const QDBusMessage &message);

private:
    void observeQt();
    void recompute(const void *excludedWindow);

    bool m_isForegroundAndVisible = false;
    bool m_sleeping = false;
    bool m_screensSleeping = false;
    bool m_terminating = false;
    bool m_observing = false;
    bool m_windowChangeQueued = false;
    Host m_host;
    QString m_sleepAnnouncer; ///< the unique bus name that owns org.freedesktop.login1
};

} // namespace VaskelDesktop
