/*
 * Ties each selection style to its raw text and to whether it offers choices. Both directions of
 * the conversion read the same table, so they cannot disagree.
 */
#include "AwaitingPrompt.h"

#include <array>
#include <utility>

namespace TerminalViewerCore {

using namespace Qt::StringLiterals;

namespace {

struct StyleRow
{
    ApprovalSelectionStyle style;
    QStringView raw;
    bool hasChoices;
};

// The rows must stay in the enum's order, because `rowOf` uses the enum value as the index:
// `YesNo`, value 1, reads the second row. A new style needs its row at the matching position.
constexpr std::array kStyles{
    StyleRow{ApprovalSelectionStyle::Numbered, u"numbered", true},
    StyleRow{ApprovalSelectionStyle::YesNo, u"yes-no", true},
    StyleRow{ApprovalSelectionStyle::MenuArrow, u"menu-arrow", true},
    StyleRow{ApprovalSelectionStyle::FreeTextPrompt, u"free-text-prompt", false},
    StyleRow{ApprovalSelectionStyle::FreeTextOptions, u"free-text-options", true},
    StyleRow{ApprovalSelectionStyle::CrewSignal, u"crew-signal", false},
    StyleRow{ApprovalSelectionStyle::Attention, u"attention", false},
};

const StyleRow &rowOf(ApprovalSelectionStyle style)
{
    return kStyles[std::to_underlying(style)];
}

} // namespace

QString rawValue(ApprovalSelectionStyle style)
{
    return rowOf(style).raw.toString();
}

std::optional<ApprovalSelectionStyle> approvalSelectionStyleFromRaw(const QString &raw)
{
    for (const auto &row : kStyles) {
        if (row.raw == raw)
            return row.style;
    }
    return std::nullopt;
}

bool hasChoices(ApprovalSelectionStyle style)
{
    return rowOf(style).hasChoices;
}

} // namespace TerminalViewerCore
