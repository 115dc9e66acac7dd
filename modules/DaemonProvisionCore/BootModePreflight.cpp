/*
 * Reads two facts, a service's registration state and whether FileVault is on, and turns them into
 * strings and message keys. probe() holds the decision logic and takes its inputs as callables, so
 * it does not depend on where they come from. read() supplies the callables used at run time and
 * runs probe() on a pool thread, because waiting for a process blocks. Tool output that cannot be
 * interpreted ends as an unknown state, not as an error.
 */
#include "BootModePreflight.h"

#include <QCoro/QCoroFuture>

#include <QFileInfo>
#include <QFuture>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPromise>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>

#include <memory>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore {

namespace {

using Registration = BootModePreflight::Registration;
using FileVault = BootModePreflight::FileVault;

constexpr auto kStatusTool = "/usr/bin/fdesetup";
// Bounds only the wait for the tool to finish; the wait for it to start uses QProcess's own
// default.
constexpr int kStatusToolTimeoutMs = 10'000;

} // namespace

QString rawValue(Registration registration)
{
    switch (registration) {
    case Registration::notRegistered:
        return u"notRegistered"_s;
    case Registration::requiresApproval:
        return u"requiresApproval"_s;
    case Registration::enabled:
        return u"enabled"_s;
    case Registration::notFound:
        return u"notFound"_s;
    case Registration::unknown:
        // Leaving the switch here, with no default label, lets the compiler warn about a new
        // enumerator, while a value outside the enum still yields "unknown".
        break;
    }
    return u"unknown"_s;
}

QString rawValue(FileVault fileVault)
{
    switch (fileVault) {
    case FileVault::on:
        return u"on"_s;
    case FileVault::off:
        return u"off"_s;
    case FileVault::unknown:
        break;
    }
    return u"unknown"_s;
}

QList<Registration> allRegistrations()
{
    // Kept by hand: registrationFromRawValue() searches this list, so an enumerator left out here
    // could be written as a string but not read back.
    return {Registration::notRegistered, Registration::requiresApproval, Registration::enabled,
            Registration::notFound, Registration::unknown};
}

QList<FileVault> allFileVaultStates()
{
    return {FileVault::on, FileVault::off, FileVault::unknown};
}

std::optional<Registration> registrationFromRawValue(const QString &raw)
{
    // Inverts rawValue() by trying each state, so the spellings live in one place. The match is
    // exact: "enabled" is found, "Enabled" gives nullopt.
    for (const Registration registration : allRegistrations()) {
        if (rawValue(registration) == raw)
            return registration;
    }
    return std::nullopt;
}

std::optional<FileVault> fileVaultFromRawValue(const QString &raw)
{
    for (const FileVault fileVault : allFileVaultStates()) {
        if (rawValue(fileVault) == raw)
            return fileVault;
    }
    return std::nullopt;
}

QString BootModePreflight::registrationKey() const
{
    return u"macos.boot_preflight.registration."_s + rawValue(registration);
}

QString BootModePreflight::fileVaultKey() const
{
    return u"macos.boot_preflight.filevault."_s + rawValue(fileVault);
}

Registration BootModePreflight::registrationFrom(ServiceStatus status)
{
    switch (status) {
    case ServiceStatus::notRegistered:
        return Registration::notRegistered;
    case ServiceStatus::enabled:
        return Registration::enabled;
    case ServiceStatus::requiresApproval:
        return Registration::requiresApproval;
    case ServiceStatus::notFound:
        return Registration::notFound;
    }
    return Registration::unknown;
}

FileVault BootModePreflight::fileVaultFrom(const std::optional<QString> &statusOutput,
                                           int exitStatus)
{
    // A failed run counts as unknown even if its output contains a matching sentence.
    if (exitStatus != 0 || !statusOutput)
        return FileVault::unknown;
    static const QRegularExpression terminators(u"[\n\r\v\f\u0085\u2028\u2029]"_s);
    bool on = false;
    bool off = false;
    for (const QString &line : statusOutput->split(terminators, Qt::SkipEmptyParts)) {
        // With the terminators split off, what trimmed() removes is spaces and tabs.
        const QString trimmed = line.trimmed();
        // The whole trimmed line must match, so a sentence with extra text after it does not
        // count.
        on = on || trimmed == u"FileVault is On."_s;
        off = off || trimmed == u"FileVault is Off."_s;
    }
    // Equal flags mean that neither sentence appeared or that both did, and neither case gives an
    // answer. Output of "FileVault is On.\n" sets only `on`, so it passes this check and returns
    // on.
    if (on == off)
        return FileVault::unknown;
    return on ? FileVault::on : FileVault::off;
}

BootModePreflight BootModePreflight::probe(const Effects &effects)
{
    BootModePreflight result;
    // An empty optional leaves the field at its default, and the other fact is still read.
    if (const std::optional<ServiceStatus> status = effects.serviceStatus())
        result.registration = registrationFrom(*status);
    if (const std::optional<ToolOutput> run = effects.runStatusTool())
        result.fileVault = fileVaultFrom(run->output, run->exitStatus);
    return result;
}

std::optional<BootModePreflight::ToolOutput>
BootModePreflight::runStatusTool(const QString &program, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL overrides the other locale variables; fileVaultFrom() compares English sentences
    // literally, so translated output would read as unknown.
    environment.insert(u"LC_ALL"_s, u"C"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    // A tool that tries to read input gets end of file at once instead of waiting until the
    // timeout.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, {u"status"_s});
    // nullopt means the tool did not start; a ToolOutput without text means it ran but gave
    // nothing usable.
    if (!process.waitForStarted())
        return std::nullopt;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Waits for the killed child to exit, since `process` is destroyed on return and should
        // not still be running then.
        process.waitForFinished();
        return ToolOutput{std::nullopt, -1};
    }
    const QByteArray bytes = process.readAllStandardOutput();
    // A crash has no exit status of its own; any non-zero value reads as unknown.
    const int status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // decode() returns a lazy object and the conversion to QString does the work, so hasError() is
    // meaningful only after this line.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return ToolOutput{std::nullopt, status};
    return ToolOutput{text, status};
}

QCoro::Task<BootModePreflight> BootModePreflight::read()
{
    // QPromise can only be moved; sharing it keeps the lambda copyable and the promise alive until
    // the pool thread is done with it.
    auto promise = std::make_shared<QPromise<BootModePreflight>>();
    const QFuture<BootModePreflight> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise] {
        const Effects effects{
            // No service manager here registers a boot-time daemon by property-list name.
            [] { return std::optional<ServiceStatus>(); },
            [] {
                const QString tool = QString::fromLatin1(kStatusTool);
                // A missing or non-executable tool yields nullopt without starting a process.
                if (!QFileInfo(tool).isExecutable())
                    return std::optional<ToolOutput>();
                return runStatusTool(tool, kStatusToolTimeoutMs);
            }};
        promise->addResult(probe(effects));
        promise->finish();
    });
    // Suspends the coroutine instead of blocking the calling thread, and resumes once the pool
    // thread has finished the promise.
    const BootModePreflight result = co_await future;
    co_return result;
}

} // namespace DaemonProvisionCore
