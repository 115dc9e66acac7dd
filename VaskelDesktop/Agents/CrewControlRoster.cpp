// The Agents page's roster: status of the page, team and group cards, member rows, the
// leftover windows section.
#include "Agents/CrewControlView.h"

#include "Agents/AgentsActionRules.h"
#include "Agents/AgentsMemberRules.h"
#include "Agents/AgentsRowPieces.h"
#include "Agents/AgentsStateViews.h"
#include "Agents/CrewControlRosterInput.h"

#include "Agents/AgentsPageHeader.h"
#include "Agents/CreationEntryPresenter.h"

#include "Crew/AgentStatusRing.h"
#include "Crew/CrewLayoutProbe.h"
#include "Crew/CrewRosterHeader.h"
#include "Crew/CrewRosterPresentation.h"
#include "Crew/CrewWindowRow.h"
#include "GlassChrome/DesktopCardSurface.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassEnvironment.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/SurfaceEmptyState.h"
#include "SharedUI/LanguageManager.h"

#include <BrivaneUI/DesignTokens.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScopeGuard>
#include <QTimeZone>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
namespace Tokens = BrivaneUI::DesignTokens;

namespace VaskelDesktop {

namespace {

using LoadKind = CrewControlManager::LoadState::Kind;
namespace Member = AgentsMemberRules;

// Looks up display text by key. Keys come in two forms here, dotted ids such as
// "macos.crew.recover" and plain English such as "No manager", so an English literal passed to
// this function is a lookup key and changing it changes the lookup.
QString textOf(const char *key)
{
    return LanguageManager::localized(key);
}

// Scales the label's present font instead of setting a fixed size: points is measured against a
// base of 13, so a 13 point font with the default 11 becomes 11, and a 26 point one becomes 22.
// Calling it twice on one label shrinks the text twice.
void styleSecondary(QLabel *label, double points = 11)
{
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * points / 13);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel *secondaryLabel(const QString &text, double points = 11)
{
    auto *label = new QLabel(text);
    styleSecondary(label, points);
    return label;
}

// Picks one color by a fixed precedence. For a team with a summary, a degraded manager wins over
// work in progress, and work wins over attention or an unavailable member. Without a summary, work
// still wins over unavailable. A team with one busy and one unavailable member therefore shows the
// ok color, unless its manager is reported degraded.
QColor statusDotColor(const CrewInfo &crew, bool dark)
{
    const auto any = [&](auto predicate) {
        // The manager's state counts for teams alone; for an agent group the answer rests on its
        // members. A missing state is tested as an empty string, which matches none of the states
        // asked for below.
        if (!crew.isAgentGroup && predicate(crew.managerState.value_or(QString())))
            return true;
        for (const CrewMember &member : crew.members) {
            if (predicate(member.state.value_or(QString())))
                return true;
        }
        return false;
    };
    const bool working =
        any([](const QString &s) { return s == u"working"_s || s == u"busy"_s; });
    const bool unavailable = any([](const QString &s) { return s == u"unavailable"_s; });
    if (crew.isAgentGroup && crew.members.isEmpty())
        return Tokens::Palette::fgSecondary.resolved(dark);
    if (!crew.isAgentGroup && crew.teamSummary) {
        const auto &summary = *crew.teamSummary;
        if (summary.managerHealth && summary.managerHealth->state == u"degraded"_s)
            return Tokens::StatusInk::err.resolved(dark);
        // Either source is enough to show work: with a workingCount of 0 but a member listed as
        // busy, the dot still gets the ok color.
        if (summary.workingCount > 0 || working)
            return Tokens::StatusInk::ok.resolved(dark);
        if (summary.badgeState == u"attention"_s || unavailable)
            return Tokens::StatusInk::err.resolved(dark);
        return Tokens::Palette::fgSecondary.resolved(dark);
    }
    if (working)
        return Tokens::StatusInk::ok.resolved(dark);
    if (unavailable)
        return Tokens::StatusInk::err.resolved(dark);
    return Tokens::Palette::fgSecondary.resolved(dark);
}

/// The status ring or dot of a member's readiness state.
QWidget *statusIndicator(const CrewMember &member, const QString &state, bool dark)
{
    // These three states get a plain dot of size 8, muted for stopped and in the warning color for
    // the other two. Blocked and needs-you also share one tooltip. Other states go on to the ring.
    if (state == u"blocked"_s || state == u"needs-you"_s || state == u"stopped"_s) {
        const bool stopped = state == u"stopped"_s;
        auto *dot = new AgentsSymbolView(u"circle.fill"_s,
                                         stopped ? Tokens::Palette::fgMuted.resolved(dark)
                                                 : Tokens::StatusInk::warn.resolved(dark),
                                         8);
        dot->setToolTip(textOf(stopped ? "macos.agent.stopped" : "macos.agent.needs_you"));
        return dot;
    }
    const bool unavailable = state == u"unavailable"_s;
    // Reasons are handed over only for the unavailable state, so a leftover reason on a member in
    // another state does not reach the presentation. The health alert summary is preferred, with
    // the status reason as its fallback.
    const ManagerStatusPresentation presentation = ManagerStatusPresentation::of(
        state, member.processName,
        unavailable ? (member.healthAlertSummary ? member.healthAlertSummary : member.statusReason)
                    : std::nullopt,
        unavailable ? member.unavailableReason : std::nullopt);
    // A presentation without a ring value is drawn as unknown, so the row gets an indicator for
    // unrecognized states too.
    QWidget *ring = AgentStatusRing::forState(
        presentation.ring.value_or(BrivaneUI::AgentActivityState::unknown), 12, dark);
    ring->setToolTip(presentation.toolTip);
    ring->setAccessibleName(presentation.accessibilityLabel);
    return ring;
}

/// The pair of probes a card or the roster column carries: its width and its frame.
void addProbes(QWidget *carrier, const QString &id, bool widthToo)
{
    auto *frame = new CrewLayoutProbe(CrewLayoutProbe::Kind::headerFrame, id, carrier);
    frame->setObjectName(u"layout-probe-"_s + id);
    if (widthToo)
        new CrewLayoutProbe(CrewLayoutProbe::Kind::rosterWidth, id, carrier);
}

/// Tells when the pointer enters or leaves the watched widget.
class HoverWatch : public QObject
{
public:
    HoverWatch(QObject *parent, std::function<void(bool)> changed)
        : QObject(parent), m_changed(std::move(changed))
    {}

protected:
    // Watches without consuming: returning false lets the widget handle its enter and leave events
    // as usual. The callback receives true for enter and false for leave.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
            m_changed(event->type() == QEvent::Enter);
        return false;
    }

private:
    std::function<void(bool)> m_changed;
};

/// Empties a menu, its submenus included.
void clearMenu(QMenu *menu)
{
    // QMenu::clear() removes actions but leaves submenus alive as children of the menu. Without
    // this line each refill would leave one more hidden Specialization submenu behind. Direct
    // children are enough, since deeper menus are deleted along with their parents.
    qDeleteAll(menu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly));
    menu->clear();
}

