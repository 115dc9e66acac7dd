/*
 * Decides which daemon's conversation entries a store reads, from the signed-in account, the
 * machine shown and the app's visibility. An identity change empties the store at once;
 * followKey() then starts a refresh only if the combined key changed and the app is in the
 * foreground. A remote machine's id serves directly as the source, while the local daemon is first
 * asked for its relay status, which must match the account and relay. That answer comes later, so
 * the refresh checks its inputs again after the wait. Unread counts flow the other way, from the
 * store to the badges.
 */
#include "MainWindow/MainWindowOwnerConversationObserver.h"

#include "Account/AccountSession.h"
#include "Account/RelaySettings.h"
#include "App/AppLifecycleGate.h"
#include "Crew/TaskTeamLocalIdentity.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/LauncherEntryBadge.h"
#include "MainWindow/OwnerConversationStore.h"
#include "MainWindow/SidebarBadgeCounts.h"
#include "Status/StatusPoller.h"

#include <ControlPlaneCore/ControlPlaneClient.h>

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr std::chrono::seconds kRelayStatusTimeout{10};

QCoro::Task<std::optional<QJsonObject>> liveRelayStatus()
{
    // The client lives in the coroutine's frame, so it outlasts the wait below.
    const ControlPlaneCore::ControlPlaneClient client(
        ControlPlaneCore::ControlPlaneClient::defaultSocketPath(), controlTokenFromEnvironment(),
        std::chrono::milliseconds(kRelayStatusTimeout));
    const auto reply = co_await client.requestLine(u"relay-status"_s);
    // No reply and a reply without a true "ok" look the same to the caller. Missing "data" instead
    // gives an empty object, which still counts as an answer.
    if (!reply || !reply->value("ok"_L1).toBool())
        co_return std::nullopt;
    co_return reply->value("data"_L1).toObject();
}

QString idText(std::optional<qint64> id)
{
    return QString::number(id.value_or(-1));
}

} // namespace

OwnerConversationRefreshRequests &OwnerConversationRefreshRequests::shared()
{
    static OwnerConversationRefreshRequests requests;
    return requests;
}

std::optional<QString> normalizedRealm(const QString &realm)
{
    return TaskTeamLocalIdentity::normalizedRealm(realm);
}

std::optional<qint64> matchingLocalDaemonID(const QJsonObject &relayStatus, qint64 accountID,
                                            const QString &appRealm)
{
    return TaskTeamLocalIdentityReader::daemonIDFromStatus(relayStatus, appRealm, accountID);
}

MainWindowOwnerConversationObserver::MainWindowOwnerConversationObserver(Objects objects,
                                                                         QObject *parent)
    : QObject(parent), m_objects(std::move(objects))
{
    if (!m_objects.session)
        m_objects.session = &AccountSession::shared();
    if (!m_objects.machines)
        m_objects.machines = &ActiveMachineStore::shared();
    if (!m_objects.lifecycle)
        m_objects.lifecycle = &AppLifecycleGate::shared();
    if (!m_objects.badges)
        m_objects.badges = &SidebarBadgeCounts::shared();
    if (!m_objects.launcher)
        m_objects.launcher = std::make_shared<LauncherEntryBadge>();
    if (!m_objects.relayStatus)
        m_objects.relayStatus = liveRelayStatus;
    if (!m_objects.realm)
        m_objects.realm = [] { return RelaySettings::shared().endpoint().baseURLText(); };

    // The starting identity is recorded without a reset, so followIdentity() later empties the
    // store only on a real difference.
    m_accountID = m_objects.session->accountID();
    const MachineTarget target = m_objects.machines->target();
    m_remoteID = target.isLocal() ? std::nullopt : std::optional(target.id);

    connect(m_objects.session, &AccountSession::accountDidSignIn, this,
            &MainWindowOwnerConversationObserver::followIdentity);
    connect(m_objects.machines, &ActiveMachineStore::targetChanged, this,
            &MainWindowOwnerConversationObserver::followIdentity);
    connect(m_objects.lifecycle, &AppLifecycleGate::isForegroundAndVisibleChanged, this,
            &MainWindowOwnerConversationObserver::followKey);
    connect(&OwnerConversationRefreshRequests::shared(),
            &OwnerConversationRefreshRequests::requested, this,
            &MainWindowOwnerConversationObserver::refreshRequested);
    connect(m_objects.store, &OwnerConversationStore::unreadCountChanged, this,
            &MainWindowOwnerConversationObserver::unreadChanged);
    // m_key is still empty and a key contains colons, so this first call cannot match; it starts a
    // refresh if the app is already in the foreground.
    followKey();
}

