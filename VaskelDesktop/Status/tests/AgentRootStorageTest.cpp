/*
 * Checks how the agent root travels between its file in the data home, the host's value and the
 * relay. Reading and saving are coroutines whose file work goes through a serial queue, and both
 * end in the same step that applies the value and publishes it if needed. The fake host records
 * values, publications, alerts and the puts sent to its relay. Two memories are tested apart: the
 * host's current value and the last value the relay accepted.
 */
#include "Status/AgentRootStorage.h"

#include "FakeSetupActionHost.h"

#include "Status/AgentRootQueue.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using SetupTestSupport::finishWithin;
using SetupTestSupport::readFile;
using SetupTestSupport::writeFile;

namespace {

using OptionalPath = std::optional<QString>;

/// A host on a fresh data home, with a storage whose output lines are kept.
struct Fixture
{
    QTemporaryDir dir;
    FakeSetupActionHost host;
    // Holds a reference to `host`, so it must be declared after it.
    AgentRootStorage storage{host};
    QStringList lines;

    Fixture()
    {
        // Set after the storage was built. The storage has to ask the host for its home at each
        // operation, which the save tests rely on when they move it.
        host.home = dir.filePath(u"data"_s);
        QDir().mkpath(host.home);
        storage.setWriteLine([this](const QString &line) { lines << line; });
    }
    // Computed on each call, so it follows a test that changes `host.home`.
    QString agentRootFile() const { return host.home + u"/agent-root"_s; }
};

} // namespace

Q_DECLARE_METATYPE(OptionalPath)

class AgentRootStorageTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheFile_data();
    void readsTheFile();
    void reloadAppliesAndChecksPublishing_data();
    void reloadAppliesAndChecksPublishing();
    void reloadUnderWayIsNotRepeated();
    void saveCreatesTheDataHome();
    void failedSaveShowsTheErrorAndChangesNothing();
    void publishesOnlyToASignedInRemote_data();
    void publishesOnlyToASignedInRemote();
    void acceptedValueIsNotSentAgain();
    void failedPutIsLoggedAndRetried();
};

void AgentRootStorageTest::readsTheFile_data()
{
    // An absent content means that no file is written, which is a different case from an empty
    // file.
    QTest::addColumn<std::optional<QByteArray>>("content");
    QTest::addColumn<OptionalPath>("expected");

    QTest::newRow("missing file") << std::optional<QByteArray>() << OptionalPath();
    QTest::newRow("empty file") << std::optional<QByteArray>(""_ba) << OptionalPath();
    QTest::newRow("path and line feed")
        << std::optional<QByteArray>("/work/proj\n"_ba) << OptionalPath(u"/work/proj"_s);
    // Trimming works on the ends alone; the space inside "my proj" stays.
    QTest::newRow("white space around is trimmed")
        << std::optional<QByteArray>("  /work/my proj \n\n"_ba) << OptionalPath(u"/work/my proj"_s);
    QTest::newRow("only spaces and newlines")
        << std::optional<QByteArray>(" \n\t \n\n"_ba) << OptionalPath();
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8. The whole value is dropped, not just
    // the bad bytes.
    QTest::newRow("not UTF-8") << std::optional<QByteArray>("/work/\xff\xfe\n"_ba)
                               << OptionalPath();
}

void AgentRootStorageTest::readsTheFile()
{
    QFETCH(std::optional<QByteArray>, content);
    QFETCH(OptionalPath, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"agent-root"_s);
    if (content)
        QVERIFY(writeFile(path, *content));

    QCOMPARE(AgentRootStorage::readAgentRootFile(path), expected);
}

void AgentRootStorageTest::reloadAppliesAndChecksPublishing_data()
{
    QTest::addColumn<OptionalPath>("before");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<OptionalPath>("after");
    // Counts how often the host's value was published inside the app, not what went to the relay.
    QTest::addColumn<int>("publications");

    QTest::newRow("file fills an absent value")
        << OptionalPath() << "/work/proj\n"_ba << OptionalPath(u"/work/proj"_s) << 1;
    QTest::newRow("blank file clears the value")
        << OptionalPath(u"/work/old"_s) << "  \n\n"_ba << OptionalPath() << 1;
    QTest::newRow("same value publishes nothing")
        << OptionalPath(u"/work/proj"_s) << "/work/proj\n"_ba << OptionalPath(u"/work/proj"_s) << 0;
}