QString memberTitle(const CrewMember &member, int index)
{
    return CrewRosterPresentation::memberLabel(member, index);
}

} // namespace


AgentsPageRules::RosterStatus CrewControlView::rosterStatus()
{
    AgentsPageRules::RosterStatus status;
    status.offlineReason = m_offlineReason;
    // Leftover windows count as content but not as teams, so with no crews and one window
    // hasContent and noTeams are both true.
    status.hasContent =
        !m_manager->crews().isEmpty() || !m_manager->residualWindowsForActiveScope().isEmpty();
    status.load = m_manager->loadState().kind;
    status.noTeams = m_manager->crews().isEmpty();
    return status;
}

QWidget *CrewControlView::buildEmptyState()
{
    // The machine decides the wording and the buttons. On the local machine the main action is the
    // starter team and the ordinary form is the second choice. On a remote one there is an
    // explanatory message and a single new team button, which goes through openTeamCreation().
    const bool local = m_machines->target().isLocal();
    SurfaceEmptyState::Content content;
    content.icon = u"tab-team"_s;
    content.title = textOf("states.team.empty.title");
    if (!local)
        content.message = textOf("states.team.empty.message");
    // The creation entries exist only while the creation dialogs are installed.
    if (m_presenter) {
        content.actionTitle = textOf(local ? "starter_team.title" : "states.newTeam");
        content.action = [this] { openTeamCreation(); };
        if (local) {
            content.secondaryTitle = textOf("states.newTeam");
            content.secondaryAction = [this] { openOrdinaryTeamForm(); };
        }
    }
    auto *state = new SurfaceEmptyState(std::move(content));
    state->setObjectName(u"surface-empty-state"_s);
    return state;
}

// True when the load has finished and the crews came from the machine now selected. After a switch
// of machine the manager can still hold the former machine's roster, and an absent roster machine
// counts as not current. Send readiness and the offline notice depend on this answer.
bool CrewControlView::rosterIsCurrent() const
{
    if (m_manager->loadState().kind != LoadKind::Loaded)
        return false;
    return m_manager->rosterMachine() && *m_manager->rosterMachine() == m_machines->target();
}

std::optional<ManagerApproval> CrewControlView::approvalFor(const CrewInfo &crew) const
{
    // Asks less than rosterIsCurrent(): the machines must match, but the load need not be
    // finished, so a pending approval stays on the card during a reload. A mismatch yields
    // nothing, which keeps an approval of one machine off another machine's team.
    if (!m_manager->rosterMachine() || !(*m_manager->rosterMachine() == m_machines->target()))
        return std::nullopt;
    const MachineTarget &target = m_machines->target();
    // For a remote target the daemon id is the target's own id. For the local one it comes from
    // the feed and may be absent, in which case the empty value is passed on.
    const std::optional<qint64> daemonId =
        target.isLocal() ? m_feed->localDaemonId() : std::optional(target.id);
    return ManagerApproval::forManager(m_feed->snapshot(), crew.managerPaneId, daemonId,
                                       m_services.now());
}

// Names the card that opens when the user has made no choice: the first team, or the first group
// if there are no teams. A search text that is more than blanks gives none, so search results are
// not opened by this rule.
std::optional<QString> CrewControlView::automaticCardId(const CrewRosterSections &sections) const
{
    if (!m_state.searchText.trimmed().isEmpty())
        return std::nullopt;
    if (!sections.teams.isEmpty())
        return sections.teams.first().crewId;
    if (!sections.groups.isEmpty())
        return sections.groups.first().crewId;
    return std::nullopt;
}

