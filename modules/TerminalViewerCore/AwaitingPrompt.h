#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// How a waiting question is answered. Raw values are the marker's style texts
/// ("numbered", "yes-no", …).
enum class ApprovalSelectionStyle {
    Numbered,
    YesNo,
    MenuArrow,
    FreeTextPrompt,
    FreeTextOptions,
    CrewSignal,
    Attention,
};

/// The style's raw value.
QString rawValue(ApprovalSelectionStyle style);
/// The style whose raw value is exactly `raw` (case-sensitive, not trimmed); absent otherwise.
std::optional<ApprovalSelectionStyle> approvalSelectionStyleFromRaw(const QString &raw);
/// True when a prompt of this style offers a list of options to pick from.
bool hasChoices(ApprovalSelectionStyle style);

/// One answer option of a waiting question.
struct ApprovalOption
{
    int index = 0; ///< 1-based position in the marker's option list
    QString label; ///< shown to the user
    QString value; ///< identifies the option in the answer

    int id() const { return index; }

    friend bool operator==(const ApprovalOption &, const ApprovalOption &) = default;
};

/// A question an agent waits on, read from the markers in its pane text.
struct AwaitingPrompt
{
    QString id;       ///< the marker's identifier, lower-cased; what an answer refers to
    QString question; ///< for a crew signal: the reason text, possibly empty
    QList<ApprovalOption> options; ///< marker order; empty for crew signals
    ApprovalSelectionStyle selectionStyle = ApprovalSelectionStyle::Numbered;
    /// Only for prompts made from a crew signal: "approval", "review", "question" or "go-ahead".
    std::optional<QString> crewSignalKind;

    friend bool operator==(const AwaitingPrompt &, const AwaitingPrompt &) = default;
};

} // namespace TerminalViewerCore

Q_DECLARE_METATYPE(TerminalViewerCore::AwaitingPrompt)