void AgentRootStorageTest::reloadAppliesAndChecksPublishing()
{
    QFETCH(OptionalPath, before);
    QFETCH(QByteArray, content);
    QFETCH(OptionalPath, after);
    QFETCH(int, publications);
    Fixture f;
    // Set on the host directly, past the storage, so the storage still has no value it remembers
    // as sent.
    f.host.agentRoot = before;
    QVERIFY(writeFile(f.agentRootFile(), content));

    QVERIFY(finishWithin(f.storage.reloadAgentRoot()));

    QCOMPARE(f.host.agentRoot, after);
    QCOMPARE(f.host.agentRootPublications, publications);
    QVERIFY(!f.storage.readingAgentRoot());
    // The publish check runs in every case: a remote target and a signed-in client get the
    // value that was never sent.
    QCOMPARE(f.host.relay.puts, after ? QStringList{*after} : QStringList());
}

void AgentRootStorageTest::reloadUnderWayIsNotRepeated()
{
    Fixture f;
    QVERIFY(writeFile(f.agentRootFile(), "/work/proj\n"_ba));
    // The serial queue is held busy, so the first read is still under way when the second
    // reload comes.
    QSemaphore release;
    // The lambda uses the local semaphore by reference, so it must be released and the queue must
    // move on before this function ends.
    const QFuture<void> blocker = AgentRootQueue::run([&release] { release.acquire(); });

    QCoro::Task<> first = f.storage.reloadAgentRoot();
    QVERIFY(f.storage.readingAgentRoot());
    const QCoro::Task<> second = f.storage.reloadAgentRoot();
    // The second call is finished at once: it saw the read under way and queued nothing of its
    // own.
    QVERIFY(second.isReady());
    release.release();
    QVERIFY(finishWithin(std::move(first)));

    QCOMPARE(f.host.agentRoot, OptionalPath(u"/work/proj"_s));
    // One read of the target means that the publish check, too, ran once for the two calls.
    QCOMPARE(f.host.targetReads, 1);
    QVERIFY(!f.storage.readingAgentRoot());
}

void AgentRootStorageTest::saveCreatesTheDataHome()
{
    Fixture f;
    // Three levels are missing, so the save has to create the parents as well.
    f.host.home = f.dir.filePath(u"not/yet/there"_s);

    QVERIFY(finishWithin(f.storage.saveAgentRoot(u"/work/proj"_s)));

    // The file gets a line feed that is not part of the value; reading trims it off again.
    QCOMPARE(readFile(f.agentRootFile()), "/work/proj\n"_ba);
    QCOMPARE(f.host.agentRoot, OptionalPath(u"/work/proj"_s));
    QCOMPARE(f.host.relay.puts, QStringList{u"/work/proj"_s});
    QCOMPARE(f.host.alerts, QStringList());
}

void AgentRootStorageTest::failedSaveShowsTheErrorAndChangesNothing()
{
    Fixture f;
    f.host.agentRoot = u"/work/before"_s;
    // A data home that is a regular file can neither be created nor written into.
    f.host.home = f.dir.filePath(u"home-is-a-file"_s);
    QVERIFY(writeFile(f.host.home, "x"_ba));

    QVERIFY(finishWithin(f.storage.saveAgentRoot(u"/work/proj"_s)));

    QCOMPARE(f.host.alerts.size(), 1);
    // Only the start is compared, since the reason after the colon comes from the failed file
    // operation.
    QVERIFY2(f.host.alerts.first().startsWith(
                 u"The file “agent-root” couldn’t be saved in the folder “home-is-a-file”: "_s),
             qPrintable(f.host.alerts.first()));
    // The value is applied after a successful write, so a failed one leaves the old value in place
    // and sends nothing.
    QCOMPARE(f.host.agentRoot, OptionalPath(u"/work/before"_s));
    QCOMPARE(f.host.agentRootPublications, 0);
    QCOMPARE(f.host.relay.puts, QStringList());
    QCOMPARE(readFile(f.host.home), "x"_ba);
}

