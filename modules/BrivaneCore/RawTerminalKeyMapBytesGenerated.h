#pragma once

#include <QByteArrayView>
#include <QMap>

/// The bytes an xterm-compatible terminal sends for each key. All views point at static data,
/// so they are safe to share between threads.
namespace BrivaneCore::RawTerminalKeyMapBytesGenerated {

/// Keys whose bytes do not depend on the terminal's cursor-key mode.
namespace Fixed {

inline constexpr QByteArrayView escape("\x1b");
inline constexpr QByteArrayView tab("\t");
inline constexpr QByteArrayView enter("\r");
inline constexpr QByteArrayView backspace("\x7f");
inline constexpr QByteArrayView space(" ");
inline constexpr QByteArrayView up("\x1b[A");
inline constexpr QByteArrayView down("\x1b[B");
inline constexpr QByteArrayView right("\x1b[C");
inline constexpr QByteArrayView left("\x1b[D");
inline constexpr QByteArrayView insert("\x1b[2~");
inline constexpr QByteArrayView home("\x1b[H");
inline constexpr QByteArrayView pageUp("\x1b[5~");
/// The Delete key (`delete` is a C++ keyword).
inline constexpr QByteArrayView deleteKey("\x1b[3~");
inline constexpr QByteArrayView end("\x1b[F");
inline constexpr QByteArrayView pageDown("\x1b[6~");
inline constexpr QByteArrayView tilde("~");
inline constexpr QByteArrayView backTab("\x1b[Z");
/// Keys the terminal sends nothing for: empty.
inline constexpr QByteArrayView printScreen;
inline constexpr QByteArrayView scrollLock;
inline constexpr QByteArrayView pause;

} // namespace Fixed

/// Arrow keys while the terminal is in application cursor-key mode.
namespace Application {

inline constexpr QByteArrayView up("\x1bOA");
inline constexpr QByteArrayView down("\x1bOB");
inline constexpr QByteArrayView right("\x1bOC");
inline constexpr QByteArrayView left("\x1bOD");

} // namespace Application

/// Function keys F1 to F12 by number; any other number is not in the map.
const QMap<int, QByteArrayView> &function();

} // namespace BrivaneCore::RawTerminalKeyMapBytesGenerated
