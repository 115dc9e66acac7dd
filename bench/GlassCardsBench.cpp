// Repainting a page of 60 glass cards over the blurred wallpaper against the same page with
// opaque fills, and a resize that reuses the cached blur, as ratios in one run. See README.md.

#include <GlassChrome/DesignPreferences.h>
#include <GlassChrome/DesktopCardSurface.h>
#include <GlassChrome/DesktopPageSurface.h>
#include <GlassChrome/GlassEnvironment.h>
#include <Terminal/MacTerminalWallpaperBackdrop.h>
#include <Terminal/MacTerminalWallpaperSettings.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;

namespace {

constexpr int kCards = 60;
constexpr int kRounds = 15;
constexpr int kRepeats = 10;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QImage wallpaper()
{
    QImage image(1920, 1200, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 1920, 1200);
    sky.setColorAt(0, QColor(0xF2, 0x9E, 0x4C));
    sky.setColorAt(1, QColor(0x3B, 0x6E, 0xD8));
    painter.fillRect(image.rect(), sky);
    for (int i = 0; i < 24; ++i) {
        QRadialGradient spot(QPointF(80 * i, 300 + (i % 5) * 160), 180);
        spot.setColorAt(0, QColor::fromHsv((i * 29) % 360, 200, 255, 200));
        spot.setColorAt(1, Qt::transparent);
        painter.fillRect(image.rect(), spot);
    }
    return image;
}

std::unique_ptr<GlassWindowRoot> page()
{
    auto root = std::make_unique<GlassWindowRoot>(u"bench"_s);
    auto *layout = new QVBoxLayout(root.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *surface = new DesktopPageSurface(
        GlassEnvironment::flag(root.get(), GlassEnvironment::Key::wallpaperActive));
    layout->addWidget(surface);
    auto *grid = new QGridLayout(surface);
    for (int i = 0; i < kCards; ++i) {
        auto *card = new DesktopCardSurface(DesktopCardSurface::Role::content);
        card->setTeamGlass(i % 3 == 0);
        (new QVBoxLayout(card))->addWidget(new QLabel(u"Card %1"_s.arg(i + 1)));
        grid->addWidget(card, i / 6, i % 6);
    }
    root->resize(1280, 900);
    return root;
}

double secondsToRepaint(QWidget *widget, QImage &target)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRepeats; ++i) {
        QPainter painter(&target);
        widget->render(&painter);
    }
    return double(timer.nsecsElapsed()) / 1e9 / kRepeats;
}

double medianRepaint(QWidget *widget)
{
    QImage target(widget->size(), QImage::Format_ARGB32_Premultiplied);
    secondsToRepaint(widget, target); // warm
    std::vector<double> rounds;
    for (int r = 0; r < kRounds; ++r)
        rounds.push_back(secondsToRepaint(widget, target));
    return median(rounds);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    QTextStream out(stdout);
    auto &preferences = DesignPreferences::shared();
    auto &cache = MacTerminalWallpaperBlurCache::shared();

    // The opaque page: glass off, so no wallpaper either.
    preferences.setValue(DesignPreferences::kGlassEnabledKey, false);
    auto opaque = page();
    opaque->layout()->activate();
    const double opaqueSeconds = medianRepaint(opaque.get());

    // The glass page over the wallpaper; the first paint blurs it once.
    preferences.setValue(DesignPreferences::kGlassEnabledKey, true);
    MacTerminalWallpaperSettings::shared().setImage(wallpaper());
    auto glass = page();
    glass->layout()->activate();
    QImage first(glass->size(), QImage::Format_ARGB32_Premultiplied);
    QElapsedTimer cold;
    cold.start();
    {
        QPainter painter(&first);
        glass->render(&painter);
    }
    const double coldSeconds = double(cold.nsecsElapsed()) / 1e9;
    const int rendersAfterFirst = cache.renderCount();
    const double glassSeconds = medianRepaint(glass.get());

    // Resizes: every size repaints from the cached blur.
    std::vector<double> resizes;
    for (int r = 0; r < kRounds; ++r) {
        glass->resize(1100 + (r % 5) * 60, 800 + (r % 3) * 50);
        glass->layout()->activate();
        QImage target(glass->size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        QPainter painter(&target);
        glass->render(&painter);
        resizes.push_back(double(timer.nsecsElapsed()) / 1e9);
    }
    const double resizeSeconds = median(resizes);

    out << "glass cards: " << kCards << " over a 1920x1200 wallpaper, blur radius 24\n";
    out << u"opaque page repaint:  %1 ms\n"_s.arg(opaqueSeconds * 1000, 0, 'f', 2);
    out << u"glass page repaint:   %1 ms (ratio %2 of opaque)\n"_s
               .arg(glassSeconds * 1000, 0, 'f', 2)
               .arg(glassSeconds / opaqueSeconds, 0, 'f', 2);
    out << u"first glass paint:    %1 ms, blurring the wallpaper once\n"_s.arg(coldSeconds * 1000, 0, 'f', 2);
    out << u"resize repaint:       %1 ms (ratio %2 of the first paint); blur renditions %3 -> %4\n"_s
               .arg(resizeSeconds * 1000, 0, 'f', 2)
               .arg(resizeSeconds / coldSeconds, 0, 'f', 2)
               .arg(rendersAfterFirst)
               .arg(cache.renderCount());
    return cache.renderCount() == rendersAfterFirst ? 0 : 1;
}
