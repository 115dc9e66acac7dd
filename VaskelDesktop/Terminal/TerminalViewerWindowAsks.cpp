// The viewer window's agent questions: the dock of open questions over the page, the dock of
// answered ones in the live column, and what their buttons do.
#include "Terminal/TerminalViewerWindow.h"

#include "Account/AccountSession.h"
#include "MainWindow/MainWindowRouter.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalAnsweredAskDock.h"
#include "Terminal/TerminalFocusNavigation.h"
#include "Terminal/TerminalViewerModel.h"

#include <TerminalViewerCore/AgentAskStore.h>
#include <TerminalViewerCore/RelayAgentAskSource.h>

#include <QCoro/QCoroTimer>
#include <QLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AgentAsk;
using TerminalViewerCore::AgentAskAnswer;

namespace VaskelDesktop {

namespace {

/// Reports one dismissal on the next turn, only while the model, its source and the signed-in
/// account are those of the click. A failed report is not retried: the local dismissal stands.
QCoro::Task<> reportDismissal(QPointer<TerminalViewerModel> model,
                              std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source,
                              std::optional<qint64> accountId, AgentAsk ask)
{
    // A zero-length sleep still suspends, so the check below runs from the event loop after the
    // caller has finished. The parameters are taken by value because the coroutine outlives the
    // loop that starts it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The guarded pointer comes first: the model may have been destroyed during the wait, and the
    // other two tests dereference it. An account switched from 7 to 9, or signed out, ends the
    // report here.
    if (!model || model->agentAskSource() != source ||
        model->accountSession()->accountID() != accountId)
        co_return;
    co_await source->dismiss(std::move(ask));
}

// Maps a failed revision to what the answered dock can show. A Revision error carrying
// Irreversible gives irreversible, and one carrying another reason gives expired. A Revision error
// without a reason falls through to failed, like the remaining kinds.
BrivaneUI::AgentAskRevisionOutcome outcome(const TerminalViewerCore::AgentAskSourceError &error)
{
    using Kind = TerminalViewerCore::AgentAskSourceError::Kind;
    if (error.kind == Kind::Cancelled)
        return BrivaneUI::AgentAskRevisionOutcome::cancelled;
    if (error.kind == Kind::Revision && error.revision)
        return *error.revision == TerminalViewerCore::AgentAskRevisionError::Irreversible
                   ? BrivaneUI::AgentAskRevisionOutcome::irreversible
                   : BrivaneUI::AgentAskRevisionOutcome::expired;
    return BrivaneUI::AgentAskRevisionOutcome::failed;
}

} // namespace

// Creates both docks and wires their buttons to the model. The open dock is a direct child of the
// page and placed by hand in layoutAskDock(), while the answered dock takes a slot in the live
// column's layout.
void TerminalViewerWindow::buildAskDocks(QLayout *liveColumn)
{
    // Members are destroyed before QWidget deletes its children, so a dock can outlast the model.
    // The callbacks that go straight to the model therefore hold a guarded pointer and test it on
    // each call.
    QPointer<TerminalViewerModel> model(m_model.get());
    AgentAskDock::Actions actions;
    actions.paneLabel = [model](const QString &pane) -> std::optional<QString> {
        return model ? model->agentAskSenderLabel(pane) : std::nullopt;
    };
    actions.submit = [model](AgentAsk ask, QList<AgentAskAnswer> answers) -> QCoro::Task<bool> {
        if (!model)
            co_return false;
        co_return co_await model->answerAgentAsk(std::move(ask), std::move(answers));
    };
    actions.dismiss = [model](const AgentAsk &ask) {
        if (model)
            model->dismissAgentAsk(ask);
    };
    actions.dismissAll = [this] { dismissAllAsks(); };
    actions.openPane = [this](const AgentAsk &ask) { openAskPane(ask); };
    // Over the whole page, at its bottom centre.
    m_askDock = new AgentAskDock(std::move(actions), this);
    // Stays hidden until refreshAskDock() finds open questions on the selected page.
    m_askDock->hide();
    connect(m_askDock, &AgentAskDock::layoutChanged, this, &TerminalViewerWindow::layoutAskDock);

    m_answeredDock = new MacAnsweredAgentAskDock(
        [model](const QString &id, const QList<BrivaneUI::AskUserQuestionAnswer> &answers)
            -> QCoro::Task<BrivaneUI::AgentAskRevisionOutcome> {
            // A vanished model counts as cancelled, not failed, since nothing was attempted.
            if (!model)
                co_return BrivaneUI::AgentAskRevisionOutcome::cancelled;
            QList<AgentAskAnswer> sent;
            // The dock and the model use separate answer types, so each answer is copied field by
            // field, in the dock's order.
            for (const BrivaneUI::AskUserQuestionAnswer &answer : answers)
                sent.append({answer.questionIndex, answer.optionIndex, answer.optionIndices});
            const auto revised = co_await model->reviseAnsweredAgentAsk(id, sent);
            co_return revised ? BrivaneUI::AgentAskRevisionOutcome::revised
                              : outcome(revised.error());
        },
        [this] {
            // Every answer handed to the dock now is put away; a later one shows again.
            for (const TerminalViewerCore::AnsweredAgentAsk &answer : m_answeredDock->answers())
                m_dismissedAnswers.insert(answer.id);
            // The new ids take effect only once the dock's inputs are computed again.
            refreshAnsweredDock();
        });
    liveColumn->addWidget(m_answeredDock);
    // When the answered dock changes size or place, the open dock has to be positioned again,
    // because its bottom edge depends on it.
    connect(m_answeredDock, &MacAnsweredAgentAskDock::geometryChanged, this,
            &TerminalViewerWindow::layoutAskDock);
}

// Brings the open dock in line with the model's cards. It does nothing before buildAskDocks() has
// run.
void TerminalViewerWindow::refreshAskDock()
{
    if (!m_askDock)
        return;
    const QList<AgentAsk> &cards = m_model->agentAskCards();
    if (!isSelectedSurface() || cards.isEmpty()) {
        // Putting away is skipped when the dock is already empty and invisible, so repeated
        // refreshes without questions do not trigger it again.
        if (!m_askDock->asks().isEmpty() || m_askDock->isVisible())
            m_askDock->putAway();
        m_askDock->hide();
        return;
    }
    m_askDock->setAsks(cards, m_model->focusedAgentAskId());
    // Showing must precede the layout call, which returns early for a hidden dock.
    m_askDock->show();
    layoutAskDock();
}

// Sizes the dock to its content within the canvas area and anchors it to the bottom. Coordinates
// are the page's own, which is why widgets nested deeper are mapped to this.
void TerminalViewerWindow::layoutAskDock()
{
    if (!m_askDock || m_askDock->isHidden())
        return;
    // Centred under the canvas, over the terminal and clear of the composer's field.
    QRect area = m_content->geometry();
    if (m_canvas == Canvas::Live) {
        // Above the answered questions and the composer, whichever shows higher.
        for (const QWidget *below : {static_cast<const QWidget *>(m_answeredDock),
                                     findChild<const QWidget *>(u"terminal-composer-bar"_s)})
            if (below && below->isVisible())
                area.setBottom(std::min(area.bottom(), below->mapTo(this, QPoint(0, 0)).y() - 1));
    }
    // With an area 1000 wide starting at x 300, the width is 572 and the left edge 300 + 428 / 2 =
    // 514. An area 400 wide gives the dock all 400.
    const int width = std::min(area.width(), 540 + 32);
    const int height = m_askDock->hasHeightForWidth() ? m_askDock->heightForWidth(width)
                                                      : m_askDock->sizeHint().height();
    // A dock taller than the area is cut to the area's height, so it never reaches above the
    // canvas.
    const int shown = std::min(height, area.height());
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: with bottom 699 and
    // height 200 the dock starts at 500 and covers rows 500 to 699.
    m_askDock->setGeometry(area.left() + (area.width() - width) / 2, area.bottom() + 1 - shown,
                           width, shown);
    m_askDock->raise();
}

// Recomputes the answered dock from the model's cards, the ids put away so far and the current
// mode, then moves the open dock to match.
void TerminalViewerWindow::refreshAnsweredDock()
{
    if (!m_answeredDock)
        return;
    const bool chatMode = !terminalModeActive();
    m_answeredDock->setInputs(MacAnsweredAgentAskDock::shownAnswers(
                                  m_model->answeredAgentAskCards(), m_dismissedAnswers, chatMode),
                              !chatMode);
    // The open questions move clear of it.
    if (m_live->layout())
        m_live->layout()->activate();
    // Needs the layout activated above; otherwise the answered dock's old position would be
    // measured.
    layoutAskDock();
}

void TerminalViewerWindow::dismissAllAsks()
{
    TerminalViewerCore::AgentAskStore &store = m_model->agentAsks();
    // The list is copied before the store is emptied, since the reports below still need the
    // questions.
    const QList<AgentAsk> taken = store.orderedAsks();
    store.dismissAll();
    const std::shared_ptr<TerminalViewerCore::RelayAgentAskSource> source =
        m_model->agentAskSource();
    // Without a source there is nobody to tell, and the local dismissal is already complete.
    if (!source)
        return;
    // Read once at the click, so every report is checked against the same account.
    const std::optional<qint64> accountId = m_model->accountSession()->accountID();
    // Other questions are dismissed only locally. The returned task is dropped on purpose: a QCoro
    // task keeps running without its handle.
    for (const AgentAsk &ask : taken)
        if (TerminalViewerCore::AgentAskWire::isAgentAsk(ask))
            reportDismissal(QPointer(m_model.get()), source, accountId, ask);
}

void TerminalViewerWindow::openAskPane(const AgentAsk &ask)
{
    m_model->openAgentAsk(ask.paneId, ask.id);
    revealGroup(ask.paneId);
}

} // namespace VaskelDesktop
