/*
 * Maps a key press to terminal bytes through a fixed order of attempts, where the first match
 * wins. `keyPress` copies a Qt event into a plain struct, `bytes` adds logging for Ctrl chords,
 * and `encode` decides. It tries AltGr text, then the modified form of a cursor or function key,
 * then the plain special key, then a control byte, then an ESC prefix, and last the typed text. An
 * empty optional means that nothing is to be sent, which differs from a byte of value 0. Nothing
 * is kept between calls.
 */
#include "Terminal/RawTerminalKeyEncoder.h"

#include "Terminal/TerminalDiagLog.h"
#include "Terminal/TerminalInputTrace.h"

#include <BrivaneCore/RawTerminalKeyMapBytesGenerated.h>

#include <QKeyEvent>

using namespace Qt::StringLiterals;
namespace Keys = BrivaneCore::RawTerminalKeyMapBytesGenerated;

namespace VaskelDesktop::RawTerminalKeyEncoder {

namespace {

QByteArray fromView(QByteArrayView view)
{
    return view.toByteArray();
}

/// The final letter (ESC [ 1 ; m X) or the number (ESC [ n ; m ~) of a modified form.
struct ModifiedForm
{
    // 0 selects the number form, so a row fills in one of the two fields.
    char letter = 0;
    int number = 0;
};

// Keys without a row here, such as Return, give none, and `encode` then goes on to their
// unmodified bytes.
std::optional<ModifiedForm> modifiedForm(int key)
{
    switch (key) {
    case Qt::Key_F1:
        return ModifiedForm{'P'};
    case Qt::Key_F2:
        return ModifiedForm{'Q'};
    case Qt::Key_F3:
        return ModifiedForm{'R'};
    case Qt::Key_F4:
        return ModifiedForm{'S'};
    case Qt::Key_F5:
        return ModifiedForm{0, 15};
    case Qt::Key_F6:
        return ModifiedForm{0, 17};
    case Qt::Key_F7:
        return ModifiedForm{0, 18};
    case Qt::Key_F8:
        return ModifiedForm{0, 19};
    case Qt::Key_F9:
        return ModifiedForm{0, 20};
    case Qt::Key_F10:
        return ModifiedForm{0, 21};
    case Qt::Key_F11:
        return ModifiedForm{0, 23};
    case Qt::Key_F12:
        return ModifiedForm{0, 24};
    case Qt::Key_Home:
        return ModifiedForm{'H'};
    case Qt::Key_End:
        return ModifiedForm{'F'};
    case Qt::Key_PageUp:
        return ModifiedForm{0, 5};
    case Qt::Key_PageDown:
        return ModifiedForm{0, 6};
    case Qt::Key_Up:
        return ModifiedForm{'A'};
    case Qt::Key_Down:
        return ModifiedForm{'B'};
    case Qt::Key_Right:
        return ModifiedForm{'C'};
    case Qt::Key_Left:
        return ModifiedForm{'D'};
    default:
        return std::nullopt;
    }
}

/// The key's character for chords, from the key code: Qt reports the shifted symbol of the
/// layout (and the Latin key under Ctrl on other scripts), letters in upper case.
QString characterOfKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // Qt's letter codes are the upper-case ones whatever Shift does, so the case is rebuilt from
    // the modifier: Ctrl+A gives "a", Ctrl+Shift+A gives "A".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const QChar letter = QChar(u'a' + (key - Qt::Key_A));
        return modifiers & Qt::ShiftModifier ? QString(letter.toUpper()) : QString(letter);
    }
    // Shift is not applied here because the code already names the shifted symbol.
    if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
        return QString(QChar(key));
    if (isPrintableKeyText(text))
        return text;
    // The upper bound keeps the code within one QChar and shuts out Qt's non-character keys, whose
    // codes start at 0x01000000.
    if (key > Qt::Key_AsciiTilde && key < 0x10000 && QChar(key).isPrint())
        return modifiers & Qt::ShiftModifier ? QString(QChar(key)) : QString(QChar(key).toLower());
    return {};
}

QString keyClassOf(const KeyPress &press)
{
    return inputKeyClass(press.key, press.text);
}

} // namespace

