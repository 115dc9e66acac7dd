/*
 * Shows the open asks one at a time: a pager holds the order of the ids and the selected one, and
 * the dock holds a card for the selected ask. setAsks() and the page controls change the pager and
 * then call refresh(), which updates the controls, keeps or replaces the card and emits
 * layoutChanged(). The card is kept while its ask's id stays the same, so a choice in progress
 * survives a new list. Its callbacks reach the dock's own actions through a guarded pointer. The
 * badge is a separate label that paints a count in a capsule.
 */
#include "Terminal/TerminalAgentAskDock.h"

#include "GlassChrome/GlassButton.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalAgentAskCard.h"
#include "Terminal/TerminalAgentAskPieces.h"
#include "Terminal/TerminalGlassStyles.h"

#include "GlassChrome/GlassObservation.h"
#include "SharedUI/SharedIcon.h"

#include <BrivaneUI/DesktopReadingFont.h>
#include <BrivaneUI/DesktopTypography.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::AgentAsk;
using TerminalViewerCore::AgentAskAnswer;

namespace VaskelDesktop {

AgentAskBadge::AgentAskBadge(int count, bool showsIcon, QWidget *parent)
    : QLabel(parent), m_count(count), m_showsIcon(showsIcon)
{
    setText(QString::number(count));
    setFont(BrivaneUI::DesktopReadingFont{11, QFont::Normal,
                                          BrivaneUI::DesktopReadingFont::Design::Default}
                .font(BrivaneUI::DesktopTypography::shared().interfaceSize()));
    const QString spoken = LanguageManager::localized("macos.agent_ask.badge_accessibility")
                               .arg(LanguageManager::shared().locale().toString(count));
    setToolTip(spoken);
    setAccessibleName(spoken);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    GlassObservation::follow(this);
}

QSize AgentAskBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the icon and its gap, which must match the 3/4 of the text height and the 4 px in
    // paintEvent(): a text height of 16 gives 12 + 4. The further 8 are the margins of 4 at either
    // side.
    const int icon = m_showsIcon ? metrics.height() * 3 / 4 + 4 : 0;
    return {metrics.horizontalAdvance(text()) + icon + 8, metrics.height() + 2};
}

