#include "LineDiffer.h"

#include <QtGlobal>

#include <algorithm>
#include <utility>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;

qsizetype utf8Size(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isSurrogate(c)) {
            if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
                bytes += 4;
                ++i;
            } else {
                bytes += 1; // a lone surrogate encodes as "?"
            }
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

namespace {

/// The last kMaxBytes bytes of `capture`, starting on a character boundary, with CR LF and
/// lone CR removed.
QString normalisedCapture(const QString &capture)
{
    QString text = capture;
    // Three bytes per UTF-16 unit is the most a capture can take: short ones need no encoding.
    if (capture.size() > TerminalCanvasScrollbackCap::kMaxBytes / 3) {
        const QByteArray utf8 = capture.toUtf8();
        if (utf8.size() > TerminalCanvasScrollbackCap::kMaxBytes) {
            qsizetype start = utf8.size() - TerminalCanvasScrollbackCap::kMaxBytes;
            while (start < utf8.size() && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
                ++start;
            text = QString::fromUtf8(QByteArrayView(utf8).sliced(start));
        }
    }
    if (text.contains(u'\r')) {
        text.replace(u"\r\n"_s, u"\n"_s);
        text.remove(u'\r');
    }
    return text;
}

/// Where each line of `text` starts; one line more than `text` has line feeds.
QList<qsizetype> lineStarts(QStringView text)
{
    QList<qsizetype> starts{0};
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
        starts.append(i + 1);
    return starts;
}

/// Lines `from` to the last of `text`, whose lines start at `starts`.
QStringList linesFrom(const QString &text, const QList<qsizetype> &starts, qsizetype from)
{
    QStringList lines;
    lines.reserve(starts.size() - from);
    for (qsizetype j = from; j < starts.size(); ++j) {
        const qsizetype end = j + 1 < starts.size() ? starts[j + 1] - 1 : text.size();
        lines.append(text.sliced(starts[j], end - starts[j]));
    }
    return lines;
}

qsizetype totalUtf8Size(const QStringList &lines)
{
    qsizetype bytes = 0;
    for (const auto &line : lines)
        bytes += utf8Size(line);
    return bytes;
}

} // namespace

LineDiffer::LineDiffer(int maxLines) : m_maxLines(std::max(maxLines, 1))
{
    Q_ASSERT_X(maxLines >= 1, "LineDiffer", "maxLines must be at least 1");
}

void LineDiffer::reset()
{
    m_lines.clear();
    m_retainedLineBytes = 0;
    m_previousText.clear();
    m_previousStarts.clear();
}

void LineDiffer::takeTail(const QString &text, const QList<qsizetype> &starts)
{
    m_lines = linesFrom(text, starts, std::max<qsizetype>(0, starts.size() - m_maxLines));
    m_retainedLineBytes = totalUtf8Size(m_lines);
}

LineDiffer::Change LineDiffer::apply(const QString &capture)
{
    QString text = normalisedCapture(capture);
    // Splitting at line feeds loses nothing, so equal line lists are equal texts.
    if (!m_previousStarts.isEmpty() && text == m_previousText)
        return None{};
    QList<qsizetype> starts = lineStarts(text);
    const QString previous = std::exchange(m_previousText, text);
    const QList<qsizetype> previousStarts = std::exchange(m_previousStarts, starts);

    if (previousStarts.isEmpty()) {
        const bool hadLines = !m_lines.isEmpty();
        takeTail(text, starts);
        if (hadLines)
            return Replace{m_lines};
        return Append{m_lines, 0};
    }

    // Largest k whose last k previous lines are the first k new ones. Both runs hold exactly
    // k whole lines, so comparing them as text compares the lines; most candidates already
    // differ in length. Tried from the top, so a pane that scrolled a little matches early.
    const qsizetype previousCount = previousStarts.size();
    const qsizetype count = starts.size();
    qsizetype k = std::min(previousCount, count);
    for (; k >= 1; --k) {
        const QStringView suffix = QStringView(previous).sliced(previousStarts[previousCount - k]);
        const qsizetype prefixEnd = k < count ? starts[k] - 1 : text.size();
        if (suffix.size() == prefixEnd && suffix == QStringView(text).first(prefixEnd))
            break;
    }
    if (k == 0) {
        takeTail(text, starts);
        return Replace{m_lines};
    }
    if (k == count)
        return None{};

    QStringList added = linesFrom(text, starts, k);
    m_retainedLineBytes += totalUtf8Size(added);
    m_lines.append(added);
    qsizetype dropped = 0;
    while (dropped < m_lines.size() &&
           (m_lines.size() - dropped > m_maxLines ||
            m_retainedLineBytes > TerminalCanvasScrollbackCap::kMaxBytes)) {
        m_retainedLineBytes -= utf8Size(m_lines[dropped]);
        ++dropped;
    }
    m_lines.remove(0, dropped);
    return Append{std::move(added), dropped};
}

} // namespace TerminalViewerCore
