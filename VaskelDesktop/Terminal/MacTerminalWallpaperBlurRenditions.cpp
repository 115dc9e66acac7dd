/*
 * Keeps a few Gaussian-blurred copies of one wallpaper and renders missing ones on a single worker
 * thread. `image` turns the request into a rounded key, returns a matching copy or the best
 * substitute, and starts a render unless one for that key is under way. The worker touches no
 * cache fields: it posts its result back to the cache's thread, where `finished` stores it and
 * announces a new version. A generation number ties each render to the picture it was started for,
 * so late results are dropped.
 */
#include "Terminal/MacTerminalWallpaperBlurRenditions.h"

#include <HostPlatform/MemoryPressure.h>

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace std::chrono_literals;

namespace VaskelDesktop {

using BlurCache = MacTerminalWallpaperSettings::BlurCache;

namespace {

constexpr double kDefaultRadius = 24;
constexpr double kMaxRadius = 100;
/// Above this sigma the blur runs on a reduced copy: the result looks the same and the kernel
/// stays short.
constexpr double kMaxDirectSigma = 8;

long roundAway(double value)
{
    return std::lround(value); // halves away from zero
}

std::vector<float> kernel(double sigma)
{
    // Three sigmas to each side hold nearly all of the curve; sigma 8 gives half = 24 and 49
    // weights.
    const int half = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> weights(static_cast<std::size_t>(2 * half + 1));
    double sum = 0;
    for (int i = -half; i <= half; ++i) {
        const double w = std::exp(-(i * i) / (2 * sigma * sigma));
        weights[std::size_t(i + half)] = float(w);
        sum += w;
    }
    // Scaled to a sum of 1, so an evenly coloured area keeps its colour and brightness.
    for (float &w : weights)
        w = float(w / sum);
    return weights;
}

/// One pass along rows (`horizontal`) or columns, edge pixels repeated.
QImage blurPass(const QImage &in, const std::vector<float> &weights, bool horizontal)
{
    // Pixels are read and written as 32-bit QRgb, so the input must be in this same premultiplied
    // format.
    QImage out(in.size(), QImage::Format_ARGB32_Premultiplied);
    const int half = int(weights.size() / 2);
    const int width = in.width();
    const int height = in.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<QRgb> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i)
            line[std::size_t(i)] = horizontal ? reinterpret_cast<const QRgb *>(in.constScanLine(l))[i]
                                              : reinterpret_cast<const QRgb *>(in.constScanLine(i))[l];
        for (int i = 0; i < length; ++i) {
            float a = 0, r = 0, g = 0, b = 0;
            for (int k = -half; k <= half; ++k) {
                const QRgb p = line[std::size_t(std::clamp(i + k, 0, length - 1))];
                const float w = weights[std::size_t(k + half)];
                a += w * qAlpha(p);
                r += w * qRed(p);
                g += w * qGreen(p);
                b += w * qBlue(p);
            }
            // Adding 0.5 rounds to nearest, since the conversion to int cuts off the fraction.
            const QRgb value = qRgba(int(r + 0.5f), int(g + 0.5f), int(b + 0.5f), int(a + 0.5f));
            if (horizontal)
                reinterpret_cast<QRgb *>(out.scanLine(l))[i] = value;
            else
                reinterpret_cast<QRgb *>(out.scanLine(i))[l] = value;
        }
    }
    return out;
}

} // namespace

BlurCache &BlurCache::shared()
{
    static auto *const cache =
        new BlurCache(60s, gaussianBlur, &HostPlatform::MemoryPressure::system());
    return *cache;
}

BlurCache::BlurCache(std::chrono::milliseconds idleDelay, Renderer renderer,
                     HostPlatform::MemoryPressure *pressure, QObject *parent)
    : QObject(parent), m_renderer(std::move(renderer)),
      m_expiry(idleDelay, [this] { purge(); }, pressure)
{
    // One render at a time.
    m_pool.setMaxThreadCount(1);
}

BlurCache::~BlurCache()
{
    // Marks running renders stale, then waits for them: the worker still uses the pointer to this
    // object when it posts its result.
    ++m_generation;
    m_pool.waitForDone();
}

std::optional<BlurCache::Key> BlurCache::keyFor(QSizeF sourceSize, double radius,
                                                QSizeF targetSize, double displayScale)
{
    double r = radius;
    // Tested before the sign, so negative infinity also counts as the default radius.
    if (!std::isfinite(r))
        r = kDefaultRadius;
    else if (r < 0)
        return std::nullopt;
    else if (r >= kMaxRadius)
        r = kMaxRadius;
    else if (r <= 0.1)
        return std::nullopt;
    const double w = sourceSize.width();
    const double h = sourceSize.height();
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0) || !(targetSize.width() > 0) || !(targetSize.height() > 0))
        return std::nullopt;
    // The longer side once the picture covers the target, in device pixels: 1600 × 900 over 800 ×
    // 800 at scale 2 gives 1600 × 0.889 × 2, about 2844.
    const double u = std::max(w, h) *
                     std::max(targetSize.width() / w, targetSize.height() / h) * displayScale;
    if (!std::isfinite(u) || !(u > 0))
        return std::nullopt;
    const double radiusPoints = std::max(double(roundAway(4 * r)) / 4, 0.25);
    // 2844 / 32 rounds to 89, a bucket of 2848, so small steps of a resize mostly share one key.
    // Both minimums keep the key above zero.
    const long buckets = roundAway(u / 32);
    return Key{displayScale * radiusPoints, 32.0 * double(std::max(1L, buckets))};
}

