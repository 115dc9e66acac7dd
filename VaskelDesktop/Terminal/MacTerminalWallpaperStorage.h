#pragma once

#include <DesktopIsolationCore/Environment.h>

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

/// Where the terminal wallpaper is stored, which depends on the kind of instance: a test host,
/// an instance pointed at a scratch folder, or the installed production copy. Deciding it is
/// also a start-up safety check: any other instance refuses to run, so a stray development copy
/// never writes into the user's real data.
namespace VaskelDesktop::MacTerminalWallpaperStorage {

Q_DECLARE_LOGGING_CATEGORY(lcWallpaperStorage)

/// Names the state folder itself.
inline constexpr auto kStateDirKey = "VASKEL_DESKTOP_STATE_DIR";
/// The title of the refusal alert.
inline constexpr auto kCannotStartSafelyKey =
    "macos.mac_terminal_wallpaper_storage.vaskel_cannot_start_safely";
/// The exit status of a refused instance.
inline constexpr int kBlockedExitStatus = 1;

/// Variables naming a folder that gets "desktop-state" appended, in the order they are tried.
QStringList aliasKeys();

struct Scope
{
    enum class Kind { Isolated, Test, Production };

    Kind kind = Kind::Production;
    QString directory; ///< the storage folder; empty for `Production`, which uses the data home

    friend bool operator==(const Scope &, const Scope &) = default;
};

/// The decision: a scope, or the refusal's message.
struct ScopeResolution
{
    std::optional<Scope> scope; ///< set when allowed
    QString blockedMessage;     ///< set when blocked

    static ScopeResolution allowed(const Scope &scope) { return {scope, {}}; }
    static ScopeResolution blocked(const QString &message) { return {std::nullopt, message}; }
    bool isBlocked() const { return !scope.has_value(); }

    friend bool operator==(const ScopeResolution &, const ScopeResolution &) = default;
};

/// The pure decision; a variable counts only when it is set and not empty. First rule wins: a
/// test host gets a per-process temporary folder, then `kStateDirKey`, then the first alias,
/// then a production instance; anything else is blocked.
ScopeResolution resolve(const DesktopIsolationCore::Environment &environment, bool isRunningTests,
                        qint64 processIdentifier, bool isProductionInstance);

/// The refusal text of a blocked instance.
QString blockedMessage();

/// Whether this process is a test host.
bool isRunningTests();
/// A release build, or one running from the install prefix compiled in.
bool isProductionInstance();

/// The scope of this process. A blocked instance does not return: see `enforce`.
Scope current();

/// The scope of an allowed resolution. A blocked one writes its message as a critical log entry,
/// to standard error and to the terminal diagnostic log, shows the refusal alert (main thread
/// only) and ends the process with `kBlockedExitStatus`.
Scope enforce(const ScopeResolution &resolution);

/// Shows the refusal alert with its title, the message and the one button's text, and returns
/// once it is dismissed.
using BlockedAlertPresenter =
    std::function<void(const QString &title, const QString &message, const QString &button)>;
/// Replaces the alert (tests); an empty function restores the message box.
void setBlockedAlertPresenter(BlockedAlertPresenter presenter);

/// The stored wallpaper, in the scope's folder.
inline constexpr auto kWallpaperFile = "terminal-wallpaper.jpg";
/// The chosen gallery id, UTF-8 without a line break.
inline constexpr auto kGallerySelectionFile = ".wallpaper-gallery-selection";
/// An empty marker made by the first removal.
inline constexpr auto kInitializedFile = ".wallpaper-initialized";
/// The stored picture's longer side at most.
inline constexpr int kMaxStoredPixels = 2560;
/// The JPEG size the save tries to stay under, lowering the quality step by step.
inline constexpr qsizetype kTargetJpegBytes = 2 * 1024 * 1024;

/// The storage folder of `scope`, created when missing: the scope's own folder, or the data
/// home's "desktop-state" for `Production`.
QString directory(const Scope &scope);

/// `image` at most `maxPixelDimension` on its longer side, halves rounded away from zero;
/// unchanged when it is already small enough or empty.
QImage downscaled(const QImage &image, int maxPixelDimension);
/// The JPEG of `image` at quality 85, else 70, 55, 40: the first that fits in
/// `kTargetJpegBytes`, or the last one made; empty when none could be made.
QByteArray encodeWallpaperJpeg(const QImage &image);
/// Writes `image`, downscaled to `kMaxStoredPixels`, as `kWallpaperFile` in one atomic step;
/// false (logged) when it could not.
bool save(const QImage &image, const Scope &scope);
/// Writes `id` to `kGallerySelectionFile`, or deletes the file for none or an empty text.
void writeGallerySelection(const std::optional<QString> &id, const Scope &scope);
/// Makes `kInitializedFile` when it is missing.
void markInitialized(const Scope &scope);
/// Marks the folder initialized, forgets the gallery choice and takes the wallpaper away:
/// deleted in a test or isolated scope; in production moved to the Trash, else renamed to
/// "terminal-wallpaper.bak-<seconds since 1970>.jpg", and deleted only when both fail.
void remove(const Scope &scope);
/// The stored wallpaper of `scope`; null when there is none or it does not decode.
QImage storedImage(const Scope &scope);
/// The stored gallery choice; absent when none.
std::optional<QString> storedGallerySelection(const Scope &scope);

/// Moves a file to the Trash; true when it went.
using TrashMover = std::function<bool(const QString &path)>;
/// Replaces the move to the Trash (tests); an empty function restores `QFile::moveToTrash`.
void setTrashMover(TrashMover mover);

/// One picture shipped with the application.
struct GalleryOption
{
    QString id;           ///< "lake", "canyon" or "forest"
    QString resourceName; ///< the picture's name, without ".jpg", among the resources
    QString nameKey;      ///< the localization key of its name

    friend bool operator==(const GalleryOption &, const GalleryOption &) = default;
};
/// Lake, canyon and forest, in that order.
const QList<GalleryOption> &galleryOptions();
/// The gallery picture `id`; null for another id.
QImage galleryImage(const QString &id);
/// The gallery picture `id` at most max(32, `maxPixelSize`) on its longer side, decoded at
/// that size once per process: later calls get the first size asked for. Null for another id.
QImage galleryThumbnail(const QString &id, int maxPixelSize);
/// `image` at most max(32, `maxPixelSize`) on its longer side, never enlarged; null when
/// `image` is.
QImage thumbnail(const QImage &image, int maxPixelSize);
/// The picture's mean colour as 0.2126 R + 0.7152 G + 0.0722 B of its premultiplied,
/// gamma-encoded channels (transparent counts as black); absent for a null picture.
std::optional<double> averageLuminance(const QImage &image);

} // namespace VaskelDesktop::MacTerminalWallpaperStorage
