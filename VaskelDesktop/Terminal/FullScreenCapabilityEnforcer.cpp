/*
 * Keeps one tracked window's collection flags fit for full screen: it reads them through a
 * replaceable pair of functions, works out the wanted set and writes that back only when it
 * differs. The built-in pair reports no flags, so with it every reassertion ends after the read.
 */
#include "Terminal/FullScreenCapabilityEnforcer.h"

namespace VaskelDesktop {

// An empty `read` is enough to have the whole pair replaced, `write` included.
FullScreenCapabilityEnforcer::FullScreenCapabilityEnforcer(Platform platform)
    : m_platform(platform.read ? std::move(platform) : systemPlatform())
{}

FullScreenCapabilityEnforcer &FullScreenCapabilityEnforcer::shared()
{
    static FullScreenCapabilityEnforcer enforcer;
    return enforcer;
}

WindowCollectionBehavior
FullScreenCapabilityEnforcer::enforcedBehavior(WindowCollectionBehavior current)
{
    WindowCollectionBehavior behavior = current;
    // For example, Auxiliary with FullScreenAllowsTiling becomes Primary, FullScreenPrimary and
    // FullScreenAllowsTiling.
    behavior &= ~WindowCollectionBehavior(WindowCollection::Auxiliary |
                                          WindowCollection::FullScreenAuxiliary |
                                          WindowCollection::FullScreenNone);
    behavior |= WindowCollection::Primary | WindowCollection::FullScreenPrimary;
    return behavior;
}

void FullScreenCapabilityEnforcer::reassert() const
{
    QWidget *window = m_window;
    if (!window || window->isFullScreen())
        return;
    const std::optional<WindowCollectionBehavior> current = m_platform.read(window);
    if (!current)
        return;
    const WindowCollectionBehavior wanted = enforcedBehavior(*current);
    if (wanted != *current)
        m_platform.write(window, wanted);
}

FullScreenCapabilityEnforcer::Platform FullScreenCapabilityEnforcer::systemPlatform()
{
    return Platform{
        [](QWidget *) -> std::optional<WindowCollectionBehavior> { return std::nullopt; },
        [](QWidget *, WindowCollectionBehavior) {},
    };
}

} // namespace VaskelDesktop
