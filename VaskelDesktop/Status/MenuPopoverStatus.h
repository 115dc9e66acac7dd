#pragma once

#include <DaemonProvisionCore/DaemonProvisionDecision.h>

#include <QString>
#include <QStringList>

#include <optional>

namespace VaskelDesktop {

class StatusPoller;

/// The status panel's one-line verdict on the local system: tone, headline and detail keys,
/// whether it is a problem to act on, whether the banner shows and whether a prerequisite of a
/// running daemon is missing. Recomputed from the poller at each redraw.
struct MenuPopoverStatus
{
    enum class Tone { Healthy, Warning, Error };

    /// The poller's published state the verdict reads, and the panel's two update flags.
    struct Inputs
    {
        bool isRunning = false;
        bool daemonStatusFresh = false;
        bool isPaired = false;
        bool hasTmux = true;
        bool hasAgentBinary = true;
        bool preflightChecked = false;
        std::optional<bool> daemonAccessibilityGranted;
        std::optional<DaemonProvisionCore::DaemonProvision::Failure> daemonProvisionFailure;
        std::optional<QString> daemonUpgradeNotice;
        std::optional<QString> daemonRollbackPinDigest;
        bool daemonIdentityMigrationNeeded = false;
        bool daemonIdentityMigrationDismissed = false;
        QStringList permissionLostOnUpdate;
        bool fdaNeeded = false;
        bool fdaNeededDismissed = false;
        bool hasUpdateAttention = false;
        bool isUpdatePendingRestart = false;

        /// The poller's values now.
        static Inputs of(const StatusPoller &poller, bool hasUpdateAttention,
                         bool isUpdatePendingRestart);
    };

    Tone tone = Tone::Warning;
    QString labelKey;
    std::optional<QString> detailKey;
    bool hasStatusIssue = false;
    bool showsBanner = false;
    bool isPreflightBlocked = false;

    /// The first matching row of the verdict table.
    static MenuPopoverStatus of(const Inputs &inputs);

    /// A permission was lost on update, full disk access is wanted and not dismissed, or the
    /// identity migration waits without accessibility.
    static bool hasPermissionIssue(const Inputs &inputs);
    /// A provisioning failure that blocks: a fresh status, the daemon not running, and a failure
    /// other than a sidecar sync, a test host or a redirected home.
    static bool isProvisioningBlocked(const Inputs &inputs);

    friend bool operator==(const MenuPopoverStatus &, const MenuPopoverStatus &) = default;
};

} // namespace VaskelDesktop