MainWindowOwnerConversationObserver::~MainWindowOwnerConversationObserver() = default;

QString MainWindowOwnerConversationObserver::refreshKey() const
{
    // Signed out, on the local machine and in the background, this gives "-1:-1:false".
    return idText(m_accountID) + u':' + idText(m_remoteID) + u':' +
           (m_objects.lifecycle->isForegroundAndVisible() ? u"true"_s : u"false"_s);
}

void MainWindowOwnerConversationObserver::followIdentity()
{
    const std::optional<qint64> account = m_objects.session->accountID();
    const MachineTarget target = m_objects.machines->target();
    const std::optional<qint64> remote = target.isLocal() ? std::nullopt : std::optional(target.id);
    // Signing in again as the same account on the same machine resets nothing, and the unchanged
    // key then starts no refresh either.
    if (account != m_accountID || remote != m_remoteID) {
        m_accountID = account;
        m_remoteID = remote;
        // Entries of the previous account or machine go at once.
        m_objects.store->resetForSourceChange();
    }
    followKey();
}

void MainWindowOwnerConversationObserver::followKey()
{
    const QString key = refreshKey();
    if (key == m_key)
        return;
    // Stored in the background too, where no refresh starts. Visibility is part of the key, so
    // coming back turns "7:-1:false" into "7:-1:true" and refreshes then.
    m_key = key;
    if (m_objects.lifecycle->isForegroundAndVisible())
        refreshOwnerConversation();
}

void MainWindowOwnerConversationObserver::refreshRequested(const QVariant &object)
{
    const std::optional<OwnerConversationStore::Source> source = m_objects.store->source();
    if (!source)
        return;
    // An invalid variant addresses every store. The type is tested first because toLongLong()
    // would also convert text: with source 42, the integer 42 reloads, while 43 and the string
    // "42" are ignored.
    if (object.isValid() &&
        (object.typeId() != QMetaType::LongLong && object.typeId() != QMetaType::Int))
        return;
    if (object.isValid() && object.toLongLong() != source->daemonID)
        return;
    m_objects.store->reload();
}

void MainWindowOwnerConversationObserver::unreadChanged(int count)
{
    m_objects.badges->setOwnerConversationUnread(count);
    m_objects.launcher->update(count);
}

QCoro::Task<> MainWindowOwnerConversationObserver::refreshOwnerConversation()
{
    // The observer may be destroyed during a wait, so `self` is tested after each one before a
    // member is touched.
    QPointer self(this);
    OwnerConversationStore *store = m_objects.store;
    const std::optional<qint64> account = m_objects.session->accountID();
    if (!account) {
        emit refreshed();
        co_return;
    }
    const MachineTarget target = m_objects.machines->target();
    if (!target.isLocal()) {
        const std::optional<OwnerConversationStore::Source> source = store->source();
        // A store already reading this remote daemon is not reset, so a return to the foreground
        // only reloads it. `isLocal` is compared as well, because the same id may have been bound
        // as the local daemon.
        if (!source || source->daemonID != target.id || source->isLocal) {
            store->resetForSourceChange();
            store->selectSource(target.id, false);
        }
        co_await store->reload();
        if (self)
            emit refreshed();
        co_return;
    }
    const QString realm = m_objects.realm();
    ++m_relayStatusRequests;
    const std::optional<QJsonObject> status = co_await m_objects.relayStatus();
    if (!self)
        co_return;
    // The answer counts only for the account, machine and relay it was asked for.
    if (m_objects.session->accountID() != account || !m_objects.machines->target().isLocal() ||
        m_objects.realm() != realm)
        co_return;
    // The answer is current from here on. One overtaken by a change of account, machine or relay
    // has already returned, without emitting refreshed().
    std::optional<qint64> daemonID;
    if (status)
        daemonID = matchingLocalDaemonID(*status, *account, realm);
    // No answer and an answer for another account or relay are treated alike: a source selected
    // earlier is dropped, so its entries do not linger under an identity that could not be
    // matched.
    if (daemonID) {
        store->selectSource(*daemonID, true);
    } else if (store->source()) {
        store->resetForSourceChange();
    }
    co_await store->reload();
    if (self)
        emit refreshed();
}

} // namespace VaskelDesktop

#include "moc_MainWindowOwnerConversationObserver.cpp"
