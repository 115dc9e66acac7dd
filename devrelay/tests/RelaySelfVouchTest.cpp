// A daemon's vouch for a waiting device: only a device of its own account, only with the
// request id that device's enrolment was given, and never against a decision already made.
#include "RelayTestClient.h"

#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;
using RelayTest::Reply;

class RelaySelfVouchTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_state;
    std::unique_ptr<Relay> m_relay;

private slots:
    void init()
    {
        QDir(m_state.path()).removeRecursively();
        m_relay = std::make_unique<Relay>(m_state.path());
        QVERIFY(m_relay->isRunning());
    }

    void cleanup() { m_relay.reset(); }

    void vouchesOnlyForItsOwnWaitingDevice_data()
    {
        QTest::addColumn<QString>("device"); // whose device: "own", "foreign", "denied", "approved"
        QTest::addColumn<bool>("rightRequest"); // the enrolment's request id, or another
        QTest::addColumn<bool>("daemonToken");  // the daemon's token, or the account's user token
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QString>("statusAfter");
        QTest::newRow("own waiting device") << u"own"_s << true << true << 200 << u"approved"_s;
        QTest::newRow("another request id") << u"own"_s << false << true << 404 << u"pending"_s;
        QTest::newRow("device of another account")
            << u"foreign"_s << true << true << 404 << u"pending"_s;
        QTest::newRow("denied device stays denied")
            << u"denied"_s << true << true << 409 << u"denied"_s;
        QTest::newRow("approved device answers approved")
            << u"approved"_s << true << true << 200 << u"approved"_s;
        QTest::newRow("a user token may not vouch")
            << u"own"_s << true << false << 403 << u"pending"_s;
    }

    void vouchesOnlyForItsOwnWaitingDevice()
    {
        QFETCH(QString, device);
        QFETCH(bool, rightRequest);
        QFETCH(bool, daemonToken);
        QFETCH(int, httpStatus);
        QFETCH(QString, statusAfter);

        const QString signIn = m_relay->signUp(u"ada@example.com"_s);
        const QString approver =
            m_relay->enrol(signIn, u"mac-a"_s).object().value(u"token"_s).toString();
        const QString daemon = m_relay->pairDaemon(approver).value(u"daemon_token"_s).toString();
        QVERIFY(!daemon.isEmpty());

        // The waiting device: of this account, or of another account with its own first device.
        QString owner = signIn;
        if (device == u"foreign"_s) {
            owner = m_relay->signUp(u"bob@example.com"_s);
            m_relay->enrol(owner, u"bob-first"_s);
        }
        const Reply enrolled = m_relay->enrol(owner, u"mac-b"_s);
        QCOMPARE(enrolled.object().value(u"status"_s).toString(), u"pending"_s);
        const QString deviceToken = enrolled.object().value(u"token"_s).toString();
        if (device == u"denied"_s || device == u"approved"_s)
            QCOMPARE(m_relay
                         ->post(device == u"denied"_s ? u"/api/devices/deny"_s
                                                      : u"/api/devices/approve"_s,
                                {{u"deviceId"_s, u"mac-b"_s}}, approver)
                         .status,
                     200);

        const QString request = rightRequest ? enrolled.object().value(u"requestId"_s).toString()
                                             : u"not-the-request"_s;
        const Reply vouched = m_relay->post(
            u"/api/devices/self-vouch"_s, {{u"deviceId"_s, u"mac-b"_s}, {u"requestId"_s, request}},
            daemonToken ? daemon : signIn);
        QCOMPARE(vouched.status, httpStatus);
        if (httpStatus == 200)
            QCOMPARE(vouched.object().value(u"status"_s).toString(), u"approved"_s);
        QCOMPARE(m_relay->get(u"/api/devices/status"_s, deviceToken)
                     .object()
                     .value(u"status"_s)
                     .toString(),
                 statusAfter);
    }
};

QTEST_GUILESS_MAIN(RelaySelfVouchTest)

#include "RelaySelfVouchTest.moc"