void AgentAskBadge::paintEvent(QPaintEvent *)
{
    const bool dark = GlassObservation::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, so the 1 px outline falls on whole pixels and is not cut at the edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = area.height() / 2;
    QPainterPath capsule;
    capsule.addRoundedRect(area, radius, radius);
    painter.fillPath(capsule, AgentAskPieces::withAlpha(AgentAskPieces::accentInk(dark), 0.22));
    painter.setPen(QPen(AgentAskPieces::withAlpha(AgentAskPieces::warningInk(dark), 0.45), 1));
    painter.drawPath(capsule);
    const QColor ink = AgentAskPieces::warningInk(dark);
    QRectF content = QRectF(rect()).adjusted(4, 1, -4, -1);
    if (m_showsIcon) {
        const double side = QFontMetrics(font()).height() * 0.75;
        SharedIcon::paint(painter,
                          QRectF(content.left(), content.center().y() - side / 2, side, side),
                          u"questionmark.bubble.fill"_s, ink);
        content.setLeft(content.left() + side + 4);
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(content, Qt::AlignCenter, text());
}

void DesktopDecisionPager::sync(const QStringList &next)
{
    if (selected && next.contains(*selected)) {
        ids = next;
        return;
    }
    if (selected) {
        // The selected ask has gone: the nearest later one still open takes over, else the nearest
        // earlier one. With A, B, C, D and B selected, a new list of A, D selects D, and a list of
        // just A selects A. The search walks the old order, so ids may be replaced only after it.
        const qsizetype at = ids.indexOf(*selected);
        std::optional<QString> found;
        if (at >= 0) {
            for (qsizetype i = at + 1; i < ids.size() && !found; ++i)
                if (next.contains(ids.at(i)))
                    found = ids.at(i);
            for (qsizetype i = at - 1; i >= 0 && !found; --i)
                if (next.contains(ids.at(i)))
                    found = ids.at(i);
        }
        ids = next;
        selected = found ? found
                         : (next.isEmpty() ? std::nullopt : std::optional(next.first()));
        return;
    }
    ids = next;
    selected = next.isEmpty() ? std::nullopt : std::optional(next.first());
}

int DesktopDecisionPager::position() const
{
    if (!selected)
        return 0;
    const qsizetype at = ids.indexOf(*selected);
    // An empty pager gives 0 as well, which refresh() turns into page 1 while the controls are
    // hidden.
    return at < 0 ? 0 : int(at);
}

void DesktopDecisionPager::move(int step)
{
    // A step past either end leaves the selection as it is; there is no wrapping.
    const int target = position() + step;
    if (target >= 0 && target < ids.size())
        selected = ids.at(target);
}

void DesktopDecisionPager::selectFocused(const std::optional<QString> &id)
{
    // No id, or one that is not in the list, keeps the page already selected.
    if (id && ids.contains(*id))
        selected = id;
}

namespace {

QStringList idsOf(const QList<AgentAsk> &asks)
{
    QStringList ids;
    for (const AgentAsk &ask : asks)
        ids.append(ask.id);
    return ids;
}

} // namespace

AgentAskDock::AgentAskDock(Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(u"agent-ask-dock"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(16, 0, 16, 12);
    m_column->setSpacing(4);
    m_column->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);

    m_controls = new QWidget;
    m_controls->setObjectName(u"agent-ask-page-controls"_s);
    // A pill of its own, readable over the terminal.
    m_controls->setAttribute(Qt::WA_StyledBackground);
    m_controls->setStyleSheet(u"#agent-ask-page-controls { background: %1; border-radius: 13px; }"_s
                                  .arg(AgentAskPieces::cardFill(false).name()));
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    m_previous = new GlassButton(LanguageManager::localized("macos.agent_ask.previous"),
                                 compactGlassStyle(GlassButton::Kind::quiet));
    m_previous->setObjectName(u"agent-ask-previous"_s);
    m_next = new GlassButton(LanguageManager::localized("macos.agent_ask.next"),
                             compactGlassStyle(GlassButton::Kind::quiet));
    m_next->setObjectName(u"agent-ask-next"_s);
    m_pageLabel = new QLabel;
    m_pageLabel->setObjectName(u"agent-ask-page"_s);
    m_pageLabel->setAlignment(Qt::AlignCenter);
    row->addWidget(m_previous);
    row->addWidget(m_pageLabel);
    row->addWidget(m_next);
    connect(m_previous, &QAbstractButton::clicked, this, [this] { movePage(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { movePage(1); });
    // The page keys act while the keyboard is in the dock, never in the terminal.
    auto *back = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] {
        // The shortcut belongs to the dock and not to the button, so the button's state is tested
        // here to hold the keys to what a click could do.
        if (m_previous->isEnabled() && m_controls->isVisible())
            movePage(-1);
    });
    auto *forward = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Right), this);
    forward->setContext(Qt::WidgetWithChildrenShortcut);
    connect(forward, &QShortcut::activated, this, [this] {
        if (m_next->isEnabled() && m_controls->isVisible())
            movePage(1);
    });
    m_column->addWidget(m_controls, 0, Qt::AlignHCenter);
    // refresh() shows the controls again once there are two asks.
    m_controls->hide();
}

void AgentAskDock::setAsks(const QList<AgentAsk> &asks, const std::optional<QString> &focusedId)
{
    // An empty list also forgets the page and the focus, so the next ask is handled as a first
    // showing.
    if (asks.isEmpty()) {
        putAway();
        return;
    }
    const QStringList ids = idsOf(asks);
    if (!m_shown) {
        m_shown = true;
        m_asks = asks;
        m_focusedId = focusedId;
        // The order matters: selectFocused() accepts only ids that sync() has already put in the
        // list.
        m_pager.sync(ids);
        m_pager.selectFocused(focusedId);
    } else {
        const bool idsChanged = ids != m_pager.ids;
        m_asks = asks;
        if (idsChanged)
            m_pager.sync(ids);
        // Only a change of focus moves the page. Without this test each new list would pull the
        // user back to the focused ask after paging away from it.
        if (focusedId != m_focusedId) {
            m_focusedId = focusedId;
            m_pager.selectFocused(focusedId);
        }
    }
    refresh();
}

