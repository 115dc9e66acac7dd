#pragma once

#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// Where the running copy of the console lives, and whether it should hand over to the installed
/// copy. Pure rules over the paths given: nothing is standardised or resolved, and every
/// comparison is exact and case-sensitive. Any thread may call these.
namespace LaunchLocationCore {

enum class LaunchLocation {
    /// Inside the mount of the AppImage this process was started from.
    OnDMG,
    /// In the account's Downloads folder.
    InDownloads,
    /// Anywhere else.
    Installed,
};

/// Marks a copy the system runs from a relocated read-only place.
inline constexpr QLatin1StringView kTranslocationMarker("/AppTranslocation/");

/// The folders the classification looks for, as this account and process have them.
struct LaunchPlaces
{
    /// The account's Downloads folder; absent when it is not known.
    std::optional<QString> downloadsDirectory;
    /// The mount of the AppImage this process runs from; absent outside one.
    std::optional<QString> diskImageMount;

    friend bool operator==(const LaunchPlaces &, const LaunchPlaces &) = default;
};

/// Where the tree at `bundlePath` lies. A relocated copy (its path holds
/// `kTranslocationMarker`) is judged by `originalBundlePath`, and counts as installed when that
/// is absent.
LaunchLocation classify(const QString &bundlePath, const LaunchPlaces &places,
                        const std::optional<QString> &originalBundlePath);

/// The mount to detach after a move from the AppImage: `places.diskImageMount` when
/// `bundlePath` lies inside it, else absent.
std::optional<QString> dmgMountPoint(const QString &bundlePath, const LaunchPlaces &places);

/// Whether a copy at `bundlePath` should hand over to the installed copy at `canonicalPath`:
/// never when the paths are equal, else only when both builds are known and the running one is
/// strictly lower.
bool shouldRedirectToCanonicalInstall(const QString &bundlePath, const QString &canonicalPath,
                                      std::optional<qint64> runningBuild,
                                      std::optional<qint64> canonicalBuild);

/// The tree to relaunch after an update: the first of `canonicalPath`, then `legacyPaths` in
/// order, for which `fileExists` answers true; absent when none does.
std::optional<QString> updateRelaunchTarget(const QString &canonicalPath,
                                            const QStringList &legacyPaths,
                                            const std::function<bool(const QString &)> &fileExists);
std::optional<QString> updateRelaunchTarget(const QString &canonicalPath, const QString &legacyPath,
                                            const std::function<bool(const QString &)> &fileExists);

/// The Downloads folder from what `xdg-user-dir DOWNLOAD` printed (absent when the tool is
/// missing or failed): its answer when that is an absolute path other than the home folder (the
/// tool's answer when the account names no Downloads folder), else `homeDirectory`/Downloads;
/// absent without a home folder.
std::optional<QString> downloadsDirectory(const std::optional<QString> &toolOutput,
                                          const QString &homeDirectory);

/// The AppImage mount from the values of `APPIMAGE` and `APPDIR`: `appDir` when both are set.
std::optional<QString> diskImageMount(const QString &appImage, const QString &appDir);

} // namespace LaunchLocationCore
