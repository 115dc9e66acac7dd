#include "Terminal/MacTerminalPagePool.h"

namespace VaskelDesktop {

MacTerminalPagePool &MacTerminalPagePool::shared()
{
    // Left alive at exit: its timer must not outlive the event loop's teardown order.
    static auto *const pool = new MacTerminalPagePool;
    return *pool;
}

MacTerminalPagePool::MacTerminalPagePool(std::chrono::milliseconds idleDelay)
    : m_idleDelay(idleDelay)
{}

void MacTerminalPagePool::setSpare(Prepared page)
{
    m_spare = std::move(page);
}

MacTerminalCacheExpiry &MacTerminalPagePool::expiry()
{
    if (!m_expiry) {
        // The pool owns the expiry, so the callback never outlives the pool.
        m_expiry = std::make_unique<MacTerminalCacheExpiry>(m_idleDelay, [this] { trim(); });
    }
    return *m_expiry;
}

void MacTerminalPagePool::trim()
{
    expiry().cancel();
    m_spare.reset();
}

MacTerminalPagePool::Prepared makeTerminalWebView()
{
    return {};
}

} // namespace VaskelDesktop
