#pragma once

#include "GlassChrome/GlassSurfaceRules.h"

#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// Draws the wallpaper behind `rect` when the environment carries a picture: blurred by the
/// stored radius (0…100, 24 when not finite) and dimmed by the stored transparency's readability
/// strength. Logs its composition as "backdrop-underlay".
void paintWallpaperUnderlay(QPainter &painter, const QRectF &rect, const QWidget *widget);

/// The inputs of a page background where `widget` sits.
GlassSurfaceRules::PageBackgroundInputs pageBackgroundInputs(const QWidget *widget,
                                                             bool wallpaperActive);
void paintPageBackground(QPainter &painter, const QRectF &rect,
                         const GlassSurfaceRules::PageBackground &background, bool dark);

/// The outermost widget of a page: marks its content as drawn on semantic surfaces over a
/// backdrop it controls and not inside a glass container, and paints, back to front, the
/// wallpaper underlay and the page background. The content goes in its layout.
class DesktopPageSurface : public QWidget
{
    Q_OBJECT

public:
    explicit DesktopPageSurface(bool wallpaperActive, QWidget *parent = nullptr);

    void setWallpaperActive(bool active);
    GlassSurfaceRules::PageBackground background() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_wallpaperActive;
};

/// The root of a window: publishes the wallpaper into the environment (only while glass is on)
/// and paints either the wallpaper under a wallpaper-adaptive tint or the window's glass
/// background. Logs its composition under its surface name.
class GlassWindowRoot : public QWidget
{
    Q_OBJECT

public:
    GlassWindowRoot(const QString &surface, std::optional<bool> explicitActive = std::nullopt,
                    QWidget *parent = nullptr);

    /// Whether the wallpaper treatment is used now.
    bool active() const;
    /// The text colour the root gives its content.
    QColor contentInk() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void injectWallpaper();

    QString m_surface;
    std::optional<bool> m_explicitActive;
};

} // namespace VaskelDesktop
