/*
 * Removes a terminal pane in two steps, a check and a confirmed delete, and shows both in a sheet.
 * prepare() validates the target and makes the state ready; confirm() validates it again, deletes
 * the pane and stores the result. Both are coroutines, and the busy flag keeps them from
 * overlapping. Each change of state emits changed(), on which the sheet rereads the whole state.
 * The object may be deleted during a wait, so members are touched after one only once a QPointer
 * has shown it still exists.
 */
#include "Terminal/DesktopTerminalRemoval.h"

#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassObservation.h"
#include "SharedUI/LanguageManager.h"
#include "Terminal/TerminalAgentAskPieces.h"
#include "Terminal/TerminalGlassStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// One text for every case where the target no longer matches what the user was shown.
QString changedText()
{
    return LanguageManager::localized("terminal.remove.changed");
}

} // namespace

const QStringList &DesktopTerminalRemoval::crewRoles()
{
    static const QStringList roles{u"manager"_s, u"worker"_s, u"coworker"_s};
    return roles;
}

// A list of what may go, not of what may not: a kind added later is not removable until it is
// named here.
const QStringList &DesktopTerminalRemoval::removableWindowKinds()
{
    static const QStringList kinds{u"terminal"_s, u"group"_s};
    return kinds;
}

DesktopTerminalRemoval::DesktopTerminalRemoval(QString paneId, std::optional<QString> windowId,
                                               QString identity, Loader load, Deleter remove,
                                               std::function<void()> onApplied, QObject *parent)
    : QObject(parent), m_paneId(std::move(paneId)), m_windowId(std::move(windowId)),
      m_identity(std::move(identity)), m_load(std::move(load)), m_delete(std::move(remove)),
      m_onApplied(std::move(onApplied))
{
}

// Loads a new pane list on each call and looks the target up in it. Success means the pane still
// exists, has not moved, belongs to no crew and sits in a removable kind of window. The order of
// the tests decides which message the user gets.
QCoro::Task<std::expected<void, QString>> DesktopTerminalRemoval::validateTarget()
{
    QPointer self(this);
    const std::expected<QList<ControlPlaneCore::PaneEntry>, QString> panes = co_await m_load();
    // Nothing of the object may be read past this point if it is gone, so the answer comes from a
    // free function.
    if (!self)
        co_return std::unexpected(changedText());
    if (!panes)
        co_return std::unexpected(panes.error());
    // An empty list is treated as a changed target, the same as a list without the pane.
    if (m_cancelled || panes->isEmpty())
        co_return std::unexpected(changedText());
    const auto entry = std::find_if(panes->cbegin(), panes->cend(),
                                    [this](const auto &pane) { return pane.paneId == m_paneId; });
    if (entry == panes->cend())
        co_return std::unexpected(changedText());
    // A pane that moved is changed, even a crew member's; membership comes before the kind.
    if (m_windowId && *m_windowId != entry->windowId)
        co_return std::unexpected(changedText());
    const QString refused = LanguageManager::localized("terminal.remove.crewRefused");
    // An empty crew id counts as no crew.
    if (entry->crewId && !entry->crewId->isEmpty())
        co_return std::unexpected(refused);
    if (entry->windowKind == u"crew"_s)
        co_return std::unexpected(refused);
    // Catches a crew member by role even when its window kind is fine: a "worker" in a "terminal"
    // window is refused. A missing role becomes an empty string, which is not in the list.
    if (crewRoles().contains(entry->role.value_or(QString())))
        co_return std::unexpected(refused);
    // A missing window kind also fails here, since the empty string is not in the list.
    if (!removableWindowKinds().contains(entry->windowKind.value_or(QString())))
        co_return std::unexpected(changedText());
    co_return {};
}

QCoro::Task<> DesktopTerminalRemoval::prepare()
{
    // Once a removal was attempted, the check can't make the state ready again.
    if (m_busy || m_cancelled || m_attempted)
        co_return;
    QPointer self(this);
    setBusy(true);
    const std::expected<void, QString> checked = co_await validateTarget();
    if (!self)
        co_return;
    // Set before busy ends, so the last changed() of a successful check finds the state both ready
    // and idle, which is what enables the confirm button.
    if (checked)
        setReady(!m_cancelled);
    else
        setError(checked.error());
    setBusy(false);
}

QCoro::Task<> DesktopTerminalRemoval::confirm()
{
    if (!m_ready || m_busy || m_cancelled || m_attempted)
        co_return;
    QPointer self(this);
    // Set before the first wait and not reset on failure, so one object makes at most one attempt.
    // A second click finds it set and returns.
    m_attempted = true;
    setReady(false);
    setBusy(true);
    // Checked again because the pane may have moved, joined a crew or vanished while the sheet was
    // waiting for the user.
    const std::expected<void, QString> checked = co_await validateTarget();
    if (!self)
        co_return;
    if (!checked) {
        setError(checked.error());
        setBusy(false);
        co_return;
    }
    const std::expected<QString, QString> removed = co_await m_delete();
    if (!self)
        co_return;
    if (!removed) {
        setError(removed.error());
        setBusy(false);
        co_return;
    }
    // Result and flag are both set before the signal, so a listener never sees an applied removal
    // without its result.
    m_result = *removed;
    m_applied = true;
    emit changed();
    if (m_onApplied)
        m_onApplied();
    // The callback may delete this object, so it is checked once more before the last change.
    if (self)
        setBusy(false);
}

