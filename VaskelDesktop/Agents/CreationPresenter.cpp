/*
 * Mirrors the creation controller's dialog state into the modal store of the window. The
 * controller's signals lead to sync(), which repeats syncOnce() until a pass ends with no new
 * change reported. Each pass compares what the controller wants with the widgets presented last,
 * then presents or dismisses the difference. A dismissal by the store goes the other way: its
 * callback forgets the widget and tells the controller. The ids are made once per presenter, so
 * presenting again under the same id concerns the same dialog.
 */
#include "Agents/CreationPresenter.h"

#include "Agents/SmallCreationDialogs.h"
#include "Agents/TeamCreationDialog.h"
#include "SharedUI/VaskelWindowModalHost.h"

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

// Each pass walks this list and the constructor makes ids from it, so a dialog left out would not
// be presented.
constexpr CreationController::Dialog kDialogs[] = {CreationController::Dialog::Team,
                                                  CreationController::Dialog::StandaloneAgent,
                                                  CreationController::Dialog::PlainTerminal};

} // namespace

CreationPresenter::CreationPresenter(CreationController *controller, QWidget *root,
                                     QObject *parent)
    : QObject(parent), m_controller(controller), m_root(root)
{
    for (const CreationController::Dialog dialog : kDialogs)
        m_ids.insert(int(dialog), QUuid::createUuid());
    connect(controller, &CreationController::dialogsChanged, this, &CreationPresenter::sync);
    connect(controller, &CreationController::changed, this, &CreationPresenter::sync);
    // The signals report later changes; a dialog the controller already shows is picked up here.
    sync();
}

CreationPresenter::~CreationPresenter()
{
    if (VaskelWindowModalStore *store = m_root ? VaskelWindowModalStore::of(m_root) : nullptr) {
        for (const QUuid &id : std::as_const(m_ids))
            store->dismiss(id);
    }
}

QWidget *CreationPresenter::dialog(CreationController::Dialog dialog) const
{
    return m_widgets.value(int(dialog));
}

void CreationPresenter::sync()
{
    // Building a dialog may report changes; they are looked at once this pass is done.
    if (m_syncing) {
        // A nested call leaves a mark instead of recursing, so several changes during one pass
        // cost one more pass.
        m_syncAgain = true;
        return;
    }
    m_syncing = true;
    do {
        // Cleared before the pass, so that a change reported during it is not lost.
        m_syncAgain = false;
        syncOnce();
    } while (m_syncAgain);
    m_syncing = false;
}

void CreationPresenter::syncOnce()
{
    CreationController *controller = m_controller;
    VaskelWindowModalStore *store = m_root ? VaskelWindowModalStore::of(m_root) : nullptr;
    if (!controller || !store)
        return;
    for (const CreationController::Dialog dialog : kDialogs) {
        const int key = int(dialog);
        const QUuid id = m_ids.value(key);
        const bool wanted = controller->isDialogShown(dialog);
        QPointer<QWidget> &widget = m_widgets[key];
        const bool enabled = dialog == CreationController::Dialog::Team
                                 ? !controller->isSpawning() && !controller->gate().validating()
                                 : true;
        if (!wanted) {
            if (widget) {
                widget = nullptr;
                store->dismiss(id);
            }
            continue;
        }
        const bool starter = dialog == CreationController::Dialog::Team &&
                             controller->showsGuidedStarter() && !controller->isRemote();
        // When the controller turns remote while the starter is up, `starter` is false but the
        // cast succeeds, so the full form is built. For the other dialogs both sides are false and
        // the widget stays.
        if (widget && bool(qobject_cast<GuidedStarterDialog *>(widget)) != starter)
            widget = nullptr; // the other form takes the slot
        if (widget && m_enabled.value(key) == enabled)
            continue;
        // If just the enabled state changed, the same widget is presented again and keeps what was
        // typed.
        QWidget *content = widget;
        if (!content) {
            switch (dialog) {
            case CreationController::Dialog::Team:
                if (starter)
                    content = new GuidedStarterDialog(controller);
                else
                    content = new TeamCreationDialog(controller);
                break;
            case CreationController::Dialog::StandaloneAgent:
                content = new StandaloneAgentDialog(controller);
                break;
            case CreationController::Dialog::PlainTerminal:
                content = new PlainTerminalDialog(controller);
                break;
            }
        }
        widget = content;
        m_enabled.insert(key, enabled);
        store->present({.id = id,
                        .identity = starter ? -1 : key,
                        .content = content,
                        .outside = false,
                        .enabled = enabled,
                        .dismiss = [self = QPointer(this), dialog] {
                            // The callback may outlive the presenter. The widget is forgotten
                            // before closeDialog(), so a sync that this sets off finds nothing
                            // left to dismiss.
                            if (self && self->m_controller) {
                                self->m_widgets.remove(int(dialog));
                                self->m_controller->closeDialog(dialog);
                            }
                        }});
    }

    const auto &pending = controller->manager()
                              ? controller->manager()->pendingDirectoryConfirmation()
                              : std::optional<CrewControlManager::PendingDirectoryConfirmation>();
    QWidget *team = m_widgets.value(int(CreationController::Dialog::Team));
    // The question needs the team dialog as its parent; without one it waits for a later pass.
    if (pending && team && !m_directoryWidget) {
        // Falls back from the resolved path to the agent root, then to an empty string.
        const QString path = pending->resolvedPath.isEmpty()
                                 ? pending->agentRoot.value_or(QString())
                                 : pending->resolvedPath;
        m_directoryWidget = new DirectoryConfirmationDialog(controller, path);
        store->present({.id = m_directoryId,
                        .parent = m_ids.value(int(CreationController::Dialog::Team)),
                        .identity = pending->id,
                        .content = m_directoryWidget,
                        .outside = false,
                        .enabled = true,
                        .dismiss = [self = QPointer(this)] {
                            if (self && self->m_controller)
                                self->m_controller->dismissDirectoryConfirmation();
                        }});
    } else if (!pending && m_directoryWidget) {
        m_directoryWidget = nullptr;
        store->dismiss(m_directoryId);
    }
}

} // namespace VaskelDesktop

#include "moc_CreationPresenter.cpp"
