#include "AgentActivityState.h"

#include <QPainter>
#include <QPainterPath>

namespace BrivaneUI {

double statusOpacity(AgentActivityState state)
{
    switch (state) {
    case AgentActivityState::working:
    case AgentActivityState::blocked:
    case AgentActivityState::unavailable:
        return 1.0;
    case AgentActivityState::idle:
    case AgentActivityState::unknown:
        return 0.55;
    case AgentActivityState::exited:
        return 0.28;
    }
    return 0.55;
}

ProjectAgentActivityRing::ProjectAgentActivityRing(AgentActivityState state, QColor tint,
                                                   double diameter,
                                                   std::optional<bool> reduceMotionOverride,
                                                   ArcFactory arc, QWidget *parent)
    : QWidget(parent), m_state(state), m_tint(tint), m_diameter(diameter),
      m_override(reduceMotionOverride), m_arcFactory(std::move(arc))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    refresh();
}

void ProjectAgentActivityRing::setSystemReduceMotion(bool reduce)
{
    if (reduce == m_systemReduceMotion)
        return;
    m_systemReduceMotion = reduce;
    refresh();
}

bool ProjectAgentActivityRing::showsStillCircle() const
{
    return m_state == AgentActivityState::working && m_override.value_or(m_systemReduceMotion);
}

QWidget *ProjectAgentActivityRing::arc() const
{
    return m_arc;
}

QSize ProjectAgentActivityRing::sizeHint() const
{
    const int side = qRound(m_diameter);
    return {side, side};
}

void ProjectAgentActivityRing::refresh()
{
    const bool wantsArc = m_state == AgentActivityState::working && !showsStillCircle();
    if (wantsArc && !m_arc && m_arcFactory) {
        m_arc = m_arcFactory(this);
        if (m_arc) {
            m_arc->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_arc->setGeometry(rect());
            m_arc->show();
        }
    } else if (!wantsArc && m_arc) {
        delete m_arc;
        m_arc = nullptr;
    }
    update();
}

void ProjectAgentActivityRing::resizeEvent(QResizeEvent *)
{
    if (m_arc)
        m_arc->setGeometry(rect());
}

void ProjectAgentActivityRing::paintEvent(QPaintEvent *)
{
    if (!showsStillCircle())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = m_tint;
    ink.setAlphaF(ink.alphaF() * 0.9);
    QPen pen(ink, kStroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    const double inset = kStroke / 2;
    painter.drawEllipse(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

} // namespace BrivaneUI

#include "moc_AgentActivityState.cpp"
