// The enrolment of this computer as a device: when it enrols, when it asks the daemon to vouch,
// how often it vouches, reads the status and pauses, and that every run announces its end once.
#include "Devices/ThisMacEnrollment.h"

#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using RelayClientCore::RelayDeviceApproval;

namespace {

// Two different addresses, so the recorded URLs show which relay a run used.
const QUrl kSettingsRelay(u"https://relay.example.test"_s);
const QUrl kGivenRelay(u"https://other.example.test"_s);

/// What the enrolment reached, in order.
struct World
{
    std::optional<qint64> storedUserID;
    ThisMacEnrollment::Approval enrolment;
    /// The vouch and the status read that approve (1-based); 0 for never.
    int vouchApprovesAt = 0;
    int statusApprovesAt = 0;
    QString hostName;

    // The fakes append on each call, so the size of a list is the number of calls and its entries
    // are the arguments.
    QList<QUrl> enrolled;
    QList<QUrl> statusRead;
    QStringList vouches;
    // Counts just the pauses of kSelfVouchPause length.
    int pauses = 0;
};

// Builds fakes that write to and answer from one shared World. None of them waits for anything.
// The captured pointer lives in the lambda, not in the coroutine frame, so a fake that did suspend
// would need its lambda to outlive it.
ThisMacEnrollment::Services services(const std::shared_ptr<World> &world)
{
    ThisMacEnrollment::Services s;
    s.storedUserID = [world]() -> QCoro::Task<std::optional<qint64>> {
        co_return world->storedUserID;
    };
    s.relayBaseURL = [] { return kSettingsRelay; };
    s.enrol = [world](QUrl base) -> QCoro::Task<ThisMacEnrollment::Approval> {
        world->enrolled << base;
        ThisMacEnrollment::Approval answer = world->enrolment; // co_return would move it out
        co_return answer;
    };
    s.approval = [world](QUrl base) -> QCoro::Task<ThisMacEnrollment::Approval> {
        // Recorded before the comparison below, so the size is the 1-based number of this read.
        // With statusApprovesAt 3, reads one and two answer pending and the third approved; 0
        // never matches, as the size is at least 1.
        world->statusRead << base;
        RelayDeviceApproval approval;
        approval.status =
            world->statusRead.size() == world->statusApprovesAt ? u"approved"_s : u"pending"_s;
        co_return approval;
    };
    s.selfVouch = [world](QString device, QString request, qint64 user,
                          QString name) -> QCoro::Task<bool> {
        // Logged before the result is decided, for the same 1-based count. A typical entry is
        // "dev-1 req-1 7 box": device, request, account, name.
        world->vouches << u"%1 %2 %3 %4"_s.arg(device, request).arg(user).arg(name);
        co_return world->vouches.size() == world->vouchApprovesAt;
    };
    s.deviceID = []() -> QCoro::Task<QString> { co_return u"dev-1"_s; };
    s.hostName = [world] { return world->hostName; };
    // Returns without sleeping, so the row with nineteen pauses does not spend that time.
    s.pause = [world](std::chrono::milliseconds pause) -> QCoro::Task<> {
        if (pause == ThisMacEnrollment::kSelfVouchPause)
            ++world->pauses;
        // Without a co_return the lambda would not be a coroutine and would have no task to
        // return.
        co_return;
    };
    return s;
}

// Gives the success side of Approval; a nullopt request stands for an answer without a request id.
ThisMacEnrollment::Approval approval(const QString &status, std::optional<QString> request)
{
    RelayDeviceApproval approval;
    approval.status = status;
    approval.requestId = std::move(request);
    return approval;
}

} // namespace

class ThisMacEnrollmentTest : public QObject
{
    Q_OBJECT

private slots:
    void enrolsAndVouches_data();
    void enrolsAndVouches();
};

