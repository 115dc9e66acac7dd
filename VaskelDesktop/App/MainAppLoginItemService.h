#pragma once

#include <HostPlatform/LoginItemService.h>

#include <functional>
#include <memory>

namespace VaskelDesktop {

/// The running console's own login item, behind the isolation gate: where the instance may not
/// change the host, register and unregister do nothing and report no error. The status is always
/// read. Any thread may call.
class MainAppLoginItemService : public HostPlatform::LoginItemService
{
public:
    /// Whether registration may touch the host.
    using Gate = std::function<bool()>;

    /// `system` is the real item (the autostart entry of this executable when null); `gate`
    /// asks the isolation context for the login-item host action when empty.
    explicit MainAppLoginItemService(std::shared_ptr<HostPlatform::LoginItemService> system = {},
                                     Gate gate = {});

    /// The autostart entry "dev.nelvar.desktop" that starts this executable.
    static std::shared_ptr<HostPlatform::LoginItemService> autostartEntry();

    HostPlatform::LoginItemStatus status() const override;
    HostPlatform::LoginItemResult registerItem() override;
    HostPlatform::LoginItemResult unregisterItem() override;

private:
    std::shared_ptr<HostPlatform::LoginItemService> m_system;
    Gate m_gate;
};

} // namespace VaskelDesktop
