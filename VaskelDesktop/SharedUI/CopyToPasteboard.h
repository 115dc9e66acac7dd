#pragma once

#include <QString>

namespace VaskelDesktop {

/// Clears the clipboard, every format included, then puts `text` on it as plain text.
/// Main thread; needs a QGuiApplication.
void copyToPasteboard(const QString &text);

} // namespace VaskelDesktop
