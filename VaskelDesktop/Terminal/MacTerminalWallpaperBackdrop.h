#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QRectF>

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

/// Draws the wallpaper over a frame: the picture (blurred through the cache) filling the frame at
/// its aspect ratio, clipped, with a darkening gradient whose strength follows `dimAmount` and
/// the luminance.
struct MacTerminalWallpaperBackdrop
{
    double displayScale = 1;
    QImage image;
    std::optional<double> luminance;
    double blurRadius = 24;
    double dimAmount = 0;
    bool appliesTerminalTextFloor = false;
    std::optional<double> overrideFlatScrimOpacity;
    MacTerminalWallpaperBlurCache *blurCache = &MacTerminalWallpaperBlurCache::shared();

    void paint(QPainter &painter, const QRectF &frame) const;
};

} // namespace VaskelDesktop
