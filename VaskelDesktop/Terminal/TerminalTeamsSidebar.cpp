/*
 * Draws groups of panes from one Inputs value and reports what the user does through the Actions
 * callbacks; selection, expansion and query belong to the owner and come back with the next
 * setInputs. A changed Inputs leads to rebuild, which compares a SectionKey for each group with
 * the sections on show, keeps those that match and builds the rest. Selection is left out of that
 * key, so showSelection sets the checks on kept and new rows alike. The timers in m_shownGroups
 * and m_railReveal outlive the section widgets, which lets a slide begun by a click carry on in
 * the section that replaces the clicked one.
 */
#include "Terminal/TerminalTeamsSidebar.h"
#include "Terminal/TerminalAgentAskDock.h"
#include "Terminal/TerminalGlassStyles.h"

#include "GlassChrome/DesignPreferences.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "MainWindow/SurfaceSymbol.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VisibleProgressIndicator.h"
#include "Terminal/CollapsedGroupHeaderPill.h"
#include "Terminal/CompactPaneRailTabView.h"
#include "Terminal/TerminalSidebarMarks.h"
#include "Terminal/TerminalTeamsSidebarGroups.h"
#include "Terminal/GroupHeaderRow.h"
#include "Terminal/PaneRowLabels.h"
#include "Terminal/PaneRowView.h"
#include "Terminal/SidebarGroupReveal.h"
#include "Crew/AgentStatusRing.h"

#include "GlassChrome/GlassEnvironment.h"
#include "GlassChrome/GlassObservation.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

QString localized(const char *key)
{
    return LanguageManager::localized(key);
}

// The first match wins, so the order is the rule: a waiting question outranks any caption, and a
// caption outranks isRunning. A row captioned "exited" reads as exited even with isRunning true,
// and as needing the user if it is also awaiting. Only a row with none of these captions falls
// through to running or idle.
QString statusWord(const TerminalViewerCore::PaneRow &row, bool awaiting)
{
    if (awaiting || row.statusCaption == u"needs-you"_s)
        return localized("macos.agent.needs_you");
    if (row.statusCaption == u"unavailable"_s)
        return localized("macos.storage.unavailable");
    if (row.statusCaption == u"exited"_s)
        return localized("dispatch.status.exited");
    if (row.statusCaption == u"unknown"_s)
        return localized("macos.agent.status_unknown");
    return row.isRunning ? localized("macos.agent.running") : localized("macos.agent.idle");
}

/// Carried by each pane row: 1 less the stored surface opacity.
double wallpaperTransparency()
{
    return 1 - DesignPreferences::shared().surfaceOpacity();
}

} // namespace

