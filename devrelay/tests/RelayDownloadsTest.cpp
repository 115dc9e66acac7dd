// The release downloads the relay serves from its state folder.
#include "RelayTestClient.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using RelayTest::Relay;

class RelayDownloadsTest : public QObject
{
    Q_OBJECT

private slots:
    void filesOfTheDownloadsFolderAreServed_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");

        QTest::newRow("catalogue") << u"/downloads/releases.json"_s << 200
                                   << QByteArray(R"([{"version":"1"}])")
                                   << QByteArray("application/json");
        QTest::newRow("artifact") << u"/downloads/app.tar.gz"_s << 200
                                  << QByteArray("\x1f\x8b\x00\x01", 4)
                                  << QByteArray("application/octet-stream");
        QTest::newRow("status file answers its status")
            << u"/downloads/broken.json"_s << 500 << QByteArray() << QByteArray();
        QTest::newRow("missing file") << u"/downloads/none.json"_s << 404 << QByteArray()
                                      << QByteArray();
        QTest::newRow("hidden name") << u"/downloads/.secret"_s << 404 << QByteArray()
                                     << QByteArray();
        QTest::newRow("below the folder") << u"/downloads/sub/releases.json"_s << 404
                                          << QByteArray() << QByteArray();
        QTest::newRow("escaped parent") << u"/downloads/..%2Ftoken-secret"_s << 404
                                        << QByteArray() << QByteArray();
        QTest::newRow("folder itself") << u"/downloads/"_s << 404 << QByteArray() << QByteArray();
    }

    void filesOfTheDownloadsFolderAreServed()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);

        QTemporaryDir state;
        QDir(state.path()).mkpath(u"downloads/sub"_s);
        const auto write = [&](const QString &name, const QByteArray &bytes) {
            QFile file(QDir(state.path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write(u"downloads/releases.json"_s, R"([{"version":"1"}])");
        write(u"downloads/app.tar.gz"_s, QByteArray("\x1f\x8b\x00\x01", 4));
        write(u"downloads/broken.json"_s, "[]");
        write(u"downloads/broken.json.status"_s, "500\n");
        write(u"downloads/.secret"_s, "x");
        write(u"downloads/sub/releases.json"_s, "[]");

        Relay relay(state.path());
        QVERIFY(relay.isRunning());
        const auto reply = relay.get(path);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, body);
            QCOMPARE(reply.header("Content-Type"), contentType);
        }
    }
};

QTEST_GUILESS_MAIN(RelayDownloadsTest)
#include "RelayDownloadsTest.moc"
