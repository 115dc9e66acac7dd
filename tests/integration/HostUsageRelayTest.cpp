// A paired daemon's host load and memory use, measured every few seconds and reported over its
// relay link, read back by the terminal viewer's usage readout through the development relay.

#include "DaemonFixture.h"
#include "DevRelayProcess.h"
#include "RelayPairingFixture.h"

#include "Terminal/TerminalHostUsage.h"

#include <BrivaneCore/E2eeCrypto.h>
#include <HostPlatform/NetworkSession.h>
#include <RelayClientCore/RelayClient.h>
#include <RelayClientCore/RelayDeviceIDStore.h>
#include <RelayClientCore/RelayUserTokenStore.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;
using DaemonFixture::awaitResult;
using DaemonFixture::VaskelDaemon;
using DevRelayFixture::DevRelay;
using RelayClientCore::RelayClient;
using VaskelDesktop::TerminalHostUsage;

namespace {
// Pairs a started daemon with a new account on a development relay, then checks that the daemon's
// usage readings reach a readout through the relay client. Setup builds the chain in a fixed
// order: relay, daemon, account, pairing code, pairing, and last the daemon id that the test
// method needs. A second readout that watches another id shows that readings are kept apart by
// daemon. The constant bounds each wait for the link and for a reading, in milliseconds.
constexpr int kStepMs = 15000;
} // namespace

class HostUsageRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!VaskelDaemon::tmuxAvailable())
            QSKIP("tmux is not installed");
        QVERIFY(m_relay.start());
        QVERIFY(m_machineB.isValid());
        // A value here is the error text of a failed start; an empty optional means the daemon is
        // up.
        const auto started = m_machineB.start();
        QVERIFY2(!started, qPrintable(started.value_or(QString())));

        m_console =
            RelayClient::create(m_relay.url(), RelayClient::Credential::keychain(), &m_session,
                                std::make_shared<RelayClientCore::InMemoryRelayUserTokenStore>(),
                                std::make_shared<RelayClientCore::InMemoryRelayDeviceIDStore>(
                                    QUuid::createUuid().toString(QUuid::WithoutBraces)));
        const auto account = awaitResult(
            m_console->registerPublic(u"u@example.test"_s, u"correct horse"_s, u"correct horse"_s));
        QVERIFY(account && account->has_value());
        const auto code = awaitResult(m_console->pairCodeInit(std::nullopt));
        QVERIFY(code && code->has_value());

        RelayPairingFixture::pairDaemon((**code).code, m_relay.url(), m_machineB);
        // A failed check inside pairDaemon returns only from that helper, so setup has to stop
        // here itself before it waits for a link that cannot come up.
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(relayStatus().value("connected"_L1).toBool(), kStepMs);
        // Read only once the link is up; a missing id reads as 0 and fails the next check.
        m_daemonId = relayStatus().value("daemonId"_L1).toInteger();
        QVERIFY(m_daemonId > 0);
    }

    void cleanupTestCase() { QCOMPARE(m_machineB.stop(), std::nullopt); }

    void theLinkedDaemonsReadingsArriveAndGoStale()
    {
        // The clock lambda holds this by reference, so the test can move time forward without
        // sleeping. It is declared before the readout and so outlives it.
        qint64 skewSeconds = 0;
        TerminalHostUsage usage({.relay = m_console, .clock = [&skewSeconds] {
                                     return QDateTime::currentDateTimeUtc().addSecs(skewSeconds);
                                 }});
        TerminalHostUsage another({.relay = m_console});
        usage.start(m_daemonId);
        another.start(m_daemonId + 1);

        // The daemon samples every 5 s: memory and, from its second sample on, the load.
        QTRY_VERIFY_WITH_TIMEOUT(
            usage.reading() && usage.reading()->hostCpuPct && usage.reading()->hostMemPct, kStepMs);
        const TerminalHostUsage::Reading reading = *usage.reading();
        QCOMPARE(reading.daemonId, std::optional(m_daemonId));
        QVERIFY(*reading.hostCpuPct >= 0 && *reading.hostCpuPct <= 100);
        QVERIFY(*reading.hostMemPct > 0 && *reading.hostMemPct <= 100);
        const QString label = usage.currentLabel().value_or(QString());
        QVERIFY2(label.startsWith(u"cpu "_s) && label.contains(u"% \u00b7 mem "_s),
                 qPrintable(label));
        // A second reading follows within one more interval.
        QSignalSpy changed(&usage, &TerminalHostUsage::readingChanged);
        // The spy was made after the first reading was seen, so only a later change ends this
        // wait.
        QVERIFY(changed.wait(kStepMs));
        QVERIFY(usage.isRunning());
        // Another daemon's readout saw none of them.
        QVERIFY(!another.reading());
        QVERIFY(another.isRunning());

        // Nothing new for 45 s.
        usage.stop();
        // Stopping keeps the last reading, so the label is still there until its age removes it.
        QVERIFY(usage.currentLabel());
        // The reading was taken before this line, so the shifted clock makes it at least kFreshFor
        // old.
        skewSeconds = TerminalHostUsage::kFreshFor.count();
        QCOMPARE(usage.currentLabel(), std::nullopt);
    }

private:
    QJsonObject relayStatus()
    {
        // A failed request gives an empty object, which the polling checks read as false or 0 and
        // then ask again.
        const auto status = awaitResult(m_machineB.client().requestLine(u"relay-status"_s));
        return status && status->has_value() ? (**status).value("data"_L1).toObject()
                                             : QJsonObject();
    }

    DevRelay m_relay;
    VaskelDaemon m_machineB;
    HostPlatform::NetworkSession m_session;
    std::shared_ptr<RelayClient> m_console;
    qint64 m_daemonId = 0;
};

QTEST_GUILESS_MAIN(HostUsageRelayTest)
#include "HostUsageRelayTest.moc"