// Each widget that refreshHeader and rebuild touch is made before the closing rebuild call,
// because both use the member pointers without a null check. A widget added to either method has
// to be created above that call too.
TerminalTeamsSidebar::TerminalTeamsSidebar(Actions actions, QWidget *parent)
    : QWidget(parent), m_actions(std::move(actions))
{
    setObjectName(u"terminal-teams-sidebar"_s);
    GlassObservation::follow(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget;
    m_header->setFixedHeight(34);
    auto *header = new QHBoxLayout(m_header);
    header->setContentsMargins(6, 0, 6, 2);
    header->setSpacing(8);
    m_title = new QLabel(localized("macos.sidebar.teams"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(11);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_showFilter = new QToolButton;
    m_showFilter->setObjectName(u"sidebar-show-filter"_s);
    m_showFilter->setAutoRaise(true);
    m_showFilter->setFixedSize(28, 28);
    {
        auto *glyph = new QHBoxLayout(m_showFilter);
        glyph->setContentsMargins(0, 0, 0, 0);
        auto *symbol = new SurfaceSymbol(u"magnifyingglass"_s, 14);
        symbol->setObjectName(u"sidebar-show-filter-symbol"_s);
        glyph->addWidget(symbol, 0, Qt::AlignCenter);
    }
    m_showFilter->setToolTip(localized("macos.sidebar.find_pane") + u" (Ctrl+Shift+F)"_s);
    m_showFilter->setAccessibleName(localized("macos.sidebar.find_pane"));
    connect(m_showFilter, &QToolButton::clicked, this, &TerminalTeamsSidebar::showFilter);
    m_fieldBox = new QWidget;
    auto *fieldRow = new QHBoxLayout(m_fieldBox);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(4);
    m_field = new QLineEdit;
    m_field->setObjectName(u"sidebar-search-field"_s);
    m_field->setPlaceholderText(localized("macos.sidebar.find_pane"));
    m_field->setAccessibleName(localized("macos.sidebar.find_pane"));
    // Routes the field's key presses through eventFilter, where Escape closes the filter.
    m_field->installEventFilter(this);
    // textEdited fires for the user's typing but not for setText or clear, so text written by
    // setInputs is not sent back to the owner as a new search. The typed text is not stored here;
    // it takes effect when the owner returns it in the inputs. An action left unset is skipped,
    // here and at the other callbacks.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_actions.setSearchText)
            m_actions.setSearchText(text);
    });
    m_clearFilter = new QToolButton;
    m_clearFilter->setObjectName(u"sidebar-clear-filter"_s);
    m_clearFilter->setText(u"✕"_s);
    m_clearFilter->setAutoRaise(true);
    m_clearFilter->setToolTip(localized("macos.sidebar.clear_filter"));
    m_clearFilter->setAccessibleName(localized("macos.sidebar.clear_filter"));
    connect(m_clearFilter, &QToolButton::clicked, this, &TerminalTeamsSidebar::clearFilter);
    fieldRow->addWidget(m_field, 1);
    fieldRow->addWidget(m_clearFilter);
    // The title takes the row's free width; in filter mode the field takes it instead.
    header->addWidget(m_title, 1);
    header->addWidget(m_showFilter);
    header->addWidget(m_fieldBox, 1);
    column->addWidget(m_header);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"sidebar-list"_s);
    // Lets the list follow the viewport's width as the sidebar is resized.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hiding the bar does not stop scrolling; the wheel still moves the list.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list lies on the sidebar's own chrome.
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    m_newTeam = new GlassButton(localized("states.newTeam"), GlassButton::Style{});
    m_newTeam->setObjectName(u"sidebar-new-team"_s);
    m_newTeam->setAccessibleName(localized("states.newTeam"));
    connect(m_newTeam, &GlassButton::clicked, this, [this] {
        if (m_actions.newTeam)
            m_actions.newTeam();
    });
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(6, 6, 6, 8);
    footer->addWidget(m_newTeam);
    // Both new-team buttons share this footer row; rebuild shows the wide one in the full sidebar,
    // and refreshHeader shows the plus in the rail.
    buildRailNewTeam(footer);
    column->addLayout(footer);
    // With default inputs there are no groups and the panes are not known, so the sidebar begins
    // in the connecting state.
    rebuild();
}

// Asks the inputs, not the text in the field, so it changes only once the owner has passed the
// query back. Blanks alone do not count: a search text of two spaces leaves the groups closed and
// the title in place.
bool TerminalTeamsSidebar::hasSearchQuery() const
{
    return !m_inputs.searchText.trimmed().isEmpty();
}

void TerminalTeamsSidebar::setInputs(const Inputs &inputs)
{
    // Equal inputs cost one comparison and leave each widget, with any slide under way, untouched.
    if (m_built && inputs == m_inputs)
        return;
    // Stored before the field and the list are updated, since rebuild and its helpers read
    // m_inputs and take no arguments.
    m_inputs = inputs;
    // While the user types, the text that returns here usually equals the field's own. Setting it
    // again would move the caret to the end and drop the undo history, so it is written only when
    // it differs.
    if (m_field->text() != inputs.searchText)
        m_field->setText(inputs.searchText);
    rebuild();
}

void TerminalTeamsSidebar::showFilter()
{
    // The rail hides the whole header, so there is no field to focus; m_searchVisible stays as it
    // was.
    if (m_inputs.collapsedRail)
        return;
    m_searchVisible = true;
    // Runs before setFocus so that the field's box is already shown when it takes the focus.
    refreshHeader();
    m_field->setFocus(Qt::ShortcutFocusReason);
}

