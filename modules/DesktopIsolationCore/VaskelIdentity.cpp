/*
 * Decides which data home this process uses and whether it may install into one. The overloads
 * without facts take a fresh ProcessFacts snapshot and pass it to those that do the work, so one
 * answer rests on one view of the environment. resolvedDataHome starts from the env-derived home
 * and turns to the daemon's identity file only when the process is not isolated and the recorded
 * daemon is alive. The provisioning and redirect checks compare against the explicitly named home
 * instead. The only state kept between calls is the last warned pair, guarded by a mutex.
 */
#include "VaskelIdentity.h"

#include "DataHome.h"

#include <BrivaneCore/JsonObject.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace DesktopIsolationCore::VaskelIdentity {

namespace {

// Tried in this order; a file that cannot be opened or parsed lets the next one have its turn.
const char *const kIdentityFiles[] = {
    ".nelvar-daemon-identity.json",
    ".brivane-daemon-identity.json",
    ".vaskel-daemon-identity.json",
};

// A function-local static is built at first use, and C++ makes that step thread-safe.
std::mutex &warnLock()
{
    static std::mutex lock;
    return lock;
}

QString &lastWarnedPair()
{
    static QString pair;
    return pair;
}

bool qtTestLoaded()
{
    // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking does
    // not load it. The handle adds a reference, which dlclose gives back.
    void *handle = dlopen("libQt6Test.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

bool hasXCTestMarker(const Environment &environment)
{
    return environment.contains(QStringLiteral("XCTestConfigurationFilePath")) ||
           environment.contains(QStringLiteral("XCTestSessionIdentifier")) ||
           environment.contains(QStringLiteral("XCTestBundlePath"));
}

void warnDisagreement(const QString &envHome, const QString &daemonHome,
                      const QString &platformHome)
{
    // Only the latest pair is remembered: repeated calls with the same two homes warn once, but
    // the sequence A, B, A warns three times.
    const QString pair = envHome + u' ' + daemonHome;
    {
        // The lock covers the compare and the store together, so two threads with the same pair
        // cannot both warn. It is released before the write to stderr.
        std::lock_guard guard(warnLock());
        if (lastWarnedPair() == pair)
            return;
        lastWarnedPair() = pair;
    }
    const QByteArray message =
        (u"[vaskel] WARNING: this app's own env-derived Vaskel home ('"_s + envHome + u"') "_s +
         u"disagrees with the running daemon's published home ('"_s + daemonHome + u"', from "_s +
         platformHome + u"/.nelvar-daemon-identity.json"_s +
         u") \u2014 preferring the daemon's published value.\n"_s)
            .toUtf8();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, message.constData(), size_t(message.size()));
}

std::optional<QString> explicitOf(const ProcessFacts &facts)
{
    return DataHome::explicitHome(facts.environment);
}

/// A whole number from 1 to the largest pid_t; checked before it is converted, since converting
/// a double outside the target's range is undefined.
std::optional<qint64> processIdOf(double number)
{
    // isfinite stops NaN and infinity, and trunc stops fractions such as 12.5. The largest pid_t
    // converts to double exactly, so the upper bound is not rounded.
    if (!std::isfinite(number) || number < 1 ||
        number > double(std::numeric_limits<pid_t>::max()) || std::trunc(number) != number)
        return std::nullopt;
    return qint64(number);
}

} // namespace

std::optional<Record> Record::fromJson(const QByteArray &json)
{
    const auto parsed = BrivaneCore::parseJsonObject(json);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;

    // A missing key gives an undefined value, which fails isString like any other wrong type.
    const QJsonValue home = object.value(u"home"_s);
    if (!home.isString() || home.toString().isEmpty())
        return std::nullopt;
    Record record;
    record.home = home.toString();

    // Only a missing key is skipped. A key present as null is not undefined, so it fails the type
    // check and rejects the whole record.
    if (const QJsonValue v = object.value(u"installId"_s); !v.isUndefined()) {
        if (!v.isString())
            return std::nullopt;
        record.installId = v.toString();
    }
    if (const QJsonValue v = object.value(u"pid"_s); !v.isUndefined()) {
        if (!v.isDouble())
            return std::nullopt;
        // A number that is no process id, such as 0 or 12.5, leaves `pid` empty but keeps the
        // record. readDaemonIdentity then stops at this file, and resolvedDataHome keeps the
        // env-derived home.
        record.pid = processIdOf(v.toDouble());
    }
    if (const QJsonValue v = object.value(u"startedAtMs"_s); !v.isUndefined()) {
        if (!v.isDouble())
            return std::nullopt;
        record.startedAtMs = v.toDouble();
    }
    return record;
}

ProcessFacts ProcessFacts::current()
{
    ProcessFacts facts;
    facts.environment = processEnvironment();
    facts.platformHome = platformHomeDirectory();
    facts.testHost = hasXCTestMarker(facts.environment) || qtTestLoaded();
    return facts;
}

bool isRunningUnderXCTest()
{
    return ProcessFacts::current().testHost;
}

bool isIsolatedProcess(const ProcessFacts &facts)
{
    return facts.testHost ||
           facts.environment.value(QString::fromLatin1("VASKEL_DESKTOP_ISOLATED")) == u"1"_s;
}

bool isIsolatedProcess()
{
    return isIsolatedProcess(ProcessFacts::current());
}

std::optional<Record> readDaemonIdentity(const QString &platformHome)
{
    for (const char *name : kIdentityFiles) {
        QFile file(joinPath(platformHome, QString::fromLatin1(name)));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (auto record = Record::fromJson(file.readAll()))
            return record;
    }
    return std::nullopt;
}

std::optional<Record> readDaemonIdentity()
{
    return readDaemonIdentity(platformHomeDirectory());
}

bool isDaemonAlive(qint64 pid)
{
    // kill gives 0 and negative numbers a meaning of their own (process groups), so they must not
    // reach it, and a number above INT_MAX would not survive the cast. Signal 0 only tests and
    // delivers nothing.
    if (pid < 1 || pid > INT_MAX)
        return false;
    return ::kill(pid_t(pid), 0) == 0;
}

QString resolvedDataHome(const ProcessFacts &facts)
{
    const QString envHome = DataHome::resolve(facts.environment, facts.platformHome);

    const QString account = facts.environment.value(QStringLiteral("HOME"), facts.platformHome);
    // A real ".vaskel" directory under the account that is already the env-derived answer wins
    // before any daemon record is read. isDir follows links, so isSymLink is needed to leave a
    // linked folder out.
    if (envHome == joinPath(account, QStringLiteral(".vaskel"))) {
        const QFileInfo info(envHome);
        if (info.isDir() && !info.isSymLink())
            return envHome;
    }
    // This comes before the identity file is read, so a running daemon cannot move an isolated or
    // test process to its own home.
    if (isIsolatedProcess(facts))
        return envHome;

    // Without a usable pid nothing shows that the daemon still runs, so a file left behind by a
    // stopped one changes nothing.
    const auto record = readDaemonIdentity(facts.platformHome);
    if (!record || !record->pid || *record->pid < 1)
        return envHome;
    if (!isDaemonAlive(*record->pid))
        return envHome;
    if (record->home == envHome)
        return envHome;

    warnDisagreement(envHome, record->home, facts.platformHome);
    return resolvingSymlinks(record->home);
}

QString resolvedDataHome()
{
    return resolvedDataHome(ProcessFacts::current());
}

bool permitsProvisioning(const QString &home, const QString &defaultHome, const ProcessFacts &facts)
{
    const bool isolated = isIsolatedProcess(facts);
    const auto named = explicitOf(facts);
    // With no home named explicitly, a normal process may install and an isolated one may not.
    if (!named)
        return !isolated;
    if (!sameDirectory(*named, home))
        return false;
    if (!isolated)
        return true;
    // An isolated process that named `home` itself is still refused when that is the account's
    // default data home.
    return !sameDirectory(home, defaultHome);
}

bool permitsProvisioning(const QString &home, const QString &defaultHome)
{
    return permitsProvisioning(home, defaultHome, ProcessFacts::current());
}

bool explicitHomeWasRedirected(const QString &resolvedHome, const ProcessFacts &facts)
{
    const auto named = explicitOf(facts);
    return named && !sameDirectory(*named, resolvedHome);
}

bool explicitHomeWasRedirected(const QString &resolvedHome)
{
    return explicitHomeWasRedirected(resolvedHome, ProcessFacts::current());
}

} // namespace DesktopIsolationCore::VaskelIdentity
