#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/TerminalViewerModel.h"

#include "SharedUI/LanguageManager.h"

#include <TerminalViewerCore/PaneListStore.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

void TerminalViewerModel::setTerminalRemoval(DesktopTerminalRemoval *removal)
{
    if (removal == m_terminalRemoval)
        return;
    DesktopTerminalRemoval *old = m_terminalRemoval;
    m_terminalRemoval = removal;
    if (removal)
        removal->setParent(this);
    // A check or deletion still running ends on its own and reports to nobody.
    if (old)
        old->deleteLater();
    emit terminalRemovalChanged();
}

bool TerminalViewerModel::offersTerminalRemoval(const QString &paneId) const
{
    if (!m_appliedMachine.isLocal() || m_terminalRemoval)
        return false;
    const std::optional<ControlPlaneCore::PaneEntry> entry = m_paneList->pane(paneId);
    if (!entry || (entry->crewId && !entry->crewId->isEmpty()))
        return false;
    return DesktopTerminalRemoval::removableWindowKinds().contains(
        entry->windowKind.value_or(QString()));
}

DesktopTerminalRemoval *TerminalViewerModel::beginTerminalRemoval(const QString &paneId)
{
    if (!offersTerminalRemoval(paneId))
        return nullptr;
    const ControlPlaneCore::PaneEntry entry = *m_paneList->pane(paneId);
    QString identity = entry.windowName.isEmpty() ? entry.paneId
                                                  : entry.windowName + u" · "_s + entry.paneId;
    const ControlPlaneCore::ControlPlaneClient client = m_client;
    auto load = [client]()
        -> QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> {
        const auto panes = co_await client.listPanes();
        if (!panes)
            co_return std::unexpected(ControlPlaneCore::describe(panes.error()));
        co_return *panes;
    };
    auto remove = [client, paneId, identity]() -> QCoro::Task<std::expected<QString, QString>> {
        const auto killed = co_await client.kill(paneId);
        if (!killed)
            co_return std::unexpected(ControlPlaneCore::describe(killed.error()));
        co_return LanguageManager::localized("terminal.remove.removed").arg(identity);
    };
    QPointer self(this);
    auto applied = [self, paneId] {
        // The pane and its view are gone: another pane is shown in its place.
        if (!self)
            return;
        if (self->m_detachedMirrorPaneId == paneId)
            self->setDetachedMirrorPaneId(std::nullopt);
        if (self->m_selectedPaneId != paneId)
            return;
        // The pane that took its place in the list, else the one before it.
        QList<QString> ids = self->m_paneList->orderedPaneIds();
        const qsizetype at = ids.indexOf(paneId);
        ids.removeAll(paneId);
        std::optional<QString> next;
        if (!ids.isEmpty())
            next = ids.at(std::clamp<qsizetype>(at, 0, ids.size() - 1));
        self->selectPane(next, PaneSelectionReason::SurfaceCreated);
    };
    auto *removal = new DesktopTerminalRemoval(paneId, entry.windowId, identity, std::move(load),
                                               std::move(remove), std::move(applied));
    setTerminalRemoval(removal);
    return removal;
}

} // namespace VaskelDesktop