KeyPress keyPress(const QKeyEvent &event, qint64 nowMs)
{
    KeyPress press;
    press.key = event.key();
    press.modifiers = event.modifiers();
    press.text = event.text();
    press.textIgnoringModifiers = characterOfKey(event.key(), event.modifiers(), event.text());
    press.autoRepeat = event.isAutoRepeat();
    // A timestamp of 0 counts as missing.
    press.timestampMs = event.timestamp() ? qint64(event.timestamp()) : nowMs;
    return press;
}

std::optional<QByteArray> specialKeyBytes(int key, bool applicationCursorKeys)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return fromView(Keys::Fixed::enter);
    case Qt::Key_Tab:
        return fromView(Keys::Fixed::tab);
    case Qt::Key_Backtab:
        return fromView(Keys::Fixed::backTab);
    case Qt::Key_Backspace:
        return fromView(Keys::Fixed::backspace);
    case Qt::Key_Escape:
        return fromView(Keys::Fixed::escape);
    case Qt::Key_Home:
        return fromView(Keys::Fixed::home);
    case Qt::Key_End:
        return fromView(Keys::Fixed::end);
    case Qt::Key_PageUp:
        return fromView(Keys::Fixed::pageUp);
    case Qt::Key_PageDown:
        return fromView(Keys::Fixed::pageDown);
    case Qt::Key_Delete:
        return fromView(Keys::Fixed::deleteKey);
    case Qt::Key_Insert:
        return fromView(Keys::Fixed::insert);
    case Qt::Key_Up:
        return fromView(applicationCursorKeys ? Keys::Application::up : Keys::Fixed::up);
    case Qt::Key_Down:
        return fromView(applicationCursorKeys ? Keys::Application::down : Keys::Fixed::down);
    case Qt::Key_Right:
        return fromView(applicationCursorKeys ? Keys::Application::right : Keys::Fixed::right);
    case Qt::Key_Left:
        return fromView(applicationCursorKeys ? Keys::Application::left : Keys::Fixed::left);
    default:
        break;
    }
    // Relies on the F-key codes being consecutive: F1 looks up 1 and F12 looks up 12.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return fromView(Keys::function().value(key - Qt::Key_F1 + 1));
    return std::nullopt;
}

std::optional<QByteArray> modifiedKeyBytes(int key, int modifierParameter)
{
    const std::optional<ModifiedForm> form = modifiedForm(key);
    if (!form)
        return std::nullopt;
    const QByteArray m = QByteArray::number(modifierParameter);
    // Shift+Up has the letter A and parameter 2, giving ESC [ 1 ; 2 A; Ctrl+F5 has the number 15
    // and parameter 5, giving ESC [ 15 ; 5 ~.
    if (form->letter)
        return "\x1b[1;" + m + form->letter;
    return "\x1b[" + QByteArray::number(form->number) + ';' + m + '~';
}

std::optional<char> controlByte(const QString &character)
{
    // Counts whole code points, so a surrogate pair is one character and is turned down further
    // on, while a letter with a separate combining mark is two and is turned down here.
    const QList<uint> scalars = character.toUcs4();
    if (scalars.size() != 1)
        return std::nullopt;
    const uint c = scalars.front();
    // The result holds a real zero byte; callers must test the optional and not the char, or
    // Ctrl+Space would be lost.
    if (c == ' ' || c == '@')
        return '\0';
    // Both cases land on the same byte: "c" and "C" give 3, so Shift makes no difference to a
    // Ctrl+letter chord.
    if (c >= 'a' && c <= 'z')
        return char(c - 'a' + 1);
    if (c >= 'A' && c <= 'Z')
        return char(c - 'A' + 1);
    switch (c) {
    case '[':
        return '\x1b';
    case '\\':
        return '\x1c';
    case ']':
        return '\x1d';
    case '^':
        return '\x1e';
    case '_':
        return '\x1f';
    case '?':
        return '\x7f';
    default:
        return std::nullopt;
    }
}

QString hexDescription(const std::optional<QByteArray> &bytes)
{
    // Keeps "no bytes" apart from an empty array, which comes out as an empty string.
    if (!bytes)
        return u"nil"_s;
    QStringList parts;
    // The cast to unsigned keeps bytes from 0x80 up at two digits where char is signed.
    for (const char byte : *bytes)
        parts.append(u"0x%1"_s.arg(quint8(byte), 2, 16, QChar(u'0')));
    return parts.join(u' ');
}

