// The real console's tray panel settling on what the development relay's release catalogue
// offers: a newer build shows the install entry, an answer the catalogue cannot give a retry.
#include "DevRelayProcess.h"

#include "Status/TrayTestProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using DevRelayFixture::DevRelay;

namespace {

constexpr int kRequestMs = 15000;
constexpr int kSettleMs = 60000;

const QString kConsole = QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-desktop");

} // namespace

class UpdateTrayTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir{QStringLiteral("/tmp/vut-XXXXXX")};
    DevRelay m_relay;
    QProcess m_console;
    QString m_probe;

    QJsonObject ask(const QByteArray &request)
    {
        QLocalSocket socket;
        socket.connectToServer(m_probe);
        if (!socket.waitForConnected(kRequestMs))
            return {};
        socket.write(request + '\n');
        QElapsedTimer clock;
        clock.start();
        while (!socket.canReadLine() && clock.elapsed() < kRequestMs)
            socket.waitForReadyRead(100);
        return QJsonDocument::fromJson(socket.readLine()).object();
    }

    QJsonArray panelButtons()
    {
        ask("open");
        return ask("state").value(u"buttons"_s).toArray();
    }

    /// What the panel shows, for a failure message.
    QByteArray shown() { return QJsonDocument(ask("state")).toJson(QJsonDocument::Compact); }

    void serveCatalogue(const QByteArray &body)
    {
        const QString folder = QDir(m_relay.stateDir()).filePath(u"downloads"_s);
        QVERIFY(QDir().mkpath(folder));
        QFile file(QDir(folder).filePath(u"releases.json"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
    }

    void startConsole()
    {
        const QString base = m_dir.path();
        for (const char *folder : {"home", "config", "data", "state", "cache", "runtime", "probe"})
            QVERIFY(QDir().mkpath(base + u'/' + QLatin1String(folder)));
        for (const char *folder : {"runtime", "probe"})
            QFile::setPermissions(base + u'/' + QLatin1String(folder),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_probe = base + u"/probe/tray.sock"_s;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"NELVAR_HOME"_s);
        environment.insert(u"HOME"_s, base + u"/home"_s);
        environment.insert(u"XDG_CONFIG_HOME"_s, base + u"/config"_s);
        environment.insert(u"XDG_DATA_HOME"_s, base + u"/data"_s);
        environment.insert(u"XDG_STATE_HOME"_s, base + u"/state"_s);
        environment.insert(u"XDG_CACHE_HOME"_s, base + u"/cache"_s);
        environment.insert(u"XDG_RUNTIME_DIR"_s, base + u"/runtime"_s);
        environment.insert(QString::fromLatin1(VaskelDesktop::TrayTestProbe::kVariable), m_probe);
        environment.insert(u"VASKEL_UPDATE_URL_OVERRIDE"_s,
                           m_relay.url().toString() + u"/downloads/releases.json"_s);
        m_console.setProcessEnvironment(environment);
        m_console.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_console.setStandardOutputFile(QProcess::nullDevice());
        m_console.start(kConsole, {});
        QVERIFY(m_console.waitForStarted(5000));
    }

    void stopConsole()
    {
        const QString dataHome = ask("state").value(u"dataHome"_s).toString();
        if (m_console.state() != QProcess::NotRunning) {
            m_console.terminate();
            if (!m_console.waitForFinished(10000)) {
                m_console.kill();
                m_console.waitForFinished();
            }
        }
        // The console's own daemon goes with it.
        if (!dataHome.isEmpty()) {
            QProcess tool;
            QProcessEnvironment environment = m_console.processEnvironment();
            environment.insert(u"NELVAR_HOME"_s, dataHome);
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral(VASKEL_STAGE_DIR "/libexec/nelvar/vaskel"),
                       {u"daemon"_s, u"stop"_s});
            tool.waitForFinished(15000);
        }
    }

    void screenshot(const QString &name)
    {
        if (qEnvironmentVariableIsEmpty("VASKEL_TEST_ARTIFACTS"))
            return;
        QTRY_VERIFY_WITH_TIMEOUT(ask("open").value(u"ok"_s).toBool(), kSettleMs);
        QTRY_VERIFY_WITH_TIMEOUT(ask("grab " + name.toUtf8()).value(u"ok"_s).toBool(), kSettleMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo(kConsole).isExecutable());
        QVERIFY(m_relay.start());
    }

    void cleanupTestCase() { stopConsole(); }

    void theTraySettlesOnWhatTheRelayPublishes()
    {
        serveCatalogue(R"([{"version":"9.9.9","build":4000000000,"channel":"stable",)"
                       R"("artifacts":[{"name":"linux","filename":"vaskel-9.9.9.tar.gz"}]}])");
        // First served as temporarily unavailable: the panel offers to check again.
        const QString status =
            QDir(m_relay.stateDir()).filePath(u"downloads/releases.json.status"_s);
        QFile statusFile(status);
        QVERIFY(statusFile.open(QIODevice::WriteOnly));
        statusFile.write("503");
        statusFile.close();
        startConsole();
        QTRY_VERIFY2_WITH_TIMEOUT(panelButtons().contains(u"menu-update-retry"_s), shown().constData(),
                                  kSettleMs);
        QVERIFY(!panelButtons().contains(u"menu-update-install"_s));
        screenshot(u"update-tray-retry.png"_s);

        // Back in service: Retry reads the catalogue again and the newer build is offered.
        QVERIFY(QFile::remove(status));
        // One click: its answer may come late on a busy machine, so the panel's change decides.
        const QJsonObject clicked = ask("click menu-update-retry");
        QVERIFY2(clicked.isEmpty() || clicked.value(u"ok"_s).toBool(),
                 QJsonDocument(clicked).toJson().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(panelButtons().contains(u"menu-update-install"_s),
                                  shown().constData(), kSettleMs);
        QVERIFY(!panelButtons().contains(u"menu-update-retry"_s));
        screenshot(u"update-tray-available.png"_s);
    }
};

QTEST_MAIN(UpdateTrayTest)
#include "UpdateTrayTest.moc"
