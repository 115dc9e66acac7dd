#include <HostPlatform/KeychainSecretStore.h>
#include <HostPlatform/MemorySecretStore.h>

#include <QSignalSpy>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;

using namespace HostPlatform;

namespace {

const SecretQuery kQuery{u"dev.nelvar.relay"_s, u"device-identity"_s};

} // namespace

class SecretStoreTest : public QObject
{
    Q_OBJECT

private:
    static void exerciseStore(SecretStore &store)
    {
        QCOMPARE(QCoro::waitFor(store.copyMatching(kQuery)).status, SecretStatus::itemNotFound);
        QCOMPARE(QCoro::waitFor(store.add(kQuery, "one")), SecretStatus::success);
        QCOMPARE(QCoro::waitFor(store.add(kQuery, "two")), SecretStatus::duplicateItem);
        const SecretReadResult read = QCoro::waitFor(store.copyMatching(kQuery));
        QCOMPARE(read.status, SecretStatus::success);
        QCOMPARE(read.data, QByteArray("one"));
        QCOMPARE(QCoro::waitFor(store.copyMatching({kQuery.service, u"other"_s})).status,
                 SecretStatus::itemNotFound);
        QCOMPARE(QCoro::waitFor(store.remove(kQuery)), SecretStatus::success);
        QCOMPARE(QCoro::waitFor(store.remove(kQuery)), SecretStatus::itemNotFound);
    }

private slots:
    void memoryStoreKeepsKeychainSemantics()
    {
        MemorySecretStore store;
        exerciseStore(store);
    }

    void withoutASecretServiceSecretsStayInTheSession()
    {
        // The test runner gives no session bus, so the secret service cannot answer.
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        KeychainSecretStore store;
        QSignalSpy lost(&store, &KeychainSecretStore::persistenceLost);
        QSignalSpy persistent(&store, &KeychainSecretStore::persistentChanged);
        // Nothing has answered yet, so nothing is known to persist.
        QVERIFY(!store.isPersistent());
        exerciseStore(store);
        QVERIFY(!store.isPersistent());
        QCOMPARE(lost.count(), 1);
        QCOMPARE(persistent.count(), 0);
    }
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "SecretStoreTest.moc"
