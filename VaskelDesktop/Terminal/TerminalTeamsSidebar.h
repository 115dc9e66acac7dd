#pragma once

#include <TerminalViewerCore/PaneGroup.h>

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace VaskelDesktop {

class GlassButton;

/// The teams and panes of the machine on view, at the left of the terminal viewer: a title row
/// that turns into a filter field, one header per group with its running count and question
/// badge, the rows of the expanded group (every group while filtering), an add-agent button under
/// an expanded team and a new-team button; below 132 points the compact rail of group pills and
/// 28-point pane tabs. With no group it shows the no-match, empty or connecting state. Main thread.
class TerminalTeamsSidebar : public QWidget
{
    Q_OBJECT

public:
    using PaneGroup = TerminalViewerCore::PaneGroup;
    using PaneRow = TerminalViewerCore::PaneRow;

    static constexpr int kRailTabHeight = 28;

    struct Inputs
    {
        /// Already filtered by the search text.
        QList<PaneGroup> groups;
        QList<PaneGroup> unfilteredGroups;
        bool panesAreKnown = false;
        /// Signed out, or this computer's daemon belongs to another account: no roster will
        /// come until that changes, so the list settles instead of saying it connects.
        bool rosterWithheld = false;
        std::optional<QString> selectedPaneId;
        std::optional<QString> activeGroupId;
        std::optional<QString> expandedGroupId;
        QString searchText;
        bool collapsedRail = false;
        QSet<QString> awaitingPaneIds;
        QHash<QString, int> askCounts;

        bool operator==(const Inputs &) const = default;
    };
    struct Actions
    {
        std::function<void(const QString &)> selectPane;
        std::function<void()> newTeam;
        std::function<void(const QString &)> addAgent;
        std::function<void(const std::optional<QString> &)> setExpandedGroup;
        std::function<void(const QString &)> setSearchText;
    };

    explicit TerminalTeamsSidebar(Actions actions, QWidget *parent = nullptr);

    /// Redraws when anything differs from the inputs shown.
    void setInputs(const Inputs &inputs);
    const Inputs &inputs() const { return m_inputs; }

    /// Opens the filter field and focuses it (full sidebar only).
    void showFilter();
    /// Empties and closes the filter field.
    void clearFilter();
    /// A click on a group's header: expands or collapses it and may select its lead pane.
    void toggleGroup(const PaneGroup &group);

    bool isFilterVisible() const { return m_searchVisible; }
    QLineEdit *filterField() const { return m_field; }
    /// What the list area shows now: "groups", "search", "empty", "withheld" or "connecting".
    QString listState() const { return m_listState; }

    /// Spoken and tooltip text of a pane tab or row: the team, the pane's label and its state.
    static QString accessibleName(const PaneRow &row, const QString &teamTitle, bool awaiting);
    /// The pane's number, or its "window.pane" coordinate when its location has one.
    static QString coordinateText(const PaneRow &row);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    /// The sidebar's chrome: opaque off the wallpaper, glass over it.
    void paintEvent(QPaintEvent *event) override;

private:
    /// What a group's section shows besides which of its panes is selected; a section whose
    /// key is unchanged is kept as it is.
    struct SectionKey
    {
        PaneGroup group;
        bool open = false;
        bool active = false;
        bool collapsedRail = false;
        bool searching = false;
        /// The appearance its rings were drawn for.
        bool dark = false;
        QList<bool> awaiting;
        QList<int> asks;

        bool operator==(const SectionKey &) const = default;
    };
    struct ShownSection
    {
        QString groupId;
        SectionKey key;
        QWidget *widget = nullptr;
    };

    void rebuild();
    SectionKey sectionKey(const PaneGroup &group) const;
    /// Checks the shown pane rows and tabs of the selected pane only.
    void showSelection();
    void refreshHeader();
    QWidget *buildGroupSection(const PaneGroup &group);
    QWidget *buildPaneRow(const PaneRow &row, const PaneGroup &group);
    QWidget *buildRailTab(const PaneRow &row, const PaneGroup &group);
    void buildRailNewTeam(QHBoxLayout *footer);
    /// A group of the compact rail: its pill and, while open, its tabs.
    QWidget *buildRailSection(const PaneGroup &group, bool open, bool active);
    QWidget *buildState();
    bool hasSearchQuery() const;

    Actions m_actions;
    Inputs m_inputs;
    bool m_built = false;
    bool m_searchVisible = false;
    QString m_listState;
    /// Whether each group was last built open, and under a search.
    struct ShownGroup
    {
        bool open = false;
        bool searching = false;
        /// Running while its rows ease in or out.
        QElapsedTimer easing;
    };
    QHash<QString, ShownGroup> m_shownGroups;

    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_showFilter = nullptr;
    QWidget *m_fieldBox = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_clearFilter = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    /// The group sections in the list, in order; empty while a state is shown.
    QList<ShownSection> m_sections;
    QVBoxLayout *m_sectionStack = nullptr;
    GlassButton *m_newTeam = nullptr;
    QToolButton *m_railNewTeam = nullptr;
    /// The rail group whose pill was clicked, and when: its tabs slide in when it opens.
    struct RailReveal
    {
        QString groupId;
        QElapsedTimer started;
    };
    std::optional<RailReveal> m_railReveal;
};

} // namespace VaskelDesktop
