#pragma once

#include <BrivaneUI/AnsweredAgentAsk.h>
#include <BrivaneUI/AnsweredAgentAskContent.h>
#include <TerminalViewerCore/AnsweredAgentAsk.h>

#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace VaskelDesktop {

/// The dock of recently answered agent questions in the live pane column: one answer at a time,
/// a menu of the others, each read again, changed while the agent allows it, or put away.
/// Holds no store. Main thread.
class MacAnsweredAgentAskDock : public QWidget
{
    Q_OBJECT

public:
    using Revise = BrivaneUI::AnsweredAgentAskContent::Revise;

    /// `onRevise` absent: answers are never changed here.
    MacAnsweredAgentAskDock(Revise onRevise, std::function<void()> onDismiss,
                            QWidget *parent = nullptr);

    /// The answers in the order given; with `terminalRawMode` the dock shows nothing.
    void setInputs(const QList<TerminalViewerCore::AnsweredAgentAsk> &answers,
                   bool terminalRawMode);

    const QList<TerminalViewerCore::AnsweredAgentAsk> &answers() const { return m_answers; }
    /// The answer picked in the menu while listed, else the first; none without answers.
    std::optional<TerminalViewerCore::AnsweredAgentAsk> currentAnswer() const;
    const std::optional<QString> &selectedId() const { return m_selectedId; }
    /// Picks the answer `id` as the menu does.
    void select(const QString &id);
    /// Whether the dock shows anything.
    bool showsAnswers() const;

    QToolButton *menuButton() const { return m_menu; }
    BrivaneUI::AnsweredAgentAskContent *content() const { return m_content; }

    /// The answers the live column hands the dock: those not put away, and of the rest those
    /// eligible on the surface in use ("chat" in chat mode, else "terminal"); an answer without
    /// a projection shows in chat mode only.
    static QList<TerminalViewerCore::AnsweredAgentAsk>
    shownAnswers(const QList<TerminalViewerCore::AnsweredAgentAsk> &answers,
                 const QSet<QString> &dismissed, bool chatMode);
    /// The answer as the shared answered-question card reads it.
    static BrivaneUI::AnsweredAgentAsk card(const TerminalViewerCore::AnsweredAgentAsk &answer);
    /// The title of an answer in the menu: its first selection's question, else "Answered".
    static QString menuTitle(const TerminalViewerCore::AnsweredAgentAsk &answer);

signals:
    /// The dock moved, changed size, or came or went.
    void geometryChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();

    Revise m_onRevise;
    std::function<void()> m_onDismiss;
    QList<TerminalViewerCore::AnsweredAgentAsk> m_answers;
    bool m_terminalRawMode = false;
    std::optional<QString> m_selectedId;
    QVBoxLayout *m_column = nullptr;
    QToolButton *m_menu = nullptr;
    BrivaneUI::AnsweredAgentAskContent *m_content = nullptr;
    QString m_contentId;
};

} // namespace VaskelDesktop
