/*
 * Keeps at most one terminal widget for the selected pane and forwards calls to it through the
 * functions in m_surface. How a surface is built comes from a factory shared by the whole process,
 * so this code needs no knowledge of the terminal's own classes. showPane() decides between
 * keeping, adjusting and replacing the surface; the other methods do nothing, or answer false or
 * none, when the surface lacks the function they need.
 */
#include "Terminal/TerminalSurfaceHost.h"

#include <QApplication>
#include <QResizeEvent>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// Created at first use and shared by every host; empty until a factory is installed.
TerminalSurfaceHost::SurfaceFactory &surfaceFactory()
{
    static TerminalSurfaceHost::SurfaceFactory factory;
    return factory;
}

TerminalSurfaceHost::RelayCoordinators &relayCoordinators()
{
    static TerminalSurfaceHost::RelayCoordinators wrap;
    return wrap;
}

} // namespace

void TerminalSurfaceHost::setSurfaceFactory(SurfaceFactory factory)
{
    surfaceFactory() = std::move(factory);
}

void TerminalSurfaceHost::setRelayCoordinators(RelayCoordinators wrap)
{
    relayCoordinators() = std::move(wrap);
}

TerminalSurfaceHost::CoordinatorFactory
TerminalSurfaceHost::relayAware(CoordinatorFactory factory, RelayClientSource relay,
                                ControlPlaneCore::ControlPlaneClient control)
{
    // Decided at this call: a wrapper installed later doesn't reach factories already returned
    // from here.
    if (!relay || !relayCoordinators())
        return factory;
    return relayCoordinators()(std::move(factory), std::move(relay), std::move(control));
}

TerminalSurfaceHost::TerminalSurfaceHost(CoordinatorFactory factory, QWidget *parent)
    : QWidget(parent), m_factory(std::move(factory))
{
    setObjectName(u"terminal-surface-host"_s);
}

TerminalSurfaceHost::~TerminalSurfaceHost()
{
    // Deleted here and not left to QWidget's destructor, which runs after this class's members are
    // gone: the surface's reports capture this host and read m_localPaste.
    delete m_surface.widget;
}

void TerminalSurfaceHost::showPane(const std::optional<Pane> &pane)
{
    // An unchanged pane is still built when it has no widget but a factory exists, as when the
    // pane was set before the factory was installed.
    if (pane == m_pane && (m_surface.widget || !pane || !surfaceFactory()))
        return;
    if (pane && m_pane && m_surface.widget && m_surface.setWallpaper) {
        // Gives the new pane the old wallpaper values; if the two are then equal, nothing but the
        // wallpaper changed and the terminal can stay.
        Pane same = *pane;
        same.wallpaperActive = m_pane->wallpaperActive;
        same.wallpaperLuminance = m_pane->wallpaperLuminance;
        if (same == *m_pane) {
            m_pane = pane;
            m_surface.setWallpaper(pane->wallpaperActive, pane->wallpaperLuminance);
            return;
        }
    }
    m_pane = pane;
    // The next pane's terminal takes the keyboard when the last one had it.
    QWidget *focus = QApplication::focusWidget();
    // Must be asked before the old widget is hidden and deleted, since both take the focus away
    // from it.
    const bool hadFocus =
        m_surface.widget && focus && (focus == m_surface.widget || m_surface.widget->isAncestorOf(focus));
    if (m_surface.widget) {
        m_surface.widget->hide();
        delete m_surface.widget;
    }
    // Drops the old functions with the widget, so no later call reaches a deleted surface.
    m_surface = {};
    if (pane && surfaceFactory()) {
        m_surface = surfaceFactory()(
            *pane, m_active, m_foreground, m_factory,
            {[this](const QString &paneId, Connection connection) {
                 emit connectionChanged(paneId, connection);
             },
             [this](bool refused) { emit inputRefusedChanged(refused); },
             [this](const PasteboardContent &content) {
                 // Looks up the handler at each paste, so one set after the surface was built
                 // takes effect as well.
                 return m_localPaste && m_localPaste(content);
             }},
            this);
        if (m_surface.widget) {
            // A child added to a visible parent stays hidden until shown, and resizeEvent() covers
            // only later size changes.
            m_surface.widget->setGeometry(rect());
            m_surface.widget->show();
        }
        if (hadFocus && m_surface.focus)
            m_surface.focus();
    }
    emit surfaceChanged();
}

void TerminalSurfaceHost::setActive(bool active)
{
    // Stored even without a surface, because showPane() hands the value to the next one it builds.
    m_active = active;
    if (m_surface.setActive)
        m_surface.setActive(active);
}

void TerminalSurfaceHost::setAppForeground(bool foreground)
{
    m_foreground = foreground;
    if (m_surface.setAppForeground)
        m_surface.setAppForeground(foreground);
}

void TerminalSurfaceHost::setJumpToLiveToken(qint64 token)
{
    if (m_surface.setJumpToLiveToken)
        m_surface.setJumpToLiveToken(token);
}

bool TerminalSurfaceHost::takesInput() const
{
    return m_surface.takesInput && m_surface.takesInput();
}

bool TerminalSurfaceHost::paste(const QString &text)
{
    if (!takesInput() || !m_surface.paste)
        return false;
    m_surface.paste(text);
    return true;
}

void TerminalSurfaceHost::focusTerminal()
{
    if (m_surface.focus)
        m_surface.focus();
}

std::optional<QString> TerminalSurfaceHost::ownerViewId() const
{
    return m_surface.ownerViewId ? m_surface.ownerViewId() : std::nullopt;
}

void TerminalSurfaceHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_surface.widget)
        m_surface.widget->setGeometry(rect());
}

} // namespace VaskelDesktop

#include "moc_TerminalSurfaceHost.cpp"
