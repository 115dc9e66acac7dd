/*
 * Measures the latency of a relay against a small HTTP server in the same process and checks what
 * ends up in the latency monitor. The server either answers, stays silent or is closed before the
 * probe starts, which gives the three outcomes: a measured time, a timeout and a refused
 * connection. Client and server share one thread, so both make progress only while the coroutine
 * is being waited for.
 */
#include "Status/RelayLatencyProbe.h"

#include <Account/RelayLatencyMonitor.h>
#include <Account/RelaySettings.h>

#include <HostPlatform/NetworkSession.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace VaskelDesktop;

namespace {

/// A loopback server that answers every request with `reply`, or never answers when it is
/// empty; it counts the connections it took.
class TinyRelay : public QTcpServer
{
public:
    explicit TinyRelay(QByteArray reply) : m_reply(std::move(reply))
    {
        // No port is given, so the system picks a free one; `base()` has to be read while the
        // server is listening.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in several pieces, so they are collected until the
                    // blank line that ends the headers is in. With an empty reply the socket
                    // simply stays open and the client runs into its time limit.
                    request += socket->readAll();
                    if (!m_reply.isEmpty() && request.contains("\r\n\r\n")) {
                        socket->write(m_reply);
                        // Closes only after the reply has been written out.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }

    QString base() const { return u"http://127.0.0.1:%1"_s.arg(serverPort()); }

    int connections = 0;
    QByteArray request;

private:
    QByteArray m_reply;
};

} // namespace

class RelayLatencyProbeTest : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheHealthAddress_data();
    void buildsTheHealthAddress();
    void reportsEachOutcome_data();
    void reportsEachOutcome();
};

void RelayLatencyProbeTest::buildsTheHealthAddress_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("expected");

    // The slash at the end must not be doubled, and in the next row the path "/relay" must be kept
    // in front of "/api/health".
    QTest::newRow("custom with a slash")
        << RelayEndpoint::customURL(u"https://r.example.org/"_s).baseURLText()
        << u"https://r.example.org/api/health"_s;
    QTest::newRow("custom with a path")
        << RelayEndpoint::customURL(u"https://r.example.org/relay"_s).baseURLText()
        << u"https://r.example.org/relay/api/health"_s;
    QTest::newRow("built-in") << RelayEndpoint::china().baseURLText()
                              << u"https://relay.nelvar.cn/api/health"_s;
    // Text that gives no address yields no URL, which the test turns into an empty string for the
    // comparison.
    QTest::newRow("not an address") << u"relay example"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void RelayLatencyProbeTest::buildsTheHealthAddress()
{
    QFETCH(QString, base);
    QFETCH(QString, expected);
    const std::optional<QUrl> url = RelayLatencyProbe::healthURL(base);
    QCOMPARE(url ? url->toString() : QString(), expected);
}

void RelayLatencyProbeTest::reportsEachOutcome_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<bool>("latency");

    // Any HTTP answer proves the round trip, so an error status still counts as a measurement.
    QTest::newRow("503 still measures")
        << QByteArray("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n") << true
        << true;
    QTest::newRow("200") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"ok\":true}")
                         << true << true;
    QTest::newRow("no answer in time") << QByteArray() << true << false;
    QTest::newRow("nobody listening") << QByteArray() << false << false;
}

void RelayLatencyProbeTest::reportsEachOutcome()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, reachable);
    QFETCH(bool, latency);
    TinyRelay relay(reply);
    // Read before the server may be closed, because a closed server reports port 0.
    QString base = relay.base();
    if (!reachable)
        relay.close();
    HostPlatform::NetworkSession session;
    RelayLatencyMonitor monitor;
    // Seeds a value no row can produce: 12345 is far above the 300 ms limit, so a stale latency
    // left in the monitor would be noticed. The spy comes after this line, so the seeding is not
    // counted.
    monitor.update(12345, false);
    QSignalSpy changed(&monitor, &RelayLatencyMonitor::changed);
    QCoro::waitFor(RelayLatencyProbe::measure(base, &session, &monitor, 300ms));
    QCOMPARE(monitor.hasError(), !latency);
    QCOMPARE(monitor.latencyMs().has_value(), latency);
    if (latency) {
        QVERIFY(*monitor.latencyMs() >= 0 && *monitor.latencyMs() < 300);
        QVERIFY(relay.request.startsWith("GET /api/health HTTP/1.1\r\n"));
        // The probe must not send credentials along with the health request.
        QVERIFY(!relay.request.contains("Authorization"));
    }
    // One measurement gives one change, whether it succeeds or fails.
    QCOMPARE(changed.count(), 1);
}

QTEST_GUILESS_MAIN(RelayLatencyProbeTest)

#include "RelayLatencyProbeTest.moc"