// Builds the whole roster as a new widget, or returns nullptr when nothing it depends on has
// changed; the caller must then keep the column it has. The order matters: resolve the sections,
// settle which card is open, compare with the last input, set the old menus and rows aside, then
// build. The card, menu and window builders called from here take those set-aside widgets back by
// key.
QWidget *CrewControlView::buildRosterColumn()
{
    CrewRosterProjection::Input input;
    input.crews = m_manager->crews();
    input.windows = m_manager->residualWindowsForActiveScope();
    input.query = m_state.searchText.trimmed();
    // A stand-alone crew with the id "ceo", made just to ask the manager for the title shown under
    // that id. It is not added to the crews of the input.
    CrewInfo ceo;
    ceo.crewId = u"ceo"_s;
    ceo.project = u"ceo"_s;
    input.ceoName = m_manager->displayTitle(ceo);
    const CrewRosterSections sections = m_projection.resolve(input);
    const std::optional<QString> automatic = automaticCardId(sections);
    // Turns the automatic choice into an explicit one. If team A is first and opens, and a later
    // refresh puts team B first, A stays open instead of the open card jumping to B. The flag
    // keeps this from running again once it has happened. It must come before the input below is
    // made, so that the comparison sees the settled state.
    if (!m_automaticPinned && automatic && m_accordion.mode == CrewCardAccordion::Mode::Automatic) {
        m_accordion.mode = CrewCardAccordion::Mode::Open;
        m_accordion.openId = *automatic;
        m_accordion.collapsedSearchResults.remove(*automatic);
        m_automaticPinned = true;
    }

    const bool probesOn =
        GlassEnvironment::flag(this, GlassEnvironment::Key::crewMemberRowProbeEnabled);
    // The snapshot of what the roster is drawn from. A new value that changes the drawing has to
    // be added here, or a change in it alone will not cause a rebuild. The hovered card is left
    // out on purpose of cost: setCardHovered() updates the headers in place.
    auto next = std::make_unique<RosterInput>(RosterInput{
        sections, input.query, m_accordion.mode, m_accordion.openId,
        m_accordion.collapsedSearchResults, m_state.rosterContentWidth, m_feed->snapshot(),
        m_feed->localDaemonId(), m_manager->recoveringCrewId(), m_manager->addingWorkersCrewId(),
        m_manager->removingWindowId(), rosterIsCurrent(), m_manager->crossDeviceNeedsApproval(),
        m_manager->residualWindowsState().kind == LoadKind::Failed,
        m_manager->mutationInFlight(), m_specializationOptions, m_machines->target(),
        m_manager->rosterMachine(), probesOn, m_presenter != nullptr});
    if (m_lastRoster && *m_lastRoster == *next)
        return nullptr;
    // Stored before the cards are built because buildTeamCard() and buildMemberRow() read the
    // probes flag from it.
    m_lastRoster = std::move(next);
    ++m_rosterBuilds;
    // The registries are emptied into the spares, and the builders take an entry back when they
    // meet the same key. Adding a taken widget to a new layout moves it out of the old column, so
    // the old column must not be deleted before this build is done. That is how an open menu
    // survives a refresh.
    m_spareTeamMenus = std::exchange(m_teamMenus, {});
    m_spareMemberMenus = std::exchange(m_memberMenus, {});
    m_spareWindowRows = std::exchange(m_windowRows, {});
    // Headers are not reused; each card built below registers a new one.
    m_cardHeaders.clear();
    // What this build did not take stays in the old column and goes with it.
    const auto dropSpares = qScopeGuard([this] {
        // Runs on leaving the function, by which time the spares hold just the entries nobody
        // claimed: crews that are gone, members of collapsed cards, or everything when a loading
        // or error state is shown. Their postponed menu entries are dropped as well, since those
        // hold copies of a crew and member no longer drawn.
        m_spareTeamMenus.clear();
        for (auto it = m_spareMemberMenus.cbegin(); it != m_spareMemberMenus.cend(); ++it)
            m_pendingMemberEntries.remove(it.key());
        m_spareMemberMenus.clear();
        m_spareWindowRows.clear();
    });

    auto *column = new QWidget;
    column->setObjectName(u"crew-roster-column"_s);
    CrewRosterLayout::install(column, m_rosterLayout);
    if (probesOn)
        addProbes(column, u"container"_s, true);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(6);
    if (m_manager->crossDeviceNeedsApproval()) {
        auto *hint = secondaryLabel(textOf("macos.crew.cross_device_approval_needed"));
        hint->setObjectName(u"cross-device-approval-hint"_s);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    // Judged on the unfiltered lists, so a search without hits does not look like an empty roster.
    // The loading and error states below need this to be false: with cards already there, a reload
    // or a failed load leaves them on screen.
    const bool hasContent = !input.crews.isEmpty() || !input.windows.isEmpty();
    const LoadKind load = m_manager->loadState().kind;
    if (!hasContent && (load == LoadKind::Idle || load == LoadKind::Loading)) {
        auto *row = secondaryLabel(textOf("macos.crew_control_view.loading_roster"), 12);
        row->setObjectName(u"crew-roster-loading"_s);
        row->setAlignment(Qt::AlignCenter);
        row->setContentsMargins(0, 24, 0, 24);
        layout->addWidget(row);
    } else if (!hasContent && load == LoadKind::Failed) {
        SurfaceEmptyState::Content content;
        content.icon = u"exclamationmark.triangle"_s;
        content.title = textOf("states.team.error.title");
        content.message = textOf("states.network.message");
        content.actionTitle = textOf("board.page.retry");
        content.action = [this] { refreshRoster(); };
        auto *state = new SurfaceEmptyState(std::move(content));
        state->setObjectName(u"surface-load-state"_s);
        layout->addWidget(state);
    } else if (!input.query.isEmpty() && sections.teams.isEmpty() && sections.groups.isEmpty() &&
               sections.windows.isEmpty()) {
        SurfaceEmptyState::Content content;
        content.icon = u"magnifyingglass"_s;
        // Shows the search text as typed, although the filtering used the trimmed form.
        content.title = textOf("states.search.empty").arg(m_state.searchText);
        auto *state = new SurfaceEmptyState(std::move(content));
        state->setObjectName(u"crew-search-empty"_s);
        layout->addWidget(state);
    } else {
        // Also reached with no content and no search after a finished load; the lists are then
        // empty and the column holds little more than its stretch.
        const bool searching = !input.query.isEmpty();
        for (const CrewInfo &crew : sections.teams)
            layout->addWidget(
                buildTeamCard(crew, m_accordion.isOpen(crew.crewId, automatic, searching), false));
        for (const CrewInfo &crew : sections.groups)
            layout->addWidget(
                buildTeamCard(crew, m_accordion.isOpen(crew.crewId, automatic, searching), true));
        if (QWidget *windows = buildWindowsSection(sections.windows))
            layout->addWidget(windows);
    }
    layout->addStretch();
    return column;
}

// Works out the automatic card again, because in automatic mode the accordion has not recorded
// which card is open and needs to be told. The changed accordion then differs from the stored
// roster input, which is what lets the scheduled render rebuild the column.
void CrewControlView::toggleCard(const QString &crewId)
{
    CrewRosterProjection::Input input;
    input.crews = m_manager->crews();
    input.windows = m_manager->residualWindowsForActiveScope();
    input.query = m_state.searchText.trimmed();
    const std::optional<QString> automatic = automaticCardId(m_projection.resolve(input));
    m_accordion.toggle(crewId, automatic, !input.query.isEmpty());
    scheduleRender();
}

void CrewControlView::setCardHovered(const QString &crewId, bool entered)
{
    // A leave event clears the hover only if it comes from the card still recorded. When the
    // pointer goes from A to B and B's enter is handled first, A's late leave finds B recorded and
    // changes nothing.
    if (entered)
        m_state.hoveredCrewId = crewId;
    else if (m_state.hoveredCrewId == crewId)
        m_state.hoveredCrewId.reset();
    // Repaints the highlight on the existing headers without a rebuild, which would be costly for
    // each pointer move between cards. An entry may be null, hence the check.
    for (auto it = m_cardHeaders.cbegin(); it != m_cardHeaders.cend(); ++it) {
        if (it.value())
            it.value()->setHighlighted(m_state.hoveredCrewId == it.key());
    }
}

// Assembles a card from a header, optional presenter extras and, if expanded, a body. Member rows
// are created only for an expanded card, so collapsing one also gives up its member menus. The
// crew reference need not outlive the build, which is why the click handlers capture copies.
QWidget *CrewControlView::buildTeamCard(const CrewInfo &crew, bool expanded, bool isGroup)
{
    const bool dark = agentsIsDark(this);
    const int widthClass = AgentsPageRules::rosterWidthClass(m_state.rosterContentWidth);
    const QString title = m_manager->displayTitle(crew);
    // The room inside the card: 72 less than the roster width, not below 0, or 600 while the width
    // is not a finite number.
    const double available = std::max(
        std::isfinite(m_state.rosterContentWidth) ? m_state.rosterContentWidth - 72 : 600.0, 0.0);
    // The name takes what its title needs plus 4, up to 32 percent of the room and at least 48.
    // With a roster width of 1072 the room is 1000 and the cap 320: a title needing 150 gets 154,
    // one needing 400 gets 320, one needing 20 gets 48.
    const double nameWidth = std::max(
        std::min(std::max(0.32 * available, 48.0),
                 CrewWindowRowPresentation::nameWidth(title) + 4),
        48.0);
    int specialized = 0;
    for (const auto &[name, count] : crew.workerKindCounts())
        specialized += count;
    // A count of specialized workers takes the place of the type name, so "Team" or "No manager"
    // is shown only when that count is 0.
    const QString typeLabel =
        specialized > 0 ? textOf("macos.agents.specialized_count").arg(specialized)
                        : textOf(crew.isAgentGroup ? "No manager" : "Team");

    auto *content = new QWidget;
    auto *contentLayout = new QHBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(8);
    auto *identity = new CrewRosterIdentity(
        crew.crewId, title, nameWidth, expanded ? u"chevron.down"_s : u"chevron.right"_s,
        statusDotColor(crew, dark), typeLabel, std::nullopt, std::nullopt);
    contentLayout->addWidget(identity);
    // Lower width classes are the roomier ones, as the column widths in buildMemberRow() show. The
    // kind badge is given up from class 2 on, and the ratio further down already from class 1.
    if (widthClass <= 1 && !crew.managerPaneId.isEmpty() && crew.managerKind) {
        auto *badge = new AgentsStatusChip(*crew.managerKind, AgentsStatusChip::Tone::info);
        badge->setObjectName(u"manager-kind-"_s + crew.crewId);
        contentLayout->addWidget(badge);
    }
    contentLayout->addStretch();
    if (widthClass == 0 && !isGroup) {
        const Member::FooterCounts counts = Member::teamFooterCounts(crew);
        // A team counting no members gets no ratio, which avoids a bare 0/0. With 5 counted, 2
        // working and 1 alert, the header shows "2/5" and a chip with 1, in the error tone if some
        // member is unavailable and in the warning tone otherwise.
        if (counts.total >= 1) {
            auto *ratio = secondaryLabel(u"%1/%2"_s.arg(counts.working).arg(counts.total));
            ratio->setObjectName(u"team-footer-ratio"_s);
            ratio->setToolTip(textOf("Working members (activity, not send readiness)"));
            contentLayout->addWidget(ratio);
            if (counts.alerts >= 1) {
                auto *alerts = new AgentsStatusChip(QString::number(counts.alerts),
                                                    counts.hasUnavailable
                                                        ? AgentsStatusChip::Tone::error
                                                        : AgentsStatusChip::Tone::warn);
                alerts->setObjectName(u"team-footer-alerts"_s);
                contentLayout->addWidget(alerts);
            }
        }
    }

    const QString state = textOf(expanded ? "macos.crew.expanded" : "macos.crew.collapsed");
    // The three values go in through one arg() call, which replaces the markers in a single pass.
    // Chained calls would also replace a marker such as %2 that happened to stand in the team's
    // own title.
    QString label = textOf("macos.crew.accessibility_summary")
                        .arg(title, state, QString::number(crew.members.size()));
    if (!isGroup)
        label += u", "_s + CrewRosterPresentation::compositionSummary(crew);
    const QString crewId = crew.crewId;
    auto *header = new CrewRosterHeader(
        label, textOf(expanded ? "macos.crew.toggle_collapse" : "macos.crew.toggle_expand"), true,
        [this, crewId] { toggleCard(crewId); }, content, buildHeaderActions(crew));
    header->rowButton()->setObjectName(u"crew-card-header-"_s + crew.crewId);
    header->setObjectName(u"crew-card-heading-"_s + crew.crewId);
    // The header is new, so the highlight has to be restored here; no enter event is certain to
    // come for a pointer that is already resting on the card.
    header->setHighlighted(m_state.hoveredCrewId == crew.crewId);
    m_cardHeaders.insert(crew.crewId, header);

    auto *card = new DesktopCardSurface;
    // The watch is a child of the card and is deleted with it. It captures the crew id by value,
    // so it does not depend on the crew passed in.
    card->installEventFilter(
        new HoverWatch(card, [this, crewId](bool entered) { setCardHovered(crewId, entered); }));
    card->setTeamGlass(true);
    card->setObjectName(u"crew-card-"_s + crew.crewId);
    card->setProperty("expanded", expanded);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(header);
    if (!isGroup && m_presenter) {
        if (QWidget *extras = m_presenter->teamCardExtras(*this, crew.crewId))
            cardLayout->addWidget(extras);
    }
    if (m_lastRoster && m_lastRoster->probes)
        addProbes(card, u"row-"_s + crew.crewId, true);
    if (expanded) {
        auto *body = new DesktopCardSurface;
        body->setShadow(false);
        auto *bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(12, 8, 12, 8);
        bodyLayout->setSpacing(0);
        if (isGroup) {
            for (qsizetype i = 0; i < crew.members.size(); ++i)
                bodyLayout->addWidget(buildMemberRow(crew, crew.members.at(i), int(i), false));
            bodyLayout->addWidget(addAgentsRow(crew));
            // The time is in milliseconds, and a value below this bound gets no line. That drops a
            // 0 and also a time given in seconds: 1700000000 is far below the bound, and would
            // otherwise be shown as a day in January 1970.
            if (crew.createdAt && *crew.createdAt >= 946684800000.0) {
                const QDateTime created =
                    QDateTime::fromMSecsSinceEpoch(qint64(*crew.createdAt), Qt::UTC)
                        .toLocalTime();
                auto *line = secondaryLabel(
                    textOf("macos.board.created_at")
                        .arg(QLocale().toString(created, QLocale::ShortFormat)),
                    9);
                line->setObjectName(u"group-created-"_s + crew.crewId);
                bodyLayout->addWidget(line);
            }
        } else {
            bodyLayout->addWidget(buildTeamBody(crew));
        }
        cardLayout->addWidget(body);
    }
    return card;
}

// Lays out the right side of a card header: the approval chip, the recovery button and the action
// menu, the first two only when they apply. The recovery state is worked out once and shared by
// the button and the menu entries, so both describe the same situation.
QWidget *CrewControlView::buildHeaderActions(const CrewInfo &crew)
{
    auto *actions = new QWidget;
    auto *layout = new QHBoxLayout(actions);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!crew.isAgentGroup && !crew.isLooseWindow) {
        if (const std::optional<ManagerApproval> approval = approvalFor(crew)) {
            auto *chip = new GlassButton(textOf("macos.crew.manager_needs_approval"),
                                         agentsButtonStyle(GlassButton::Kind::outline, true));
            chip->setObjectName(u"manager-approval-"_s + approval->paneId);
            // The click opens the approval that was shown when the chip was built, not one looked
            // up again at the time of the click.
            const ManagerApproval copy = *approval;
            connect(chip, &QAbstractButton::clicked, this,
                    [this, copy] { openManagerApproval(copy); });
            layout->addWidget(chip);
        }
    }
    const Member::ManagerRecoveryState recovery =
        Member::managerRecoveryState(crew, m_manager->recoveringCrewId());
    // This button needs a manager pane id, while the offline notice in the body is built only
    // without one. The two recovery buttons, which share an object name, therefore do not appear
    // together on a card.
    if (recovery.showsRecovery && !crew.managerPaneId.isEmpty()) {
        auto *recover = new GlassButton(
            textOf(recovery.isRecovering ? "macos.crew.recovering" : "macos.crew.recover"),
            agentsButtonStyle(GlassButton::Kind::quiet));
        if (!recovery.isRecovering)
            recover->setSymbol(u"arrow.clockwise"_s);
        recover->setEnabled(recovery.canRecover);
        recover->setObjectName(u"recover-manager-"_s + crew.crewId);
        const CrewInfo copy = crew;
        connect(recover, &QAbstractButton::clicked, this, [this, copy] { recoverManager(copy); });
        layout->addWidget(recover);
    }
    QList<TeamActionMenu::Item> items;
    const CrewInfo copy = crew;
    // The rules decide which entries there are, their order and whether they are enabled; this
    // loop only attaches the handlers. The last branch takes whatever id is left, so a new action
    // in the rules needs its own branch here or it will ask to remove the crew.
    for (const AgentsActionRules::TeamMenuEntry &entry :
         AgentsActionRules::teamMenuEntries(crew, recovery)) {
        std::function<void()> handler;
        if (entry.action == u"add"_s)
            handler = [this, copy] { beginAddAgents(copy); };
        else if (entry.action == u"rename"_s)
            handler = [this, copy] { beginRename(copy); };
        else if (entry.action == u"recover_manager"_s)
            handler = [this, copy] { recoverManager(copy); };
        else if (entry.action == u"stop_all"_s)
            handler = [this, copy] { stopAllTasks(copy); };
        else
            handler = [this, copy] { requestRemoval(copy); };
        items.append({entry.action, LanguageManager::localized(entry.titleKey), entry.systemImage,
                      entry.enabled, entry.destructive, entry.dividerBefore, std::move(handler)});
    }
    // A menu from the former build is updated in place instead of replaced, so one that is open
    // stays on screen. Its object name needs no change because the spares are keyed by the same
    // crew id.
    TeamActionMenu *menu = m_spareTeamMenus.take(crew.crewId);
    if (menu) {
        menu->update(crew.crewId, std::move(items), textOf("macos.agents.menu.actions"), 12,
                     u"ellipsis"_s, false);
    } else {
        menu = new TeamActionMenu(crew.crewId, std::move(items),
                                  textOf("macos.agents.menu.actions"), 12, u"ellipsis"_s, false);
        menu->setObjectName(u"crew-menu-"_s + crew.crewId);
    }
    m_teamMenus.insert(crew.crewId, menu);
    layout->addWidget(menu);
    return actions;
}

