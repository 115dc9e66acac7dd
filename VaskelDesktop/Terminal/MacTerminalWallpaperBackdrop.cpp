/*
 * Draws the blurred wallpaper behind the terminal and the dark veils that keep text readable over
 * it. `paint` takes its picture from the renditions, else from the blur cache, else unblurred,
 * crops it to the frame and lays the gradient from `stops` on top. The scrim widget is a separate,
 * even layer that shares the ink and the brightness test. The blur cache here computes a missing
 * picture on the calling thread and answers later lookups from its hash.
 */
#include "Terminal/MacTerminalWallpaperBackdrop.h"

#include "SharedUI/WallpaperSurfaceTokens.h"
#include "Terminal/MacTerminalWallpaperBlurRenditions.h"

#include <BrivaneUI/DesignTokens.h>

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace VaskelDesktop {

namespace {

/// One horizontal and one vertical running-sum pass of a box of 2r + 1 pixels.
void boxPass(QImage &image, int r)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<int> sums(4);
    std::vector<QRgb> line;
    for (int pass = 0; pass < 2; ++pass) {
        const bool horizontal = pass == 0;
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        line.resize(length);
        for (int l = 0; l < lines; ++l) {
            auto at = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                                  : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
            };
            // The line is copied first because writing starts while the window still has to
            // subtract original values up to r pixels behind.
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            std::fill(sums.begin(), sums.end(), 0);
            const auto add = [&](int i, int sign) {
                // Positions beyond an edge count as the edge pixel, so the sums cover 2r + 1
                // samples everywhere.
                const QRgb p = line[std::clamp(i, 0, length - 1)];
                sums[0] += sign * qAlpha(p);
                sums[1] += sign * qRed(p);
                sums[2] += sign * qGreen(p);
                sums[3] += sign * qBlue(p);
            };
            for (int i = -r; i <= r; ++i)
                add(i, 1);
            const int size = 2 * r + 1;
            for (int i = 0; i < length; ++i) {
                // Colours and alpha are divided by the same size and rounded down alike, so no
                // colour exceeds its alpha and the pixel stays valid premultiplied data.
                at(i) = qRgba(sums[1] / size, sums[2] / size, sums[3] / size, sums[0] / size);
                // Slides the window to i + 1: with r = 2 and i = 5, pixel 8 enters and pixel 3
                // leaves.
                add(i + r + 1, 1);
                add(i - r, -1);
            }
        }
    }
}

} // namespace

MacTerminalWallpaperBlurCache &MacTerminalWallpaperBlurCache::shared()
{
    // Allocated once and not deleted, so the pointer each backdrop holds by default stays valid
    // until the process ends.
    static auto *const cache = new MacTerminalWallpaperBlurCache;
    return *cache;
}

MacTerminalWallpaperBlurCache::MacTerminalWallpaperBlurCache(QObject *parent) : QObject(parent) {}

QImage MacTerminalWallpaperBlurCache::blurImage(const QImage &image, double radiusPixels)
{
    if (image.isNull() || radiusPixels < 0.5)
        return image;
    // Reduce the copy so the box stays about four pixels wide; the blur hides the reduction.
    const double reduction = std::max(1.0, radiusPixels / 4);
    const QSize size = (QSizeF(image.size()) / reduction).toSize().expandedTo({1, 1});
    QImage work = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // For 48 pixels the reduction is 12 and r is 4 / 1.7 rounded, 2, a box of 5 pixels. The result
    // keeps the reduced size; the caller stretches it when drawing.
    const int r = std::max(1, int(std::lround(radiusPixels / reduction / 1.7)));
    for (int pass = 0; pass < 3; ++pass)
        boxPass(work, r);
    return work;
}

QImage MacTerminalWallpaperBlurCache::blurred(const QImage &image, double radius, double scale)
{
    if (image.isNull() || radius <= 0)
        return image;
    // Radius and scale enter in hundredths, so tiny floating-point differences share an entry: 24
    // points at scale 2 end in "/2400/200" and are blurred by 48 pixels.
    const QString key = QStringLiteral("%1/%2/%3")
                            .arg(image.cacheKey())
                            .arg(std::lround(radius * 100))
                            .arg(std::lround(scale * 100));
    const auto found = m_renditions.constFind(key);
    if (found != m_renditions.cend())
        return *found;
    ++m_renders;
    const QImage rendition = blurImage(image, radius * scale);
    m_renditions.insert(key, rendition);
    return rendition;
}