// Serves both the clear button and Escape. Clearing the field emits no textEdited, so the owner
// has to be told of the empty query explicitly. The closing refreshHeader brings the title back
// only if m_inputs.searchText is blank by then; otherwise the field stays until setInputs delivers
// the empty text.
void TerminalTeamsSidebar::clearFilter()
{
    m_searchVisible = false;
    m_field->clear();
    m_field->clearFocus();
    if (m_actions.setSearchText)
        m_actions.setSearchText(QString());
    refreshHeader();
}

void TerminalTeamsSidebar::toggleGroup(const PaneGroup &group)
{
    // While filtering, the clicked group holds only the matching rows, so its unfiltered
    // counterpart is looked up for headerActivation to judge. If no id matches, the group passed
    // in is used.
    const PaneGroup *whole = &group;
    for (const PaneGroup &candidate : m_inputs.unfilteredGroups)
        if (candidate.id == group.id)
            whole = &candidate;
    // Worked out before either callback runs. The first callback may lead straight to setInputs,
    // which replaces the list that whole can point into, so nothing below reads whole again.
    const TerminalTeamsSidebarGroups::HeaderActivation activation =
        TerminalTeamsSidebarGroups::headerActivation(*whole, m_inputs.expandedGroupId,
                                                     m_inputs.selectedPaneId);
    // Passes on whatever the activation holds, including no value, which leaves no group expanded.
    // The expansion is reported before the selection.
    if (m_actions.setExpandedGroup)
        m_actions.setExpandedGroup(activation.expandedGroupId);
    if (activation.paneToSelect && m_actions.selectPane)
        m_actions.selectPane(*activation.paneToSelect);
}

bool TerminalTeamsSidebar::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true consumes the Escape, so neither the line edit nor a parent acts on it as
    // well. Other keys take the normal path.
    if (watched == m_field && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        clearFilter();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalTeamsSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintRailChrome(painter, rect(), this);
}

void TerminalTeamsSidebar::buildRailNewTeam(QHBoxLayout *footer)
{
    // The rail's new-team button: the plus alone, the full width, in the accent.
    m_railNewTeam = new QToolButton;
    m_railNewTeam->setObjectName(u"sidebar-rail-new-team"_s);
    m_railNewTeam->setAutoRaise(true);
    m_railNewTeam->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_railNewTeam->setMinimumHeight(34);
    m_railNewTeam->setToolTip(localized("states.newTeam"));
    m_railNewTeam->setAccessibleName(localized("states.newTeam"));
    auto *glyph = new QHBoxLayout(m_railNewTeam);
    glyph->setContentsMargins(0, 0, 0, 0);
    auto *plus = new SurfaceSymbol(u"plus"_s, 11);
    plus->setObjectName(u"sidebar-rail-new-team-symbol"_s);
    plus->setTint(BrivaneUI::DesignTokens::Palette::accent.resolved(GlassObservation::isDark(this)));
    // Lets presses on the plus reach the button beneath it.
    plus->setAttribute(Qt::WA_TransparentForMouseEvents);
    glyph->addWidget(plus, 0, Qt::AlignCenter);
    connect(m_railNewTeam, &QToolButton::clicked, this, [this] {
        if (m_actions.newTeam)
            m_actions.newTeam();
    });
    // Hidden until refreshHeader finds the inputs asking for the rail.
    m_railNewTeam->setVisible(false);
    footer->addWidget(m_railNewTeam);
}

void TerminalTeamsSidebar::refreshHeader()
{
    // The rail's footer follows the presentation as the header does.
    m_railNewTeam->setVisible(m_inputs.collapsedRail);
    // Either reason is enough: the user opened the field, or the inputs carry a query. A query set
    // by the owner therefore brings up the field without showFilter, and an opened but empty field
    // stays open.
    const bool filter = m_searchVisible || hasSearchQuery();
    // In the rail this hides title and field together, whatever their own visibility, which is
    // still kept current for the return to the full sidebar.
    m_header->setVisible(!m_inputs.collapsedRail);
    m_title->setVisible(!filter);
    m_showFilter->setVisible(!filter);
    m_fieldBox->setVisible(filter);
}

