#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// Badge numbers that views outside the owning pages show. Owners push their values; nothing is
/// persisted. Main thread only.
class SidebarBadgeCounts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int inbox READ inbox WRITE setInbox NOTIFY inboxChanged)
    Q_PROPERTY(int ownerConversationUnread READ ownerConversationUnread WRITE
                   setOwnerConversationUnread NOTIFY ownerConversationUnreadChanged)
    Q_PROPERTY(int agentAsk READ agentAsk NOTIFY agentAskChanged)

public:
    /// Counts at zero. The application uses `shared()`; tests make their own.
    explicit SidebarBadgeCounts(QObject *parent = nullptr);

    /// The process-wide counts, created on first use.
    static SidebarBadgeCounts &shared();

    /// Unread items of the inbox.
    int inbox() const { return m_inbox; }
    void setInbox(int count);
    /// Unread entries of the owner conversation; the menu-bar label shows it when 1 or more.
    int ownerConversationUnread() const { return m_ownerConversationUnread; }
    void setOwnerConversationUnread(int count);
    /// Agent questions waiting for an answer, with the pane and id of the first one.
    int agentAsk() const { return m_agentAsk; }
    std::optional<QString> agentAskPaneId() const { return m_agentAskPaneId; }
    std::optional<QString> agentAskId() const { return m_agentAskId; }
    /// Writes the three agent-question values together (one `agentAskChanged`).
    void setAgentAsk(int count, const std::optional<QString> &paneId,
                     const std::optional<QString> &askId);

    /// Zeroes the inbox and agent-question values; the owner conversation keeps its count.
    void resetAccountCounts();

signals:
    void inboxChanged(int count);
    void ownerConversationUnreadChanged(int count);
    void agentAskChanged();

private:
    int m_inbox = 0;
    int m_ownerConversationUnread = 0;
    int m_agentAsk = 0;
    std::optional<QString> m_agentAskPaneId;
    std::optional<QString> m_agentAskId;
};

} // namespace VaskelDesktop
