#include "AnsweredAgentAskContent.h"

#include "DesignTokens.h"
#include "LineLimitedLabel.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace BrivaneUI {

namespace {

constexpr int kEditorMaxHeight = 260;

/// A caption of `lineLimit` lines at most (0: wraps without a limit).
QLabel *caption(const QString &text, QWidget *parent, int lineLimit = 0)
{
    auto *label = new LineLimitedLabel(text, lineLimit, parent);
    QFont font = label->font();
    font.setPointSizeF(12 * 11.0 / 13);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText); // the secondary style
    return label;
}

QToolButton *plainButton(const QString &text, const QString &identifier, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setAutoRaise(true);
    button->setObjectName(identifier);
    button->setAccessibleName(text);
    button->setMinimumSize(28, 28);
    return button;
}

} // namespace

AnsweredAgentAskContent::AnsweredAgentAskContent(AnsweredAgentAsk answer, Localized localized,
                                                 Revise onRevise, std::function<void()> onDismiss,
                                                 QWidget *parent)
    : QWidget(parent), m_answer(std::move(answer)), m_localized(std::move(localized)),
      m_onRevise(std::move(onRevise)), m_onDismiss(std::move(onDismiss)),
      m_accessibilityText(isAccessibilityTextSize(QGuiApplication::font().pointSizeF())),
      m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    rebuild();
}

bool AnsweredAgentAskContent::isAccessibilityTextSize(double pointSize)
{
    return pointSize >= kAccessibilityPointSize;
}

void AnsweredAgentAskContent::setAccessibilityTextSize(bool on)
{
    if (on == m_accessibilityText)
        return;
    m_accessibilityText = on;
    rebuild();
}

bool AnsweredAgentAskContent::oneTap() const
{
    return AskUserQuestionSelection::submitsImmediately(m_answer.revisionQuestions());
}

bool AnsweredAgentAskContent::offersChange() const
{
    return m_onRevise && m_answer.canRevise() && !m_failure;
}

void AnsweredAgentAskContent::setAnswer(const AnsweredAgentAsk &answer)
{
    const bool newRevision = answer.revisionCount != m_answer.revisionCount;
    const bool lostRevision = m_answer.canRevise() && !answer.canRevise();
    m_answer = answer;
    if (newRevision) {
        m_pending = m_answer.revisionSelection();
        m_retry = false;
    }
    if (lostRevision)
        m_editing = false;
    rebuild();
}

void AnsweredAgentAskContent::save()
{
    if (m_submitting || !m_answer.canRevise() || !m_onRevise)
        return;
    const auto answers = m_pending.answers(m_answer.revisionQuestions());
    if (!answers)
        return;
    m_submitting = true;
    m_retry = false;
    rebuild();
    QCoro::connect(revise(*answers), this, [] {});
}

QCoro::Task<> AnsweredAgentAskContent::revise(QList<AskUserQuestionAnswer> answers)
{
    QPointer self(this);
    const AgentAskRevisionOutcome outcome = co_await m_onRevise(m_answer.id, answers);
    if (!self)
        co_return;
    switch (outcome) {
    case AgentAskRevisionOutcome::revised:
    case AgentAskRevisionOutcome::cancelled:
        m_editing = false;
        break;
    case AgentAskRevisionOutcome::expired:
    case AgentAskRevisionOutcome::irreversible:
        m_failure = outcome;
        m_editing = false;
        break;
    case AgentAskRevisionOutcome::failed:
        m_retry = true; // the editor stays open
        break;
    }
    m_submitting = false;
    rebuild();
}