QString TerminalTeamsSidebar::coordinateText(const PaneRow &row)
{
    return PaneRowLabels::paneCoordinateChipText(row);
}

// Joins the parts that exist, in a fixed order, and leaves out a blank team or model. A team "
// Core ", label "fix", no full label, no model and id "p7" give "Core · fix", then the status
// word, then "p7". The status goes through statusWord, so a waiting question is what gets spoken.
QString TerminalTeamsSidebar::accessibleName(const PaneRow &row, const QString &teamTitle,
                                             bool awaiting)
{
    QStringList parts;
    if (!teamTitle.trimmed().isEmpty())
        parts << teamTitle.trimmed();
    parts << (row.fullLabel.isEmpty() ? row.label : row.fullLabel);
    if (row.modelLabel && !row.modelLabel->isEmpty())
        parts << *row.modelLabel;
    parts << statusWord(row, awaiting);
    parts << row.id;
    return parts.join(u" · "_s);
}

// Gathers what the row shows from the pane and from the per-pane sets in m_inputs. A pane without
// an entry in askCounts counts as 0, and with no selected pane the comparison is false for each
// row. The view has no parent yet; the layout it is added to gives it one.
QWidget *TerminalTeamsSidebar::buildPaneRow(const PaneRow &row, const PaneGroup &group)
{
    PaneRowView::Inputs inputs;
    inputs.row = row;
    inputs.isSelected = m_inputs.selectedPaneId == row.id;
    inputs.isAwaiting = m_inputs.awaitingPaneIds.contains(row.id);
    inputs.pendingAskCount = m_inputs.askCounts.value(row.id);
    inputs.projectTitle = group.title;
    auto *view = new PaneRowView(inputs, 8, wallpaperTransparency());
    // The id is copied, because row refers to list data that the next inputs may replace while
    // this view is kept.
    connect(view, &QAbstractButton::clicked, this, [this, id = row.id] {
        if (m_actions.selectPane)
            m_actions.selectPane(id);
    });
    return view;
}

// The rail's counterpart of buildPaneRow: the same sources for selection, waiting and questions,
// shown in a compact tab. Its click handler also holds its own copy of the id.
QWidget *TerminalTeamsSidebar::buildRailTab(const PaneRow &row, const PaneGroup &group)
{
    CompactPaneRailTabView::Inputs inputs;
    inputs.row = row;
    inputs.teamTitle = group.title;
    inputs.isSelected = m_inputs.selectedPaneId == row.id;
    inputs.isAwaiting = m_inputs.awaitingPaneIds.contains(row.id);
    inputs.pendingAskCount = m_inputs.askCounts.value(row.id);
    auto *tab = new CompactPaneRailTabView(inputs);
    connect(tab, &QAbstractButton::clicked, this, [this, id = row.id] {
        if (m_actions.selectPane)
            m_actions.selectPane(id);
    });
    return tab;
}

