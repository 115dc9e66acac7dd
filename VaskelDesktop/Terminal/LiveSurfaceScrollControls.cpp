#include "Terminal/LiveSurfaceScrollControls.h"

#include "SharedUI/WallpaperSurfaceTokens.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace VaskelDesktop {

namespace Tokens = BrivaneUI::DesignTokens;

namespace {

constexpr double kBaseScrim = 0.65;
constexpr int kSpacing = 5;
constexpr int kVerticalInset = 5;
constexpr int kMarkSize = 6;

QVariantAnimation *fadeAnimation(QObject *owner, double *opacity, QWidget *repaint)
{
    auto *fade = new QVariantAnimation(owner);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(fade, &QVariantAnimation::valueChanged, repaint,
                     [opacity, repaint](const QVariant &value) {
                         *opacity = value.toDouble();
                         repaint->update();
                     });
    return fade;
}

} // namespace

double capsuleScrimOpacity(std::optional<double> wallpaperLuminance, double storedSurfaceOpacity)
{
    if (!wallpaperLuminance)
        return kBaseScrim;
    const double g = std::clamp(WallpaperSurfaceTokens::contrastScrim(*wallpaperLuminance) +
                                    (kBaseScrim - WallpaperSurfaceTokens::contrastScrim(1.0)),
                                0.0, 1.0);
    const double s = std::isfinite(storedSurfaceOpacity) ? std::clamp(storedSurfaceOpacity, 0.0, 1.0)
                                                         : 1.0;
    const double m = g + (kBaseScrim - g) * (1 - s);
    return std::min(std::max(g, m), 1.0);
}

SurfaceCapsulePill::SurfaceCapsulePill(Mark mark, int horizontalInset, QWidget *parent)
    : QAbstractButton(parent), m_mark(mark), m_horizontalInset(horizontalInset)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_fade = fadeAnimation(this, &m_opacity, this);
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (!m_present)
            hide();
    });
    hide();
}

void SurfaceCapsulePill::setScrimOpacity(double alpha)
{
    m_scrimOpacity = alpha;
    update();
}

void SurfaceCapsulePill::setDotColor(const QColor &color)
{
    m_dotColor = color;
    update();
}

void SurfaceCapsulePill::setPresent(bool present, int durationMs)
{
    if (present == m_present)
        return;
    m_present = present;
    m_fade->stop();
    if (present)
        show();
    if (durationMs <= 0) {
        m_opacity = present ? 1 : 0;
        setVisible(present);
        update();
        return;
    }
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(present ? 1.0 : 0.0);
    m_fade->start();
}

QSize SurfaceCapsulePill::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int mark = m_mark == Mark::Dot ? kMarkSize : metrics.height() * 3 / 4;
    const int width = m_horizontalInset * 2 + mark + kSpacing + metrics.horizontalAdvance(text());
    return {width, metrics.height() + kVerticalInset * 2};
}

void SurfaceCapsulePill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF bounds = rect();
    const double radius = bounds.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, radius, radius);
    // The pills always take the dark scheme: a thin dark material, the black scrim, a hairline.
    painter.fillPath(capsule, QColor::fromRgbF(0.12, 0.15, 0.2, 0.35));
    painter.fillPath(capsule, QColor::fromRgbF(0, 0, 0, m_scrimOpacity * 0.72));
    painter.setPen(QPen(Tokens::Palette::borderStrong.dark, 0.5));
    const QRectF edge = bounds.adjusted(0.25, 0.25, -0.25, -0.25);
    painter.drawRoundedRect(edge, edge.height() / 2, edge.height() / 2);

    const QColor ink = Tokens::Palette::bgElevated.light;
    const QFontMetrics metrics(font());
    const double centreY = bounds.height() / 2;
    double x = m_horizontalInset;
    if (m_mark == Mark::Dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dotColor);
        painter.drawEllipse(QRectF(x, centreY - kMarkSize / 2.0, kMarkSize, kMarkSize));
        x += kMarkSize;
    } else {
        const double size = metrics.height() * 3 / 4;
        QPen pen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const double mid = x + size / 2;
        const double top = centreY - size / 2 + 1;
        const double bottom = centreY + size / 2 - 1;
        painter.drawLine(QPointF(mid, top), QPointF(mid, bottom));
        painter.drawPolyline(QPolygonF({QPointF(mid - size / 3, top + size / 3), QPointF(mid, top),
                                        QPointF(mid + size / 3, top + size / 3)}));
        x += size;
    }
    x += kSpacing;
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, bounds.width() - x, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

SurfaceCopyModeFrame::SurfaceCopyModeFrame(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_fade = fadeAnimation(this, &m_opacity, this);
    m_fade->setDuration(200);
}

void SurfaceCopyModeFrame::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void SurfaceCopyModeFrame::setOn(bool on)
{
    const double target = on ? 0.9 : 0;
    if (target == m_target)
        return;
    m_target = target;
    m_fade->stop();
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->start();
}

void SurfaceCopyModeFrame::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    QPen pen(m_color, 2);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

} // namespace VaskelDesktop

#include "moc_LiveSurfaceScrollControls.cpp"