QSize BlurCache::outputSize(QSizeF sourceSize, int maxPixel)
{
    // With 2048 as the limit, 1600 × 900 has c = 1.28 and becomes 2048 × 1152.
    const double c = maxPixel / std::max(sourceSize.width(), sourceSize.height());
    return {int(std::max(1L, roundAway(c * sourceSize.width()))),
            int(std::max(1L, roundAway(c * sourceSize.height())))};
}

QImage BlurCache::gaussianBlur(const QImage &image, QSize size, double sigma)
{
    if (image.isNull() || size.isEmpty())
        return {};
    QImage scaled = image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!(sigma > 0))
        return scaled;
    // A sigma of 34.5 is reduced about 4.3 times: a 2048-pixel width is blurred at 474 with sigma
    // 8, then enlarged again.
    const double reduction = std::max(1.0, sigma / kMaxDirectSigma);
    QImage work = reduction > 1
                      ? scaled.scaled(std::max(1, int(size.width() / reduction)),
                                      std::max(1, int(size.height() / reduction)),
                                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      : scaled;
    const std::vector<float> weights = kernel(sigma / reduction);
    work = blurPass(blurPass(work, weights, true), weights, false);
    return reduction > 1 ? work.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                         : work;
}

QImage BlurCache::image(const QImage &source, double radius, QSizeF targetSize,
                        double displayScale)
{
    // Copies belong to one picture at a time. Clearing the in-flight keys lets the new picture
    // request a key that the old one was still rendering.
    if (!m_hasSource || source.cacheKey() != m_sourceKey) {
        ++m_generation;
        m_inFlight.clear();
        m_entries.clear();
        m_hasSource = true;
        m_sourceKey = source.cacheKey();
    }
    const QSizeF sourceSize = source.deviceIndependentSize();
    const std::optional<Key> key = keyFor(sourceSize, radius, targetSize, displayScale);
    if (!key)
        return source;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).first == *key) {
            // A hit moves to the end, which makes it the last to be evicted and the first choice
            // as a substitute.
            m_entries.move(i, m_entries.size() - 1);
            m_expiry.touch();
            return m_entries.last().second;
        }
    }
    if (!m_inFlight.contains(*key) && !source.isNull()) {
        m_inFlight.insert(*key);
        ++m_rendersStarted;
        const int maxPixel = int(std::min<double>(key->targetPixelBucket, kMaxRenderPixels));
        const QSize size = outputSize(sourceSize, maxPixel);
        // The radius shrinks with the size limit: 48 pixels in a bucket of 2848 become 2048 × 48 /
        // 2848, about 34.5, so the blur looks equally strong after stretching.
        const double sigma = maxPixel * key->pixelRadius / key->targetPixelBucket;
        const QPointer self(this);
        const quint64 generation = m_generation;
        const Key wanted = *key;
        // The worker gets its own copies of the renderer and the picture, so it reads no members
        // while this thread changes them.
        const Renderer renderer = m_renderer;
        m_pool.start([self, generation, wanted, renderer, source, size, sigma] {
            QImage rendition = renderer(source, size, sigma);
            if (!rendition.isNull()) // laid out like the source: its size in points
                rendition.setDevicePixelRatio(double(size.width()) /
                                              source.deviceIndependentSize().width());
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, wanted, rendition = std::move(rendition)]() mutable {
                    if (self)
                        self->finished(generation, wanted, std::move(rendition));
                },
                Qt::QueuedConnection);
        });
    }
    // The substitute may have another radius or size; it stands in until the version rises and the
    // caller asks again.
    return m_entries.isEmpty() ? source : m_entries.last().second;
}

void BlurCache::finished(quint64 generation, Key key, QImage rendition)
{
    // The in-flight set stays untouched here: it was cleared with the generation change and may
    // already hold a newer request for the same key.
    if (generation != m_generation)
        return; // purged, or another picture since
    // Erased even after a failed render, so the next lookup can try again.
    m_inFlight.erase(key);
    if (rendition.isNull())
        return;
    // Stored before the signal, so a listener that repaints at once finds the copy.
    store(key, rendition);
    ++m_renderVersion;
    emit renderVersionChanged();
}

void BlurCache::store(const Key &key, const QImage &rendition)
{
    const auto same = std::find_if(m_entries.begin(), m_entries.end(),
                                   [&key](const auto &entry) { return entry.first == key; });
    // An entry with the same key is replaced in place of an eviction, so the other copies survive
    // and the list stays within its limit.
    if (same != m_entries.end())
        m_entries.erase(same);
    else if (m_entries.size() >= kMaxEntries)
        m_entries.removeFirst();
    m_entries.append({key, rendition});
    m_expiry.touch();
}

bool BlurCache::hasRendition(const Key &key) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&key](const auto &entry) { return entry.first == key; });
}

void BlurCache::purge()
{
    m_expiry.cancel();
    ++m_generation;
    m_inFlight.clear();
    m_entries.clear();
    // Forgetting the source makes the next lookup start afresh even with the same picture. The
    // version does not rise and no signal is sent.
    m_hasSource = false;
    m_sourceKey = 0;
}

} // namespace VaskelDesktop

#include "moc_MacTerminalWallpaperBlurRenditions.cpp"
