#pragma once

#include <QByteArray>
#include <QString>

/// How typed input shows in diagnostic lines: its class, byte count and a hash, never the
/// characters or bytes themselves. Pure.
namespace VaskelDesktop {

/// The 32-bit FNV-1a hash of `bytes`.
quint32 fnv1a32(const QByteArray &bytes);
/// "len=<byte count> hash=<FNV-1a in lower-case hex, no leading zeros>"; "len=0 hash=n/a"
/// without bytes.
QString inputDigest(const QByteArray &bytes);
/// "inputSeq=<n> source=<source> " + `inputDigest`; spaces and line feeds of the source
/// become "_".
QString inputTraceLine(qint64 sequence, const QString &source, const QByteArray &bytes);
/// "enter" for Return, "printable" for printable key text, else "special".
QString inputKeyClass(int key, const QString &text);
/// Whether `text` is printable typed text: not empty, no control character (C0, DEL, C1), not
/// a single private-use function-key character.
bool isPrintableKeyText(const QString &text);

} // namespace VaskelDesktop
