/*
 * Collects chunks of bytes in a buffer that lasts between calls, cuts it at line feeds and decodes
 * each complete line by itself.
 */
#include "LineAccumulator.h"

#include <QStringDecoder>

#include <algorithm>

namespace ControlPlaneCore {

namespace {

// True for an empty line as well. A carriage return is not a space separator, so a line holding
// only "\r" is not blank.
bool isBlank(const QString &line)
{
    return std::all_of(line.cbegin(), line.cend(), [](QChar c) {
        return c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

} // namespace

QList<QString> LineAccumulator::push(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    QList<QString> lines;
    qsizetype start = 0;
    // With "ab\n\ncd" buffered, "ab" is returned, the empty line is dropped and "cd" stays for the
    // next call.
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n', start)) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        // Decoding happens in this conversion to QString, so hasError() means something only
        // afterwards. Being stateless, the decoder counts a sequence cut off at the line's end as
        // an error.
        const QString line = decoder(QByteArrayView(m_buffer).sliced(start, end - start));
        start = end + 1;
        if (!decoder.hasError() && !isBlank(line))
            lines.append(line);
    }
    // One cut at the front for all lines of this call.
    m_buffer.remove(0, start);
    return lines;
}

QList<QString> LineAccumulator::push(const QString &text)
{
    return push(QByteArrayView(text.toUtf8()));
}

} // namespace ControlPlaneCore
