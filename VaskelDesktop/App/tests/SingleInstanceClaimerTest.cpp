/*
 * Checks how a launch claims the single-instance lock and what it does when another process has
 * it. claim() takes a free lock and writes its own process identifier into the file. If the lock
 * is held, it reads the holder's identifier, asks isAlive and mayHandOffTo, and may pass its
 * arguments on through handOff, trying again up to the given number of times. HeldLock plays the
 * other process, while Counted replaces the decisions with fixed answers and counts the calls. The
 * remaining tests cover the helpers that read the identifier, test liveness and compare
 * executables.
 */
#include "App/SingleInstanceClaimer.h"

#include <TestSupport/FileContents.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

using namespace VaskelDesktop;
using Result = SingleInstanceClaimer::Result;

// Lets Result travel in a QVariant, which test data columns and QFETCH need. The macro must stand
// at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Result)

namespace {

/// The lock held elsewhere: an open file description of its own, as another process would have.
class HeldLock
{
public:
    // Writes the contents first and takes the lock afterwards through a second open. The file is
    // truncated even if the lock then turns out to be taken.
    explicit HeldLock(const QString &path, const QByteArray &contents)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(contents);
        file.close();
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        // An flock lock belongs to the open file description, so this one conflicts with the
        // claimer's even within one process. LOCK_NB makes a taken lock fail at once instead of
        // blocking the test.
        m_held = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldLock()
    {
        // Closing the only descriptor of this description also releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

/// A claimer whose decisions are counted.
struct Counted
{
    SingleInstanceClaimer claimer;
    int aliveCalls = 0;
    QList<qint32> handOffs;

    // The callbacks capture this, so a Counted must stay where it was built and not be copied or
    // moved.
    Counted(const QString &lockPath, bool installed, bool alive, bool mayHandOff, bool handOffOk)
    {
        claimer.lockPath = lockPath;
        claimer.isInstalled = installed;
        claimer.isAlive = [this, alive](qint32) {
            ++aliveCalls;
            return alive;
        };
        claimer.mayHandOffTo = [mayHandOff](qint32) { return mayHandOff; };
        claimer.handOff = [this, handOffOk](qint32 pid) {
            handOffs << pid;
            return handOffOk;
        };
    }
};

} // namespace

class SingleInstanceClaimerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_lockPath;

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_lockPath = m_dir.filePath(u"home/.nelvar/app-single-instance.lock"_s);
        // Runs before every data row, while m_dir lives as long as the test object. Removing home
        // means that each row starts with neither the lock file nor its folder.
        QDir(m_dir.filePath(u"home"_s)).removeRecursively();
    }

    void skippedGuardTouchesNoFile()
    {
        Counted counted(m_lockPath, false, true, true, true);
        counted.claimer.skipGuard = true;

        QCOMPARE(counted.claimer.claim(5), Result::Unclaimed);
        // Looks for the folder rather than the file: claim() must return before it creates even
        // that.
        QVERIFY(!QFileInfo::exists(QFileInfo(m_lockPath).absolutePath()));
    }

    void freeLockIsTakenWhateverTheFileNames_data()
    {
        QTest::addColumn<QByteArray>("leftBehind");

        QTest::newRow("no lock file yet") << QByteArray();
        // isAlive would answer true for this number, yet the claim must succeed: the lock decides,
        // not the text in the file.
        QTest::newRow("identifier of an ended process") << QByteArray("424242");
        QTest::newRow("garbage") << QByteArray("not a pid\n");
    }

    void freeLockIsTakenWhateverTheFileNames()
    {
        QFETCH(QByteArray, leftBehind);
        // An empty value creates nothing, so in that row the claimer has to make both the folder
        // and the file.
        if (!leftBehind.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(m_lockPath).absolutePath()));
            QFile file(m_lockPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(leftBehind);
        }
        Counted counted(m_lockPath, false, true, true, true);

