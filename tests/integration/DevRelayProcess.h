#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <signal.h>

namespace DevRelayFixture {

inline const QString kRelayProgram = QStringLiteral(VASKEL_STAGE_DIR "/bin/vaskel-devrelay");

/// A loopback TCP port nobody listens on right now.
inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

/// The development relay on a loopback port with its own state folder; stopped with the object.
/// Started again after `stop()` it keeps its state.
class DevRelay
{
public:
    /// `extraArguments` go to the relay's command line after the usual ones.
    explicit DevRelay(QStringList extraArguments = {})
        : m_port(freePort()), m_extraArguments(std::move(extraArguments))
    {
    }
    ~DevRelay() { stop(); }
    DevRelay(const DevRelay &) = delete;
    DevRelay &operator=(const DevRelay &) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port)); }
    quint16 port() const { return m_port; }
    /// The relay's state folder (database, signing secret).
    QString stateDir() const { return m_dir.filePath(QStringLiteral("state")); }

    /// Starts the relay and waits until it listens; false when it did not come up.
    bool start()
    {
        m_output.clear();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList arguments =
            QStringList{QStringLiteral("--port"), QString::number(m_port),
                        QStringLiteral("--state-dir"), m_dir.filePath(QStringLiteral("state")),
                        QStringLiteral("--config"), m_dir.filePath(QStringLiteral("none.ini"))} +
            m_extraArguments;
        m_process.start(kRelayProgram, arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor(
                   [this] {
                       m_output += m_process.readAll();
                       return m_output.contains("listening on") ||
                              m_process.state() == QProcess::NotRunning;
                   },
                   10000) &&
               m_process.state() == QProcess::Running;
    }

    void stop()
    {
        resume();
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    /// Freezes the running relay: it takes connections but answers nothing until `resume()`.
    void pause()
    {
        if (m_process.state() == QProcess::Running && ::kill(m_process.processId(), SIGSTOP) == 0)
            m_paused = true;
    }
    void resume()
    {
        if (m_paused && ::kill(m_process.processId(), SIGCONT) == 0)
            m_paused = false;
    }

private:
    QTemporaryDir m_dir;
    quint16 m_port;
    QStringList m_extraArguments;
    QProcess m_process;
    QByteArray m_output;
    bool m_paused = false;
};

} // namespace DevRelayFixture
