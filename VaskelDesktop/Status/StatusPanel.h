#pragma once

#include "Status/MenuPopoverStatus.h"
#include "Status/QuitActivity.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class AccountSession;
class MenuPopoverRow;
class StatusPoller;
class UpdateChecker;
class UpdateInstaller;
class WindowLaunchSettings;

/// The tray item's panel: the product with the daemon's verdict, a banner with the problem and
/// its fix, notices and update entries, the action rows (open, inbox, restart, pair, updates,
/// settings) and Quit, which stops a running daemon first. 300 points wide; its height follows
/// the content. Main thread only.
class StatusPanel : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWidth = 300;
    /// How long the activity check before a stop may take.
    static constexpr std::chrono::milliseconds kQuitActivityTimeout{5000};
    /// The delay of the first-open onboarding.
    static constexpr std::chrono::milliseconds kOnboardingDelay{600};
    static constexpr auto kOnboardingSeenKey =
        "com.bremaldoun.vaskel-status.permissionOnboardingSeen";

    /// What the panel reads and what its controls do; every empty action is the application's
    /// own (the poller's operations, the main window controller, the application's quit).
    struct Environment
    {
        StatusPoller *poller = nullptr;
        UpdateChecker *updateChecker = nullptr;
        UpdateInstaller *installer = nullptr;
        /// Shows the main window on a surface.
        std::function<void(const QString &surface)> showMainWindowOn;
        std::function<void()> quit;
        std::function<void()> startDaemon;
        std::function<void()> restartDaemon;
        std::function<void()> pairWithCode;
        std::function<void()> chooseProjectFolder;
        std::function<void()> requestDaemonAccessibility;
        std::function<void()> openAppDownloadPage;
        std::function<void()> resumeDaemonUpdates;
        std::function<void(std::chrono::milliseconds, std::function<void(QuitActivity)>)>
            checkQuitActivity;
        std::function<void(std::function<void(bool stopped)>)> stopDaemon;
        /// Reads the permission markers again and polls (each opening).
        std::function<void()> refreshPermissionMarkers;
        AccountSession *session = nullptr;
        WindowLaunchSettings *windowLaunch = nullptr;
        std::shared_ptr<DesktopIsolationCore::Defaults> defaults;
    };

    explicit StatusPanel(Environment environment, QWidget *parent = nullptr);
    ~StatusPanel() override;

    /// The verdict shown now.
    MenuPopoverStatus status() const;
    /// The header's status label as shown.
    QString daemonStateText() const;
    /// Whether a stop for quitting is under way (the quit row is disabled meanwhile).
    bool isStoppingForQuit() const { return m_stoppingForQuit; }
    /// The open stop confirmation, or null.
    QMessageBox *stopConfirmation() const;

    /// The steps of each opening: the first-open onboarding, a stale status until the next
    /// poll, the permission markers read again.
    void panelWillAppear();
    /// Runs the onboarding step once its delay has passed (tests call it at once).
    void runFirstOpenOnboarding();

    /// The quit row's action.
    void quitTapped();

signals:
    /// A control was used; the popup that holds the panel closes.
    void actionTriggered();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void scheduleRebuild();
    QWidget *header(const MenuPopoverStatus &status);
    QWidget *banner(const MenuPopoverStatus &status);
    /// Who is signed in as the relay confirmed it, "checking" while it asks, else nothing.
    QWidget *accountLine();
    QWidget *actionRows();
    /// The banner's update entry: a failed install, the offered update (install link, progress
    /// or a catalogue refresh), a retryable check failure; null for anything else.
    QWidget *updateSection();
    void installOffered();
    /// The check-for-updates row: installs an installable offer from Settings, else checks
    /// again and opens Settings.
    void checkForUpdates();
    QWidget *primarySetupAction(const MenuPopoverStatus &status);
    void permissionFix();
    void confirmStop(const QuitActivity &activity);
    void stopForQuit();
    void followPairChecklist();
    bool needsPermissionAttention() const;
    bool hasUpdateAttention() const;
    bool isUpdatePendingRestart() const;
    MenuPopoverStatus::Inputs inputs() const;
    void act(const std::function<void()> &action);

    Environment m_environment;
    QPointer<StatusPoller> m_poller;
    QVBoxLayout *m_layout;
    QWidget *m_content = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_stoppingForQuit = false;
    bool m_rebuildPending = false;
    std::pair<int, bool> m_shownInstall{-1, false};
};

} // namespace VaskelDesktop
