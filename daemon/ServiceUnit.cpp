#include "ServiceUnit.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace Daemon {

namespace {

constexpr int kSystemctlTimeoutMs = 30'000;

/// The variables that point every name of the product at one data home, in the order the
/// console sets them.
const QStringList &homeVariables()
{
    static const QStringList names{u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s,
                                   u"PLIMSOR_HOME"_s};
    return names;
}

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

/// `text` inside double quotes, with the escapes systemd's unquoting reverses.
QString doubleQuoted(const QString &text, bool escapeDollar)
{
    QString quoted = u"\""_s;
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        if (escapeDollar && c == u'$')
            quoted += u'$';
        quoted += c;
    }
    return quoted + u'"';
}

QString accountHome(const DesktopIsolationCore::Environment &environment, const QString &home)
{
    return environment.value(u"HOME"_s, home);
}

} // namespace

std::expected<ServiceUnit, QString>
ServiceUnit::forDaemon(const QString &label, const QString &daemonBin, const QString &dataHome)
{
    if (!QDir::isAbsolutePath(daemonBin))
        return std::unexpected(u"the daemon path must be absolute: "_s + daemonBin);
    for (const QString &text : {label, daemonBin, dataHome}) {
        if (hasControlCharacter(text))
            return std::unexpected(u"a service unit cannot hold a control character"_s);
    }
    ServiceUnit unit;
    unit.label = label;
    unit.programArguments = {daemonBin, u"daemon"_s, u"start"_s};
    for (const QString &name : homeVariables())
        unit.environment.append({name, dataHome});
    return unit;
}

QString ServiceUnit::render() const
{
    QString text = u"[Unit]\nDescription="_s + QString(BrivaneCore::BrandKit::displayName) +
                   u" daemon\nX-Label="_s + label + u"\n\n[Service]\nExecStart="_s;
    QStringList words;
    for (const QString &argument : programArguments)
        words << commandWord(argument);
    text += words.join(u' ') + u'\n';
    for (const auto &[name, value] : environment)
        text += u"Environment="_s + assignment(name, value) + u'\n';
    text += keepAlive ? u"Restart=always\nRestartSec=2\n"_s : u"Restart=no\n"_s;
    if (runAtLoad)
        text += u"\n[Install]\nWantedBy=default.target\n"_s;
    return text;
}

QString ServiceUnit::commandWord(const QString &word)
{
    return doubleQuoted(word, true);
}

QString ServiceUnit::assignment(const QString &name, const QString &value)
{
    return doubleQuoted(name + u'=' + value, false);
}

QString daemonServiceLabel(const DesktopIsolationCore::Environment &environment,
                           const QString &home)
{
    namespace Isolation = DesktopIsolationCore::DesktopIsolation;
    const auto context = Isolation::context(environment, accountHome(environment, home),
                                            Isolation::passwdHomeDirectory());
    if (context)
        return context->launchLabel.value_or(
            QString::fromLatin1(Isolation::unavailableLaunchLabel));
    return QString::fromLatin1(Isolation::productionLaunchLabel);
}

QString serviceUnitPath(const DesktopIsolationCore::Environment &environment, const QString &home,
                        const QString &label)
{
    return DesktopIsolationCore::joinPath(accountHome(environment, home),
                                          u".config/systemd/user/"_s + label + u".service"_s);
}

namespace SystemdUser {

Result run(const DesktopIsolationCore::Environment &environment, const QStringList &arguments)
{
    const QStringList searchPath = environment.value(u"PATH"_s).split(u':', Qt::SkipEmptyParts);
    const QString program = QStandardPaths::findExecutable(u"systemctl"_s, searchPath);
    if (program.isEmpty())
        return {};
    QProcessEnvironment childEnvironment;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        childEnvironment.insert(it.key(), it.value());

    QProcess process;
    process.setProgram(program);
    process.setArguments(QStringList{u"--user"_s} + arguments);
    process.setProcessEnvironment(childEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return {};
    if (!process.waitForFinished(kSystemctlTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString output = decoder.decode(process.readAllStandardOutput());
    return {process.exitCode(), decoder.hasError() ? QString() : output};
}

bool managesUnit(const DesktopIsolationCore::Environment &environment, const QString &unitName,
                 const QString &unitPath)
{
    if (!run(environment, {u"daemon-reload"_s}).ok())
        return false;
    const Result shown =
        run(environment, {u"show"_s, u"--property=FragmentPath"_s, u"--value"_s, unitName});
    if (!shown.ok())
        return false;
    const QString fragment = shown.output.trimmed();
    return !fragment.isEmpty() && DesktopIsolationCore::resolvingSymlinks(fragment) ==
                                      DesktopIsolationCore::resolvingSymlinks(unitPath);
}

} // namespace SystemdUser

} // namespace Daemon
