#pragma once

namespace VaskelDesktop {

/// Where an in-window modal is drawn.
enum class VaskelModalHost {
    Local,  ///< over the widget the presentation is attached to
    Window, ///< over the whole content of that widget's window
};

} // namespace VaskelDesktop
