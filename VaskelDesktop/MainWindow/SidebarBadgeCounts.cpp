#include "MainWindow/SidebarBadgeCounts.h"

namespace VaskelDesktop {

SidebarBadgeCounts::SidebarBadgeCounts(QObject *parent) : QObject(parent) {}

SidebarBadgeCounts &SidebarBadgeCounts::shared()
{
    static SidebarBadgeCounts counts;
    return counts;
}

void SidebarBadgeCounts::setOwnerConversationUnread(int count)
{
    if (m_ownerConversationUnread == count)
        return;
    m_ownerConversationUnread = count;
    emit ownerConversationUnreadChanged(m_ownerConversationUnread);
}

} // namespace VaskelDesktop

#include "moc_SidebarBadgeCounts.cpp"
