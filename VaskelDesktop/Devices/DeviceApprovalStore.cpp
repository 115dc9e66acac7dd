/*
 * Builds the default dependencies of the approval store from the isolation settings and keeps
 * whatever set the store is given.
 */
#include "Devices/DeviceApprovalStore.h"

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <RelayClientCore/RelayAuthTokenStore.h>

namespace VaskelDesktop {

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

DeviceApprovalStore::Dependencies DeviceApprovalStore::applicationDependencies()
{
    Dependencies dependencies;
    dependencies.defaults = Isolation::defaults();
    // The function itself is stored, so the token is read when the provider is called and not
    // here.
    dependencies.accountTokenProvider = &RelayClientCore::RelayAuthTokenStore::read;
    dependencies.hasNotificationCenter = notificationsPermitted();
    return dependencies;
}

bool DeviceApprovalStore::notificationsPermitted()
{
    const auto identifier = Isolation::mainBundleIdentifier();
    // The gate is asked only once a non-empty identifier is known; a missing one already means no.
    return identifier && !identifier->isEmpty() &&
           Isolation::permits(Isolation::HostAction::systemNotification);
}

DeviceApprovalStore::DeviceApprovalStore(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies))
{}

} // namespace VaskelDesktop

#include "moc_DeviceApprovalStore.cpp"
