/*
 * Runs the wallpaper settings object against real files and a defaults store in a temporary
 * folder. Pictures enter through a custom image, a gallery choice or a start-up load, and the
 * tests check the picture, its luminance, the glass preference and what ends up on disk. A restart
 * is played by building a second settings object on the same fixture. Loads and gallery choices
 * deliver later through the event loop, so the tests wait for changed, or call waitForStorage()
 * and then process events, before they look at the outcome.
 */
#include "Terminal/MacTerminalWallpaperSettings.h"

#include "GlassChrome/DesignPreferences.h"
#include "Terminal/MacTerminalWallpaperBlurRenditions.h"

#include <DesktopIsolationCore/Defaults.h>

#include <QDir>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Storage = VaskelDesktop::MacTerminalWallpaperStorage;

namespace {

/// Settings on a scratch scope and defaults store of their own.
struct Fixture
{
    // Member order matters: the defaults store and the scope take their paths from this folder,
    // and the preferences take the store. Destruction runs in reverse, so the folder is deleted
    // last.
    QTemporaryDir folder;
    std::shared_ptr<DesktopIsolationCore::Defaults> defaults =
        std::make_shared<DesktopIsolationCore::Defaults>(folder.filePath(u"defaults.ini"_s));
    DesignPreferences preferences{defaults};
    Storage::Scope scope{Storage::Scope::Kind::Isolated, folder.filePath(u"state"_s)};

    // Each call builds a new object on the same scope, preferences and store, so a second call
    // sees what the first one saved. The tests here all leave synchronous at true.
    std::unique_ptr<MacTerminalWallpaperSettings> make(bool synchronous = true)
    {
        return std::make_unique<MacTerminalWallpaperSettings>(scope, preferences, defaults,
                                                              synchronous);
    }
    // Reads the stored key directly, so a test sees what was written to the store and not what a
    // settings object believes.
    std::optional<bool> glass() const { return defaults->boolValue(u"appearanceGlassEnabled"_s); }
};

QImage picture(QColor colour, QSize size = {120, 80})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class MacTerminalWallpaperSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Follows a custom picture from being set, through the file on disk, to a second settings
    // object that loads it and then removes it.
    void pickedPictureIsStoredAndRestoredAfterRestart()
    {
        Fixture fixture;
        auto settings = fixture.make();
        QSignalSpy replaced(settings.get(), &MacTerminalWallpaperSettings::imageReplaced);
        settings->setCustomImage(picture(Qt::white, {6000, 4000}));
        QCOMPARE(fixture.glass(), true);
        QCOMPARE(settings->luminance(), 1.0);
        QCOMPARE(settings->selectedGalleryId(), std::nullopt);
        QVERIFY(settings->glassWallpaperActive());
        QCOMPARE(replaced.count(), 1);
        // The same picture again is no new picture.
        settings->setImage(settings->image());
        QCOMPARE(replaced.count(), 1);
        // Reads the size from the file with no waitForStorage() in between, which relies on the
        // synchronous mode. The longer side is limited to 2560, and 4000 × 2560 / 6000 = 1706.67
        // rounds to 1707.
        QCOMPARE(QImageReader(fixture.folder.filePath(u"state/terminal-wallpaper.jpg"_s)).size(),
                 QSize(2560, 1707));

        auto restarted = fixture.make();
        // The spy is connected before the load starts, so the signal that ends the load cannot
        // slip past it.
        QSignalSpy changed(restarted.get(), &MacTerminalWallpaperSettings::changed);
        restarted->loadStoredWallpaper();
        QVERIFY(changed.wait(5000));
        QCOMPARE(restarted->image().size(), QSize(2560, 1707));
        // A range is used instead of exactly 1.0 because this picture went through lossy JPEG. The
        // optional is tested first, since dereferencing an empty one is undefined.
        QVERIFY(restarted->luminance() && *restarted->luminance() > 0.95);
        QVERIFY(restarted->glassWallpaperActive());

        restarted->removeWallpaper();
        QVERIFY(!restarted->glassWallpaperActive());
        QCOMPARE(fixture.glass(), true); // the glass choice stays
        QCOMPARE(restarted->luminance(), std::nullopt);
        QVERIFY(!QFile::exists(fixture.folder.filePath(u"state/terminal-wallpaper.jpg"_s)));
    }

