#include "Crew/CrewLayoutProbe.h"

#include "GlassChrome/GlassEnvironment.h"

#include <QEvent>

namespace VaskelDesktop {

namespace {

constexpr auto kLayoutProperty = "crewRosterLayout";

} // namespace

void CrewRosterLayout::install(QWidget *space, CrewRosterLayout *layout)
{
    space->setProperty(kLayoutProperty, QVariant::fromValue(static_cast<QObject *>(layout)));
}

CrewRosterLayout *CrewRosterLayout::around(const QWidget *widget, QWidget **space)
{
    for (auto *at = const_cast<QWidget *>(widget); at; at = at->parentWidget()) {
        if (auto *layout = qobject_cast<CrewRosterLayout *>(
                at->property(kLayoutProperty).value<QObject *>())) {
            if (space)
                *space = at;
            return layout;
        }
    }
    return nullptr;
}

CrewLayoutProbe::CrewLayoutProbe(Kind kind, const QString &id, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_id(id)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    for (QWidget *at = parent; at; at = at->parentWidget())
        at->installEventFilter(this);
    follow();
}

bool CrewLayoutProbe::eventFilter(QObject *watched, QEvent *event)
{
    // Any ancestor moving or resizing may move the probe in the roster or on the screen.
    if (watched->isWidgetType()
        && (event->type() == QEvent::Resize || event->type() == QEvent::Move
            || event->type() == QEvent::Show))
        follow();
    return false;
}

bool CrewLayoutProbe::event(QEvent *event)
{
    if (event->type() == QEvent::Polish || event->type() == QEvent::ParentChange) {
        for (QWidget *at = parentWidget(); at; at = at->parentWidget())
            at->installEventFilter(this);
        follow();
    }
    return QWidget::event(event);
}

void CrewLayoutProbe::follow()
{
    const bool enabled = GlassEnvironment::flag(this, GlassEnvironment::Key::crewMemberRowProbeEnabled);
    setVisible(enabled && parentWidget()->isVisible());
    if (!enabled)
        return;
    setGeometry(parentWidget()->rect());
    lower();
    QWidget *space = nullptr;
    CrewRosterLayout *layout = CrewRosterLayout::around(this, &space);
    if (!layout)
        return;
    switch (m_kind) {
    case Kind::rosterWidth:
        layout->widths.insert(m_id, width());
        break;
    case Kind::headerFrame:
        layout->headerFrames.insert(m_id, QRectF(mapTo(space, QPoint()), QSizeF(size())));
        break;
    case Kind::memberRowMidY:
        layout->memberRowMidYs.insert(m_id, mapToGlobal(QPointF(0, height() / 2.0)).y());
        break;
    }
    emit layout->changed();
}

} // namespace VaskelDesktop

#include "moc_CrewLayoutProbe.cpp"
