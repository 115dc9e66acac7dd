/*
 * Checks that a secret store without a secret service keeps working for the session and tells the
 * user about it once. The announcement is hooked up before the first secret is added, and a full
 * round of adding, reading and removing then runs through the store.
 */
#include "Status/SecretPersistenceNotice.h"

#include "Status/ErrorAlertPresenter.h"

#include <HostPlatform/KeychainSecretStore.h>

#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

class SecretPersistenceNoticeTest : public QObject
{
    Q_OBJECT

private slots:
    void toldOnceWithoutASecretService()
    {
        // The test runner gives no session bus, so no secret service can answer.
        QVERIFY(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"));
        HostPlatform::KeychainSecretStore store;
        ErrorAlertPresenter presenter;
        QStringList shown;
        // Collects the messages in a list in place of showing an alert, so repeats can be counted.
        presenter.setReplacement([&](const QString &message) { shown << message; });
        announceSessionOnlySecrets(store, presenter);

        const HostPlatform::SecretQuery query{u"dev.nelvar.relay"_s, u"session"_s};
        QCOMPARE(QCoro::waitFor(store.add(query, "token")), HostPlatform::SecretStatus::success);
        QCOMPARE(QCoro::waitFor(store.copyMatching(query)).data, QByteArray("token"));
        QCOMPARE(QCoro::waitFor(store.remove(query)), HostPlatform::SecretStatus::success);

        const QStringList once{QString::fromLatin1(kSessionOnlySecretsText)};
        // The message may arrive after the store call has finished, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(shown, once, 1000);
        QCOMPARE(QCoro::waitFor(store.copyMatching(query)).status,
                 HostPlatform::SecretStatus::itemNotFound);
        // Compared again after one more store call: further use must not repeat the message.
        QCOMPARE(shown, once);
        QVERIFY(!store.isPersistent());
    }
};

QTEST_GUILESS_MAIN(SecretPersistenceNoticeTest)
#include "SecretPersistenceNoticeTest.moc"
