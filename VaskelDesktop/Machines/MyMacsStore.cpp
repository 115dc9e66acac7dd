/*
 * Fetches the account's machines, marks the one that is this computer, sorts them and publishes
 * list and load state through signals. `refresh` replaces the whole list, while `confirmMachine`
 * fetches afresh to answer about one id and only removes entries. Both take the same injected
 * fetch and share a generation counter, by which an outdated `refresh` notices that it must drop
 * its answer. After each wait the shared alive flag is tested before any member is touched.
 */
#include "Machines/MyMacsStore.h"

#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayError.h>

#include <QSet>
#include <QSysInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

MyMacsStore::MyMacsStore(Fetch fetch, QStringList localHostNames, QObject *parent)
    : QObject(parent), m_fetch(std::move(fetch)), m_localHostNames(std::move(localHostNames))
{
}

// Lets fetches still under way notice that the store is gone.
MyMacsStore::~MyMacsStore()
{
    *m_alive = false;
}

// Asks `client` for the relay on every fetch, so signing in or out takes effect without a new
// store. A missing relay and a 401 answer give the same sign-in text.
MyMacsStore::Fetch
MyMacsStore::relayFetch(std::function<std::shared_ptr<RelayClientCore::RelayClient>()> client)
{
    return [client = std::move(client)]()
               -> QCoro::Task<std::expected<QList<RelayClientCore::RelayDaemon>, QString>> {
        const std::shared_ptr<RelayClientCore::RelayClient> relay = client ? client() : nullptr;
        if (!relay)
            co_return std::unexpected(u"Sign in to your account to list your Macs."_s);
        auto fetched = co_await relay->fetchDaemons();
        if (fetched)
            co_return *fetched;
        if (const auto *error = std::get_if<RelayClientCore::RelayError>(&fetched.error())) {
            if (error->status == 401)
                co_return std::unexpected(u"Sign in to your account to list your Macs."_s);
            co_return std::unexpected(error->message);
        }
        co_return std::unexpected(RelayClientCore::failureDescription(fetched.error()));
    };
}

// "studio.example" gives both "studio.example" and "studio", while a name without a dot gives one
// entry. An empty host name does no harm, because `refresh` skips empty names when matching.
QStringList MyMacsStore::thisHostNames()
{
    const QString host = QSysInfo::machineHostName();
    QStringList names{host};
    const QString shortName = host.section(u'.', 0, 0);
    if (!shortName.isEmpty() && shortName != host)
        names.append(shortName);
    return names;
}

bool MyMacsStore::hasOtherMachine() const
{
    return std::any_of(m_machines.cbegin(), m_machines.cend(),
                       [](const Machine &machine) { return !machine.isThisMac; });
}

// The pointer leads into the list and is valid only until the list changes, so it must not be kept
// across a wait.
const MyMacsStore::Machine *MyMacsStore::machine(qint64 id) const
{
    for (const Machine &machine : m_machines) {
        if (machine.daemon.id == id)
            return &machine;
    }
    return nullptr;
}

QCoro::Task<> MyMacsStore::refresh()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Starting a newer refresh makes every earlier one outdated.
    const quint64 generation = ++m_generation;
    using Kind = LoadState::Kind;
    // Loading is announced only when there is nothing to show; a list already present keeps its
    // state during the fetch.
    if (m_machines.isEmpty() && m_loadState.kind != Kind::Empty &&
        m_loadState.kind != Kind::Loading)
        setLoadState({Kind::Loading, {}});
    if (!m_fetch) {
        setLoadState({Kind::Failed, u"Sign in to your account to list your Macs."_s});
        co_return;
    }
    auto fetching = m_fetch();
    const auto fetched = co_await fetching;
    if (!*alive || generation != m_generation)
        co_return;
    if (!fetched) {
        // The old machines stay listed after a failure.
        setLoadState({Kind::Failed, fetched.error()});
        co_return;
    }
    QList<RelayClientCore::RelayDaemon> kept = *fetched;
    kept.removeIf([](const RelayClientCore::RelayDaemon &daemon) { return daemon.revoked; });
    // The first daemon with a local host name wins. Without a match the value stays empty and
    // equals no id, so no machine is marked.
    std::optional<qint64> thisMac;
    for (const RelayClientCore::RelayDaemon &daemon : kept) {
        const QString name = daemon.machineName.value_or(QString()).trimmed();
        if (!name.isEmpty() && m_localHostNames.contains(name, Qt::CaseInsensitive)) {
            thisMac = daemon.id;
            break;
        }
    }
    QList<Machine> machines;
    for (const RelayClientCore::RelayDaemon &daemon : kept)
        machines.append({daemon, thisMac == daemon.id});
    // This computer first, then connected ones, then the most recently seen.
    std::stable_sort(machines.begin(), machines.end(), [](const Machine &a, const Machine &b) {
        if (a.isThisMac != b.isThisMac)
            return a.isThisMac;
        if (a.daemon.connected != b.daemon.connected)
            return a.daemon.connected;
        // Times are compared as text in descending order, and a missing one sorts last as an empty
        // string.
        return a.daemon.lastSeenAt.value_or(QString()) > b.daemon.lastSeenAt.value_or(QString());
    });
    // The list is set before the state, so a slot for `loadStateChanged` already finds the new
    // machines.
    setMachines(std::move(machines));
    setLoadState({m_machines.isEmpty() ? Kind::Empty : Kind::Loaded, {}});
}

QCoro::Task<std::expected<bool, MyMacsStore::CheckFailure>> MyMacsStore::confirmMachine(qint64 id)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!m_fetch)
        co_return std::unexpected(CheckFailure{.cancelled = true});
    auto fetching = m_fetch();
    const auto fetched = co_await fetching;
    if (!*alive)
        co_return std::unexpected(CheckFailure{.cancelled = true});
    // A failed check leaves list and load state untouched.
    if (!fetched)
        co_return std::unexpected(CheckFailure{.message = fetched.error()});
    // A refresh still running keeps its answer to itself.
    ++m_generation;
    QSet<qint64> present;
    for (const RelayClientCore::RelayDaemon &daemon : *fetched) {
        if (!daemon.revoked)
            present.insert(daemon.id);
    }
    // Removes what the answer lacks or marks as revoked, but adds nothing; new machines wait for
    // the next `refresh`.
    QList<Machine> machines = m_machines;
    machines.removeIf([&](const Machine &machine) { return !present.contains(machine.daemon.id); });
    setMachines(std::move(machines));
    if (m_machines.isEmpty() && m_loadState.kind != LoadState::Kind::Empty)
        setLoadState({LoadState::Kind::Empty, {}});
    // Answered from the fetched daemons, so a machine not yet in the list can still be confirmed.
    co_return present.contains(id);
}

// The comparison includes the order, so a mere re-sorting is announced too.
void MyMacsStore::setMachines(QList<Machine> machines)
{
    if (machines == m_machines)
        return;
    m_machines = std::move(machines);
    emit machinesChanged();
}

void MyMacsStore::setLoadState(LoadState state)
{
    if (state == m_loadState)
        return;
    m_loadState = std::move(state);
    emit loadStateChanged();
}

} // namespace VaskelDesktop

#include "moc_MyMacsStore.cpp"
