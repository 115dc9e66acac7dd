/*
 * Keeps the helper files and command links beside the installed daemon in step with a bundle,
 * reporting failures as InstallResult errors. Helpers go through syncBundledTmux, which copies to
 * a temporary name, sets the mode and lets putInPlace move the copy in; the sidecar sync calls it
 * once per name. Command links are handled separately: a resolver names the daemon, and each other
 * command name is linked to it or refused. The matching, snapshot and restore functions share the
 * list from companionNames, so a snapshot is taken before files change and later either restored
 * or discarded.
 */
#include "CompanionFiles.h"

#include "DaemonInstallSlot.h"
#include "InstallFiles.h"

#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

namespace {

using InstallFiles::EntryType;

QString inFolder(const QString &folder, const QString &name)
{
    return folder + u'/' + name;
}

/// Moves the prepared temporary copy to `installedPath`.
InstallResult<bool> putInPlace(const QString &temporary, const QString &installedPath,
                               const QString &embeddedPath)
{
    // The result is true when the temporary copy was moved in and false when an equal file was
    // already there. The caller removes whatever is left under the temporary name.
    const InstallResult<EntryType> installed = InstallFiles::entryType(installedPath);
    if (!installed)
        return std::unexpected(installed.error());
    if (*installed == EntryType::Absent) {
        // The no-replace rename keeps a file that appeared after the type check from being
        // overwritten.
        if (InstallResult<void> moved = InstallFiles::renameNoReplace(temporary, installedPath);
            !moved) {
            // Another writer may have installed the same file meanwhile.
            if (InstallFiles::sameContents(installedPath, embeddedPath))
                return false;
            return std::unexpected(moved.error());
        }
        return true;
    }
    // A link is removed first so that the new file takes the link's own place and the file it
    // pointed to stays as it is.
    if (*installed == EntryType::Link) {
        if (InstallResult<void> removed = InstallFiles::removeItem(installedPath); !removed)
            return std::unexpected(removed.error());
        if (InstallResult<void> moved = InstallFiles::renameNoReplace(temporary, installedPath);
            !moved)
            return std::unexpected(moved.error());
        return true;
    }
    if (InstallResult<void> replaced = InstallFiles::renameReplacing(temporary, installedPath);
        !replaced)
        return std::unexpected(replaced.error());
    return true;
}

bool isCommandName(const QString &name)
{
    // Only a bare name matches: "nelvar" counts, while "/usr/bin/nelvar" does not and is therefore
    // treated as an unrelated destination.
    return std::any_of(cliInstallNames.begin(), cliInstallNames.end(),
                       [&](const char *command) { return name == QLatin1StringView(command); });
}

InstallResult<void> relink(const QString &aliasPath, const QString &target)
{
    // A symlink cannot be created over an existing name, so the old entry has to go first.
    if (InstallResult<void> removed = InstallFiles::removeItem(aliasPath); !removed)
        return removed;
    return InstallFiles::makeSymlink(target, aliasPath);
}

InstallError aliasRefusal(int code, const QString &aliasPath, const QString &reason)
{
    return {InstallError::Domain::CliAlias, code,
            u"refused to replace "_s + aliasPath + u": "_s + reason, aliasPath, nullptr};
}

InstallResult<void> syncOneAlias(const QString &aliasPath, const QString &target,
                                 const QString &daemonPath)
{
    // Links are handled before the type check, because a link must be judged by the text it holds
    // and not by the file it leads to.
    if (const std::optional<QString> destination = InstallFiles::readLink(aliasPath)) {
        if (*destination == target)
            return {};
        // A link to another command name is left from a time when the daemon carried that name, or
        // from a chain of aliases, so it may be redirected.
        if (isCommandName(*destination))
            return relink(aliasPath, target);
        return std::unexpected(aliasRefusal(kCliAliasUnrelatedSymlink, aliasPath,
                                            u"unrelated symlink to "_s + *destination));
    }
    const InstallResult<EntryType> type = InstallFiles::entryType(aliasPath);
    if (!type)
        return std::unexpected(type.error());
    if (*type == EntryType::Absent)
        return InstallFiles::makeSymlink(target, aliasPath);
    // A regular file is given up only when its bytes equal the daemon's, so turning it into a link
    // loses no content.
    if (*type == EntryType::File && InstallFiles::sameContents(aliasPath, daemonPath))
        return relink(aliasPath, target);
    return std::unexpected(
        aliasRefusal(kCliAliasForeignFile, aliasPath, u"not this daemon's binary"_s));
}

InstallError installSlotError(DaemonInstallSlot::Refusal refusal, const QString &path)
{
    QString description;
    switch (refusal) {
    case DaemonInstallSlot::Refusal::UnsafeLayout:
        description = u"The daemon executables in "_s + path + u" do not form one install slot"_s;
        break;
    case DaemonInstallSlot::Refusal::WrongServiceTarget:
        description = u"The daemon service does not run the daemon in "_s + path;
        break;
    case DaemonInstallSlot::Refusal::MissingServiceProgram:
        description = u"The daemon executable is missing at "_s + path;
        break;
    }
    // The refusal's numeric value becomes the error code, so reordering that enum changes the
    // codes callers see.
    return {InstallError::Domain::InstallSlot, int(refusal), description, path, nullptr};
}

} // namespace

