#pragma once

#include "Terminal/MacTerminalCacheExpiry.h"
#include "Terminal/MacTerminalWallpaperSettings.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <optional>
#include <set>

namespace VaskelDesktop {

/// Blurred renditions of the wallpaper, keyed by the blur radius in device pixels and the pixel
/// length the picture fills, both rounded to coarse steps. A lookup answers at once with the
/// best picture at hand and, when the exact rendition is missing, renders it on one background
/// thread; `renderVersion` rises when it is installed. At most three renditions are kept, all
/// dropped after the idle delay or when the picture changes. Main thread only.
class MacTerminalWallpaperSettings::BlurCache : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int renderVersion READ renderVersion NOTIFY renderVersionChanged)

public:
    struct Key
    {
        double pixelRadius = 0;       ///< device pixels, in quarter-point steps, ≥ a quarter point
        double targetPixelBucket = 0; ///< the filled longer side in device pixels, a multiple of 32

        bool operator==(const Key &other) const
        {
            return pixelRadius == other.pixelRadius &&
                   targetPixelBucket == other.targetPixelBucket;
        }
        bool operator<(const Key &other) const
        {
            return std::pair(pixelRadius, targetPixelBucket) <
                   std::pair(other.pixelRadius, other.targetPixelBucket);
        }
    };

    /// Blurs `image` to `size` with a Gaussian of `sigma` pixels at that size; null on failure.
    using Renderer = std::function<QImage(const QImage &image, QSize size, double sigma)>;

    static constexpr int kMaxEntries = 3;
    static constexpr int kMaxRenderPixels = 2048;

    /// The process-wide cache: idle delay 60 s, purged too under the system's memory pressure.
    static BlurCache &shared();
    /// A cache purged after `idleDelay` unused and whenever `pressure` (when given) reports.
    explicit BlurCache(std::chrono::milliseconds idleDelay, Renderer renderer = gaussianBlur,
                       HostPlatform::MemoryPressure *pressure = nullptr,
                       QObject *parent = nullptr);
    ~BlurCache() override;

    /// `source` blurred by `radius` points to fill `targetSize` points at `displayScale`: the
    /// exact rendition, else the newest other one, else `source` itself (also for a radius of
    /// at most 0.1 point, a negative one, or sizes that are not positive). Never blocks.
    QImage image(const QImage &source, double radius, QSizeF targetSize, double displayScale);
    /// Drops every rendition and every render under way.
    void purge();

    int renderVersion() const { return m_renderVersion; }
    /// Renders started so far (each a miss).
    int rendersStarted() const { return m_rendersStarted; }
    bool hasRendition(const Key &key) const;

    /// The key of a lookup; absent when the source is returned as it is. A radius that is not
    /// finite counts as 24, one of 100 or more as 100.
    static std::optional<Key> keyFor(QSizeF sourceSize, double radius, QSizeF targetSize,
                                     double displayScale);
    /// The render size: the longer side `maxPixel`, the other in proportion (at least 1).
    static QSize outputSize(QSizeF sourceSize, int maxPixel);
    /// A separable Gaussian blur with edges repeated outward; a large sigma blurs a reduced copy.
    static QImage gaussianBlur(const QImage &image, QSize size, double sigma);

signals:
    void renderVersionChanged();

private:
    void store(const Key &key, const QImage &rendition);
    void finished(quint64 generation, Key key, QImage rendition);

    Renderer m_renderer;
    QThreadPool m_pool;
    MacTerminalCacheExpiry m_expiry;
    qint64 m_sourceKey = 0;
    bool m_hasSource = false;
    QSizeF m_sourceSize;
    /// Oldest use first.
    QList<std::pair<Key, QImage>> m_entries;
    std::set<Key> m_inFlight;
    /// Raised by every purge and source change; renders of an older one are dropped.
    quint64 m_generation = 0;
    int m_renderVersion = 0;
    int m_rendersStarted = 0;
};

} // namespace VaskelDesktop
