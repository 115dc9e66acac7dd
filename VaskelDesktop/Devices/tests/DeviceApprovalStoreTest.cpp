/*
 * Checks which services a default-constructed DeviceApprovalStore picks up from process-wide
 * state: the isolation context, the main bundle identifier and the keychain backend. Each test
 * sets that state first, then builds the store and reads its dependencies(), so the order of these
 * steps matters. cleanup() puts the state back between runs.
 */
#include "Devices/DeviceApprovalStore.h"

#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/IsolatedKeychain.h>
#include <HostPlatform/MemorySecretStore.h>

#include <QTest>

#include <QCoro/QCoroTask>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace Isolation = DesktopIsolationCore::DesktopIsolation;

class DeviceApprovalStoreTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a failed QCOMPARE
    // has returned early, so no row inherits the globals of the one before.
    void cleanup()
    {
        Isolation::setContextForTesting(std::nullopt);
        Isolation::setMainBundleIdentifier(std::nullopt);
        DesktopIsolationCore::IsolatedKeychain::setBackend(nullptr);
    }

    // The first row alone expects true; each other row differs from it in one input, so a failure
    // points at one condition.
    void notificationsNeedAnIdentityAndTheGate_data()
    {
        QTest::addColumn<std::optional<QString>>("identifier");
        QTest::addColumn<bool>("isolated");
        QTest::addColumn<bool>("expected");

        const std::optional<QString> identified(u"dev.nelvar.macos"_s);
        QTest::newRow("identified, not isolated") << identified << false << true;
        QTest::newRow("no identifier") << std::optional<QString>() << false << false;
        // An optional that holds an empty string: has_value() is true here, so a check for
        // presence alone would not be enough.
        QTest::newRow("empty identifier") << std::optional<QString>(QString()) << false << false;
        QTest::newRow("isolated instance") << identified << true << false;
    }

    void notificationsNeedAnIdentityAndTheGate()
    {
        QFETCH(std::optional<QString>, identifier);
        QFETCH(bool, isolated);
        QFETCH(bool, expected);

        Isolation::setMainBundleIdentifier(identifier);
        std::optional<Isolation::Context> context;
        if (isolated) {
            context.emplace();
            context->vaskelHome = u"/tmp/isolated/.nelvar"_s;
            context->stateDirectory = u"/tmp/isolated/.nelvar/desktop-isolated"_s;
        }
        Isolation::setContextForTesting(context);

        const DeviceApprovalStore store;
        QCOMPARE(store.dependencies().hasNotificationCenter, expected);
    }

    void applicationBuildsOverTheSharedServices()
    {
        auto secrets = std::make_shared<HostPlatform::MemorySecretStore>();
        DesktopIsolationCore::IsolatedKeychain::setBackend(secrets);
        // waitFor runs an event loop until the write has finished; the token must be stored before
        // the provider below looks for it.
        QCOMPARE(QCoro::waitFor(secrets->add({u"com.bremaldoun.vaskel"_s, u"relay-jwt-macos"_s},
                                             "eyJ.token.sig")),
                 0);
        Isolation::setContextForTesting(std::optional<Isolation::Context>());

        const DeviceApprovalStore store;
        const DeviceApprovalStore::Dependencies &dependencies = store.dependencies();
        QCOMPARE(dependencies.defaults, Isolation::defaults());
        QCOMPARE(dependencies.pollInterval, 5000ms);
        QCOMPARE(dependencies.relayBaseURLOverride, std::optional<QUrl>());
        // A failed QVERIFY leaves the test, so an empty provider is not called below.
        QVERIFY(dependencies.accountTokenProvider);
        QCOMPARE(QCoro::waitFor(dependencies.accountTokenProvider()),
                 std::optional<QString>(u"eyJ.token.sig"_s));
    }
};

// The guiless main still creates a QCoreApplication, which gives waitFor its event loop.
QTEST_GUILESS_MAIN(DeviceApprovalStoreTest)
#include "DeviceApprovalStoreTest.moc"
