#include "DesktopTypography.h"

#include <algorithm>
#include <cmath>

namespace BrivaneUI {

DesktopTypography &DesktopTypography::shared()
{
    static DesktopTypography typography;
    return typography;
}

DesktopTypography::DesktopTypography(const QVariant &stored, QObject *parent)
    : QObject(parent), m_interfaceSize(storedInterfaceSize(stored))
{}

double DesktopTypography::normalizedInterfaceSize(double size)
{
    if (!std::isfinite(size))
        return kDefaultInterfaceSize;
    return std::clamp(std::round(size), kMinimumInterfaceSize, kMaximumInterfaceSize);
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
    if (normalized == m_interfaceSize)
        return;
    m_interfaceSize = normalized;
    emit interfaceSizeChanged(m_interfaceSize);
}

} // namespace BrivaneUI

#include "moc_DesktopTypography.cpp"
