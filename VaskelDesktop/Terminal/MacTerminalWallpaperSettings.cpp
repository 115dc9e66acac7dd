/*
 * Holds the current wallpaper with its luminance and gallery choice, and keeps them in step with
 * storage. File work and most measuring run on one storage thread; results return as queued calls
 * on the application's thread, where the fields are changed. Each wallpaper change raises
 * `m_revision`, and a stored or gallery picture that arrives after a later change is discarded.
 * `assignImage` reports a new picture through `imageReplaced`, and the caller emits `changed` once
 * its other fields are set.
 */
#include "Terminal/MacTerminalWallpaperSettings.h"

#include "Terminal/MacTerminalWallpaperBlurRenditions.h"

#include "GlassChrome/DesignPreferences.h"
#include "SharedUI/ThemeManager.h"

#include <DesktopIsolationCore/Defaults.h>
#include <DesktopIsolationCore/DesktopIsolationDefaults.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>


using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace Storage = MacTerminalWallpaperStorage;

MacTerminalWallpaperSettings::MacTerminalWallpaperSettings(
    Storage::Scope scope, DesignPreferences &preferences,
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults, bool synchronousStorage,
    QObject *parent)
    : QObject(parent), m_scope(std::move(scope)), m_preferences(preferences),
      m_defaults(std::move(defaults)), m_synchronousStorage(synchronousStorage)
{
    // One thread keeps saves, removals and selection writes in the order they were asked for.
    m_storage.setMaxThreadCount(1);
    m_storage.setObjectName(u"wallpaper-storage"_s);
}

MacTerminalWallpaperSettings::~MacTerminalWallpaperSettings()
{
    // Lets queued saves and removals finish before the members are destroyed.
    m_storage.waitForDone();
}

MacTerminalWallpaperSettings &MacTerminalWallpaperSettings::shared()
{
    static auto *const settings = [] {
        auto *made = new MacTerminalWallpaperSettings(
            Storage::current(), DesignPreferences::shared(),
            DesktopIsolationCore::DesktopIsolation::defaults(), Storage::isRunningTests());
        // Connected before loading, so the arrival of the stored picture purges the blur cache as
        // well.
        made->purgeOnNewPicture(BlurCache::shared());
        made->loadStoredWallpaper();
        return made;
    }();
    return *settings;
}

void MacTerminalWallpaperSettings::purgeOnNewPicture(BlurCache &cache)
{
    connect(this, &MacTerminalWallpaperSettings::imageReplaced, &cache, &BlurCache::purge);
}

bool MacTerminalWallpaperSettings::glassWallpaperActive() const
{
    return m_preferences.glassEnabled() && !m_image.isNull();
}

void MacTerminalWallpaperSettings::onStorage(std::function<void()> work, bool mayRunNow)
{
    // In synchronous mode, permitted work is complete when the call returns. Loading and gallery
    // picks bypass this function and use the thread in either mode.
    if (mayRunNow && m_synchronousStorage)
        work();
    else
        m_storage.start(std::move(work));
}

