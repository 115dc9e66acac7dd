#pragma once

#include <TerminalViewerCore/PaneRow.h>

#include <QWidget>

namespace VaskelDesktop {

/// What kind of agent runs in a pane, at the start of its sidebar row: the agent's compact
/// badge (with the manager role in its tooltip), the "Terminal" text for a plain shell, or
/// nothing. Main thread.
class PaneRowKindPill : public QWidget
{
    Q_OBJECT

public:
    enum class Shows { badge, shellText, nothing };

    explicit PaneRowKindPill(const TerminalViewerCore::PaneRow &row, QWidget *parent = nullptr);

    /// Rebuilds only when the kind or the role changed.
    void setRow(const TerminalViewerCore::PaneRow &row);
    Shows shows() const { return m_shows; }
    /// The shown text: the badge's name or the shell text; empty for nothing.
    QString text() const;

    static Shows showsFor(const TerminalViewerCore::PaneRow &row);

private:
    void rebuild();

    TerminalViewerCore::PaneAgentKind m_kind;
    bool m_manager;
    Shows m_shows = Shows::nothing;
    QWidget *m_content = nullptr;
};

} // namespace VaskelDesktop
