#pragma once

#include "Agents/CreationController.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

namespace VaskelDesktop {

/// Shows the creation dialogs of `controller` in the window modal store over `root` while the
/// controller says they are shown, and the folder question over the team dialog while the crew
/// store keeps a request for it. Escape or a dismissal closes a dialog as its Cancel does;
/// while a team is being made the team dialog cannot be dismissed. Main thread.
class CreationPresenter : public QObject
{
    Q_OBJECT

public:
    CreationPresenter(CreationController *controller, QWidget *root, QObject *parent = nullptr);
    ~CreationPresenter() override;

    /// The dialog widget shown now; null when not shown.
    QWidget *dialog(CreationController::Dialog dialog) const;
    QWidget *directoryConfirmation() const { return m_directoryWidget; }

private:
    void sync();
    void syncOnce();

    QPointer<CreationController> m_controller;
    QPointer<QWidget> m_root;
    QHash<int, QUuid> m_ids;
    QHash<int, QPointer<QWidget>> m_widgets;
    QHash<int, bool> m_enabled;
    QUuid m_directoryId = QUuid::createUuid();
    QPointer<QWidget> m_directoryWidget;
    bool m_syncing = false;
    bool m_syncAgain = false;
};

} // namespace VaskelDesktop
