#pragma once

#include <QString>
#include <Qt>

/// Which way a key press takes in the terminal's capture view. Pure.
namespace VaskelDesktop {

enum class TerminalKeyRoute {
    /// Encoded natively and written to the pane; the page never sees it.
    RawEncoder,
    /// Given to the page's own text input, where the system input method composes.
    DomComposition,
};

/// Return (no modifier) while a composition is open commits it, and Backspace edits it, in the
/// page; any Ctrl, Alt or Super chord is encoded; printable text goes to the input method when
/// one is the keyboard's source; everything else is encoded.
TerminalKeyRoute terminalKeyRoute(int key, Qt::KeyboardModifiers modifiers, const QString &text,
                                  bool inputMethodArmed, bool compositionInFlight);

/// Whether a shortcut of the window may take this key before the terminal: Super chords and
/// Ctrl+Shift chords (where the console's own shortcuts live); every other key is the
/// terminal's.
bool terminalKeyLeftToShortcuts(Qt::KeyboardModifiers modifiers);

} // namespace VaskelDesktop