QWidget *TerminalTeamsSidebar::buildRailSection(const PaneGroup &group, bool open, bool active)
{
    auto *section = new QWidget;
    section->setObjectName(u"sidebar-group-"_s + group.id);
    auto *stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);
    auto *pill = new CollapsedGroupHeaderPill({group.title, int(group.rows.size()),
                                               int(group.runningCount), group.isStale, active, !open});
    pill->setObjectName(u"group-header-"_s + group.id);
    pill->ring()->setObjectName(u"group-status-ring-"_s + group.id);
    // The reveal is recorded before toggleGroup, since that call may cause a rebuild at once, and
    // the section built there looks for it. A click on another pill overwrites it, so one group at
    // a time can slide in. The group is captured by value so that the pill does not depend on the
    // inputs it was built from.
    connect(pill, &QAbstractButton::clicked, this, [this, group] {
        m_railReveal = {group.id, {}};
        m_railReveal->started.start();
        toggleGroup(group);
    });
    stack->addWidget(pill);
    // A closed group is its pill alone, and a reveal recorded by the closing click is left unread.
    if (!open)
        return section;
    auto *tabs = new SidebarGroupReveal;
    tabs->setObjectName(u"rail-group-tabs-"_s + group.id);
    auto *column = new QVBoxLayout(tabs->content());
    column->setContentsMargins(6, 0, 0, 0);
    column->setSpacing(5);
    for (const PaneRow &row : group.rows)
        column->addWidget(buildRailTab(row, group));
    stack->addWidget(tabs);
    // A group opened by its pill slides its tabs in, and keeps sliding through the rebuilds
    // its click causes (the selection it makes, say).
    if (m_railReveal && m_railReveal->groupId == group.id) {
        // Time since the click, not since this build. If a second rebuild comes 60 ms after the
        // click and the slide lasts longer than that, the new tabs are eased from 60 ms instead of
        // starting over.
        const qint64 elapsed = m_railReveal->started.elapsed();
        // The new section is not in the sidebar yet, so the sidebar's motion setting decides.
        const bool still = GlassEnvironment::flag(this, GlassEnvironment::Key::reduceMotion) ||
                           GlassEnvironment::flag(this, GlassEnvironment::Key::staticRender);
        // Once the time is up, or if motion is off, the tabs appear at rest and the reveal is
        // dropped, so later rebuilds do not look at it again.
        if (elapsed < SidebarGroupReveal::kDurationMs && !still)
            tabs->ease(true, int(elapsed));
        else
            m_railReveal.reset();
    }
    return section;
}

QWidget *TerminalTeamsSidebar::buildGroupSection(const PaneGroup &group)
{
    // A query opens each group so that its matches can be seen, whatever is expanded. sectionKey
    // repeats this rule, and the two have to agree or a section could be kept in the wrong state.
    const bool open = hasSearchQuery() || m_inputs.expandedGroupId == group.id;
    const bool active = m_inputs.activeGroupId == group.id;
    if (m_inputs.collapsedRail)
        return buildRailSection(group, open, active);
    auto *section = new QWidget;
    section->setObjectName(u"sidebar-group-"_s + group.id);
    auto *stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(5);

    // The header's badge is the sum over the group's rows: counts of 2, 0 and 1 give 3. A pane
    // with no entry adds 0.
    int asks = 0;
    for (const PaneRow &row : group.rows)
        asks += m_inputs.askCounts.value(row.id);
    GroupHeaderRow::State state;
    state.id = group.id;
    state.title = group.title;
    state.count = int(group.rows.size());
    state.runningCount = int(group.runningCount);
    state.pendingAskCount = asks;
    state.isStale = group.isStale;
    state.isActive = active;
    state.isCollapsed = !open;
    // The handler owns a copy of the group, so a section kept through many input changes can still
    // be clicked.
    stack->addWidget(new GroupHeaderRow(state, [this, group] { toggleGroup(group); }));

    // A click on a header eases the rows in or out; a search opens groups at once.
    const bool searching = hasSearchQuery();
    // Must be read before the subscript below, which inserts an entry for a new id. Without it, a
    // group seen for the first time would look like one that had just changed from closed to open,
    // and would slide in.
    const bool known = m_shownGroups.contains(group.id);
    ShownGroup &shown = m_shownGroups[group.id];
    // A slide starts only if the open state changed while the search state did not, with the
    // sidebar on view and motion allowed. Typing the first letter of a query changes both, so the
    // groups open without a slide; such a change also stops a timer still running from an earlier
    // click.
    if (known && shown.open != open && shown.searching == searching && isVisible() &&
        !GlassEnvironment::flag(this, GlassEnvironment::Key::reduceMotion))
        shown.easing.start();
    else if (known && shown.open != open)
        shown.easing.invalidate();
    // Recorded after the comparison above, ready for the next time this group is built.
    shown.open = open;
    shown.searching = searching;
    // The timer may have been started just now or by an earlier build, so a section rebuilt in
    // mid-slide takes over at the time already spent. -1 stands for no slide.
    const qint64 eased = shown.easing.isValid() ? shown.easing.elapsed() : -1;
    const bool toggled = eased >= 0 && eased < SidebarGroupReveal::kDurationMs;
    if (!toggled)
        shown.easing.invalidate();
    // A group that is closing still gets its rows while the slide lasts, otherwise there would be
    // nothing to ease out. A closed group at rest gets only its header.
    if (open || toggled) {
        auto *rowsBox = new SidebarGroupReveal;
        rowsBox->setObjectName(u"sidebar-group-rows-"_s + group.id);
        auto *rowStack = new QVBoxLayout(rowsBox->content());
        rowStack->setContentsMargins(0, 0, 0, 0);
        rowStack->setSpacing(5);
        for (const PaneRow &row : group.rows) {
            auto *indent = new QHBoxLayout;
            indent->setContentsMargins(8, 0, 0, 0);
            indent->addWidget(buildPaneRow(row, group));
            rowStack->addLayout(indent);
        }
        // The add button appears only when the group yields a target. The handler copies the
        // target, which lives no longer than this block.
        if (const std::optional<QString> target = TerminalTeamsSidebarGroups::addAgentTarget(group)) {
            auto *add = new QToolButton;
            add->setObjectName(u"sidebar-add-agent-"_s + *target);
            add->setText(u"+ "_s + localized("macos.sidebar.add_agent"));
            add->setAutoRaise(true);
            add->setAccessibleName(localized("macos.sidebar.add_agent"));
            connect(add, &QToolButton::clicked, this, [this, target = *target] {
                if (m_actions.addAgent)
                    m_actions.addAgent(target);
            });
            auto *indent = new QHBoxLayout;
            indent->setContentsMargins(8, 0, 0, 0);
            indent->addWidget(add);
            indent->addStretch(1);
            rowStack->addLayout(indent);
        }
        stack->addWidget(rowsBox);
        // The direction follows the new state: open eases the rows in, closed eases them out.
        if (toggled)
            rowsBox->ease(open, int(eased));
    }
    return section;
}

