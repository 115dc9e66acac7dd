/*
 * Builds and checks the daemon's service definition, and runs launchctl to start, stop and query
 * the job. A definition read from a file or rendered by a daemon binary is decoded as UTF-8 and
 * parsed into a ServiceDefinition, and its fields are compared with the expected install.
 * Rendering, starting, stopping and the running check take their command runner as an argument,
 * with a shorter overload that passes the real one. Labels, domains and targets come from the same
 * helpers, so the queries address the job that the definition names.
 */
#include "ServicePlist.h"

#include <RelayClientCore/DaemonTokenStore.h>

#include "DaemonProvision.h"

#include <BrivaneCore/BrandKit.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/Environment.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

using HostPlatform::ServiceControl::ServiceDefinition;

// 40 polls with 250 ms between them let a stopping job take about 10 s, plus the time of the
// launchctl calls.
constexpr int kStopPolls = 40;
constexpr auto kStopPollInterval = 250ms;

// One home is written under each of these names, both for commands run here and in the service
// definition, so the two work on the same data.
const QStringList &homeVariables()
{
    static const QStringList names{u"NELVAR_HOME"_s, u"BRIVANE_HOME"_s, u"VASKEL_HOME"_s,
                                   u"PLIMSOR_HOME"_s};
    return names;
}

// Invalid UTF-8 is refused outright, since the decoder would otherwise put replacement characters
// into paths.
std::optional<ServiceDefinition> readDefinition(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return ServiceDefinition::fromUnitText(text);
}

QStringList daemonStart(const QString &daemonPath)
{
    // servicePlist writes this argument list and both checks compare against it, so a change here
    // makes plistMatchesInstall answer false for definitions already on disk.
    return {daemonPath, u"daemon"_s, u"start"_s};
}

} // namespace

QString launchLabel()
{
    return DesktopIsolationCore::DesktopIsolation::launchLabel();
}

QString serviceTarget(uint uid)
{
    // For user 1000 this is "gui/1000/" followed by the launch label.
    return serviceDomain(uid) + u'/' + launchLabel();
}

QString serviceDomain(uint uid)
{
    return u"gui/"_s + QString::number(uid);
}

CommandResult runLaunchctlCommand(const QStringList &arguments)
{
    const auto result = DesktopIsolationCore::DesktopIsolation::runLaunchctl(arguments, true);
    return {result.status, result.output};
}

CommandResult runDaemonCommand(const QString &executable, const QStringList &arguments,
                               const std::optional<QString> &home, bool captureStandardError)
{
    DesktopIsolationCore::Environment environment =
        DesktopIsolationCore::DesktopIsolation::childEnvironment(
            DesktopIsolationCore::processEnvironment());
    if (home) {
        for (const QString &name : homeVariables())
            environment.insert(name, *home);
    }
    const QProcessEnvironment childEnvironment =
        DesktopIsolationCore::toProcessEnvironment(environment);

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment);
    process.setStandardInputFile(QProcess::nullDevice());
    // Merging suits output meant for people. A caller that parses the output passes false, so that
    // warnings on standard error cannot mix with it.
    if (captureStandardError)
        process.setProcessChannelMode(QProcess::MergedChannels);
    else
        process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted())
        return {};
    // QProcess drains the pipe while it waits, so a chatty child never blocks on it.
    if (!process.waitForFinished(int(std::chrono::milliseconds(kDaemonCommandTimeout).count()))) {
        // kill only sends the signal; the second wait lets the child end before the QProcess is
        // destroyed. The caller gets a default result, as when the start fails, and any partial
        // output is dropped.
        process.kill();
        process.waitForFinished();
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString output = decoder.decode(process.readAllStandardOutput());
    // A crashed child has no meaningful exit code, so -1 stands in and cannot pass for success.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output that is not valid UTF-8 becomes empty, but the status is kept.
    return {status, decoder.hasError() ? QString() : output};
}

ServiceDefinition servicePlist(const QString &label, const QString &daemonPath,
                               const QString &home)
{
    ServiceDefinition definition;
    definition.label = label;
    definition.programArguments = daemonStart(daemonPath);
    for (const QString &name : homeVariables())
        definition.environment.append({name, home});
    return definition;
}

QString servicePlistText(const ServiceDefinition &definition)
{
    return definition.unitText(QString(BrivaneCore::BrandKit::displayName) + u" daemon"_s);
}

std::expected<QByteArray, QString> renderServicePlist(const QString &renderer,
                                                      const QString &daemonPath,
                                                      const QString &home,
                                                      const DaemonCommandRunner &run)
{
    const CommandResult rendered =
        run(renderer,
            {u"daemon"_s, u"install-service"_s, u"--print-plist"_s, u"--daemon-bin"_s, daemonPath},
            home, false);
    // The error value is the renderer's path, not a message, both here and when the definition is
    // rejected below.
    if (rendered.status != 0)
        return std::unexpected(renderer);
    const QByteArray bytes = rendered.output.toUtf8();
    const std::optional<ServiceDefinition> definition = readDefinition(bytes);
    // A renderer can exit with 0 and still describe another service, so label, command and home
    // must all match what was asked for.
    if (!definition || definition->label != launchLabel() ||
        definition->programArguments != daemonStart(daemonPath) ||
        definition->environmentValue(u"VASKEL_HOME"_s) != home)
        return std::unexpected(renderer);
    // The rendered text itself is returned, not a rewrite of the parsed definition, so settings
    // that are not compared above pass through unchanged.
    return bytes;
}

