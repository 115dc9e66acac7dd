/*
 * Holds the interface and terminal font sizes and announces changes to them. Stored preference
 * values and values given to the setters pass through the same normalising functions, so both
 * members hold whole numbers within their limits from construction on. The caller supplies the
 * stored values; this code neither reads nor writes preferences.
 */
#include "DesktopTypography.h"

#include <algorithm>
#include <cmath>

namespace BrivaneUI {

DesktopTypography &DesktopTypography::shared()
{
    static DesktopTypography typography;
    return typography;
}

DesktopTypography::DesktopTypography(const QVariant &stored, QObject *parent,
                                     const QVariant &storedTerminal)
    : QObject(parent), m_interfaceSize(storedInterfaceSize(stored)),
      m_terminalSize(storedTerminalSize(storedTerminal))
{}

double DesktopTypography::normalizedInterfaceSize(double size)
{
    if (!std::isfinite(size))
        return kDefaultInterfaceSize;
    return std::clamp(std::round(size), kMinimumInterfaceSize, kMaximumInterfaceSize);
}

double DesktopTypography::normalizedTerminalSize(double size)
{
    if (!std::isfinite(size))
        return kDefaultInterfaceSize;
    return std::clamp(std::round(size), kMinimumTerminalSize, kMaximumTerminalSize);
}

double DesktopTypography::storedTerminalSize(const QVariant &stored)
{
    bool isNumber = false;
    // isNumber stays false for a missing value, which sets it apart from a stored 0: that is a
    // number and is raised to 9.
    const double value = stored.isValid() ? stored.toDouble(&isNumber) : 0;
    return isNumber ? normalizedTerminalSize(value) : kDefaultInterfaceSize;
}

void DesktopTypography::setTerminalSize(double size)
{
    const double normalized = normalizedTerminalSize(size);
    if (normalized == m_terminalSize)
        return;
    // Assigned before the signal, so a slot that reads the size gets the new one, and a slot that
    // sets the same size again stops at the comparison above.
    m_terminalSize = normalized;
    emit terminalSizeChanged(m_terminalSize);
}

double DesktopTypography::storedInterfaceSize(const QVariant &stored)
{
    bool isNumber = false;
    const double value = stored.isValid() ? stored.toDouble(&isNumber) : 0;
    return isNumber ? normalizedInterfaceSize(value) : kDefaultInterfaceSize;
}

void DesktopTypography::setInterfaceSize(double size)
{
    const double normalized = normalizedInterfaceSize(size);
    // Compares after normalising: with 13 held, 13.4 rounds to 13 and sends nothing.
    if (normalized == m_interfaceSize)
        return;
    m_interfaceSize = normalized;
    emit interfaceSizeChanged(m_interfaceSize);
}

} // namespace BrivaneUI

#include "moc_DesktopTypography.cpp"
