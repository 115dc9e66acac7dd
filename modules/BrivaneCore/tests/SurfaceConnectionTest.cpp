#include <BrivaneCore/SurfaceConnection.h>

#include <QTest>

using namespace BrivaneCore;

class SurfaceConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void resolve_data();
    void resolve();
};

void SurfaceConnectionTest::resolve_data()
{
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("isOffline");
    QTest::addColumn<bool>("isLoading");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<SurfaceConnection>("expected");

    QTest::newRow("data") << true << false << false << false << SurfaceConnection::Content;
    QTest::newRow("data while offline and loading")
        << true << true << true << false << SurfaceConnection::Content;
    QTest::newRow("data with an error")
        << true << false << false << true << SurfaceConnection::Cached;
    QTest::newRow("data with everything")
        << true << true << true << true << SurfaceConnection::Cached;
    QTest::newRow("offline beats error and loading")
        << false << true << true << true << SurfaceConnection::Offline;
    QTest::newRow("error beats loading")
        << false << false << true << true << SurfaceConnection::Error;
    QTest::newRow("loading") << false << false << true << false << SurfaceConnection::Loading;
    QTest::newRow("nothing") << false << false << false << false << SurfaceConnection::Empty;
}

void SurfaceConnectionTest::resolve()
{
    QFETCH(bool, hasData);
    QFETCH(bool, isOffline);
    QFETCH(bool, isLoading);
    QFETCH(bool, hasError);
    QFETCH(SurfaceConnection, expected);

    QCOMPARE(SurfaceConnections::resolve(hasData, isOffline, isLoading, hasError), expected);
}

QTEST_GUILESS_MAIN(SurfaceConnectionTest)

#include "SurfaceConnectionTest.moc"
