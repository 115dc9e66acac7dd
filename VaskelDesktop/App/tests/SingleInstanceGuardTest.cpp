/*
 * Checks the local socket over which a later launch passes its arguments to the running console. A
 * guard that holds the lock listens on the path and emits argumentsReceived for a valid message;
 * handOff() is the sending side and tells whether the arguments were delivered to the expected
 * process. Sending blocks while the guard needs its event loop, so the tests send from a worker
 * thread and poll for the outcome here. Two tests add SingleInstanceClaimer and LaunchSafety to
 * check that lock and socket work together.
 */
#include "App/SingleInstanceGuard.h"

#include "App/LaunchSafety.h"
#include "App/SingleInstanceClaimer.h"

#include <TestSupport/ShortSocketFolder.h>

#include <QFile>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using namespace VaskelDesktop;

namespace {

// Limits the hand-offs that are expected to fail. It is far below kWaitMs, so the sender gives up
// well before the test stops waiting for it.
constexpr auto kShortTimeout = 300ms;
constexpr int kWaitMs = 5000;

// Gives 0 when nothing is there, which S_ISSOCK rejects. lstat() looks at the entry itself, so a
// symbolic link to a socket would not pass for one.
mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

class SingleInstanceGuardTest : public QObject
{
    Q_OBJECT

private:
    // A socket address has room for only about a hundred bytes of path, so the folder name has to
    // be short.
    TestSupport::ShortSocketFolder m_dir;

    QString socketPath() const { return m_dir.filePath(u"app-instance.sock"_s); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(socketPath());
    }

    void laterLaunchHandsItsArgumentsOver_data()
    {
        QTest::addColumn<bool>("staleFile");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("skill link") << false << QStringList{u"brivane://skill/install?id=a b"_s};
        // An empty list must still arrive as one signal, so the receiver learns of the launch
        // itself.
        QTest::newRow("no arguments") << false << QStringList{};
        QTest::newRow("a stale file where the socket goes")
            << true << QStringList{u"--x"_s, u"ünïcode"_s};
    }

    void laterLaunchHandsItsArgumentsOver()
    {
        QFETCH(bool, staleFile);
        QFETCH(QStringList, arguments);

        // Leaves an ordinary empty file at the socket's path, which listen() has to replace.
        if (staleFile) {
            QFile file(socketPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SingleInstanceGuard guard(socketPath(), true);
        QVERIFY(guard.listen());
        const mode_t mode = modeOf(socketPath());
        QVERIFY(S_ISSOCK(mode));
        // The mask 077 covers the group and other bits. None may be set, so the socket is open to
        // its owner alone.
        QCOMPARE(mode & 077, mode_t(0));
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);

        // The sender blocks, so it runs off the thread whose event loop serves the socket.
        const QFuture<bool> sent = QtConcurrent::run([path = socketPath(), arguments] {
            return SingleInstanceGuard::handOff(path, arguments, qint32(::getpid()));
        });

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
        QCOMPARE(received.first().first().toStringList(), arguments);
        QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), kWaitMs);
        QVERIFY(sent.result());
    }

    void handOffIsRefused_data()
    {
        QTest::addColumn<QString>("setup");

        QTest::newRow("listener is not the lock holder") << u"other pid"_s;
        QTest::newRow("nobody listens") << u"none"_s;
        QTest::newRow("a plain file in place of the socket") << u"file"_s;
        QTest::newRow("path too long for a socket address") << u"long"_s;
    }

    void handOffIsRefused()
    {
        QFETCH(QString, setup);

        SingleInstanceGuard guard(socketPath(), true);
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);
        QString path = socketPath();
        std::optional<qint32> holder = qint32(::getpid());
        if (setup == u"other pid"_s) {
            QVERIFY(guard.listen());
            // The guard runs in this process, so the next number up is sure to differ from the
            // listener's identifier.
            holder = qint32(::getpid()) + 1;
        } else if (setup == u"file"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == u"long"_s) {
            // 120 characters, even before the folder is added, exceed the 108 bytes that a Linux
            // socket address offers for the path.
            path = m_dir.filePath(QString(120, u'x'));
        }

        const QFuture<bool> sent = QtConcurrent::run([path, holder] {
            return SingleInstanceGuard::handOff(path, {u"x"_s}, holder, kShortTimeout);
        });

