/*
 * Fills a staged folder with one daemon generation: it clears the names the generation supplies,
 * copies in the executable, syncs the companions, links the aliases and checks the result. The
 * order matters, because copyFile and makeSymlink both refuse a name that is still taken. The
 * first failing step returns its error and nothing is undone, so after an error the folder may be
 * half filled.
 */
#include "GenerationStaging.h"

#include "CompanionFiles.h"
#include "InstallFiles.h"

using namespace Qt::StringLiterals;

namespace DaemonProvisionCore::DaemonProvision {

InstallResult<void> stageDaemonGeneration(const QString &embedded, const QString &resources,
                                          const QString &bin, const QString &binaryName,
                                          const BinaryCheck &verify)
{
    QStringList aliases;
    for (const char *command : cliInstallNames) {
        // The executable's own name is left out, or its link would collide with the file copied in
        // below.
        if (binaryName != QLatin1StringView(command))
            aliases << QString::fromLatin1(command);
    }
    for (const QString &name : QStringList{binaryName} + aliases + companionNames()) {
        const QString path = bin + u'/' + name;
        const InstallResult<InstallFiles::EntryType> type = InstallFiles::entryType(path);
        if (!type)
            return std::unexpected(type.error());
        if (*type == InstallFiles::EntryType::Absent)
            continue;
        if (InstallResult<void> removed = InstallFiles::removeItem(path); !removed)
            return removed;
    }

    const QString executable = bin + u'/' + binaryName;
    if (InstallResult<void> copied = InstallFiles::copyFile(embedded, executable); !copied)
        return copied;
    if (InstallResult<void> mode = InstallFiles::setMode(executable, 0755); !mode)
        return mode;
    const QString tmux = QString::fromLatin1(bundledTmuxName);
    if (InstallResult<bool> synced =
            syncBundledTmux(resources + u'/' + tmux, bin + u'/' + tmux, false);
        !synced)
        return std::unexpected(synced.error());
    if (InstallResult<bool> synced =
            syncBundledDaemonSidecars(resources, bin, DaemonSidecarPairing::MatchesEmbedded);
        !synced)
        return std::unexpected(synced.error());
    for (const QString &alias : aliases) {
        // The link text is the bare file name, so it still resolves after the whole folder is
        // moved.
        if (InstallResult<void> linked = InstallFiles::makeSymlink(binaryName, bin + u'/' + alias);
            !linked)
            return linked;
    }

    if (!generationCompanionsMatch(resources, bin) || !verify(executable))
        return std::unexpected(verificationFailed(executable));
    return {};
}

} // namespace DaemonProvisionCore::DaemonProvision
