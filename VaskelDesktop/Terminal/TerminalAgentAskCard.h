#pragma once

#include <TerminalViewerCore/AgentAsk.h>
#include <TerminalViewerCore/AgentAskWire.h>

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace VaskelDesktop {

/// The card of one open agent question: the asker with open-pane, dismiss-all and dismiss
/// actions, a tab per question when there are several, the option rows, the submit button and,
/// after a failed send, a retry row. It keeps the running choice and its own send state and
/// holds no store: every action goes out through `Actions`. Main thread.
class AgentAskCardView : public QWidget
{
    Q_OBJECT

public:
    struct Actions
    {
        /// Sends the answers; true when the send is finished.
        std::function<QCoro::Task<bool>(QList<TerminalViewerCore::AgentAskAnswer>)> submit;
        std::function<void()> dismiss;
        /// Absent hides the dismiss-all button.
        std::function<void()> dismissAll;
        /// Absent hides the open-pane button.
        std::function<void()> openPane;
    };

    enum class Submission { Idle, Submitting, Failed };

    AgentAskCardView(TerminalViewerCore::AgentAsk ask, std::optional<QString> paneLabel,
                     bool focused, Actions actions, QWidget *parent = nullptr);

    const TerminalViewerCore::AgentAsk &ask() const { return m_ask; }
    /// A newer copy of the same question; the choice and the send state stay.
    void setAsk(const TerminalViewerCore::AgentAsk &ask);
    void setPaneLabel(const std::optional<QString> &label);
    void setFocused(bool focused);
    /// Shows the dismiss-all button with `action`, or hides it when absent.
    void setDismissAll(std::function<void()> action);
    bool isFocused() const { return m_focused; }

    int currentTab() const { return m_currentTab; }
    /// The index of the question shown: the current tab's when it exists, else the first; -1
    /// when the ask holds none.
    int shownQuestionIndex() const;
    Submission submission() const { return m_submission; }
    const QList<TerminalViewerCore::AgentAskAnswer> &submissionAnswers() const
    {
        return m_submissionAnswers;
    }
    const TerminalViewerCore::AgentAskSelection &selection() const { return m_selection; }
    /// The asker line; none when nobody can be named.
    std::optional<QString> askerText() const;

    /// A tap on option `k` of the shown question.
    void chooseOption(int k);
    void submitSelection();
    void retrySubmission();

    /// A label without its " (Recommended)" marks, and whether it holds one.
    static QString shownLabel(const QString &label);
    static bool isRecommended(const QString &label);

    /// A control by its accessibility identifier ("agent-ask-option-0-1", …); null when not shown.
    QAbstractButton *control(const QString &identifier) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    QWidget *buildHeader();
    QWidget *buildTabs();
    QWidget *buildQuestion(int index);
    QWidget *buildRetry();
    bool isOneTap() const;
    std::optional<QList<TerminalViewerCore::AgentAskAnswer>> selectionAnswers() const;
    QCoro::Task<> submit(QList<TerminalViewerCore::AgentAskAnswer> answers);

    TerminalViewerCore::AgentAsk m_ask;
    std::optional<QString> m_paneLabel;
    bool m_focused = false;
    Actions m_actions;
    int m_currentTab = 0;
    TerminalViewerCore::AgentAskSelection m_selection;
    Submission m_submission = Submission::Idle;
    QList<TerminalViewerCore::AgentAskAnswer> m_submissionAnswers;
    /// Moves with every send so a send that ended after another began is dropped.
    int m_sendGeneration = 0;
    QVBoxLayout *m_column = nullptr;
};

} // namespace VaskelDesktop
