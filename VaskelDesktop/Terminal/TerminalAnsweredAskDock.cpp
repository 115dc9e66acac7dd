/*
 * Shows one recently answered question at a time on a rounded card, with a menu for choosing
 * another when there are at least two. New inputs and menu choices both end in refresh, which sets
 * the visibility, rebuilds the menu and then updates or replaces the content widget. On the way,
 * card turns the viewer's answer into the type that widget takes. shownAnswers is a separate
 * filter that refresh does not apply, so the list given to setInputs is used as it comes.
 */
#include "Terminal/TerminalAnsweredAskDock.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalAgentAskPieces.h"

#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopReadingFontModifier.h>

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AnsweredAgentAsk;

namespace VaskelDesktop {

MacAnsweredAgentAskDock::MacAnsweredAgentAskDock(Revise onRevise, std::function<void()> onDismiss,
                                                 QWidget *parent)
    : QWidget(parent), m_onRevise(std::move(onRevise)), m_onDismiss(std::move(onDismiss))
{
    setObjectName(u"answered-agent-ask"_s);
    // The card itself is at most 540 wide; the other 32 are the 16 on each side that paintEvent
    // leaves free.
    setMaximumWidth(540 + 32);
    m_column = new QVBoxLayout(this);
    // 8 inside the card, which sits 16 in from the sides and 8 above the bottom.
    m_column->setContentsMargins(16 + 8, 8, 16 + 8, 8 + 8);
    m_column->setSpacing(4);
    new BrivaneUI::DesktopReadingFontModifier(
        this, BrivaneUI::DesktopReadingFont{12, QFont::Normal,
                                            BrivaneUI::DesktopReadingFont::Design::Default});
    m_menu = new QToolButton;
    m_menu->setObjectName(u"answered-agent-ask-menu"_s);
    m_menu->setText(LanguageManager::localized("Recent answers"));
    m_menu->setPopupMode(QToolButton::InstantPopup);
    m_menu->setAutoRaise(true);
    // The menu is a child of the button because setMenu does not take ownership.
    m_menu->setMenu(new QMenu(m_menu));
    m_column->addWidget(m_menu, 0, Qt::AlignLeft);
    GlassObservation::follow(this);
    // Comes last because refresh uses m_menu and m_column. With an empty list it hides the dock.
    refresh();
}

void MacAnsweredAgentAskDock::setInputs(const QList<AnsweredAgentAsk> &answers,
                                        bool terminalRawMode)
{
    // Equal inputs must not reach refresh, which would clear the menu, perhaps while it is open.
    if (answers == m_answers && terminalRawMode == m_terminalRawMode)
        return;
    m_answers = answers;
    m_terminalRawMode = terminalRawMode;
    refresh();
}

// The chosen answer wins while it is listed, otherwise the first one. The choice is not forgotten:
// with b chosen from a and b, a list of only a shows a, and b is shown again once it returns.
std::optional<AnsweredAgentAsk> MacAnsweredAgentAskDock::currentAnswer() const
{
    if (m_selectedId)
        for (const AnsweredAgentAsk &answer : m_answers)
            if (answer.id == *m_selectedId)
                return answer;
    if (m_answers.isEmpty())
        return std::nullopt;
    return m_answers.first();
}

// The id is not checked; an unlisted one makes currentAnswer fall back to the first answer.
void MacAnsweredAgentAskDock::select(const QString &id)
{
    m_selectedId = id;
    refresh();
}

bool MacAnsweredAgentAskDock::showsAnswers() const
{
    return !m_terminalRawMode && !m_answers.isEmpty();
}

QList<AnsweredAgentAsk> MacAnsweredAgentAskDock::shownAnswers(const QList<AnsweredAgentAsk> &answers,
                                                              const QSet<QString> &dismissed,
                                                              bool chatMode)
{
    const QString surface = chatMode ? u"chat"_s : u"terminal"_s;
    QList<AnsweredAgentAsk> shown;
    for (const AnsweredAgentAsk &answer : answers) {
        if (dismissed.contains(answer.id))
            continue;
        // An answer with a projection is shown where its surfaces say so; one without is shown in
        // chat mode only.
        if (answer.projection ? answer.projection->eligibleSurfaces.contains(surface) : chatMode)
            shown.append(answer);
    }
    return shown;
}

BrivaneUI::AnsweredAgentAsk MacAnsweredAgentAskDock::card(const AnsweredAgentAsk &answer)
{
    BrivaneUI::AnsweredAgentAsk card;
    card.id = answer.id;
    card.answeredAt = answer.answeredAt;
    for (const AnsweredAgentAsk::Selection &selection : answer.selections)
        card.selections.append({selection.question, selection.labels, selection.selectedIndices});
    card.revisionCount = answer.revisionCount;
    card.paneId = answer.paneId;
    card.daemonId = answer.daemonId;
    if (answer.projection) {
        // Sorting makes the order independent of how the source container iterates, so equal
        // actions give equal lists.
        QStringList actions(answer.projection->allowedActions.cbegin(),
                            answer.projection->allowedActions.cend());
        actions.sort();
        card.projection = BrivaneUI::AnsweredAgentAsk::ChoiceCardProjection{actions};
    }
    // An answer that does not say whether it can be revised counts as not revisable.
    card.revisable = answer.revisable.value_or(false);
    card.irreversible = answer.irreversible;
    card.revisionBlocked = answer.revisionBlocked;
    // Without questions the field stays unset, which differs from an empty list.
    if (answer.questions) {
        QList<BrivaneUI::AskUserQuestionItem> items;
        for (const TerminalViewerCore::AgentAskQuestion &question : *answer.questions) {
            BrivaneUI::AskUserQuestionItem item;
            item.question = question.question;
            item.header = question.header;
            item.multiSelect = question.multiSelect;
            for (const TerminalViewerCore::AgentAskOption &option : question.options)
                item.options.append({option.label, option.description});
            items.append(item);
        }
        card.questions = items;
    }
    return card;
}

// Only the first question names the answer, even when it holds several selections.
QString MacAnsweredAgentAskDock::menuTitle(const AnsweredAgentAsk &answer)
{
    if (answer.selections.isEmpty())
        return LanguageManager::localized("Answered");
    return answer.selections.first().question;
}

void MacAnsweredAgentAskDock::refresh()
{
    // Raw mode only hides the dock. The content widget below is still kept up to date, so it
    // survives until the dock is shown again.
    setVisible(showsAnswers());
    m_menu->setVisible(m_answers.size() >= 2);
    QMenu *menu = m_menu->menu();
    menu->clear();
    for (const AnsweredAgentAsk &answer : std::as_const(m_answers)) {
        QAction *action = menu->addAction(menuTitle(answer));
        action->setObjectName(answer.id);
        // The lambda needs its own copy of the id, since the loop's reference may be gone once the
        // list is replaced.
        const QString id = answer.id;
        connect(action, &QAction::triggered, this, [this, id] { select(id); });
    }
    const std::optional<AnsweredAgentAsk> current = currentAnswer();
    if (m_content && (!current || current->id != m_contentId)) {
        // Another answer: its editing state starts afresh.
        m_content->hide();
        // Deletion waits for the event loop because a callback of this very widget may have led
        // here. Hiding it first takes it off the dock at once.
        m_content->deleteLater();
        m_content = nullptr;
        m_contentId.clear();
    }
    if (!current)
        return;
    // The same answer with new data updates the widget in place; a new widget would lose its
    // editing state.
    if (m_content) {
        m_content->setAnswer(card(*current));
        return;
    }
    m_contentId = current->id;
    // m_onRevise is copied, not moved, because each later content widget needs it too.
    m_content = new BrivaneUI::AnsweredAgentAskContent(
        card(*current), [](const QString &key) { return LanguageManager::localized(key); },
        m_onRevise, [this] {
            // Calling an empty std::function would throw, so a dock without a dismiss handler
            // ignores the request.
            if (m_onDismiss)
                m_onDismiss();
        });
    m_column->addWidget(m_content);
}

bool MacAnsweredAgentAskDock::event(QEvent *event)
{
    // The base class handles the event first and its result is returned, so the signal only
    // reports and never consumes the event.
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        emit geometryChanged();
        break;
    default:
        break;
    }
    return handled;
}

void MacAnsweredAgentAskDock::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Must agree with the layout margins: a dock 572 wide gives a body 540 wide, and the content
    // starts 8 inside it.
    const QRectF body = QRectF(rect()).adjusted(16, 0, -16, -8);
    QPainterPath path;
    path.addRoundedRect(body, 12, 12);
    painter.fillPath(path, AgentAskPieces::cardFill(dark));
    painter.setPen(QPen(AgentAskPieces::softBorder(dark), 1));
    painter.drawRoundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

} // namespace VaskelDesktop

#include "moc_TerminalAnsweredAskDock.cpp"