void AnsweredAgentAskContent::rebuild()
{
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Possibly the button whose click rebuilds: detached now, deleted once it returns.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item; // the column holds widgets only
    }
    const auto text = m_localized;
    const QString answeredAt =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(qint64(m_answer.answeredAt)),
                           u"MMM d, h:mm AP"_s);

    // Header: the first question, or the answered status; the close button.
    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    QLabel *title = nullptr;
    if (!m_editing && !m_answer.selections.isEmpty()) {
        // One line cut at its tail, no limit at accessibility text sizes.
        title = caption(m_answer.selections.first().question, header, m_accessibilityText ? 0 : 1);
    } else {
        QString status = u"✓ "_s + text(u"Answered"_s);
        if (m_answer.revisionCount >= 1)
            status += u"  "_s + text(u"Revised"_s);
        title = caption(status, header);
    }
    title->setToolTip(answeredAt);
    title->setAccessibleDescription(answeredAt);
    headerRow->addWidget(title, 1);
    auto *close = plainButton(u"✕"_s, u"agent-ask-dismiss"_s, header);
    close->setToolTip(text(u"Close"_s));
    close->setAccessibleName(text(u"Close"_s));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss();
    });
    headerRow->addWidget(close);
    m_column->addWidget(header);

    const auto changeButton = [&](QWidget *parent) -> QWidget * {
        if (!offersChange())
            return nullptr;
        auto *change = plainButton(m_editing ? text(u"Cancel"_s) : text(u"Change"_s),
                                   u"agent-ask-change"_s, parent);
        change->setEnabled(!m_submitting);
        connect(change, &QAbstractButton::clicked, this, [this] {
            if (!m_editing)
                m_pending = m_answer.revisionSelection();
            m_editing = !m_editing;
            m_retry = false;
            rebuild();
        });
        return change;
    };

    if (!m_editing) {
        for (int i = 0; i < m_answer.selections.size(); ++i) {
            const auto &selection = m_answer.selections[i];
            if (i > 0) {
                QLabel *asked = caption(selection.question, this, m_accessibilityText ? 0 : 1);
                m_column->addWidget(asked);
            }
            auto *row = new QWidget(this);
            // At accessibility text sizes the chip and its change button stack.
            QBoxLayout *rowLayout = m_accessibilityText
                                        ? static_cast<QBoxLayout *>(new QVBoxLayout(row))
                                        : new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(4);
            // At most two lines cut at the tail, no limit at accessibility text sizes.
            auto *chip = new LineLimitedLabel(u"✓ "_s + selection.labels.join(u", "_s),
                                              m_accessibilityText ? 0 : 2, row);
            chip->setObjectName(u"agent-ask-answer-%1"_s.arg(i));
            chip->setContentsMargins(8, 4, 8, 4);
            rowLayout->addWidget(chip, 1);
            if (i == 0) {
                if (QWidget *change = changeButton(row))
                    rowLayout->addWidget(change, 0, m_accessibilityText ? Qt::AlignLeft : Qt::Alignment());
            }
            m_column->addWidget(row);
        }
        if (m_answer.selections.isEmpty()) {
            if (QWidget *change = changeButton(this))
                m_column->addWidget(change, 0, Qt::AlignLeft);
        }
        if (m_answer.revisionCount >= 1)
            m_column->addWidget(caption(text(u"Revised"_s), this));
    } else {
        auto *trailing = new QWidget(this);
        auto *row = new QHBoxLayout(trailing);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch(1);
        if (QWidget *change = changeButton(trailing))
            row->addWidget(change);
        m_column->addWidget(trailing);

        auto *editor = new QWidget;
        auto *stack = new QVBoxLayout(editor);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        const QList<AskUserQuestionItem> questions = m_answer.revisionQuestions();
        const AskUserQuestionSelection saved = m_answer.revisionSelection();
        for (int q = 0; q < questions.size(); ++q) {
            auto *questionTitle = new QLabel(questions[q].question, editor);
            questionTitle->setWordWrap(m_accessibilityText);
            stack->addWidget(questionTitle);
            for (int o = 0; o < questions[q].options.size(); ++o) {
                const bool chosen = m_pending.selections.value(q).contains(o);
                QString label = (chosen ? u"◉ "_s : u"○ "_s) + questions[q].options[o].label;
                const auto &description = questions[q].options[o].description;
                if (description && !description->isEmpty())
                    label += u"\n    "_s + *description;
                auto *option = plainButton(label, u"agent-ask-option-%1-%2"_s.arg(q).arg(o), editor);
                option->setCheckable(true);
                option->setChecked(chosen); // the selected trait
                option->setToolButtonStyle(Qt::ToolButtonTextOnly);
                if (m_accessibilityText)
                    option->setMinimumHeight(44);
                const bool savedChoice = saved.selections.value(q).contains(o);
                option->setEnabled(!m_submitting && !(oneTap() && !m_retry && savedChoice));
                const AskUserQuestionItem item = questions[q];
                connect(option, &QAbstractButton::clicked, this, [this, q, o, item] {
                    m_pending.select(o, q, item);
                    if (oneTap())
                        save();
                    else
                        rebuild();
                });
                stack->addWidget(option, 0, Qt::AlignLeft);
            }
        }
        if (!oneTap()) {
            auto *saveButton = new QPushButton(text(u"Save choice"_s), editor);
            saveButton->setObjectName(u"agent-ask-save"_s);
            saveButton->setEnabled(!m_submitting && m_pending.answers(questions)
                                   && m_pending != saved);
            connect(saveButton, &QAbstractButton::clicked, this, [this] { save(); });
            stack->addWidget(saveButton, 0, Qt::AlignLeft);
        }
        if (m_submitting) {
            auto *progress = new QProgressBar(editor);
            progress->setRange(0, 0);
            progress->setTextVisible(false);
            progress->setFixedSize(40, 6);
            stack->addWidget(progress);
        }
        if (editor->sizeHint().height() > kEditorMaxHeight) {
            auto *scroll = new QScrollArea(this);
            scroll->setWidget(editor);
            scroll->setWidgetResizable(true);
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            scroll->setMaximumHeight(kEditorMaxHeight);
            scroll->setObjectName(u"agent-ask-editor-scroll"_s);
            m_column->addWidget(scroll);
        } else {
            editor->setParent(this);
            m_column->addWidget(editor);
        }
    }

    m_footer.clear();
    if (m_failure == AgentAskRevisionOutcome::expired)
        m_footer = text(u"This choice has expired."_s);
    else if (m_failure == AgentAskRevisionOutcome::irreversible)
        m_footer = text(u"This choice can no longer be changed."_s);
    else if (m_retry)
        m_footer = text(u"Couldn’t change the choice. Try again."_s);
    if (!m_footer.isEmpty())
        m_column->addWidget(caption(m_footer, this));
    m_column->addStretch(1);
    // A layout shows new children only on the next turn of the event loop; show them now.
    for (int i = 0; isVisible() && i < m_column->count(); ++i) {
        if (QWidget *widget = m_column->itemAt(i)->widget())
            widget->show();
    }
}

QAbstractButton *AnsweredAgentAskContent::changeButton() const
{
    return findChild<QAbstractButton *>(u"agent-ask-change"_s);
}

QAbstractButton *AnsweredAgentAskContent::closeButton() const
{
    return findChild<QAbstractButton *>(u"agent-ask-dismiss"_s);
}

QAbstractButton *AnsweredAgentAskContent::saveButton() const
{
    return findChild<QAbstractButton *>(u"agent-ask-save"_s);
}

QAbstractButton *AnsweredAgentAskContent::optionButton(int questionIndex, int optionIndex) const
{
    return findChild<QAbstractButton *>(u"agent-ask-option-%1-%2"_s.arg(questionIndex).arg(optionIndex));
}

QString AnsweredAgentAskContent::footerText() const
{
    return m_footer;
}

} // namespace BrivaneUI

#include "moc_AnsweredAgentAskContent.cpp"