std::expected<QByteArray, QString>
renderServicePlist(const QString &renderer, const QString &daemonPath, const QString &home)
{
    return renderServicePlist(renderer, daemonPath, home, runDaemonCommand);
}

bool plistMatchesInstall(const QString &path, const QString &binaryPath,
                         const QString &vaskelHome)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const std::optional<ServiceDefinition> definition = readDefinition(file.readAll());
    // The service must also start at load and be kept alive. A variable that is missing fails the
    // comparison just as a different home does, unlike the label, which is not compared.
    return definition && definition->programArguments == daemonStart(binaryPath) &&
           definition->runAtLoad && definition->keepAlive &&
           definition->environmentValue(u"VASKEL_HOME"_s) == vaskelHome &&
           definition->environmentValue(u"PLIMSOR_HOME"_s) == vaskelHome;
}

std::expected<void, QString> startGenerationService(const QString &domain,
                                                    const QString &plistPath,
                                                    const LaunchctlRunner &runLaunchctl)
{
    const CommandResult result = runLaunchctl({u"bootstrap"_s, domain, plistPath});
    if (result.status != 0)
        return std::unexpected(u"launchctl bootstrap "_s + plistPath + u": "_s + result.output);
    return {};
}

std::expected<void, QString> startGenerationService(const QString &domain,
                                                    const QString &plistPath)
{
    return startGenerationService(domain, plistPath, runLaunchctlCommand);
}

std::expected<void, QString> stopGenerationService(const QString &target,
                                                   const LaunchctlRunner &runLaunchctl,
                                                   const Pause &pause)
{
    // print fails for a job that is not registered, so there is nothing to stop and the call
    // succeeds.
    if (runLaunchctl({u"print"_s, target}).status != 0)
        return {};
    // The result is ignored because the job may go away later than the command returns; the polls
    // below decide.
    runLaunchctl({u"bootout"_s, target});
    for (int poll = 0; poll < kStopPolls; ++poll) {
        if (runLaunchctl({u"print"_s, target}).status != 0)
            return {};
        pause(kStopPollInterval);
    }
    return std::unexpected(u"launchd job still registered: "_s + target);
}

std::expected<void, QString> stopGenerationService(const QString &target)
{
    return stopGenerationService(target, runLaunchctlCommand, pauseThread);
}

std::optional<qint64> launchdPid(const QString &launchctlPrint)
{
    for (const QString &rawLine : launchctlPrint.split(u'\n', Qt::SkipEmptyParts)) {
        // launchctl indents its output: "\tpid = 512" is trimmed to "pid = 512", and dropping the
        // first 6 characters leaves "512". The first such line decides, even when its value is
        // unusable.
        const QStringView line = trimmedSpacesAndTabs(rawLine);
        // A bare "pid =" lost its space to the trim: it decides too, and holds no number.
        if (line == u"pid ="_s)
            return std::nullopt;
        if (!line.startsWith(u"pid = "_s))
            continue;
        const QString rest = line.sliced(6).trimmed().toString();
        qsizetype digits = rest.startsWith(u'+') || rest.startsWith(u'-') ? 1 : 0;
        // Nothing after the equals sign, or a sign alone, is no number.
        if (digits == rest.size())
            return std::nullopt;
        for (qsizetype i = digits; i < rest.size(); ++i) {
            // isDigit also accepts digits of other scripts; the upper bound limits it to 0 to 9.
            if (!rest[i].isDigit() || rest[i].unicode() > u'9')
                return std::nullopt;
        }
        bool ok = false;
        const qint64 pid = rest.toLongLong(&ok);
        // ok is false when the digits do not fit into 64 bits, so an overflowing value gives no
        // process rather than a wrong one.
        return ok ? std::optional(pid) : std::nullopt;
    }
    return std::nullopt;
}

bool daemonIsRunning(uint uid, const LaunchctlRunner &runLaunchctl)
{
    const CommandResult printed = runLaunchctl({u"print"_s, serviceTarget(uid)});
    // A registered job without a process still prints successfully, so the status alone is not
    // enough and a pid must be present too.
    return printed.status == 0 && launchdPid(printed.output).has_value();
}

bool daemonIsRunning(uint uid)
{
    return daemonIsRunning(uid, runLaunchctlCommand);
}

void pauseThread(std::chrono::milliseconds duration)
{
    QThread::msleep(ulong(duration.count()));
}

std::optional<QString> registrationCredential(QStringView tokenFileText)
{
    return RelayClientCore::DaemonTokenStore::parse(tokenFileText);
}

} // namespace DaemonProvisionCore::DaemonProvision
