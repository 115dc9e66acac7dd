#pragma once

#include <DaemonProvisionCore/DaemonProvisionDecision.h>
#include <HostPlatform/FileManagerReveal.h>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QMessageBox;
class QTimer;

namespace VaskelDesktop {

/// The two notices provisioning cannot settle silently: the failure alert, with its ways out
/// (restart, the download page), and the identity-upgrade notice, which can show the daemon in
/// the file manager. Main thread only.
class ProvisionNotices : public QObject
{
    Q_OBJECT

public:
    enum class Button { Restart, Download, Ok };

    /// The failure alert's texts and buttons, in order.
    struct FailureAlert
    {
        QString title;
        QString informativeText;
        QList<Button> buttons;

        bool operator==(const FailureAlert &) const = default;
    };

    /// What decides whether the failure alert may open.
    struct AlertState
    {
        std::optional<DaemonProvisionCore::DaemonProvision::Failure> publishedFailure;
        bool statusFresh = false;
        bool isRunning = false;
    };

    static constexpr auto kMigrationNeededKey =
        "com.bremaldoun.vaskel-status.daemonIdentityMigrationNeeded";
    static constexpr auto kMigrationDismissedKey =
        "com.bremaldoun.vaskel-status.daemonIdentityMigrationDismissed";

    explicit ProvisionNotices(QObject *parent = nullptr);
    ~ProvisionNotices() override;

    /// Title: the failure's title key; text: its reason, a blank line and its guidance key,
    /// both localized; buttons as the failure allows.
    static FailureAlert failureAlert(DaemonProvisionCore::DaemonProvision::Failure failure);
    /// The identity-upgrade notice's informative text, naming `daemonPath`; `untrustedNotice`
    /// follows after a blank line when given.
    static QString identityUpgradeText(const QString &daemonPath,
                                       const std::optional<QString> &untrustedNotice);

    /// Opens the failure alert when `failure` is the published one, the status is fresh, the
    /// failure is presentable, the daemon is not running and no alert is open. True when it
    /// opened. While open, `statusPollRequested` fires every second.
    bool presentProvisionFailureAlert(DaemonProvisionCore::DaemonProvision::Failure failure,
                                      const AlertState &state);
    /// Closes an open failure alert because the daemon runs again, and logs the recovery.
    void closeFailureAlert();
    bool failureAlertOpen() const;

    /// Records the identity upgrade (and clears a dismissal), then shows the notice for the
    /// daemon at `daemonPath`.
    void noteDaemonIdentityUpgrade(const QString &daemonPath,
                                   const std::optional<QString> &untrustedNotice);
    bool identityMigrationNeeded() const;
    bool identityMigrationDismissed() const;

    /// Answers the open failure alert as if `button` had been clicked (tests).
    void answerFailureAlert(Button button);

    /// How the daemon is shown in the file manager (the session bus unless replaced).
    void setFileManager(HostPlatform::FileManagerReveal fileManager)
    {
        m_fileManager = std::move(fileManager);
    }

signals:
    void statusPollRequested();
    void restartDaemonRequested();

private:
    void handleFailureResponse(DaemonProvisionCore::DaemonProvision::Failure failure,
                               Button button);
    void stopMonitor();
    static void removeAlertBox(QMessageBox *box);

    QPointer<QMessageBox> m_alert;
    std::optional<DaemonProvisionCore::DaemonProvision::Failure> m_alertFailure;
    QTimer *m_monitor = nullptr;
    HostPlatform::FileManagerReveal m_fileManager;
};

} // namespace VaskelDesktop
