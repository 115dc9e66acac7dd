/*
 * Shows one agent question as a column of widgets that rebuild() throws away and builds again from
 * the card's state: the ask, the current tab, the selection and the send state. A click on an
 * option or tab changes that state and rebuilds; chooseOption() may also move to a later
 * unanswered tab or start the send. submit() is a coroutine that marks the card as submitting,
 * awaits the callback and, if the card still lives and no newer send has begun, leaves it idle or
 * failed. A focus change needs just a repaint.
 */
#include "Terminal/TerminalAgentAskCard.h"

#include "Terminal/AskSenderLabel.h"
#include "Terminal/TerminalAgentAskPieces.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/GlassControlPalette.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VisibleProgressIndicator.h"
#include "Terminal/TerminalGlassStyles.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AgentAsk;
using TerminalViewerCore::AgentAskAnswer;
using TerminalViewerCore::AgentAskQuestion;

namespace VaskelDesktop {

namespace {

using namespace AgentAskPieces;

QString localized(const char *key)
{
    return LanguageManager::localized(key);
}

} // namespace

AgentAskCardView::AgentAskCardView(AgentAsk ask, std::optional<QString> paneLabel, bool focused,
                                   Actions actions, QWidget *parent)
    : QWidget(parent), m_ask(std::move(ask)), m_paneLabel(std::move(paneLabel)),
      m_focused(focused), m_actions(std::move(actions))
{
    setObjectName(u"agent-ask-card-"_s + m_ask.id);
    setAttribute(Qt::WA_StyledBackground, false);
    setMaximumWidth(540);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(12, 12, 12, 12);
    m_column->setSpacing(8);
    GlassObservation::follow(this);
    rebuild();
}

void AgentAskCardView::setAsk(const AgentAsk &ask)
{
    if (ask == m_ask)
        return;
    m_ask = ask;
    rebuild();
}

void AgentAskCardView::setPaneLabel(const std::optional<QString> &label)
{
    if (label == m_paneLabel)
        return;
    m_paneLabel = label;
    rebuild();
}

void AgentAskCardView::setFocused(bool focused)
{
    if (focused == m_focused)
        return;
    m_focused = focused;
    update();
}

void AgentAskCardView::setDismissAll(std::function<void()> action)
{
    // The header's button looks the action up when clicked, so swapping one action for another
    // needs no rebuild; only the button's coming or going does.
    if (bool(action) == bool(m_actions.dismissAll)) {
        m_actions.dismissAll = std::move(action);
        return;
    }
    m_actions.dismissAll = std::move(action);
    rebuild();
}

int AgentAskCardView::shownQuestionIndex() const
{
    if (m_currentTab >= 0 && m_currentTab < m_ask.questions.size())
        return m_currentTab;
    return m_ask.questions.isEmpty() ? -1 : 0;
}

std::optional<QString> AgentAskCardView::askerText() const
{
    // The pane's label is used only when clean() leaves nothing of the sender's.
    if (const auto sender = AskSenderLabel::clean(m_ask.senderLabel))
        return sender;
    return AskSenderLabel::clean(m_paneLabel);
}

bool AgentAskCardView::isOneTap() const
{
    return TerminalViewerCore::AgentAskSelection::submitsImmediately(m_ask.questions);
}

std::optional<QList<AgentAskAnswer>> AgentAskCardView::selectionAnswers() const
{
    return m_selection.answers(m_ask.questions);
}

QString AgentAskCardView::shownLabel(const QString &label)
{
    QString shown = label;
    // The blank before the mark goes with it, so "Yes (Recommended)" becomes "Yes".
    // isRecommended() looks for the mark without the blank, so a label that starts with the mark
    // is recommended yet shown whole.
    shown.remove(u" (Recommended)"_s);
    return shown;
}

bool AgentAskCardView::isRecommended(const QString &label)
{
    return label.contains(u"(Recommended)"_s);
}

void AgentAskCardView::chooseOption(int k)
{
    // Answers on their way must not drift from the choice shown, so taps are dropped until the
    // send ends.
    if (m_submission == Submission::Submitting)
        return;
    const int index = shownQuestionIndex();
    if (index < 0)
        return;
    const AgentAskQuestion question = m_ask.questions.at(index);
    m_selection.select(k, m_currentTab, question);
    // A new choice ends a failed send and takes its retry row away, since the kept answers may no
    // longer match the selection.
    m_submission = Submission::Idle;
    m_submissionAnswers.clear();
    // A multi-select question may need more taps, so this one neither moves on nor sends.
    if (question.multiSelect) {
        rebuild();
        return;
    }
    if (m_ask.questions.size() > 1) {
        // Only later tabs are searched, and a question without options counts as unanswered. With
        // three questions, answering tab 0 when tab 1 is already answered leads to tab 2;
        // answering the last tab finds no other and falls through to the send.
        for (int next = m_currentTab + 1; next < m_ask.questions.size(); ++next) {
            bool answered = false;
            for (int option = 0; option < m_ask.questions.at(next).options.size(); ++option)
                answered = answered || m_selection.selected(option, next);
            if (!answered) {
                m_currentTab = next;
                rebuild();
                return;
            }
        }
    }
    // When the selection yields no answers nothing is sent, and the card only redraws the choice.
    if (const auto answers = selectionAnswers()) {
        submit(*answers);
        return;
    }
    rebuild();
}

void AgentAskCardView::submitSelection()
{
    if (m_submission == Submission::Submitting)
        return;
    if (const auto answers = selectionAnswers())
        submit(*answers);
}

void AgentAskCardView::retrySubmission()
{
    // Sends the kept answers again rather than reading the selection. A second click while the
    // retry runs finds the state at Submitting and does nothing.
    if (m_submission == Submission::Failed)
        submit(m_submissionAnswers);
}

QCoro::Task<> AgentAskCardView::submit(QList<AgentAskAnswer> answers)
{
    // A QCoro task starts at once, so the new state and the rebuild are in place before the caller
    // goes on, even though the callers do not await it.
    m_submission = Submission::Submitting;
    m_submissionAnswers = answers;
    const int generation = ++m_sendGeneration;
    rebuild();
    // The coroutine may resume after the card is deleted, so everything past the wait goes through
    // this guarded pointer and not through the members directly.
    QPointer<AgentAskCardView> self(this);
    // Without a callback the send counts as failed, which brings up the retry row.
    const bool ok = m_actions.submit ? co_await m_actions.submit(answers) : false;
    // The card may have gone with its question; a newer send owns the state.
    if (!self || self->m_submission != Submission::Submitting ||
        self->m_sendGeneration != generation)
        co_return;
    self->m_submission = ok ? Submission::Idle : Submission::Failed;
    if (ok)
        self->m_submissionAnswers.clear();
    self->rebuild();
}

QAbstractButton *AgentAskCardView::control(const QString &identifier) const
{
    return findChild<QAbstractButton *>(identifier);
}

void AgentAskCardView::rebuild()
{
    // takeAt() hands over the layout item but does not delete its widget, so the two are freed
    // separately.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A rebuild often runs inside the clicked signal of a button in this very column,
            // which must outlive its own handler, hence deleteLater(). Until then hide() keeps the
            // old widget off the card.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_column->addWidget(buildHeader());
    if (m_ask.questions.size() >= 2)
        m_column->addWidget(buildTabs());
    if (const int index = shownQuestionIndex(); index >= 0)
        m_column->addWidget(buildQuestion(index));
    if (m_submission == Submission::Failed)
        m_column->addWidget(buildRetry());
    updateGeometry();
}

QWidget *AgentAskCardView::buildHeader()
{
    const bool dark = GlassObservation::isDark(this);
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new SymbolView(u"questionmark.bubble.fill"_s, 15, accentInk(dark)));
    auto *titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto *title = textLabel(localized("macos.agent_ask.title"), 11, QFont::DemiBold,
                            accentInk(dark));
    title->setObjectName(u"agent-ask-title"_s);
    titles->addWidget(title);
    if (const std::optional<QString> asker = askerText()) {
        auto *who = textLabel(*asker, 9, QFont::Bold, secondaryInk(dark));
        who->setObjectName(u"agent-ask-asker"_s);
        titles->addWidget(who);
    }
    line->addLayout(titles);
    line->addStretch(1);
    if (m_actions.openPane) {
        auto *open = new SymbolButton(u"arrow.up.forward.square"_s, 12, secondaryInk(dark));
        open->setObjectName(u"agent-ask-open-pane"_s);
        open->setToolTip(localized("macos.agent_ask.open_pane"));
        open->setAccessibleName(localized("macos.agent_ask.open_pane"));
        // Called without a check: the button is built only when the action is set, and the card
        // does not change that action afterwards.
        connect(open, &QAbstractButton::clicked, this, [this] { m_actions.openPane(); });
        line->addWidget(open);
    }
    if (m_actions.dismissAll) {
        auto *all = new GlassButton(localized("macos.agent_ask.dismiss_all"),
                                    compactGlassStyle(GlassButton::Kind::quiet));
        all->setObjectName(u"agent-ask-dismiss-all"_s);
        all->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Needs no check either, since setDismissAll() rebuilds the header when the action goes.
        connect(all, &QAbstractButton::clicked, this, [this] { m_actions.dismissAll(); });
        line->addWidget(all);
    }
    auto *close = new SymbolButton(u"xmark"_s, 10, secondaryInk(dark));
    close->setObjectName(u"agent-ask-dismiss"_s);
    close->setToolTip(localized("macos.agent_ask.dismiss"));
    close->setAccessibleName(localized("macos.agent_ask.dismiss"));
    // This button is shown even when there is no action, so the check is made on the click.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_actions.dismiss)
            m_actions.dismiss();
    });
    line->addWidget(close);
    return row;
}

