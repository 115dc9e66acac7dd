/*
 * Checks which bytes a key press becomes on its way to a raw terminal. Each table row is built
 * into a QKeyEvent, converted to the encoder's own key press and encoded, and the result is
 * compared as hex text so that a failure is readable. A second table checks the character kept
 * beside the typed text, which must survive Ctrl and Alt. The last test reads the diagnostic log
 * to make sure that control chords are recorded without revealing the key.
 */
#include "Terminal/RawTerminalKeyEncoder.h"
#include "Terminal/TerminalDiagLog.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace VaskelDesktop;
namespace Encoder = VaskelDesktop::RawTerminalKeyEncoder;

namespace {

// A single name here is a Qt::KeyboardModifier, while two joined with | make
// Qt::KeyboardModifiers. Test data must match the column's type exactly, so the rows wrap single
// modifiers explicitly.
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Super = Qt::MetaModifier;
constexpr auto AltGr = Qt::GroupSwitchModifier;

/// A press as Qt reports it: the key's character comes from the key code.
Encoder::KeyPress press(int key, Qt::KeyboardModifiers mods, const QString &text)
{
    // The event is built by hand and sent to no widget, so key, modifiers and text can be combined
    // freely.
    const QKeyEvent event(QEvent::KeyPress, key, mods, text);
    return Encoder::keyPress(event, 1);
}

} // namespace

class RawTerminalKeyEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void encodesKeys_data();
    void encodesKeys();
    void keyCharacterFollowsShiftOnly_data();
    void keyCharacterFollowsShiftOnly();
    void controlChordLogsNeitherCharactersNorBytes();
};

