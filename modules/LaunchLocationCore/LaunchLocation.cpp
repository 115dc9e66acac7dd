/*
 * Answers where a copy runs from and which copy should run, by comparing path text and build
 * numbers without touching the disk itself. Folder checks in classify and dmgMountPoint share
 * liesInside, so both agree on what counts as being in the mount. File lookups go through the
 * callback given to updateRelaunchTarget, and unknown inputs travel as absent optionals.
 */
#include "LaunchLocation.h"

using namespace Qt::StringLiterals;

namespace LaunchLocationCore {

namespace {

QString withoutTrailingSlashes(QString path)
{
    // The size check keeps the root folder "/" from becoming an empty string.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

/// Whether `path` lies strictly inside `folder`.
bool liesInside(const QString &path, const std::optional<QString> &folder)
{
    if (!folder || folder->isEmpty())
        return false;
    const QString prefix = withoutTrailingSlashes(*folder);
    // The added slash stops "/home/x/Downloads2" from matching the folder "/home/x/Downloads".
    // Root already ends in one, and "//" would match no ordinary path.
    return path.startsWith(prefix == u"/"_s ? prefix : prefix + u'/');
}

} // namespace

LaunchLocation classify(const QString &bundlePath, const LaunchPlaces &places,
                        const std::optional<QString> &originalBundlePath)
{
    QString path = bundlePath;
    if (path.contains(kTranslocationMarker)) {
        if (!originalBundlePath)
            return LaunchLocation::Installed;
        path = *originalBundlePath;
    }
    // The mount is tested first, so a mount that lies within Downloads still gives OnDMG.
    if (liesInside(path, places.diskImageMount))
        return LaunchLocation::OnDMG;
    if (liesInside(path, places.downloadsDirectory))
        return LaunchLocation::InDownloads;
    return LaunchLocation::Installed;
}

std::optional<QString> dmgMountPoint(const QString &bundlePath, const LaunchPlaces &places)
{
    if (!liesInside(bundlePath, places.diskImageMount))
        return std::nullopt;
    return places.diskImageMount;
}

bool shouldRedirectToCanonicalInstall(const QString &bundlePath, const QString &canonicalPath,
                                      std::optional<qint64> runningBuild,
                                      std::optional<qint64> canonicalBuild)
{
    if (bundlePath == canonicalPath)
        return false;
    // Builds 11 and 12 redirect; 12 and 12 do not, and neither does a pair with an unknown build.
    return runningBuild && canonicalBuild && *runningBuild < *canonicalBuild;
}

std::optional<QString> updateRelaunchTarget(const QString &canonicalPath,
                                            const QStringList &legacyPaths,
                                            const std::function<bool(const QString &)> &fileExists)
{
    if (fileExists(canonicalPath))
        return canonicalPath;
    for (const QString &path : legacyPaths) {
        if (fileExists(path))
            return path;
    }
    return std::nullopt;
}

std::optional<QString> updateRelaunchTarget(const QString &canonicalPath, const QString &legacyPath,
                                            const std::function<bool(const QString &)> &fileExists)
{
    return updateRelaunchTarget(canonicalPath, QStringList{legacyPath}, fileExists);
}

std::optional<QString> downloadsDirectory(const std::optional<QString> &toolOutput,
                                          const QString &homeDirectory)
{
    const QString home = withoutTrailingSlashes(homeDirectory);
    // Trimming removes the line break after the printed path. With home "/home/x", the output
    // "/home/x/\n" becomes "/home/x", equals home and falls through to "/home/x/Downloads".
    const QString answer = toolOutput ? withoutTrailingSlashes(toolOutput->trimmed()) : QString();
    // The tool answers the home folder itself when the account names no Downloads folder.
    if (answer.startsWith(u'/') && answer != home)
        return answer;
    if (home.isEmpty())
        return std::nullopt;
    return home + u"/Downloads"_s;
}

std::optional<QString> diskImageMount(const QString &appImage, const QString &appDir)
{
    if (appImage.isEmpty() || appDir.isEmpty())
        return std::nullopt;
    return appDir;
}

} // namespace LaunchLocationCore
