/*
 * Brings the installed daemon in line with the one embedded in the app and reports the result as a
 * ProvisionWorkOutcome. performProvisionWork builds a ProvisionRun, whose run() checks that this
 * process may touch the data home, then calls locked() under the install lock. That step lets the
 * install recover first, takes stock of both binaries, and then fails, keeps the installed daemon
 * while syncing its helpers, or replaces the generation. Install errors travel as InstallResult
 * values until mapError turns them into outcomes. Service commands, daemon runs and waits go
 * through ProvisionWorkEffects, so a caller can substitute them.
 */
#include "DaemonProvisionWork.h"

#include "DaemonStatusProbe.h"
#include "ProvisionLog.h"
#include "Setup/TmuxDiscovery.h"

#include <DaemonProvisionCore/CompanionFiles.h>
#include <DaemonProvisionCore/DaemonInstallSlot.h>
#include <DaemonProvisionCore/DaemonProvision.h>
#include <DaemonProvisionCore/DaemonReloadGate.h>
#include <DaemonProvisionCore/GenerationInstall.h>
#include <DaemonProvisionCore/GenerationServiceHealth.h>
#include <DaemonProvisionCore/GenerationStaging.h>
#include <DaemonProvisionCore/RollbackPin.h>
#include <DesktopIsolationCore/DataHome.h>
#include <DesktopIsolationCore/DesktopIsolation.h>
#include <DesktopIsolationCore/DesktopIsolationGates.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>

#include <unistd.h>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcProvisionWork, "com.bremaldoun.vaskel.DaemonProvision")

namespace VaskelDesktop {

namespace {

namespace Provision = DaemonProvisionCore::DaemonProvision;
namespace Slot = DaemonProvisionCore::DaemonInstallSlot;
namespace Identity = DesktopIsolationCore::VaskelIdentity;
using Provision::Failure;
using Provision::GenerationInstall;
using Provision::InstallError;
using Provision::InstallResult;
using Clock = ProvisionLog::Clock;

constexpr auto kWatchdogLabel = "com.vaskel.daemon-watchdog";
constexpr auto kPhase = "phase=";
constexpr auto kDiskFullRolledBack =
    "Daemon upgrade rolled back because the disk is full. Free some space and try again.";
constexpr auto kNoAnswer =
    "Daemon upgrade rolled back: the new daemon did not answer. The previous daemon was kept.";
constexpr auto kDiskFullKept =
    "The disk is full. The existing daemon was kept. Free some space and try again.";
constexpr double kStagedCheckTimeoutSeconds = 15;
constexpr auto kSidecarRecoveryHint = "restore helpers from the selected daemon's matching release";

// True for a regular file or a link to one; a directory or a dangling link counts as missing.
bool fileExists(const QString &path)
{
    return QFileInfo(path).isFile();
}

/// One run's paths, service names and effects.
class ProvisionRun
{
public:
    // Members are initialised in the order of their declaration, not of this list. m_watchdogPlist
    // and m_install read m_plist, and m_watchdogTarget reads m_domain, so those must stay declared
    // earlier.
    ProvisionRun(const ProvisionWorkInputs &inputs, const ProvisionWorkEffects &effects)
        : m_in(inputs), m_fx(effects), m_bin(inputs.home + u"/bin"_s),
          m_plist(DesktopIsolationCore::DesktopIsolation::daemonPlistPath(effects.userHome)),
          m_watchdogPlist(QFileInfo(m_plist).dir().filePath(QLatin1StringView(kWatchdogLabel) +
                                                            u".service"_s)),
          m_domain(Provision::serviceDomain(effects.uid)),
          m_target(Provision::serviceTarget(effects.uid)),
          m_watchdogTarget(m_domain + u'/' + QLatin1StringView(kWatchdogLabel)),
          m_install(inputs.home, m_plist)
    {
    }

    ProvisionWorkOutcome run();

private:
    // What inventory() found. The digest is kept beside the action facts because those only say
    // that a pin is active, while the KeepInstalled outcome also reports which digest is pinned.
    struct Facts
    {
        Provision::ActionFacts action;
        std::optional<QString> rollbackPin;
    };

