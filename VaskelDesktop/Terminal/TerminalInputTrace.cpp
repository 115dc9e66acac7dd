/*
 * Turns typed input into short text for traces. The trace line builds on the digest and the digest
 * on the hash, so bytes leave only as a count and a hash, while the key class rests on the
 * printable check. The functions share no state.
 */
#include "Terminal/TerminalInputTrace.h"

#include <QList>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

quint32 fnv1a32(const QByteArray &bytes)
{
    quint32 hash = 0x811c9dc5u;
    for (const char byte : bytes) {
        hash ^= quint8(byte);
        hash *= 0x01000193u;
    }
    return hash;
}

QString inputDigest(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return u"len=0 hash=n/a"_s;
    return u"len=%1 hash=%2"_s.arg(bytes.size()).arg(fnv1a32(bytes), 0, 16);
}

QString inputTraceLine(qint64 sequence, const QString &source, const QByteArray &bytes)
{
    QString cleanSource = source;
    cleanSource.replace(u' ', u'_').replace(u'\n', u'_');
    return u"inputSeq=%1 source=%2 "_s.arg(sequence).arg(cleanSource) + inputDigest(bytes);
}

QString inputKeyClass(int key, const QString &text)
{
    if (key == Qt::Key_Return || key == Qt::Key_Enter)
        return u"enter"_s;
    return isPrintableKeyText(text) ? u"printable"_s : u"special"_s;
}

bool isPrintableKeyText(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Whole code points are tested, not UTF-16 units. The function-key range counts only for a
    // lone character: U+F700 alone is refused, but "a" followed by it passes.
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() == 1 && scalars.front() >= 0xF700 && scalars.front() <= 0xF8FF)
        return false;
    for (const uint scalar : scalars) {
        if (scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F))
            return false;
    }
    return true;
}

} // namespace VaskelDesktop
