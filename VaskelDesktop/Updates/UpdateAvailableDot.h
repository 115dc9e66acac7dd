#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;

namespace VaskelDesktop {

/// The small red dot that marks an offered update: a widget for panels, and a painter that draws
/// the same dot into images (the tray icon). It carries no label; a host that shows it alone
/// gives it one.
class UpdateAvailableDot : public QWidget
{
    Q_OBJECT

public:
    /// The dot's diameter in points.
    static constexpr int kDiameter = 8;

    explicit UpdateAvailableDot(QWidget *parent = nullptr);

    /// The error ink of the design system for the appearance.
    static QColor color(bool darkAppearance);
    /// Draws the dot filling `bounds`.
    static void paint(QPainter &painter, const QRectF &bounds, bool darkAppearance);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace VaskelDesktop
