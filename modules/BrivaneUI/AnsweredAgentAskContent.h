#pragma once

#include "AnsweredAgentAsk.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QVBoxLayout;

namespace BrivaneUI {

/// The card of an answered agent question: what was asked and chosen, a change of the choice
/// while the agent accepts a revision, and a close button. It owns no connection: `onRevise`
/// sends a revision and reports how it ended; every text goes through `localized`. Main thread.
class AnsweredAgentAskContent : public QWidget
{
    Q_OBJECT

public:
    using Localized = std::function<QString(const QString &)>;
    using Revise = std::function<QCoro::Task<AgentAskRevisionOutcome>(
        const QString &id, const QList<AskUserQuestionAnswer> &answers)>;

    AnsweredAgentAskContent(AnsweredAgentAsk answer, Localized localized, Revise onRevise,
                            std::function<void()> onDismiss, QWidget *parent = nullptr);

    /// The point size from which text counts as an accessibility size.
    static constexpr double kAccessibilityPointSize = 16;
    /// Whether `pointSize` is an accessibility text size.
    static bool isAccessibilityTextSize(double pointSize);

    /// Lays the card out for accessibility text sizes: titles and answers wrap without a line
    /// limit, answer rows stack and option rows are at least 44 points tall. Starts from the
    /// application font's size.
    void setAccessibilityTextSize(bool on);
    bool accessibilityTextSize() const { return m_accessibilityText; }

    /// A newer state of the answer from the host.
    void setAnswer(const AnsweredAgentAsk &answer);

    bool isEditing() const { return m_editing; }
    bool isSubmitting() const { return m_submitting; }
    std::optional<AgentAskRevisionOutcome> failure() const { return m_failure; }
    bool retry() const { return m_retry; }
    const AskUserQuestionSelection &pendingSelection() const { return m_pending; }

    /// The shown controls, looked up by their accessibility identifiers or roles.
    QAbstractButton *changeButton() const;
    QAbstractButton *closeButton() const;
    QAbstractButton *saveButton() const;
    QAbstractButton *optionButton(int questionIndex, int optionIndex) const;
    QString footerText() const;

private:
    void rebuild();
    void save();
    QCoro::Task<> revise(QList<AskUserQuestionAnswer> answers);
    bool oneTap() const;
    bool offersChange() const;

    AnsweredAgentAsk m_answer;
    Localized m_localized;
    Revise m_onRevise;
    std::function<void()> m_onDismiss;
    bool m_editing = false;
    AskUserQuestionSelection m_pending;
    bool m_submitting = false;
    std::optional<AgentAskRevisionOutcome> m_failure;
    bool m_retry = false;
    bool m_accessibilityText = false;
    QVBoxLayout *m_column;
    QString m_footer;
};

} // namespace BrivaneUI
