#include "SharedUI/PerfMonitor.h"

namespace VaskelDesktop {

PerfMonitor &PerfMonitor::shared()
{
    static PerfMonitor *monitor = new PerfMonitor;
    return *monitor;
}

void PerfMonitor::setAnimation(const QUuid &id, const Entry &entry)
{
    const auto found = m_animations.constFind(id);
    if (found != m_animations.cend() && *found == entry)
        return;
    m_animations.insert(id, entry);
    emit animationsChanged();
}

void PerfMonitor::removeAnimation(const QUuid &id)
{
    if (m_animations.remove(id))
        emit animationsChanged();
}

} // namespace VaskelDesktop

#include "moc_PerfMonitor.cpp"
