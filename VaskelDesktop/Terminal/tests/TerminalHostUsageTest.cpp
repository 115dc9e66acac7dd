#include "Terminal/TerminalHostUsage.h"

#include <RelayClientCore/tests/RelayClientFixture.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using VaskelDesktop::TerminalHostUsage;
using Reading = TerminalHostUsage::Reading;
using RelayClientCore::Testing::RelayClientFixture;

namespace {

const QDateTime kT0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

/// -1 stands for no value in the tables.
qint64 orNone(const std::optional<qint64> &value)
{
    return value.value_or(-1);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace

class TerminalHostUsageTest : public QObject
{
    Q_OBJECT

private slots:
    void decodesReadingsAndLabelsThem_data();
    void decodesReadingsAndLabelsThem();
    void samplesThisComputerFromProc_data();
    void samplesThisComputerFromProc();
    void hidesAReadingOnceItIsStale_data();
    void hidesAReadingOnceItIsStale();
    void picksTheDaemonsSnapshotLines_data();
    void picksTheDaemonsSnapshotLines();
    void followsTheRelayStreamAndRetriesWhenItCloses();
    void aRefusedOrSignedOutStreamStopsForGood_data();
    void aRefusedOrSignedOutStreamStopsForGood();
};

void TerminalHostUsageTest::decodesReadingsAndLabelsThem_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<qint64>("daemonId");
    QTest::addColumn<QString>("label"); // empty: no label

    QTest::newRow("both figures") << R"({"daemonId":7,"hostCpuPct":37,"hostMemPct":62})"_ba << true
                                  << 7LL << u"cpu 37% \u00b7 mem 62%"_s;
    QTest::newRow("memory only, no separator")
        << R"({"hostMemPct":62})"_ba << true << -1LL << u"mem 62%"_s;
    QTest::newRow("cpu out of range is left out, mem 100 shown")
        << R"({"hostCpuPct":101,"hostMemPct":100})"_ba << true << -1LL << u"mem 100%"_s;
    QTest::newRow("negative cpu, bounds shown")
        << R"({"hostCpuPct":-1,"hostMemPct":0})"_ba << true << -1LL << u"mem 0%"_s;
    QTest::newRow("both out of range")
        << R"({"hostCpuPct":101,"hostMemPct":-3})"_ba << true << -1LL << QString();
    QTest::newRow("nulls and other keys")
        << R"({"daemonId":null,"hostCpuPct":null,"other":"x","awaiting":[]})"_ba << true << -1LL
        << QString();
    QTest::newRow("a fraction fails the whole reading")
        << R"({"daemonId":7,"hostCpuPct":3.5,"hostMemPct":1})"_ba << false << -1LL << QString();
    QTest::newRow("a text fails it") << R"({"hostMemPct":"62"})"_ba << false << -1LL << QString();
    QTest::newRow("not an object") << "[1,2]"_ba << false << -1LL << QString();
    QTest::newRow("not JSON") << " {nope"_ba << false << -1LL << QString();
}

void TerminalHostUsageTest::decodesReadingsAndLabelsThem()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(qint64, daemonId);
    QFETCH(QString, label);

    const auto reading = Reading::decode(json, kT0);
    QCOMPARE(reading.has_value(), decodes);
    if (!reading)
        return;
    QCOMPARE(orNone(reading->daemonId), daemonId);
    QCOMPARE(reading->stamp, kT0);
    QCOMPARE(reading->label().value_or(QString()), label);
}

void TerminalHostUsageTest::samplesThisComputerFromProc_data()
{
    QTest::addColumn<QByteArray>("statBefore");
    QTest::addColumn<QByteArray>("statAfter");
    QTest::addColumn<QByteArray>("meminfo");
    QTest::addColumn<qint64>("cpu");
    QTest::addColumn<qint64>("memory");

    const QByteArray stat0 = "cpu  100 0 100 600 100 0 0 0 50 0\ncpu0 1 2 3 4 5 6 7 8 9 0\n"
                             "intr 12345\nctxt 99\n";
    const QByteArray meminfo = "MemTotal:       16000000 kB\nMemFree:  1000000 kB\n"
                               "MemAvailable:    6000000 kB\nBuffers: 10 kB\n";
    QTest::newRow("iowait counts as idle, guest time not twice")
        << stat0 << "cpu  150 0 150 800 200 0 0 0 90 0\n"_ba << meminfo << 25LL << 63LL;
    QTest::newRow("rounded half away from zero")
        << "cpu 0 0 0 0\n"_ba
        << "cpu 1 0 0 7\n"_ba
        << "MemTotal: 1000 kB\nMemAvailable: 995 kB\n"_ba << 13LL << 1LL;
    QTest::newRow("no time passed")
        << stat0 << stat0 << "MemAvailable: 0 kB\nMemTotal: 4 kB\n"_ba << -1LL << 100LL;
    QTest::newRow("counters went back") << "cpu 500 0 500 500\n"_ba
                                        << "cpu 100 0 100 100\n"_ba
                                        << "MemTotal: 1000 kB\n"_ba << -1LL << -1LL;
    QTest::newRow("not the aggregate line")
        << "cpu0 1 2 3 4\n"_ba
        << "cpu 1 2 x 4\n"_ba
        << "MemTotal: 0 kB\nMemAvailable: 0 kB\n"_ba << -1LL << -1LL;
}

