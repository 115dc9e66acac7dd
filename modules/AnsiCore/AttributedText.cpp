/*
 * Keeps styled text as one string plus runs that index a table of distinct styles. markLinks
 * rebuilds the run list around link spans, and insertInto replays the runs at a text cursor
 * through charFormat. Lookups and rebuilding both rely on the runs covering the text in order from
 * position 0, which fromParts takes on trust from its caller.
 */
#include "AttributedText.h"

#include <QTextCursor>

#include <algorithm>

namespace AnsiCore {

namespace {

// Merges only by adding lengths, so `run` must start exactly where the last run ends.
void appendRun(QList<TextRun> &runs, TextRun run)
{
    if (!runs.isEmpty() && runs.last().style == run.style)
        runs.last().length += run.length;
    else
        runs.append(run);
}

} // namespace

QTextCharFormat TextStyle::charFormat(std::optional<Appearance> appearance) const
{
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(foreground.resolved(appearance));
    // Comes after setFont, which writes the font's own underline setting into the format and would
    // undo this one.
    if (underline)
        format.setFontUnderline(true);
    if (link) {
        format.setAnchor(true);
        format.setAnchorHref(link->toString(QUrl::FullyEncoded));
    }
    return format;
}

AttributedText AttributedText::fromParts(QString text, QList<TextRun> runs, QList<TextStyle> styles)
{
    AttributedText result;
    result.m_text = std::move(text);
    result.m_runs = std::move(runs);
    result.m_styles = std::move(styles);
    return result;
}

std::optional<TextStyle> AttributedText::styleAt(qsizetype position) const
{
    if (position < 0 || position >= m_text.size())
        return std::nullopt;
    // Finds the first run starting after `position`; the one before it holds the character. With
    // starts 0, 5 and 9, position 6 finds 9 and steps back to 5.
    const auto run = std::upper_bound(m_runs.cbegin(), m_runs.cend(), position,
                                      [](qsizetype p, const TextRun &r) { return p < r.start; });
    return m_styles.at(std::prev(run)->style);
}

// Only ever appends, so indexes already held by runs stay valid.
qsizetype AttributedText::internStyle(const TextStyle &style)
{
    const auto found = std::find(m_styles.cbegin(), m_styles.cend(), style);
    if (found != m_styles.cend())
        return found - m_styles.cbegin();
    m_styles.append(style);
    return m_styles.size() - 1;
}

qsizetype AttributedText::markLinks(const QList<LinkSpan> &spans, const AnsiColor &accent)
{
    QList<LinkSpan> accepted;
    qsizetype previousEnd = 0;
    for (const LinkSpan &span : spans) {
        // As `previousEnd` starts at 0, the first test also rejects negative starts. Subtracting
        // instead of adding start and length avoids overflow.
        if (span.start < previousEnd || span.length <= 0 || span.start > m_text.size() ||
            span.length > m_text.size() - span.start)
            continue;
        accepted.append(span);
        previousEnd = span.start + span.length;
    }
    if (accepted.isEmpty())
        return 0;

    QList<TextRun> runs;
    // A span splits at most the run it starts in and the run it ends in, hence two extra runs per
    // link.
    runs.reserve(m_runs.size() + 2 * accepted.size());
    auto span = accepted.cbegin();
    for (const TextRun &run : std::as_const(m_runs)) {
        qsizetype position = run.start;
        const qsizetype runEnd = run.start + run.length;
        while (position < runEnd) {
            while (span != accepted.cend() && span->start + span->length <= position)
                ++span;
            // A run 0 to 10 with a span at 3 of length 4 becomes 0 to 3, 3 to 7 linked, and 7 to
            // 10.
            if (span == accepted.cend() || span->start >= runEnd) {
                appendRun(runs, TextRun{position, runEnd - position, run.style});
                break;
            }
            if (span->start > position) {
                appendRun(runs, TextRun{position, span->start - position, run.style});
                position = span->start;
            }
            // A link that outlasts this run stops here and continues in the next one, keeping that
            // run's font.
            const qsizetype linkEnd = std::min(runEnd, span->start + span->length);
            TextStyle linked = m_styles.at(run.style);
            linked.link = span->url;
            linked.underline = true;
            linked.foreground = accent;
            appendRun(runs, TextRun{position, linkEnd - position, internStyle(linked)});
            position = linkEnd;
        }
    }
    m_runs = std::move(runs);
    return accepted.size();
}

void AttributedText::insertInto(QTextCursor &cursor, std::optional<Appearance> appearance) const
{
    for (const TextRun &run : m_runs)
        cursor.insertText(m_text.mid(run.start, run.length),
                          m_styles.at(run.style).charFormat(appearance));
}

} // namespace AnsiCore