void DesktopTerminalRemoval::cancel()
{
    // Ignored during a check or a delete: a delete already sent can't be called back, and marking
    // it cancelled would misreport it.
    if (m_busy)
        return;
    m_cancelled = true;
    setReady(false);
}

void DesktopTerminalRemoval::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit changed();
}

void DesktopTerminalRemoval::setReady(bool ready)
{
    if (ready == m_ready)
        return;
    m_ready = ready;
    emit changed();
}

void DesktopTerminalRemoval::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    emit changed();
}

DesktopTerminalRemovalSheet::DesktopTerminalRemovalSheet(DesktopTerminalRemoval *state,
                                                         std::function<void()> dismiss,
                                                         QWidget *parent)
    : QWidget(parent), m_state(state), m_dismiss(std::move(dismiss))
{
    using namespace AgentAskPieces;
    setObjectName(u"terminal-removal-sheet"_s);
    setFixedWidth(kWidth);
    const bool dark = GlassObservation::isDark(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addWidget(textLabel(LanguageManager::localized("terminal.remove.pane"), 12,
                                QFont::Medium, primaryInk(dark)));
    auto *target = textLabel(state->identity(), 12, QFont::Normal, primaryInk(dark));
    target->setObjectName(u"terminal-removal-target"_s);
    column->addWidget(target);
    auto *warning = textLabel(LanguageManager::localized("terminal.remove.paneWarning"), 11,
                              QFont::Normal, secondaryInk(dark));
    warning->setWordWrap(true);
    column->addWidget(warning);
    m_errorLine = textLabel(QString(), 11, QFont::Normal, errorInk(dark));
    m_errorLine->setObjectName(u"terminal-removal-error"_s);
    m_errorLine->setWordWrap(true);
    column->addWidget(m_errorLine);
    m_resultLine = textLabel(QString(), 12, QFont::Normal, primaryInk(dark));
    m_resultLine->setObjectName(u"terminal-removal-applied"_s);
    m_resultLine->setWordWrap(true);
    column->addWidget(m_resultLine);
    auto *progress = new QProgressBar;
    // An equal minimum and maximum make Qt show a moving bar with no percentage, as the length of
    // the work is not known.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    m_progress = progress;
    column->addWidget(progress);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_secondary = new GlassButton(LanguageManager::localized("terminal.remove.cancel"),
                                  compactGlassStyle(GlassButton::Kind::quiet));
    m_secondary->setObjectName(u"terminal-removal-cancel"_s);
    m_secondary->setShortcut(QKeySequence(Qt::Key_Escape));
    // The same button serves as Cancel and, after the removal, as Done. Calling cancel() then
    // merely withdraws readiness; the applied result stays.
    connect(m_secondary, &GlassButton::clicked, this, [this] {
        if (m_state)
            m_state->cancel();
        if (m_dismiss)
            m_dismiss();
    });
    m_confirm = new GlassButton(LanguageManager::localized("terminal.remove.pane"),
                                compactGlassStyle(GlassButton::Kind::destructiveProminent));
    m_confirm->setObjectName(u"terminal-removal-confirm"_s);
    connect(m_confirm, &GlassButton::clicked, this, [this] {
        if (m_state)
            m_state->confirm();
    });
    buttons->addWidget(m_secondary);
    buttons->addWidget(m_confirm);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Connected before prepare() starts, because that turns busy on at once and the sheet has to
    // show it. The refresh() below fills in the state from before the check.
    connect(state, &DesktopTerminalRemoval::changed, this, &DesktopTerminalRemovalSheet::refresh);
    refresh();
    // The check runs as the sheet comes up.
    state->prepare();
}

void DesktopTerminalRemovalSheet::paintEvent(QPaintEvent *)
{
    // The sheet's own card, so it reads over a live terminal as over a page.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = GlassObservation::isDark(this);
    QPainterPath card;
    // The half-pixel inset puts the 1-pixel border wholly inside the widget: at a width of 300 its
    // centre runs from 0.5 to 299.5, so no edge is clipped.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(card, AgentAskPieces::cardFill(dark));
    painter.setPen(QPen(AgentAskPieces::softBorder(dark), 1));
    painter.drawPath(card);
}

// Rebuilds every visible part from the state instead of tracking what changed, so it can run any
// number of times and in any order of signals.
void DesktopTerminalRemovalSheet::refresh()
{
    if (!m_state)
        return;
    const DesktopTerminalRemoval &state = *m_state;
    m_errorLine->setText(state.error().value_or(QString()));
    m_errorLine->setVisible(state.error().has_value());
    m_resultLine->setText(state.result().value_or(QString()));
    m_resultLine->setVisible(state.result().has_value());
    m_progress->setVisible(state.busy());
    m_secondary->setText(LanguageManager::localized(state.applied() ? "terminal.remove.done"
                                                                    : "terminal.remove.cancel"));
    // Matches cancel(), which does nothing while busy; otherwise a click would close the sheet
    // without cancelling.
    m_secondary->setEnabled(!state.busy());
    if (m_confirm) {
        if (state.applied()) {
            // After the removal there is nothing left to confirm. The pointer is cleared so that
            // later refreshes skip the button.
            delete m_confirm;
            m_confirm = nullptr;
        } else {
            m_confirm->setEnabled(state.ready() && !state.busy());
        }
    }
}

} // namespace VaskelDesktop

#include "moc_DesktopTerminalRemoval.cpp"
