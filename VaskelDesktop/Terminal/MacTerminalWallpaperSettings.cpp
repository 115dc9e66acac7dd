#include "Terminal/MacTerminalWallpaperSettings.h"

#include "GlassChrome/DesignPreferences.h"
#include "SharedUI/WallpaperSurfaceTokens.h"

namespace VaskelDesktop {

MacTerminalWallpaperSettings::MacTerminalWallpaperSettings(QObject *parent) : QObject(parent) {}

MacTerminalWallpaperSettings &MacTerminalWallpaperSettings::shared()
{
    static auto *const settings = new MacTerminalWallpaperSettings;
    return *settings;
}

bool MacTerminalWallpaperSettings::glassWallpaperActive() const
{
    return DesignPreferences::shared().glassEnabled() && !m_image.isNull();
}

void MacTerminalWallpaperSettings::setImage(const QImage &image)
{
    if (image.isNull() && m_image.isNull())
        return;
    m_image = image;
    m_luminance = image.isNull() ? std::nullopt : std::optional(measuredLuminance(image));
    emit changed();
}

double MacTerminalWallpaperSettings::measuredLuminance(const QImage &image)
{
    const QImage small = image.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x) {
            const QRgb pixel = small.pixel(x, y);
            sum += WallpaperSurfaceTokens::relativeLuminance(qRed(pixel), qGreen(pixel),
                                                             qBlue(pixel));
        }
    }
    const int count = small.width() * small.height();
    return count > 0 ? sum / count : 0;
}

} // namespace VaskelDesktop

#include "moc_MacTerminalWallpaperSettings.cpp"
