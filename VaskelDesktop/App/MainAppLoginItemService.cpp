/*
 * Guards a host login item with a gate that is asked afresh before each change. Registering and
 * unregistering reach the wrapped item only when the gate agrees and otherwise return a
 * default-constructed result, while the status is passed straight through.
 */
#include "App/MainAppLoginItemService.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QCoreApplication>

namespace VaskelDesktop {

namespace {

/// The id of the console's desktop file.
constexpr auto kAppId = "dev.nelvar.desktop";

} // namespace

MainAppLoginItemService::MainAppLoginItemService(
    std::shared_ptr<HostPlatform::LoginItemService> system, Gate gate)
    : m_system(system ? std::move(system) : autostartEntry()), m_gate(std::move(gate))
{
    // Calling an empty std::function throws, so a missing gate is replaced by one that asks the
    // isolation context at call time.
    if (!m_gate) {
        m_gate = [] {
            using namespace DesktopIsolationCore::DesktopIsolation;
            return permits(HostAction::loginItem);
        };
    }
}

std::shared_ptr<HostPlatform::LoginItemService> MainAppLoginItemService::autostartEntry()
{
    // The path is read when the entry is made, so the application object has to exist by then.
    return std::make_shared<HostPlatform::AutostartLoginItemService>(
        HostPlatform::AutostartLoginItemService::Entry{QString::fromLatin1(kAppId),
                                                       QString(BrivaneCore::BrandKit::displayName),
                                                       QCoreApplication::applicationFilePath()});
}

HostPlatform::LoginItemStatus MainAppLoginItemService::status() const
{
    return m_system->status();
}

HostPlatform::LoginItemResult MainAppLoginItemService::registerItem()
{
    if (!m_gate())
        return {};
    return m_system->registerItem();
}

HostPlatform::LoginItemResult MainAppLoginItemService::unregisterItem()
{
    if (!m_gate())
        return {};
    return m_system->unregisterItem();
}

} // namespace VaskelDesktop
