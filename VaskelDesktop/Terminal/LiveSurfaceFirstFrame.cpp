#include "Terminal/LiveSurfaceFirstFrame.h"

#include <QApplication>
#include <QLayout>
#include <QWidget>

namespace VaskelDesktop::LiveSurfaceFirstFrame {

std::optional<Recovery::Attempt> Recovery::begin(const MacTerminalSurfaceIdentity &target)
{
    if (!m_current || !(m_current->target == target)) {
        m_current = Attempt{target, QUuid::createUuid()};
        if (!(m_painted == target))
            m_painted.reset();
        m_delayed.reset();
    }
    if (m_painted == target)
        return std::nullopt;
    return m_current;
}

void Recovery::expire(const Attempt &attempt)
{
    if (!(m_current == attempt) || m_painted == attempt.target)
        return;
    m_delayed = attempt.target;
}

void Recovery::markPainted(const MacTerminalSurfaceIdentity &target)
{
    if (m_current && !(m_current->target == target))
        return;
    m_painted = target;
    m_delayed.reset();
}

bool Recovery::retry(const MacTerminalSurfaceIdentity &target)
{
    if (!(m_delayed == target) || !m_current || !(m_current->target == target))
        return false;
    m_current.reset();
    m_delayed.reset();
    return true;
}

void forceWindowDisplay()
{
    QWidget *window = QApplication::activeWindow();
    if (!window) {
        for (QWidget *candidate : QApplication::topLevelWidgets()) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    if (!window)
        return;
    if (QLayout *layout = window->layout())
        layout->activate();
    window->repaint();
}

} // namespace VaskelDesktop::LiveSurfaceFirstFrame
