// The viewer window's links to its model: the terminal removal sheet and the header's menu
// that starts one, the live terminal's owner-input view, the jump to live output, the
// composer's recall of sent texts and the window's foreground.

#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/TerminalViewerWindow.h"

#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelItemModal.h"
#include "Terminal/TerminalPaneHeaderBar.h"
#include "Terminal/TerminalViewerModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

void TerminalViewerWindow::buildModelLinks()
{
    TerminalViewerModel *m = m_model.get();
    // The removal sheet shows while the model holds a removal; it cannot be dismissed while a
    // check or the deletion runs.
    VaskelItemModalPresentation::ItemBinding binding{
        [m]() -> std::optional<QVariant> {
            if (DesktopTerminalRemoval *removal = m->terminalRemoval())
                return QVariant::fromValue(removal->id());
            return std::nullopt;
        },
        [m] {
            DesktopTerminalRemoval *removal = m->terminalRemoval();
            if (!removal || removal->busy())
                return;
            removal->cancel();
            m->setTerminalRemoval(nullptr);
        },
    };
    m_removalPresentation = new VaskelItemModalPresentation(
        this, std::move(binding), VaskelModalHost::Local, std::nullopt, true, true,
        [this, m]() -> QWidget * {
            DesktopTerminalRemoval *removal = m->terminalRemoval();
            if (!removal)
                return nullptr;
            return new DesktopTerminalRemovalSheet(removal, [this] {
                m_removalPresentation->dismiss();
            });
        });
    connect(m, &TerminalViewerModel::terminalRemovalChanged, this, [this] {
        m_removalPresentation->update();
        refreshRemovalControls();
    });

    m_header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_header, &QWidget::customContextMenuRequested, this,
            &TerminalViewerWindow::showHeaderMenu);

    connect(m, &TerminalViewerModel::ownerInputViewIdChanged, this,
            &TerminalViewerWindow::resyncComposerDraft);
    connect(m, &TerminalViewerModel::liveJumpTokenChanged, this,
            [this] { m_surface->setJumpToLiveToken(m_model->liveJumpToken()); });
    connect(m, &TerminalViewerModel::selectedPaneIdChanged, this,
            &TerminalViewerWindow::resetComposerRecall);
}

void TerminalViewerWindow::refreshRemovalControls()
{
    // While a removal is held, the header's close waits for it.
    if (QAbstractButton *close = m_header->closeButton())
        close->setEnabled(m_header->content().hasSelection && !m_model->terminalRemoval());
}

void TerminalViewerWindow::showHeaderMenu(const QPoint &at)
{
    const std::optional<QString> pane = m_model->selectedPaneId();
    if (!pane || !m_model->offersTerminalRemoval(*pane))
        return;
    delete m_headerMenu;
    auto *menu = new QMenu(this);
    menu->setObjectName(u"pane-header-menu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *remove =
        menu->addAction(LanguageManager::localized("terminal.remove.pane") + u"\u2026"_s);
    remove->setObjectName(u"pane-header-remove-terminal"_s);
    connect(remove, &QAction::triggered, this, &TerminalViewerWindow::requestTerminalRemoval);
    m_headerMenu = menu;
    menu->popup(m_header->mapToGlobal(at));
}

void TerminalViewerWindow::requestTerminalRemoval()
{
    if (const std::optional<QString> pane = m_model->selectedPaneId())
        m_model->beginTerminalRemoval(*pane);
}

void TerminalViewerWindow::surfaceViewChanged()
{
    // The live terminal that reports the owner's input now, and the jump counter it starts at.
    m_surface->setJumpToLiveToken(m_model->liveJumpToken());
    const std::optional<QString> next = m_surface->ownerViewId();
    if (next == m_surfaceViewId)
        return;
    if (m_surfaceViewId)
        updateOwnerInputViewId(m_surfaceViewId, false);
    m_surfaceViewId = next;
    if (next)
        updateOwnerInputViewId(next, true);
}

void TerminalViewerWindow::updateOwnerInputViewId(const std::optional<QString> &viewId,
                                                  bool active)
{
    QPointer<TerminalViewerModel> model(m_model.get());
    // An older surface's late report never clears a newer one's id.
    if (active)
        model->setOwnerInputViewId(viewId);
    else
        model->setOwnerInputViewId(std::nullopt, viewId);
}

bool TerminalViewerWindow::handleLinkedShortcut(QKeyEvent *event)
{
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier |
                              Qt::MetaModifier);
    const bool press = event->type() == QEvent::KeyPress;
    // Back to the newest output of the live terminal.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_Down) {
        if (press)
            m_model->raiseLiveJumpToken();
        event->accept();
        return true;
    }
    // The texts sent to the pane, older and newer, in the composer.
    if (mods == Qt::ControlModifier && QApplication::focusWidget() == m_composer &&
        (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        if (press)
            recallComposerHistory(event->key() == Qt::Key_Up);
        event->accept();
        return true;
    }
    return false;
}

bool TerminalViewerWindow::recallComposerHistory(bool older)
{
    const std::optional<QString> pane = m_model->selectedPaneId();
    if (!pane)
        return false;
    const QStringList history = m_model->composerRecall().historyByPane.value(*pane);
    if (history.isEmpty())
        return false;
    QString text;
    if (!older) {
        if (!m_recallIndex)
            return false;
        if (*m_recallIndex + 1 >= history.size()) {
            m_recallIndex.reset();
            text = m_draftBeforeRecall;
        } else {
            m_recallIndex = *m_recallIndex + 1;
            text = history.at(*m_recallIndex);
        }
    } else {
        const int start = m_recallIndex.value_or(int(history.size()));
        if (start - 1 < 0)
            return false;
        if (!m_recallIndex)
            m_draftBeforeRecall = m_composer->text();
        m_recallIndex = start - 1;
        text = history.at(*m_recallIndex);
    }
    // Written as the user's own edit, so the owner-input bridge hears of it; the walk keeps
    // its place.
    m_applyingRecall = true;
    m_composer->setText(text);
    composerEdited(text);
    m_applyingRecall = false;
    return true;
}

void TerminalViewerWindow::resetComposerRecall()
{
    m_recallIndex.reset();
}

} // namespace VaskelDesktop