void TerminalHostUsageTest::samplesThisComputerFromProc()
{
    QFETCH(QByteArray, statBefore);
    QFETCH(QByteArray, statAfter);
    QFETCH(QByteArray, meminfo);
    QFETCH(qint64, cpu);
    QFETCH(qint64, memory);

    QTemporaryDir proc;
    QVERIFY(writeFile(proc.filePath(u"stat"_s), statBefore));
    QVERIFY(writeFile(proc.filePath(u"meminfo"_s), meminfo));
    TerminalHostUsage usage({.procRoot = proc.path(), .sampleInterval = 30ms});
    usage.start(std::nullopt);
    // Memory at once, processor load from the next sample.
    QVERIFY(usage.reading());
    QCOMPARE(orNone(usage.reading()->hostMemPct), memory);
    QCOMPARE(usage.reading()->hostCpuPct, std::nullopt);
    QCOMPARE(usage.reading()->daemonId, std::nullopt);
    QVERIFY(usage.isRunning());

    QVERIFY(writeFile(proc.filePath(u"stat"_s), statAfter));
    QSignalSpy changed(&usage, &TerminalHostUsage::readingChanged);
    QVERIFY(changed.wait(2000));
    QCOMPARE(orNone(usage.reading()->hostCpuPct), cpu);
    QCOMPARE(orNone(usage.reading()->hostMemPct), memory);

    // The real host reads too.
    TerminalHostUsage host({});
    host.start(std::nullopt);
    QVERIFY(host.reading() && host.reading()->hostMemPct);
}

void TerminalHostUsageTest::hidesAReadingOnceItIsStale_data()
{
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("shown");

    QTest::newRow("44 s") << 44 << true;
    QTest::newRow("45 s") << 45 << false;
    QTest::newRow("stamped in the future") << -30 << true;
}

void TerminalHostUsageTest::hidesAReadingOnceItIsStale()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, shown);

    QTemporaryDir proc;
    QVERIFY(writeFile(proc.filePath(u"meminfo"_s), "MemTotal: 100 kB\nMemAvailable: 38 kB\n"));
    QDateTime now = kT0;
    TerminalHostUsage usage({.procRoot = proc.path(), .clock = [&now] { return now; }});
    usage.start(std::nullopt);
    QCOMPARE(usage.currentLabel(), std::optional(u"mem 62%"_s));
    now = kT0.addSecs(ageSeconds);
    QCOMPARE(usage.currentLabel().has_value(), shown);
    usage.stop();
    QVERIFY(!usage.isRunning());
}

void TerminalHostUsageTest::picksTheDaemonsSnapshotLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<qint64>>("cpus"); // the cpu figure of each accepted reading

    const QString mine = uR"(data: {"daemonId":7,"hostCpuPct":%1})"_s;
    QTest::newRow("with and without a space after the colon")
        << QStringList{u"event: state-snapshot"_s, mine.arg(1), u""_s, u"event:state-snapshot"_s,
                       mine.arg(2)}
        << QList<qint64>{1, 2};
    QTest::newRow("a tab and trailing blanks")
        << QStringList{u"event:\tstate-snapshot \t"_s, mine.arg(3)} << QList<qint64>{3};
    QTest::newRow("only the first data line of an event")
        << QStringList{u"event: state-snapshot"_s, mine.arg(4), mine.arg(5)} << QList<qint64>{4};
    QTest::newRow("another event's data")
        << QStringList{u"event: daemon-presence"_s, mine.arg(6), u"data: [7]"_s} << QList<qint64>{};
    QTest::newRow("data without an event") << QStringList{mine.arg(8)} << QList<qint64>{};
    QTest::newRow("an empty line ends the event")
        << QStringList{u"event: state-snapshot"_s, u""_s, mine.arg(9)} << QList<qint64>{};
    QTest::newRow("comments and ids leave the event open")
        << QStringList{u"event: state-snapshot"_s, u": keep-alive"_s, u"id: 3"_s, mine.arg(10)}
        << QList<qint64>{10};
    QTest::newRow("another daemon, no daemon, a bad reading")
        << QStringList{u"event: state-snapshot"_s,
                       uR"(data: {"daemonId":8,"hostCpuPct":1})"_s,
                       u"event: state-snapshot"_s,
                       uR"(data: {"hostCpuPct":1})"_s,
                       u"event: state-snapshot"_s,
                       uR"(data: {"daemonId":7,"hostCpuPct":"x"})"_s,
                       mine.arg(11),
                       u"event: state-snapshot"_s,
                       mine.arg(12)}
        << QList<qint64>{12};
}

