#include "MainWindow/AgentQuotaStore.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

using Snapshot = BrivaneCore::AgentQuotaSnapshot;

/// Answers each fetch after a short delay with the next scripted outcome.
struct FakeSource
{
    QList<std::expected<Snapshot, QString>> outcomes;
    QStringList asked;

    QCoro::Task<std::expected<Snapshot, QString>> fetch(AgentQuotaStore::Scope scope)
    {
        asked << scope.key();
        QTimer delay;
        delay.setSingleShot(true);
        delay.start(30);
        co_await delay;
        if (outcomes.isEmpty())
            co_return std::unexpected(u"no answer"_s);
        co_return outcomes.takeFirst();
    }
};

Snapshot snapshot(bool low, const QString &machine = u"m"_s)
{
    Snapshot made;
    made.machineId = machine;
    made.hasLowQuota = low;
    return made;
}

const AgentQuotaStore::Account kAccount = AgentQuotaStore::accountOf(7, u"https://relay.test/"_s);

} // namespace

class AgentQuotaStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void keysAndAccounts()
    {
        QCOMPARE((AgentQuotaStore::Scope{MachineTarget::thisMac(), kAccount}.key()), u"this-mac"_s);
        QCOMPARE((AgentQuotaStore::Scope{MachineTarget::remote(42, u"B"_s), kAccount}.key()),
                 u"42"_s);
        QCOMPARE(kAccount.realm, u"https://relay.test"_s);
    }

    /// A fetch keeps its answer; a failure keeps the last good snapshot; an unforced refresh
    /// within the minute asks nothing; a forced one during a fetch runs once more after it; a
    /// new account forgets everything.
    void refreshesFollowTheRules()
    {
        FakeSource source;
        AgentQuotaStore store([&source](AgentQuotaStore::Scope scope) { return source.fetch(scope); });
        const AgentQuotaStore::Scope here{MachineTarget::thisMac(), kAccount};
        source.outcomes = {snapshot(true)};
        QCoro::waitFor(store.refresh(here, false));
        QVERIFY(store.state(here).snapshot && store.state(here).snapshot->hasLowQuota);
        QVERIFY(store.state(here).lastCheckedAt && !store.state(here).failed);

        QCoro::waitFor(store.refresh(here, false)); // within the minute
        QCOMPARE(source.asked.size(), 1);

        source.outcomes = {std::unexpected(u"daemon away"_s)};
        QCoro::waitFor(store.refresh(here, true));
        QCOMPARE(source.asked.size(), 2);
        QVERIFY(store.state(here).failed);
        QVERIFY(store.state(here).snapshot && store.state(here).snapshot->hasLowQuota);

        // One fetch per machine at a time; a forced refresh meanwhile gives one more fetch,
        // whose answer is the one kept.
        source.outcomes = {snapshot(true), snapshot(false)};
        auto first = store.refresh(here, false);
        QVERIFY(store.state(here).isLoading);
        QCoro::waitFor(store.refresh(here, true));
        QCoro::waitFor(store.refresh(here, true));
        QCoro::waitFor(std::move(first));
        QCOMPARE(source.asked.size(), 4);
        QVERIFY(!store.state(here).isLoading && !store.state(here).failed);
        QCOMPARE(store.state(here).snapshot->hasLowQuota, false);

        // Another account reads nothing until it has its own answer.
        const AgentQuotaStore::Scope other{MachineTarget::thisMac(),
                                           AgentQuotaStore::accountOf(8, u"https://relay.test"_s)};
        QVERIFY(!store.state(other).snapshot);
        source.outcomes = {std::unexpected(u"x"_s)};
        QCoro::waitFor(store.refresh(other, false));
        QVERIFY(!store.state(other).snapshot);
        QVERIFY(!store.state(here).snapshot);
    }
};

QTEST_GUILESS_MAIN(AgentQuotaStoreTest)

#include "AgentQuotaStoreTest.moc"
