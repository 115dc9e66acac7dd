#include <HostPlatform/MemoryPressure.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace HostPlatform;

class MemoryPressureTest : public QObject
{
    Q_OBJECT

private slots:
    void withoutPressureInformationItIsNotAvailable()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // A missing file, and a folder that takes no writes.
        PsiMemoryPressure pressure(QStringList{folder.filePath(u"missing"_s), folder.path()});
        QVERIFY(!pressure.isAvailable());
        QVERIFY(pressure.path().isEmpty());
    }

    void triggerIsAStallWithinAnUnprivilegedWindow()
    {
        QCOMPARE(PsiMemoryPressure::triggerText(), QByteArray("full 200000 2000000"));
        QCOMPARE(PsiMemoryPressure::systemPaths().first(), u"/proc/pressure/memory"_s);
    }

    void armsOnTheKernelsPressureFile()
    {
        PsiMemoryPressure pressure;
        if (!pressure.isAvailable())
            QSKIP("this kernel offers no memory pressure trigger to this user");
        QVERIFY(PsiMemoryPressure::systemPaths().contains(pressure.path()));
        // The kernel wakes a new trigger once as it is set: that is not pressure.
        int reports = 0;
        connect(&pressure, &MemoryPressure::pressured, this, [&] { ++reports; });
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(reports, 0);
    }
};

QTEST_GUILESS_MAIN(MemoryPressureTest)
#include "MemoryPressureTest.moc"
