/*
 * Animates the maximum height of a box around a content widget that keeps its full height, so the
 * rows are clipped rather than squeezed. A layout request from the content or a resize of the box
 * places the content again. While easing, the minimum height is 0, which lets the maximum shrink
 * the box. When an opening ends the limit is lifted; when a closing ends the box hides and deletes
 * itself.
 */
#include "Terminal/SidebarGroupReveal.h"

#include <QEvent>
#include <QVariantAnimation>

#include <algorithm>

namespace VaskelDesktop {

SidebarGroupReveal::SidebarGroupReveal(QWidget *parent)
    : QWidget(parent), m_content(new QWidget(this))
{
    m_content->installEventFilter(this);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize SidebarGroupReveal::sizeHint() const
{
    return m_content->sizeHint();
}

QSize SidebarGroupReveal::minimumSizeHint() const
{
    const QSize rows = m_content->minimumSizeHint();
    return {rows.width(), m_easing ? 0 : m_content->sizeHint().height()};
}

void SidebarGroupReveal::ease(bool opening, int elapsedMs)
{
    const int full = m_content->sizeHint().height();
    m_easing = true;
    setMaximumHeight(opening ? 0 : full);
    if (!opening)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    updateGeometry();
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(kDurationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setStartValue(opening ? 0 : full);
    animation->setEndValue(opening ? full : 0);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setMaximumHeight(value.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, [this, opening] {
        m_easing = false;
        if (opening) {
            setMaximumHeight(QWIDGETSIZE_MAX);
            updateGeometry();
        } else {
            hide();
            deleteLater();
        }
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Seeking after the start puts the box at its place in the ease: 90 of 180 ms is half way, so
    // 200 px of rows stand at 100. A time of 180 or more ends the animation at once, so a closing
    // box may hide within this call.
    animation->setCurrentTime(std::clamp(elapsedMs, 0, kDurationMs));
}

bool SidebarGroupReveal::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarGroupReveal::resizeEvent(QResizeEvent *event)
{
    placeContent();
    QWidget::resizeEvent(event);
}

void SidebarGroupReveal::placeContent()
{
    // The rows keep their full height at the top; the box shows as much as it is tall.
    m_content->setGeometry(0, 0, width(), std::max(height(), m_content->sizeHint().height()));
}

} // namespace VaskelDesktop

#include "moc_SidebarGroupReveal.cpp"