void TerminalHostUsageTest::picksTheDaemonsSnapshotLines()
{
    QFETCH(QStringList, lines);
    QFETCH(QList<qint64>, cpus);

    TerminalHostUsage::SnapshotLines reader(7);
    QList<qint64> accepted;
    for (const QString &line : lines) {
        if (const auto reading = reader.feed(line, kT0))
            accepted.append(orNone(reading->hostCpuPct));
    }
    QCOMPARE(accepted, cpus);
}

void TerminalHostUsageTest::followsTheRelayStreamAndRetriesWhenItCloses()
{
    RelayClientFixture fixture;
    fixture.tokens->save(u"tok"_s);
    fixture.relay.streamRoute("GET", u"/api/pane-status"_s);
    TerminalHostUsage usage({.relay = fixture.client(), .retryDelay = 50ms});
    usage.start(7);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.openStreams(), 1, 5000);
    const auto sent = fixture.relay.requests().first();
    QCOMPARE(sent.query, u"all=1"_s);
    QCOMPARE(sent.header("Authorization"), std::optional<QByteArray>("Bearer tok"));

    fixture.relay.pushStream("event: daemon-presence\ndata: [7]\n\nevent: state-snapshot\n"
                             "data: {\"daemonId\":8,\"hostCpuPct\":99}\n\n"
                             "event: state-snapshot\ndata: {\"daemonId\":7,\"hostCpuPct\":12,"
                             "\"hostMemPct\":40}\n\n");
    QTRY_VERIFY_WITH_TIMEOUT(usage.reading().has_value(), 5000);
    QCOMPARE(usage.currentLabel(), std::optional(u"cpu 12% \u00b7 mem 40%"_s));
    QCOMPARE(usage.reading()->daemonId, std::optional<qint64>(7));

    // A closed stream clears the readout and connects again.
    fixture.relay.endStreams();
    QTRY_VERIFY_WITH_TIMEOUT(!usage.reading().has_value(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.requestsTo(u"/api/pane-status"_s).size(), 2, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.openStreams(), 1, 5000);
    fixture.relay.pushStream("event: state-snapshot\ndata: {\"daemonId\":7,\"hostMemPct\":41}\n");
    QTRY_COMPARE_WITH_TIMEOUT(usage.currentLabel(), std::optional(u"mem 41%"_s), 5000);
    QVERIFY(usage.isRunning());

    // Stopping drops the connection; nothing more is read.
    usage.stop();
    QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.openStreams(), 0, 5000);
    QVERIFY(!usage.isRunning());
}

void TerminalHostUsageTest::aRefusedOrSignedOutStreamStopsForGood_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("refused with 401") << u"401"_s;
    QTest::newRow("signed out before connecting") << u"signed out"_s;
    QTest::newRow("token replaced while streaming") << u"new token"_s;
}

void TerminalHostUsageTest::aRefusedOrSignedOutStreamStopsForGood()
{
    QFETCH(QString, how);

    RelayClientFixture fixture;
    if (how != u"signed out"_s)
        fixture.tokens->save(u"tok"_s);
    fixture.relay.streamRoute("GET", u"/api/pane-status"_s, how == u"401"_s ? 401 : 200);
    TerminalHostUsage usage({.relay = fixture.client(), .retryDelay = 20ms});
    usage.start(7);
    if (how == u"new token"_s) {
        QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.openStreams(), 1, 5000);
        fixture.relay.pushStream(
            "event: state-snapshot\ndata: {\"daemonId\":7,\"hostCpuPct\":5}\n");
        QTRY_VERIFY_WITH_TIMEOUT(usage.reading().has_value(), 5000);
        fixture.tokens->save(u"other"_s);
        fixture.relay.pushStream(
            "event: state-snapshot\ndata: {\"daemonId\":7,\"hostCpuPct\":6}\n");
        // The last reading stays; the stream does not.
        QTRY_VERIFY_WITH_TIMEOUT(!usage.isRunning(), 5000);
        QCOMPARE(orNone(usage.reading()->hostCpuPct), 5);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.relay.openStreams(), 0, 5000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!usage.isRunning(), 5000);
        QVERIFY(!usage.reading());
    }
    // No retry follows, whatever the token is now.
    fixture.tokens->save(u"tok"_s);
    const qsizetype asked = fixture.relay.requestsTo(u"/api/pane-status"_s).size();
    QCOMPARE(asked, how == u"signed out"_s ? 0 : 1);
    QVERIFY(!QTest::qWaitFor(
        [&] { return fixture.relay.requestsTo(u"/api/pane-status"_s).size() > asked; }, 300));
}

QTEST_GUILESS_MAIN(TerminalHostUsageTest)
#include "TerminalHostUsageTest.moc"