// Called when there are no groups to list, and picks the reason in order of precedence: a query
// without matches, then a withheld roster, then a known but empty one, then still connecting. The
// choice is also recorded in m_listState. A query comes first even before the panes are known.
QWidget *TerminalTeamsSidebar::buildState()
{
    if (hasSearchQuery()) {
        m_listState = u"search"_s;
        SurfaceEmptyState::Content content;
        content.icon = u"magnifyingglass"_s;
        content.title = LanguageManager::localized("states.search.empty").arg(m_inputs.searchText);
        auto *state = new SurfaceEmptyState(content);
        state->setObjectName(u"sidebar-search-state"_s);
        return state;
    }
    auto *box = new QWidget;
    auto *stack = new QVBoxLayout(box);
    stack->setContentsMargins(8, 24, 8, 0);
    stack->setSpacing(10);

    auto *title = new QLabel;
    auto *subtitle = new QLabel;
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    title->setAlignment(Qt::AlignCenter);
    QFont small = subtitle->font();
    small.setPointSizeF(10);
    subtitle->setFont(small);
    stack->addStretch(0);
    // Withholding matters only while the panes are unknown. Once they are known, the next branch
    // applies even if rosterWithheld is set, and offers the create button.
    if (!m_inputs.panesAreKnown && m_inputs.rosterWithheld) {
        // The empty state's tile and title, still; nothing to create from here.
        m_listState = u"withheld"_s;
        box->setObjectName(u"sidebar-withheld-state"_s);
        auto *tile = new SurfaceSymbol(u"person.2.slash"_s, 20);
        tile->setFixedSize(48, 48);
        stack->addWidget(tile, 0, Qt::AlignHCenter);
        title->setText(localized("macos.terminal_viewer_window.no_sessions_yet"));
        stack->addWidget(title);
        // Not added to the layout in this branch, so it has no parent that would delete it.
        delete subtitle;
    } else if (m_inputs.panesAreKnown) {
        m_listState = u"empty"_s;
        box->setObjectName(u"sidebar-empty-state"_s);
        auto *tile = new SurfaceSymbol(u"person.2.slash"_s, 20);
        tile->setFixedSize(48, 48);
        stack->addWidget(tile, 0, Qt::AlignHCenter);
        title->setText(localized("macos.terminal_viewer_window.no_sessions_yet"));
        subtitle->setText(
            localized("macos.terminal_viewer_window.create_your_first_agent_team_to_get_started"));
        stack->addWidget(title);
        stack->addWidget(subtitle);
        auto *create = new GlassButton(
            localized("macos.terminal_viewer_window.create_an_agent_team"),
            compactGlassStyle(GlassButton::Kind::prominent));
        create->setObjectName(u"sidebar-create-team"_s);
        connect(create, &GlassButton::clicked, this, [this] {
            if (m_actions.newTeam)
                m_actions.newTeam();
        });
        stack->addWidget(create, 0, Qt::AlignHCenter);
    } else {
        m_listState = u"connecting"_s;
        box->setObjectName(u"sidebar-connecting-state"_s);
        auto *spinner = new VisibleProgressIndicator(u"SidebarConnectingStateView"_s, true);
        spinner->setFixedSize(48, 48);
        stack->addWidget(spinner, 0, Qt::AlignHCenter);
        title->setText(localized("macos.terminal_viewer_window.connecting"));
        subtitle->setText(localized("macos.terminal_viewer_window.reaching_the_vaskel_daemon"));
        stack->addWidget(title);
        stack->addWidget(subtitle);
    }
    return box;
}

