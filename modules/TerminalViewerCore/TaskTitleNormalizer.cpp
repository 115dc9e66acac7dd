#include "TaskTitleNormalizer.h"

#include <QList>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace TerminalViewerCore {

namespace {

constexpr qsizetype kMaxScalars = 80;

QRegularExpression compiled(const QString &pattern, bool caseInsensitive = true)
{
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(pattern, options);
    re.optimize();
    return re;
}

struct Patterns
{
    // Markdown heading, bullet, quote and numbered-list markers at the start of every line.
    QRegularExpression lineMarkers =
        compiled(uR"((?m)^\s*(?:(?:#{1,6}|[-*+>]+|\d+[.)])(?:\s+|$))+)"_s);
    QRegularExpression blanks = compiled(uR"(\s+)"_s);
    // One marker, or an owner-request phrase with its separators, at the start.
    QRegularExpression leadingMarker = compiled(
        uR"(^\s*(?:(?:#{1,6}|[-*+>]+|\d+[.)])(?:\s+|$)|owner\s+(?:requests?|authorized)\b[\s:：,–—-]*))"_s);
    // One reference token at the start, before white space, the end or a colon.
    QRegularExpression leadingReference = compiled(
        uR"(^(?:[\[(](?:(?:issue|task|card|board|dispatch|id)[:\s]+)?(?:#\d+|(?:dispatch|card)-[a-f\d]{20}|[a-f\d]{8}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{12}|[a-f\d]{8,40}|(?=[a-f\d]*\d)[a-f\d]{7})[\])]|(?:(?:issue|task|card|board|dispatch|id)[:\s]+)?(?:#\d+|(?:dispatch|card)-[a-f\d]{20}|[a-f\d]{8}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{12}|[a-f\d]{8,40}|(?=[a-f\d]*\d)[a-f\d]{7}))(?=\s|$|[:：]))"_s);
    // One reference token that ends the text, with the white space before it.
    QRegularExpression trailingReference = compiled(
        uR"((?:^|\s)(?:[\[(](?:(?:issue|task|card|board|dispatch|id)[:\s]+)?(?:#\d+|(?:dispatch|card)-[a-f\d]{20}|[a-f\d]{8}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{12}|[a-f\d]{8,40}|(?=[a-f\d]*\d)[a-f\d]{7})[\])]|(?:(?:issue|task|card|board|dispatch|id)[:\s]+)?(?:#\d+|(?:dispatch|card)-[a-f\d]{20}|[a-f\d]{8}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{4}-[a-f\d]{12}|[a-f\d]{8,40}|(?=[a-f\d]*\d)[a-f\d]{7}))$)"_s);
    QRegularExpression edgeSeparators = compiled(uR"(^[\s:：,–—-]+|[\s:：,–—-]+$)"_s);
    QRegularExpression readable = compiled(uR"([\p{L}\p{N}])"_s, false);
};

const Patterns &patterns()
{
    static const Patterns instance;
    return instance;
}

QString collapsed(QString text)
{
    return text.replace(patterns().blanks, u" "_s).trimmed();
}

} // namespace

QString normalizeTaskTitle(const QString &raw)
{
    const Patterns &p = patterns();
    QString text = raw;
    text.replace(p.lineMarkers, QString());
    text = collapsed(std::move(text));

    // Each pass may uncover a new leading or trailing token.
    for (;;) {
        const QString before = text;
        text.replace(p.leadingMarker, QString());
        text.replace(p.leadingReference, u" "_s);
        text.replace(p.trailingReference, u" "_s);
        text.replace(p.edgeSeparators, QString());
        if (text == before)
            break;
    }
    text = collapsed(std::move(text));

    if (!text.contains(p.readable))
        return QString();
    const QList<uint> scalars = text.toUcs4();
    if (scalars.size() <= kMaxScalars)
        return text;
    const QString head =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(scalars.constData()), kMaxScalars - 1);
    return head.trimmed() + u"\u2026"_s;
}

} // namespace TerminalViewerCore
