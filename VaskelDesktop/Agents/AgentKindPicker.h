#pragma once

#include <TerminalViewerCore/PaneAgentKind.h>

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QPushButton>

#include <optional>

namespace VaskelDesktop {

/// The label of an agent kind chip: the kind's name when it is offered, else (on this machine)
/// the choose text; absent name for another machine shows the selected kind.
QString agentKindPickerText(const QList<TerminalViewerCore::PaneAgentKind> &offered,
                            TerminalViewerCore::PaneAgentKind selected, bool thisMachine);
/// A kind's visible name: its display label, else its raw value.
QString agentKindName(TerminalViewerCore::PaneAgentKind kind);

class AgentKindMenu;

/// The chip of an agent kind choice: a click opens a pop-up grid of kind tiles, three columns,
/// with the kinds the agent settings leave disabled listed apart behind a disclosure and not
/// choosable. Choosing a tile closes it, and so do a click elsewhere and the window moving.
/// Main thread.
class AgentKindPicker : public QPushButton
{
    Q_OBJECT

public:
    explicit AgentKindPicker(QWidget *parent = nullptr);
    ~AgentKindPicker() override;

    void setChoices(const QList<TerminalViewerCore::PaneAgentKind> &offered,
                    const QList<TerminalViewerCore::PaneAgentKind> &disabled,
                    TerminalViewerCore::PaneAgentKind selected, bool thisMachine);
    TerminalViewerCore::PaneAgentKind selected() const { return m_selected; }
    const QList<TerminalViewerCore::PaneAgentKind> &offered() const { return m_offered; }
    const QList<TerminalViewerCore::PaneAgentKind> &disabled() const { return m_disabled; }

    void openMenu();
    void closeMenu();
    AgentKindMenu *menu() const { return m_menu; }

signals:
    void chosen(TerminalViewerCore::PaneAgentKind kind);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<TerminalViewerCore::PaneAgentKind> m_offered;
    QList<TerminalViewerCore::PaneAgentKind> m_disabled;
    TerminalViewerCore::PaneAgentKind m_selected = TerminalViewerCore::PaneAgentKind::Claude;
    QPointer<AgentKindMenu> m_menu;
    QPointer<QWidget> m_watchedWindow;
};

/// The pop-up of an `AgentKindPicker`.
class AgentKindMenu : public QFrame
{
    Q_OBJECT

public:
    explicit AgentKindMenu(AgentKindPicker *picker);
    /// The tile of `kind`; null when not listed.
    QPushButton *tile(TerminalViewerCore::PaneAgentKind kind) const;
    QPushButton *disclosure() const { return m_disclosure; }

private:
    QPointer<AgentKindPicker> m_picker;
    QPushButton *m_disclosure = nullptr;
};

} // namespace VaskelDesktop
