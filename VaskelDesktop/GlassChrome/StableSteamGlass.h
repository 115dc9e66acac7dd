#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>

namespace VaskelDesktop {

/// Glass drawn behind its content (in its layout) at a size that changes only in whole points:
/// a measured size is taken to whole points and accepted only when a side moved by 1 point or
/// more, so the material is not resized on every sub-point layout pass. Nothing is drawn while
/// no size has been accepted; the glass is aligned to the top-left corner.
class StableGlassFrame : public QWidget
{
    Q_OBJECT

public:
    explicit StableGlassFrame(double cornerRadius, QWidget *parent = nullptr);

    /// A size measured by the layout, possibly between whole points.
    void measure(QSizeF measured);
    QSize glassSize() const { return m_glassSize; }
    /// How often the accepted size changed.
    int glassResizes() const { return m_resizes; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    virtual void paintGlass(QPainter &painter, const QRectF &rect) = 0;

    double m_radius;

private:
    QSize m_glassSize{0, 0};
    int m_resizes = 0;
};

/// The steam glass of a surface: the opaque window colour with glass off; with it on, the
/// material, the tint at its opacity and the sheen.
class StableSteamGlass : public StableGlassFrame
{
    Q_OBJECT

public:
    StableSteamGlass(QColor tint, double tintOpacity, double cornerRadius, QWidget *parent = nullptr);

protected:
    void paintGlass(QPainter &painter, const QRectF &rect) override;

private:
    QColor m_tint;
    double m_tintOpacity;
};

/// The stable glass of a control sitting straight on the wallpaper: the window colour at 0.55 in
/// the light; in the dark the material under the dark glass fill at the opacity the wallpaper's
/// luminance and the transparency give, and the sheen.
class StableSteamGlassOnWallpaper : public StableGlassFrame
{
    Q_OBJECT

public:
    StableSteamGlassOnWallpaper(double cornerRadius, double transparency, QWidget *parent = nullptr);

protected:
    void paintGlass(QPainter &painter, const QRectF &rect) override;

private:
    double m_transparency;
};

} // namespace VaskelDesktop
