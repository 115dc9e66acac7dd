/*
 * Builds the model choices of an agent kind and picks the manager kind and model to preselect. The
 * choice list is the yardstick for models: a recommended or remembered model counts only while it
 * appears there. Kinds are picked from the remembered value first, then by a fixed priority or by
 * score and display order. Remembered choices live in the defaults store, and a null store means
 * nothing is remembered or saved.
 */
#include "AgentModelOption.h"

#include <QSet>

#include <algorithm>
#include <iterator>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;

namespace VaskelDesktop {

QString AgentModelOption::defaultModel(PaneAgentKind kind)
{
    switch (kind) {
    case PaneAgentKind::Claude:
        return u"sonnet"_s;
    case PaneAgentKind::Cursor:
        return u"auto"_s;
    default:
        return u"default"_s;
    }
}

QList<AgentModelOption>
AgentModelOption::options(PaneAgentKind kind,
                          const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog)
{
    QList<AgentModelOption> choices{{defaultModel(kind), u"Default"_s}};
    // The aliases the claude tool itself accepts.
    if (kind == PaneAgentKind::Claude)
        choices += {{u"opus"_s, u"Opus"_s}, {u"haiku"_s, u"Haiku"_s}};
    // Without a catalogue, or without an entry for this kind, only the built-in choices remain.
    if (!catalog)
        return choices;
    const auto served = catalog->kinds.find(TerminalViewerCore::rawValue(kind));
    if (served == catalog->kinds.end())
        return choices;
    // Seeded with the built-in ids, so a served "sonnet" is skipped for claude and the first entry
    // keeps its title "Default". The hidden and removed flags of the catalogue do not affect
    // built-in entries.
    QSet<QString> seen;
    for (const AgentModelOption &choice : std::as_const(choices))
        seen.insert(choice.id);
    for (const auto &model : served->second.models) {
        if (model.hidden || model.removed || seen.contains(model.id))
            continue;
        seen.insert(model.id);
        choices.append({model.id, model.displayName.value_or(model.id)});
    }
    return choices;
}

PaneAgentKind AgentModelOption::preferredManagerKind(const QList<PaneAgentKind> &available,
                                                     const DesktopIsolationCore::Defaults *defaults)
{
    if (defaults) {
        const QString remembered =
            defaults->value(QString::fromLatin1(kLastManagerKindKey)).toString();
        if (const auto kind = TerminalViewerCore::paneAgentKindFromRaw(remembered);
            kind && available.contains(*kind))
            return *kind;
    }
    // A kind missing from this list can be returned only through the remembered value above; if
    // nothing listed is available, the result is claude, even when `available` lacks it.
    constexpr PaneAgentKind kPriority[] = {
        PaneAgentKind::Claude, PaneAgentKind::Codex,     PaneAgentKind::Cursor,
        PaneAgentKind::Gemini, PaneAgentKind::Agy,       PaneAgentKind::CodeBuddy,
        PaneAgentKind::OpenCode, PaneAgentKind::Qwen,    PaneAgentKind::QoderCli,
        PaneAgentKind::Pi,     PaneAgentKind::DshTui,
    };
    for (const PaneAgentKind kind : kPriority) {
        if (available.contains(kind))
            return kind;
    }
    return PaneAgentKind::Claude;
}

namespace {

int displayRank(PaneAgentKind kind)
{
    constexpr PaneAgentKind kOrder[] = {PaneAgentKind::Agy,    PaneAgentKind::Codex,
                                        PaneAgentKind::Claude, PaneAgentKind::Cursor,
                                        PaneAgentKind::OpenCode, PaneAgentKind::CodeBuddy};
    for (int rank = 0; rank < int(std::size(kOrder)); ++rank) {
        if (kOrder[rank] == kind)
            return rank;
    }
    // Unlisted kinds share the rank 6, one past the last listed one, so the stable sort leaves
    // them in their incoming order.
    return int(std::size(kOrder));
}

// While no catalogue is given, only built-in ids pass: for codex that is just "default", so a
// served model is rejected until its catalogue arrives.
bool hasChoice(PaneAgentKind kind, const QString &model,
               const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog)
{
    for (const AgentModelOption &option : AgentModelOption::options(kind, catalog)) {
        if (option.id == model)
            return true;
    }
    return false;
}

} // namespace

QString AgentModelOption::resolvedModel(PaneAgentKind kind, const std::optional<Scores> &scores,
                                        const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog)
{
    if (scores) {
        const auto score = scores->find(TerminalViewerCore::rawValue(kind));
        if (score != scores->end() && score->second.recommendedModel &&
            hasChoice(kind, *score->second.recommendedModel, catalog))
            return *score->second.recommendedModel;
    }
    return defaultModel(kind);
}

std::optional<QString> AgentModelOption::rememberedManagerModel(
    PaneAgentKind kind, const std::optional<ControlPlaneCore::ServedModelCatalog> &catalog,
    const DesktopIsolationCore::Defaults *defaults)
{
    if (!defaults)
        return std::nullopt;
    const QString remembered =
        defaults->value(QString::fromLatin1(kLastManagerModelKeyPrefix) +
                        TerminalViewerCore::rawValue(kind))
            .toString();
    // A model that is no longer offered is ignored but stays stored, so it counts again once the
    // catalogue lists it.
    if (remembered.isEmpty() || !hasChoice(kind, remembered, catalog))
        return std::nullopt;
    return remembered;
}

void AgentModelOption::rememberManagerChoice(PaneAgentKind kind, const QString &model,
                                             DesktopIsolationCore::Defaults *defaults)
{
    if (!defaults)
        return;
    const QString raw = TerminalViewerCore::rawValue(kind);
    defaults->setValue(QString::fromLatin1(kLastManagerKindKey), raw);
    // The model is kept under a key per kind, such as "crewCreate.lastManagerModel.claude", so
    // submitting another kind does not overwrite it.
    defaults->setValue(QString::fromLatin1(kLastManagerModelKeyPrefix) + raw, model);
}

QList<PaneAgentKind> AgentModelOption::sortedByDisplayOrder(QList<PaneAgentKind> kinds,
                                                            const std::optional<Scores> &scores)
{
    // Empty both when there are no scores and when the kind has no entry, which makes the two
    // cases sort alike.
    auto scoreOf = [&](PaneAgentKind kind) -> std::optional<double> {
        if (!scores)
            return std::nullopt;
        const auto found = scores->find(TerminalViewerCore::rawValue(kind));
        if (found == scores->end())
            return std::nullopt;
        return found->second.effectiveScore;
    };
    // With codex at 0.9, claude at 0.5 and agy unscored the order is codex, claude, agy; without
    // scores it is agy, codex, claude. The sort must be stable so that kinds equal in score and
    // rank keep their position.
    std::stable_sort(kinds.begin(), kinds.end(), [&](PaneAgentKind a, PaneAgentKind b) {
        const auto sa = scoreOf(a);
        const auto sb = scoreOf(b);
        if (sa.has_value() != sb.has_value())
            return sa.has_value();
        if (sa && *sa != *sb)
            return *sa > *sb;
        return displayRank(a) < displayRank(b);
    });
    return kinds;
}

PaneAgentKind AgentModelOption::preferredManagerKind(const QList<PaneAgentKind> &offered,
                                                     const QSet<QString> &usable,
                                                     const std::optional<Scores> &scores,
                                                     const DesktopIsolationCore::Defaults *defaults)
{
    if (offered.isEmpty())
        return PaneAgentKind::Claude;
    // Only claude, codex and cursor need to be listed in a non-empty `usable`; an empty set rules
    // nothing out.
    auto countsAsUsable = [&](PaneAgentKind kind) {
        return usable.isEmpty() || usable.contains(TerminalViewerCore::rawValue(kind)) ||
               (kind != PaneAgentKind::Claude && kind != PaneAgentKind::Codex &&
                kind != PaneAgentKind::Cursor);
    };
    if (defaults) {
        const auto remembered = TerminalViewerCore::paneAgentKindFromRaw(
            defaults->value(QString::fromLatin1(kLastManagerKindKey)).toString());
        if (remembered && offered.contains(*remembered) && countsAsUsable(*remembered))
            return *remembered;
    }
    const QList<PaneAgentKind> candidates = sortedByDisplayOrder(offered, scores);
    // Kinds actually listed in `usable` win over those that merely count as usable: offered agy
    // and claude with only "claude" listed gives claude, although agy sorts first.
    for (const PaneAgentKind kind : candidates) {
        if (usable.contains(TerminalViewerCore::rawValue(kind)))
            return kind;
    }
    // Reached when no candidate is listed. An empty `usable` yields the first candidate; otherwise
    // the first one outside claude, codex and cursor.
    for (const PaneAgentKind kind : candidates) {
        if (countsAsUsable(kind))
            return kind;
    }
    // Left for offers made up solely of claude, codex or cursor with none listed in a non-empty
    // `usable`; the caller's order decides here, not the sorted one.
    return offered.first();
}

} // namespace VaskelDesktop
