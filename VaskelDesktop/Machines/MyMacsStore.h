#pragma once

#include <RelayClientCore/RelayDaemon.h>

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>

namespace RelayClientCore {
class RelayClient;
}

namespace VaskelDesktop {

/// The signed-in account's machines as the relay lists them, this computer marked and first.
/// Each owner makes its own. An answer that a newer load or a confirmation overtook is dropped.
/// Main thread.
class MyMacsStore : public QObject
{
    Q_OBJECT

public:
    struct Machine
    {
        RelayClientCore::RelayDaemon daemon;
        bool isThisMac = false;
        bool operator==(const Machine &) const = default;
    };

    struct LoadState
    {
        enum class Kind { Failed, Idle, Loading, Loaded, Empty };
        Kind kind = Kind::Idle;
        QString message; ///< shown as it is while `Failed`
        bool operator==(const LoadState &) const = default;
        /// Loaded or empty: the list is what the relay last said.
        bool isSettled() const { return kind == Kind::Loaded || kind == Kind::Empty; }
    };

    /// Why a machine could not be confirmed; `cancelled` means there is nothing to report.
    struct CheckFailure
    {
        bool cancelled = false;
        QString message;
    };

    /// The relay's daemon records, or a failure's text.
    using Fetch =
        std::function<QCoro::Task<std::expected<QList<RelayClientCore::RelayDaemon>, QString>>()>;

    /// `localHostNames`: the names this computer goes by, matched against the records' machine
    /// names without regard to case.
    MyMacsStore(Fetch fetch, QStringList localHostNames, QObject *parent = nullptr);
    ~MyMacsStore() override;

    /// A fetch over `client` (made anew at each use); a refusal with status 401 reads as the
    /// sign-in text.
    static Fetch
    relayFetch(std::function<std::shared_ptr<RelayClientCore::RelayClient>()> client);
    /// This computer's host name, and the same without its domain.
    static QStringList thisHostNames();

    const QList<Machine> &machines() const { return m_machines; }
    const LoadState &loadState() const { return m_loadState; }
    /// Whether a machine other than this computer is listed.
    bool hasOtherMachine() const;
    /// The listed machine with daemon id `id`; null when none.
    const Machine *machine(qint64 id) const;

    /// Reloads the list; never fails.
    QCoro::Task<> refresh();
    /// Fetches the list again and answers whether daemon `id` is still on it; machines no longer
    /// listed are dropped from `machines`.
    QCoro::Task<std::expected<bool, CheckFailure>> confirmMachine(qint64 id);

signals:
    void machinesChanged();
    void loadStateChanged();

private:
    void setMachines(QList<Machine> machines);
    void setLoadState(LoadState state);

    Fetch m_fetch;
    QStringList m_localHostNames;
    QList<Machine> m_machines;
    LoadState m_loadState;
    quint64 m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace VaskelDesktop
