#pragma once

#include "Terminal/MacTerminalWallpaperBlurRenditions.h"
#include "Terminal/MacTerminalWallpaperSettings.h"
#include "Terminal/TerminalColorPalette.h"

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

namespace VaskelDesktop {

/// The window root's size (whole points) and top inset, under which every canvas lays out its
/// slice of one wallpaper.
struct TerminalWallpaperViewport
{
    QSize size;
    int topInset = 0;

    bool operator==(const TerminalWallpaperViewport &) const = default;
};

/// Publishes the viewport of the root widget it watches, so the wallpaper reads as one picture
/// behind every canvas inside it. Disabled, it publishes nothing. Main thread.
class TerminalWallpaperRoot : public QObject
{
    Q_OBJECT

public:
    /// Watches `root` (and is owned by it).
    TerminalWallpaperRoot(QWidget *root, bool enabled = true, bool extendsTop = false);

    /// The nearest root above or at `widget`; null when there is none.
    static TerminalWallpaperRoot *of(const QWidget *widget);

    QWidget *rootWidget() const { return m_root; }
    bool enabled() const { return m_enabled; }
    /// The top inset the wallpaper covers when it extends under the top edge (points).
    void setTopInset(double inset);
    /// The last measured viewport; absent until measured or when disabled.
    std::optional<TerminalWallpaperViewport> viewport() const;
    /// Measures the root again (what a geometry change does).
    void measure();

    /// `width` × `height` rounded half away from zero, and the top inset when `extendsTop`.
    static TerminalWallpaperViewport measured(double width, double height, double topInset,
                                              bool extendsTop);

signals:
    void viewportChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_root;
    bool m_enabled;
    bool m_extendsTop;
    double m_topInset = 0;
    std::optional<TerminalWallpaperViewport> m_viewport;
};

/// The native canvas behind a translucent terminal page: opaque black, or, with a wallpaper
/// active, this canvas's slice of the wallpaper (blurred through the shared renditions) laid
/// over the whole root. Every palette draws the same canvas. Takes no mouse input. Main thread.
class TerminalCanvasBackground : public QWidget
{
    Q_OBJECT

public:
    /// The stored blur radius ("plimsor.macWallpaperBlurRadius", 24 by default).
    using BlurRadiusSource = std::function<QVariant()>;

    explicit TerminalCanvasBackground(QWidget *parent = nullptr);

    void setWallpaperActive(bool active);
    bool wallpaperActive() const { return m_wallpaperActive; }
    void setColorPalette(std::optional<TerminalColorPalette> palette) { m_palette = palette; }
    std::optional<TerminalColorPalette> colorPalette() const { return m_palette; }
    /// Where the picture and its renditions come from (tests); the shared ones by default.
    void setSources(MacTerminalWallpaperSettings *settings,
                    MacTerminalWallpaperSettings::BlurCache *blurCache);
    void setBlurRadiusSource(BlurRadiusSource source);

    /// The stored radius clamped to 0…100; a value that is not a finite number counts as 24.
    static double clampedBlurRadius(const QVariant &stored);
    double blurRadius() const;

    /// Where the picture lands in this canvas's coordinates: the target rectangle (root-sized
    /// with a published viewport, else this canvas's own), shifted by the canvas's place.
    QRectF wallpaperTarget() const;
    /// The picture drawn now; null when none is drawn.
    QImage drawnImage() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void followRoot();

    bool m_wallpaperActive = false;
    std::optional<TerminalColorPalette> m_palette;
    QPointer<MacTerminalWallpaperSettings> m_settings;
    QPointer<MacTerminalWallpaperSettings::BlurCache> m_blurCache;
    BlurRadiusSource m_blurRadiusSource;
    QPointer<TerminalWallpaperRoot> m_root;
    QMetaObject::Connection m_rootConnection;
};

} // namespace VaskelDesktop
