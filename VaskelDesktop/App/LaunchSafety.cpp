/*
 * Picks the data home a launch may use and stops launches that must not go on.
 * `enforceLaunchSafety` builds a `Host` from the real process, swaps in its own migration and
 * claim callbacks, and passes it to `run`, which reaches the process through that host. The steps
 * pass results on through the process environment: one step sets variables and a later one reads
 * them afresh, so their order matters. Location and development checks come first, then the choice
 * of home, then sealing, migration and the single-instance claim. A development build passes
 * through twice, because `bootstrapDevelopmentHome` re-executes it with a changed environment.
 */
#include "App/LaunchSafety.h"

#include "App/AppBuildInfo.h"
#include "App/DataHomeMigrationGate.h"
#include "App/SingleInstanceGuard.h"
#include "App/VaskelDesktopApp.h"

#include <DaemonProvisionCore/DevHomeMigration.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>
#include <DesktopIsolationCore/VaskelIdentity.h>
#include <LaunchLocationCore/LaunchLocation.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUuid>

#include <BuildIdentityValues.h>

#include <atomic>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

// Defined here rather than in the header, which only forward-declares `QApplication` and
// `SingleInstanceGuard`: destroying a `unique_ptr` needs the complete type.
LaunchSafetyOutcome::LaunchSafetyOutcome() = default;
LaunchSafetyOutcome::LaunchSafetyOutcome(LaunchSafetyOutcome &&) noexcept = default;
LaunchSafetyOutcome &LaunchSafetyOutcome::operator=(LaunchSafetyOutcome &&) noexcept = default;
LaunchSafetyOutcome::~LaunchSafetyOutcome() = default;

