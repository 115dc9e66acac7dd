#pragma once

#include <BrivaneUI/DesignTokens.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QString>
#include <QWidget>

#include <optional>

namespace VaskelDesktop {

/// The small capsule that names a coding agent: the provider's icon and the product name,
/// tinted in the agent's colour. A kind without a display label (shell, unknown) shows the
/// neutral chip of `rawProductName`, or nothing. Main thread.
class AgentKindBadge : public QWidget
{
    Q_OBJECT

public:
    using PaneAgentKind = TerminalViewerCore::PaneAgentKind;

    /// The kinds a label parser walks, in this order.
    static const QList<PaneAgentKind> &toolKinds();
    /// The kind a free label names: trimmed and lower-cased, "claude code" (and its manager
    /// form), a kind's raw value, its display label, or its raw value and " manager". None for
    /// anything else, shell and unknown included.
    static std::optional<PaneAgentKind> kind(const QString &label);
    /// None for shell and unknown.
    static std::optional<BrivaneUI::DesignTokens::TokenColor> tintToken(PaneAgentKind kind);
    /// The product name ("Claude Code" for claude, else the display label); none without one.
    static std::optional<QString> productName(PaneAgentKind kind);
    /// The product name, with " · " and the localized "Manager" when `roleSuffix`.
    static std::optional<QString> label(PaneAgentKind kind, bool roleSuffix);

    AgentKindBadge(PaneAgentKind kind, bool roleSuffix, bool compactSidebar,
                   const std::optional<QString> &rawProductName, bool compressible,
                   QWidget *parent = nullptr);

    PaneAgentKind agentKind() const { return m_kind; }
    /// The name drawn in the capsule or chip; empty when nothing is drawn.
    QString shownText() const { return m_shown; }
    /// The tint of the capsule; invalid without one.
    QColor tint() const { return m_tint; }
    /// Nothing is drawn: no display label and no raw product name.
    bool isEmpty() const { return m_shown.isEmpty(); }

private:
    PaneAgentKind m_kind;
    QString m_shown;
    QColor m_tint;
};

} // namespace VaskelDesktop
