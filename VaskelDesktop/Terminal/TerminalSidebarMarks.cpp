/*
 * Paints a small ring that marks running work and, while motion is allowed, lays a child arc
 * widget over it that does the turning. The child exists exactly as long as animates() held at the
 * last refresh(), which is run on activation changes, on show and at each paint. Its absence tells
 * paintEvent to draw a still arc in its place.
 */
#include "Terminal/TerminalSidebarMarks.h"

#include "Crew/AgentStatusRing.h"
#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"

#include <BrivaneUI/DesignTokens.h>

#include <QPainter>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

namespace Palette = BrivaneUI::DesignTokens::Palette;

QColor runningInk(bool dark)
{
    return Palette::running.resolved(dark);
}

} // namespace

SidebarRunningSpinner::SidebarRunningSpinner(bool active, QWidget *parent)
    : QWidget(parent), m_active(active)
{
    setObjectName(u"sidebar-running-spinner"_s);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
    GlassObservation::follow(this);
}

void SidebarRunningSpinner::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    refresh();
    update();
}

bool SidebarRunningSpinner::animates() const
{
    using Env = GlassEnvironment::Key;
    return m_active && !GlassEnvironment::flag(this, Env::reduceMotion) &&
           !GlassEnvironment::flag(this, Env::staticRender);
}

void SidebarRunningSpinner::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

// Safe to call repeatedly: it creates or deletes the arc only when animates() disagrees with its
// presence.
void SidebarRunningSpinner::refresh()
{
    const bool spin = animates();
    if (spin && !m_arc) {
        m_arc = new ActivityArc(runningInk(GlassObservation::isDark(this)), kStroke, kFraction,
                                kPeriodSeconds, this);
        m_arc->setObjectName(u"sidebar-running-arc"_s);
        m_arc->setGeometry(rect());
        m_arc->show();
    } else if (!spin && m_arc) {
        delete m_arc;
        m_arc = nullptr;
    }
}

void SidebarRunningSpinner::paintEvent(QPaintEvent *)
{
    // The environment's motion flags can change without setActive(), so they are read again before
    // painting.
    refresh();
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so the circle is drawn in by half a stroke: 0.65 on each side of 9
    // leaves 7.7 across, and the outer edge isn't clipped.
    const double inset = kStroke / 2;
    const QRectF ring = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor faint = m_active
                             ? GlassControlPalette::withOpacity(runningInk(dark), 0.22)
                             : GlassControlPalette::withOpacity(
                                   BrivaneUI::DesignTokens::secondaryContentInk(dark), 0.35);
    painter.setPen(QPen(faint, kStroke, Qt::SolidLine, Qt::FlatCap));
    painter.drawEllipse(ring);
    // Idle shows the faint circle alone; with a child arc present, a still one would show beneath
    // it.
    if (!m_active || m_arc)
        return;
    // Still: the arc from the top, not turned.
    painter.setPen(QPen(runningInk(dark), kStroke, Qt::SolidLine, Qt::RoundCap));
    // Qt counts in sixteenths of a degree, counterclockwise from three o'clock: 90 * 16 is the
    // top, and the negative span runs about 252 degrees clockwise.
    painter.drawArc(ring, 90 * 16, int(-kFraction * 360 * 16));
}

} // namespace VaskelDesktop

#include "moc_TerminalSidebarMarks.cpp"