QWidget *CrewControlView::buildTeamBody(const CrewInfo &crew)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // An existing pane id gives the manager a normal row, even if that pane is gone;
    // buildMemberRow() then leaves out its menu. Without an id the notice takes the row's place.
    if (!crew.managerPaneId.isEmpty())
        layout->addWidget(buildMemberRow(crew, Member::managerMember(crew), 0, true));
    else if (!crew.isAgentGroup)
        layout->addWidget(buildManagerOfflineNotice(crew));
    for (qsizetype i = 0; i < crew.members.size(); ++i)
        layout->addWidget(buildMemberRow(crew, crew.members.at(i), int(i), false));

    layout->addWidget(addAgentsRow(crew));
    return body;
}

QWidget *CrewControlView::buildManagerOfflineNotice(const CrewInfo &crew)
{
    auto *notice = new QWidget;
    notice->setObjectName(u"manager-offline-"_s + crew.crewId);
    auto *layout = new QHBoxLayout(notice);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(8);
    layout->addWidget(new AgentsSymbolView(u"exclamationmark.triangle"_s,
                                           Tokens::StatusInk::warn.resolved(agentsIsDark(this)),
                                           14));
    // States that the manager is offline only when the roster is current. With an old or
    // unfinished roster the missing pane proves nothing, so the text says that the status is
    // unknown.
    layout->addWidget(secondaryLabel(rosterIsCurrent()
                                         ? textOf("macos.crew.manager_offline")
                                         : textOf("Manager status unknown; roster not current")));
    layout->addStretch();
    const Member::ManagerRecoveryState recovery =
        Member::managerRecoveryState(crew, m_manager->recoveringCrewId());
    if (recovery.eligible) {
        auto *recover = new GlassButton(
            textOf(recovery.isRecovering ? "macos.crew.recovering" : "macos.crew.recover"),
            agentsButtonStyle(GlassButton::Kind::quiet));
        recover->setEnabled(recovery.canRecover);
        recover->setObjectName(u"recover-manager-"_s + crew.crewId);
        const CrewInfo copy = crew;
        connect(recover, &QAbstractButton::clicked, this, [this, copy] { recoverManager(copy); });
        layout->addWidget(recover);
    }
    return notice;
}

