#include "DesktopSurfaceRole.h"

namespace BrivaneUI {

std::optional<QColor> desktopSurfaceLight(DesktopSurfaceRole role)
{
    switch (role) {
    case DesktopSurfaceRole::window:
        return QColor(0xF0, 0xF3, 0xFA);
    case DesktopSurfaceRole::sidebar:
        return QColor(0xC7, 0xD2, 0xE3);
    case DesktopSurfaceRole::card:
        return QColor(0xF5, 0xF8, 0xFC);
    case DesktopSurfaceRole::elevated:
        return QColor(0xF9, 0xFB, 0xFF);
    case DesktopSurfaceRole::terminalChrome:
        return QColor(0x1F, 0x1B, 0x17); // the terminal chrome stays dark
    }
    return std::nullopt;
}

std::optional<QColor> desktopSurfaceDark(DesktopSurfaceRole role)
{
    switch (role) {
    case DesktopSurfaceRole::window:
        return QColor(0x16, 0x1C, 0x29);
    case DesktopSurfaceRole::sidebar:
        return QColor(0x1B, 0x22, 0x30);
    case DesktopSurfaceRole::card:
        return QColor(0x22, 0x2A, 0x3A);
    case DesktopSurfaceRole::elevated:
        return QColor(0x2A, 0x33, 0x46);
    case DesktopSurfaceRole::terminalChrome:
        return QColor(0x12, 0x16, 0x1F);
    }
    return std::nullopt;
}

} // namespace BrivaneUI
