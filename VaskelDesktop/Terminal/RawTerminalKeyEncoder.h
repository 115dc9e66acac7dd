#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

class QKeyEvent;

/// Turns one key press into the bytes a program in a terminal expects from it, following the
/// xterm conventions: control characters for Ctrl chords, an ESC prefix for Alt, CSI forms with
/// a modifier parameter for modified cursor and function keys, SS3 for F1-F4 and for the arrows
/// in application cursor mode, the key's UTF-8 text otherwise. AltGr text goes out as typed;
/// Super chords give nothing. Stateless; main thread (the diagnostic lines only).
namespace VaskelDesktop::RawTerminalKeyEncoder {

/// What the encoder reads of a key press.
struct KeyPress
{
    int key = 0; ///< a `Qt::Key`
    Qt::KeyboardModifiers modifiers;
    /// The text the keyboard layout gives with every modifier applied.
    QString text;
    /// The key's character with Shift alone applied: "a" for Ctrl+A, "A" for Alt+Shift+A;
    /// empty for keys without one.
    QString textIgnoringModifiers;
    bool autoRepeat = false;
    /// Milliseconds on the monotonic clock (the event's time, else the time it was read).
    qint64 timestampMs = 0;
};

/// The press `event` describes; `nowMs` stands in for an event without a timestamp.
KeyPress keyPress(const QKeyEvent &event, qint64 nowMs);

/// The bytes of `press`, or none when the key gives the terminal nothing. A Ctrl chord (without
/// Super) writes two command-diagnostic lines that carry the key's class, the byte count and a
/// hash of the bytes, never the key's characters.
std::optional<QByteArray> bytes(const KeyPress &press, bool applicationCursorKeys);
/// The same without the diagnostic lines.
std::optional<QByteArray> encode(const KeyPress &press, bool applicationCursorKeys);

/// The bytes of an unmodified special key (Return, Tab, arrows, F1-F12, ...); none for others.
std::optional<QByteArray> specialKeyBytes(int key, bool applicationCursorKeys);
/// ESC [ n ; m ~ or ESC [ 1 ; m X of a key that has a modified form; none for others.
std::optional<QByteArray> modifiedKeyBytes(int key, int modifierParameter);
/// The control byte of a single character: space and "@" 0x00, letters 0x01-0x1A, "[" 0x1B,
/// "\" 0x1C, "]" 0x1D, "^" 0x1E, "_" 0x1F, "?" 0x7F; none for anything else.
std::optional<char> controlByte(const QString &character);
/// "0x1b 0x5b 0x41"; "nil" for none.
QString hexDescription(const std::optional<QByteArray> &bytes);

} // namespace VaskelDesktop::RawTerminalKeyEncoder