        QTRY_VERIFY_WITH_TIMEOUT(sent.isFinished(), kWaitMs);
        QVERIFY(!sent.result());
        // This matters most for the wrong holder: a guard is listening there, yet it must not get
        // the arguments.
        QCOMPARE(received.size(), 0);
    }

    void malformedMessageIsDropped_data()
    {
        QTest::addColumn<QByteArray>("message");

        QTest::newRow("not JSON") << QByteArray("brivane://skill\n");
        QTest::newRow("arguments not texts") << QByteArray("{\"arguments\":[1,2]}\n");
        // Ten bytes over the limit and no line end. The guard must drop the connection instead of
        // waiting for the rest of the line.
        QTest::newRow("too long without a line end")
            << QByteArray(SingleInstanceGuard::kMaxMessageBytes + 10, 'a');
    }

    void malformedMessageIsDropped()
    {
        QFETCH(QByteArray, message);

        SingleInstanceGuard guard(socketPath(), true);
        QVERIFY(guard.listen());
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);
        QLocalSocket peer;
        // Attached before connecting, so that a quick disconnect is not missed.
        QSignalSpy disconnected(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(socketPath());
        QVERIFY(peer.waitForConnected(kWaitMs));
        peer.write(message);

        // Waiting runs this thread's event loop, which serves the guard as well. The peer does not
        // block here, so no worker thread is needed.
        QVERIFY(disconnected.wait(kWaitMs));
        QCOMPARE(received.size(), 0);
        QCOMPARE(peer.readAll(), QByteArray());
    }

    /// A later launch of any channel (a development build here, which cannot go on without the
    /// lock) hands its link to the console holding the lock and stops with the hand-off status.
    void laterLaunchOfTheSameBuildHandsItsLinkToTheHolder()
    {
        // Both claimers live in this process, so the identifier in the lock file belongs to a
        // process running exactly this executable, and the hand-off is allowed.
        const QString executable = QFile::symLinkTarget(u"/proc/self/exe"_s);
        const QString lockPath =
            m_dir.filePath(QLatin1String(SingleInstanceClaimer::kLockFileName));
        SingleInstanceClaimer holder;
        holder.lockPath = lockPath;
        LaunchSafety::configureHandOff(holder, executable, {});
        QCOMPARE(holder.claim(LaunchSafety::kClaimAttempts),
                 SingleInstanceClaimer::Result::Claimed);
        // The path comes from the claimer, so the guard listens where a later claimer with the
        // same lock path will send.
        SingleInstanceGuard guard(holder.socketPath(), true);
        QVERIFY(guard.listen());
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);

        const QStringList link{u"brivane://skill/install?id=a"_s};
        const QFuture<SingleInstanceClaimer::Result> later =
            QtConcurrent::run([lockPath, executable, link] {
                // Opens the lock file for itself, so its attempt conflicts with the holder's lock
                // although both are in one process.
                SingleInstanceClaimer claimer;
                claimer.lockPath = lockPath;
                claimer.isInstalled = false;
                LaunchSafety::configureHandOff(claimer, executable, link);
                return claimer.claim(LaunchSafety::kClaimAttempts);
            });

        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWaitMs);
        QCOMPARE(received.first().first().toStringList(), link);
        QTRY_VERIFY_WITH_TIMEOUT(later.isFinished(), kWaitMs);
        QCOMPARE(later.result(), SingleInstanceClaimer::Result::HandedOff);
    }

    void aHolderRunningAnotherExecutableIsNotHandedTheLink()
    {
        const QString lockPath =
            m_dir.filePath(QLatin1String(SingleInstanceClaimer::kLockFileName));
        SingleInstanceClaimer holder;
        holder.lockPath = lockPath;
        // No retries are needed, as the first attempt finds the lock free.
        QCOMPARE(holder.claim(0), SingleInstanceClaimer::Result::Claimed);
        SingleInstanceGuard guard(holder.socketPath(), true);
        QVERIFY(guard.listen());
        QSignalSpy received(&guard, &SingleInstanceGuard::argumentsReceived);

        SingleInstanceClaimer later;
        later.lockPath = lockPath;
        // The lock file names this test process, which does not run the executable given here, so
        // the hand-off is not allowed. The claim can therefore run on this thread without waiting
        // for the guard.
        LaunchSafety::configureHandOff(later, u"/opt/other/bin/vaskel-desktop"_s, {u"x"_s});
        QCOMPARE(later.claim(LaunchSafety::kClaimAttempts), SingleInstanceClaimer::Result::Refused);
        QCOMPARE(received.size(), 0);
    }

    /// A socket that cannot be created is reported in the log; the console goes on without it.
    void failedListenerIsLogged()
    {
        const QString path = m_dir.filePath(u"missing-folder/app-instance.sock"_s);
        SingleInstanceGuard guard(path, true);
        // Must be registered before listen() runs. Qt Test also fails the test if the expected
        // warning never appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^cannot take links from later launches: "
                                                "listening on .*missing-folder/app-instance.sock "
                                                "failed"_s));
        QVERIFY(!guard.listen());
        QVERIFY(!guard.isListening());
    }

    void onlyTheLockHolderListens()
    {
        // False says that this process does not hold the lock, so listen() must decline without
        // creating a socket file.
        SingleInstanceGuard guard(socketPath(), false);
        QVERIFY(!guard.listen());
        QVERIFY(!guard.isListening());
        QVERIFY(!QFileInfo::exists(socketPath()));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)

#include "SingleInstanceGuardTest.moc"