void MacTerminalWallpaperSettings::loadStoredWallpaper()
{
    const QPointer self(this);
    const Storage::Scope scope = m_scope;
    m_storage.start([self, scope] {
        const QImage image = Storage::storedImage(scope);
        const std::optional<double> luminance = Storage::averageLuminance(image);
        const std::optional<QString> gallery = Storage::storedGallerySelection(scope);
        // Posted to the application object, not to these settings, which may be gone by then;
        // `self` is checked only once the call runs there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, image, luminance, gallery] {
                if (!self || self->m_revision != 0)
                    return; // the user changed the wallpaper meanwhile
                // Done before the picture is assigned, so the glass default is registered by the
                // time listeners hear of the wallpaper.
                if (!image.isNull())
                    ThemeManager::registerGlassDefault(true, *self->m_defaults);
                self->assignImage(image);
                self->m_luminance = luminance;
                self->m_selectedGalleryId = gallery;
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

void MacTerminalWallpaperSettings::setCustomImage(const QImage &image)
{
    turnGlassOn();
    ++m_revision;
    const Storage::Scope scope = m_scope;
    // The save is queued ahead of the measurement below, and both work on their own copy of the
    // picture.
    onStorage(
        [image, scope] {
            Storage::save(image, scope);
            Storage::writeGallerySelection(std::nullopt, scope);
        },
        true);
    assignImage(image);
    m_selectedGalleryId.reset();
    if (m_synchronousStorage) {
        m_luminance = Storage::averageLuminance(image);
    } else {
        const QPointer self(this);
        const qint64 key = image.cacheKey();
        // Behind the save on the same thread; applied only while this picture is shown.
        m_storage.start([self, image, key] {
            const std::optional<double> luminance = Storage::averageLuminance(image);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [self, key, luminance] {
                    // Compares the picture and not the revision, so the value still applies if the
                    // same picture was set again in between.
                    if (!self || self->m_image.cacheKey() != key)
                        return;
                    self->m_luminance = luminance;
                    emit self->changed();
                },
                Qt::QueuedConnection);
        });
    }
    // Announces the picture without waiting for the worker's measurement, which emits a second
    // `changed` when it arrives.
    emit changed();
}

void MacTerminalWallpaperSettings::selectGallery(const QString &id)
{
    turnGlassOn();
    // Picking A takes token 1 and then B token 2; when A finishes loading, the revision is 2 and A
    // is dropped, whichever loads faster.
    const int token = ++m_revision;
    const QPointer self(this);
    const Storage::Scope scope = m_scope;
    m_storage.start([self, id, token, scope] {
        const QImage image = Storage::galleryImage(id);
        // An id without a picture leaves the shown wallpaper and the stored selection as they
        // were.
        if (image.isNull())
            return;
        const std::optional<double> luminance = Storage::averageLuminance(image);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self, id, token, scope, image, luminance] {
                if (!self || self->m_revision != token)
                    return; // a later change won
                self->assignImage(image);
                self->m_luminance = luminance;
                self->m_selectedGalleryId = id;
                // Saved only after the token check, so a pick that lost to a later change is not
                // written to storage.
                self->m_storage.start([image, id, scope] {
                    Storage::save(image, scope);
                    Storage::writeGallerySelection(id, scope);
                });
                emit self->changed();
            },
            Qt::QueuedConnection);
    });
}

void MacTerminalWallpaperSettings::removeWallpaper()
{
    // Also invalidates a start-up load or gallery pick still on its way, which would otherwise
    // bring a wallpaper back.
    ++m_revision;
    const Storage::Scope scope = m_scope;
    onStorage([scope] { Storage::remove(scope); }, true);
    assignImage({});
    m_luminance.reset();
    m_selectedGalleryId.reset();
    emit changed();
}

// Changes the picture in memory only: storage, the gallery choice and the glass setting stay as
// they are. The luminance is measured on the calling thread, so `changed` goes out with the
// matching value.
void MacTerminalWallpaperSettings::setImage(const QImage &image)
{
    if (image.isNull() && m_image.isNull())
        return;
    ++m_revision; // a write like any other: a start-up load still on its way is stale
    assignImage(image);
    m_luminance = Storage::averageLuminance(image);
    emit changed();
}

void MacTerminalWallpaperSettings::waitForStorage()
{
    // Waits for the worker alone; results already posted to the application still need its event
    // loop to run before they show.
    m_storage.waitForDone();
}

void MacTerminalWallpaperSettings::assignImage(const QImage &image)
{
    // A copy of the same picture shares its cache key; anything else is a new picture.
    const bool replaced = image.isNull() != m_image.isNull() ||
                          (!image.isNull() && image.cacheKey() != m_image.cacheKey());
    m_image = image;
    // Callers set the luminance afterwards, so a directly connected listener sees the new picture
    // but should wait for `changed` to read the rest.
    if (replaced)
        emit imageReplaced();
}

void MacTerminalWallpaperSettings::turnGlassOn()
{
    m_preferences.setValue(DesignPreferences::kGlassEnabledKey, true);
}

double MacTerminalWallpaperSettings::measuredLuminance(const QImage &image)
{
    // A picture without a measurable luminance gives 0, the same as a black one.
    return Storage::averageLuminance(image).value_or(0.0);
}

} // namespace VaskelDesktop

#include "moc_MacTerminalWallpaperSettings.cpp"
