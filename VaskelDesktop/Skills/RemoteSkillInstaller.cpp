/*
 * Recognises skill-install links and extracts a well-formed id from them. parseInstallDeepLink()
 * checks the form of the link, finds the first id item and passes its decoded value to
 * validateSlug(), so an id is returned only after matching the pattern. Failures travel back as
 * values that carry the refused text.
 */
#include "Skills/RemoteSkillInstaller.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::RemoteSkillInstaller {

namespace {

constexpr auto kScheme = "brivane";
constexpr auto kHost = "skill";
constexpr auto kPath = "/install";
constexpr auto kIdItem = "id";

std::unexpected<RemoteSkillError> invalidLink(const QUrl &url)
{
    return std::unexpected(RemoteSkillError{RemoteSkillError::Code::InvalidDeepLink,
                                            url.toString(QUrl::FullyEncoded)});
}

} // namespace

bool isValidSlug(const QString &id)
{
    // One leading character plus up to 63 more gives the limit of 64. The anchored pattern must
    // match the whole string, whereas a plain "$" would also accept "abc" followed by a line
    // break.
    static const QRegularExpression slug(
        QRegularExpression::anchoredPattern(u"[a-z0-9][a-z0-9-]{0,63}"_s));
    return slug.match(id).hasMatch();
}

std::expected<QString, RemoteSkillError> validateSlug(const QString &id)
{
    if (!isValidSlug(id))
        return std::unexpected(RemoteSkillError{RemoteSkillError::Code::InvalidSlug, id});
    return id;
}

bool isInstallLink(const QUrl &url)
{
    return url.scheme().toLower() == QLatin1String(kScheme) &&
           url.host().toLower() == QLatin1String(kHost) && url.path() == QLatin1String(kPath);
}

std::expected<QString, RemoteSkillError> parseInstallDeepLink(const QUrl &url)
{
    if (!isInstallLink(url) || !url.hasQuery())
        return invalidLink(url);

    // Split by hand: an item written without "=" has no value, which QUrlQuery cannot tell
    // from an empty one.
    const QString query = url.query(QUrl::FullyEncoded);
    // The query is split while still encoded, so an encoded "&" or "=" stays inside its value. For
    // "name=x&id=abc9" the first item is skipped and the second yields "abc9".
    for (const QString &item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        const QString name = item.left(equals < 0 ? item.size() : equals);
        if (QUrl::fromPercentEncoding(name.toUtf8()) != QLatin1String(kIdItem))
            continue;
        // "id" alone makes the link invalid, while "id=" goes on to validateSlug() and fails there
        // as an empty id.
        if (equals < 0)
            return invalidLink(url);
        return validateSlug(QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8()));
    }
    return invalidLink(url);
}

} // namespace VaskelDesktop::RemoteSkillInstaller
