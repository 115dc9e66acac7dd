#pragma once

#include "Machines/MachineTarget.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace VaskelDesktop {

class ActiveMachineStore;
class LocalServersFeatureFlag;

/// The settings page's tabs; the router keeps the one shown when the page has no tab of its own.
enum class SettingsTab { General, Appearance, Agents, Advanced };

/// A release whose notes the release notes page shows.
struct ReleaseRef
{
    QString channel;
    qint64 build = 0;
    friend bool operator==(const ReleaseRef &, const ReleaseRef &) = default;
};

/// Which page (surface) the main window shows, the pages to go back to from pushed pages, and
/// the one-shot requests pages leave for each other. One process-wide instance; main thread only.
class MainWindowRouter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString selectedSurface READ selectedSurface NOTIFY selectedSurfaceChanged)
    Q_PROPERTY(QStringList returnPath READ returnPath NOTIFY returnPathChanged)
    Q_PROPERTY(
        std::optional<QString> pendingDeviceApprovalRequestID READ pendingDeviceApprovalRequestID
            WRITE setPendingDeviceApprovalRequestID NOTIFY pendingDeviceApprovalRequestIDChanged)

public:
    /// A request from the terminal's teams sidebar for the Agents page.
    struct AddAgents
    {
        QString teamId;
        friend bool operator==(const AddAgents &, const AddAgents &) = default;
    };
    struct CreateTeam
    {
        friend bool operator==(const CreateTeam &, const CreateTeam &) = default;
    };
    using CrewSidebarAction = std::variant<AddAgents, CreateTeam>;

    /// Pages opened on top of another page; going back returns to the page they came from.
    static const QStringList &pushedSurfaceIDs();

    /// A router on "terminal-viewer" that reads `flag` and `machines` (the shared ones when
    /// null). The application uses `shared()`; tests make their own.
    explicit MainWindowRouter(LocalServersFeatureFlag *flag = nullptr,
                              ActiveMachineStore *machines = nullptr, QObject *parent = nullptr);

    /// The process-wide router, created on first use.
    static MainWindowRouter &shared();

    /// Whether `id` names a page: a catalogue entry or a pushed page; "my-macs" reads as
    /// "local-servers".
    static bool isKnownSurface(const QString &id);

    QString selectedSurface() const { return m_selectedSurface; }
    /// Pages to go back to, most recent last.
    QStringList returnPath() const { return m_returnPath; }
    /// The page `goBack()` would show: the last of `returnPath` or "terminal-viewer"; absent
    /// while the selected page is not a pushed one.
    std::optional<QString> backDestination() const;

    /// The device-approval request the Devices page should bring into view.
    std::optional<QString> pendingDeviceApprovalRequestID() const
    {
        return m_pendingDeviceApprovalRequestID;
    }
    void setPendingDeviceApprovalRequestID(const std::optional<QString> &id);
    /// The request for the Agents page and the machine that was active when it was made. The
    /// page clears the action; the target is only ever overwritten.
    std::optional<CrewSidebarAction> pendingCrewSidebarAction() const
    {
        return m_pendingCrewSidebarAction;
    }
    void setPendingCrewSidebarAction(const std::optional<CrewSidebarAction> &action);
    std::optional<MachineTarget> pendingCrewSidebarTarget() const
    {
        return m_pendingCrewSidebarTarget;
    }
    /// The release whose notes the release notes page should show.
    std::optional<ReleaseRef> pendingReleaseRef() const { return m_pendingReleaseRef; }
    void setPendingReleaseRef(const std::optional<ReleaseRef> &release);
    SettingsTab settingsTab() const { return m_settingsTab; }
    void setSettingsTab(SettingsTab tab);
    /// When the last page change started; absent before the first one.
    std::optional<QDateTime> pageOpenStartedAt() const { return m_pageOpenStartedAt; }
    /// Returns `pageOpenStartedAt` and clears it, so each page opening is timed once.
    std::optional<QDateTime> takePageOpenStartedAt()
    {
        return std::exchange(m_pageOpenStartedAt, {});
    }

    /// Shows `surface`. "my-macs" is taken as "local-servers"; "local-servers" while the flag is
    /// off and unknown ids become "terminal-viewer". Any surface but "devices" clears the pending
    /// device-approval request. Selecting the selected surface again changes nothing else. A
    /// pushed page remembers the page it was opened from; any other page forgets the path.
    void select(const QString &surface);
    /// From a pushed page, shows `backDestination()`; elsewhere does nothing.
    void goBack();
    /// Records `action` with the active machine, then selects "crew-control".
    void requestCrewSidebarAction(const CrewSidebarAction &action);

signals:
    void selectedSurfaceChanged(const QString &surface);
    void returnPathChanged();
    void pendingDeviceApprovalRequestIDChanged();
    void pendingCrewSidebarActionChanged();
    void pendingReleaseRefChanged();
    void settingsTabChanged();

private:
    void setReturnPath(const QStringList &path);
    void show(const QString &surface);

    LocalServersFeatureFlag *m_flag;
    ActiveMachineStore *m_machines;
    QString m_selectedSurface;
    QStringList m_returnPath;
    SettingsTab m_settingsTab = SettingsTab::General;
    std::optional<CrewSidebarAction> m_pendingCrewSidebarAction;
    std::optional<MachineTarget> m_pendingCrewSidebarTarget;
    std::optional<QString> m_pendingDeviceApprovalRequestID;
    std::optional<ReleaseRef> m_pendingReleaseRef;
    std::optional<QDateTime> m_pageOpenStartedAt;
};

} // namespace VaskelDesktop
