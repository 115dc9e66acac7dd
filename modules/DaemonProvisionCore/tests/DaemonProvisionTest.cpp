/*
 * Checks which daemon file is picked from a resources folder, by filling a temporary folder with
 * empty files and comparing the returned path.
 */
#include <DaemonProvisionCore/DaemonProvision.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace DaemonProvision = DaemonProvisionCore::DaemonProvision;

class DaemonProvisionTest : public QObject
{
    Q_OBJECT

private slots:
    void embeddedDaemonURL_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");

        // The names are listed with "nelvar" second, so the expected result comes from a fixed
        // preference and not from the order of creation.
        QTest::newRow("nelvar preferred over brivane")
            << QStringList{u"brivane"_s, u"nelvar"_s, u"vaskel"_s} << u"nelvar"_s;
        QTest::newRow("brivane when nelvar is missing")
            << QStringList{u"brivane"_s, u"vaskel"_s} << u"brivane"_s;
        QTest::newRow("vaskel when it is the only one") << QStringList{u"vaskel"_s} << u"vaskel"_s;
        // The last name is returned even though no such file exists, so a caller can't take a
        // returned path as proof of a file.
        QTest::newRow("vaskel unchecked in an empty folder") << QStringList{} << u"vaskel"_s;
    }

    void embeddedDaemonURL()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);

        QTemporaryDir resources;
        QVERIFY(resources.isValid());
        for (const QString &name : present) {
            QFile file(resources.filePath(name));
            // Opening for writing is enough to create the file; it stays empty and is closed at
            // the end of each pass.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QCOMPARE(DaemonProvision::embeddedDaemonURL(resources.path()),
                 std::optional(resources.filePath(expected)));
    }

    void noResourcesFolderGivesNothing()
    {
        // Without a folder there is no fallback name either, unlike the empty folder above.
        QCOMPARE(DaemonProvision::embeddedDaemonURL(std::nullopt), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(DaemonProvisionTest)

#include "DaemonProvisionTest.moc"