    void galleryChoiceIsAppliedStoredAndRestored()
    {
        Fixture fixture;
        auto settings = fixture.make();
        QSignalSpy changed(settings.get(), &MacTerminalWallpaperSettings::changed);
        settings->selectGallery(u"lake"_s);
        settings->selectGallery(u"canyon"_s); // the later choice wins
        QTRY_COMPARE_WITH_TIMEOUT(settings->selectedGalleryId(), u"canyon"_s, 5000);
        // Lets work left over from the first choice finish and deliver its events. Without this, a
        // late lake result that overwrote canyon would go unnoticed by the check that follows.
        settings->waitForStorage();
        QCoreApplication::processEvents();
        QCOMPARE(settings->selectedGalleryId(), u"canyon"_s);
        // Compares pixels, not identity, so a separately loaded copy of the gallery picture also
        // passes.
        QCOMPARE(settings->image(), Storage::galleryImage(u"canyon"_s));
        QCOMPARE(Storage::storedGallerySelection(fixture.scope), u"canyon"_s);

        // An unknown id changes nothing but the revision.
        const int revision = settings->revision();
        settings->selectGallery(u"desert"_s);
        settings->waitForStorage();
        QCoreApplication::processEvents();
        QCOMPARE(settings->revision(), revision + 1);
        QCOMPARE(settings->selectedGalleryId(), u"canyon"_s);

        auto restarted = fixture.make();
        QSignalSpy loaded(restarted.get(), &MacTerminalWallpaperSettings::changed);
        restarted->loadStoredWallpaper();
        QVERIFY(loaded.wait(5000));
        QCOMPARE(restarted->selectedGalleryId(), u"canyon"_s);
        QVERIFY(!restarted->image().isNull());
    }

    // An invalid QVariant stands for a preference that was never stored, and the test then writes
    // nothing to the defaults. That keeps "not chosen" apart from a stored false, which the load
    // must respect.
    void startUpLoad_data()
    {
        QTest::addColumn<QVariant>("storedGlass");
        QTest::addColumn<bool>("glass");
        QTest::newRow("no choice yet: glass turns on") << QVariant() << true;
        QTest::newRow("glass off stays off") << QVariant(false) << false;
    }
    void startUpLoad()
    {
        QFETCH(QVariant, storedGlass);
        QFETCH(bool, glass);
        Fixture fixture;
        // Saving through Storage puts a picture on disk without a settings object, so the glass
        // preference is still untouched when the load begins.
        QVERIFY(Storage::save(picture(Qt::black), fixture.scope));
        if (storedGlass.isValid())
            fixture.defaults->setValue(u"appearanceGlassEnabled"_s, storedGlass);
        auto settings = fixture.make();
        QSignalSpy changed(settings.get(), &MacTerminalWallpaperSettings::changed);
        settings->loadStoredWallpaper();
        QVERIFY(changed.wait(5000));
        QCOMPARE(fixture.glass(), glass);
        QCOMPARE(settings->luminance(), 0.0);
    }

    // The stored picture is black and the chosen one white, so the luminance tells which of the
    // two won. The load is started first and the choice made before its result has been handled.
    void userChoiceBeatsAStartUpLoadStillOnItsWay()
    {
        Fixture fixture;
        QVERIFY(Storage::save(picture(Qt::black), fixture.scope));
        auto settings = fixture.make();
        QSignalSpy changed(settings.get(), &MacTerminalWallpaperSettings::changed);
        settings->loadStoredWallpaper();
        const QImage chosen = picture(Qt::white);
        settings->setCustomImage(chosen);
        // Gives the overtaken load time to finish and deliver its result; the checks then show
        // that it was ignored.
        settings->waitForStorage();
        QCoreApplication::processEvents();
        // Equal cache keys show that the chosen image itself is held, not a copy read back from
        // the JPEG.
        QCOMPARE(settings->image().cacheKey(), chosen.cacheKey());
        QCOMPARE(settings->luminance(), 1.0);
    }

    void aNewPictureDropsTheBlurredRenditions()
    {
        using BlurCache = MacTerminalWallpaperSettings::BlurCache;
        Fixture fixture;
        auto settings = fixture.make();
        BlurCache cache(std::chrono::seconds(60),
                        [](const QImage &, QSize size, double) { return picture(Qt::gray, size); });
        // Ties the cache to this settings object, and must come before the picture changes whose
        // effect on the cache is tested.
        settings->purgeOnNewPicture(cache);
        settings->setCustomImage(picture(Qt::white, {400, 300}));
        QSignalSpy rendered(&cache, &BlurCache::renderVersionChanged);
        cache.image(settings->image(), 8, {200, 150}, 1);
        QVERIFY(rendered.wait(5000));
        // The key must repeat the size, radius, target and scale passed to image() above, or the
        // lookup would ask for a different rendition.
        const BlurCache::Key key = *BlurCache::keyFor({400, 300}, 8, {200, 150}, 1);
        QVERIFY(cache.hasRendition(key));

        // The same picture again keeps it; another one drops it.
        settings->setImage(settings->image());
        QVERIFY(cache.hasRendition(key));
        settings->setCustomImage(picture(Qt::black, {400, 300}));
        // Checked straight after the change, with no wait, so the purge has to happen within
        // setCustomImage().
        QVERIFY(!cache.hasRendition(key));
    }
};

QTEST_GUILESS_MAIN(MacTerminalWallpaperSettingsTest)
#include "MacTerminalWallpaperSettingsTest.moc"
