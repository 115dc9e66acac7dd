#include <DesktopIsolationCore/Environment.h>

#include <QTest>

#include <atomic>
#include <cstdlib>
#include <thread>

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
        // sanitizer stops the test then).
        QVERIFY(processEnvironmentFrozen());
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
        for (int i = 0; i < 4000; ++i)
            ::unsetenv(("VASKEL_ENV_GROWS_" + QByteArray::number(i)).constData());
        QVERIFY(reads.load() > 0);
    }
};

QTEST_GUILESS_MAIN(EnvironmentTest)
#include "EnvironmentTest.moc"
