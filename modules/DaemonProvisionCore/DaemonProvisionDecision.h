#pragma once

#include <QString>

#include <optional>

/// The provisioning decision: whether to install, keep or replace the daemon, and why
/// provisioning cannot go on. Pure functions of facts the caller gathers.
namespace DaemonProvisionCore::DaemonProvision {

/// Why provisioning cannot go on. A plain value the caller publishes, not an error it throws.
enum class Failure {
    EmbeddedMissing,
    EmbeddedUntrusted,
    ReplacementFailed,
    SidecarSyncFailed,
    ReplacementRolledBack,
    LiveReplaceRefused,
    TestHostRefused,
    RedirectedHomeRefused,
};

/// The case name ("embeddedMissing", …).
QString rawValue(Failure failure);
/// The failure named exactly `raw` (letter case counts); nothing for any other text.
std::optional<Failure> failureFromRawValue(const QString &raw);

/// The English sentence that says what went wrong.
QString failureReason(Failure failure);
/// The localization key of the failure page's title.
QString presentationTitleKey(Failure failure);
/// The localization key of the failure page's guidance.
QString presentationGuidanceKey(Failure failure);
/// Whether the failure is shown to the user at all.
bool shouldPresentToUser(Failure failure);
/// True when the remedy is downloading the application again (the daemon inside it is missing or
/// does not verify), rather than restarting the daemon.
bool requiresSignedDownload(Failure failure);

/// What to do with the installed daemon.
struct Action
{
    enum class Kind {
        /// Install the embedded daemon over the installed one.
        ReplaceWithEmbedded,
        /// Provisioning cannot go on; `failure` says why.
        Fail,
        /// Leave the installed daemon as it is.
        KeepInstalled,
        /// Leave an installed daemon that fails the trust check because it is newer.
        KeepNewerUntrusted,
        /// Nothing is installed yet: install the embedded daemon.
        InstallEmbedded,
    };

    Kind kind = Kind::KeepInstalled;
    /// With `ReplaceWithEmbedded`: true exactly when the installed copy failed the trust check.
    bool migratesUntrustedIdentity = false;
    /// With `Fail` only.
    std::optional<Failure> failure;

    static Action replaceWithEmbedded(bool migratesUntrustedIdentity);
    static Action fail(Failure failure);
    static Action keepInstalled();
    static Action keepNewerUntrusted();
    static Action installEmbedded();

    bool operator==(const Action &) const = default;
};

/// The facts the decision reads. With no installed file, `installedIsTrusted`,
/// `embeddedBuildIsOlder`, `rollbackPinActive` and `installedFileIsNewer` are false.
struct ActionFacts
{
    /// A file exists at the install slot.
    bool installedExists = false;
    /// The embedded daemon was located and a file exists there.
    bool embeddedExists = false;
    /// The installed file passes the trust check (without a second check when the embedded file
    /// is trusted and identical).
    bool installedIsTrusted = false;
    /// The embedded file passes the trust check; false when it is missing.
    bool embeddedIsTrusted = false;
    /// `daemonNeedsRefresh`; true when the embedded file is missing.
    bool binariesDiffer = false;
    /// `embeddedBuildIsOlder`, computed only when both files are trusted and differ.
    bool embeddedBuildIsOlder = false;
    /// An active rollback pin names the installed file.
    bool rollbackPinActive = false;
    /// `fileModificationIsNewer`, computed only when the files differ and the embedded one exists.
    bool installedFileIsNewer = false;

    bool operator==(const ActionFacts &) const = default;
};

/// The decision. An installed daemon that fails the trust check is kept for being newer only
/// when `developmentBuild` is true: a modification time is trivially set, so anywhere else
/// keeping it would bypass the check; it is replaced instead.
Action action(const ActionFacts &facts, bool developmentBuild);
/// The decision for this build's channel (`isDevelopmentBuild()`).
Action action(const ActionFacts &facts);

/// How a restart applies a new daemon.
struct RestartPlan
{
    enum class Kind {
        /// Run the restart transaction script at `scriptPath`.
        Transaction,
        /// Nothing runs: install the service.
        InstallService,
        /// The daemon runs and there is no safe way to restart it.
        Refuse,
    };

    Kind kind = Kind::Refuse;
    /// With `Transaction` only.
    QString scriptPath;

    bool operator==(const RestartPlan &) const = default;
};

/// Not running gives `InstallService`; running with a non-empty script path gives `Transaction`
/// with it; running without one gives `Refuse`.
RestartPlan restartPlan(bool daemonRunning, const std::optional<QString> &transactionScriptPath);

} // namespace DaemonProvisionCore::DaemonProvision
