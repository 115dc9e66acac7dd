#pragma once

// A daemon set up for crews: fake claude and codex agents on its PATH, and the `vaskel` tool
// installed at `<data home>/bin/vaskel` as the console runs it.

#include "DaemonFixture.h"

#include <ControlPlaneCore/CrewRegistryReader.h>
#include <ControlPlaneCore/PaneEntry.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

namespace CrewFixture {

/// What one run of a command line gave.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;

    /// The JSON object the output starts with; empty when there is none.
    QJsonObject json() const
    {
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }
};

/// The agents read their input until it ends, like an agent waiting for its next prompt.
inline constexpr char kFakeAgent[] = "#!/bin/sh\nwhile read -r line; do :; done\n";

/// Prepares `daemon` before its start: a folder of fake agents first on PATH and the tool in the
/// data home's bin folder. False when a file could not be written.
inline bool prepare(DaemonFixture::VaskelDaemon &daemon)
{
    const QString agents = daemon.folderPath() + QStringLiteral("/agents");
    if (!QDir().mkpath(agents))
        return false;
    for (const char *name : {"claude", "codex"}) {
        QFile file(agents + u'/' + QLatin1StringView(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(kFakeAgent) < 0)
            return false;
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    daemon.setEnvironmentValue(QStringLiteral("PATH"),
                               agents + u':' + daemon.environment().value(QStringLiteral("PATH")));
    const QString bin = daemon.dataHome() + QStringLiteral("/bin");
    return QDir().mkpath(bin) &&
           QFile::link(DaemonFixture::daemonProgram(), bin + QStringLiteral("/vaskel"));
}

/// The tool of the data home.
inline QString tool(const DaemonFixture::VaskelDaemon &daemon)
{
    return daemon.dataHome() + QStringLiteral("/bin/vaskel");
}

/// Runs `program` with `arguments` in the daemon's environment, up to 60 s.
inline Run run(const DaemonFixture::VaskelDaemon &daemon, const QString &program,
               const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(daemon.environment());
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished(5000);
        result.err = QStringLiteral("did not end in time");
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

/// Runs the data home's tool.
inline Run vaskel(const DaemonFixture::VaskelDaemon &daemon, const QStringList &arguments)
{
    return run(daemon, tool(daemon), arguments);
}

/// The daemon's panes; empty when it did not answer.
inline QList<ControlPlaneCore::PaneEntry> panesOf(const DaemonFixture::VaskelDaemon &daemon)
{
    const auto panes = DaemonFixture::awaitResult(daemon.client().listPanes());
    if (!panes || !*panes)
        return {};
    return **panes;
}

inline std::optional<ControlPlaneCore::PaneEntry> paneById(const DaemonFixture::VaskelDaemon &daemon,
                                                           const QString &id)
{
    for (const ControlPlaneCore::PaneEntry &pane : panesOf(daemon)) {
        if (pane.paneId == id)
            return pane;
    }
    return std::nullopt;
}

/// The crew `crewId` as the registry holds it.
inline std::optional<ControlPlaneCore::CrewRegistryRecord>
registryCrew(const DaemonFixture::VaskelDaemon &daemon, const QString &crewId)
{
    const auto crews = ControlPlaneCore::CrewRegistryDatabase::load(daemon.dataHome());
    if (!crews)
        return std::nullopt;
    for (const ControlPlaneCore::CrewRegistryRecord &crew : *crews) {
        if (crew.crewId == crewId)
            return crew;
    }
    return std::nullopt;
}

/// Runs git in `folder` with the daemon's environment; its output, absent when it failed.
inline std::optional<QString> git(const DaemonFixture::VaskelDaemon &daemon, const QString &folder,
                                  const QStringList &arguments)
{
    const Run ran = run(daemon, QStringLiteral("git"), QStringList{QStringLiteral("-C"), folder} + arguments);
    if (ran.exitCode != 0)
        return std::nullopt;
    return ran.out;
}

} // namespace CrewFixture