    // Not cached: rolledBackOutcome asks again after a recovery or a failed replacement instead of
    // relying on the path found earlier in the run.
    std::expected<QString, Slot::Error> slot() const
    {
        return Slot::path(m_in.home, m_plist, Provision::launchLabel());
    }
    // Judges by the disk, not by the error at hand: a daemon file in the slot gives
    // ReplacementRolledBack, while an empty or refused slot gives ReplacementFailed.
    ProvisionWorkOutcome rolledBackOutcome() const
    {
        const auto installed = slot();
        return ProvisionWorkOutcome::fail(installed && fileExists(*installed)
                                              ? Failure::ReplacementRolledBack
                                              : Failure::ReplacementFailed);
    }
    void phase(const QString &step) const
    {
        ProvisionLog::logProvisionPhase(step, QLatin1StringView(kPhase), m_start);
    }

    InstallResult<ProvisionWorkOutcome> locked();
    Facts inventory(const QString &installed) const;
    ProvisionWorkOutcome syncSupportTools(const Facts &facts, const QString &installed,
                                          bool keepNewerUntrusted) const;
    InstallResult<ProvisionWorkOutcome> replaceGeneration(const Facts &facts,
                                                          const QString &installed,
                                                          const Provision::Action &action);
    GenerationInstall::ServiceSteps serviceSteps() const;
    ProvisionWorkOutcome mapError(const InstallError &error) const;

