#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace VaskelDesktop {

class AccountSession;
class ActiveMachineStore;
class AppLifecycleGate;
class LauncherEntryBadge;
class OwnerConversationStore;
class SidebarBadgeCounts;

/// Announces that owner conversation entries may have changed: an empty object asks every
/// window's store to reload, an integer daemon id only the store reading that daemon.
class OwnerConversationRefreshRequests : public QObject
{
    Q_OBJECT
public:
    static OwnerConversationRefreshRequests &shared();
signals:
    void requested(const QVariant &object);
};

/// Whether the identity in a "relay-status" reply is the signed-in account's on the app's relay:
/// a daemon id of 1 or more, an account id of "<normalized realm>#user:<account>" and the same
/// relay once both addresses are normalized. Returns the daemon id when it is.
std::optional<qint64> matchingLocalDaemonID(const QJsonObject &relayStatus, qint64 accountID,
                                            const QString &appRealm);
/// The relay address as identities compare it (http or https, a host, no user, password, query
/// or fragment; the host lower-cased, trailing "/" dropped); absent for anything else.
std::optional<QString> normalizedRealm(const QString &realm);

/// Keeps the main window's owner conversation store on the right source for the account, the
/// machine shown and the window's visibility, reloads it on refresh requests, and mirrors its
/// unread count into the badge counts and the launcher icon. Main thread.
class MainWindowOwnerConversationObserver : public QObject
{
    Q_OBJECT

public:
    using RelayStatusFetch = std::function<QCoro::Task<std::optional<QJsonObject>>()>;

    struct Objects
    {
        OwnerConversationStore *store = nullptr; ///< required
        AccountSession *session = nullptr;
        ActiveMachineStore *machines = nullptr;
        AppLifecycleGate *lifecycle = nullptr;
        SidebarBadgeCounts *badges = nullptr;
        std::shared_ptr<LauncherEntryBadge> launcher; ///< none: the session bus's
        /// The local daemon's "relay-status" reply; none when it did not answer.
        RelayStatusFetch relayStatus;
        /// The app's relay address (the relay settings' by default).
        std::function<QString()> realm;
    };

    explicit MainWindowOwnerConversationObserver(Objects objects, QObject *parent = nullptr);
    ~MainWindowOwnerConversationObserver() override;

    /// "<account>:<remote>:<foreground>", -1 for an absent id.
    QString refreshKey() const;
    /// How many times the local daemon was asked for its relay status.
    int relayStatusRequests() const { return m_relayStatusRequests; }

    /// Binds the store to the source of the account and machine shown and reloads it.
    QCoro::Task<> refreshOwnerConversation();

signals:
    /// A refresh has finished (tests follow it).
    void refreshed();

private:
    void followIdentity();
    void followKey();
    void refreshRequested(const QVariant &object);
    void unreadChanged(int count);

    Objects m_objects;
    std::optional<qint64> m_accountID;
    std::optional<qint64> m_remoteID;
    QString m_key;
    int m_relayStatusRequests = 0;
};

} // namespace VaskelDesktop