        QCOMPARE(counted.claimer.claim(5), Result::Claimed);
        QCOMPARE(TestSupport::fileContents(m_lockPath), QByteArray::number(qint64(::getpid())));
        QCOMPARE(counted.aliveCalls, 0);
        // The descriptor must stay open for as long as the claim lasts, since closing it would
        // give up the lock.
        QVERIFY(counted.claimer.lockFD >= 0);
        // Held now: another file description cannot take it.
        QVERIFY(!HeldLock(m_lockPath, QByteArray::number(qint64(::getpid()))).held());
    }

    void heldLock_data()
    {
        QTest::addColumn<QByteArray>("holder");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("mayHandOff");
        QTest::addColumn<bool>("handOffOk");
        QTest::addColumn<Result>("expected");
        QTest::addColumn<int>("aliveCalls");
        QTest::addColumn<int>("handOffs");

        // "junk" yields no identifier, so neither isAlive nor handOff is called. Only isInstalled
        // then chooses between Refused and Unclaimed.
        QTest::newRow("unreadable holder, other build stops")
            << QByteArray("junk") << false << true << true << true << Result::Refused << 0 << 0;
        QTest::newRow("unreadable holder, installed build goes on without the lock")
            << QByteArray("junk") << true << true << true << true << Result::Unclaimed << 0 << 0;
        // claim(5) means one attempt and five retries, so isAlive is asked 1 + 5 = 6 times. A
        // holder that is not alive is never handed anything.
        QTest::newRow("holder not alive is retried at once up to five more times")
            << QByteArray("77") << false << false << true << true << Result::Refused << 6 << 0;
        // Being refused a hand-off is final: the claim ends after one liveness check instead of
        // using its retries.
        QTest::newRow("live holder that may not be handed to, after the first attempt")
            << QByteArray("77") << false << true << false << true << Result::Refused << 1 << 0;
        QTest::newRow("same installed console takes the arguments")
            << QByteArray("77") << true << true << true << true << Result::HandedOff << 1 << 1;
        // The holder is checked six times but handed to only five times. After that the installed
        // build goes on without the lock.
        QTest::newRow("hand-off failing every time gives up after five tries")
            << QByteArray("77") << true << true << true << false << Result::Unclaimed << 6 << 5;
    }

    void heldLock()
    {
        QFETCH(QByteArray, holder);
        QFETCH(bool, installed);
        QFETCH(bool, alive);
        QFETCH(bool, mayHandOff);
        QFETCH(bool, handOffOk);
        QFETCH(Result, expected);
        QFETCH(int, aliveCalls);
        QFETCH(int, handOffs);

        QVERIFY(QDir().mkpath(QFileInfo(m_lockPath).absolutePath()));
        HeldLock other(m_lockPath, holder);
        QVERIFY(other.held());
        Counted counted(m_lockPath, installed, alive, mayHandOff, handOffOk);

        QCOMPARE(counted.claimer.claim(5), expected);
        QCOMPARE(counted.aliveCalls, aliveCalls);
        // Builds a list with 77 repeated handOffs times, so this checks both the number of calls
        // and the process they were meant for.
        QCOMPARE(counted.handOffs, QList<qint32>(handOffs, 77));
        // A launch that fails to get the lock must leave the holder's identifier in the file, or
        // later launches could not find the holder.
        QCOMPARE(TestSupport::fileContents(m_lockPath), holder);
    }

    void lockFileThatCannotBeOpened_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Result>("expected");

        QTest::newRow("installed build goes on") << true << Result::Unclaimed;
        QTest::newRow("other build stops") << false << Result::Refused;
    }

    void lockFileThatCannotBeOpened()
    {
        QFETCH(bool, installed);
        QFETCH(Result, expected);

        // The data home is a file, so nothing can be created inside it.
        QVERIFY(QDir().mkpath(m_dir.filePath(u"home"_s)));
        // Puts a plain file at home/.nelvar, where the lock's folder would have to be.
        QFile blocker(QFileInfo(m_lockPath).absolutePath());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Counted counted(m_lockPath, installed, true, true, true);

        QCOMPARE(counted.claimer.claim(5), expected);
        QCOMPARE(counted.claimer.lockFD, -1);
    }

    void holderPid_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<std::optional<qint32>>("expected");

        QTest::newRow("decimal") << QByteArray("1234") << std::optional<qint32>(1234);
        QTest::newRow("whitespace and newline trimmed")
            << QByteArray(" \t+42\n") << std::optional<qint32>(42);
        // Parsing accepts a negative number; it is isProcessAlive() that turns such values away.
        QTest::newRow("negative") << QByteArray("-7") << std::optional<qint32>(-7);
        QTest::newRow("trailing letters") << QByteArray("12a") << std::optional<qint32>();
        QTest::newRow("empty") << QByteArray() << std::optional<qint32>();
        // This is 2^32, one more than 32 unsigned bits can hold. It must give no value rather than
        // wrap round to 0.
        QTest::newRow("beyond 32 bits") << QByteArray("4294967296") << std::optional<qint32>();
        QTest::newRow("hexadecimal") << QByteArray("0x10") << std::optional<qint32>();
    }

    void holderPid()
    {
        QFETCH(QByteArray, contents);
        QFETCH(std::optional<qint32>, expected);

        QFile file(m_dir.filePath(u"pid"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();
        QCOMPARE(SingleInstanceClaimer::holderPid(file.fileName()), expected);
    }

    void liveness()
    {
        QVERIFY(SingleInstanceClaimer::isProcessAlive(qint32(::getpid())));
        // For kill(2), 0 means the caller's process group and -1 every process it may signal.
        // Neither is a single process, so both must count as not alive.
        QVERIFY(!SingleInstanceClaimer::isProcessAlive(0));
        QVERIFY(!SingleInstanceClaimer::isProcessAlive(-1));
    }

    void holderMustRunTheSameExecutable()
    {
        const QString self = QFile::symLinkTarget(u"/proc/self/exe"_s);
        const auto pid = qint32(::getpid());
        QVERIFY(SingleInstanceClaimer::runsSameExecutable(pid, self));
        QVERIFY(!SingleInstanceClaimer::runsSameExecutable(pid, u"/opt/nelvar/bin/other"_s));
        // An empty path must not match, even for a live process.
        QVERIFY(!SingleInstanceClaimer::runsSameExecutable(pid, QString()));
        QVERIFY(!SingleInstanceClaimer::runsSameExecutable(0, self));
    }

    /// A rebuild replaces the executable under a running console: it is still the holder.
    void holderWhoseExecutableWasReplacedStillCounts()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(u"vaskel-desktop"_s);
        QVERIFY(QFile::copy(u"/bin/sleep"_s, copy));
        QProcess holder;
        holder.start(copy, {u"30"_s});
        QVERIFY(holder.waitForStarted());
        // On Linux the link /proc/<pid>/exe gains a " (deleted)" suffix once the file is gone, so
        // a plain comparison with the old path would no longer match.
        QVERIFY(QFile::remove(copy));
        QVERIFY(SingleInstanceClaimer::runsSameExecutable(qint32(holder.processId()), copy));
        // Ends the sleeping process now, so that the test neither waits out its 30 seconds nor
        // leaves it running.
        holder.kill();
        holder.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(SingleInstanceClaimerTest)

#include "SingleInstanceClaimerTest.moc"
