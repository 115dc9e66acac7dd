#include <DesktopIsolationCore/Environment.h>

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace DesktopIsolationCore;

// The slots run in order: the snapshot is taken once per process, by the third.
class EnvironmentTest : public QObject
{
    Q_OBJECT

private slots:
    void readsTheLiveEnvironmentUntilFrozen()
    {
        QVERIFY(!processEnvironmentFrozen());
        qputenv("VASKEL_ENV_LIVE", "before");
        QCOMPARE(processEnvironment().value(u"VASKEL_ENV_LIVE"_s), u"before"_s);
        qunsetenv("VASKEL_ENV_LIVE");
        QVERIFY(!processEnvironment().contains(u"VASKEL_ENV_LIVE"_s));
    }

    void ownChangesReachTheProcess()
    {
        setProcessEnvironmentValue(u"VASKEL_ENV_OWN"_s, u"set by us"_s);
        QCOMPARE(qgetenv("VASKEL_ENV_OWN"), QByteArray("set by us"));
        QCOMPARE(processEnvironment().value(u"VASKEL_ENV_OWN"_s), u"set by us"_s);
    }

    void frozenSnapshotKeepsOwnChangesOnly()
    {
        freezeProcessEnvironment();
        QVERIFY(processEnvironmentFrozen());
        // Set before the snapshot: in it.
        QCOMPARE(processEnvironment().value(u"VASKEL_ENV_OWN"_s), u"set by us"_s);
        // What the web engine does on its own is not read.
        ::setenv("VASKEL_ENV_OUTSIDE", "1", 1);
        QVERIFY(!processEnvironment().contains(u"VASKEL_ENV_OUTSIDE"_s));
        ::unsetenv("VASKEL_ENV_OUTSIDE");
        // Our own changes reach both the process and the snapshot.
        setProcessEnvironmentValue(u"VASKEL_ENV_OWN"_s, u"changed"_s);
        QCOMPARE(processEnvironment().value(u"VASKEL_ENV_OWN"_s), u"changed"_s);
        QCOMPARE(qgetenv("VASKEL_ENV_OWN"), QByteArray("changed"));
        removeProcessEnvironmentValue(u"VASKEL_ENV_OWN"_s);
        QVERIFY(!processEnvironment().contains(u"VASKEL_ENV_OWN"_s));
        QVERIFY(!qEnvironmentVariableIsSet("VASKEL_ENV_OWN"));
    }

    void readsOffTheMainThreadWhileTheEnvironmentGrows()
    {
        // A reader on another thread while the main thread adds variables, as the web engine
        // does when it makes its first page: each addition may move `environ` and free the old
        // array, which a reader walking `environ` would read after its free (the address
        // sanitizer stops the child then). It runs in a child process: there the reader is the
        // only other thread, where the test runner's own watchdog reads `environ` unguarded.
        QVERIFY(processEnvironmentFrozen());
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::atomic<bool> writing = true;
            std::atomic<int> reads = 0;
            std::thread reader([&] {
                while (writing.load()) {
                    if (!processEnvironment().isEmpty())
                        ++reads;
                }
            });
            for (int i = 0; i < 4000; ++i)
                ::setenv(("VASKEL_ENV_GROWS_" + QByteArray::number(i)).constData(), "value", 1);
            writing = false;
            reader.join();
            ::_exit(reads.load() > 0 ? 0 : 3);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the child was stopped by a signal");
        QCOMPARE(WEXITSTATUS(status), 0);
    }
};

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "EnvironmentTest.moc"