// The matching, snapshot and restore functions all walk this list; a name added to the sidecars is
// covered by them without further changes.
QStringList companionNames()
{
    QStringList names{QString::fromLatin1(bundledTmuxName)};
    for (const char *name : daemonSidecarNames)
        names << QString::fromLatin1(name);
    return names;
}

InstallResult<bool> syncBundledTmux(const QString &embeddedPath, const QString &installedPath,
                                    bool preserveInstalled)
{
    const EntryType embedded = InstallFiles::entryTypeOrAbsent(embeddedPath);
    // An absent source is not an error, and an installed copy is left where it is.
    if (embedded == EntryType::Absent)
        return false;
    if (preserveInstalled && InstallFiles::entryExists(installedPath)) {
        const std::optional<qint64> embeddedTime = InstallFiles::modificationTime(embeddedPath);
        const std::optional<qint64> installedTime = InstallFiles::modificationTime(installedPath);
        // Equal times keep the installed copy, as does a time that cannot be read. With embedded
        // 200 and installed 100 the sync goes on; with 100 and 100 it stops here.
        if (!embeddedTime || !installedTime || *embeddedTime <= *installedTime)
            return false;
    }
    QString source = embeddedPath;
    if (embedded == EntryType::Link) {
        // Copies the file behind the link instead of the link itself. canonicalFilePath is empty
        // for a dangling link, and then the original path is kept so that the later steps work on
        // it.
        const QString resolved = QFileInfo(embeddedPath).canonicalFilePath();
        if (!resolved.isEmpty())
            source = resolved;
    }
    // Only a regular file counts as up to date; a link with the same contents still gets replaced
    // by a real copy.
    if (InstallFiles::entryTypeOrAbsent(installedPath) == EntryType::File &&
        InstallFiles::sameContents(installedPath, source))
        return false;

    if (InstallResult<void> made = InstallFiles::makePath(QFileInfo(installedPath).absolutePath());
        !made)
        return std::unexpected(made.error());
    static_cast<void>(InstallFiles::removeItem(installedPath + u".install-tmp"_s));
    // The temporary name is derived from the installed path, which keeps both in one folder and
    // lets a rename finish the job.
    const QString temporary = InstallFiles::temporaryName(installedPath, u".install-"_s);
    if (InstallResult<void> copied = InstallFiles::copyFile(source, temporary); !copied)
        return std::unexpected(copied.error());
    // The mode is set before the move so that the helper is executable from the moment it appears
    // under its final name.
    if (InstallResult<void> mode = InstallFiles::setMode(temporary, 0755); !mode) {
        static_cast<void>(InstallFiles::removeItem(temporary));
        return std::unexpected(mode.error());
    }
    const InstallResult<bool> placed = putInPlace(temporary, installedPath, source);
    // After a successful move nothing is left under this name; the removal matters when putInPlace
    // failed or found an equal file already installed.
    static_cast<void>(InstallFiles::removeItem(temporary));
    return placed;
}

InstallResult<bool> syncBundledDaemonSidecars(const std::optional<QString> &embeddedResources,
                                              const QString &installedBinDir,
                                              DaemonSidecarPairing pairing)
{
    if (pairing == DaemonSidecarPairing::DifferentInstalled || !embeddedResources)
        return false;
    bool wrote = false;
    for (const char *name : daemonSidecarNames) {
        const QString file = QString::fromLatin1(name);
        // Passing false means that differing contents alone trigger a copy, even when the
        // installed sidecar has the later time.
        const InstallResult<bool> synced = syncBundledTmux(inFolder(*embeddedResources, file),
                                                           inFolder(installedBinDir, file), false);
        // Sidecars written before the failure stay in place, and the error hides that some were
        // already updated.
        if (!synced)
            return synced;
        wrote = wrote || *synced;
    }
    return wrote;
}