void AgentRootStorageTest::publishesOnlyToASignedInRemote_data()
{
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("hasClient");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<OptionalPath>("path");
    QTest::addColumn<int>("puts");

    const OptionalPath proj(u"/work/proj"_s);
    // The rows drop one condition at a time; a put needs a remote target, a relay client, a
    // signed-in account and a path that is neither absent nor empty.
    QTest::newRow("this computer, signed in") << false << true << true << proj << 0;
    QTest::newRow("this computer, signed out") << false << true << false << proj << 0;
    QTest::newRow("remote, signed out") << true << true << false << proj << 0;
    QTest::newRow("remote, no relay client yet") << true << false << true << proj << 0;
    QTest::newRow("remote, signed in, never sent") << true << true << true << proj << 1;
    QTest::newRow("remote, signed in, empty path")
        << true << true << true << OptionalPath(u""_s) << 0;
    QTest::newRow("remote, signed in, no path") << true << true << true << OptionalPath() << 0;
}

void AgentRootStorageTest::publishesOnlyToASignedInRemote()
{
    QFETCH(bool, remote);
    QFETCH(bool, hasClient);
    QFETCH(bool, signedIn);
    QFETCH(OptionalPath, path);
    QFETCH(int, puts);
    Fixture f;
    f.host.target = remote ? MachineTarget::remote(7, u"studio"_s) : MachineTarget::thisMac();
    f.host.hasRelay = hasClient;
    f.host.relay.authenticated = signedIn;

    // Nothing is awaited and no event loop runs before the checks, so with the fake relay the put
    // has to complete within this call.
    f.storage.applyAgentRoot(path);

    // The host takes the value in all rows, the empty path included; the conditions govern the put
    // alone.
    QCOMPARE(f.host.agentRoot, path);
    QCOMPARE(f.host.relay.puts.size(), puts);
    // A value that was not sent must not be remembered as sent, or it would be held back once the
    // conditions are met.
    QCOMPARE(f.storage.lastPublishedAgentRoot(), puts ? path : OptionalPath());
}

void AgentRootStorageTest::acceptedValueIsNotSentAgain()
{
    Fixture f;

    f.storage.applyAgentRoot(u"/work/proj"_s);
    // The same value again: it matches the last accepted one, so the list of puts stays at one
    // entry.
    f.storage.applyAgentRoot(u"/work/proj"_s);
    QCOMPARE(f.host.relay.puts, QStringList{u"/work/proj"_s});

    f.storage.applyAgentRoot(u"/work/other"_s);
    QCOMPARE(f.host.relay.puts, (QStringList{u"/work/proj"_s, u"/work/other"_s}));
    QCOMPARE(f.storage.lastPublishedAgentRoot(), OptionalPath(u"/work/other"_s));
}

void AgentRootStorageTest::failedPutIsLoggedAndRetried()
{
    Fixture f;
    f.host.relay.failure = u"Relay request failed (HTTP 503)"_s;

    f.storage.applyAgentRoot(u"/work/proj"_s);
    QCOMPARE(f.host.relay.puts.size(), 1);
    // The failed value is not remembered, and this is what lets the same path be sent again below.
    QCOMPARE(f.storage.lastPublishedAgentRoot(), OptionalPath());
    QCOMPARE(f.lines, QStringList{u"[agent-root] publish to /api/account/prefs failed: Relay "
                                  u"request failed (HTTP 503)"_s});

    f.host.relay.failure.reset();
    f.storage.applyAgentRoot(u"/work/proj"_s);
    QCOMPARE(f.host.relay.puts.size(), 2);
    QCOMPARE(f.storage.lastPublishedAgentRoot(), OptionalPath(u"/work/proj"_s));
    // The second call sent a put but did not change the host's value, so the count stays at 1: the
    // two comparisons are independent.
    QCOMPARE(f.host.agentRootPublications, 1);
}

QTEST_GUILESS_MAIN(AgentRootStorageTest)

#include "AgentRootStorageTest.moc"
