#include "MainWindow/MainWindowRouter.h"

#include "MainWindow/LocalServersFeatureFlag.h"
#include "MainWindow/VaskelSurface.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr auto kTerminalViewer = "terminal-viewer";
constexpr auto kLocalServers = "local-servers";

/// Pages opened only through the router, on top of another page.
bool isPushedSurface(const QString &id)
{
    static const QStringList pushed{u"sign-in"_s, u"pair-qr-admission"_s, u"activity"_s,
                                    u"skills"_s, u"release-notes"_s};
    return pushed.contains(id);
}

QString resolvedAlias(const QString &id)
{
    return id == u"my-macs"_s ? QString::fromLatin1(kLocalServers) : id;
}

} // namespace

MainWindowRouter::MainWindowRouter(LocalServersFeatureFlag *flag, QObject *parent)
    : QObject(parent), m_flag(flag ? flag : &LocalServersFeatureFlag::shared()),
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
    return VaskelSurfaces::surface(target).has_value() || isPushedSurface(target);
}

void MainWindowRouter::setPendingDeviceApprovalRequestID(const std::optional<QString> &id)
{
    if (m_pendingDeviceApprovalRequestID == id)
        return;
    m_pendingDeviceApprovalRequestID = id;
    emit pendingDeviceApprovalRequestIDChanged();
}

void MainWindowRouter::select(const QString &surface)
{
    QString target = resolvedAlias(surface);
    if (target == QLatin1StringView(kLocalServers) && !m_flag->enabled())
        target = QString::fromLatin1(kTerminalViewer);
    else if (!isKnownSurface(target))
        target = QString::fromLatin1(kTerminalViewer);

    if (target != u"devices"_s)
        setPendingDeviceApprovalRequestID(std::nullopt);
    if (target == m_selectedSurface)
        return;
    m_pageOpenStartedAt = QDateTime::currentDateTime();
    m_selectedSurface = target;
    emit selectedSurfaceChanged(m_selectedSurface);
}

} // namespace VaskelDesktop

#include "moc_MainWindowRouter.cpp"
