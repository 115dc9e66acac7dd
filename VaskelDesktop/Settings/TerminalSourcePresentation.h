#pragma once

#include "Setup/TmuxSourceCandidates.h"

#include <QList>
#include <QString>

#include <optional>

namespace VaskelDesktop {

/// What the terminal source section shows and does, worked out from the source settings and the
/// section's view state. Pure; no widgets.
struct TerminalSourcePresentation
{
    /// The settings and view state the section is drawn from.
    struct Input
    {
        QString currentSource;
        QList<TmuxSourceCandidate> candidates;
        bool isRefreshing = false;
        bool isSwitching = false;
        std::optional<QString> lastError;
        std::optional<QString> hoveredSource;
    };

    struct Row
    {
        TmuxSourceCandidate candidate;
        QString displayName;
        bool isSelected = false;
        bool isRecommended = false;
        bool isHovered = false;
        bool isDisabled = false;

        friend bool operator==(const Row &, const Row &) = default;
    };

    /// What a click on a row's source leads to.
    enum class Selection { Ignore, AskConsent, Switch };

    /// The spinner in the header, while listing or switching.
    bool showsProgress = false;
    /// "Reading from" above two or more rows.
    bool showsCaption = false;
    /// One per displayed candidate, in list order; never empty.
    QList<Row> rows;
    /// "Use My Own Tmux" under a single source other than "default".
    bool showsUseOwnLink = false;
    std::optional<QString> errorText;

    static TerminalSourcePresentation make(const Input &input);
    /// The current source is ignored; "default" asks for consent first; others switch at once.
    static Selection select(const QString &source, const QString &currentSource);
    /// The hovered source once the pointer left `leftSource`'s row: cleared only when it still
    /// names that row.
    static std::optional<QString> hoverAfterLeaving(const std::optional<QString> &hovered,
                                                    const QString &leftSource);
};

} // namespace VaskelDesktop
