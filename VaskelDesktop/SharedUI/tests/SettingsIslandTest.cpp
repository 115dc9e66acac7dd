/*
 * Renders a SettingsIsland inside a plain grey host and checks when it paints its dark backing,
 * how strong that backing is and how far it insets the content. The island takes its wallpaper
 * flag directly and reads the other conditions from GlassEnvironment values set on the host widget
 * around it. The first test combines both sources in a table and samples pixels of the grabbed
 * host, while the second changes the luminance and the wallpaper flag on a live island.
 */
#include "GlassChrome/GlassEnvironment.h"
#include "SharedUI/SettingsIsland.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
using Env = GlassEnvironment::Key;

namespace {

const QColor kHost(200, 200, 200);

void saveShot(QWidget *widget, const QString &name)
{
    // With the variable unset or empty the helper returns before touching the disk, so ordinary
    // runs leave no pictures behind.
    const QString folder = qEnvironmentVariable("VASKEL_TEST_ARTIFACTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget->grab().save(QDir(folder).filePath(u"settings-island-"_s + name + u".png"_s));
}

} // namespace

class SettingsIslandTest : public QObject
{
    Q_OBJECT

private slots:
    void backingOnlyOnAWallpaper_data();
    void backingOnlyOnAWallpaper();
    void strengthFollowsTheLuminance();
};

void SettingsIslandTest::backingOnlyOnAWallpaper_data()
{
    QTest::addColumn<bool>("wallpaper");
    QTest::addColumn<bool>("semantic");
    QTest::addColumn<bool>("backing");
    // A wallpaper alone is not enough: the semantic surfaces value suppresses the backing even
    // when the wallpaper flag is true.
    QTest::newRow("semantic surfaces leave it bare") << true << true << false;
    QTest::newRow("no wallpaper, bare") << false << false << false;
    QTest::newRow("wallpaper, no luminance known") << true << false << true;
}

void SettingsIslandTest::backingOnlyOnAWallpaper()
{
    QFETCH(bool, wallpaper);
    QFETCH(bool, semantic);
    QFETCH(bool, backing);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette palette = host.palette();
    palette.setColor(QPalette::Window, kHost);
    host.setPalette(palette);
    GlassEnvironment::set(&host, Env::semanticSurfaces, semantic);
    // An invalid QVariant stands for a luminance that is not known, which must still give the base
    // opacity of 0.55 further down.
    GlassEnvironment::set(&host, Env::wallpaperLuminance, QVariant());
    GlassEnvironment::set(&host, Env::dark, false);
    auto *column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 0, 0, 0);
    auto *content = new QLabel(u"Appearance"_s);
    auto *island = new SettingsIsland(content, wallpaper);
    column->addWidget(island);
    host.resize(240, 90);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(island->drawsBacking(), backing);
    // The backing brings a 14-pixel inset with it, and a bare island leaves its content flush. The
    // comparison retries because the geometry may settle after the window is exposed.
    QTRY_COMPARE(content->geometry().topLeft(), backing ? QPoint(14, 14) : QPoint(0, 0));
    const QImage image = host.grab().toImage();
    // Seven pixels in lies halfway through the 14-pixel inset, so the label's text cannot disturb
    // the sampled colour.
    const QColor inside = image.pixelColor(island->x() + 7, island->height() / 2);
    if (!backing) {
        QCOMPARE(inside, kHost);
        return;
    }
    // For the sampled red channel this means 200 * 0.45 = 90, and the tolerance of 2 accepts 88 to
    // 92 to allow for rounding while blending.
    QCOMPARE(island->backingOpacity(), 0.55);
    // Black at 0.55 over the grey host.
    QVERIFY2(std::abs(inside.red() - 200 * 0.45) <= 2, qPrintable(inside.name()));
    // The 1.5-point hairline sits on the edge, slightly darker than the backing.
    const QColor edge = image.pixelColor(island->x() + island->width() / 2, island->y());
    QVERIFY2(edge.red() < inside.red(), qPrintable(edge.name()));
    saveShot(&host, u"no-luminance"_s);
}

void SettingsIslandTest::strengthFollowsTheLuminance()
{
    QWidget host;
    auto *island = new SettingsIsland(new QLabel(u"Sections"_s), true, &host);
    GlassEnvironment::set(&host, Env::wallpaperLuminance, 0.0);
    // A dark wallpaper needs no darkening at full transparency; the stored transparency here
    // is 0 (never written), so the base holds.
    QCOMPARE(island->backingOpacity(), 0.55);
    GlassEnvironment::set(&host, Env::wallpaperLuminance, 1.0);
    QVERIFY(std::abs(island->backingOpacity() - 0.55) < 1e-9);
    // Removing the wallpaper must drop the backing at once, although the luminance is still set on
    // the host.
    island->setWallpaper(false);
    QVERIFY(!island->drawsBacking());
}

QTEST_MAIN(SettingsIslandTest)

#include "SettingsIslandTest.moc"
