// The selected pane's window width and the reopening of a closed terminal.

#include "Terminal/TerminalViewerModel.h"

#include <DesktopIsolationCore/Defaults.h>
#include <RelayClientCore/RelayClient.h>

#include <QFontDatabase>
#include <QFontMetricsF>

#include <cmath>

using namespace Qt::StringLiterals;
using TerminalViewerCore::FitWidthMode;

namespace VaskelDesktop {

double TerminalViewerModel::charWidth(double fontSize)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // QFont accepts only point sizes above 0, so anything else falls back to 1.
    font.setPointSizeF(fontSize > 0 ? fontSize : 1);
    font.setWeight(QFont::Normal);
    return QFontMetricsF(font).horizontalAdvance(u"0"_s);
}

// The signal depends on a change, but storing and applying do not, so choosing the same mode again
// applies the width once more.
void TerminalViewerModel::setFitWidthMode(FitWidthMode mode)
{
    if (mode != m_fitWidthMode) {
        m_fitWidthMode = mode;
        emit fitWidthModeChanged();
    }
    m_env.defaults->setValue(QString(kFitWidthModeKey), TerminalViewerCore::rawValue(mode));
    m_env.defaults->sync();
    applyFitWidth();
}

void TerminalViewerModel::applyFitWidth()
{
    if (const auto fixed = TerminalViewerCore::fixedCols(m_fitWidthMode))
        return applyFitColumns(fixed);
    if (m_fitWidthMode == FitWidthMode::Fit)
        return applyFitColumns(TerminalViewerCore::FitWidth::cols(
            m_lastCanvasWidth, charWidth(m_env.terminalFontSize())));
    applyFitColumns(std::nullopt);
}

void TerminalViewerModel::updateCanvasWidth(double width)
{
    // Written this way round so that NaN is refused along with zero and negative widths.
    if (!(width > 0))
        return;
    m_lastCanvasWidth = width;
    // Updated in whichever mode is set. A canvas 800 wide with cells of 8.5 gives 94 columns; a
    // canvas narrower than one cell still gives 1.
    if (const double cell = charWidth(m_env.terminalFontSize()); cell > 0)
        *m_historyWidthBox = std::max(1, int(width / cell));
    if (m_fitWidthMode != FitWidthMode::Fit)
        return;
    // Each new width cancels the wait before it, so a drag sends one resize after the width has
    // settled for kFitDebounce.
    if (m_fitDebounce)
        m_fitDebounce->request_stop();
    std::stop_source stop;
    m_fitDebounce = stop;
    // Arguments are copied into the coroutine's frame, whereas captures would die with this lambda
    // when updateCanvasWidth returns. After the wait the width and font size are read afresh from
    // the model.
    const auto debounced = [](QPointer<TerminalViewerModel> self, Sleeper sleep,
                              std::stop_token stop) -> QCoro::Task<> {
        if (!co_await sleep(kFitDebounce, stop) || !self)
            co_return;
        self->applyFitColumns(TerminalViewerCore::FitWidth::cols(
            self->m_lastCanvasWidth, charWidth(self->m_env.terminalFontSize())));
    };
    debounced(QPointer(this), m_env.sleep, stop.get_token());
}

void TerminalViewerModel::applyFitColumns(std::optional<int> columns)
{
    // Pane widths are changed here on the local daemon only; with a remote source nothing is sent.
    if (!m_selectedPaneId || remoteSource())
        return;
    // Fire and forget: the daemon applies the latest request it gets.
    const auto resizing = [](ControlPlaneCore::ControlPlaneClient client, QString paneId,
                             std::optional<int> columns) -> QCoro::Task<> {
        const auto resized = co_await client.resizeWindow(paneId, columns);
        Q_UNUSED(resized)
    };
    resizing(m_client, *m_selectedPaneId, columns);
}

void TerminalViewerModel::releaseFitWidth()
{
    // A pending resize must be stopped first, or it would set the width again after the release.
    // The mode itself is kept, so a later applyFitWidth restores it.
    if (m_fitDebounce) {
        m_fitDebounce->request_stop();
        m_fitDebounce.reset();
    }
    if (m_fitWidthMode != FitWidthMode::Off)
        applyFitColumns(std::nullopt);
}

void TerminalViewerModel::markTerminalClosed()
{
    setTerminalClosedState(true, m_detachedMirrorPaneId, m_closedTerminalError);
}

