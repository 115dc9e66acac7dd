/*
 * Finds web addresses by searching for colons, checking the scheme behind each and then reading
 * forward to a terminator. The raw stretch is trimmed of trailing punctuation and must parse as a
 * strict URL with a host. Results come out in text order without overlap, because the search
 * resumes after each accepted address.
 */
#include "LinkDetector.h"

#include "CharSearch.h"

#include <QString>

using namespace Qt::StringLiterals;

namespace AnsiCore::LinkDetector {

namespace {

// Tests single UTF-16 units, so a symbol stored as a surrogate pair does not end an address.
bool endsAddress(QChar c)
{
    if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Symbol_Other)
        return true;
    return c == u'<' || c == u'>' || c == u'"' || c == u'`';
}

// Checks only the lower bound; callers pass a start from which `word` ends at a colon inside the
// text.
bool equalsAnyCase(QStringView text, qsizetype start, QLatin1StringView word)
{
    return start >= 0 && text.sliced(start, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

QChar openerOf(QChar closer)
{
    switch (closer.unicode()) {
    case u')':
        return u'(';
    case u']':
        return u'[';
    case u'}':
        return u'{';
    default:
        return {};
    }
}

/// Drops trailing punctuation that ends a sentence rather than the address.
qsizetype trimmedLength(QStringView address)
{
    qsizetype length = address.size();
    while (length > 0) {
        const QChar last = address.at(length - 1);
        if (QStringView(u".,:;!?'").contains(last)) {
            --length;
            continue;
        }
        const QChar opener = openerOf(last);
        if (!opener.isNull()) {
            const QStringView body = address.first(length);
            // Counts afresh after each removal: "a_(b))." loses the full stop and one bracket,
            // then stops at one opener and one closer.
            if (body.count(opener) < body.count(last)) {
                --length;
                continue;
            }
        }
        break;
    }
    return length;
}

} // namespace

QList<DetectedLink> detect(QStringView text)
{
    // Every address has "://" after its scheme: find the colons, then look back.
    QList<DetectedLink> links;
    const qsizetype size = text.size();
    qsizetype from = 0;
    while (true) {
        const qsizetype colon = findChar16(text.utf16(), from, size, u':');
        if (colon < 0)
            break;
        from = colon + 1;
        // The size test comes first, as it keeps both at() calls in range.
        if (colon + 2 >= size || text.at(colon + 1) != u'/' || text.at(colon + 2) != u'/')
            continue;
        qsizetype start = colon - 5;
        if (!equalsAnyCase(text, start, "https"_L1)) {
            start = colon - 4;
            if (!equalsAnyCase(text, start, "http"_L1))
                continue;
        }
        // Rejects a scheme glued to a word, such as "xhttp".
        if (start > 0 && text.at(start - 1).isLetterOrNumber())
            continue;
        const qsizetype schemeLength = colon + 3 - start;
        qsizetype end = colon + 3;
        while (end < size && !endsAddress(text.at(end)))
            ++end;
        const qsizetype length = trimmedLength(text.sliced(start, end - start));
        if (length <= schemeLength)
            continue;
        const QUrl url(text.sliced(start, length).toString(), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty())
            continue;
        links.append(DetectedLink{start, length, url});
        // Skips colons inside the accepted address, such as the one before a port.
        from = start + length;
    }
    return links;
}

} // namespace AnsiCore::LinkDetector
