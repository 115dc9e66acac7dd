/*
 * Computes the foreground's clip rectangle and paints two strips over the title-bar area, one in
 * the chrome's colours and one in a given colour. Both strips take a measured inset, round it
 * through the same function, and store, repaint and signal only when the rounded value differs.
 * Painting reads the stored inset and colour alone, so the setters are the way to change what
 * shows.
 */
#include "MainWindow/MainWindowChrome.h"

#include <BrivaneUI/DesignTokens.h>
#include <BrivaneUI/DesktopSurfaceRole.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

QRectF MainWindowForegroundTopBounds::path(const QRectF &rect)
{
    // The rectangle grows by the larger side to the left, right and bottom, while y stays: (10,
    // 20, 100, 50) gives m 100 and (-90, 20, 300, 150).
    const qreal m = std::max(rect.width(), rect.height());
    return {rect.x() - m, rect.y(), rect.width() + 2 * m, rect.height() + m};
}

MainWindowTitlebarChromeBand::MainWindowTitlebarChromeBand(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName({});
    m_fill = fill(false, false, false, 0.7);
    // A child is shown with its parent unless hidden explicitly; the band waits for a positive
    // inset.
    hide();
}

int MainWindowTitlebarChromeBand::measuredInset(double topInset)
{
    // Converting NaN or infinity to int is undefined, so such an inset counts as 0.
    if (!std::isfinite(topInset))
        return 0;
    return int(std::round(topInset));
}

MainWindowTitlebarChromeBand::Fill MainWindowTitlebarChromeBand::fill(bool dark, bool glassEnabled,
                                                                      bool reduceTransparency,
                                                                      double terminalTransparency)
{
    const bool glass = glassEnabled && !reduceTransparency;
    const QColor base = BrivaneUI::desktopSurface(BrivaneUI::DesktopSurfaceRole::window, dark);
    if (dark) {
        return {base, true, glass ? BrivaneUI::DesignTokens::DesktopGlass::chromeBand.dark : 1.0,
                true, glass};
    }
    Fill light{base, false, 1, false, false};
    if (glass) {
        const double t = std::isfinite(terminalTransparency)
                             ? std::clamp(terminalTransparency, 0.0, 1.0)
                             : 0.7;
        // More transparency lowers the opacity, from 1 at t 0 to 0.66 at t 1; t 0.7 gives 0.66 +
        // 0.34 × 0.3 = 0.762.
        const double p = std::min(1.0, 0.66 + 0.34 * (1 - t));
        if (p != 1) {
            light.color.setAlphaF(float(p));
            light.fillOpacity = p;
        }
    }
    return light;
}

bool MainWindowTitlebarChromeBand::setMeasuredTopInset(double topInset)
{
    const int measured = measuredInset(topInset);
    // Compared after rounding: 27.6 followed by 28.2 is 28 both times and changes nothing.
    if (measured == m_topSafeArea)
        return false;
    m_topSafeArea = measured;
    setVisible(measured > 0);
    update();
    emit topSafeAreaChanged(measured);
    return true;
}

void MainWindowTitlebarChromeBand::setAppearance(bool dark, bool glassEnabled,
                                                 bool reduceTransparency,
                                                 double terminalTransparency)
{
    const Fill next = fill(dark, glassEnabled, reduceTransparency, terminalTransparency);
    if (next == m_fill)
        return;
    m_fill = next;
    update();
}

void MainWindowTitlebarChromeBand::paintEvent(QPaintEvent *)
{
    if (m_topSafeArea <= 0)
        return;
    QPainter painter(this);
    const QRectF band(0, 0, width(), m_topSafeArea);
    QColor color = m_fill.color;
    // A dark fill keeps its opacity apart from its colour, so it is applied here; a light fill's
    // colour already carries the alpha.
    if (m_fill.frost)
        color.setAlphaF(float(m_fill.fillOpacity));
    painter.fillRect(band, color);
    if (m_fill.topHighlight)
        painter.fillRect(QRectF(0, 0, width(), 1), QColor(255, 255, 255, 36));
}

TitlebarCornerOverlayBackground::TitlebarCornerOverlayBackground(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("titlebar-corner-overlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void TitlebarCornerOverlayBackground::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

bool TitlebarCornerOverlayBackground::setMeasuredTopInset(double topInset)
{
    const int measured = MainWindowTitlebarChromeBand::measuredInset(topInset);
    if (measured == m_topSafeArea)
        return false;
    m_topSafeArea = measured;
    update();
    emit topSafeAreaChanged(measured);
    return true;
}

void TitlebarCornerOverlayBackground::paintEvent(QPaintEvent *)
{
    // The initial colour is transparent, so nothing is painted until setColor gives a visible one.
    if (m_topSafeArea <= 0 || m_color.alpha() == 0)
        return;
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), m_topSafeArea), m_color);
}

} // namespace VaskelDesktop
