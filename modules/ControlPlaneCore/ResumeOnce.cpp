#include "ResumeOnce.h"

#include <QMetaObject>
#include <QObject>

namespace ControlPlaneCore::detail {

void CoroutineWaiter::arm(std::coroutine_handle<> handle)
{
    m_handle = handle;
    // Made here, so it lives on the waiting thread; posting to it lands on that thread's loop.
    m_anchor = new QObject;
}

void CoroutineWaiter::resumeLater()
{
    if (!m_handle)
        return;
    QObject *anchor = std::exchange(m_anchor, nullptr);
    const std::coroutine_handle<> handle = std::exchange(m_handle, {});
    QMetaObject::invokeMethod(
        anchor,
        [anchor, handle] {
            // Not deleted at once: this runs inside the anchor's own event.
            anchor->deleteLater();
            handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace ControlPlaneCore::detail
