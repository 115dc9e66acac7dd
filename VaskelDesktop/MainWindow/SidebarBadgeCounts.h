#pragma once

#include <QObject>

namespace VaskelDesktop {

/// Badge numbers that views outside the owning pages show. Owners push their values; nothing is
/// persisted. Main thread only.
class SidebarBadgeCounts : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int ownerConversationUnread READ ownerConversationUnread WRITE
                   setOwnerConversationUnread NOTIFY ownerConversationUnreadChanged)

public:
    /// Counts at zero. The application uses `shared()`; tests make their own.
    explicit SidebarBadgeCounts(QObject *parent = nullptr);

    /// The process-wide counts, created on first use.
    static SidebarBadgeCounts &shared();

    /// Unread entries of the owner conversation; the menu-bar label shows it when 1 or more.
    int ownerConversationUnread() const { return m_ownerConversationUnread; }
    void setOwnerConversationUnread(int count);

signals:
    void ownerConversationUnreadChanged(int count);

private:
    int m_ownerConversationUnread = 0;
};

} // namespace VaskelDesktop