namespace LaunchSafety {

namespace {

namespace DataHome = DesktopIsolationCore::DataHome;
namespace DevHomeMigration = DaemonProvisionCore::DevHomeMigration;
namespace Isolation = DesktopIsolationCore::DesktopIsolation;
using DesktopIsolationCore::Environment;
using DesktopIsolationCore::joinPath;
using DesktopIsolationCore::resolvingSymlinks;
using DesktopIsolationCore::standardizedPath;

// Twelve of the 32 digest bytes give 12 × 2 = 24 hex characters. Another length would rename the
// private homes, so development builds would no longer find their existing ones.
constexpr int kPrivateHomeDigestBytes = 12;
constexpr auto kCreatorMarkerText = "dev\n";
constexpr auto kDevelopmentRefusal = "[desktop-launch-safety] refusing development launch: ";

// Written by `enforceLaunchSafety` once `run` has returned; atomic so that a reader on another
// thread is well defined.
std::atomic<bool> g_launchedIntoTemporaryHome{false};

const QString kFlagKey = QString::fromLatin1(Isolation::flagKey);
const QString kRequireSealedKey = QString::fromLatin1(Isolation::requireSealedKey);

bool isInside(const QString &path, const QString &base)
{
    // The added slash keeps `/home/a/data2` from counting as inside `/home/a/data`. A base of "/"
    // is used as it stands, since "//" would match no normal path. The test is purely textual, so
    // callers resolve symbolic links first.
    return path == base || path.startsWith(base == u"/"_s ? base : base + u'/');
}

bool writeCreatorMarker(const QString &directory)
{
    // `QSaveFile` writes to a temporary file and renames it on `commit`, so an interrupted write
    // never leaves a half-written marker. A failed write also makes `commit` return false, which
    // is why `write` is not checked by itself. The directory must already exist.
    QSaveFile file(joinPath(directory, QLatin1String(DevHomeMigration::creatorMarkerName)));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(kCreatorMarkerText);
    return file.commit();
}

std::optional<QString> readCreatorMarker(const QString &directory)
{
    QFile file(joinPath(directory, QLatin1String(DevHomeMigration::creatorMarkerName)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The conversion to `QString` is what runs the decoder, so `hasError` means something only
    // after this line. Invalid UTF-8 is reported like an unreadable marker: absent.
    const QString text = decoder(file.readAll());
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

/// A fresh folder of its own under the temporary directory, owner-only.
std::optional<QString> createTemporaryHome(const QString &temporaryDirectory)
{
    const QString path =
        joinPath(temporaryDirectory, QLatin1String(kTemporaryHomePrefix) +
                                         QUuid::createUuid().toString(QUuid::WithoutBraces));
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    // The folder's presence decides, not the result of `mkdir`, which creates only the last path
    // level. On absence `run` has no candidate, and `applyIsolatedHome` falls back to the
    // development private home.
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

// Always yields a status, in the optional type of `bootstrapDevelopmentHome`, so that its failure
// branches can return this call directly.
std::optional<int> refuseDevelopment(const Host &host, const char *reason)
{
    host.writeError(QLatin1String(kDevelopmentRefusal) + QLatin1String(reason) + u'\n');
    return kRefusalStatus;
}

/// A build-smoke run uses the home it was given, with logs inside it.
void prepareBuildSmoke(const Host &host, const Environment &environment)
{
    // Without a given home the environment stays as it is, log folder included.
    const QString home = environment.value(u"VASKEL_HOME"_s);
    if (home.isEmpty())
        return;
    // NELVAR_HOME outranks the others, so it names the same home.
    for (const char *name : {"NELVAR_HOME", "BRIVANE_HOME", "VASKEL_HOME"})
        host.setVariable(QLatin1String(name), home);
    host.removeVariable(u"PLIMSOR_HOME"_s);
    const QString logs = QLatin1String(kProvisionLogDirKey);
    // A log folder that is already in the environment wins, even an empty one. Otherwise a home of
    // `/tmp/s` gives `/tmp/s/logs`.
    host.setVariable(logs,
                     environment.contains(logs) ? environment.value(logs) : home + u"/logs"_s);
}

/// The home of an isolated instance, never inside the account's real product homes.
void applyIsolatedHome(const Host &host, const Environment &environment,
                       const std::optional<QString> &candidate)
{
    const QString passwd = host.passwdHome;
    // An existing legacy home counts as the real one before the canonical path does. It is
    // resolved because the later comparison is textual.
    const QString realHome = resolvingSymlinks(
        DataHome::existingLegacyHome(passwd).value_or(DataHome::canonicalHome(passwd)));
    // Two filters follow each other: this one drops a candidate inside any known product home,
    // current or legacy, and `chooseIsolatedHome` then checks it against the one real home. A
    // dropped candidate becomes absent and so leads to the fallback.
    const std::optional<QString> allowed =
        candidate ? nonProductionHome(resolvingSymlinks(*candidate), passwd) : std::nullopt;
    const QString fallback = developmentPrivateHome(host.bundlePath, host.processHome, environment);
    const QString home = chooseIsolatedHome(allowed, realHome, fallback);

    const QString devRoot = DevHomeMigration::devHomeRoot(host.processHome, environment);
    // Only homes below the development root are created and marked here; a home chosen elsewhere
    // is left untouched. An existing marker is kept.
    if (home.startsWith(devRoot + u'/')) {
        QDir().mkpath(home);
        if (!QFileInfo::exists(joinPath(home, QLatin1String(DevHomeMigration::creatorMarkerName))))
            writeCreatorMarker(home);
    }
    // NELVAR_HOME outranks the others: left alone it could still name the real home.
    for (const char *name : {"NELVAR_HOME", "BRIVANE_HOME", "VASKEL_HOME"})
        host.setVariable(QLatin1String(name), home);
    host.setVariable(kFlagKey, u"1"_s);
    // Replaces any log folder already in the environment, unlike the build-smoke case, so an
    // isolated instance logs inside its own home.
    host.setVariable(QLatin1String(kProvisionLogDirKey), home + u"/logs/VaskelDesktop"_s);
}

void writeStandardError(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Goes straight to the descriptor, with no buffer to flush before the process ends. The result
    // is bound only to satisfy compilers that warn when it is ignored; a lost message does not
    // change the verdict.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

// One claimer serves the whole process. Only the first call configures it, so the host and
// arguments of later calls have no effect.
SingleInstanceClaimer &processClaimer(const Host &host, const QStringList &arguments)
{
    static SingleInstanceClaimer claimer;
    static bool configured = false;
    if (!configured) {
        configured = true;
        claimer.lockPath = DesktopIsolationCore::VaskelIdentity::resolvedDataHome() + u'/' +
                           QLatin1String(SingleInstanceClaimer::kLockFileName);
        claimer.skipGuard = qgetenv(SingleInstanceClaimer::kSkipGuardKey) == "1";
        claimer.isInstalled = isInstalledProduction(host.bundleIdentifier, host.buildChannel,
                                                    host.bundlePath, host.installPrefix);
        configureHandOff(claimer, host.bundlePath, arguments);
    }
    return claimer;
}

} // namespace

Verdict run(const Host &host)
{
    Verdict verdict;
    // Comes before anything changes the environment or the disk, so a misplaced production build
    // leaves no trace but its message.
    if (const auto refusal = misplacedProductionRefusal(host.bundlePath, host.bundleIdentifier,
                                                        expectedLocation(host.installPrefix))) {
        host.writeError(*refusal + u'\n');
        verdict.exitStatus = kRefusalStatus;
        return verdict;
    }
    // Execution continues past here in two cases: the build has no development identity, or it
    // already runs sealed in its private home.
    if (const auto status = bootstrapDevelopmentHome(host)) {
        verdict.exitStatus = status;
        return verdict;
    }

    const bool smoke = host.environment().value(QLatin1String(kBuildSmokeKey)) == u"1"_s;
    if (smoke)
        prepareBuildSmoke(host, host.environment());

    // Taken after `prepareBuildSmoke`, so that `explicitHome` sees the variables it set. This copy
    // does not follow the changes made below.
    const Environment environment = host.environment();
    const bool installed = isInstalledProduction(host.bundleIdentifier, host.buildChannel,
                                                 host.bundlePath, host.installPrefix);
    const std::optional<QString> explicitHome = DataHome::explicitHome(environment);
    if (installed) {
        // A correctly placed executable can still lie outside the prefix: with prefix `/opt/v` and
        // `/opt/v/bin` linking to `/srv/b`, the resolved path starts with `/srv/b`. A release
        // build with an explicit home then gets the isolation flag; inside the prefix the flag is
        // removed.
        const bool insidePrefix = isInside(host.bundlePath, resolvingSymlinks(host.installPrefix));
        if (host.buildChannel == QLatin1String(kReleaseChannel) && !explicitHome) {
            host.repairLaunchAgents();
            host.removeVariable(kFlagKey);
        } else if (host.buildChannel == QLatin1String(kReleaseChannel) && !insidePrefix) {
            host.setVariable(kFlagKey, u"1"_s);
        } else {
            host.removeVariable(kFlagKey);
        }
    } else {
        std::optional<QString> candidate = explicitHome;
        // An explicit home wins over a temporary one. The AppImage test comes first because asking
        // for the Downloads folder starts a process. The slash keeps a sibling such as
        // `Downloads2` from matching.
        if (!explicitHome && (launchedFromDiskImage(environment) ||
                              host.bundlePath.startsWith(host.downloadsDirectory() + u'/'))) {
            candidate = createTemporaryHome(host.temporaryDirectory);
            verdict.launchedIntoTemporaryHome = candidate.has_value();
        }
        // A build-smoke run keeps the variables `prepareBuildSmoke` set.
        if (!smoke)
            applyIsolatedHome(host, environment, candidate);
    }

    // Reads the environment again, because the snapshot above lacks the variables the branches
    // have just set. Sealing precedes the migration gate and the claim, so a violation ends the
    // launch before either runs.
    const Isolation::SealOutcome sealed = host.seal(host.environment());
    if (sealed.kind == Isolation::SealOutcome::Kind::Violation) {
        host.writeError(u"[desktop-isolation] refusing to launch: "_s + sealed.message + u'\n');
        verdict.exitStatus = kRefusalStatus;
        return verdict;
    }

    host.runMigrationGate();

    verdict.claim = host.claim();
    // A hand-off ends with status 0, so the caller sees success: the running instance took the
    // arguments. Other results leave the status empty and the launch goes on.
    if (verdict.claim == SingleInstanceClaimer::Result::Refused)
        verdict.exitStatus = kLostClaimStatus;
    else if (verdict.claim == SingleInstanceClaimer::Result::HandedOff)
        verdict.exitStatus = kHandedOffStatus;
    return verdict;
}

std::optional<int> bootstrapDevelopmentHome(const Host &host)
{
    if (!isDevelopmentIdentity(host.bundleIdentifier))
        return std::nullopt;

    const Environment environment = host.environment();
    const auto context = Isolation::context(environment, host.processHome, host.passwdHome);
    if (context && context->sealed) {
        // The stricter requirement is tried on a copy and reaches the process environment only
        // when it holds. Otherwise the bootstrap below still starts from an unchanged environment.
        Environment required = environment;
        required.insert(kRequireSealedKey, u"1"_s);
        if (!Isolation::sealViolation(*context, required, host.bundleIdentifier)) {
            host.setVariable(kRequireSealedKey, u"1"_s);
            host.writeError(u"[desktop-launch-safety] development identity="_s +
                            host.bundleIdentifier.value_or(QString()) + u" home="_s +
                            context->accountHome + u" defaults="_s + context->stateDirectory +
                            u"/preferences\n"_s);
            return std::nullopt;
        }
    }

    const QFileInfo executable(host.bundlePath);
    // The bootstrapped key stops an endless loop: a process that was already re-executed and is
    // still unsealed would otherwise execute itself again and again. The file checks catch a path
    // that `exec` could not run.
    if (environment.value(QLatin1String(kBootstrappedKey)) == u"1"_s || host.bundlePath.isEmpty() ||
        !executable.isFile() || !executable.isExecutable())
        return refuseDevelopment(host, "private home could not be sealed");

    const QString privateHome =
        developmentPrivateHome(host.bundlePath, host.passwdHome, environment);
    const QString accountHome = joinPath(privateHome, QLatin1String(kAccountHomeName));
    // `mkpath` also creates the private home above, where the marker goes next, and succeeds if
    // the folder exists. `chmod` then narrows the mode of an existing folder too.
    const bool created = QDir().mkpath(accountHome) &&
                         ::chmod(QFile::encodeName(accountHome).constData(), 0700) == 0;
    if (!created || !writeCreatorMarker(privateHome))
        return refuseDevelopment(host, "private home creation failed");

    // CFFIXED_USER_HOME has no counterpart here: HOME alone moves the home.
    host.setVariable(u"HOME"_s, accountHome);
    const QString dataHome = accountHome + u"/.nelvar"_s;
    for (const char *name : {"NELVAR_HOME", "BRIVANE_HOME", "VASKEL_HOME"})
        host.setVariable(QLatin1String(name), dataHome);
    host.removeVariable(u"PLIMSOR_HOME"_s);
    // All variables must be set before `exec`, since the new image inherits the environment as it
    // is at that moment. There the bootstrapped key marks the second pass.
    for (const QString &name : {kFlagKey, kRequireSealedKey, QString::fromLatin1(kBootstrappedKey)})
        host.setVariable(name, u"1"_s);

    host.exec();
    return refuseDevelopment(host, "private-home exec failed");
}

void configureHandOff(SingleInstanceClaimer &claimer, const QString &executable,
                      const QStringList &arguments)
{
    claimer.isAlive = SingleInstanceClaimer::isProcessAlive;
    claimer.mayHandOffTo = [executable](qint32 pid) {
        return SingleInstanceClaimer::runsSameExecutable(pid, executable);
    };
    // The socket path is computed now and stored by value, so a lock path set after this call
    // would not reach the hand-off.
    claimer.handOff = [socket = claimer.socketPath(), arguments](qint32 pid) {
        return SingleInstanceGuard::handOff(socket, arguments, pid);
    };
}

QString expectedLocation(const QString &installPrefix)
{
    return joinPath(installPrefix, QLatin1String(kInstalledExecutable));
}

bool isInstalledProduction(const std::optional<QString> &bundleIdentifier,
                           const QString &buildChannel, const QString &bundlePath,
                           const QString &installPrefix)
{
    // An absent identifier compares unequal and so is never production.
    if (bundleIdentifier != QLatin1String(Isolation::productionBundleIdentifier))
        return false;
    // A release build counts wherever it lies; `run` has already refused misplaced ones. For other
    // channels and prefix `/opt/v`, `/opt/v/bin/x` counts and `/opt/v2/bin/x` does not.
    return buildChannel == QLatin1String(kReleaseChannel) ||
           standardizedPath(bundlePath).startsWith(standardizedPath(installPrefix) + u'/');
}

bool isDevelopmentIdentity(const std::optional<QString> &bundleIdentifier)
{
    const QString prefix = QLatin1String(Isolation::productionBundleIdentifier) + u'.';
    // With production identifier P, "P.dev" qualifies, while "P", "P." and "P.release" do not.
    // "P.release" is not production either, so `run` gives it an isolated home without the
    // bootstrap.
    return bundleIdentifier && bundleIdentifier->size() > prefix.size() &&
           bundleIdentifier->startsWith(prefix) &&
           *bundleIdentifier != prefix + QLatin1String(kReleaseChannel);
}

std::optional<QString> misplacedProductionRefusal(const QString &bundlePath,
                                                  const std::optional<QString> &bundleIdentifier,
                                                  const QString &expectedPath)
{
    if (bundleIdentifier != QLatin1String(Isolation::productionBundleIdentifier))
        return std::nullopt;
    // Both sides are resolved, so a start through a symbolic link to the installed executable is
    // accepted.
    const QString resolvedBundle = resolvingSymlinks(bundlePath);
    const QString resolvedExpected = resolvingSymlinks(expectedPath);
    if (resolvedBundle == resolvedExpected)
        return std::nullopt;
    return u"[desktop-launch-safety] refusing misplaced production identity: "_s + resolvedBundle +
           u"; launch "_s + resolvedExpected +
           u" or rebuild with a development bundle identifier"_s;
}

QString developmentPrivateHome(const QString &bundlePath, const QString &base,
                               const Environment &environment)
{
    // Hashing the path gives builds in different folders separate homes, while a rebuild at the
    // same path finds its old one. Moving a build gives it a new home.
    const QByteArray digest =
        QCryptographicHash::hash(bundlePath.toUtf8(), QCryptographicHash::Sha256);
    return DevHomeMigration::devHomeRoot(base, environment) + u'/' +
           QString::fromLatin1(digest.left(kPrivateHomeDigestBytes).toHex());
}

std::optional<QString> nonProductionHome(const QString &path, const QString &accountHome)
{
    const QStringList names =
        QStringList{QLatin1String(DataHome::stateDirName)} + DataHome::legacyStateDirNames();
    for (const QString &name : names) {
        // Product homes are resolved because one may itself be a link. `path` must arrive
        // resolved, or a link into a product home would go unnoticed.
        if (isInside(path, resolvingSymlinks(joinPath(accountHome, name))))
            return std::nullopt;
    }
    return path;
}

QString chooseIsolatedHome(const std::optional<QString> &candidate, const QString &realHome,
                           const QString &fallback)
{
    if (!candidate || candidate->isEmpty())
        return fallback;
    const QString standardized = standardizedPath(*candidate);
    const QString resolvedCandidate = resolvingSymlinks(standardized);
    const QString resolvedReal = resolvingSymlinks(standardizedPath(realHome));
    // The comparison uses resolved paths, but the result is the standardized form, so links in an
    // accepted candidate stay as given.
    return isInside(resolvedCandidate, resolvedReal) ? fallback : standardized;
}

bool launchedFromDiskImage(const Environment &environment)
{
    // The AppImage runtime sets this variable to the path of the image file.
    return !environment.value(u"APPIMAGE"_s).isEmpty();
}

QString userDownloadsDirectory(const QString &processHome)
{
    std::optional<QString> answer;
    // xdg-user-dir is a small shell script; popen keeps Qt's event machinery out of the way
    // before the application object exists.
    if (FILE *pipe = ::popen("xdg-user-dir DOWNLOAD 2>/dev/null", "r")) {
        QByteArray output;
        char buffer[512];
        while (const size_t n = std::fread(buffer, 1, sizeof(buffer), pipe))
            output.append(buffer, qsizetype(n));
        // Output counts only on exit status 0. If the tool is missing the shell exits with an
        // error, `answer` stays absent and the fallback rules decide.
        if (::pclose(pipe) == 0)
            answer = QDir::cleanPath(QString::fromLocal8Bit(output).trimmed());
    }
    return LaunchLocationCore::downloadsDirectory(answer, processHome)
        .value_or(joinPath(processHome, u"Downloads"_s));
}

Host processHost(char **argv)
{
    Host host;
    host.bundlePath = QFile::symLinkTarget(u"/proc/self/exe"_s);
    host.buildChannel = AppBuildInfo::buildChannel();
    host.bundleIdentifier = VaskelDesktopApp::bundleIdentifier(host.buildChannel);
    host.installPrefix = QString::fromUtf8(VASKEL_VALUE_INSTALL_PREFIX);
    host.processHome = DesktopIsolationCore::platformHomeDirectory();
    host.passwdHome = Isolation::passwdHomeDirectory();
    host.temporaryDirectory = QDir::tempPath();
    host.uid = ::getuid();
    // Deferred, because it starts a process that most launches do not need.
    host.downloadsDirectory = [home = host.processHome] { return userDownloadsDirectory(home); };

    host.environment = DesktopIsolationCore::processEnvironment;
    host.setVariable = &DesktopIsolationCore::setProcessEnvironmentValue;
    host.removeVariable = &DesktopIsolationCore::removeProcessEnvironmentValue;
    host.writeError = writeStandardError;
    host.exec = [path = QFile::encodeName(host.bundlePath), argv] {
        ::execv(path.constData(), argv);
    };
    host.repairLaunchAgents = [home = host.processHome, uid = host.uid] {
        const DevHomeMigration::LaunchctlRunner runner = [](const QStringList &arguments) {
            return Isolation::runLaunchctl(arguments, true);
        };
        // Results are dropped on purpose: a repair that fails does not stop the launch.
        static_cast<void>(DevHomeMigration::migrateIfPoisoned(
            home, uid, DesktopIsolationCore::processEnvironment(), runner));
        static_cast<void>(
            DevHomeMigration::bootoutStaleTestJobs(home, uid, readCreatorMarker, runner));
    };
    host.seal = Isolation::seal;
    // Neutral defaults: the gate gets an empty callback and the claim takes no lock.
    // `enforceLaunchSafety` replaces both, as they need its arguments and outcome.
    host.runMigrationGate = [] { DataHomeMigrationGate::runIfNeeded([] {}); };
    host.claim = [] { return SingleInstanceClaimer::Result::Unclaimed; };
    return host;
}

LaunchSafetyOutcome enforceLaunchSafety(int &argc, char **argv)
{
    LaunchSafetyOutcome outcome;
    Host host = processHost(argv);
    Isolation::setMainBundleIdentifier(host.bundleIdentifier);
    // Resolved before anything writes, so a disagreement with a running daemon's home is
    // reported first.
    static_cast<void>(DesktopIsolationCore::VaskelIdentity::resolvedDataHome());

    // Copied before a `QApplication` can exist, since its constructor removes the options it
    // recognises from `argc` and `argv`. A hand-off thus passes on the full list, without the
    // program name.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString socketPath;
    // Both callbacks capture locals by reference, which holds because `run` calls them before this
    // function returns. An application created here belongs to `outcome` and so outlives the gate.
    host.runMigrationGate = [&] {
        DataHomeMigrationGate::runIfNeeded([&] {
            if (!QCoreApplication::instance())
                outcome.application = std::make_unique<QApplication>(argc, argv);
        });
    };
    host.claim = [&] {
        SingleInstanceClaimer &claimer = processClaimer(host, arguments);
        socketPath = claimer.socketPath();
        return claimer.claim(kClaimAttempts);
    };

    const Verdict verdict = run(host);
    g_launchedIntoTemporaryHome = verdict.launchedIntoTemporaryHome;
    outcome.exitStatus = verdict.exitStatus;
    // No exit status means `run` got as far as the claim, so `socketPath` is filled in. The guard
    // also learns whether the lock is really held.
    if (!outcome.exitStatus) {
        outcome.guard = std::make_unique<SingleInstanceGuard>(
            socketPath, verdict.claim == SingleInstanceClaimer::Result::Claimed);
    }
    return outcome;
}

bool launchedIntoTemporaryHome()
{
    // False until `enforceLaunchSafety` has stored the verdict.
    return g_launchedIntoTemporaryHome;
}

} // namespace LaunchSafety

} // namespace VaskelDesktop
