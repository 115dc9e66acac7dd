/*
 * Paints a translucent material over its whole area, following the environment of its place in the
 * widget tree. refresh() reads that environment and passes each result through write(), which
 * counts and repaints only real changes. It runs at construction, on reparenting, on show and
 * before each paint.
 */
#include "GlassChrome/GlassMaterialView.h"

#include "GlassChrome/GlassEnvironment.h"

#include <QEvent>
#include <QPainter>

namespace VaskelDesktop {

GlassMaterialView::GlassMaterialView(std::optional<GlassPainting::Material> material,
                                     QWidget *parent)
    : QWidget(parent), m_material(material)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    refresh();
}

template<typename T>
void GlassMaterialView::write(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    ++m_writes;
    update();
}

void GlassMaterialView::refresh()
{
    if (GlassEnvironment::flag(this, GlassEnvironment::Key::staticRender)) {
        write(m_hidden, true);
        write(m_alpha, 0.0);
        // The material and appearance keep their last values while hidden.
        return;
    }
    write(m_hidden, false);
    write(m_alpha, 1.0);
    const bool dark = GlassEnvironment::flag(this, GlassEnvironment::Key::dark);
    write(m_effective, GlassPainting::materialFor(m_material, dark));
    write(m_dark, dark);
}

bool GlassMaterialView::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        refresh();
    return QWidget::event(event);
}

void GlassMaterialView::paintEvent(QPaintEvent *)
{
    // A change found here schedules one more paint; write() ignores equal values, so an unchanged
    // environment ends the cycle.
    refresh();
    if (m_hidden || m_alpha <= 0)
        return;
    QPainter painter(this);
    GlassPainting::paintMaterial(painter, GlassPainting::roundedPath(rect(), 0), m_effective,
                                 m_dark, m_alpha);
}

} // namespace VaskelDesktop

#include "moc_GlassMaterialView.cpp"
