// This machine's daemon id for the signed-in account, read from a real daemon paired through
// the development relay: the id once paired, none for another account or relay, and none when
// the relay or the account changes while the daemon answers; and a task team created under that
// identity through the command line, journaled with the daemon's receipt.
#include "CrewFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include <Crew/TaskTeamCreation.h>
#include <Crew/TaskTeamLocalIdentity.h>

#include <QTemporaryDir>

#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QTest>

using namespace DaemonFixture;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using VaskelDesktop::TaskTeamLocalIdentityReader;

// Runs one development relay and one daemon for the whole class, with a console client that pairs
// them. The first test checks the identity reader before pairing, pairs the machine, then varies
// the realm and account handed to the reader and expects the id only when both match. The second
// test builds on that pairing: it creates a team through creation models that share one journal
// file, then compares the journal, the daemon's panes, the command line's answers and the crew
// registry. Qt Test runs the slots in declaration order, and the second depends on what the first
// left behind.
class LocalIdentityRelayTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevRelayFixture::DevRelay> m_relay;
    std::unique_ptr<VaskelDaemon> m_daemon;
    std::unique_ptr<HostPlatform::NetworkSession> m_session;
    // Created with a raw pointer to m_session. Members are destroyed in reverse order, so this
    // reference is released before the session goes.
    std::shared_ptr<RelayClientCore::RelayClient> m_console;

    // Gives the "data" object of the answer, or an empty object when the wait or the request
    // fails. A missing key and a failed request therefore look alike, which lets callers poll for
    // a key.
    QJsonObject relayStatus()
    {
        const auto status = awaitResult(m_daemon->client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    // Returns -1 when the wait itself yields no result, so a reader that never answered cannot
    // pass for the std::nullopt that many of the checks expect.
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
        QVERIFY(CrewFixture::prepare(*m_daemon));
        const auto started = m_daemon->start();
        // start() gives back an optional error text, so an empty optional means the daemon came
        // up.
        QVERIFY2(!started, qPrintable(started.value_or(QString())));
        m_session = std::make_unique<HostPlatform::NetworkSession>();
        // The token and the device id are held in memory only. The id device-1 must be the same
        // one that is later passed to pairMachine.
        m_console = RelayClientCore::RelayClient::create(
            m_relay->url(), RelayClientCore::RelayClient::Credential::keychain(), m_session.get(),
            std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
            std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(u"device-1"_s));
    }

    void cleanupTestCase()
    {
        // The daemon goes first, so it does not outlive the relay it is paired to.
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
        // A failed check inside a helper returns only from that helper, so the test has to look
        // for the failure and stop here itself.
        if (QTest::currentTestFailed())
            return;
        // The identity may show up in the status only some time after pairing, so each poll sends
        // a new request, for up to 15 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().contains("localExecutionIdentity"_L1), 15000);
        const QJsonObject status = relayStatus();
        const qint64 daemonId = status.value("daemonId"_L1).toInteger();
        const qint64 userId = status.value("userId"_L1).toInteger();
        // toInteger() gives 0 for a missing field, so the test for a positive number also catches
        // an absent id.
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
                         // The first call matches the daemon's relay; from the second on, the
                         // answer is another relay.
                         return ++realmReads == 1 ? realm : u"https://relay.other.example"_s;
                     },
                     [userId] { return std::optional(userId); }),
                 std::nullopt);
        // Two reads show that the reader asked for the realm again, so the empty result comes from
        // the change and not from a first mismatch.
        QCOMPARE(realmReads, 2);
        int accountReads = 0;
        QCOMPARE(read([realm] { return realm; },
                      [&] {
                          // Signed in on the first read, signed out on the next.
                          return ++accountReads == 1 ? std::optional(userId) : std::nullopt;
                      }),
                 std::nullopt);
        QCOMPARE(accountReads, 2);
    }

    /// Paired, the model creates a team through `vaskel crew create-operation`: the record
    /// names this daemon, carries the team and its panes, and a new model reads it back; an
    /// operation for another tmux source is held and makes nothing.
    void aTeamIsCreatedUnderThisMachinesIdentity()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        // The pairing comes from the previous test; without it this wait runs out.
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().contains("localExecutionIdentity"_L1), 15000);
        const QJsonObject status = relayStatus();
        const auto sources = awaitResult(m_daemon->client().tmuxSourceList());
        QVERIFY(sources && *sources);
        VaskelDesktop::TaskTeamAppContext context{
            QString::number(status.value("userId"_L1).toInteger()), m_relay->url().toString(),
            m_daemon->folderPath(), (*sources)->current};
        QTemporaryDir journal;
        // Each call builds a new model over the same teams.json, so a later model can load what an
        // earlier one saved. The context is captured by reference: changing it changes what the
        // models see, and no model may outlive this function.
        const auto model = [&] {
            return std::make_unique<VaskelDesktop::TaskTeamCreationModel>(
                VaskelDesktop::TaskTeamCreationJournal{journal.filePath(u"teams.json"_s)},
                [&context] { return std::optional(context); },
                [this]() -> QCoro::Task<std::optional<VaskelDesktop::TaskTeamLocalIdentity>> {
                    // An identity that does not parse becomes an empty optional, the same as
                    // having none.
                    auto identity = VaskelDesktop::TaskTeamLocalIdentity::fromJson(
                        relayStatus().value("localExecutionIdentity"_L1));
                    std::optional<VaskelDesktop::TaskTeamLocalIdentity> found;
                    if (identity)
                        found = *identity;
                    co_return found;
                },
                [this](QList<QString> line, VaskelDesktop::TaskTeamAppContext)
                    -> QCoro::Task<VaskelDesktop::TaskTeamCLIResult> {
                    // There is no co_await here, so the command runs to its end before the call
                    // returns its task.
                    const CrewFixture::Run ran = CrewFixture::vaskel(*m_daemon, line);
                    co_return VaskelDesktop::TaskTeamCLIResult{ran.exitCode, ran.out, ran.err};
                });
        };
        VaskelDesktop::TaskTeamCreationRequest request;
        request.project = u"ledger"_s;
        request.workerCount = 1;
        request.model = u"sonnet"_s;
        request.managerAgentKind = BrivaneCore::CoreCodingAgentKind::Codex;
        request.agentRoot = m_daemon->folderPath() + u"/ledger"_s;

        auto creating = model();
        creating->load();
        QCoro::waitFor(creating->create(request));
        QVERIFY2(creating->record() && creating->record()->status,
                 qPrintable(creating->issue().value_or(u"no record"_s)));
        const VaskelDesktop::TaskTeamCreationRecord record = *creating->record();
        QCOMPARE(creating->issue(), std::nullopt);
        QCOMPARE(record.status->phase, VaskelDesktop::TaskTeamCreationStatus::Phase::enabled);
        QCOMPARE(record.target.daemonID, status.value("daemonId"_L1).toInteger());
        QVERIFY(record.status->crewId && !record.status->crewId->isEmpty());
        // One worker was requested, and with the manager that makes two panes.
        QCOMPARE(record.status->paneIds.size(), 2);
        // The recorded panes are checked against those the daemon really has, not just counted.
        QStringList live;
        for (const auto &pane : CrewFixture::panesOf(*m_daemon))
            live.append(pane.paneId);
        for (const QString &pane : record.status->paneIds)
            QVERIFY2(live.contains(pane), qPrintable(pane));
        // Enabled: a retry runs nothing.
        QCoro::waitFor(creating->retry());
        QCOMPARE(creating->records().size(), 1);

        auto reading = model();
        reading->load();
        // Compares the whole record, so every compared field has to survive the trip through the
        // journal file.
        QCOMPARE(reading->records(), QList{record});

        // The same operation again answers its receipt and makes no second team; a command
        // line without an operation id is refused as usage.
        const CrewFixture::Run again =
            CrewFixture::vaskel(*m_daemon, VaskelDesktop::TaskTeamCreationModel::arguments(record));
        QCOMPARE(again.exitCode, 0);
        const QJsonObject receipt = again.json().value("status"_L1).toObject();
        QCOMPARE(receipt.value("state"_L1).toString(), u"ready"_s);
        // The same crew id shows that the receipt is for the first team.
        QCOMPARE(receipt["crew"_L1]["crewId"_L1].toString(), *record.status->crewId);
        QList<QString> noId = VaskelDesktop::TaskTeamCreationModel::arguments(record);
        // Drops two entries starting at index 2, the option and its value, and leaves the two
        // command words before them.
        noId.remove(2, 2);
        const CrewFixture::Run usage = CrewFixture::vaskel(*m_daemon, noId);
        QCOMPARE(usage.exitCode, 2);
        QVERIFY2(usage.err.contains(u"--operation-id"_s), qPrintable(usage.err));

        // The models' provider reads this same object, so the next one sees a tmux source that
        // differs from the daemon's current one.
        context.tmuxSource = u"another-source"_s;
        auto held = model();
        held->load();
        QCoro::waitFor(held->create(request));
        QVERIFY(held->record() && held->record()->status);
        QCOMPARE(held->record()->status->phase, VaskelDesktop::TaskTeamCreationStatus::Phase::held);
        QVERIFY(!held->record()->status->effectsMayExist);
        QVERIFY(held->issue() && held->issue()->contains(u"tmux source"_s));
        // The held operation is journaled too, as a second record beside the enabled one.
        QCOMPARE(held->records().size(), 2);
        // Counted in the registry on disk: one from the first creation, none from the repeat and
        // none from the held operation, so 1.
        int ledgers = 0;
        const auto crews = ControlPlaneCore::CrewRegistryDatabase::load(m_daemon->dataHome());
        QVERIFY(crews);
        for (const auto &crew : *crews)
            ledgers += crew.project == u"ledger"_s ? 1 : 0;
        QCOMPARE(ledgers, 1);
    }
};

// Runs on a QCoreApplication, so the test needs no display but still has an event loop for its
// waits.
QTEST_GUILESS_MAIN(LocalIdentityRelayTest)
#include "LocalIdentityRelayTest.moc"
