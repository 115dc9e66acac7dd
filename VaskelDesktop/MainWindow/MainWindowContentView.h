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
class MacTaskBoardStore;
class MainWindowRouter;
class MyMacsStore;
class PushedSurfaceNavigationHeader;
class RemotePresenceWatch;
class StatusBanner;
class StatusPoller;
class SurfaceEnvironment;

/// The page area of the main window: the terminal viewer's layer, built once and kept behind
/// every other page, and over it the page column (the back header on pushed pages, then the
/// page of the selected surface, rebuilt at each selection). It writes the page's offline reason
/// and the local daemon's reachability into the page's environment. While the window is in
/// front it reloads the board's owner-action issues once per change of account or machine, and
/// while someone is signed in it has the account's identity confirmed and its machines listed
/// again, once per change of account or relay. Over the pages (not the Agents page,
/// which shows its own) it shows the machine switcher's notice. Main thread.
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
        /// The account's machines; none: a store of the view's own over the relay.
        MyMacsStore *macs = nullptr;
        /// The board whose owner-action issues are kept fresh; none: the shared one.
        MacTaskBoardStore *board = nullptr;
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
    MyMacsStore *macs() const { return m_objects.macs; }
    /// The machine switcher's notice over the pages; null while none is shown.
    StatusBanner *switcherNotice() const { return m_switcherNotice; }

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
    /// Runs the identity check and the machines' reload when their keys changed.
    void runKeyedRefreshes();
    void renderSwitcherNotice();
    void placeSwitcherNotice();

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
    StatusBanner *m_switcherNotice = nullptr;
    QString m_identityKey;
    QString m_boardKey;
    QString m_macsKey;
};

} // namespace VaskelDesktop