// `expected` holds lower-case hex bytes with spaces between them, or "nil" when the press gives no
// bytes at all.
void RawTerminalKeyEncoderTest::encodesKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("applicationCursor");
    QTest::addColumn<QString>("expected");

    const Qt::KeyboardModifiers none;
    QTest::newRow("up") << int(Qt::Key_Up) << none << QString() << false << u"1b 5b 41"_s;
    // Application cursor mode swaps the "[" (5b) after ESC for "O" (4f).
    QTest::newRow("up in application cursor mode")
        << int(Qt::Key_Up) << none << QString() << true << u"1b 4f 41"_s;
    // The bytes read ESC [ 1 ; 2 A. The modifier parameter is 1 plus 1 for Shift, and a modified
    // arrow ignores application cursor mode.
    QTest::newRow("shift+up in application mode keeps the CSI form")
        << int(Qt::Key_Up) << Qt::KeyboardModifiers(Shift) << QString() << true
        << u"1b 5b 31 3b 32 41"_s;
    // Alt adds 2 and Ctrl adds 4 to the base of 1, which gives the digit 7 (37).
    QTest::newRow("ctrl+alt+up") << int(Qt::Key_Up) << (Ctrl | Alt) << QString() << false
                                 << u"1b 5b 31 3b 37 41"_s;
    // The keypad flag does not count as a modifier, so the arrow keeps its plain form.
    QTest::newRow("keypad left") << int(Qt::Key_Left) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                 << QString() << false << u"1b 5b 44"_s;
    QTest::newRow("shift+tab as backtab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Shift)
                                          << QString() << false << u"1b 5b 5a"_s;
    // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift. Both end as ESC [ Z, and an
    // extra Ctrl or Alt changes nothing.
    QTest::newRow("ctrl+shift+tab")
        << int(Qt::Key_Tab) << (Ctrl | Shift) << QString() << false << u"1b 5b 5a"_s;
    QTest::newRow("alt+shift+tab")
        << int(Qt::Key_Backtab) << (Alt | Shift) << QString() << false << u"1b 5b 5a"_s;
    QTest::newRow("ctrl+tab") << int(Qt::Key_Tab) << Qt::KeyboardModifiers(Ctrl) << QString()
                              << false << u"09"_s;
    QTest::newRow("ctrl+return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Ctrl) << u"\r"_s
                                 << false << u"0d"_s;
    QTest::newRow("shift+return") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Shift) << u"\r"_s
                                  << false << u"0d"_s;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << u"\r"_s << false << u"0d"_s;
    // Alt puts an ESC before letters and control bytes in the rows below, but not before
    // Backspace.
    QTest::newRow("alt+backspace without ESC")
        << int(Qt::Key_Backspace) << Qt::KeyboardModifiers(Alt) << QString() << false << u"7f"_s;
    QTest::newRow("shift+escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Shift)
                                  << QString() << false << u"1b"_s;
    // The result is one byte of value zero, which is different from "nil".
    QTest::newRow("ctrl+space") << int(Qt::Key_Space) << Qt::KeyboardModifiers(Ctrl) << u" "_s
                                << false << u"00"_s;
    // A control byte is the low five bits of the character: "c" is 0x63, and 0x63 & 0x1f is 0x03.
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << Qt::KeyboardModifiers(Ctrl) << u"\x03"_s << false
                            << u"03"_s;
    QTest::newRow("ctrl+alt+c") << int(Qt::Key_C) << (Ctrl | Alt) << u"\x03"_s << false
                                << u"1b 03"_s;
    QTest::newRow("ctrl+v stays a terminal key")
        << int(Qt::Key_V) << Qt::KeyboardModifiers(Ctrl) << u"\x16"_s << false << u"16"_s;
    // Punctuation follows the same sum: "[" is 0x5b, and its low five bits are 0x1b, the same byte
    // as Escape.
    QTest::newRow("ctrl+[") << int(Qt::Key_BracketLeft) << Qt::KeyboardModifiers(Ctrl) << u"\x1b"_s
                            << false << u"1b"_s;
    // The five-bit rule would turn "?" (0x3f) into 0x1f, so this chord is a case of its own and
    // gives DEL.
    QTest::newRow("ctrl+?") << int(Qt::Key_Question) << (Ctrl | Shift) << QString() << false
                            << u"7f"_s;
    // The event carries the text "1", but a Ctrl chord without a control byte must not fall back
    // to typing it.
    QTest::newRow("ctrl+1 has no byte")
        << int(Qt::Key_1) << Qt::KeyboardModifiers(Ctrl) << u"1"_s << false << u"nil"_s;
    QTest::newRow("alt+a") << int(Qt::Key_A) << Qt::KeyboardModifiers(Alt) << u"a"_s << false
                           << u"1b 61"_s;
    QTest::newRow("alt+shift+a keeps the shift")
        << int(Qt::Key_A) << (Alt | Shift) << u"A"_s << false << u"1b 41"_s;
    // AltGr is used to type the character, so its UTF-8 bytes go out without the ESC that Alt
    // would add.
    QTest::newRow("altgr text as typed")
        << int(Qt::Key_E) << Qt::KeyboardModifiers(AltGr) << u"€"_s << false << u"e2 82 ac"_s;
    // The key code says "[", but the text wins: "{" is 7b.
    QTest::newRow("altgr+shift text as typed")
        << int(Qt::Key_BracketLeft) << (AltGr | Shift) << u"{"_s << false << u"7b"_s;
    QTest::newRow("f1") << int(Qt::Key_F1) << Qt::KeyboardModifiers() << QString() << false
                        << u"1b 4f 50"_s;
    // Plain F1 is ESC O P. With a modifier it moves to the CSI form and takes a parameter, here 1
    // plus 1 for Shift.
    QTest::newRow("shift+f1") << int(Qt::Key_F1) << Qt::KeyboardModifiers(Shift) << QString()
                              << false << u"1b 5b 31 3b 32 50"_s;
    QTest::newRow("f5") << int(Qt::Key_F5) << Qt::KeyboardModifiers() << QString() << false
                        << u"1b 5b 31 35 7e"_s;
    // F5 keeps its number 15 and gains ";5", 1 plus 4 for Ctrl, before the closing tilde.
    QTest::newRow("ctrl+f5") << int(Qt::Key_F5) << Qt::KeyboardModifiers(Ctrl) << QString() << false
                             << u"1b 5b 31 35 3b 35 7e"_s;
    QTest::newRow("alt+f12") << int(Qt::Key_F12) << Qt::KeyboardModifiers(Alt) << QString() << false
                             << u"1b 5b 32 34 3b 33 7e"_s;
    QTest::newRow("ctrl+page down") << int(Qt::Key_PageDown) << Qt::KeyboardModifiers(Ctrl)
                                    << QString() << false << u"1b 5b 36 3b 35 7e"_s;
    // Page Down above takes a modifier parameter; Delete sends the same bytes with or without
    // modifiers.
    QTest::newRow("delete with a modifier has no modified form")
        << int(Qt::Key_Delete) << (Ctrl | Shift) << QString() << false << u"1b 5b 33 7e"_s;
    // Unlike the arrows, Home keeps "[" when application cursor mode is on.
    QTest::newRow("home ignores application cursor mode")
        << int(Qt::Key_Home) << Qt::KeyboardModifiers() << QString() << true << u"1b 5b 48"_s;
    QTest::newRow("end ignores application cursor mode")
        << int(Qt::Key_End) << Qt::KeyboardModifiers() << QString() << true << u"1b 5b 46"_s;
    QTest::newRow("insert") << int(Qt::Key_Insert) << Qt::KeyboardModifiers() << QString() << false
                            << u"1b 5b 32 7e"_s;
    QTest::newRow("f13 has no bytes")
        << int(Qt::Key_F13) << Qt::KeyboardModifiers() << QString() << false << u"nil"_s;
    QTest::newRow("help has no bytes")
        << int(Qt::Key_Help) << Qt::KeyboardModifiers() << QString() << false << u"nil"_s;
    QTest::newRow("dead key has no bytes")
        << int(Qt::Key_Dead_Acute) << Qt::KeyboardModifiers() << QString() << false << u"nil"_s;
    // The text is a single private-use code point. It would encode to valid UTF-8, so it has to be
    // held back explicitly.
    QTest::newRow("function-key character has no bytes")
        << int(Qt::Key_unknown) << Qt::KeyboardModifiers() << QString(QChar(0xF70F)) << false
        << u"nil"_s;
    // Two code points outside the basic plane, each a surrogate pair in QString, become four bytes
    // each.
    QTest::newRow("emoji text unchanged") << int(Qt::Key_unknown) << Qt::KeyboardModifiers()
                                          << u"👍🏽"_s << false << u"f0 9f 91 8d f0 9f 8f bd"_s;
    // The letter and its combining accent stay separate, 65 then cc 81; normalising would give c3
    // a9.
    QTest::newRow("composed letter unchanged") << int(Qt::Key_unknown) << Qt::KeyboardModifiers()
                                               << u"e\u0301"_s << false << u"65 cc 81"_s;
    QTest::newRow("shift+letter text")
        << int(Qt::Key_A) << Qt::KeyboardModifiers(Shift) << u"A"_s << false << u"41"_s;
    // With Super held the text "c" is not typed, and in the next row even an arrow with Ctrl gives
    // nothing.
    QTest::newRow("super+c gives nothing")
        << int(Qt::Key_C) << Qt::KeyboardModifiers(Super) << u"c"_s << false << u"nil"_s;
    QTest::newRow("super+ctrl+up gives nothing")
        << int(Qt::Key_Up) << (Super | Ctrl) << QString() << false << u"nil"_s;
}

void RawTerminalKeyEncoderTest::encodesKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(bool, applicationCursor);
    QFETCH(QString, expected);

    const std::optional<QByteArray> bytes =
        Encoder::bytes(press(key, mods, text), applicationCursor);
    // A missing value is spelled "nil", so it cannot be mistaken for an empty byte array, whose
    // hex text would be empty.
    const QString hex = bytes ? QString::fromLatin1(bytes->toHex(' ')) : u"nil"_s;
    QCOMPARE(hex, expected);
}