// Replaces a closed terminal with a new plain one, one attempt at a time. m_openingClosedTerminal
// covers the whole wait and is cleared on success and failure alike.
QCoro::Task<> TerminalViewerModel::openPlainTerminal()
{
    if (!m_terminalClosed || m_openingClosedTerminal)
        co_return;
    QPointer self(this);
    m_openingClosedTerminal = true;
    emit openingClosedTerminalChanged();
    setTerminalClosedState(m_terminalClosed, m_detachedMirrorPaneId, std::nullopt);
    const MachineTarget machine = m_appliedMachine;
    std::expected<QString, QString> spawned;
    if (machine.isLocal()) {
        const auto result = co_await m_client.spawnPersistentPlainTerminal();
        spawned = result ? std::expected<QString, QString>(*result)
                         : std::unexpected(ControlPlaneCore::describe(result.error()));
    } else {
        const std::shared_ptr<RelayClientCore::RelayClient> relay =
            m_env.relayClient(m_env.relayBaseUrl());
        const auto result = co_await relay->spawnPlainTerminal(std::nullopt, machine.id);
        spawned = result ? std::expected<QString, QString>(*result)
                         : std::unexpected(RelayClientCore::failureDescription(result.error()));
    }
    if (!self)
        co_return;
    // The result counts only while the same machine is on view: a new pane is then opened if the
    // terminal is still closed, and an error is shown. After a switch both are dropped.
    const bool sameMachine = m_appliedMachine.kind == machine.kind &&
                             (machine.isLocal() || m_appliedMachine.id == machine.id);
    if (spawned && sameMachine && m_terminalClosed)
        selectPane(*spawned, PaneSelectionReason::UserOpen);
    else if (!spawned && sameMachine)
        setTerminalClosedState(m_terminalClosed, m_detachedMirrorPaneId, spawned.error());
    m_openingClosedTerminal = false;
    emit openingClosedTerminalChanged();
}

} // namespace VaskelDesktop

namespace VaskelDesktop {

bool TerminalViewerModel::autoFitEnabled() const
{
    return m_env.defaults->boolValue(QString(kAutoFitEnabledKey)).value_or(true);
}

void TerminalViewerModel::setAutoFitEnabled(bool enabled)
{
    m_env.defaults->setValue(QString(kAutoFitEnabledKey), enabled);
    m_env.defaults->sync();
    evaluateAutoFit();
}

void TerminalViewerModel::setWindowForeground(bool foreground)
{
    m_windowForeground = foreground;
    if (foreground)
        dismissComposerError();
    evaluateAutoFit();
}

void TerminalViewerModel::setSelectedSurface(const QString &surface)
{
    if (surface == u"terminal-viewer"_s) {
        m_returningFitPane.reset();
        m_autoFitSurfaceActive = true;
    } else {
        // Leaving the viewer while auto fit is engaged notes the pane and machine, so
        // evaluateAutoFit can keep the fit for a return to the same pane. Coming back clears the
        // note, since the active surface then speaks for itself.
        if (m_autoFitSurfaceActive && m_autoFitEngaged) {
            m_returningFitPane =
                m_selectedPaneId
                    ? std::optional(MacTerminalSurfaceIdentity{
                          *m_selectedPaneId,
                          m_appliedMachine.isLocal() ? std::nullopt
                                                     : std::optional(m_appliedMachine.id),
                          std::nullopt})
                    : std::nullopt;
        }
        m_autoFitSurfaceActive = false;
    }
    evaluateAutoFit();
}

// Feeds two conditions to the hysteresis: candidate, which needs the window in front, and keep,
// which does not. With the window in the background but the viewer still shown, candidate is false
// and keep true. Since the answer can depend on elapsed time, the method schedules itself again
// when the hysteresis names a delay.
void TerminalViewerModel::evaluateAutoFit()
{
    const bool selected = m_selectedPaneId && !m_selectedPaneId->isEmpty();
    const bool enabled = autoFitEnabled();
    const std::optional<qint64> daemonId =
        m_appliedMachine.isLocal() ? std::nullopt : std::optional(m_appliedMachine.id);
    const bool returning =
        selected && m_returningFitPane && m_returningFitPane->paneId == *m_selectedPaneId &&
        !m_returningFitPane->inboxManagerBinding && m_returningFitPane->daemonId == daemonId;
    const bool candidate = enabled && m_windowForeground && m_autoFitSurfaceActive && selected;
    const bool keep = enabled && (m_autoFitSurfaceActive || returning) && selected;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const bool engaged = m_autoFitHysteresis.update(candidate, keep, now);

    // At most one timed check is pending; the old one was computed from conditions that may no
    // longer hold.
    if (m_autoFitTick) {
        m_autoFitTick->request_stop();
        m_autoFitTick.reset();
    }
    const std::optional<double> delay = m_autoFitHysteresis.nextEvaluationDelay(now);
    if (m_started && delay && m_windowVisibleForRendering) {
        std::stop_source stop;
        m_autoFitTick = stop;
        const auto tick = [](QPointer<TerminalViewerModel> self, Sleeper sleep,
                             std::chrono::milliseconds wait,
                             std::stop_token stop) -> QCoro::Task<> {
            if (!co_await sleep(wait, stop) || !self)
                co_return;
            self->m_autoFitTick.reset();
            self->evaluateAutoFit();
        };
        // Rounded up so the check does not wake too early: 0.2504 seconds is 250.4 and waits 251
        // milliseconds.
        tick(QPointer(this), m_env.sleep,
             std::chrono::milliseconds(qint64(std::ceil(*delay * 1000))), stop.get_token());
    }
    if (engaged != m_autoFitEngaged) {
        m_autoFitEngaged = engaged;
        emit autoFitEngagedChanged();
    }
}

} // namespace VaskelDesktop