// Builds one line of columns. Most columns have a fixed width and keep it when they have nothing
// to show, so that they line up from row to row; the detail part takes the space that remains.
QWidget *CrewControlView::buildMemberRow(const CrewInfo &crew, const CrewMember &member, int index,
                                         bool isManager)
{
    const bool dark = agentsIsDark(this);
    const int widthClass = AgentsPageRules::rosterWidthClass(m_state.rosterContentWidth);
    // Readiness takes into account whether the roster is current, so the indicator and the issue
    // chip follow this derived state and not member.state directly.
    const Member::MemberSendReadiness readiness = Member::sendReadiness(member, rosterIsCurrent());
    const std::optional<QString> model = Member::shownModel(member.model);
    const QString label = isManager ? textOf("Manager")
                          : crew.isAgentGroup
                              ? CrewRosterPresentation::memberLabel(member, index)
                              : memberTitle(member, index);

    auto *row = new QWidget;
    row->setObjectName(u"crew-member-row-"_s + member.paneId);
    if (m_lastRoster && m_lastRoster->probes)
        addProbes(row, u"member-row-"_s + member.paneId, false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    auto *icon = new AgentsSymbolView(isManager ? u"crown"_s : u"terminal"_s,
                                      isManager ? Tokens::Palette::accent.resolved(dark)
                                                : Tokens::Palette::fgSecondary.resolved(dark),
                                      16);
    icon->setToolTip(label);
    layout->addWidget(icon);
    QWidget *status = statusIndicator(member, readiness.state, dark);
    status->setFixedWidth(16);
    layout->addWidget(status);

    auto *titleLabel = new QLabel(label);
    titleLabel->setObjectName(u"member-title-"_s + member.paneId);
    layout->addWidget(titleLabel);
    auto *kind = secondaryLabel(member.agentKind.value_or(u"-"_s));
    kind->setFixedWidth(92);
    kind->setToolTip(model.value_or(QString()));
    layout->addWidget(kind);
    // Indexed by width class, from 240 at class 0 down to 64 at class 3. The class must stay
    // within 0 to 3, since the index is not checked; a further class needs a further entry.
    const int metadataWidth = std::array{240, 200, 140, 64}[widthClass];
    QString pane = Member::paneLabel(member.paneId);
    // The narrowest class leaves the model out of this column. It can still be read in the tooltip
    // of the kind label.
    if (model && widthClass < 3)
        pane += u" · "_s + *model;
    auto *metadata = secondaryLabel(pane);
    metadata->setObjectName(u"member-pane-"_s + member.paneId);
    metadata->setFixedWidth(metadataWidth);
    layout->addWidget(metadata);

    auto *detail = new AgentsRowDetail;
    detail->setObjectName(u"member-detail-"_s + member.paneId);
    // A row with the shell role gets no issue chip, whatever its readiness.
    if (member.role != u"shell"_s) {
        if (const auto issue = Member::memberIssue(readiness.state, readiness.category)) {
            auto *chip = new AgentsStatusChip(LanguageManager::localized(issue->key),
                                              issue->isError ? AgentsStatusChip::Tone::error
                                                             : AgentsStatusChip::Tone::warn);
            chip->setToolTip(readiness.detail);
            chip->setObjectName(u"member-issue-"_s + member.paneId);
            detail->addPiece(chip);
        }
    }
    if (member.specialization && !member.specialization->isEmpty()) {
        auto *role = new AgentsStatusChip(*member.specialization, AgentsStatusChip::Tone::info);
        role->setObjectName(u"member-specialization-"_s + member.paneId);
        detail->addPiece(role);
    }
    // The task and the branch compete for the same place and the task wins. The branch chip
    // appears only when there is no task summary, with the worktree path as its tooltip.
    if (const auto task = CrewRosterPresentation::taskSummary(member.task)) {
        auto *text = new AgentsElidingLabel(*task);
        styleSecondary(text);
        text->setObjectName(u"member-task-"_s + member.paneId);
        text->setMaximumWidth(300);
        detail->addPiece(text);
    } else if (member.branch) {
        auto *branch = new AgentsStatusChip(*member.branch, AgentsStatusChip::Tone::info);
        branch->setObjectName(u"member-branch-"_s + member.paneId);
        branch->setToolTip(member.worktreePath.value_or(QString()));
        detail->addPiece(branch);
    }
    layout->addWidget(detail, 1);

    const int barWidth = widthClass == 3 ? 20 : 48;
    auto *contextHolder = new QWidget;
    // Reserves the bar plus 36, which makes 84 normally and 56 in the narrowest class. The holder
    // is added even without usage data, so a member without a context value does not shift the
    // menu column.
    contextHolder->setFixedWidth(barWidth + 36);
    auto *contextLayout = new QHBoxLayout(contextHolder);
    contextLayout->setContentsMargins(0, 0, 0, 0);
    if (const auto usage = Member::contextUsage(member.contextPct)) {
        QColor ink = usage->ink == 2   ? Tokens::StatusInk::err.resolved(dark)
                     : usage->ink == 1 ? Tokens::StatusInk::warn.resolved(dark)
                                       : Tokens::Palette::accent.resolved(dark);
        // Just the normal accent color is softened; the warning and error colors stay at full
        // strength.
        if (usage->ink == 0)
            ink.setAlphaF(0.8);
        auto *bar = new AgentsContextBar(usage->fraction, usage->percent, ink, barWidth);
        bar->setObjectName(u"member-context-"_s + member.paneId);
        bar->setToolTip(textOf("macos.agents.context"));
        contextLayout->addWidget(bar);
    }
    layout->addWidget(contextHolder);
    if (isManager && crew.managerPaneGone) {
        // Nothing to open, stop or restart in a pane that is gone; the card offers recovery.
        auto *room = new QWidget;
        // The same size as the menu button, which keeps this row's columns in line with the
        // others.
        room->setFixedSize(28, 22);
        layout->addWidget(room);
    } else {
        layout->addWidget(buildMemberMenu(crew, member, isManager));
    }
    return row;
}

// Returns the row's menu button, reused if the last build had one for this crew and pane. The
// entries are rebuilt each time, at once if the menu is closed, or after it closes if it is open,
// because clearing an open menu would pull entries from under the pointer.
QWidget *CrewControlView::buildMemberMenu(const CrewInfo &crew, const CrewMember &member,
                                          bool isManager)
{
    // The crew id is part of the key, so a pane listed under two crews has a separate button in
    // each. The line break separates the two parts.
    const QString key = crew.crewId + u'\n' + member.paneId;
    QToolButton *button = m_spareMemberMenus.take(key);
    QMenu *menu =
        button ? button->findChild<QMenu *>(u"member-menu-popup-"_s + member.paneId) : nullptr;
    if (!button || !menu) {
        button = new QToolButton;
        button->setObjectName(u"member-menu-"_s + member.paneId);
        button->setText(u"⋯"_s);
        button->setAutoRaise(true);
        button->setFixedSize(28, 22);
        // The menu is a child of its button and is moved and deleted with it. The connections
        // below are made only for a new button; repeating them on a reused one would open and
        // refill the menu several times per click.
        menu = new QMenu(button);
        menu->setObjectName(u"member-menu-popup-"_s + member.paneId);
        // Opened without a nested event loop, so the page keeps drawing while it is up.
        connect(button, &QToolButton::clicked, menu,
                [button, menu] { menu->popup(button->mapToGlobal(QPoint(0, button->height()))); });
        // Entries built while it was open go in once it has closed and run its choice.
        connect(menu, &QMenu::aboutToHide, this, [this, key, menu = QPointer(menu)] {
            // A menu hides before the chosen action is triggered, so clearing it right here would
            // delete that action before it ran. The zero timer waits until control is back in the
            // event loop.
            QTimer::singleShot(0, this, [this, key, menu] {
                // By now the menu may be deleted, open again, or already refilled by a newer
                // build. If it was opened again the entries stay pending, and the next close
                // brings them in.
                if (!menu || menu->isVisible() || !m_pendingMemberEntries.contains(key))
                    return;
                clearMenu(menu);
                m_pendingMemberEntries.take(key)(menu);
            });
        });
    }
    button->setToolTip(textOf("macos.agent.more_actions"));
    button->setAccessibleName(button->toolTip());
    m_memberMenus.insert(key, button);
    // Holds copies of the crew and member, because it may run long after this build has returned.
    auto entries = [this, crew, member, isManager](QMenu *menu) {
        addMemberEntries(menu, crew, member, isManager);
    };
    if (menu->isVisible()) {
        // A second refresh while the menu is open overwrites the first one's entries, so the
        // newest state is what goes in.
        m_pendingMemberEntries.insert(key, std::move(entries));
    } else {
        // Drops entries left from an earlier build. Should a timer from a close still be waiting,
        // it finds nothing for this key and leaves the fresh entries alone.
        m_pendingMemberEntries.remove(key);
        clearMenu(menu);
        entries(menu);
    }
    return button;
}

// Fills an empty menu according to the kind of row. Opening the terminal is offered to each;
// stopping a task needs a team; roles and removal need a team member who is not the manager.
// Handlers capture ids or copies, since the references may be gone when an entry is chosen.
void CrewControlView::addMemberEntries(QMenu *menu, const CrewInfo &crew, const CrewMember &member,
                                       bool isManager)
{
    const bool teamRow = !crew.isAgentGroup;
    const QString crewId = crew.crewId;
    const QString paneId = member.paneId;
    const bool worker = teamRow && !isManager;

    // Roles are offered when both the selected machine and the one the roster came from are local.
    // Checking just the first would show them for a remote roster still on screen after a switch.
    // The member id is also required, as the change is addressed by it and not by the pane.
    if (worker && m_machines->target().isLocal() && m_manager->rosterMachine() &&
        m_manager->rosterMachine()->isLocal() && member.role == u"worker"_s && member.memberId) {
        QMenu *roles = menu->addMenu(textOf("Specialization"));
        roles->setObjectName(u"member-roles-"_s + paneId);
        roles->setEnabled(!m_manager->mutationInFlight());
        const QString memberId = *member.memberId;
        for (const SpecializationOption &option : std::as_const(m_specializationOptions)) {
            QAction *action = roles->addAction(option.label);
            action->setData(option.id);
            action->setCheckable(true);
            // A member without a specialization matches no option, so nothing is checked. A custom
            // role that is not among the options looks the same here, but it leaves "Clear role"
            // enabled.
            action->setChecked(member.specialization == option.id);
            const QString id = option.id;
            connect(action, &QAction::triggered, this, [this, crewId, memberId, id] {
                m_manager->setSpecialization(crewId, memberId, id);
            });
        }
        connect(roles->addAction(textOf("Custom…")), &QAction::triggered, this,
                [this, copy = crew, member] { beginCustomRole(copy, member); });
        roles->addSeparator();
        QAction *clear = roles->addAction(textOf("Clear role"));
        clear->setEnabled(member.specialization.has_value());
        connect(clear, &QAction::triggered, this, [this, crewId, memberId] {
            m_manager->setSpecialization(crewId, memberId, std::nullopt);
        });
        menu->addSeparator();
    }
    // Tests the reported state, not the derived readiness. Despite its name, restartManager() is
    // called here for workers and group members as well, addressed by pane id.
    if (member.state == u"exited"_s) {
        QAction *restart = menu->addAction(textOf("macos.agent.restart"));
        restart->setObjectName(u"restart"_s);
        connect(restart, &QAction::triggered, this,
                [this, paneId] { m_manager->restartManager(paneId); });
        if (member.processName && !member.processName->trimmed().isEmpty()) {
            QAction *process = menu->addAction(
                textOf("macos.agent.current_process").arg(member.processName->trimmed()));
            // An entry for information only: it shows the process name and cannot be chosen.
            process->setEnabled(false);
        }
    }
    QAction *open = menu->addAction(textOf("macos.agents.open_terminal"));
    open->setObjectName(u"open_terminal"_s);
    connect(open, &QAction::triggered, this, [this, paneId] { openTerminal(paneId); });
    if (teamRow) {
        QAction *stop = menu->addAction(textOf("macos.agents.stop_current_task"));
        stop->setObjectName(u"stop_current_task"_s);
        connect(stop, &QAction::triggered, this,
                [this, crewId, paneId] { m_manager->stopCurrentTask(crewId, paneId); });
    }
    if (worker) {
        menu->addSeparator();
        QAction *remove = menu->addAction(textOf("macos.agents.remove_member"));
        remove->setObjectName(u"remove_member"_s);
        // Another change still running would drop the removal unsaid.
        remove->setEnabled(!m_manager->mutationInFlight());
        // Worked out now from the member's position in this crew, so the removal request carries a
        // title that fits the roster the user was looking at, even if members are renumbered
        // later.
        const QString fallback = memberTitle(member, int(crew.members.indexOf(member)));
        connect(remove, &QAction::triggered, this, [this, copy = crew, member, fallback] {
            requestRelease(copy, member, fallback);
        });
    }
}

// Builds the section for leftover windows, or returns nullptr when there is neither a row nor a
// notice to show. The list passed in is already filtered by the search.
QWidget *CrewControlView::buildWindowsSection(const QList<ControlPlaneCore::CrewWindowEntry> &windows)
{
    // The notice says that the listed windows could not be refreshed. It needs windows still known
    // from before and gives way to an action message. It looks at the unfiltered list, so it can
    // appear without rows when the search hides them all.
    const bool showNotice = !m_manager->actionMessage() &&
                            m_manager->residualWindowsState().kind == LoadKind::Failed &&
                            !m_manager->residualWindowsForActiveScope().isEmpty();
    if (windows.isEmpty() && !showNotice)
        return nullptr;
    auto *section = new QWidget;
    section->setObjectName(u"crew-leftover-windows"_s);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 6, 0, 0);
    layout->setSpacing(4);
    if (showNotice) {
        auto *notice = secondaryLabel(textOf("macos.agents.windows.unavailable"));
        notice->setObjectName(u"crew-windows-unavailable"_s);
        layout->addWidget(notice);
    }
    for (const ControlPlaneCore::CrewWindowEntry &entry : windows) {
        // Has to be formed the same way as the manager's removingWindowId(), because the
        // comparison below is what marks a row as being removed.
        const QString key = entry.source + u':' + entry.windowId;
        // Gathers what the row is drawn from, with 760 as the width while none has been measured.
        // The row pointer stays null until a row is reused or created.
        WindowRowBuild build{nullptr, entry,
                             std::isfinite(m_state.rosterContentWidth) ? m_state.rosterContentWidth
                                                                       : 760,
                             m_manager->canRemoveResidualWindow(entry),
                             m_manager->removingWindowId() == key};
        // The same window drawn the same way keeps its row, and with it an open menu.
        const WindowRowBuild spare = m_spareWindowRows.take(key);
        // One difference is enough for a new row, for example when removal starts and removing
        // goes from false to true. The former row has then left the spares but is still in the old
        // column and goes away with it.
        if (spare.row && spare.entry == build.entry && spare.width == build.width &&
            spare.canDelete == build.canDelete && spare.removing == build.removing) {
            build.row = spare.row;
        } else {
            const ControlPlaneCore::CrewWindowEntry copy = entry;
            auto *row = new CrewWindowRow(
                entry, build.width, build.canDelete, build.removing,
                [this, copy] {
                    // Opens the first pane of the window; for a window without panes the click
                    // does nothing.
                    if (!copy.panes.isEmpty())
                        openTerminal(copy.panes.first().paneId);
                },
                [this, copy] { presentWindowRemoval(copy); });
            row->setObjectName(u"crew-window-row-"_s + entry.windowId);
            build.row = row;
        }
        layout->addWidget(build.row);
        // Registers the row with the values it was drawn from, which the next build compares
        // against its own.
        m_windowRows.insert(key, build);
    }
    return section;
}

} // namespace VaskelDesktop
