#pragma once

#include "Terminal/MacTerminalWallpaperStorage.h"

#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace DesktopIsolationCore {
class Defaults;
}

namespace VaskelDesktop {

class DesignPreferences;

/// The picture shown behind the terminal canvas and the glass surfaces: one the user picked, a
/// gallery picture, or none; its measured luminance; the chosen gallery id. The disk work runs
/// on one storage thread, in the order it was asked for; results that arrive after a later
/// change are dropped. Main thread only.
class MacTerminalWallpaperSettings : public QObject
{
    Q_OBJECT

public:
    class BlurCache;

    /// The process-wide settings on the instance's defaults and the current storage scope,
    /// created on first use; creating them starts loading the stored wallpaper.
    static MacTerminalWallpaperSettings &shared();

    /// Settings on `scope`; "appearanceGlassEnabled" is read and written through `preferences`,
    /// whose store is `defaults`. With `synchronousStorage` (test hosts) saves, removals and the
    /// luminance of a picked picture run on the caller; a gallery choice and the start-up load
    /// always use the storage thread.
    MacTerminalWallpaperSettings(MacTerminalWallpaperStorage::Scope scope,
                                 DesignPreferences &preferences,
                                 std::shared_ptr<DesktopIsolationCore::Defaults> defaults,
                                 bool synchronousStorage, QObject *parent = nullptr);
    ~MacTerminalWallpaperSettings() override;

    /// The chosen picture; null when none.
    QImage image() const { return m_image; }
    /// Mean luminance of the picture, 0…1; absent while unknown or without one.
    std::optional<double> luminance() const { return m_luminance; }
    /// "lake", "canyon" or "forest"; absent for a picked picture or none.
    std::optional<QString> selectedGalleryId() const { return m_selectedGalleryId; }
    /// Counts the user's changes.
    int revision() const { return m_revision; }
    /// True when "appearanceGlassEnabled" is on and a picture is set.
    bool glassWallpaperActive() const;

    /// Reads the stored picture and gallery choice on the storage thread and applies them unless
    /// the user changed the wallpaper meanwhile; a stored picture turns glass on the first time.
    void loadStoredWallpaper();
    /// The user picked `image`: glass on, stored (gallery choice forgotten), shown at once; its
    /// luminance follows while it is still the picture shown.
    void setCustomImage(const QImage &image);
    /// The user picked gallery picture `id`: glass on; once loaded it is shown and stored,
    /// unless a later change came first. An unknown id changes nothing else.
    void selectGallery(const QString &id);
    /// The user removed the wallpaper; the glass choice is kept.
    void removeWallpaper();
    /// Sets or (with a null image) clears the picture and measures its luminance at once,
    /// without storing anything; counts as a change.
    void setImage(const QImage &image);
    /// Waits for the storage thread's queued work (tests).
    void waitForStorage();
    /// Drops `cache`'s renditions whenever another picture replaces the one shown.
    void purgeOnNewPicture(BlurCache &cache);

    /// The mean luminance of `image`; 0 for a null one.
    static double measuredLuminance(const QImage &image);

signals:
    /// The picture, its luminance or the gallery choice changed.
    void changed();
    /// The picture was replaced by a different one (or none): renditions of the old one are
    /// stale.
    void imageReplaced();

private:
    /// Sets the picture; a different picture (not a copy of the same one) emits `imageReplaced`.
    void assignImage(const QImage &image);
    void turnGlassOn();
    /// Runs `work` on the storage thread, or at once when storage is synchronous and `mayRunNow`.
    void onStorage(std::function<void()> work, bool mayRunNow);

    const MacTerminalWallpaperStorage::Scope m_scope;
    DesignPreferences &m_preferences;
    const std::shared_ptr<DesktopIsolationCore::Defaults> m_defaults;
    const bool m_synchronousStorage;
    QThreadPool m_storage;
    QImage m_image;
    std::optional<double> m_luminance;
    std::optional<QString> m_selectedGalleryId;
    int m_revision = 0;
};

} // namespace VaskelDesktop
