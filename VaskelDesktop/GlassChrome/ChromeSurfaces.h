#pragma once

#include "GlassChrome/GlassSurfaceRules.h"
#include "SharedUI/WallpaperSurfaceTokens.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QPainter;

namespace VaskelDesktop {

/// What a wallpaper-adaptive surface draws.
struct WallpaperAdaptiveLook
{
    QColor tint;
    double tintOpacity = 0.6;
    double cornerRadius = 0;
    bool sheen = false;
    WallpaperSurfaceTokens::LightSurfaceRole lightRole = WallpaperSurfaceTokens::LightSurfaceRole::page;
    /// The wallpaper transparency, 0…1.
    double transparency = 1;
};

/// The treatment a wallpaper-adaptive surface takes: the light page is a plain fill, the light
/// sidebars and the dark band are glass fixed by tokens, the rest is the dark glass of the tint.
enum class AdaptiveTreatment { lightPage, lightSidebarGlass, darkBandGlass, darkTintedGlass };
AdaptiveTreatment adaptiveTreatment(WallpaperSurfaceTokens::LightSurfaceRole role, bool dark);

/// Paints the surface into `rect`, clipped to its rounded corners.
void paintWallpaperAdaptiveSurface(QPainter &painter, const QRectF &rect,
                                   const WallpaperAdaptiveLook &look, bool dark,
                                   std::optional<double> wallpaperLuminance);

/// A surface that adapts its treatment to the appearance and the wallpaper; its content goes in
/// its layout. Takes the appearance and luminance from where it sits.
class WallpaperAdaptiveSurface : public QWidget
{
    Q_OBJECT

public:
    explicit WallpaperAdaptiveSurface(const WallpaperAdaptiveLook &look, QWidget *parent = nullptr);

    const WallpaperAdaptiveLook &look() const { return m_look; }
    AdaptiveTreatment treatment() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WallpaperAdaptiveLook m_look;
};

/// The chrome of the surfaces rail and the sidebars: opaque window colour without glass or
/// wallpaper, a frost in the dark, the light sidebar glass, or nothing over the terminal's own
/// continuous glass. Follows the preferences and the wallpaper.
class RailChromeSurface : public QWidget
{
    Q_OBJECT

public:
    explicit RailChromeSurface(QWidget *parent = nullptr);

    GlassSurfaceRules::RailChrome chrome() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

enum class SteamHeaderBandFill { chrome, sidebar };
/// "chrome" or "sidebar"; any other text gives none.
std::optional<SteamHeaderBandFill> steamHeaderBandFill(QStringView raw);

/// The tint opacity of a chrome band on the wallpaper: 0.38 + 0.24 × (1 − w), w clamped to 0…1
/// (not finite counts as 1).
double headerBandTintOpacity(double wallpaperTransparency);

/// The band across the top of a page or sidebar. A sidebar band is the rail chrome; a chrome band
/// is the opaque window colour off the wallpaper, nothing over continuous terminal glass, else
/// the sidebar-band glass. The wallpaper transparency is read once, when the band is built.
class SteamHeaderBand : public QWidget
{
    Q_OBJECT

public:
    SteamHeaderBand(bool onWallpaper, bool edgeHighlight, SteamHeaderBandFill fill,
                    QWidget *parent = nullptr);

    double wallpaperTransparency() const { return m_wallpaperTransparency; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_onWallpaper;
    bool m_edgeHighlight;
    SteamHeaderBandFill m_fill;
    double m_wallpaperTransparency;
};

} // namespace VaskelDesktop
