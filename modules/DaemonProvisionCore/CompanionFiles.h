#pragma once

#include "InstallError.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

/// The files beside the installed daemon in `<home>/bin`: sidecar scripts and tools, the
/// console's tmux copy and the command-name links to the daemon. A file is only ever replaced
/// through a temporary name in its own folder, made 0755 first; foreign files and links are
/// refused, never overwritten. None of these locks anything.
namespace DaemonProvisionCore::DaemonProvision {

/// The sidecars, in the order they are synced.
inline constexpr std::array<const char *, 7> daemonSidecarNames = {"nelvar-sweep-worker.mjs",
                                                                   "nelvar-worktree-gc-worker.mjs",
                                                                   "brivane-sweep-worker.mjs",
                                                                   "brivane-worktree-gc-worker.mjs",
                                                                   "vaskel-sweep-worker.mjs",
                                                                   "vaskel-worktree-gc-worker.mjs",
                                                                   "jq-bundled"};
/// The console's own tmux copy.
inline constexpr auto bundledTmuxName = "tmux-bundled";
/// Sidecars without which a bundle never matches an installed generation.
inline constexpr std::array<const char *, 2> requiredSidecarNames = {
    "nelvar-sweep-worker.mjs", "nelvar-worktree-gc-worker.mjs"};
/// The command names; the daemon carries one, the others link to it.
inline constexpr std::array<const char *, 4> cliInstallNames = {"ostra", "nelvar", "brivane",
                                                                "vaskel"};
/// The error codes of `InstallError::Domain::CliAlias`.
inline constexpr int kCliAliasUnrelatedSymlink = 1;
inline constexpr int kCliAliasForeignFile = 2;

/// "tmux-bundled" followed by the sidecars.
QStringList companionNames();

enum class DaemonSidecarPairing {
    MatchesEmbedded,    ///< the installed daemon is the embedded build; its sidecars follow it
    DifferentInstalled, ///< a different daemon was kept; its sidecars are left alone
};

/// The companions of `bin` copied aside.
struct CompanionSnapshot
{
    QString directory;
    /// Companion names that existed in `bin` when the snapshot was taken.
    QSet<QString> existingNames;

    bool operator==(const CompanionSnapshot &) const = default;
};

/// The daemon executable of a data home (the install slot), or why there is none usable.
using InstallSlotResolver = std::function<InstallResult<QString>(const QString &home)>;

/// Brings the helper at `installedPath` in line with `embeddedPath` (a link there is followed);
/// true when a new copy was written. With `preserveInstalled`, an installed copy is replaced
/// only by a strictly newer embedded one. A missing embedded file writes nothing.
[[nodiscard]] InstallResult<bool>
syncBundledTmux(const QString &embeddedPath, const QString &installedPath, bool preserveInstalled);

/// Syncs the seven sidecars from `embeddedResources` into `installedBinDir`, stopping at the
/// first failure; true when any was rewritten. Does nothing for `DifferentInstalled` or without
/// a resources folder.
[[nodiscard]] InstallResult<bool>
syncBundledDaemonSidecars(const std::optional<QString> &embeddedResources,
                          const QString &installedBinDir, DaemonSidecarPairing pairing);

/// Makes every other command name in `installedBinDir` a relative link to the daemon
/// executable that `resolveSlot` names for the folder's parent. Links to another command name
/// are redone and copies of the daemon become links; anything else is refused, untouched:
/// code 1 "refused to replace <alias>: unrelated symlink to <destination>", code 2 "refused to
/// replace <alias>: not this daemon's binary". A slot without a file is
/// `DaemonInstallSlot::Refusal::MissingServiceProgram`.
[[nodiscard]] InstallResult<void> syncCliAlias(const QString &installedBinDir,
                                               const InstallSlotResolver &resolveSlot);
/// `syncCliAlias` with the slot that `DaemonInstallSlot::path` finds on disk, with no service
/// file and the label "dev.nelvar.daemon".
[[nodiscard]] InstallResult<void> syncCliAlias(const QString &installedBinDir);

/// True when every companion in `bin` equals its copy in `resources`: a name missing from
/// the bundle must be missing from `bin` too (a required sidecar may not be missing), and an
/// installed companion must be a regular file, not a link.
bool generationCompanionsMatch(const QString &resources, const QString &bin);

/// Copies the companions that exist in `installedBinDir` into a new folder
/// "<bin>/.brivane-companions-<UUID>". A failed snapshot leaves no folder behind.
[[nodiscard]] InstallResult<CompanionSnapshot>
snapshotDaemonCompanions(const QString &installedBinDir);

/// Puts the snapshot back: every companion is removed and those of the snapshot copied in, so
/// a companion that did not exist at snapshot time ends up absent.
[[nodiscard]] InstallResult<void> restoreDaemonCompanions(const CompanionSnapshot &snapshot,
                                                          const QString &installedBinDir);

/// Deletes the snapshot folder; failures are ignored.
void discardDaemonCompanionSnapshot(const CompanionSnapshot &snapshot);

} // namespace DaemonProvisionCore::DaemonProvision
