#pragma once

#include <QFont>

namespace BrivaneUI {

/// A reading-text role: a point size at the reference interface size 12, a weight and a design.
/// Pages keep the roles they use as shared constants and apply them with
/// `DesktopReadingFontModifier`, which scales them with the interface size.
struct DesktopReadingFont
{
    enum class Design { Default, Monospaced };

    /// Interface size at which `size` is drawn as given.
    static constexpr double kReferenceInterfaceSize = 12;

    double size = 12;
    QFont::Weight weight = QFont::Normal;
    Design design = Design::Default;

    /// The system font (the fixed-pitch one for `Monospaced`) at `size` × (interface size ÷ 12),
    /// the interface size normalised as `DesktopTypography` does. Needs a QGuiApplication.
    QFont font(double interfaceSize) const;

    /// The design system's styles; each built once on first use.
    static const DesktopReadingFont &reading11();
    static const DesktopReadingFont &reading11Semibold();
    static const DesktopReadingFont &reading9Bold();

    /// Sidebar group headers of the terminal viewer: the group's name, its counts and its
    /// disclosure chevron. Copies of `reading11Semibold`, `reading11` and `reading9Bold`.
    static const DesktopReadingFont &groupHeaderTitle();
    static const DesktopReadingFont &groupHeaderCount();
    static const DesktopReadingFont &groupHeaderChevron();

    friend bool operator==(const DesktopReadingFont &, const DesktopReadingFont &) = default;
};

} // namespace BrivaneUI
