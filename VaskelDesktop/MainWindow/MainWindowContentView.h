#pragma once

#include "MainWindow/DesktopOfflineReason.h"

#include "MainWindow/MainWindowChrome.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QStackedLayout;

namespace VaskelDesktop {

class AccountSession;
class ActiveMachineStore;
class AppLifecycleGate;
class DesktopNetworkObservation;
class LocalServersFeatureFlag;
class MainWindowRouter;
class PushedSurfaceNavigationHeader;
class RemotePresenceWatch;
class StatusPoller;
class SurfaceEnvironment;

/// The page area of the main window: the terminal viewer's layer, built once and kept behind
/// every other page, and over it the page column (the back header on pushed pages, then the
/// page of the selected surface, rebuilt at each selection). It writes the page's offline reason
/// and the local daemon's reachability into the page's environment. Main thread.
class MainWindowContentView : public QWidget
{
    Q_OBJECT

public:
    struct Objects
    {
        MainWindowRouter *router = nullptr;
        LocalServersFeatureFlag *flag = nullptr;
        ActiveMachineStore *machines = nullptr;
        StatusPoller *poller = nullptr; ///< none: the local daemon's reachability is unknown
        RemotePresenceWatch *presence = nullptr; ///< none: a watch of the view's own
        AccountSession *session = nullptr;
        AppLifecycleGate *lifecycle = nullptr;
        /// Signs the account out when the relay no longer takes its token (by default: the
        /// stored token goes, then the session signs out).
        std::function<void()> signOut;
    };

    explicit MainWindowContentView(Objects objects, QWidget *parent = nullptr);
    ~MainWindowContentView() override;

    QWidget *terminalLayer() const { return m_terminalLayer; }
    /// The strip over the title-bar area; with the native title bar its inset stays 0.
    MainWindowTitlebarChromeBand *chromeBand() const { return m_chromeBand; }
    /// Lays the band out for a measured top inset (0 under the native title bar).
    void setTopSafeAreaInset(double inset);
    /// The page shown over the terminal layer; null on the terminal viewer.
    QWidget *page() const { return m_page; }
    QString shownSurface() const { return m_shownSurface; }
    PushedSurfaceNavigationHeader *backHeader() const { return m_header; }
    SurfaceEnvironment *environment() const { return m_environment; }
    DesktopNetworkObservation *networkObservation() const { return m_network; }
    RemotePresenceWatch *presenceWatch() const { return m_objects.presence; }
    StatusPoller *poller() const { return m_objects.poller; }

    /// The offline reason for the machine and measurements now.
    std::optional<DesktopOfflineReason> currentOfflineReason() const;

signals:
    /// A page has been laid out and painted after a selection, `milliseconds` after it began.
    void pageOpened(const QString &surface, qint64 milliseconds);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showSurface(const QString &surface);
    void updateEnvironment();
    QCoro::Task<> retry();
    void updatePresenceScope();

    Objects m_objects;
    QStackedLayout *m_stack;
    QWidget *m_terminalLayer;
    QWidget *m_column;
    PushedSurfaceNavigationHeader *m_header;
    QWidget *m_page = nullptr;
    QString m_shownSurface;
    SurfaceEnvironment *m_environment;
    DesktopNetworkObservation *m_network;
    MainWindowTitlebarChromeBand *m_chromeBand = nullptr;
};

} // namespace VaskelDesktop
