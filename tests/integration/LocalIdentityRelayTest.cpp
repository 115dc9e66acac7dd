// This machine's daemon id for the signed-in account, read from a real daemon paired through
// the development relay: the id once paired, none for another account or relay, and none when
// the relay or the account changes while the daemon answers.
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Crew/TaskTeamLocalIdentity.h>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QTest>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using VaskelDesktop::TaskTeamLocalIdentityReader;

class LocalIdentityRelayTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevRelayFixture::DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_daemon;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    std::shared_ptr<RelayClientCore::RelayClient> m_console;

    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_daemon->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    std::optional<qint64> read(TaskTeamLocalIdentityReader::RealmProvider realm,
                               TaskTeamLocalIdentityReader::AccountProvider account)
    {
        const auto id = awaitResult(TaskTeamLocalIdentityReader::localDaemonID(
                                        m_daemon->client(10s), std::move(realm), std::move(account)),
                                    20s);
        return id ? *id : std::optional<qint64>(-1);
    }

private slots:
    void initTestCase()
    {
        m_relay = std::make_unique<DevRelayFixture::DevRelay>();
        QVERIFY(m_relay->start());
        m_daemon = std::make_unique<VaskelDaemon>();
        QVERIFY(m_daemon->isValid());
        const auto started = m_daemon->start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
        m_session = std::make_unique<HostPlatform::NetworkSession>();
        m_console = RelayClientCore::RelayClient::create(
            m_relay->url(), RelayClientCore::RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device-1"_s));
    }

    void cleanupTestCase()
    {
        m_daemon.reset();
        m_relay.reset();
    }

    void readsTheIdOncePaired()
    {
        const QString realm = m_relay->url().toString();
        // Not paired yet: the daemon carries no identity.
        QCOMPARE(read([realm] { return realm; }, [] { return std::optional<qint64>(1); }),
                 std::nullopt);
        QCOMPARE(read([realm] { return realm; }, [] { return std::optional<qint64>(); }),
                 std::nullopt);

        RelayPairingFixture::pairMachine(*m_console, u"device-1"_s, m_relay->url(), *m_daemon);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().contains("localExecutionIdentity"_L1), 15000);
        const QJsonObject status = relayStatus();
        const qint64 daemonId = status.value("daemonId"_L1).toInteger();
        const qint64 userId = status.value("userId"_L1).toInteger();
        QVERIFY(daemonId > 0);
        QVERIFY(userId > 0);

        QCOMPARE(read([realm] { return realm; }, [userId] { return std::optional(userId); }),
                 std::optional(daemonId));
        // The console's relay written with a trailing slash and an upper-case host still matches.
        const QString written = realm.toUpper().replace(u"HTTP://"_s, u"http://"_s) + u"/"_s;
        QCOMPARE(read([written] { return written; }, [userId] { return std::optional(userId); }),
                 std::optional(daemonId));
        // Another account, or another relay, gets nothing.
        QCOMPARE(read([realm] { return realm; }, [userId] { return std::optional(userId + 1); }),
                 std::nullopt);
        QCOMPARE(read([] { return u"https://relay.other.example"_s; },
                      [userId] { return std::optional(userId); }),
                 std::nullopt);

        // The relay switched, or the user signed out, while the daemon answered: nothing.
        int realmReads = 0;
        QCOMPARE(read(
                     [&] {
                         return ++realmReads == 1 ? realm : u"https://relay.other.example"_s;
                     },
                     [userId] { return std::optional(userId); }),
                 std::nullopt);
        QCOMPARE(realmReads, 2);
        int accountReads = 0;
        QCOMPARE(read([realm] { return realm; },
                      [&] {
                          return ++accountReads == 1 ? std::optional(userId) : std::nullopt;
                      }),
                 std::nullopt);
        QCOMPARE(accountReads, 2);
    }
};

QTEST_GUILESS_MAIN(LocalIdentityRelayTest)
#include "LocalIdentityRelayTest.moc"
