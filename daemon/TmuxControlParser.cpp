#include "TmuxControlParser.h"

namespace Daemon {

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// The word after the first space and the rest after the second: "%output %3 abc" gives
// "%3" and "abc".
std::pair<QByteArrayView, QByteArrayView> splitWord(QByteArrayView text)
{
    const qsizetype space = text.indexOf(' ');
    if (space < 0)
        return {text, {}};
    return {text.first(space), text.sliced(space + 1)};
}

// "<time> <number> <flags>" → the number and whether bit 1 of the flags is set.
std::pair<QByteArray, bool> blockHead(QByteArrayView guard)
{
    const QList<QByteArray> words = guard.toByteArray().split(' ');
    if (words.size() < 3)
        return {{}, false};
    bool parsed = false;
    const int flags = words.at(2).toInt(&parsed);
    return {words.at(1), parsed && (flags & 1) != 0};
}

} // namespace

QByteArray TmuxControlParser::unescape(QByteArrayView escaped)
{
    QByteArray bytes;
    bytes.reserve(escaped.size());
    const qsizetype size = escaped.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = escaped[i];
        if (c == '\\' && i + 3 < size && isOctal(escaped[i + 1]) && isOctal(escaped[i + 2]) &&
            isOctal(escaped[i + 3])) {
            const int value =
                (escaped[i + 1] - '0') * 64 + (escaped[i + 2] - '0') * 8 + (escaped[i + 3] - '0');
            bytes.append(char(value & 0xff));
            i += 3;
            continue;
        }
        bytes.append(c);
    }
    return bytes;
}

std::vector<TmuxControlMessage> TmuxControlParser::feed(QByteArrayView bytes)
{
    std::vector<TmuxControlMessage> messages;
    qsizetype start = 0;
    while (true) {
        const qsizetype newline = bytes.indexOf('\n', start);
        if (newline < 0)
            break;
        const QByteArrayView piece = bytes.sliced(start, newline - start);
        if (m_partial.isEmpty()) {
            takeLine(piece, messages);
        } else {
            m_partial.append(piece);
            const QByteArray line = std::exchange(m_partial, {});
            takeLine(line, messages);
        }
        start = newline + 1;
    }
    m_partial.append(bytes.sliced(start));
    return messages;
}

void TmuxControlParser::takeLine(QByteArrayView line, std::vector<TmuxControlMessage> &messages)
{
    if (m_open) {
        // Inside a block every line is the command's output, whatever it starts with, until
        // the closing line repeats the opening one's time, number and flags.
        const bool end = line.startsWith("%end ");
        const bool error = line.startsWith("%error ");
        if ((end || error) && splitWord(line).second == m_open->guard) {
            TmuxReplyBlock block = std::move(m_open->block);
            block.ok = end;
            m_open.reset();
            messages.emplace_back(std::move(block));
            return;
        }
        m_open->block.lines.append(line.toByteArray());
        return;
    }
    if (!line.startsWith('%'))
        return;

    const auto [keyword, rest] = splitWord(line.sliced(1));
    if (keyword == "begin") {
        const auto [number, fromClient] = blockHead(rest);
        m_open = OpenBlock{rest.toByteArray(), TmuxReplyBlock{number, fromClient, false, {}}};
        return;
    }
    if (keyword == "end" || keyword == "error")
        return; // a closing line without its opening one
    if (keyword == "output") {
        const auto [pane, data] = splitWord(rest);
        messages.emplace_back(TmuxPaneOutput{pane.toByteArray(), unescape(data)});
        return;
    }
    if (keyword == "extended-output") {
        // "%extended-output %<pane> <age> [<more> ...] : <data>"
        const auto [pane, tail] = splitWord(rest);
        const qsizetype colon = tail.indexOf(" : ");
        const QByteArrayView data = colon < 0 ? QByteArrayView() : tail.sliced(colon + 3);
        messages.emplace_back(TmuxPaneOutput{pane.toByteArray(), unescape(data)});
        return;
    }
    if (keyword == "exit") {
        messages.emplace_back(TmuxExit{rest.toByteArray()});
        return;
    }
    messages.emplace_back(TmuxNotification{keyword.toByteArray(), rest.toByteArray()});
}

} // namespace Daemon
