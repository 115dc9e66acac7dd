/*
 * Turns facts about the installed and embedded daemons into one action, and turns each failure
 * into its stored name, English reason and localization keys. Nothing here reads the disk or
 * starts a process: callers gather the facts, pass them to `action` and carry out what it returns.
 * The outcome of `action` depends on the order of its checks, since each one relies on the earlier
 * ones having passed.
 */
#include "DaemonProvisionDecision.h"

#include "DaemonProvision.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

constexpr auto kTitleNotRunning = "daemon_provision_failure.title.not_running";
constexpr auto kGuidanceDownload = "daemon_provision_failure.body";
constexpr auto kGuidanceRestart = "daemon_provision_failure.restart.body";
constexpr auto kGuidanceManual = "daemon_provision_failure.restart.manual";

// Both directions of the name conversion read this table. A new `Failure` needs a row here and a
// larger array size; without a row, `rawValue` returns an empty string and the name cannot be read
// back.
constexpr std::array<std::pair<Failure, const char *>, 8> kRawValues{{
    {Failure::EmbeddedMissing, "embeddedMissing"},
    {Failure::EmbeddedUntrusted, "embeddedUntrusted"},
    {Failure::ReplacementFailed, "replacementFailed"},
    {Failure::SidecarSyncFailed, "sidecarSyncFailed"},
    {Failure::ReplacementRolledBack, "replacementRolledBack"},
    {Failure::LiveReplaceRefused, "liveReplaceRefused"},
    {Failure::TestHostRefused, "testHostRefused"},
    {Failure::RedirectedHomeRefused, "redirectedHomeRefused"},
}};

} // namespace

QString rawValue(Failure failure)
{
    for (const auto &[value, raw] : kRawValues) {
        if (value == failure)
            return QString::fromLatin1(raw);
    }
    return {};
}

std::optional<Failure> failureFromRawValue(const QString &raw)
{
    for (const auto &[value, name] : kRawValues) {
        if (raw == QLatin1String(name))
            return value;
    }
    return std::nullopt;
}

// The switch has no default, so a compiler can warn when a new failure lacks a sentence. The empty
// string at the end is left for values outside the enumeration.
QString failureReason(Failure failure)
{
    switch (failure) {
    case Failure::EmbeddedMissing:
        return u"This copy of Nelvar does not contain its signed daemon."_s;
    case Failure::EmbeddedUntrusted:
        return u"The daemon inside this copy of Nelvar failed digest verification."_s;
    case Failure::ReplacementFailed:
        return u"Nelvar could not install or verify its signed daemon."_s;
    case Failure::SidecarSyncFailed:
        return u"Nelvar verified its signed daemon, but could not update its bundled terminal "
               u"support tools."_s;
    case Failure::ReplacementRolledBack:
        return u"Nelvar restored the previous daemon and its support tools after an interrupted "
               u"or unhealthy upgrade."_s;
    case Failure::LiveReplaceRefused:
        return u"Nelvar found its daemon running and could not obtain a safe restart, so it left "
               u"the running daemon in place."_s;
    case Failure::TestHostRefused:
        return u"Provisioning was refused because it ran inside a test host without an isolated "
               u"VASKEL_HOME."_s;
    case Failure::RedirectedHomeRefused:
        return u"Provisioning was refused: this app was launched with an explicit VASKEL_HOME, "
               u"but the running daemon's home is a different directory. Nelvar does not replace "
               u"the daemon of an install it was not pointed at."_s;
    }
    return {};
}

QString presentationTitleKey(Failure failure)
{
    switch (failure) {
    case Failure::ReplacementRolledBack:
        return u"daemon_provision_failure.title.previous_daemon_restored"_s;
    case Failure::LiveReplaceRefused:
        return u"daemon_provision_failure.title.running_daemon_kept"_s;
    default:
        return QString::fromLatin1(kTitleNotRunning);
    }
}

// The manual restart text is the fallback, so it also covers failures that `shouldPresentToUser`
// hides, and any failure added later without a case of its own.
QString presentationGuidanceKey(Failure failure)
{
    if (requiresSignedDownload(failure))
        return QString::fromLatin1(kGuidanceDownload);
    if (failure == Failure::LiveReplaceRefused)
        return QString::fromLatin1(kGuidanceRestart);
    return QString::fromLatin1(kGuidanceManual);
}

// This lists the hidden failures, so a newly added one is shown unless it is excluded here.
bool shouldPresentToUser(Failure failure)
{
    return failure != Failure::SidecarSyncFailed && failure != Failure::TestHostRefused &&
           failure != Failure::RedirectedHomeRefused;
}

bool requiresSignedDownload(Failure failure)
{
    return failure == Failure::EmbeddedMissing || failure == Failure::EmbeddedUntrusted;
}

Action Action::replaceWithEmbedded(bool migratesUntrustedIdentity)
{
    return {Kind::ReplaceWithEmbedded, migratesUntrustedIdentity, std::nullopt};
}

Action Action::fail(Failure failure)
{
    return {Kind::Fail, false, failure};
}

Action Action::keepInstalled()
{
    return {Kind::KeepInstalled, false, std::nullopt};
}

Action Action::keepNewerUntrusted()
{
    return {Kind::KeepNewerUntrusted, false, std::nullopt};
}

Action Action::installEmbedded()
{
    return {Kind::InstallEmbedded, false, std::nullopt};
}

// The embedded daemon is checked first because every install or replacement would use it: if it is
// missing or untrusted, the result is a failure even when a trusted daemon is already installed.
Action action(const ActionFacts &facts, bool developmentBuild)
{
    if (!facts.embeddedExists)
        return Action::fail(Failure::EmbeddedMissing);
    if (!facts.embeddedIsTrusted)
        return Action::fail(Failure::EmbeddedUntrusted);
    if (!facts.installedExists)
        return Action::installEmbedded();
    if (!facts.installedIsTrusted) {
        // An untrusted daemon never sets a downgrade baseline: its build and any pin are ignored.
        if (developmentBuild && facts.binariesDiffer && facts.installedFileIsNewer)
            return Action::keepNewerUntrusted();
        // Outside a development build this is reached for every untrusted installed daemon,
        // however new its file is. The `true` records that the replaced copy had failed the trust
        // check.
        return Action::replaceWithEmbedded(true);
    }
    // From here both daemons are trusted, and any one of these reasons keeps the installed one.
    // With different binaries, no pin and an embedded build that is not older, none applies and
    // the daemon is replaced; with an active pin it stays, even if the embedded build is newer.
    if (facts.rollbackPinActive || !facts.binariesDiffer || facts.embeddedBuildIsOlder)
        return Action::keepInstalled();
    return Action::replaceWithEmbedded(false);
}

Action action(const ActionFacts &facts)
{
    return action(facts, isDevelopmentBuild());
}

RestartPlan restartPlan(bool daemonRunning, const std::optional<QString> &transactionScriptPath)
{
    if (!daemonRunning)
        return {RestartPlan::Kind::InstallService, {}};
    // An empty path counts as no script, so a running daemon is then refused a restart instead of
    // being handed a transaction with nothing to run.
    if (transactionScriptPath && !transactionScriptPath->isEmpty())
        return {RestartPlan::Kind::Transaction, *transactionScriptPath};
    return {RestartPlan::Kind::Refuse, {}};
}

} // namespace DaemonProvisionCore::DaemonProvision
