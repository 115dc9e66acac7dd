/*
 * Draws a named symbol as a square widget of fixed size. The setters only store a value and
 * request a repaint; name and colour are resolved anew at each paint, so nothing derived from them
 * is kept.
 */
#include "MainWindow/SurfaceSymbol.h"

#include "SharedUI/SharedIcon.h"

#include <QPainter>

namespace VaskelDesktop {

SurfaceSymbol::SurfaceSymbol(const QString &name, int size, QWidget *parent)
    : QWidget(parent), m_name(name)
{
    setFixedSize(size, size);
    // Clicks fall through to the widget beneath, so a symbol laid on a button does not swallow its
    // presses.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SurfaceSymbol::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    update();
}

void SurfaceSymbol::setTint(const QColor &tint)
{
    m_tint = tint;
    update();
}

void SurfaceSymbol::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An invalid tint, which is the initial value, selects the palette's text colour.
    const QColor tint = m_tint.isValid() ? m_tint : palette().color(QPalette::WindowText);
    if (SharedIcon::paint(painter, QRectF(rect()), m_name, tint))
        return;
    // Names of the shared artwork ("tab-team") have no symbol of their own.
    if (const auto icon = SharedIcon::fromSystemName(m_name))
        SharedIcon::paintArtwork(painter, QRectF(rect()), *icon);
}

} // namespace VaskelDesktop

#include "moc_SurfaceSymbol.cpp"