// In the Ctrl rows `text` is a control character while `expected` is the printable one, so the
// character cannot be a copy of the event's text. It comes from the key code, lower-cased unless
// Shift is held.
void RawTerminalKeyEncoderTest::keyCharacterFollowsShiftOnly_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("mods");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ctrl+a") << int(Qt::Key_A) << Qt::KeyboardModifiers(Ctrl) << u"\x01"_s << u"a"_s;
    QTest::newRow("alt+shift+a") << int(Qt::Key_A) << (Alt | Shift) << u"A"_s << u"A"_s;
    QTest::newRow("ctrl+]") << int(Qt::Key_BracketRight) << Qt::KeyboardModifiers(Ctrl) << u"\x1d"_s
                            << u"]"_s;
    // Key_Adiaeresis is the code of the capital letter, so lower-casing has to work beyond ASCII.
    QTest::newRow("alt+umlaut") << int(Qt::Key_Adiaeresis) << Qt::KeyboardModifiers(Alt) << u"ä"_s
                                << u"ä"_s;
    QTest::newRow("arrow has none")
        << int(Qt::Key_Left) << Qt::KeyboardModifiers(Alt) << QString() << QString();
}

void RawTerminalKeyEncoderTest::keyCharacterFollowsShiftOnly()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, mods);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(press(key, mods, text).textIgnoringModifiers, expected);
}

void RawTerminalKeyEncoderTest::controlChordLogsNeitherCharactersNorBytes()
{
    const QString log = qEnvironmentVariable("NELVAR_HOME") + u"/logs/cmd-diag.log"_s;
    // Pending lines from the encoding rows must reach the file before its size is taken, or they
    // would be counted as new below.
    flushTerminalDiagLog();
    // QFileInfo reports 0 for a file that does not exist yet, so the first run reads from the
    // start.
    const qint64 before = QFileInfo(log).size();
    // Ctrl+W (0x17) and a Ctrl chord without bytes both log, plain keys do not.
    (void)Encoder::bytes(press(Qt::Key_W, Ctrl, u"\x17"_s), false);
    (void)Encoder::bytes(press(Qt::Key_1, Ctrl, u"1"_s), false);
    (void)Encoder::bytes(press(Qt::Key_Q, {}, u"q"_s), false);
    flushTerminalDiagLog();
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reading starts at the earlier size, so the counts cover just the three presses above.
    QVERIFY(file.seek(before));
    const QString text = QString::fromUtf8(file.readAll());
    // Two Ctrl chords were pressed; the plain "q" must add no line.
    QCOMPARE(text.count(u"encoder.bytes ENTERED ctrl keyClass="_s), 2);
    // 0x120c7196 is the FNV-1a hash of the one byte 0x17.
    QVERIFY2(text.contains(u"encoder.bytes RETURNED len=1 hash=120c7196 keyClass=special"_s),
             qPrintable(text));
    QVERIFY(text.contains(u"encoder.bytes RETURNED nil keyClass=printable"_s));
    // "keyClass=" does not contain "key=", so the allowed field does not trip this check. The full
    // new text is printed on failure.
    QVERIFY2(!text.contains(u"key="_s) && !text.contains(u"0x17"_s) && !text.contains(u"=w"_s) &&
                 !text.contains(u"=q"_s),
             qPrintable(text));
}

QTEST_GUILESS_MAIN(RawTerminalKeyEncoderTest)
#include "RawTerminalKeyEncoderTest.moc"
