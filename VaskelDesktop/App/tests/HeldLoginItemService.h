#pragma once

#include <HostPlatform/LoginItemService.h>

#include <condition_variable>
#include <mutex>

namespace VaskelDesktop::Testing {

/// A login item whose next status read can be held until the test lets it return; the value
/// it returns is the one read when it was called. Every hold must be released before the test
/// ends, or the thread pool waits for it at exit.
class HeldLoginItemService : public HostPlatform::MemoryLoginItemService
{
public:
    using HostPlatform::MemoryLoginItemService::MemoryLoginItemService;

    void holdNextStatus()
    {
        std::lock_guard guard(m_holdLock);
        m_holdNext = true;
        m_released = false;
    }
    int heldCalls() const
    {
        std::lock_guard guard(m_holdLock);
        return m_heldCalls;
    }
    void release()
    {
        std::lock_guard guard(m_holdLock);
        m_released = true;
        m_wake.notify_all();
    }

    HostPlatform::LoginItemStatus status() const override
    {
        const HostPlatform::LoginItemStatus value = MemoryLoginItemService::status();
        std::unique_lock guard(m_holdLock);
        if (!m_holdNext)
            return value;
        m_holdNext = false;
        ++m_heldCalls;
        m_wake.wait(guard, [this] { return m_released; });
        return value;
    }

private:
    mutable std::mutex m_holdLock;
    mutable std::condition_variable m_wake;
    mutable bool m_holdNext = false;
    mutable int m_heldCalls = 0;
    bool m_released = false;
};

} // namespace VaskelDesktop::Testing