void MacTerminalWallpaperBlurCache::clear()
{
    // The render count is left alone, so it keeps counting across clears.
    m_renditions.clear();
}

double readabilityScrimStrength(double o)
{
    // Infinities of either sign are caught here too, before the test for negative values.
    if (!std::isfinite(o))
        o = 0.7;
    if (o < 0)
        return 1.6;
    // The cap holds up to 0.12; at 0.7 the line reaches 0.875, where the next branch starts, so
    // the strength has no jump there.
    if (o <= 0.7)
        return std::min((0.6 - o) * 1.25 + 1, 1.6);
    if (o < 1)
        return 0.875 - (o - 0.7) / 0.3 * 0.595;
    return 0.28;
}

QColor terminalBackdropInk()
{
    static const QColor ink = BrivaneUI::DesignTokens::Palette::bgTerminal.dark;
    return ink;
}

bool wallpaperIsBright(std::optional<double> luminance)
{
    return luminance && *luminance > 0.55;
}

namespace {

double clampedOr(double value, double low, double high, double fallback)
{
    // NaN has to be tested first: its comparisons are all false, so std::clamp would hand it back.
    return std::isnan(value) ? fallback : std::clamp(value, low, high);
}

} // namespace

MacTerminalWallpaperBackdrop::Stops MacTerminalWallpaperBackdrop::stops() const
{
    // The override skips both the 0.92 limit and the text floor.
    if (overrideFlatScrimOpacity)
        return {*overrideFlatScrimOpacity, *overrideFlatScrimOpacity};
    const bool bright = wallpaperIsBright(luminance);
    Stops result{clampedOr(dimAmount * (bright ? 0.72 : 0.52), 0, 0.92, 0),
                 clampedOr(dimAmount * (bright ? 0.55 : 0.38), 0, 0.92, 0)};
    if (appliesTerminalTextFloor && luminance) {
        using WallpaperSurfaceTokens::whiteTextScrim;
        // At luminance 1 the two scrim terms cancel and the floor is 0.565; other luminances shift
        // it by the difference between them.
        const double floor = clampedOr(0.565 - whiteTextScrim(1) + whiteTextScrim(*luminance),
                                       0, 0.92, 0);
        result.top = std::max(result.top, floor);
        result.bottom = std::max(result.bottom, floor);
    }
    return result;
}

double readabilityScrimOpacity(std::optional<double> luminance, double transparency)
{
    const double strength = readabilityScrimStrength(transparency);
    // A transparency of 0.7 gives 0.875 × 0.64 = 0.56 over a dark picture; at 1 the product is
    // only about 0.18 and is raised to 0.54.
    return clampedOr(strength * (wallpaperIsBright(luminance) ? 0.68 : 0.64), 0.54, 0.82, 0.54);
}

MacTerminalReadabilityScrim::MacTerminalReadabilityScrim(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("terminal-readability-scrim"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MacTerminalReadabilityScrim::setInputs(std::optional<double> luminance, double transparency)
{
    if (luminance == m_luminance && transparency == m_transparency)
        return;
    m_luminance = luminance;
    m_transparency = transparency;
    update();
}

void MacTerminalReadabilityScrim::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor ink = terminalBackdropInk();
    ink.setAlphaF(float(opacity()));
    painter.fillRect(rect(), ink);
}

void MacTerminalWallpaperBackdrop::paint(QPainter &painter, const QRectF &frame) const
{
    if (image.isNull() || frame.isEmpty())
        return;
    const QImage picture =
        renditions ? renditions->image(image, blurRadius, frame.size(), displayScale)
        : blurCache ? blurCache->blurred(image, blurRadius, displayScale)
                    : image;
    // A 1600 × 900 picture in an 800 × 800 frame becomes about 1422 × 800, centred, with some 311
    // cut off at the left and right; the clip below keeps that overhang from being painted.
    const QSizeF filled = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(frame.center() - QPointF(filled.width() / 2, filled.height() / 2), filled);
    painter.save();
    painter.setClipRect(frame);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    const Stops veil = stops();
    QColor top = terminalBackdropInk();
    QColor bottom = top;
    top.setAlphaF(float(veil.top));
    bottom.setAlphaF(float(veil.bottom));
    QLinearGradient dim(frame.topLeft(), frame.bottomLeft());
    dim.setColorAt(0, top);
    dim.setColorAt(1, bottom);
    painter.fillRect(frame, dim);
    painter.restore();
}

} // namespace VaskelDesktop

#include "moc_MacTerminalWallpaperBackdrop.cpp"
