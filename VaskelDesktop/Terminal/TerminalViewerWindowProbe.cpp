/*
 * Tracks which window a zero-size widget sits in by filtering the events of its whole chain of
 * ancestors. A parent change in that chain rebuilds the watched list and compares the current
 * window with the last one reported, and the callback runs on a difference. Construction and a new
 * callback put that check off to the event loop, while parent changes are reported at once.
 */
#include "Terminal/TerminalViewerWindowProbe.h"

#include <QEvent>
#include <QTimer>

namespace VaskelDesktop {

TerminalViewerWindowProbe::TerminalViewerWindowProbe(OnWindow onWindow, QWidget *parent)
    : QWidget(parent), m_onWindow(std::move(onWindow))
{
    setObjectName(QStringLiteral("terminal-viewer-window-probe"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
    watchAncestors();
    scheduleReport();
}

TerminalViewerWindowProbe::~TerminalViewerWindowProbe()
{
    m_onWindow = nullptr;
    m_lastReportedWindow.clear();
}

void TerminalViewerWindowProbe::setOnWindow(OnWindow onWindow)
{
    m_onWindow = std::move(onWindow);
    scheduleReport();
}

QWidget *TerminalViewerWindowProbe::hostWindow() const
{
    return parentWidget() ? window() : nullptr;
}

void TerminalViewerWindowProbe::scheduleReport()
{
    // The timer belongs to the probe: a probe gone before it fires reports nothing.
    QTimer::singleShot(0, this, &TerminalViewerWindowProbe::report);
}

void TerminalViewerWindowProbe::report()
{
    QWidget *const current = hostWindow();
    // A null last window could mean either nothing reported yet or no window reported; the flag
    // tells them apart.
    if (m_hasReported && m_lastReportedWindow.data() == current)
        return;
    m_hasReported = true;
    m_lastReportedWindow = current;
    if (m_onWindow)
        m_onWindow(current);
}

void TerminalViewerWindowProbe::watchAncestors()
{
    // Former ancestors must stop triggering checks; those already deleted read as null.
    for (const QPointer<QWidget> &watched : std::as_const(m_watched))
        if (watched)
            watched->removeEventFilter(this);
    m_watched.clear();
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_watched.append(ancestor);
    }
}

bool TerminalViewerWindowProbe::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The probe's own move reaches it here, not through the filters on its ancestors.
    if (event->type() == QEvent::ParentChange) {
        watchAncestors();
        report();
    }
    return handled;
}

bool TerminalViewerWindowProbe::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ParentChange) {
        watchAncestors();
        report();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace VaskelDesktop