InstallResult<void> syncCliAlias(const QString &installedBinDir,
                                 const InstallSlotResolver &resolveSlot)
{
    // The resolver expects the data home, which is the parent of the bin folder: "/h/bin" gives
    // "/h".
    const InstallResult<QString> daemonPath =
        resolveSlot(QFileInfo(installedBinDir).absolutePath());
    if (!daemonPath)
        return std::unexpected(daemonPath.error());
    if (!QFileInfo::exists(*daemonPath)) {
        return std::unexpected(
            installSlotError(DaemonInstallSlot::Refusal::MissingServiceProgram, *daemonPath));
    }
    // The bare file name makes the links relative, so they still work when the whole folder is
    // moved.
    const QString target = QFileInfo(*daemonPath).fileName();
    for (const char *command : cliInstallNames) {
        const QString name = QString::fromLatin1(command);
        // Skipping the daemon's own name prevents it from being treated as an alias of itself. If
        // the target is "ostra", the links made are "nelvar", "brivane" and "vaskel".
        if (name == target)
            continue;
        if (InstallResult<void> synced =
                syncOneAlias(inFolder(installedBinDir, name), target, *daemonPath);
            !synced)
            return synced;
    }
    return {};
}

InstallResult<void> syncCliAlias(const QString &installedBinDir)
{
    return syncCliAlias(installedBinDir, [&](const QString &home) -> InstallResult<QString> {
        const auto slot = DaemonInstallSlot::path(home, std::nullopt, u"dev.nelvar.daemon"_s);
        if (slot)
            return *slot;
        // The slot error holds either a refusal or a system error code; each is turned into an
        // InstallError so that callers handle one type.
        if (const auto *refusal = std::get_if<DaemonInstallSlot::Refusal>(&slot.error()))
            return std::unexpected(installSlotError(*refusal, installedBinDir));
        return std::unexpected(InstallError::posix(std::get<std::error_code>(slot.error()).value(),
                                                   u"read"_s, installedBinDir));
    });
}

bool generationCompanionsMatch(const QString &resources, const QString &bin)
{
    for (const QString &name : companionNames()) {
        const QString bundled = inFolder(resources, name);
        const QString installed = inFolder(bin, name);
        if (!InstallFiles::entryExists(bundled)) {
            const bool required =
                std::any_of(requiredSidecarNames.begin(), requiredSidecarNames.end(),
                            [&](const char *r) { return name == QLatin1StringView(r); });
            // An optional name missing from the bundle still fails the match if it is installed,
            // because that file would belong to another generation.
            if (required || InstallFiles::entryExists(installed))
                return false;
            continue;
        }
        if (InstallFiles::entryTypeOrAbsent(installed) != EntryType::File ||
            !InstallFiles::sameContents(bundled, installed))
            return false;
    }
    return true;
}

InstallResult<CompanionSnapshot> snapshotDaemonCompanions(const QString &installedBinDir)
{
    // The fresh UUID gives each snapshot its own folder, inside bin itself.
    CompanionSnapshot snapshot{
        inFolder(installedBinDir, u".brivane-companions-"_s + InstallFiles::newUuid()), {}};
    if (InstallResult<void> made = InstallFiles::makeDirectory(snapshot.directory); !made)
        return std::unexpected(made.error());
    for (const QString &name : companionNames()) {
        const QString path = inFolder(installedBinDir, name);
        if (!InstallFiles::entryExists(path))
            continue;
        if (InstallResult<void> copied =
                InstallFiles::copyItem(path, inFolder(snapshot.directory, name));
            !copied) {
            discardDaemonCompanionSnapshot(snapshot);
            return std::unexpected(copied.error());
        }
        // The name is recorded only after its copy succeeded, so restore can rely on a copy for
        // each recorded name.
        snapshot.existingNames.insert(name);
    }
    return snapshot;
}

InstallResult<void> restoreDaemonCompanions(const CompanionSnapshot &snapshot,
                                            const QString &installedBinDir)
{
    // Walks the full list and not just the snapshot's names, so companions added since the
    // snapshot are removed too. The first failure ends the walk, leaving later names as they were;
    // the snapshot folder is not deleted here.
    for (const QString &name : companionNames()) {
        const QString path = inFolder(installedBinDir, name);
        if (InstallFiles::entryExists(path)) {
            if (InstallResult<void> removed = InstallFiles::removeItem(path); !removed)
                return removed;
        }
        if (snapshot.existingNames.contains(name)) {
            if (InstallResult<void> copied =
                    InstallFiles::copyItem(inFolder(snapshot.directory, name), path);
                !copied)
                return copied;
        }
    }
    return {};
}

void discardDaemonCompanionSnapshot(const CompanionSnapshot &snapshot)
{
    static_cast<void>(InstallFiles::removeItem(snapshot.directory));
}

} // namespace DaemonProvisionCore::DaemonProvision
