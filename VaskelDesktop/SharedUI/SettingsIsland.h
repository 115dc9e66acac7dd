#pragma once

#include <QWidget>

namespace VaskelDesktop {

/// A block of a page made readable on a wallpaper: while `wallpaper` is on, the content is
/// padded by 14 points over a rounded black backing whose strength follows the wallpaper's
/// luminance and the stored surface transparency, with a hairline border. Inside a page
/// surface that draws its own backings, or without a wallpaper, the content is left as it is.
/// Main thread.
class SettingsIsland : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPadding = 14;
    static constexpr qreal kCornerRadius = 12;
    static constexpr double kBaseScrim = 0.55;
    static constexpr qreal kBorderWidth = 1.5;

    /// Takes ownership of `content`.
    SettingsIsland(QWidget *content, bool wallpaper, QWidget *parent = nullptr);

    void setWallpaper(bool wallpaper);
    bool wallpaper() const { return m_wallpaper; }
    /// Whether the backing is drawn where the island sits now.
    bool drawsBacking() const;
    /// The backing's black strength where the island sits now.
    double backingOpacity() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyPadding();

    bool m_wallpaper;
};

} // namespace VaskelDesktop
