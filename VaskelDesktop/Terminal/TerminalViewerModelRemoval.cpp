/*
 * Decides whether a terminal pane may be removed and builds the object that carries the removal
 * out. beginTerminalRemoval asks offersTerminalRemoval first, then packs the machine-specific work
 * into two coroutines, one that lists panes and one that deletes, using the control plane client
 * for the local machine and the relay for another one. A third callback moves the selection on
 * once the pane is gone. setTerminalRemoval stores the object as the model's single current
 * removal, and while it is set no other removal is offered.
 */
#include "Terminal/DesktopTerminalRemoval.h"
#include "Terminal/TerminalViewerModel.h"

#include "SharedUI/LanguageManager.h"

#include <RelayClientCore/RelayClient.h>
#include <TerminalViewerCore/PaneListStore.h>
#include <TerminalViewerCore/RelayPaneSource.h>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

void TerminalViewerModel::setTerminalRemoval(DesktopTerminalRemoval *removal)
{
    if (removal == m_terminalRemoval)
        return;
    DesktopTerminalRemoval *old = m_terminalRemoval;
    m_terminalRemoval = removal;
    // The model becomes the parent and so owns the object; a caller must not delete what it passed
    // in.
    if (removal)
        removal->setParent(this);
    // A check or deletion still running ends on its own and reports to nobody.
    if (old)
        old->deleteLater();
    emit terminalRemovalChanged();
}

bool TerminalViewerModel::offersTerminalRemoval(const QString &paneId) const
{
    if (m_terminalRemoval)
        return false;
    // Another machine's pane is checked and removed through the relay.
    if (!m_appliedMachine.isLocal() && !remoteSource())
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
    // A window named build with pane %3 reads build · %3; an unnamed window shows the pane id
    // alone.
    QString identity = entry.windowName.isEmpty() ? entry.paneId
                                                  : entry.windowName + u" · "_s + entry.paneId;
    DesktopTerminalRemoval::Loader load;
    DesktopTerminalRemoval::Deleter remove;
    if (m_appliedMachine.isLocal()) {
        // The coroutines hold copies rather than the model, so a check or deletion keeps its
        // target when the selection or machine changes.
        const ControlPlaneCore::ControlPlaneClient client = m_client;
        load = [client]()
            -> QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> {
            const auto panes = co_await client.listPanes();
            if (!panes)
                co_return std::unexpected(ControlPlaneCore::describe(panes.error()));
            co_return *panes;
        };
        remove = [client, paneId, identity]() -> QCoro::Task<std::expected<QString, QString>> {
            const auto killed = co_await client.kill(paneId);
            if (!killed)
                co_return std::unexpected(ControlPlaneCore::describe(killed.error()));
            co_return LanguageManager::localized("terminal.remove.removed").arg(identity);
        };
    } else {
        // The machine on view now: its fresh pane list, then only the pane, not its window.
        const std::shared_ptr<TerminalViewerCore::RelayPaneSource> source = remoteSource();
        const qint64 daemonId = m_appliedMachine.id;
        const std::shared_ptr<RelayClientCore::RelayClient> relay =
            m_env.relayClient(m_env.relayBaseUrl());
        load = [source]()
            -> QCoro::Task<std::expected<QList<ControlPlaneCore::PaneEntry>, QString>> {
            auto listing = source->listPanes();
            const auto roster = co_await std::move(listing);
            if (!roster)
                co_return std::unexpected(TerminalViewerCore::describe(roster.error()));
            co_return roster->panes;
        };
        remove = [relay, daemonId, paneId,
                  identity]() -> QCoro::Task<std::expected<QString, QString>> {
            auto removing = relay->removePane(daemonId, paneId);
            const auto removed = co_await std::move(removing);
            if (!removed)
                co_return std::unexpected(RelayClientCore::failureDescription(removed.error()));
            // The request can succeed while the removal is refused; the reply's own error text is
            // then used if it has one.
            if (!removed->ok)
                co_return std::unexpected(
                    removed->error.value_or(LanguageManager::localized("terminal.remove.changed")));
            co_return LanguageManager::localized("terminal.remove.removed").arg(identity);
        };
    }
    QPointer self(this);
    auto applied = [self, paneId] {
        // The pane and its view are gone: another pane is shown in its place.
        if (!self)
            return;
        // Comes before the selection check because the mirrored pane need not be the selected one.
        if (self->m_detachedMirrorPaneId == paneId)
            self->setDetachedMirrorPaneId(std::nullopt);
        if (self->m_selectedPaneId != paneId)
            return;
        // The pane that took its place in the list, else the one before it.
        QList<QString> ids = self->m_paneList->orderedPaneIds();
        const qsizetype at = ids.indexOf(paneId);
        ids.removeAll(paneId);
        std::optional<QString> next;
        // With A, B, C and B removed, index 1 now holds C. Removing C clamps 2 to 1 and gives B.
        // If the list had already dropped the pane, -1 clamps to 0 and the first pane is taken.
        if (!ids.isEmpty())
            next = ids.at(std::clamp<qsizetype>(at, 0, ids.size() - 1));
        // This reason leaves the remembered pane untouched, as the user did not pick this one.
        self->selectPane(next, PaneSelectionReason::SurfaceCreated);
    };
    auto *removal = new DesktopTerminalRemoval(paneId, entry.windowId, identity, std::move(load),
                                               std::move(remove), std::move(applied));
    setTerminalRemoval(removal);
    return removal;
}

} // namespace VaskelDesktop