QWidget *AgentAskCardView::buildTabs()
{
    const bool dark = GlassObservation::isDark(this);
    auto *row = new QWidget;
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    for (int i = 0; i < m_ask.questions.size(); ++i) {
        // One chosen option is enough to mark the question as answered, the same test
        // chooseOption() uses to find the next tab.
        bool answered = false;
        for (int option = 0; option < m_ask.questions.at(i).options.size(); ++option)
            answered = answered || m_selection.selected(option, i);
        const bool current = i == m_currentTab;
        TabButton::Look look;
        // Current wins over answered: the tab being shown is filled with the accent and has no
        // check mark, even when it holds a choice.
        look.fill = current    ? accentInk(dark)
                    : answered ? withAlpha(successInk(dark), 0.16)
                               : sunken(dark);
        look.ink = current ? onAccentInk(dark) : answered ? successInk(dark) : secondaryInk(dark);
        look.check = answered && !current;
        auto *tab = new TabButton(m_ask.questions.at(i).header, look);
        tab->setObjectName(u"agent-ask-tab-%1"_s.arg(i));
        tab->setChecked(current);
        // Only the tab changes here; the choices and the send state stay, also while a send runs.
        connect(tab, &QAbstractButton::clicked, this, [this, i] {
            m_currentTab = i;
            rebuild();
        });
        line->addWidget(tab);
    }
    line->addStretch(1);
    return row;
}

