/*
 * Works out what the section draws from one Input, and what a click or a leaving pointer leads to.
 * The candidates are filtered once, and the recommendation, caption, rows and link all come from
 * that filtered list, so they cannot disagree.
 */
#include "Settings/TerminalSourcePresentation.h"

namespace VaskelDesktop {

TerminalSourcePresentation TerminalSourcePresentation::make(const Input &input)
{
    const QList<TmuxSourceCandidate> shown =
        TmuxSourceCandidates::displayedCandidates(input.candidates, input.currentSource);
    const std::optional<QString> recommended = TmuxSourceCandidates::recommendedTmuxSource(shown);

    TerminalSourcePresentation result;
    result.showsProgress = input.isRefreshing || input.isSwitching;
    result.showsCaption = shown.size() > 1;
    for (const TmuxSourceCandidate &candidate : shown) {
        Row row;
        row.candidate = candidate;
        row.displayName = TmuxSourceCandidates::displayName(candidate.source);
        row.isSelected = candidate.source == input.currentSource;
        // An empty recommendation or hover equals no source, so no row is marked then.
        row.isRecommended = candidate.source == recommended;
        row.isHovered = candidate.source == input.hoveredSource;
        row.isDisabled = input.isSwitching;
        result.rows.append(row);
    }
    // The link and the caption exclude each other: one row "default" gives neither, one row with
    // another source gives the link, two rows give the caption.
    result.showsUseOwnLink =
        shown.size() == 1 &&
        shown.first().source != QLatin1StringView(TmuxSourceCandidates::kDefaultSource);
    result.errorText = input.lastError;
    return result;
}

TerminalSourcePresentation::Selection
TerminalSourcePresentation::select(const QString &source, const QString &currentSource)
{
    if (source == currentSource)
        return Selection::Ignore;
    if (source == QLatin1StringView(TmuxSourceCandidates::kDefaultSource))
        return Selection::AskConsent;
    return Selection::Switch;
}

std::optional<QString>
TerminalSourcePresentation::hoverAfterLeaving(const std::optional<QString> &hovered,
                                              const QString &leftSource)
{
    if (hovered == leftSource)
        return std::nullopt;
    return hovered;
}

} // namespace VaskelDesktop
