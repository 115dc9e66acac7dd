#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace VaskelDesktop {

class LocalServersFeatureFlag;

/// Which page (surface) the main window shows. One process-wide instance; main thread only.
class MainWindowRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedSurface READ selectedSurface NOTIFY selectedSurfaceChanged)
    Q_PROPERTY(
        std::optional<QString> pendingDeviceApprovalRequestID READ pendingDeviceApprovalRequestID
            WRITE setPendingDeviceApprovalRequestID NOTIFY pendingDeviceApprovalRequestIDChanged)

public:
    /// A router on "terminal-viewer" that reads `flag` (the shared flag when null). The
    /// application uses `shared()`; tests make their own.
    explicit MainWindowRouter(LocalServersFeatureFlag *flag = nullptr, QObject *parent = nullptr);

    /// The process-wide router, created on first use.
    static MainWindowRouter &shared();

    /// Whether `id` names a page: a rail entry or one opened only through the router
    /// ("sign-in", "pair-qr-admission", "release-notes"); "my-macs" reads as "local-servers".
    static bool isKnownSurface(const QString &id);

    QString selectedSurface() const { return m_selectedSurface; }
    /// The device-approval request the Devices page should bring into view.
    std::optional<QString> pendingDeviceApprovalRequestID() const
    {
        return m_pendingDeviceApprovalRequestID;
    }
    void setPendingDeviceApprovalRequestID(const std::optional<QString> &id);
    /// When the last page change started; absent before the first one.
    std::optional<QDateTime> pageOpenStartedAt() const { return m_pageOpenStartedAt; }

    /// Shows `surface`. "my-macs" is taken as "local-servers"; "local-servers" while the flag is
    /// off and unknown ids become "terminal-viewer". Any surface but "devices" clears the pending
    /// device-approval request. Selecting the selected surface again changes nothing else.
    void select(const QString &surface);

signals:
    void selectedSurfaceChanged(const QString &surface);
    void pendingDeviceApprovalRequestIDChanged();

private:
    LocalServersFeatureFlag *m_flag;
    QString m_selectedSurface;
    std::optional<QString> m_pendingDeviceApprovalRequestID;
    std::optional<QDateTime> m_pageOpenStartedAt;
};

} // namespace VaskelDesktop
