/*
 * Turns the poller's state into the status panel's verdict. `Inputs::of` copies the values into a
 * plain struct, and `MenuPopoverStatus::of` tests its cases in a fixed order and returns at the
 * first that holds. Moving a test therefore changes which message wins when several problems exist
 * at once. The predicates read only the struct, so a verdict can be worked out without a poller.
 */
#include "Status/MenuPopoverStatus.h"

#include "Status/DaemonGrantFiles.h"
#include "Status/StatusPoller.h"
#include "Status/TmuxPreflight.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

MenuPopoverStatus::Inputs MenuPopoverStatus::Inputs::of(const StatusPoller &poller,
                                                        bool hasUpdateAttention,
                                                        bool isUpdatePendingRestart)
{
    Inputs inputs;
    inputs.isRunning = poller.isRunning();
    inputs.daemonStatusFresh = poller.daemonStatusFresh();
    inputs.isPaired = poller.isPaired();
    // Without a preflight the defaults stay: both tools count as present and the check as not
    // done, so nothing is reported missing.
    if (const TmuxPreflight *preflight = poller.preflight()) {
        inputs.hasTmux = preflight->hasTmux();
        inputs.hasAgentBinary = preflight->hasAgentBinary();
        inputs.preflightChecked = preflight->preflightChecked();
    }
    switch (poller.daemonAccessibilityGranted()) {
    case DaemonGrant::Granted:
    case DaemonGrant::NotApplicable: // nothing to grant on this platform
        inputs.daemonAccessibilityGranted = true;
        break;
    case DaemonGrant::Denied:
        inputs.daemonAccessibilityGranted = false;
        break;
    // Leaves the optional empty, which keeps "not known" apart from "denied".
    case DaemonGrant::Unknown:
        break;
    }
    inputs.daemonProvisionFailure = poller.daemonProvisionFailure();
    inputs.daemonUpgradeNotice = poller.daemonUpgradeNotice();
    inputs.daemonRollbackPinDigest = poller.daemonRollbackPinDigest();
    inputs.daemonIdentityMigrationNeeded = poller.daemonIdentityMigrationNeeded();
    inputs.daemonIdentityMigrationDismissed = poller.daemonIdentityMigrationDismissed();
    inputs.permissionLostOnUpdate = poller.permissionLostOnUpdate();
    inputs.fdaNeeded = poller.hasFdaNeeded();
    inputs.fdaNeededDismissed = poller.fdaNeededDismissed();
    inputs.hasUpdateAttention = hasUpdateAttention;
    inputs.isUpdatePendingRestart = isUpdatePendingRestart;
    return inputs;
}

// An empty accessibility value differs from `true`, so unknown counts like denied for the
// migration. Permissions lost on update have no dismissed flag and count as long as the list has
// entries.
bool MenuPopoverStatus::hasPermissionIssue(const Inputs &inputs)
{
    return !inputs.permissionLostOnUpdate.isEmpty() ||
           (inputs.fdaNeeded && !inputs.fdaNeededDismissed) ||
           (inputs.daemonIdentityMigrationNeeded && inputs.daemonAccessibilityGranted != true &&
            !inputs.daemonIdentityMigrationDismissed);
}

bool MenuPopoverStatus::isProvisioningBlocked(const Inputs &inputs)
{
    using DaemonProvisionCore::DaemonProvision::Failure;
    // A failure counts only with a fresh status and a stopped daemon; once the daemon runs, a
    // recorded failure no longer blocks. The check also makes the dereference below valid.
    if (!inputs.daemonProvisionFailure || !inputs.daemonStatusFresh || inputs.isRunning)
        return false;
    const Failure failure = *inputs.daemonProvisionFailure;
    return failure != Failure::SidecarSyncFailed && failure != Failure::TestHostRefused &&
           failure != Failure::RedirectedHomeRefused;
}

MenuPopoverStatus MenuPopoverStatus::of(const Inputs &inputs)
{
    // Missing tools matter only once the check has run and the daemon is up.
    const bool preflightBlocked =
        inputs.isRunning && inputs.preflightChecked && (!inputs.hasTmux || !inputs.hasAgentBinary);
    // Used by the healthy verdict alone, as the others fix the banner themselves. The two
    // optionals count by presence, even if the text inside is empty.
    const bool bannerWanted = inputs.daemonUpgradeNotice || inputs.daemonRollbackPinDigest ||
                              inputs.hasUpdateAttention || inputs.isUpdatePendingRestart;

    // Comes first because the values below may be out of date; even a permission issue waits for a
    // fresh status.
    if (!inputs.daemonStatusFresh)
        return {Tone::Warning, u"checking\u2026"_s, std::nullopt, false, false, false};
    if (hasPermissionIssue(inputs)) {
        // The migration title is the starting value, since it is the one cause left when the two
        // tests below fail. With both disk access wanted and a permission lost, disk access is
        // named.
        QString detail = u"daemon_identity_migration.title"_s;
        if (inputs.fdaNeeded && !inputs.fdaNeededDismissed)
            detail = u"macos.menu.fda_detail"_s;
        else if (!inputs.permissionLostOnUpdate.isEmpty())
            detail = u"macos.menu.permission_reset"_s;
        return {Tone::Error,     u"macos.menu.permission_missing"_s, detail, true, true,
                preflightBlocked};
    }
    // Tested before pairing, so an unpaired machine with a blocking failure reads as stopped and
    // not as unpaired.
    if (isProvisioningBlocked(inputs))
        return {Tone::Error,
                u"macos.menu.daemon_stopped"_s,
                u"macos.menu.provision_detail"_s,
                true,
                true,
                preflightBlocked};
    // An unpaired machine gets this verdict whether or not the daemon runs, and missing tools are
    // not flagged yet.
    if (!inputs.isPaired)
        return {Tone::Warning, u"macos.menu.not_paired"_s, u"macos.menu.pair_detail"_s, true, true,
                false};
    if (!inputs.isRunning)
        return {
            Tone::Error, u"macos.menu.daemon_stopped"_s, u"macos.menu.stopped_detail"_s, true, true,
            false};
    // With both tools missing, tmux is named first; the agent shows once tmux is there.
    if (preflightBlocked && !inputs.hasTmux)
        return {Tone::Warning,
                u"status.label.paired_no_tmux"_s,
                u"macos.menu.no_tmux_detail"_s,
                true,
                true,
                true};
    if (preflightBlocked)
        return {Tone::Warning,
                u"status.label.paired_no_agent"_s,
                u"macos.menu.no_agent_detail"_s,
                true,
                true,
                true};
    // Reached with a fresh status, paired and running. A preflight not yet done also lands here,
    // so missing tools can still turn a healthy verdict into a warning later.
    return {Tone::Healthy, u"status.connected"_s, std::nullopt, false, bannerWanted, false};
}

} // namespace VaskelDesktop
