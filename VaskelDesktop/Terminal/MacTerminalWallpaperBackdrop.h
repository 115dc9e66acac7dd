#pragma once

#include "Terminal/MacTerminalWallpaperSettings.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>
#include <QWidget>

#include <optional>

class QPainter;

namespace VaskelDesktop {

/// Blurred renditions of the wallpaper, one per (picture, radius, display scale), so a resize or
/// a repaint never blurs again. Main thread.
class MacTerminalWallpaperBlurCache : public QObject
{
    Q_OBJECT

public:
    /// The process-wide cache handed to every backdrop.
    static MacTerminalWallpaperBlurCache &shared();
    explicit MacTerminalWallpaperBlurCache(QObject *parent = nullptr);

    /// `image` blurred by `radius` points at `scale`; the picture itself for a radius of 0.
    QImage blurred(const QImage &image, double radius, double scale);
    /// How many renditions were computed (a cache miss each).
    int renderCount() const { return m_renders; }
    void clear();

    /// A box blur of three passes, computed on a copy reduced so that the radius stays small.
    static QImage blurImage(const QImage &image, double radiusPixels);

private:
    QHash<QString, QImage> m_renditions;
    int m_renders = 0;
};

/// Maps a transparency to a dim strength: not finite counts as 0.7; below 0 gives 1.6; 0…0.7
/// gives (0.6 − o) × 1.25 + 1 capped at 1.6; up to 1 falls linearly from 0.875 to 0.28; 1 and
/// above gives 0.28.
double readabilityScrimStrength(double surfaceOpacity);

/// The one colour every wallpaper dimming is drawn in: the dark terminal background.
QColor terminalBackdropInk();

/// A wallpaper counts as bright when its measured luminance is above 0.55.
bool wallpaperIsBright(std::optional<double> luminance);

/// Draws the wallpaper over a frame: the picture (blurred through the cache) filling the frame at
/// its aspect ratio, clipped, under a top-to-bottom veil of the backdrop ink whose strength
/// follows `dimAmount` and the luminance. Takes no pointer input.
struct MacTerminalWallpaperBackdrop
{
    /// Opacities of the veil at the top and the bottom edge.
    struct Stops
    {
        double top = 0;
        double bottom = 0;
    };

    double displayScale = 1;
    QImage image;
    std::optional<double> luminance;
    double blurRadius = 24;
    double dimAmount = 0;
    bool appliesTerminalTextFloor = false;
    std::optional<double> overrideFlatScrimOpacity;
    MacTerminalWallpaperBlurCache *blurCache = &MacTerminalWallpaperBlurCache::shared();
    /// When set, the picture comes from these renditions instead: at once, with a better one
    /// announced by their `renderVersion`.
    MacTerminalWallpaperSettings::BlurCache *renditions = nullptr;

    /// The flat override when given; else `dimAmount` × 0.72 / 0.55 over a bright wallpaper
    /// and × 0.52 / 0.38 otherwise, each within 0…0.92 (not a number: 0), raised to the text
    /// floor when it applies and the luminance is known.
    Stops stops() const;
    void paint(QPainter &painter, const QRectF &frame) const;
};

/// The even veil behind the live terminal that keeps its text readable over the wallpaper:
/// the backdrop ink at s × 0.68 over a bright wallpaper, s × 0.64 otherwise, within 0.54…0.82
/// (not a number: 0.54), s the readability strength of `transparency`.
double readabilityScrimOpacity(std::optional<double> luminance, double transparency);

/// Paints the readability veil over its whole area; clicks pass through it. Main thread.
class MacTerminalReadabilityScrim : public QWidget
{
    Q_OBJECT

public:
    explicit MacTerminalReadabilityScrim(QWidget *parent = nullptr);

    void setInputs(std::optional<double> luminance, double transparency);
    double opacity() const { return readabilityScrimOpacity(m_luminance, m_transparency); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<double> m_luminance;
    double m_transparency = 0.7;
};

} // namespace VaskelDesktop