// Covers the inputs a section draws apart from the selection. A further field of m_inputs used in
// building a section needs a place here, or kept sections would go on showing the old value.
TerminalTeamsSidebar::SectionKey TerminalTeamsSidebar::sectionKey(const PaneGroup &group) const
{
    SectionKey key;
    key.group = group;
    key.searching = hasSearchQuery();
    key.open = key.searching || m_inputs.expandedGroupId == group.id;
    key.active = m_inputs.activeGroupId == group.id;
    key.collapsedRail = m_inputs.collapsedRail;
    key.dark = GlassObservation::isDark(this);
    // Takes each row's own values in row order instead of the whole sets, so news about other
    // groups leaves the key equal. With rows a and b and counts of 2 for b and 5 for z, asks is 0,
    // 2, and stays so when z rises to 6.
    for (const PaneRow &row : group.rows) {
        key.awaiting << m_inputs.awaitingPaneIds.contains(row.id);
        key.asks << m_inputs.askCounts.value(row.id);
    }
    return key;
}

// Updates rows in place, without building any. setChecked does not emit clicked, so this cannot
// set off another selectPane.
void TerminalTeamsSidebar::showSelection()
{
    for (const ShownSection &section : std::as_const(m_sections)) {
        // A closed section has no rows, or only rows on their way out.
        if (!section.key.open)
            continue;
        for (const PaneRow &row : section.key.group.rows) {
            // Rows are found by object name, with a prefix for each presentation and the pane's
            // id, so the names the views carry must match these.
            const QString name = (section.key.collapsedRail ? u"pane-compact-rail-tab-"_s
                                                            : u"pane-row-"_s) +
                                 row.id;
            const bool selected = m_inputs.selectedPaneId == row.id;
            if (auto *tab = section.widget->findChild<CompactPaneRailTabView *>(name)) {
                // The view's current inputs are copied and one flag changed, which keeps its
                // waiting state and question count.
                CompactPaneRailTabView::Inputs inputs = tab->inputs();
                inputs.isSelected = selected;
                tab->setInputs(inputs);
                // Set apart from the inputs because a click toggles the button's own check, even
                // on the pane that is already selected.
                tab->setChecked(selected);
            } else if (auto *view = section.widget->findChild<PaneRowView *>(name)) {
                PaneRowView::Inputs inputs = view->inputs();
                inputs.isSelected = selected;
                view->setInputs(inputs);
                view->setChecked(selected);
            } else if (auto *button = section.widget->findChild<QAbstractButton *>(name)) {
                button->setChecked(selected);
            }
        }
    }
}

