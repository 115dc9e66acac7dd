#pragma once

// Helpers of the service and uninstall tests: running the service commands in process and
// writing the files a temporary account starts with.

#include <CommandLine.h>
#include <ServiceCommands.h>

#include <DesktopIsolationCore/Environment.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextStream>

namespace DaemonTestSupport {

/// What one command-line run gave.
struct Outcome
{
    int status = -1;
    QString out;
    QString err;

    /// The standard output read as one JSON object; empty when it is none.
    QJsonObject json() const { return QJsonDocument::fromJson(out.trimmed().toUtf8()).object(); }
};

/// Runs `arguments` against the service commands in process, the account home being `HOME` of
/// `environment`.
inline Outcome runServiceCommand(const DesktopIsolationCore::Environment &environment,
                                 const QStringList &arguments)
{
    Outcome outcome;
    QTextStream out(&outcome.out);
    QTextStream err(&outcome.err);
    Daemon::CommandLine commandLine(environment, environment.value(QStringLiteral("HOME")), out,
                                    err);
    Daemon::registerServiceCommands(commandLine);
    outcome.status = commandLine.run(arguments);
    return outcome;
}

/// Writes `content` to `path`, creating its folder.
inline void writeFile(const QString &path, const QByteArray &content)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

/// Writes a shell script with `body` to `path`, executable by its owner only.
inline void writeScript(const QString &path, const QString &body)
{
    writeFile(path, "#!/bin/sh\n" + body.toUtf8());
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

/// The text of `path`; empty when it cannot be read.
inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace DaemonTestSupport
