#include "ServiceControl.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace HostPlatform::ServiceControl {

namespace {

constexpr int kRunTimeoutMs = 30'000;

/// "gui/<uid>/<label>" → "<label>.service"; empty for anything else.
QString unitOfTarget(const QString &target)
{
    const QStringList parts = target.split(u'/');
    if (parts.size() != 3 || parts[0] != u"gui"_s || parts[2].isEmpty())
        return {};
    return parts[2] + u".service"_s;
}

QStringList positional(const QStringList &arguments)
{
    QStringList result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].startsWith(u'-'))
            result << arguments[i];
    }
    return result;
}

} // namespace

QList<QStringList> systemctlCommands(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return {};
    const QString verb = arguments.first();
    const QStringList targets = positional(arguments);
    if (verb == u"list"_s && arguments.size() == 1)
        return {{u"list-units"_s, u"--all"_s, u"--no-legend"_s, u"--plain"_s}};
    if (verb == u"bootstrap"_s && targets.size() == 2) {
        const QString unit = QFileInfo(targets[1]).fileName();
        if (!unit.endsWith(u".service"_s))
            return {};
        return {{u"daemon-reload"_s}, {u"enable"_s, u"--now"_s, unit}};
    }
    if (targets.size() != 1)
        return {};
    const QString unit = unitOfTarget(targets[0]);
    if (unit.isEmpty())
        return {};
    if (verb == u"print"_s)
        return {{u"cat"_s, unit}};
    if (verb == u"bootout"_s)
        return {{u"disable"_s, u"--now"_s, unit}};
    if (verb == u"kickstart"_s)
        return {{arguments.contains(u"-k"_s) ? u"restart"_s : u"start"_s, unit}};
    return {};
}

Result run(const QStringList &arguments, bool captureOutput)
{
    const QList<QStringList> commands = systemctlCommands(arguments);
    if (commands.isEmpty())
        return {};
    Result result;
    for (const QStringList &command : commands) {
        QProcess process;
        process.setProgram(QStringLiteral("systemctl"));
        process.setArguments(QStringList{u"--user"_s} + command);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        if (!captureOutput)
            process.setStandardOutputFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted())
            return {};
        process.waitForFinished(kRunTimeoutMs);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        if (captureOutput) {
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder.decode(process.readAllStandardOutput());
            result.output += decoder.hasError() ? QString() : text;
        }
        if (result.status != 0)
            break;
    }
    return result;
}

} // namespace HostPlatform::ServiceControl
