/*
 * Sorts key presses through a fixed order of tests in which the first match wins. Keys that act on
 * an open composition come first, then chords, then printable text, and the raw encoder takes the
 * rest. The shortcut test stands apart and looks at modifiers only.
 */
#include "Terminal/TerminalKeyRoute.h"

#include "Terminal/TerminalInputTrace.h"

namespace VaskelDesktop {

TerminalKeyRoute terminalKeyRoute(int key, Qt::KeyboardModifiers modifiers, const QString &text,
                                  bool inputMethodArmed, bool compositionInFlight)
{
    // Other flags, such as the keypad one, are masked out, so Enter on the keypad still counts as
    // unmodified.
    const Qt::KeyboardModifiers counted =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool unmodified = counted == Qt::NoModifier;
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && compositionInFlight && unmodified)
        return TerminalKeyRoute::DomComposition;
    if (key == Qt::Key_Backspace && inputMethodArmed && compositionInFlight && unmodified)
        return TerminalKeyRoute::DomComposition;
    if (counted & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return TerminalKeyRoute::RawEncoder;
    if (inputMethodArmed && isPrintableKeyText(text))
        return TerminalKeyRoute::DomComposition;
    return TerminalKeyRoute::RawEncoder;
}

bool terminalKeyLeftToShortcuts(Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::MetaModifier)
        return true;
    return (modifiers & Qt::ControlModifier) && (modifiers & Qt::ShiftModifier);
}

} // namespace VaskelDesktop
