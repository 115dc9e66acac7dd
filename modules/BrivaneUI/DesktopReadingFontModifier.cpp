/*
 * Sets the widget's font once at construction, then again on a new role or a size change signalled
 * by the typography.
 */
#include "DesktopReadingFontModifier.h"

#include <QWidget>

namespace BrivaneUI {

DesktopReadingFontModifier::DesktopReadingFontModifier(QWidget *target,
                                                       const DesktopReadingFont &role,
                                                       DesktopTypography &typography)
    : QObject(target), m_target(target), m_role(role), m_typography(&typography)
{
    connect(&typography, &DesktopTypography::interfaceSizeChanged, this,
            &DesktopReadingFontModifier::apply);
    apply();
}

void DesktopReadingFontModifier::setRole(const DesktopReadingFont &role)
{
    if (role == m_role)
        return;
    m_role = role;
    apply();
}

void DesktopReadingFontModifier::apply()
{
    // Both pointers turn null when their object is destroyed. If the typography goes first, the
    // widget keeps its last font.
    if (m_target && m_typography)
        m_target->setFont(m_role.font(m_typography->interfaceSize()));
}

} // namespace BrivaneUI

#include "moc_DesktopReadingFontModifier.cpp"
