#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

namespace VaskelDesktop {

/// The clip shape of the window's foreground: content is cut along the top edge only.
namespace MainWindowForegroundTopBounds {
/// For `rect` of width w and height h, with m the larger of the two: the rectangle from
/// (x − m, y), w + 2m wide and h + m tall.
QRectF path(const QRectF &rect);
} // namespace MainWindowForegroundTopBounds

/// A strip in the chrome's colours over the title-bar area, as tall as the measured top inset.
/// Takes no clicks and no focus. With the native title bar the inset is 0 and nothing shows.
class MainWindowTitlebarChromeBand : public QWidget
{
    Q_OBJECT

public:
    struct Fill
    {
        QColor color;
        /// Dark appearance: a frost surface with a top-edge highlight.
        bool frost = false;
        double fillOpacity = 1;
        bool topHighlight = false;
        bool material = false;
        bool operator==(const Fill &) const = default;
    };

    explicit MainWindowTitlebarChromeBand(QWidget *parent = nullptr);

    /// The top inset rounded to the nearest point, halves away from zero.
    static int measuredInset(double topInset);
    /// The band's fill for the appearance, the glass preference, reduce-transparency and the
    /// stored terminal background transparency (clamped to 0…1, 0.7 when not finite).
    static Fill fill(bool dark, bool glassEnabled, bool reduceTransparency,
                     double terminalTransparency);

    int topSafeArea() const { return m_topSafeArea; }
    /// Stores the measured inset when it differs from the stored one; returns whether it did.
    bool setMeasuredTopInset(double topInset);
    void setAppearance(bool dark, bool glassEnabled, bool reduceTransparency,
                       double terminalTransparency);
    const Fill &currentFill() const { return m_fill; }

signals:
    void topSafeAreaChanged(int points);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_topSafeArea = 0;
    Fill m_fill;
};

/// Paints `color` over the strip above a space's top safe area (under a client-drawn title bar):
/// full width, as tall as the last measured inset, nothing at 0. Placed behind the space's
/// content, covering it whole; takes no clicks and no focus.
class TitlebarCornerOverlayBackground : public QWidget
{
    Q_OBJECT

public:
    explicit TitlebarCornerOverlayBackground(QWidget *parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    int topSafeArea() const { return m_topSafeArea; }
    /// Stores the inset rounded to a whole point (halves away from zero) when it differs from the
    /// stored one; returns whether it did.
    bool setMeasuredTopInset(double topInset);

signals:
    void topSafeAreaChanged(int points);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color = Qt::transparent;
    int m_topSafeArea = 0;
};

} // namespace VaskelDesktop
