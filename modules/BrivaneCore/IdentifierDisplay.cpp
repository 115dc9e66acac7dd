#include "IdentifierDisplay.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace BrivaneCore {

namespace {

constexpr qsizetype kUuidLength = 36;

const QRegularExpression &identifierPattern()
{
    static const QRegularExpression pattern(
        u"(?:crew/(?:worker-)?)?[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-"
        "[0-9a-fA-F]{12}"_s);
    return pattern;
}

// The UUID is always the last 36 characters of a match; the optional prefix comes before it.
QString normalised(QStringView match)
{
    return match.right(kUuidLength).toString().remove(u'-').toLower();
}

// The smallest prefix length that no other identifier of the group shares.
int distinguishingWidth(const QString &identifier, const QStringList &group)
{
    for (int width = IdentifierDisplay::kLongWidthStart; width < IdentifierDisplay::kFullWidth;
         ++width) {
        const QStringView prefix = QStringView(identifier).left(width);
        const bool shared = std::any_of(group.cbegin(), group.cend(), [&](const QString &other) {
            return other != identifier && other.startsWith(prefix);
        });
        if (!shared)
            return width;
    }
    return IdentifierDisplay::kFullWidth;
}

} // namespace

IdentifierDisplay::IdentifierDisplay(const QStringList &texts)
{
    QStringList identifiers;
    QSet<QString> seen;
    for (const QString &text : texts) {
        auto matches = identifierPattern().globalMatch(text);
        while (matches.hasNext()) {
            const QString identifier = normalised(matches.next().capturedView());
            if (!seen.contains(identifier)) {
                seen.insert(identifier);
                identifiers << identifier;
            }
        }
    }

    QHash<QString, QStringList> groups; // first eight digits → identifiers starting with them
    for (const QString &identifier : std::as_const(identifiers))
        groups[identifier.left(kShortWidth)] << identifier;

    for (const QString &identifier : std::as_const(identifiers)) {
        const QStringList &group = groups[identifier.left(kShortWidth)];
        m_widths.insert(identifier,
                        group.size() == 1 ? kShortWidth : distinguishingWidth(identifier, group));
    }
}

QString IdentifierDisplay::text(const QString &value) const
{
    QList<QRegularExpressionMatch> found;
    auto matches = identifierPattern().globalMatch(value);
    while (matches.hasNext())
        found << matches.next();
    if (found.isEmpty())
        return value;

    // From the last match to the first, so the offsets of earlier matches stay valid.
    QString result = value;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const qsizetype start = it->capturedStart();
        const QString identifier = normalised(it->capturedView());
        const QString digits = identifier.left(m_widths.value(identifier, kShortWidth));
        QString replacement;
        if (it->capturedView().startsWith(u"crew/"))
            replacement = u"crew/"_s + digits + QChar(0x2026);
        else if (start > 0 && value.at(start - 1) == u'#')
            replacement = digits;
        else
            replacement = u'#' + digits;
        result.replace(start, it->capturedLength(), replacement);
    }
    return result;
}

} // namespace BrivaneCore
