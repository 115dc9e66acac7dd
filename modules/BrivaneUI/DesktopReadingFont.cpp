/*
 * Turns a reading role into a system font scaled to the interface size, and holds the shared
 * roles. Each role is a function-local static, so the returned references stay valid until the
 * program's static objects are destroyed.
 */
#include "DesktopReadingFont.h"

#include "DesktopTypography.h"

#include <QFontDatabase>

namespace BrivaneUI {

QFont DesktopReadingFont::font(double interfaceSize) const
{
    const double scale =
        DesktopTypography::normalizedInterfaceSize(interfaceSize) / kReferenceInterfaceSize;
    QFont result = QFontDatabase::systemFont(
        design == Design::Monospaced ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
    // Fractions are kept: with a normalised interface size of 18 the scale is 1.5, and a role of
    // 11 becomes 16.5 points.
    result.setPointSizeF(size * scale);
    result.setWeight(weight);
    return result;
}

const DesktopReadingFont &DesktopReadingFont::reading11()
{
    static const DesktopReadingFont style{11, QFont::Normal, Design::Default};
    return style;
}

const DesktopReadingFont &DesktopReadingFont::reading11Semibold()
{
    static const DesktopReadingFont style{11, QFont::DemiBold, Design::Default};
    return style;
}

const DesktopReadingFont &DesktopReadingFont::reading9Bold()
{
    static const DesktopReadingFont style{9, QFont::Bold, Design::Default};
    return style;
}

const DesktopReadingFont &DesktopReadingFont::groupHeaderTitle()
{
    // Taken from the base style, so an edit to `reading11Semibold` restyles the group titles too.
    static const DesktopReadingFont style = reading11Semibold();
    return style;
}

const DesktopReadingFont &DesktopReadingFont::groupHeaderCount()
{
    static const DesktopReadingFont style = reading11();
    return style;
}

const DesktopReadingFont &DesktopReadingFont::groupHeaderChevron()
{
    static const DesktopReadingFont style = reading9Bold();
    return style;
}

} // namespace BrivaneUI