// Brings the list in line with m_inputs. Without groups the whole content is replaced by a state;
// with groups the list widget stays and only sections whose key changed are exchanged.
void TerminalTeamsSidebar::rebuild()
{
    m_built = true;
    refreshHeader();
    m_newTeam->setVisible(!m_inputs.collapsedRail);
    if (m_inputs.groups.isEmpty()) {
        auto *list = new QWidget;
        list->setObjectName(u"sidebar-list-content"_s);
        auto *stack = new QVBoxLayout(list);
        stack->setContentsMargins(6, 10, 6, 6);
        stack->setSpacing(5);
        stack->addWidget(buildState());
        stack->addStretch(1);
        // Has to be emptied before setWidget, which deletes the former list together with its
        // sections; the pointers held here would dangle.
        m_sections.clear();
        // Null tells the next rebuild with groups that it must make a new list.
        m_sectionStack = nullptr;
        m_scroll->setWidget(list);
        // Follows setWidget on purpose, since that call turns the background fill on.
        list->setAutoFillBackground(false);
        m_list = list;
        return;
    }
    m_listState = u"groups"_s;
    if (!m_sectionStack) {
        auto *list = new QWidget;
        list->setObjectName(u"sidebar-list-content"_s);
        m_sectionStack = new QVBoxLayout(list);
        m_sectionStack->setContentsMargins(6, 10, 6, 6);
        m_sectionStack->setSpacing(5);
        m_scroll->setWidget(list);
        list->setAutoFillBackground(false);
        m_list = list;
    }
    // Sections whose groups show the same as before are kept, so a new selection or a count
    // elsewhere leaves their rows alone; the others are built anew.
    QList<ShownSection> old = std::move(m_sections);
    // A moved-from list has no promised content, so it is cleared before being refilled.
    m_sections.clear();
    QList<QWidget *> built;
    for (const PaneGroup &group : std::as_const(m_inputs.groups)) {
        SectionKey key = sectionKey(group);
        // Both id and key must match. If B alone of A, B and C gets a new question, A and C are
        // kept, B is built again, and its former section stays in old to be deleted.
        const auto kept = std::find_if(old.begin(), old.end(), [&](const ShownSection &shown) {
            return shown.groupId == group.id && shown.key == key;
        });
        if (kept != old.end()) {
            // The entry is moved over and then removed from old, so what remains there afterwards
            // is exactly what is no longer shown.
            m_sections << std::move(*kept);
            old.erase(kept);
            continue;
        }
        QWidget *section = buildGroupSection(group);
        // New sections are noted because they still have to be shown and have their click handlers
        // connected below; kept ones went through that when they were built.
        built << section;
        m_sections << ShownSection{group.id, std::move(key), section};
    }
    for (const ShownSection &gone : std::as_const(old))
        delete gone.widget;
    // The extra 1 is the stretch at the end: three sections in place make a count of 4. Deleted
    // sections have already left the layout and new ones are not in it yet, so any new section
    // makes the count fall short.
    bool inOrder = m_sectionStack->count() == m_sections.size() + 1;
    for (int i = 0; inOrder && i < m_sections.size(); ++i)
        inOrder = m_sectionStack->itemAt(i)->widget() == m_sections.at(i).widget;
    // Runs for new or reordered sections. Deleting a layout item does not delete its widget, so
    // kept sections are merely placed again.
    if (!inOrder) {
        while (QLayoutItem *item = m_sectionStack->takeAt(0))
            delete item;
        for (const ShownSection &section : std::as_const(m_sections))
            m_sectionStack->addWidget(section.widget);
        // Holds the sections at the top when they do not fill the height.
        m_sectionStack->addStretch(1);
    }
    // Shown now, not on the layout's later turn, so the list never lacks a group.
    for (QWidget *section : std::as_const(built))
        section->show();
    // A click on a row toggles its check before the selection is known; put it back to what
    // is selected once the click has been handled.
    for (QWidget *section : std::as_const(built))
        for (QAbstractButton *button : section->findChildren<QAbstractButton *>())
            if (button->isCheckable())
                connect(button, &QAbstractButton::clicked, this,
                        &TerminalTeamsSidebar::showSelection, Qt::QueuedConnection);
    // Needed even if nothing was built: a change of selection leaves the keys equal, so kept rows
    // would otherwise still show the former pane as selected.
    showSelection();
}

} // namespace VaskelDesktop

#include "moc_TerminalTeamsSidebar.cpp"