// Values are streamed in column order, and their types must match the QFETCH types in
// enrolsAndVouches(). The four numbers that end a row are the expected enrols, vouches, status
// reads and pauses.
void ThisMacEnrollmentTest::enrolsAndVouches_data()
{
    QTest::addColumn<std::optional<qint64>>("storedUserID");
    // The account the caller expects to be signed in, an input of the run and not an expected
    // result.
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("relayGiven");
    QTest::addColumn<ThisMacEnrollment::Approval>("enrolment");
    QTest::addColumn<int>("vouchApprovesAt");
    QTest::addColumn<int>("statusApprovesAt");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<int>("enrols");
    QTest::addColumn<int>("vouches");
    QTest::addColumn<int>("statusReads");
    QTest::addColumn<int>("pauses");

    const auto pending = approval(u"pending"_s, u"req-1"_s);
    const std::optional<qint64> none;
    const std::optional<qint64> seven(7);
    // The expected account of the forced rows. No row stores account 0, so a forced run that
    // enrols shows that the two were not compared.
    const std::optional<qint64> zero(0);
    QTest::newRow("signed out: nothing is asked")
        << none << seven << false << true << pending << 1 << 0 << u"box"_s << 0 << 0 << 0 << 0;
    QTest::newRow("signed out, forced: nothing is asked")
        << none << zero << true << false << pending << 1 << 0 << u"box"_s << 0 << 0 << 0 << 0;
    // Account 8 is stored and 7 expected, so the run ends before the relay is reached.
    QTest::newRow("another account than expected: nothing is asked")
        << std::optional<qint64>(8) << seven << false << true << pending << 1 << 0 << u"box"_s << 0
        << 0 << 0 << 0;
    QTest::newRow("forced: any stored account enrols")
        << std::optional<qint64>(8) << zero << true << false << pending << 1 << 0 << u"box"_s << 1
        << 1 << 0 << 0;
    QTest::newRow("approved at once: no vouch")
        << seven << seven << false << true << approval(u"approved"_s, u"req-1"_s) << 1 << 0
        << u"box"_s << 1 << 0 << 0 << 0;
    QTest::newRow("pending without a request id: no vouch")
        << seven << seven << false << true << approval(u"pending"_s, std::nullopt) << 1 << 0
        << u"box"_s << 1 << 0 << 0 << 0;
    QTest::newRow("denied: no vouch")
        << seven << seven << false << true << approval(u"denied"_s, u"req-1"_s) << 1 << 0
        << u"box"_s << 1 << 0 << 0 << 0;
    // Holds the error side of Approval. The run must still finish and announce its end, as in the
    // other rows.
    QTest::newRow("enrolment fails: no vouch")
        << seven << seven << false << true
        << ThisMacEnrollment::Approval(std::unexpected(
               RelayClientCore::RelayFailure(RelayClientCore::RelayError::make(500, u"boom"_s))))
        << 1 << 0 << u"box"_s << 1 << 0 << 0 << 0;
    QTest::newRow("the first vouch approves: no status read, no pause")
        << seven << seven << false << true << pending << 1 << 0 << u"box"_s << 1 << 1 << 0 << 0;
    // Each round vouches, then reads the status. Rounds one and two stay pending and are each
    // followed by a pause; round three reads approved and ends the run: 3 vouches, 3 reads, 2
    // pauses.
    QTest::newRow("the relay approves at the third status read")
        << seven << seven << false << true << pending << 0 << 3 << u"box"_s << 1 << 3 << 3 << 2;
    // The pause falls between rounds, so the twentieth and last round has none after it.
    QTest::newRow("never approved: twenty vouches, nineteen pauses")
        << seven << seven << false << true << pending << 0 << 0 << u"box"_s << 1 << 20 << 20 << 19;
    QTest::newRow("no host name: vouches as This Mac")
        << seven << seven << false << true << pending << 1 << 0 << QString() << 1 << 1 << 0 << 0;
}

// Runs one enrolment against the fakes, then compares what World recorded with the row.
void ThisMacEnrollmentTest::enrolsAndVouches()
{
    QFETCH(std::optional<qint64>, storedUserID);
    QFETCH(std::optional<qint64>, expected);
    QFETCH(bool, force);
    QFETCH(bool, relayGiven);
    QFETCH(ThisMacEnrollment::Approval, enrolment);
    QFETCH(int, vouchApprovesAt);
    QFETCH(int, statusApprovesAt);
    QFETCH(QString, hostName);
    QFETCH(int, enrols);
    QFETCH(int, vouches);
    QFETCH(int, statusReads);
    QFETCH(int, pauses);

    const auto world = std::make_shared<World>();
    world->storedUserID = storedUserID;
    world->enrolment = enrolment;
    world->vouchApprovesAt = vouchApprovesAt;
    world->statusApprovesAt = statusApprovesAt;
    world->hostName = hostName;
    ThisMacEnrollment enrollment(services(world));
    // The spy must be in place before the run starts: as the fakes do not suspend, the signal may
    // be emitted within the enrollThisMacDevice() call itself.
    QSignalSpy announced(&enrollment, &ThisMacEnrollment::localDaemonPaired);

    bool finished = false;
    QCoro::connect(enrollment.enrollThisMacDevice(
                       expected, force, relayGiven ? std::optional(kGivenRelay) : std::nullopt),
                   &enrollment, [&finished] { finished = true; });
    // Keeps processing events until the callback has run, or fails after five seconds. The counts
    // below are final only once the run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);

    // Holds for every row, also those that stop before asking the relay anything.
    QCOMPARE(announced.count(), 1);
    QCOMPARE(world->enrolled.size(), enrols);
    QCOMPARE(world->vouches.size(), vouches);
    QCOMPARE(world->statusRead.size(), statusReads);
    QCOMPARE(world->pauses, pauses);
    // One relay for the whole run: the given one, else the settings' relay.
    const QUrl relay = relayGiven ? kGivenRelay : kSettingsRelay;
    // Both lists are empty in the rows that ask nothing, and the loop then checks nothing.
    for (const QUrl &used : world->enrolled + world->statusRead)
        QCOMPARE(used, relay);
    // The vouch names the request and the token's account, not the expected one.
    const QString name = hostName.isEmpty() ? u"This Mac"_s : hostName;
    // In the forced row this expects "dev-1 req-1 8 box", though the caller passed 0 as the
    // expected account. The -1 is not compared in signed-out rows, as they have no vouches.
    for (const QString &vouch : std::as_const(world->vouches))
        QCOMPARE(vouch, u"dev-1 req-1 %1 %2"_s.arg(storedUserID.value_or(-1)).arg(name));
}

QTEST_GUILESS_MAIN(ThisMacEnrollmentTest)

#include "ThisMacEnrollmentTest.moc"
