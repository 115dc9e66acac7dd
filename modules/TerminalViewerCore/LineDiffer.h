#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <variant>

namespace TerminalViewerCore {

/// The bounds shared by the line differ and the terminal canvas.
namespace TerminalCanvasScrollbackCap {
inline constexpr qsizetype kMaxBytes = 1'048'576;
inline constexpr int kMaxLines = 500;
} // namespace TerminalCanvasScrollbackCap

/// Turns successive whole captures of a pane into increments for the canvas, keeping a line
/// buffer that mirrors what the canvas holds: at most `maxLines` lines and at most 1 MiB of line
/// text (UTF-8, separators not counted). A value type; not synchronised.
class LineDiffer
{
public:
    /// Append `newLines`, then drop `trimmedFromHead` lines from the front (the count may exceed
    /// what the receiver held before the append).
    struct Append
    {
        QStringList newLines;
        qsizetype trimmedFromHead = 0;
        friend bool operator==(const Append &, const Append &) = default;
    };
    /// Discard everything and take `lines`.
    struct Replace
    {
        QStringList lines;
        friend bool operator==(const Replace &, const Replace &) = default;
    };
    /// Nothing new.
    struct None
    {
        friend bool operator==(const None &, const None &) = default;
    };
    using Change = std::variant<None, Append, Replace>;

    /// `maxLines` below 1 is a programming error (asserted; taken as 1 in release builds).
    explicit LineDiffer(int maxLines);

    /// Applies one capture: the change that brings a copy of the buffer up to date.
    Change apply(const QString &capture);
    /// Empties the buffer and forgets the previous capture.
    void reset();

    int maxLines() const { return m_maxLines; }
    const QStringList &lines() const { return m_lines; }
    /// The buffer joined with "\n".
    QString text() const { return m_lines.join(u'\n'); }

    friend bool operator==(const LineDiffer &, const LineDiffer &) = default;

private:
    void takeTail(const QString &text, const QList<qsizetype> &starts);

    int m_maxLines = 1;
    QStringList m_lines;
    qsizetype m_retainedLineBytes = 0;
    /// The last applied capture, cut and normalised, and where each of its lines starts (empty
    /// before the first capture). Lines are compared as runs of this text, so a capture is
    /// split into strings only for the lines that reach the buffer.
    QString m_previousText;
    QList<qsizetype> m_previousStarts;
};

/// The size of `text` in UTF-8, as `QString::toUtf8` encodes it, counted without encoding it.
qsizetype utf8Size(QStringView text);

} // namespace TerminalViewerCore

Q_DECLARE_METATYPE(TerminalViewerCore::LineDiffer::Change)
