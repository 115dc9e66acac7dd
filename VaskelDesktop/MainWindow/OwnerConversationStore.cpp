/*
 * Keeps an optional source and an unread count, and signals a change to either one after the new
 * value is stored, so a listener may read it back at once.
 */
#include "MainWindow/OwnerConversationStore.h"

namespace VaskelDesktop {

OwnerConversationStore::OwnerConversationStore(QObject *parent) : QObject(parent) {}

void OwnerConversationStore::setUnreadCount(int count)
{
    if (m_unreadCount == count)
        return;
    m_unreadCount = count;
    emit unreadCountChanged(count);
}

void OwnerConversationStore::selectSource(qint64 daemonID, bool isLocal)
{
    const Source source{daemonID, isLocal};
    if (m_source == source)
        return;
    m_source = source;
    emit sourceChanged();
}

void OwnerConversationStore::clearSource()
{
    if (!m_source)
        return;
    m_source.reset();
    emit sourceChanged();
}

void OwnerConversationStore::resetForSourceChange()
{
    ++m_resets;
    // The source goes first, so listeners of sourceChanged still read the old unread count.
    clearSource();
    setUnreadCount(0);
}

QCoro::Task<> OwnerConversationStore::reload()
{
    ++m_reloads;
    co_return;
}

} // namespace VaskelDesktop

#include "moc_OwnerConversationStore.cpp"