// The order of the steps is the contract. Modified forms come before plain special keys, or
// Shift+Up would lose its modifier; special keys come before the Ctrl and Alt branches, so
// Ctrl+Return sends the plain Return bytes and Alt+Return gets no ESC prefix.
std::optional<QByteArray> encode(const KeyPress &press, bool applicationCursorKeys)
{
    const Qt::KeyboardModifiers mods = press.modifiers;
    if (mods & Qt::MetaModifier)
        return std::nullopt; // Super plays Command: a shortcut, never terminal input
    const bool shift = mods & Qt::ShiftModifier;
    const bool control = mods & Qt::ControlModifier;
    const bool option = mods & Qt::AltModifier;
    // AltGr picks a character of the layout: it goes out as typed, whatever else is held.
    if ((mods & Qt::GroupSwitchModifier) && isPrintableKeyText(press.text))
        return press.text.toUtf8();

    bool ctrl = false;
    bool alt = false;
    int m = 0;
    if (shift) {
        // Leaves before the parameter is worked out: Shift+Tab is back-tab even with Ctrl or Alt
        // held as well.
        if (press.key == Qt::Key_Tab || press.key == Qt::Key_Backtab)
            return fromView(Keys::Fixed::backTab);
        ctrl = control;
        alt = option;
        // The xterm parameter is 1 plus 1 for Shift, 2 for Alt and 4 for Ctrl, so all three
        // together give 8. The branches below follow the same sum: Ctrl 5, Ctrl+Alt 7, Alt 3.
        m = 2 + (option ? 2 : 0) + (control ? 4 : 0);
    } else if (control) {
        ctrl = true;
        alt = option;
        m = option ? 7 : 5;
    } else if (option) {
        alt = true;
        m = 3;
    }

    // With Shift alone an ordinary key finds no form here, leaves `ctrl` and `alt` false, and ends
    // up as its typed text.
    if (m != 0) {
        if (const std::optional<QByteArray> modified = modifiedKeyBytes(press.key, m))
            return modified;
    }
    if (const std::optional<QByteArray> special = specialKeyBytes(press.key, applicationCursorKeys))
        return special;
    if (ctrl) {
        // Uses the character without Ctrl applied, since the typed text of such a chord may
        // already be a control character or empty.
        const std::optional<char> byte = controlByte(press.textIgnoringModifiers);
        if (!byte)
            return std::nullopt;
        // The count-and-char constructor yields one byte even for 0x00, which a C string would cut
        // to nothing.
        return alt ? QByteArray("\x1b") + *byte : QByteArray(1, *byte);
    }
    if (alt) {
        if (press.textIgnoringModifiers.isEmpty())
            return std::nullopt;
        return "\x1b" + press.textIgnoringModifiers.toUtf8();
    }
    if (press.text.isEmpty())
        return std::nullopt;
    const QList<uint> scalars = press.text.toUcs4();
    // A lone code point from this part of Unicode's private use area sends nothing; longer text
    // that contains one still goes out.
    if (scalars.size() == 1 && scalars.front() >= 0xF704 && scalars.front() <= 0xF8FF)
        return std::nullopt;
    return press.text.toUtf8();
}

std::optional<QByteArray> bytes(const KeyPress &press, bool applicationCursorKeys)
{
    // Matches the early return for Super in `encode`, so a chord that is refused there leaves no
    // log lines.
    const bool controlChord =
        (press.modifiers & Qt::ControlModifier) && !(press.modifiers & Qt::MetaModifier);
    if (!controlChord)
        return encode(press, applicationCursorKeys);
    const QString mods = QString::number(press.modifiers.toInt());
    terminalDiagLog(u"encoder.bytes ENTERED ctrl keyClass="_s + keyClassOf(press) + u" mods="_s +
                    mods);
    // Encoded between the two lines, so an ENTERED without its RETURNED places a failure inside
    // `encode`. A chord without bytes still logs the second line, with "nil".
    const std::optional<QByteArray> result = encode(press, applicationCursorKeys);
    terminalDiagLog(u"encoder.bytes RETURNED "_s + (result ? inputDigest(*result) : u"nil"_s) +
                    u" keyClass="_s + keyClassOf(press));
    return result;
}

} // namespace VaskelDesktop::RawTerminalKeyEncoder
