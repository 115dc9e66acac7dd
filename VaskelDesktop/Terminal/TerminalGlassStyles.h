#pragma once

#include "GlassChrome/GlassButton.h"

namespace VaskelDesktop {

/// The compact glass button style of the viewer's sidebar and pane column.
inline GlassButton::Style compactGlassStyle(GlassButton::Kind kind)
{
    GlassButton::Style style;
    style.kind = kind;
    style.compact = true;
    return style;
}

} // namespace VaskelDesktop
