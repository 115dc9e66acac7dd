#pragma once

#include <QImage>
#include <QObject>

#include <optional>

namespace VaskelDesktop {

/// The terminal wallpaper the windows show behind glass: the chosen picture and the luminance
/// measured from it. Main thread only.
class MacTerminalWallpaperSettings : public QObject
{
    Q_OBJECT

public:
    /// The process-wide settings, created on first use.
    static MacTerminalWallpaperSettings &shared();

    /// The chosen picture; null when none.
    QImage image() const { return m_image; }
    /// Mean relative luminance of the picture, 0…1; absent without one.
    std::optional<double> luminance() const { return m_luminance; }
    /// True when "appearanceGlassEnabled" is on and a picture is set.
    bool glassWallpaperActive() const;

    /// Sets or (with a null image) clears the picture and measures its luminance.
    void setImage(const QImage &image);

    /// The mean relative luminance of `image` (sampled on a small copy).
    static double measuredLuminance(const QImage &image);

signals:
    /// The picture or its luminance changed.
    void changed();

private:
    explicit MacTerminalWallpaperSettings(QObject *parent = nullptr);

    QImage m_image;
    std::optional<double> m_luminance;
};

} // namespace VaskelDesktop
