#pragma once

#include <TerminalViewerCore/PaneGroup.h>

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace VaskelDesktop {

enum class CompactRailTeamStatus { attention, working, idle };

/// One badge of the compact rail: a team of the terminal viewer.
struct CompactRailTeamItem
{
    QString id;
    QString title;
    QString monogram;
    /// The manager pane, else the group's first pane.
    QString targetPaneId;
    std::optional<QString> managerLabel;
    CompactRailTeamStatus status = CompactRailTeamStatus::idle;
    bool isActive = false;

    /// The title, then " — " and the manager label when there is one.
    QString helpText() const;

    bool operator==(const CompactRailTeamItem &) const = default;
};

/// The short monograms of a list of titles, unique within the list: as a rule two letters,
/// one character for CJK titles, "T" for a title with no words, numbered when all else is taken.
QStringList compactRailMonograms(const QStringList &titles);

/// The id of the first group that holds the pane; absent for an absent, empty or unknown id.
std::optional<QString> activeGroupID(const QList<TerminalViewerCore::PaneGroup> &groups,
                                     const std::optional<QString> &selectedPaneID);

/// The process-wide list of badges. Main thread.
class CompactRailTeamStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaximumTeams = 6;

    static CompactRailTeamStore &shared();

    /// At most six items, in group order, for the groups that have rows.
    static QList<CompactRailTeamItem> makeItems(
        const QList<TerminalViewerCore::PaneGroup> &groups,
        const std::optional<QString> &selectedPaneID,
        const std::function<bool(const QString &)> &isAwaiting,
        const std::function<int(const QString &)> &pendingAskCount);

    const QList<CompactRailTeamItem> &items() const { return m_items; }
    /// Assigns only when the list differs.
    void setItems(const QList<CompactRailTeamItem> &items);

signals:
    void itemsChanged();

private:
    QList<CompactRailTeamItem> m_items;
};

/// The column of round monogram badges (the first six items), a status dot on each and a
/// highlight for the active team. A click calls `onSelect` with the item.
class CompactRailTeamSwitcher : public QWidget
{
    Q_OBJECT

public:
    CompactRailTeamSwitcher(QList<CompactRailTeamItem> items,
                            std::function<void(const CompactRailTeamItem &)> onSelect,
                            QWidget *parent = nullptr);

    QList<QWidget *> badges() const { return m_badges; }
    /// The ink of the active badge and of the others where the switcher sits.
    QColor selectedInk() const;
    QColor inactiveInk() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<CompactRailTeamItem> m_items;
    QList<QWidget *> m_badges;
};

} // namespace VaskelDesktop
