#pragma once

#include "PaneGroup.h"
#include "PaneGrouping.h"
#include "PaneRow.h"

#include <ControlPlaneCore/PaneEntry.h>
#include <ControlPlaneCore/WatchEvent.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace TerminalViewerCore {

/// The pane roster of the machine on view: the entries cleaned of blank and repeated pane ids,
/// the sidebar's groups, look-ups by pane id and the ids in layout order. Its groups are always
/// what `PaneGrouping::group` gives for `panes`; an unchanged roster notifies nobody, an
/// unchanged layout is not rebuilt and an unchanged pane keeps its row. Main thread only.
class PaneListStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<ControlPlaneCore::PaneEntry> panes READ panes NOTIFY panesChanged)
    Q_PROPERTY(QList<TerminalViewerCore::PaneGroup> groups READ groups NOTIFY groupsChanged)

public:
    explicit PaneListStore(QObject *parent = nullptr);

    /// The cleaned roster, in the order received.
    const QList<ControlPlaneCore::PaneEntry> &panes() const { return m_panes; }
    const QList<PaneGroup> &groups() const { return m_groups; }
    /// Pane ids section by section, in display order.
    const QList<QString> &orderedPaneIds() const { return m_orderedPaneIds; }

    /// Replaces the roster; true when anything changed. Entries whose trimmed pane id is empty
    /// or repeats an earlier one are dropped (the first wins); kept entries stay as received.
    bool apply(const QList<ControlPlaneCore::PaneEntry> &entries);
    /// Applies the roster of a snapshot event; every other event is ignored.
    void ingest(const ControlPlaneCore::WatchEvent &event);

    /// The entry whose pane id equals `paneId` exactly.
    std::optional<ControlPlaneCore::PaneEntry> pane(const QString &paneId) const;
    bool contains(const QString &paneId) const;
    /// False for no id or a pane not in the roster.
    bool isRunning(const std::optional<QString> &paneId) const;
    /// Panes, in layout order, whose waiting state can only be read from their screen: no
    /// member status, not dead, and a display state other than "exited".
    QList<QString> legacyAwaitingPaneIds() const;

signals:
    /// Emitted on every assignment of `panes`.
    void panesChanged();
    void groupsChanged();

private:
    QList<ControlPlaneCore::PaneEntry> m_panes;
    QList<PaneGroup> m_groups;
    QHash<QString, ControlPlaneCore::PaneEntry> m_panesById;
    QHash<QString, PaneRow> m_rowsById;
    QList<PaneGrouping::LayoutMember> m_layoutMembers;
    QList<PaneGrouping::Section> m_sections;
    QList<QString> m_orderedPaneIds;
};

} // namespace TerminalViewerCore
