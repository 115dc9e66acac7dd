// The viewer window's canvas states of the selected terminal (closed, mirror detached), the
// chips over the terminal stack (error, attachment transfer) and the window's visibility
// reaching the live terminal.

#include "Terminal/TerminalViewerWindow.h"

#include "App/AppLifecycleGate.h"
#include "GlassChrome/DesignPreferences.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "Terminal/AttachmentTransferStatus.h"
#include "Terminal/TerminalCanvasNotices.h"
#include "Terminal/TerminalEmptyStates.h"
#include "Terminal/TerminalErrorChip.h"
#include "Terminal/TerminalViewerModel.h"

#include <QCoro/QCoroTask>
#include <QVBoxLayout>

namespace VaskelDesktop {

// Adds one surface per terminal state to the state column, both hidden until
// showTerminalEmptyState() picks one. Each takes stretch 1, so whichever is visible fills the free
// height.
void TerminalViewerWindow::buildCanvasStates(QVBoxLayout *stateColumn)
{
    m_closedState = new ClosedTerminalEmptyState(false, std::nullopt, [this] {
        // The task ends on its own; the model tells when it opened or failed.
        QCoro::Task<> opening = m_model->openPlainTerminal();
        Q_UNUSED(opening);
    });
    m_closedSurface = new ViewerEmptyStateSurface(m_closedState);
    m_closedSurface->hide();
    stateColumn->addWidget(m_closedSurface, 1);
    m_mirrorState = new DetachedMirrorEmptyState([this] {
        // The pane is looked up at the click, not when the view is built; if no mirror is detached
        // by then, the click does nothing.
        if (const std::optional<QString> pane = m_model->detachedMirrorPaneId())
            m_model->selectPane(*pane, PaneSelectionReason::UserOpen);
    });
    m_mirrorSurface = new ViewerEmptyStateSurface(m_mirrorState);
    m_mirrorSurface->hide();
    stateColumn->addWidget(m_mirrorSurface, 1);
}

// At most one of the two surfaces is visible afterwards. Any other canvas, such as Live, makes
// both flags false and hides both.
void TerminalViewerWindow::showTerminalEmptyState(Canvas canvas)
{
    if (!m_closedSurface)
        return;
    const bool closed = canvas == Canvas::ClosedTerminal;
    const bool mirror = canvas == Canvas::DetachedMirror;
    // Inputs go in before the surface is shown, so it does not appear with an earlier opening
    // state or error.
    if (closed)
        m_closedState->setInputs(m_model->openingClosedTerminal(), m_model->closedTerminalError());
    m_closedSurface->setVisible(closed);
    m_mirrorSurface->setVisible(mirror);
    // Read on each call, so a changed opacity or wallpaper reaches the visible surface at the next
    // refresh; the hidden one is left alone.
    const double opacity = DesignPreferences::shared().surfaceOpacity();
    if (closed)
        m_closedSurface->refresh(glassWallpaperActive(), opacity);
    if (mirror)
        m_mirrorSurface->refresh(glassWallpaperActive(), opacity);
}

ViewerEmptyStateSurface *TerminalViewerWindow::stateSurface() const
{
    // isVisibleTo() asks whether the surface would show if the state box did. The answer therefore
    // holds while the page or window is hidden, when isVisible() would be false.
    if (m_closedSurface && m_closedSurface->isVisibleTo(m_stateBox))
        return m_closedSurface;
    if (m_mirrorSurface && m_mirrorSurface->isVisibleTo(m_stateBox))
        return m_mirrorSurface;
    return m_stateSurface;
}

// Both chips are children of the stack area and follow the model through signals. The window's
// visibility is connected here too, but goes to the terminal surface instead of a chip.
void TerminalViewerWindow::buildStackChips(QWidget *stackArea)
{
    m_errorChip = new TerminalErrorChip([this] { m_model->clearAttachmentFailures(); }, stackArea);
    m_transferStatus =
        new AttachmentTransferStatus(m_model.get(), &AppLifecycleGate::shared(), stackArea);
    TerminalViewerModel *m = m_model.get();
    connect(m, &TerminalViewerModel::composerErrorChanged, this,
            &TerminalViewerWindow::refreshStackChips);
    connect(m, &TerminalViewerModel::attachmentTransferChanged, this,
            &TerminalViewerWindow::refreshStackChips);
    connect(m, &TerminalViewerModel::windowVisibleForRenderingChanged, this,
            &TerminalViewerWindow::refreshSurfaceForeground);
}

// Runs for composer errors and transfer changes alike, because the error chip's message depends on
// both. The one null check covers both chips, which are built together.
void TerminalViewerWindow::refreshStackChips()
{
    if (!m_errorChip)
        return;
    const bool terminalMode = terminalModeActive();
    const bool transfer = m_model->attachmentTransfer().has_value();
    // No image controller here: its errors reach the model's composer error.
    m_errorChip->setMessage(TerminalErrorChip::messageFor(terminalMode, transfer, std::nullopt,
                                                          m_model->composerError()));
    // The transfer chip reads its progress from the model it was given; this only tells it whether
    // terminal mode permits showing.
    m_transferStatus->setAllowed(terminalMode);
}

// Passes on the model's current value rather than a signal argument, so it can be called at any
// time after the surface exists.
void TerminalViewerWindow::refreshSurfaceForeground()
{
    m_surface->setAppForeground(m_model->isWindowVisibleForRendering());
}

} // namespace VaskelDesktop
