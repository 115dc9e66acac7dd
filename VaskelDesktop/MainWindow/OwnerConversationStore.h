#pragma once

#include <QObject>

#include <QCoro/QCoroTask>

#include <optional>

namespace VaskelDesktop {

/// The owner conversation of the machine shown: which daemon it reads (its source) and how many
/// entries are unread. The conversation's entries and their relay calls belong to the owner
/// conversation page; until it exists this store keeps only the source and the unread count,
/// and a reload is counted but reads nothing. Main thread.
class OwnerConversationStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)

public:
    struct Source
    {
        qint64 daemonID = 0;
        bool isLocal = false;
        friend bool operator==(const Source &, const Source &) = default;
    };

    explicit OwnerConversationStore(QObject *parent = nullptr);

    int unreadCount() const { return m_unreadCount; }
    void setUnreadCount(int count);
    std::optional<Source> source() const { return m_source; }
    int reloadCount() const { return m_reloads; }
    int resetCount() const { return m_resets; }

    void selectSource(qint64 daemonID, bool isLocal);
    void clearSource();
    /// Forgets the source and everything read from it (a new account or machine).
    void resetForSourceChange();
    QCoro::Task<> reload();

signals:
    void unreadCountChanged(int count);
    void sourceChanged();

private:
    int m_unreadCount = 0;
    std::optional<Source> m_source;
    int m_reloads = 0;
    int m_resets = 0;
};

} // namespace VaskelDesktop
