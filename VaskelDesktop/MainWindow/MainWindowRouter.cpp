/*
 * Keeps the main window's navigation state: the selected surface, a stack of pages to return to,
 * and requests waiting for a page to pick them up. select() resolves the id, grows or empties the
 * stack and hands over to show(), which goBack() also uses after popping. The setters signal only
 * on a real change, while show() signals each time, so its callers decide whether a change is due.
 * The stack is updated before the surface signal, so listeners already read the new path.
 */
#include "MainWindow/MainWindowRouter.h"

#include "Machines/ActiveMachineStore.h"
#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/VaskelSurface.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kTerminalViewer = "terminal-viewer";
constexpr auto kLocalServers = "local-servers";

QString resolvedAlias(const QString &id)
{
    return id == u"my-macs"_s ? QString::fromLatin1(kLocalServers) : id;
}

} // namespace

const QStringList &MainWindowRouter::pushedSurfaceIDs()
{
    static const QStringList pushed{u"sign-in"_s, u"pair-qr-admission"_s, u"activity"_s,
                                    u"skills"_s, u"release-notes"_s};
    return pushed;
}

MainWindowRouter::MainWindowRouter(LocalServersFeatureFlag *flag, ActiveMachineStore *machines,
                                   QObject *parent)
    : QObject(parent), m_flag(flag ? flag : &LocalServersFeatureFlag::shared()),
      m_machines(machines ? machines : &ActiveMachineStore::shared()),
      m_selectedSurface(QString::fromLatin1(kTerminalViewer))
{}

MainWindowRouter &MainWindowRouter::shared()
{
    static MainWindowRouter router;
    return router;
}

bool MainWindowRouter::isKnownSurface(const QString &id)
{
    const QString target = resolvedAlias(id);
    return VaskelSurfaces::surface(target).has_value() || pushedSurfaceIDs().contains(target);
}

std::optional<QString> MainWindowRouter::backDestination() const
{
    if (!pushedSurfaceIDs().contains(m_selectedSurface))
        return std::nullopt;
    return m_returnPath.isEmpty() ? QString::fromLatin1(kTerminalViewer) : m_returnPath.last();
}

void MainWindowRouter::setPendingDeviceApprovalRequestID(const std::optional<QString> &id)
{
    if (m_pendingDeviceApprovalRequestID == id)
        return;
    m_pendingDeviceApprovalRequestID = id;
    emit pendingDeviceApprovalRequestIDChanged();
}

void MainWindowRouter::setPendingCrewSidebarAction(const std::optional<CrewSidebarAction> &action)
{
    if (m_pendingCrewSidebarAction == action)
        return;
    m_pendingCrewSidebarAction = action;
    emit pendingCrewSidebarActionChanged();
}

void MainWindowRouter::setPendingReleaseRef(const std::optional<ReleaseRef> &release)
{
    if (m_pendingReleaseRef == release)
        return;
    m_pendingReleaseRef = release;
    emit pendingReleaseRefChanged();
}

void MainWindowRouter::setSettingsTab(SettingsTab tab)
{
    if (m_settingsTab == tab)
        return;
    m_settingsTab = tab;
    emit settingsTabChanged();
}

void MainWindowRouter::setReturnPath(const QStringList &path)
{
    if (m_returnPath == path)
        return;
    m_returnPath = path;
    emit returnPathChanged();
}

void MainWindowRouter::show(const QString &surface)
{
    // Taken before the signal, so the work listeners do to open the page falls within the measured
    // time.
    m_pageOpenStartedAt = QDateTime::currentDateTime();
    m_selectedSurface = surface;
    emit selectedSurfaceChanged(m_selectedSurface);
}

void MainWindowRouter::select(const QString &surface)
{
    QString target = resolvedAlias(surface);
    // The flag needs its own test, since isKnownSurface() does not look at it.
    if (target == QLatin1StringView(kLocalServers) && !m_flag->enabled())
        target = QString::fromLatin1(kTerminalViewer);
    else if (!isKnownSurface(target))
        target = QString::fromLatin1(kTerminalViewer);

    // Comes before the early return, so selecting the page already shown also drops a pending
    // request.
    if (target != u"devices"_s)
        setPendingDeviceApprovalRequestID(std::nullopt);
    if (target == m_selectedSurface)
        return;
    // From "terminal-viewer", selecting "activity" and then "skills" gives the path
    // [terminal-viewer, activity]; selecting "terminal-viewer" next empties it.
    if (pushedSurfaceIDs().contains(target))
        setReturnPath(m_returnPath + QStringList{m_selectedSurface});
    else
        setReturnPath({});
    show(target);
}

void MainWindowRouter::goBack()
{
    if (!pushedSurfaceIDs().contains(m_selectedSurface))
        return;
    // From "skills" with [terminal-viewer, activity], this shows "activity" and leaves
    // [terminal-viewer]. It must end in show(): select() would push "skills" back onto the path.
    QStringList path = m_returnPath;
    const QString destination =
        path.isEmpty() ? QString::fromLatin1(kTerminalViewer) : path.takeLast();
    setReturnPath(path);
    show(destination);
}

void MainWindowRouter::requestCrewSidebarAction(const CrewSidebarAction &action)
{
    // Set before the action is announced, so a listener finds the matching machine. Repeating a
    // pending action emits no signal but still renews the target. If the Agents page is already
    // selected, select() changes nothing and the action's signal is the only notice.
    m_pendingCrewSidebarTarget = m_machines->target();
    setPendingCrewSidebarAction(action);
    select(u"crew-control"_s);
}

} // namespace VaskelDesktop

#include "moc_MainWindowRouter.cpp"