void AgentAskDock::putAway()
{
    m_shown = false;
    m_asks.clear();
    m_focusedId.reset();
    m_pager = {};
    refresh();
}

std::optional<AgentAsk> AgentAskDock::currentAsk() const
{
    if (m_pager.selected)
        for (const AgentAsk &ask : m_asks)
            if (ask.id == *m_pager.selected)
                return ask;
    if (m_asks.isEmpty())
        return std::nullopt;
    return m_asks.first();
}

void AgentAskDock::movePage(int step)
{
    m_pager.move(step);
    refresh();
}

bool AgentAskDock::event(QEvent *event)
{
    // The base class handles the request first. The signal is needed here because the content can
    // change size without refresh(), as when the card rebuilds itself.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        emit layoutChanged();
    return handled;
}

void AgentAskDock::refresh()
{
    const int total = int(m_asks.size());
    // Pages count from 1: with three asks and the second selected, position() is 1, the label
    // reads 2/3 and both buttons work; at 3/3 the next button is disabled.
    const int page = m_pager.position() + 1;
    m_controls->setVisible(total >= 2);
    m_pageLabel->setText(u"%1/%2"_s.arg(page).arg(total));
    m_pageLabel->setAccessibleName(
        LanguageManager::localized("macos.agent_ask.page").arg(page).arg(total));
    m_previous->setEnabled(page > 1);
    m_next->setEnabled(page < total);

    const std::optional<AgentAsk> current = currentAsk();
    if (m_card && (!current || m_card->ask().id != current->id)) {
        // Another question: the card, its choice and its send state go with the old one.
        m_card->hide();
        // The card may still be on the call stack, as when its dismiss action changes the list, so
        // it is not deleted on the spot.
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (!current) {
        updateGeometry();
        emit layoutChanged();
        return;
    }
    const bool focused = m_focusedId && *m_focusedId == current->id;
    const std::optional<QString> label =
        m_actions.paneLabel ? m_actions.paneLabel(current->paneId) : std::nullopt;
    QPointer<AgentAskDock> self(this);
    std::function<void()> dismissAll;
    // With a single ask the action stays empty, which hides the button in the card.
    if (m_asks.size() >= 2)
        dismissAll = [self] {
            if (self && self->m_actions.dismissAll)
                self->m_actions.dismissAll();
        };
    // The same question is updated in place. The setters skip equal values, and a fresh
    // dismiss-all action is just swapped in when the button is already there.
    if (m_card) {
        m_card->setAsk(*current);
        m_card->setPaneLabel(label);
        m_card->setFocused(focused);
        m_card->setDismissAll(std::move(dismissAll));
    } else {
        AgentAskCardView::Actions actions;
        // The callbacks outlive this call and its local variables, so they capture a copy.
        const AgentAsk ask = *current;
        actions.submit = [self, ask](QList<AgentAskAnswer> answers) -> QCoro::Task<bool> {
            if (!self || !self->m_actions.submit)
                co_return false;
            // The dock's callback outlives a card that goes while it runs.
            const auto submit = self->m_actions.submit;
            // The captures live in the card's function object, so they are read before the wait
            // and not after it.
            co_return co_await submit(ask, std::move(answers));
        };
        actions.dismiss = [self, ask] {
            if (self && self->m_actions.dismiss)
                self->m_actions.dismiss(ask);
        };
        actions.dismissAll = std::move(dismissAll);
        actions.openPane = [self, ask] {
            if (self && self->m_actions.openPane)
                self->m_actions.openPane(ask);
        };
        m_card = new AgentAskCardView(*current, label, focused, std::move(actions));
        m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Adding the card to the column makes the dock its parent and so its owner.
        m_column->addWidget(m_card);
    }
    updateGeometry();
    emit layoutChanged();
}

} // namespace VaskelDesktop

#include "moc_TerminalAgentAskDock.cpp"