    // Both are references, so the inputs and effects must outlive the run, and so must anything
    // the step lambdas reach through this object.
    const ProvisionWorkInputs &m_in;
    const ProvisionWorkEffects &m_fx;
    QString m_bin;
    QString m_plist;
    QString m_watchdogPlist;
    QString m_domain;
    QString m_target;
    QString m_watchdogTarget;
    GenerationInstall m_install;
    // Set again in locked() just before the inventory, so the phase log does not count the wait
    // for the lock or the recovery.
    Clock::time_point m_start = Clock::now();
};

ProvisionWorkOutcome ProvisionRun::run()
{
    // The account's own default data home, under its real home: an isolated instance's private
    // account home holds the isolated data home itself.
    const QString defaultHome = DesktopIsolationCore::DataHome::resolve(
        {}, DesktopIsolationCore::DesktopIsolation::passwdHomeDirectory());
    // Checked before the lock is taken and before any install step, so a refused process leaves
    // the data home as it was.
    if (!Identity::permitsProvisioning(m_in.home, defaultHome, m_fx.processFacts)) {
        const auto named =
            DesktopIsolationCore::DataHome::explicitHome(m_fx.processFacts.environment);
        // permitsProvisioning gives only yes or no. This second question tells the two refusals
        // apart; one that is not a redirect is reported as the test host case.
        if (Identity::explicitHomeWasRedirected(m_in.home, m_fx.processFacts)) {
            qCCritical(lcProvisionWork,
                       "performProvisionWork: REFUSED — this process was launched with "
                       "VASKEL_HOME/PLIMSOR_HOME='%s' but home resolution followed the running "
                       "daemon's record to '%s'; not replacing the daemon of an install this "
                       "process was not pointed at.",
                       qUtf8Printable(named.value_or(QString())), qUtf8Printable(m_in.home));
            return ProvisionWorkOutcome::fail(Failure::RedirectedHomeRefused);
        }
        qCCritical(lcProvisionWork,
                   "performProvisionWork: REFUSED — running in an XCTest host without an "
                   "isolated VASKEL_HOME; would have written to '%s'. Set a scratch VASKEL_HOME "
                   "for provisioning tests.",
                   qUtf8Printable(m_in.home));
        return ProvisionWorkOutcome::fail(Failure::TestHostRefused);
    }
    // Two layers of failure come back here. A decision such as Failure::EmbeddedMissing is a
    // successful result that holds a failed outcome and is returned as it is; only an InstallError
    // takes the way through mapError, after withLock has returned.
    const InstallResult<ProvisionWorkOutcome> result =
        m_install.withLock([this] { return locked(); });
    return result ? *result : mapError(result.error());
}

InstallResult<ProvisionWorkOutcome> ProvisionRun::locked()
{
    // Recovery has to come before the inventory, which would otherwise describe files that
    // recovery may still change.
    const InstallResult<bool> recovered = m_install.recover(serviceSteps());
    if (!recovered)
        return std::unexpected(recovered.error());
    // When recovery had something to do, the run ends here without trying the upgrade. The outcome
    // tells whether a daemon file is in place, and a later run starts from the inventory again.
    if (*recovered) {
        ProvisionLog::appendProvisionLog(u"phase=generation.recovered"_s);
        return rolledBackOutcome();
    }
    const auto installed = slot();
    if (!installed) {
        ProvisionLog::appendProvisionLog(u"phase=inventory.slot-refused"_s);
        return ProvisionWorkOutcome::fail(Failure::ReplacementFailed);
    }
    m_start = Clock::now();
    phase(u"inventory.begin"_s);
    const Facts facts = inventory(*installed);
    phase(u"inventory.end"_s);

    Provision::Action action = Provision::action(facts.action, m_fx.developmentBuild);
    // Identical trusted binaries whose companions drifted get a fresh generation.
    if (action.kind == Provision::Action::Kind::KeepInstalled && !facts.rollbackPin &&
        !facts.action.binariesDiffer && m_in.resources &&
        !Provision::generationCompanionsMatch(*m_in.resources, m_bin)) {
        // Reached only when the decision was KeepInstalled, no pin is active, the binaries are
        // equal and the resource folder is known. A pinned install therefore keeps its companions
        // even if they drifted. The new action leaves the switch below and ends in
        // replaceGeneration.
        action = Provision::Action::replaceWithEmbedded(false);
    }
    switch (action.kind) {
    case Provision::Action::Kind::Fail:
        // The reason inside the action is optional; without one the general ReplacementFailed is
        // reported.
        return ProvisionWorkOutcome::fail(action.failure.value_or(Failure::ReplacementFailed));
    case Provision::Action::Kind::KeepInstalled:
        return syncSupportTools(facts, *installed, false);
    case Provision::Action::Kind::KeepNewerUntrusted:
        return syncSupportTools(facts, *installed, true);
    case Provision::Action::Kind::InstallEmbedded:
    case Provision::Action::Kind::ReplaceWithEmbedded:
        break;
    }
    return replaceGeneration(facts, *installed, action);
}

// Collects the facts in order of dependence: existence first, then trust, then comparisons that
// make sense only when both files are there. A fact whose precondition fails keeps its default
// value, so a new check must come after the facts it reads.
ProvisionRun::Facts ProvisionRun::inventory(const QString &installed) const
{
    Facts facts;
    Provision::ActionFacts &f = facts.action;
    const QString embedded = m_in.embeddedDaemon.value_or(QString());
    f.installedExists = fileExists(installed);
    f.embeddedExists = m_in.embeddedDaemon && fileExists(embedded);
    // The signature is examined only when the file exists, since && stops at the first false.
    f.embeddedIsTrusted =
        f.embeddedExists && Provision::hasTrustedReleaseSignature(embedded, m_fx.expectedDigest);
    // A missing embedded daemon counts as different without any comparison. syncSupportTools then
    // treats the helpers as belonging to another daemon.
    f.binariesDiffer = !f.embeddedExists || Provision::daemonNeedsRefresh(installed, embedded);
    if (f.installedExists) {
        // An installed binary equal to a trusted embedded one takes over its trust, which saves a
        // second signature check. If they differ, or the embedded one is not trusted, the
        // installed file is checked by itself.
        f.installedIsTrusted =
            (f.embeddedIsTrusted && !f.binariesDiffer) ||
            Provision::hasTrustedReleaseSignature(installed, m_fx.expectedDigest);
    }
    // Build age is asked only for two trusted binaries that differ. The comparison receives
    // runVersion, so a file without a trusted signature does not get that far.
    if (f.installedIsTrusted && f.embeddedIsTrusted && f.binariesDiffer)
        f.embeddedBuildIsOlder = Provision::embeddedBuildIsOlder(installed, embedded,
                                                                 m_fx.runVersion);
    if (f.installedExists)
        facts.rollbackPin = Provision::activeRollbackPinDigest(m_in.home, installed);
    f.rollbackPinActive = facts.rollbackPin.has_value();
    // Unlike the build age, the file times are compared whatever the trust of the two files, as
    // long as both exist and differ.
    if (f.installedExists && f.binariesDiffer && f.embeddedExists)
        f.installedFileIsNewer = Provision::fileModificationIsNewer(installed, embedded);
    return facts;
}

// Handles both ways of keeping the daemon. The tmux copy, the sidecars and the CLI alias are
// synced in that order, each only if the one before it succeeded, and the first error ends the run
// as SidecarSyncFailed. keepNewerUntrusted changes only what is logged, not the outcome.
ProvisionWorkOutcome ProvisionRun::syncSupportTools(const Facts &facts, const QString &installed,
                                                    bool keepNewerUntrusted) const
{
    const bool differ = facts.action.binariesDiffer;
    const QString installedTmux = m_bin + u'/' + QLatin1StringView(Provision::bundledTmuxName);
    // Starts out as success, so a run without an embedded tmux goes straight on to the sidecars.
    InstallResult<void> synced;
    if (m_in.embeddedTmux) {
        const InstallResult<bool> copied =
            Provision::syncBundledTmux(*m_in.embeddedTmux, installedTmux, differ);
        if (!copied) {
            // A result of false means nothing was copied. That is worth a notice only when the
            // daemons differ and a helper is already there, because the installed helper then
            // stays although the app carries its own.
            synced = std::unexpected(copied.error());
        } else if (!*copied && differ && fileExists(installedTmux)) {
            qCWarning(lcProvisionWork, "%s",
                      qUtf8Printable(Provision::preservedHelperNotice(
                          QLatin1StringView(Provision::bundledTmuxName), installedTmux,
                          *m_in.embeddedTmux)));
            ProvisionLog::appendProvisionLog(u"helper=preserved name=tmux-bundled"_s);
        }
    }
    if (synced) {
        // Tells the sidecar sync whether the app's helpers match the daemon being kept; helpers
        // from another build must not be paired with it unnoticed.
        const auto pairing = differ ? Provision::DaemonSidecarPairing::DifferentInstalled
                                    : Provision::DaemonSidecarPairing::MatchesEmbedded;
        const InstallResult<bool> sidecars =
            Provision::syncBundledDaemonSidecars(m_in.resources, m_bin, pairing);
        if (!sidecars)
            synced = std::unexpected(sidecars.error());
    }
    if (synced)
        synced = Provision::syncCliAlias(m_bin);
    if (!synced) {
        qCWarning(lcProvisionWork,
                  "provisionDaemonIfNeeded failed to synchronize bundled tmux: %s",
                  qUtf8Printable(synced.error().description));
        return ProvisionWorkOutcome::fail(Failure::SidecarSyncFailed);
    }
    // Missing sidecars are reported but do not fail the run. If two names are absent they are
    // logged as one comma-separated list; if none is, the first log line still appears with
    // nothing after "missing=", and the warning is left out.
    if (differ) {
        QStringList missing;
        for (const char *name : Provision::daemonSidecarNames) {
            if (!QFileInfo::exists(m_bin + u'/' + QLatin1StringView(name)))
                missing.append(QLatin1StringView(name));
        }
        const QString joined = missing.join(u',');
        ProvisionLog::appendProvisionLog(u"sidecars=preservedDifferentDaemon missing="_s + joined);
        if (!missing.isEmpty()) {
            qCWarning(lcProvisionWork, "Preserved installed daemon sidecars; missing=%s; %s",
                      qUtf8Printable(joined), kSidecarRecoveryHint);
            ProvisionLog::appendProvisionLog(u"sidecars=missingUnmatched missing="_s + joined +
                                             u" recovery="_s +
                                             QLatin1StringView(kSidecarRecoveryHint));
        }
    }
    phase(u"sidecars.end"_s);
    if (keepNewerUntrusted) {
        const QString embedded = m_in.embeddedDaemon.value_or(QString());
        const std::optional<QString> installedDigest = Provision::shortDigestHex(installed);
        qCCritical(lcProvisionWork, "provisionDaemonIfNeeded: %s",
                   qUtf8Printable(Provision::newerUntrustedKeptNotice(
                       installed, installedDigest, embedded,
                       Provision::shortDigestHex(embedded))));
        // An unreadable installed binary has no digest, so a fixed word takes its place and the
        // log line keeps its form.
        ProvisionLog::appendProvisionLog(u"keep=newerUntrusted installed="_s +
                                         installedDigest.value_or(u"unreadable"_s));
    }
    return ProvisionWorkOutcome::keepInstalled(facts.action.embeddedBuildIsOlder,
                                               facts.rollbackPin);
}

// Builds the service callbacks that recovery and replacement share, so both stop and start the
// daemon in the same way. The lambdas capture this and may be called only while the run exists.
GenerationInstall::ServiceSteps ProvisionRun::serviceSteps() const
{
    GenerationInstall::ServiceSteps steps;
    steps.stop = [this]() -> InstallResult<void> {
        // The watchdog is stopped before the daemon it watches, so it is not left active while the
        // daemon goes down. If its stop fails, the loop returns at once and the daemon is not
        // touched.
        for (const QString &target : {m_watchdogTarget, m_target}) {
            const auto stopped = Provision::stopGenerationService(target, m_fx.runLaunchctl,
                                                                  m_fx.pause);
            if (!stopped)
                return std::unexpected(InstallError::service(stopped.error()));
        }
        return {};
    };
    steps.start = [this]() -> InstallResult<void> {
        const auto started = Provision::startGenerationService(m_domain, m_plist,
                                                               m_fx.runLaunchctl);
        if (!started)
            return std::unexpected(InstallError::service(started.error()));
        // launchctl kickstart asks for the service to run now instead of waiting for its launch
        // conditions. Its result does not decide this step; whether the daemon really works is
        // judged by the healthy step.
        m_fx.runLaunchctl({u"kickstart"_s, m_target});
        return {};
    };
    steps.resumeWatchdog = [this]() -> InstallResult<void> {
        const auto started = Provision::startGenerationService(m_domain, m_watchdogPlist,
                                                               m_fx.runLaunchctl);
        if (!started)
            return std::unexpected(InstallError::service(started.error()));
        return {};
    };
    return steps;
}

// Notes the state of the running services, then fills in the steps and hands them to
// m_install.replace, which decides when each is called. Several lambdas capture locals of this
// method by reference, so the steps must not be kept after it returns.
InstallResult<ProvisionWorkOutcome>
ProvisionRun::replaceGeneration(const Facts &facts, const QString &installed,
                                const Provision::Action &action)
{
    if (!m_in.embeddedDaemon)
        return ProvisionWorkOutcome::fail(Failure::EmbeddedMissing);
    const QString embedded = *m_in.embeddedDaemon;
    std::optional<QString> untrustedNotice;
    // Only a replacement that the action marks as migrating an untrusted identity gets the notice.
    // It is composed and logged before any change, while the old binary can still be read for its
    // digest, and it returns to the caller in the Provisioned outcome.
    const bool identityUpgraded = action.kind == Provision::Action::Kind::ReplaceWithEmbedded &&
                                  action.migratesUntrustedIdentity;
    if (identityUpgraded) {
        untrustedNotice = Provision::untrustedReplacementNotice(
            installed, Provision::shortDigestHex(installed), embedded,
            Provision::shortDigestHex(embedded));
        qCCritical(lcProvisionWork, "provisionDaemonIfNeeded: %s",
                   qUtf8Printable(*untrustedNotice));
    }
    if (!m_in.resources)
        return ProvisionWorkOutcome::fail(Failure::EmbeddedMissing);
    const QString resources = *m_in.resources;

    // Both services are queried before the replacement, because afterwards the answers would
    // describe the new state. A registered service need not be running: with status 0 and no pid
    // in the output, wasRegistered is true, previousPid is empty and the staged endpoint check
    // passes without a trial.
    const Provision::CommandResult print = m_fx.runLaunchctl({u"print"_s, m_target});
    const bool wasRegistered = print.status == 0;
    const std::optional<qint64> previousPid = Provision::launchdPid(print.output);
    const bool watchdogWasRegistered =
        m_fx.runLaunchctl({u"print"_s, m_watchdogTarget}).status == 0;
    const QString binaryName = QFileInfo(installed).fileName();

    GenerationInstall::ReplaceSteps steps;
    steps.service = serviceSteps();
    steps.stage = [&](const QString &stagedBin) -> InstallResult<void> {
        // The signature is tested first and && stops there on failure, so a staged file is run for
        // its version only after its signature was accepted.
        const auto verify = [this](const QString &path) {
            return Provision::hasTrustedReleaseSignature(path, m_fx.expectedDigest) &&
                   m_fx.runVersion(path).has_value();
        };
        const InstallResult<void> staged =
            Provision::stageDaemonGeneration(embedded, resources, stagedBin, binaryName, verify);
        if (staged)
            phase(u"generation.staged"_s);
        return staged;
    };
    steps.renderPlist = [&]() -> InstallResult<QByteArray> {
        // The embedded binary does the rendering, but it is given the installed path and the real
        // data home, not the staging folder.
        const auto rendered =
            Provision::renderServicePlist(embedded, installed, m_in.home, m_fx.runDaemon);
        if (!rendered) {
            return std::unexpected(InstallError::service(
                u"the daemon at %1 rendered no acceptable service file"_s.arg(rendered.error())));
        }
        // Works on a copy of the environment without the folder override, so an override meant for
        // this process does not choose the log folder that is created here.
        DesktopIsolationCore::Environment environment = m_fx.processFacts.environment;
        environment.remove(QLatin1StringView(ProvisionLog::kFolderVariable));
        const QString logs = ProvisionLog::folder(environment, m_fx.userHome);
        // mkpath answers only true or false, so the error carries a fixed code instead of the
        // system's own.
        if (!QDir().mkpath(logs))
            return std::unexpected(InstallError::posix(EACCES, u"mkdir"_s, logs));
        return *rendered;
    };
    steps.checkStagedEndpoint = [&](const QString &stagedBin) {
        // Without a running daemon there is nothing to keep alive.
        if (!previousPid)
            return true;
        const QString stagedTmux =
            stagedBin + u'/' + QLatin1StringView(Provision::bundledTmuxName);
        // The staged tmux is preferred, as it belongs to the generation being tried. isExecutable
        // is also true for a directory that can be entered, hence the additional file test.
        // Otherwise tmux is looked up for this user.
        const std::optional<QString> tmux =
            QFileInfo(stagedTmux).isExecutable() && fileExists(stagedTmux)
                ? std::optional(stagedTmux)
                : m_fx.resolveTmux(m_fx.userHome, m_in.embeddedTmux);
        // With a daemon running and no tmux to try the new one with, the staged endpoint counts as
        // not ready.
        if (!tmux)
            return false;
        return m_fx.stagedEndpointReady(stagedBin + u'/' + binaryName, *tmux,
                                        kStagedCheckTimeoutSeconds);
    };
    steps.healthy = [&]() {
        return m_fx.healthy(m_target, previousPid, installed, m_in.home,
                            [](const QString &line) { ProvisionLog::appendProvisionLog(line); });
    };
    const InstallResult<void> replaced =
        m_install.replace(wasRegistered, watchdogWasRegistered, steps);
    if (!replaced)
        return std::unexpected(replaced.error());
    phase(u"generation.ready"_s);
    // Whether this was a fresh install comes from the earlier inventory; the disk would show an
    // installed file by now.
    return ProvisionWorkOutcome::provisioned(identityUpgraded, !facts.action.installedExists,
                                             untrustedNotice);
}

// Picks the outcome by the kind of error and by what is left on disk. A notice that the previous
// daemon was kept after a full disk is given only if a daemon file is still in the slot. For
// example, RolledBack caused by ENOSPC gives kDiskFullRolledBack when the file is there, but
// ReplacementFailed when the slot is empty.
ProvisionWorkOutcome ProvisionRun::mapError(const InstallError &error) const
{
    const bool generation = error.domain == InstallError::Domain::Generation;
    // Codes are plain integers that another domain may use too, so the domain has to match before
    // the code means anything.
    const auto is = [&](GenerationInstall::FailureCase failure) {
        return generation && error.code == int(failure);
    };
    const ProvisionWorkOutcome rolledBack = rolledBackOutcome();
    const bool previousRemains = rolledBack.failure == Failure::ReplacementRolledBack;
    if (is(GenerationInstall::FailureCase::RolledBack)) {
        ProvisionLog::appendProvisionLog(u"phase=generation.rolled-back error="_s +
                                         error.description);
        // A rollback wraps its cause, so ENOSPC is looked for in the underlying error; the check
        // at the end of this method looks at the error itself.
        if (error.underlying && error.underlying->isPosix(ENOSPC) && previousRemains)
            return ProvisionWorkOutcome::keptPreviousGeneration(
                QLatin1StringView(kDiskFullRolledBack));
        return rolledBack;
    }
    if (is(GenerationInstall::FailureCase::PreviousServiceKept)) {
        ProvisionLog::appendProvisionLog(
            u"phase=generation.staged-handshake-failed previous-service=kept"_s);
        return ProvisionWorkOutcome::keptPreviousGeneration(QLatin1StringView(kNoAnswer));
    }
    ProvisionLog::appendProvisionLog(u"phase=generation.failed error="_s + error.description);
    if (error.isPosix(ENOSPC) && previousRemains)
        return ProvisionWorkOutcome::keptPreviousGeneration(QLatin1StringView(kDiskFullKept));
    return ProvisionWorkOutcome::fail(Failure::ReplacementFailed);
}

} // namespace

// Sets only the failure and leaves kind at its default, unlike the other factories, which set kind
// and leave failure alone.
ProvisionWorkOutcome ProvisionWorkOutcome::fail(Failure failure)
{
    ProvisionWorkOutcome outcome;
    outcome.failure = failure;
    return outcome;
}

ProvisionWorkOutcome ProvisionWorkOutcome::keptPreviousGeneration(const QString &notice)
{
    ProvisionWorkOutcome outcome;
    outcome.kind = Kind::KeptPreviousGeneration;
    outcome.notice = notice;
    return outcome;
}

ProvisionWorkOutcome
ProvisionWorkOutcome::keepInstalled(bool embeddedIsOlder,
                                    const std::optional<QString> &rollbackPinDigest)
{
    ProvisionWorkOutcome outcome;
    outcome.kind = Kind::KeepInstalled;
    outcome.embeddedIsOlder = embeddedIsOlder;
    outcome.rollbackPinDigest = rollbackPinDigest;
    return outcome;
}

ProvisionWorkOutcome
ProvisionWorkOutcome::provisioned(bool identityUpgraded, bool freshInstall,
                                  const std::optional<QString> &untrustedNotice)
{
    ProvisionWorkOutcome outcome;
    outcome.kind = Kind::Provisioned;
    outcome.identityUpgraded = identityUpgraded;
    outcome.freshInstall = freshInstall;
    outcome.untrustedNotice = untrustedNotice;
    return outcome;
}

// Binds each effect to the real system. Home, digest, uid and process facts are read once here and
// stay fixed for the run, while the functions do their work each time they are called.
ProvisionWorkEffects ProvisionWorkEffects::system()
{
    ProvisionWorkEffects effects;
    effects.userHome = DesktopIsolationCore::platformHomeDirectory();
    effects.expectedDigest = Provision::compiledDaemonDigest();
    effects.developmentBuild = Provision::isDevelopmentBuild();
    effects.uid = ::getuid();
    effects.processFacts = Identity::ProcessFacts::current();
    effects.runLaunchctl = [](const QStringList &arguments) {
        return Provision::runLaunchctlCommand(arguments);
    };
    effects.runDaemon = [](const QString &executable, const QStringList &arguments,
                           const std::optional<QString> &home, bool captureStandardError) {
        return Provision::runDaemonCommand(executable, arguments, home, captureStandardError);
    };
    effects.runVersion = [](const QString &path) { return Provision::runVersionCommand(path); };
    effects.pause = [](std::chrono::milliseconds duration) { Provision::pauseThread(duration); };
    effects.healthy = [](const QString &target, std::optional<qint64> previousPid,
                         const QString &daemonPath, const QString &home,
                         const std::function<void(const QString &)> &diagnose) {
        // The token check goes in as a callback that holds its own copy of home, so it can be
        // asked during the health check and does not depend on the caller's string.
        return Provision::generationServiceIsHealthy(target, previousPid, daemonPath, home,
                                                     diagnose,
                                                     [home] { return daemonTokenKnown(home); });
    };
    effects.resolveTmux = [](const QString &home, const std::optional<QString> &resourceTmux) {
        return TmuxDiscovery::resolveTmuxExecutable(home, resourceTmux);
    };
    effects.stagedEndpointReady = [](const QString &binary, const QString &tmux,
                                     double timeoutSeconds) {
        return DaemonProvisionCore::DaemonReloadGate::stagedEndpointIsReady(binary, tmux,
                                                                           timeoutSeconds);
    };
    return effects;
}

// Every state except Absent counts as known, so a token file that gives some other answer is not
// treated as a missing token.
bool daemonTokenKnown(const QString &home)
{
    return daemonTokenStateFromFile(home) != DaemonTokenState::Absent;
}

ProvisionWorkOutcome performProvisionWork(const ProvisionWorkInputs &inputs,
                                          const ProvisionWorkEffects &effects)
{
    ProvisionRun run(inputs, effects);
    return run.run();
}

// The temporary effects live until the end of the full expression, which covers the whole run that
// refers to them.
ProvisionWorkOutcome performProvisionWork(const ProvisionWorkInputs &inputs)
{
    return performProvisionWork(inputs, ProvisionWorkEffects::system());
}

} // namespace VaskelDesktop