QWidget *AgentAskCardView::buildQuestion(int index)
{
    const bool dark = GlassObservation::isDark(this);
    const AgentAskQuestion &question = m_ask.questions.at(index);
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *text = textLabel(question.question, 12, QFont::Normal, primaryInk(dark));
    text->setObjectName(u"agent-ask-question"_s);
    text->setWordWrap(true);
    column->addWidget(text);
    if (question.options.isEmpty()) {
        auto *none = textLabel(localized("macos.agent_ask.no_options"), 11, QFont::Normal,
                               secondaryInk(dark));
        none->setObjectName(u"agent-ask-no-options"_s);
        none->setContentsMargins(8, 8, 8, 8);
        // The fill is appended to the sheet the label already has, because setStyleSheet()
        // replaces the whole sheet.
        none->setStyleSheet(none->styleSheet() + u" background: %1; border-radius: 12px;"_s.arg(
                                                     sunken(dark).name(QColor::HexArgb)));
        column->addWidget(none);
    }
    auto *options = new QVBoxLayout;
    options->setSpacing(4);
    const bool oneTap = isOneTap();
    const bool submitting = m_submission == Submission::Submitting;
    for (int k = 0; k < question.options.size(); ++k) {
        const TerminalViewerCore::AgentAskOption &option = question.options.at(k);
        OptionRow::Content content;
        content.number = k + 1;
        content.label = shownLabel(option.label);
        content.recommended = isRecommended(option.label);
        content.description = option.description.value_or(QString());
        content.selected = m_selection.selected(k, m_currentTab);
        // In a single-choice question the recommended row stays lit even after another is chosen;
        // in a multi-select one only the chosen rows are lit, so a hint is not taken for a choice.
        content.highlighted = content.selected || (content.recommended && !question.multiSelect);
        // For a one-tap ask the progress or failure is drawn on the tapped row, found by the
        // option index of the first kept answer. Other asks show neither on their rows.
        const bool first = !m_submissionAnswers.isEmpty() &&
                           m_submissionAnswers.first().optionIndex == k;
        content.sending = oneTap && submitting && first;
        content.failed = oneTap && m_submission == Submission::Failed && first;
        auto *row = new OptionRow(content, dark);
        row->setObjectName(u"agent-ask-option-%1-%2"_s.arg(m_currentTab).arg(k));
        row->setEnabled(!submitting);
        row->setAccessibleName(content.label);
        row->setAccessibleDescription(
            LanguageManager::localized("macos.agent_ask.option_hint")
                .arg(LanguageManager::shared().locale().toString(k + 1)));
        connect(row, &QAbstractButton::clicked, this, [this, k] { chooseOption(k); });
        options->addWidget(row);
    }
    column->addLayout(options);
    // A one-tap ask is sent by the option row itself, so it gets no submit button.
    if (!oneTap) {
        const bool ready = selectionAnswers().has_value();
        auto *submit = new FilledButton(localized("macos.agent_ask.submit_all"),
                                        ready ? accentInk(dark) : sunken(dark),
                                        ready ? onAccentInk(dark) : secondaryInk(dark));
        submit->setObjectName(u"agent-ask-submit"_s);
        submit->setEnabled(ready && !submitting);
        connect(submit, &QAbstractButton::clicked, this, [this] { submitSelection(); });
        column->addSpacing(4);
        column->addWidget(submit);
    }
    return block;
}

QWidget *AgentAskCardView::buildRetry()
{
    const bool dark = GlassObservation::isDark(this);
    auto *retry = new RetryRow(localized("macos.agent_ask.retry_title"),
                               localized("macos.agent_ask.retry_hint"), dark);
    retry->setObjectName(u"agent-ask-retry"_s);
    connect(retry, &QAbstractButton::clicked, this, [this] { retrySubmission(); });
    return retry;
}

void AgentAskCardView::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(body, 12, 12);
    painter.fillPath(shape, cardFill(dark));
    QPen pen(withAlpha(accentInk(dark), m_focused ? 0.95 : 0.55));
    pen.setWidthF(m_focused ? 2 : 1);
    painter.setPen(pen);
    // A stroke is centred on its path, so the path moves in by half the pen's width: 1 for the
    // focused ring of 2, 0.5 for the plain one of 1. The outer edge then stays on the body's edge.
    const double inset = pen.widthF() / 2;
    painter.drawRoundedRect(body.adjusted(inset, inset, -inset, -inset), 12, 12);
}

} // namespace VaskelDesktop

#include "moc_TerminalAgentAskCard.cpp"
