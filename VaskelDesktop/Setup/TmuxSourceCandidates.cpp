/*
 * Works out, from a list of tmux servers, which entries to show, which one to suggest, and how to
 * word a server's name and session count. The functions share no mutable state and can be called
 * in any order.
 */
#include "Setup/TmuxSourceCandidates.h"

#include "SharedUI/LanguageManager.h"

#include <BrivaneCore/BrandKit.h>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace VaskelDesktop::TmuxSourceCandidates {

QList<TmuxSourceCandidate> displayedCandidates(const QList<TmuxSourceCandidate> &candidates,
                                               const QString &currentSource)
{
    QList<TmuxSourceCandidate> result = candidates;
    // The comparison is on the exact identifier, so a current source that differs only in case
    // gets its own extra row.
    const bool listed = std::ranges::any_of(
        candidates, [&](const TmuxSourceCandidate &c) { return c.source == currentSource; });
    if (!listed)
        result.append({currentSource, 0});
    return result;
}

std::optional<QString> recommendedTmuxSource(const QList<TmuxSourceCandidate> &candidates)
{
    if (candidates.isEmpty())
        return std::nullopt;
    const TmuxSourceCandidate *best = &candidates.first();
    for (const TmuxSourceCandidate &candidate : candidates) {
        // The strict comparison keeps the earlier candidate on a tie: counts 2, 5, 5 pick the
        // first 5.
        if (candidate.sessionCount > best->sessionCount)
            best = &candidate;
    }
    // Without kOwnSource in the list, this block falls through and `best` is still the first
    // candidate.
    if (best->sessionCount < 1) {
        const QString own = QString::fromLatin1(kOwnSource);
        for (const TmuxSourceCandidate &candidate : candidates) {
            if (candidate.source == own)
                return candidate.source;
        }
    }
    return best->source;
}

QString displayName(const QString &source)
{
    if (source == QLatin1StringView(kOwnSource))
        return QString(BrivaneCore::BrandKit::displayName);
    if (source == QLatin1StringView(kDefaultSource))
        return u"My own tmux"_s;
    // "named:work" shows as "work".
    if (source.startsWith(QLatin1StringView(kNamedPrefix)))
        return source.mid(QLatin1StringView(kNamedPrefix).size());
    return source;
}

QString sessionCountText(qint64 sessionCount, const QLocale &locale)
{
    const QString key =
        QString::fromLatin1(sessionCount == 1 ? kSessionCountOneKey : kSessionCountManyKey);
    // Clamping before the narrowing cast keeps a huge count from wrapping: 3,000,000,000 becomes
    // 2,147,483,647.
    const auto count = std::clamp<qint64>(sessionCount, std::numeric_limits<qint32>::min(),
                                          std::numeric_limits<qint32>::max());
    QString text = LanguageManager::localized(key);
    return text.replace(u"%1$d"_s, locale.toString(qint32(count)));
}

} // namespace VaskelDesktop::TmuxSourceCandidates
