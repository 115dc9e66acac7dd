/*
 * Holds badge numbers for the sidebar and signals a change just when a stored value differs, after
 * storing it, so repeated updates stay silent.
 */
#include "MainWindow/SidebarBadgeCounts.h"

namespace VaskelDesktop {

SidebarBadgeCounts::SidebarBadgeCounts(QObject *parent) : QObject(parent) {}

SidebarBadgeCounts &SidebarBadgeCounts::shared()
{
    static SidebarBadgeCounts counts;
    return counts;
}

void SidebarBadgeCounts::setInbox(int count)
{
    if (m_inbox == count)
        return;
    m_inbox = count;
    emit inboxChanged(m_inbox);
}

void SidebarBadgeCounts::setOwnerConversationUnread(int count)
{
    if (m_ownerConversationUnread == count)
        return;
    m_ownerConversationUnread = count;
    emit ownerConversationUnreadChanged(m_ownerConversationUnread);
}

void SidebarBadgeCounts::setAgentAsk(int count, const std::optional<QString> &paneId,
                                     const std::optional<QString> &askId)
{
    // The ids count as well: a new ask id with the count still at 1 is a change.
    if (m_agentAsk == count && m_agentAskPaneId == paneId && m_agentAskId == askId)
        return;
    m_agentAsk = count;
    m_agentAskPaneId = paneId;
    m_agentAskId = askId;
    emit agentAskChanged();
}

// The owner conversation's unread count is left as it is.
void SidebarBadgeCounts::resetAccountCounts()
{
    setInbox(0);
    setAgentAsk(0, std::nullopt, std::nullopt);
}

} // namespace VaskelDesktop

#include "moc_SidebarBadgeCounts.cpp"
