#pragma once

// Helpers of the control-mode, watch and attach tests: a private tmux server, a daemon serving
// the stream commands on it, and running a coroutine to its end under a deadline.

#include <CommandRegistry.h>
#include <ControlServer.h>
#include <DaemonContext.h>
#include <StreamCommands.h>
#include <Tmux.h>
#include <TmuxCommands.h>

#include <ControlPlaneCore/ControlPlaneClient.h>
#include <DesktopIsolationCore/Environment.h>

#include <TestSupport/ShortSocketFolder.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace ControlTestSupport {

using namespace std::chrono_literals;

template <typename T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out,
                        QPointer<QEventLoop> loop)
{
    *out = co_await task;
    if (loop)
        loop->quit();
}

/// Runs `task` to its end, or for at most `limit`; absent when it did not end in time.
template <typename T>
std::optional<T> awaitResult(QCoro::Task<T> task, std::chrono::milliseconds limit = 5s)
{
    auto out = std::make_shared<std::optional<T>>();
    QEventLoop loop;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    QCoro::Task<> runner = storeInto(std::move(task), out, QPointer<QEventLoop>(&loop));
    if (!out->has_value())
        loop.exec();
    return std::move(*out);
}

/// The environment tmux and its shells run with in tests: UTF-8, a plain prompt.
inline QProcessEnvironment tmuxEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
    environment.insert(QStringLiteral("ENV"), QString());
    environment.remove(QStringLiteral("TMUX"));
    environment.remove(QStringLiteral("TMUX_PANE"));
    return environment;
}

/// A tmux server of its own on `socketPath`, killed when this goes.
class PrivateTmux
{
public:
    explicit PrivateTmux(QString socketPath) : m_socket(std::move(socketPath)) {}
    ~PrivateTmux() { run({QStringLiteral("kill-server")}); }

    PrivateTmux(const PrivateTmux &) = delete;
    PrivateTmux &operator=(const PrivateTmux &) = delete;

    const QString &socket() const { return m_socket; }
    QStringList serverArguments() const { return {QStringLiteral("-S"), m_socket}; }

    /// Runs one tmux command and gives its standard output; absent when it failed.
    std::optional<QString> run(const QStringList &arguments) const
    {
        QProcess process;
        process.setProcessEnvironment(tmuxEnvironment());
        process.start(QStringLiteral("tmux"), serverArguments() + arguments);
        if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    /// A detached session `name` of 80 by 24 running /bin/sh; its first pane's id.
    std::optional<QString> newSession(const QString &name) const
    {
        const std::optional<QString> pane =
            run({QStringLiteral("new-session"), QStringLiteral("-d"), QStringLiteral("-P"),
                 QStringLiteral("-F"), QStringLiteral("#{pane_id}"), QStringLiteral("-s"), name,
                 QStringLiteral("-x"), QStringLiteral("80"), QStringLiteral("-y"),
                 QStringLiteral("24"), QStringLiteral("/bin/sh")});
        if (!pane)
            return std::nullopt;
        return pane->trimmed();
    }

private:
    QString m_socket;
};

/// The stream commands of a daemon on a data home of its own, served on its control socket,
/// with the daemon's private tmux server (killed at the end) and a console client.
class StreamDaemon
{
public:
    StreamDaemon()
    {
        DesktopIsolationCore::Environment environment = DesktopIsolationCore::processEnvironment();
        environment.insert(QStringLiteral("NELVAR_HOME"), m_dir.path() + QStringLiteral("/home"));
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        environment.insert(QStringLiteral("ENV"), QString());
        environment.insert(QStringLiteral("PS1"), QStringLiteral("$ "));
        environment.remove(QStringLiteral("VASKEL_TMUX"));
        m_context = Daemon::DaemonContext::create(environment, m_dir.path());
        m_tmux = Daemon::makeTmux(m_context);
        Daemon::registerStreamCommands(m_registry, m_context, m_tmux);
        QDir().mkpath(m_context.paths.daemonFolder);
        QDir().mkpath(QFileInfo(m_tmux->vaskelSocketPath()).path());
        QFile::setPermissions(QFileInfo(m_tmux->vaskelSocketPath()).path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        m_server = std::make_unique<Daemon::ControlServer>(m_registry, std::nullopt);
        m_listening = m_server->listen(m_context.paths.socket).has_value();
        m_privateTmux = std::make_unique<PrivateTmux>(m_tmux->vaskelSocketPath());
    }

    ~StreamDaemon()
    {
        m_server.reset();
        m_privateTmux.reset();
    }

    bool isListening() const { return m_listening; }
    /// Commands on the daemon's tmux server, from outside the daemon.
    PrivateTmux &tmux() { return *m_privateTmux; }
    Daemon::Tmux &daemonTmux() { return *m_tmux; }
    Daemon::ControlServer &server() { return *m_server; }
    ControlPlaneCore::ControlPlaneClient client() const
    {
        return ControlPlaneCore::ControlPlaneClient(m_context.paths.socket, std::nullopt, 5s);
    }

private:
    TestSupport::ShortSocketFolder m_dir;
    Daemon::DaemonContext m_context;
    std::shared_ptr<Daemon::Tmux> m_tmux;
    Daemon::CommandRegistry m_registry;
    std::unique_ptr<Daemon::ControlServer> m_server;
    std::unique_ptr<PrivateTmux> m_privateTmux;
    bool m_listening = false;
};

} // namespace ControlTestSupport
