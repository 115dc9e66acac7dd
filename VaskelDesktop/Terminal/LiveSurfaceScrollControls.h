#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace VaskelDesktop {

/// Alpha of the black layer under the surface's pills, before its own 0.72: 0.65 without a
/// wallpaper; over one, the contrast strength for its luminance shifted so a white wallpaper
/// gives 0.65, lifted toward 0.65 as the stored surface opacity falls (not finite counts as 1).
double capsuleScrimOpacity(std::optional<double> wallpaperLuminance, double storedSurfaceOpacity);

/// A plain button drawn as a dark capsule: a leading mark (an up arrow or a status dot) and a
/// line of text, in the light elevated ink whatever the window's appearance. Main thread.
class SurfaceCapsulePill : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Mark { UpArrow, Dot };

    SurfaceCapsulePill(Mark mark, int horizontalInset, QWidget *parent = nullptr);

    void setScrimOpacity(double alpha);
    void setDotColor(const QColor &color);
    double scrimOpacity() const { return m_scrimOpacity; }
    /// Fades in or out over `durationMs` (0: at once); hidden once faded out.
    void setPresent(bool present, int durationMs);
    bool isPresent() const { return m_present; }
    /// Where the fade stands: 0 hidden … 1 fully drawn.
    double drawnOpacity() const { return m_opacity; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Mark m_mark;
    int m_horizontalInset;
    double m_scrimOpacity = 0.65;
    QColor m_dotColor;
    bool m_present = false;
    double m_opacity = 0;
    QVariantAnimation *m_fade = nullptr;
};

/// The coloured frame around a surface in copy mode; lets every click through. Main thread.
class SurfaceCopyModeFrame : public QWidget
{
    Q_OBJECT

public:
    explicit SurfaceCopyModeFrame(QWidget *parent = nullptr);

    void setColor(const QColor &color);
    /// Eases toward 0.9 (on) or 0 (off) over 0.2 s.
    void setOn(bool on);
    double targetOpacity() const { return m_target; }
    double drawnOpacity() const { return m_opacity; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    double m_target = 0;
    double m_opacity = 0;
    QVariantAnimation *m_fade = nullptr;
};

} // namespace VaskelDesktop
