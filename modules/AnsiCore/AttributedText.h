#pragma once

#include "AnsiColor.h"

#include <QFont>
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QUrl>

#include <optional>

class QTextCursor;

namespace AnsiCore {

/// How one run of rendered terminal text is drawn.
struct TextStyle
{
    QFont font;
    AnsiColor foreground;
    /// Web links only; absent for every other run.
    std::optional<QUrl> link;
    bool underline = false;

    /// The format a Qt text view draws this style with under `appearance`.
    QTextCharFormat charFormat(std::optional<Appearance> appearance) const;

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

/// A stretch of the text, in UTF-16 code units, drawn in `styles()[style]`.
struct TextRun
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype style = 0;

    friend bool operator==(const TextRun &, const TextRun &) = default;
};

/// Text with styled runs that cover it without gaps; adjacent runs differ in style. Styles are
/// kept once each in a small table that the runs point into.
class AttributedText
{
public:
    AttributedText() = default;
    /// Text built elsewhere: `runs` cover `text` in order without gaps, adjacent runs differ in
    /// style, and every run's style is an index into `styles`.
    static AttributedText fromParts(QString text, QList<TextRun> runs, QList<TextStyle> styles);

    const QString &text() const { return m_text; }
    const QList<TextRun> &runs() const { return m_runs; }
    const QList<TextStyle> &styles() const { return m_styles; }

    /// The style of the character at `position`; absent outside the text.
    std::optional<TextStyle> styleAt(qsizetype position) const;

    /// A stretch to mark as a link, in UTF-16 code units.
    struct LinkSpan
    {
        qsizetype start = 0;
        qsizetype length = 0;
        QUrl url;
    };

    /// Marks each span as a link to its address: underlined and in `accent`, the font kept. The
    /// spans come in order without overlap; one that is empty, overlaps the one before or does
    /// not lie inside the text is skipped. Returns how many were marked. One pass over the runs.
    qsizetype markLinks(const QList<LinkSpan> &spans, const AnsiColor &accent);

    /// Inserts the text with its formats at `cursor`, colours resolved under `appearance`.
    void insertInto(QTextCursor &cursor, std::optional<Appearance> appearance) const;

private:
    qsizetype internStyle(const TextStyle &style);

    QString m_text;
    QList<TextRun> m_runs;
    QList<TextStyle> m_styles;
};

} // namespace AnsiCore
