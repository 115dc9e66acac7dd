// The Agents page's actions and their dialogs.
#include "Agents/CrewControlView.h"

#include "Agents/AgentsRowPieces.h"

#include "Agents/AgentsActionRules.h"
#include "Agents/AgentsMemberRules.h"
#include "Agents/MacDeleteConfirmationSheet.h"
#include "Agents/WorktreeMemberSheets.h"

#include "Crew/CrewWindowRow.h"
#include "GlassChrome/GlassButton.h"
#include "Machines/ActiveMachineStore.h"
#include "MainWindow/MainWindowRouter.h"
#include "SharedUI/LanguageManager.h"
#include "SharedUI/VaskelWindowModalHost.h"
#include "SharedUI/VisibleProgressIndicator.h"
#include "Terminal/TerminalFocusBus.h"

#include <BrivaneUI/DesignTokens.h>
#include <TerminalViewerCore/PaneAgentKind.h>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace VaskelDesktop {

namespace {

constexpr int kDialogWidth = 600;

QString textOf(const char *key)
{
    return LanguageManager::localized(key);
}

/// A dialog's frame: title, message, fields, then the buttons on the right.
struct DialogFrame
{
    QWidget *widget;
    QVBoxLayout *fields;
    QHBoxLayout *buttons;
    QLabel *message;
};

// Builds the frame without a parent and hands back its parts; the caller adds fields and buttons
// and passes the widget to showDialog().
DialogFrame dialogFrame(const QString &objectName, const QString &title, const QString &message,
                        int width)
{
    auto *widget = new QWidget;
    widget->setObjectName(objectName);
    widget->setAutoFillBackground(true);
    widget->setFixedWidth(width);
    auto *layout = new QVBoxLayout(widget);
    // The side margins of 20 and 20 are the 40 taken off the width when the message height is
    // measured below: a 600 wide dialog leaves 560 for the text. Change them together.
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto *heading = new QLabel(title);
    heading->setObjectName(u"dialog-title"_s);
    QFont bold = heading->font();
    bold.setBold(true);
    // Scales with the default font: 13 points become 14.
    bold.setPointSizeF(bold.pointSizeF() * 14 / 13);
    heading->setFont(bold);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *text = new QLabel(message);
    text->setObjectName(u"dialog-message"_s);
    text->setWordWrap(true);
    text->setVisible(!message.isEmpty());
    // The frame has a fixed width: a wrapped message gets the height it needs at that width.
    text->setMinimumHeight(text->heightForWidth(width - 40));
    layout->addWidget(text);
    auto *fields = new QVBoxLayout;
    fields->setSpacing(8);
    layout->addLayout(fields);
    auto *buttons = new QHBoxLayout;
    // The stretch goes in first, so buttons added later stand at the right in the order of the
    // dialogButton() calls.
    buttons->addStretch();
    layout->addLayout(buttons);
    return {widget, fields, buttons, text};
}

GlassButton *dialogButton(QHBoxLayout *row, const QString &title, const QString &objectName,
                          GlassButton::Kind kind)
{
    auto *button = new GlassButton(title, agentsButtonStyle(kind));
    button->setObjectName(objectName);
    row->addWidget(button);
    return button;
}

// The loose window is tested before the group, in the same order as in removalMessage(), so that
// title and message speak of the same kind of crew.
QString removalTitle(const CrewInfo &crew, const QString &title)
{
    if (crew.isLooseWindow)
        return textOf("macos.agents.close_terminal_title").arg(title);
    if (crew.isAgentGroup)
        return textOf("macos.agents.delete_group_title").arg(title);
    return textOf("macos.agents.delete_team_title").arg(title);
}

QString removalMessage(const CrewInfo &crew)
{
    // A group's message counts its members as they are, a team's counts one more: 3 members give 3
    // for a group and 4 for a team. A team without members takes the text for one, so the plural
    // text is not used with 1.
    const qsizetype n = crew.members.size();
    if (crew.isLooseWindow)
        return textOf("macos.agents.close_terminal_message");
    if (crew.isAgentGroup)
        return textOf("macos.agents.delete_group_message").arg(n);
    if (n == 0)
        return textOf("macos.agents.delete_message_one");
    return textOf("macos.agents.delete_message").arg(n + 1);
}

/// The kinds the add form offers without the machine's agent settings: the team kinds less
/// dshtui.
QStringList addKindOptions()
{
    QStringList kinds;
    for (const TerminalViewerCore::PaneAgentKind kind : AgentsPageState::teamAgentKinds()) {
        if (kind != TerminalViewerCore::PaneAgentKind::DshTui)
            kinds.append(TerminalViewerCore::rawValue(kind));
    }
    return kinds;
}

} // namespace

QStringList CrewControlView::addAgentKindOptions()
{
    return addKindOptions();
}

// Fills the page state with the defaults of a new add and then opens the sheet. The order matters,
// since presentAddAgents() reads `pendingAdd` and the other fields as soon as it builds the sheet.
void CrewControlView::beginAddAgents(const CrewInfo &crew)
{
    // A full team gets a plain message instead of a sheet; the page state stays as it was.
    if (AgentsMemberRules::workerCapReached(crew)) {
        m_manager->setActionMessageForPage(
            LanguageManager::localized(AgentsMemberRules::workerCapKey(crew)), false);
        return;
    }
    const QList<int> counts = crew.addWorkerCountOptions();
    // The first offered count is preselected, or 1 when the team offers none.
    m_state.addCount = counts.isEmpty() ? 1 : counts.first();
    // The sources are optional callbacks: an unset one counts as no creatable kinds or no scores.
    m_state.addKind = AgentsActionRules::addAgentKind(
        crew,
        m_addKindSource.creatableKinds ? m_addKindSource.creatableKinds()
                                       : QList<TerminalViewerCore::PaneAgentKind>{},
        m_addKindSource.scores ? m_addKindSource.scores() : std::nullopt,
        m_addKindSource.defaults.get());
    m_state.useWorktree = false;
    // A refusal left from an earlier add would otherwise show as a branch error on the new sheet.
    m_manager->clearWorktreeAddFailure();
    // Suggests a name after the current size: a team with 3 members gets "member-4".
    m_state.branchSlug = u"member-"_s + QString::number(crew.members.size() + 1);
    m_state.pendingAdd = crew;
    presentAddAgents(crew);
}

QWidget *CrewControlView::addAgentsRow(const CrewInfo &crew)
{
    auto *row = new QWidget;
    row->setObjectName(u"crew-add-agents-row-"_s + crew.crewId);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    const bool full = AgentsMemberRules::workerCapReached(crew);
    const QString notice =
        full ? LanguageManager::localized(AgentsMemberRules::workerCapKey(crew)) : QString();
    // Names the team whose add is running, which need not be the team of this row.
    const std::optional<QString> adding = m_manager->addingWorkersCrewId();
    auto *add = new GlassButton(textOf("macos.crew_control_view.add_agents"),
                                agentsButtonStyle(GlassButton::Kind::quiet));
    add->setObjectName(u"crew-add-agents-"_s + crew.crewId);
    add->setMinimumHeight(28);
    // While this team's add runs, progress takes the place of the symbol.
    if (adding == crew.crewId) {
        auto *progress = new VisibleProgressIndicator(u"CrewControlView"_s, false);
        progress->setObjectName(u"crew-add-agents-progress-"_s + crew.crewId);
        layout->addWidget(progress);
    } else {
        add->setSymbol(u"plus"_s);
    }
    // An add running for another team disables this button too, though the progress shows in that
    // team's row alone.
    add->setEnabled(!adding && !full);
    add->setToolTip(notice);
    // The button outlives this call, so the click handler keeps its own copy of the team rather
    // than the reference.
    const CrewInfo copy = crew;
    connect(add, &QAbstractButton::clicked, this, [this, copy] { beginAddAgents(copy); });
    layout->addWidget(add);
    if (full) {
        auto *cap = new QLabel(notice);
        cap->setObjectName(u"crew-worker-cap-"_s + crew.crewId);
        QPalette palette = cap->palette();
        palette.setColor(QPalette::WindowText,
                         BrivaneUI::DesignTokens::secondaryContentInk(agentsIsDark(this)));
        cap->setPalette(palette);
        layout->addWidget(cap);
    }
    layout->addStretch();
    return row;
}

void CrewControlView::beginRename(const CrewInfo &crew)
{
    // Set before the dialog is built, because presentRename() takes both the field's text and the
    // help message from it.
    m_state.groupRenameText = m_manager->displayTitle(crew);
    if (crew.isAgentGroup)
        m_state.pendingGroupRename = crew;
    else
        m_state.pendingTeamRename = crew;
    presentRename(crew);
}

// Notes the crew in the slot for its kind and asks for confirmation; nothing is removed until the
// sheet's confirm handler runs.
void CrewControlView::requestRemoval(const CrewInfo &crew)
{
    if (crew.isAgentGroup)
        m_state.pendingGroupClose = crew;
    else
        m_state.pendingRemove = crew;
    presentTeamRemoval(crew, crew.isAgentGroup);
}

void CrewControlView::stopAllTasks(const CrewInfo &crew)
{
    // Members without a pane are passed over. The refusal is asked for again before each stop, so
    // if the machine becomes unavailable part-way, the stops already sent stand and the remaining
    // members produce the error message.
    for (const CrewMember &member : crew.members) {
        if (member.paneId.isEmpty())
            continue;
        if (const auto refusal = m_manager->remoteUnavailableMessage(u"Stopping a task"_s)) {
            m_manager->setActionMessageForPage(*refusal, true);
            continue;
        }
        m_manager->stopCurrentTask(crew.crewId, member.paneId);
    }
}

void CrewControlView::recoverManager(const CrewInfo &crew)
{
    // While a recovery is running the remembered id stays as it is, so a further request does not
    // tie the notice to another team.
    if (!m_manager->recoveringCrewId())
        m_recoveredCrewId = crew.crewId.trimmed();
    m_manager->recoverManager(crew.crewId);
}

// Takes down the "recovery started" message once the remembered team no longer needs recovery. It
// does nothing while a recovery is still running, and can be called repeatedly.
void CrewControlView::endRecoveryNoticeOnceBack()
{
    if (!m_recoveredCrewId || m_manager->recoveringCrewId())
        return;
    // The message carries no owner, so it is recognised by its localized text and by not being an
    // error.
    const std::optional<QString> &message = m_manager->actionMessage();
    if (!message || m_manager->actionMessageIsError() ||
        *message != textOf("macos.crew.recover_started")) {
        // A failure or another action's message took its place: it is not ours to end.
        m_recoveredCrewId.reset();
        return;
    }
    // If the team is missing from the roster, the loop ends without a change and the id is kept
    // for a later call. The same holds while the team still shows recovery.
    for (const CrewInfo &crew : m_manager->crews()) {
        if (crew.crewId != *m_recoveredCrewId)
            continue;
        if (!AgentsMemberRules::managerRecoveryState(crew, std::nullopt).showsRecovery) {
            m_recoveredCrewId.reset();
            m_manager->setActionMessageForPage(std::nullopt, false);
        }
        return;
    }
}

void CrewControlView::requestRelease(const CrewInfo &crew, const CrewMember &member,
                                     const QString &fallbackName)
{
    // Each request starts with the branch kept; a choice made in an earlier sheet does not carry
    // over.
    m_state.deleteBranch = false;
    // The removal context is taken now and kept with the target, so the later confirmation acts on
    // the member as it was when the release was asked for.
    m_pendingRelease = ReleaseTarget{crew.crewId, member,
                                     m_manager->removalContext(crew.crewId, member),
                                     member.name.value_or(fallbackName)};
    presentRelease();
}

void CrewControlView::beginCustomRole(const CrewInfo &crew, const CrewMember &member)
{
    // The role is stored by member id, so a member without one cannot be edited.
    if (!member.memberId)
        return;
    m_state.customRoleText = member.specialization.value_or(QString());
    m_customRoleTarget = std::pair(crew.crewId, *member.memberId);
    presentRole(crew.crewId, *member.memberId);
}

void CrewControlView::openTerminal(const QString &paneId)
{
    TerminalFocusBus::Request request;
    request.paneId = paneId;
    m_focusBus->request(request);
    m_router->select(u"terminal-viewer"_s);
}

// Unlike openTerminal(), the request names the ask as well as the pane.
void CrewControlView::openManagerApproval(const ManagerApproval &approval)
{
    m_router->select(u"terminal-viewer"_s);
    TerminalFocusBus::Request request;
    request.paneId = approval.paneId;
    request.askId = approval.askId;
    m_focusBus->request(request);
}

QCoro::Task<> CrewControlView::loadSpecializationOptions()
{
    // For a remote machine nothing is loaded and the present options stay.
    if (!m_machines->target().isLocal())
        co_return;
    // The view may be destroyed while the answer is awaited, so it is tested before a member is
    // written.
    QPointer self(this);
    auto loading = m_manager->specializationOptions();
    const auto options = co_await std::move(loading);
    if (!self)
        co_return;
    // A failed answer empties the list instead of leaving old options, and the page is drawn again
    // either way.
    m_specializationOptions = options ? *options : QList<SpecializationOption>();
    scheduleRender();
}

// Dialogs.

QWidget *CrewControlView::openDialog() const
{
    // The id decides whether a dialog is open: closeDialog() resets the id but not the widget
    // pointer.
    return m_dialogId ? m_dialogWidget.data() : nullptr;
}

// Presents `content` as the page's one dialog. `dismissed` runs when the store's dismiss callback
// fires for the dialog still open, not after closeDialog(), so handlers that close a dialog
// themselves must also clear its pending state.
void CrewControlView::showDialog(QWidget *content, std::function<void()> dismissed)
{
    VaskelWindowModalStore *store = VaskelWindowModalStore::of(this);
    if (!store)
        store = VaskelWindowModalStore::install(this);
    // Closing the previous dialog also resets `m_dialog` and `m_dialogRefresh`. Callers must
    // therefore set both after showDialog() returns; values set earlier are lost.
    closeDialog();
    // A fresh id for each dialog lets the callback below tell a late call for a replaced dialog
    // from one for the current dialog.
    const QUuid id = QUuid::createUuid();
    m_dialogId = id;
    m_dialogWidget = content;
    store->present({id, std::nullopt, id.toString(), content, true, true,
                    [this, id, dismissed = std::move(dismissed)] {
                        if (m_dialogId != id)
                            return;
                        m_dialogId.reset();
                        m_dialog = Dialog::none;
                        m_dialogRefresh = nullptr;
                        if (dismissed)
                            dismissed();
                    }});
}

void CrewControlView::closeDialog()
{
    if (!m_dialogId)
        return;
    // The id is reset before the store is told, so if the store runs the dismiss callback in turn,
    // the ids differ and it does nothing. This matters when one dialog replaces another:
    // beginAddAgents() has already set `pendingAdd` for the new sheet, and an old add sheet's
    // callback would wipe it.
    const QUuid id = *m_dialogId;
    m_dialogId.reset();
    m_dialog = Dialog::none;
    m_dialogRefresh = nullptr;
    if (VaskelWindowModalStore *store = VaskelWindowModalStore::of(this))
        store->dismiss(id);
}

void CrewControlView::refreshOpenDialog()
{
    // Dialogs that set no refresh function, such as the removal sheets, are left as they are.
    if (m_dialogRefresh)
        m_dialogRefresh();
}

// Asks before a team, group or loose terminal is removed. The title and message follow the roster
// while the sheet is open; the confirm handler acts on the copy taken when it opened.
void CrewControlView::presentTeamRemoval(const CrewInfo &pending, bool group)
{
    // The freshest copy of the team: its counts as the roster has them now.
    const auto freshest = [this, pending, group] {
        CrewInfo crew = pending;
        // A group keeps the copy it was requested with. A team that has left the roster also falls
        // back to that copy, so there is always something to show.
        if (!group) {
            for (const CrewInfo &fresh : m_manager->crews()) {
                if (fresh.crewId == pending.crewId)
                    crew = fresh;
            }
        }
        return crew;
    };
    const CrewInfo crew = freshest();
    // Clears both slots, so the handlers need not know which one requestRemoval() filled.
    const auto clear = [this] {
        m_state.pendingRemove.reset();
        m_state.pendingGroupClose.reset();
    };
    auto *sheet = new MacDeleteConfirmationSheet(
        removalTitle(crew, m_manager->displayTitle(crew)), removalMessage(crew),
        textOf("macos.crew_control_view.cancel"),
        textOf(crew.isLooseWindow ? "crew.close" : "macos.mac_board_sheets.delete"),
        [this, clear] {
            clear();
            closeDialog();
        },
        [this, clear, crew, group] {
            // The group test comes first; a loose window is closed by its window id, and what
            // remains is disbanded as a team.
            if (group)
                m_manager->closeAgentGroup(crew);
            else if (crew.isLooseWindow && crew.windowId)
                m_manager->closeTerminal(*crew.windowId);
            else
                m_manager->disbandTeam(crew.crewId, crew.project);
            clear();
            closeDialog();
        });
    sheet->setObjectName(u"crew-removal-dialog"_s);
    // With the sheet as context object, the connection ends when the sheet is destroyed, so the
    // captured pointer is not used after that.
    connect(m_manager.get(), &CrewControlManager::crewsChanged, sheet, [this, sheet, freshest] {
        const CrewInfo now = freshest();
        sheet->setTitle(removalTitle(now, m_manager->displayTitle(now)));
        sheet->setMessage(removalMessage(now));
    });
    showDialog(sheet, clear);
    // Must follow showDialog(), which resets the kind to none.
    m_dialog = Dialog::removal;
}

void CrewControlView::presentWindowRemoval(const ControlPlaneCore::CrewWindowEntry &entry)
{
    m_pendingWindowRemove = entry;
    auto *sheet = new MacDeleteConfirmationSheet(
        textOf("macos.agents.windows.confirm_title")
            .arg(CrewWindowRowPresentation::displayName(entry)),
        CrewWindowRowPresentation::removalMessage(entry), textOf("macos.crew_control_view.cancel"),
        textOf("macos.agents.menu.delete"),
        [this] {
            // closeDialog() does not run the dismissed function, so the pending entry is cleared
            // here as well as there.
            m_pendingWindowRemove.reset();
            closeDialog();
        },
        [this, entry] {
            // Uses the captured copy of the entry, so clearing the pending one does not affect the
            // call.
            m_manager->removeResidualWindow(entry);
            m_pendingWindowRemove.reset();
            closeDialog();
        });
    sheet->setObjectName(u"crew-window-removal-dialog"_s);
    showDialog(sheet, [this] { m_pendingWindowRemove.reset(); });
    m_dialog = Dialog::windowRemoval;
}

// Edits the name in the page state: each keystroke is written to `groupRenameText`, from which the
// Save button, the help message and the final call are all derived.
void CrewControlView::presentRename(const CrewInfo &crew)
{
    const bool group = crew.isAgentGroup;
    DialogFrame frame =
        dialogFrame(u"crew-rename-dialog"_s, textOf(group ? "Rename group" : "Rename team"),
                    LanguageManager::localized(
                        AgentsActionRules::renameHelpKey(m_state.groupRenameText)),
                    kDialogWidth);
    auto *field = new QLineEdit(m_state.groupRenameText);
    field->setObjectName(u"crew-rename-field"_s);
    field->setPlaceholderText(textOf("crew.name_optional"));
    frame.fields->addWidget(field);
    auto *cancel = dialogButton(frame.buttons, textOf("macos.crew_control_view.cancel"),
                                u"dialog-cancel"_s, GlassButton::Kind::quiet);
    auto *save = dialogButton(frame.buttons, textOf("macos.crew_routing_section.save_custom_rules"),
                              u"dialog-save"_s, GlassButton::Kind::prominent);
    QLabel *message = frame.message;
    // Save depends on the text and on whether a mutation is in flight, so this also serves
    // refreshOpenDialog(), not just typing. It holds plain widget pointers, which is why closing
    // the dialog drops the function.
    m_dialogRefresh = [this, save, message] {
        save->setEnabled(AgentsActionRules::renameSaveEnabled(m_state.groupRenameText,
                                                              m_manager->mutationInFlight()));
        message->setText(LanguageManager::localized(
            AgentsActionRules::renameHelpKey(m_state.groupRenameText)));
    };
    // Kept in a local because showDialog() clears the member; it is put back after the dialog is
    // shown.
    const auto refresh = m_dialogRefresh;
    connect(field, &QLineEdit::textChanged, this, [this, refresh](const QString &text) {
        m_state.groupRenameText = text;
        refresh();
    });
    const auto clear = [this, group] {
        if (group)
            m_state.pendingGroupRename.reset();
        else
            m_state.pendingTeamRename.reset();
    };
    connect(cancel, &QAbstractButton::clicked, this, [this, clear] {
        clear();
        closeDialog();
    });
    connect(save, &QAbstractButton::clicked, this, [this, group] {
        // A mutation may have started since the button was last refreshed, so the rule is checked
        // again. If it fails, the dialog stays open with its text.
        if (!AgentsActionRules::renameSaveEnabled(m_state.groupRenameText,
                                                  m_manager->mutationInFlight()))
            return;
        // If the pending slot has been emptied meanwhile, no rename is sent and the dialog just
        // closes.
        if (group && m_state.pendingGroupRename)
            m_manager->renameAgentGroup(*m_state.pendingGroupRename, m_state.groupRenameText);
        else if (!group && m_state.pendingTeamRename)
            m_manager->renameTeam(*m_state.pendingTeamRename, m_state.groupRenameText);
        closeDialog();
    });
    showDialog(frame.widget, clear);
    m_dialog = Dialog::rename;
    m_dialogRefresh = refresh;
    // Sets the first state of Save; until then the button has its default state whatever the text
    // is.
    refresh();
    field->setFocus();
}

// Edits a member's role. The crew and member ids are captured by the Save handler, so the call
// does not depend on the pending target still being set.
void CrewControlView::presentRole(const QString &crewId, const QString &memberId)
{
    DialogFrame frame =
        dialogFrame(u"crew-role-dialog"_s, textOf("Specialization"),
                    textOf("Use up to 32 lowercase letters, digits, and hyphens. Start with a letter."),
                    kDialogWidth);
    auto *field = new QLineEdit(m_state.customRoleText);
    field->setObjectName(u"crew-role-field"_s);
    field->setPlaceholderText(textOf("qa-security"));
    frame.fields->addWidget(field);
    auto *cancel =
        dialogButton(frame.buttons, textOf("Cancel"), u"dialog-cancel"_s, GlassButton::Kind::quiet);
    auto *save = dialogButton(frame.buttons, textOf("personal_ceo.save"), u"dialog-save"_s,
                              GlassButton::Kind::prominent);
    // Save only for a role the daemon stores, which is the rule the message states.
    const auto refresh = [this, save] {
        save->setEnabled(AgentsActionRules::isValidRole(m_state.customRoleText));
    };
    // Validity depends on the text alone, so this refresh is tied to the field and not registered
    // as `m_dialogRefresh`.
    connect(field, &QLineEdit::textChanged, this, [this, refresh](const QString &text) {
        m_state.customRoleText = text;
        refresh();
    });
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_customRoleTarget.reset();
        closeDialog();
    });
    connect(save, &QAbstractButton::clicked, this, [this, crewId, memberId] {
        // Applies the button's rule once more at the point of use, so an invalid role is not sent.
        if (!AgentsActionRules::isValidRole(m_state.customRoleText))
            return;
        m_manager->setSpecialization(crewId, memberId, m_state.customRoleText);
        m_customRoleTarget.reset();
        closeDialog();
    });
    showDialog(frame.widget, [this] { m_customRoleTarget.reset(); });
    m_dialog = Dialog::role;
    refresh();
    field->setFocus();
}

// Shows the add sheet with the page state as its single source. An edit runs a handler, which
// writes `m_state` and refreshes; the refresh reads the state back through `values` and applies it
// to the sheet. Changes in the manager, such as a running add or a refusal, reach the sheet by the
// same refresh.
void CrewControlView::presentAddAgents(const CrewInfo &crew)
{
    const auto values = [this] {
        // After the pending add is cleared, an empty team stands in, so `values` can still be
        // called.
        const CrewInfo team = m_state.pendingAdd.value_or(CrewInfo{});
        WorktreeMemberAddSheet::Values values;
        values.isAgentGroup = team.isAgentGroup;
        values.useWorktree = m_state.useWorktree;
        values.branchSlug = m_state.branchSlug;
        values.count = m_state.addCount;
        values.kind = m_state.addKind;
        values.kindOptions = offeredAddAgentKinds();
        values.countOptions = team.addWorkerCountOptions();
        // A group gets neither the cap message nor the branch check.
        if (!team.isAgentGroup) {
            if (const auto cap = AgentsActionRules::workerCapMessageKey(team))
                values.capMessage = LanguageManager::localized(*cap);
            if (const auto error = AgentsActionRules::branchErrorKey(
                    m_state.branchSlug, team, !m_machines->target().isLocal(),
                    m_manager->worktreeAddFailure()))
                values.branchError = LanguageManager::localized(*error);
        }
        // True while an add runs for whichever team, not just the one shown.
        values.busy = m_manager->addingWorkersCrewId().has_value();
        return values;
    };

    WorktreeMemberAddSheet::Handlers handlers;
    // Each edit goes to the page's state, and the sheet shows it again at once.
    const auto refresh = [this] { refreshOpenDialog(); };
    handlers.setUseWorktree = [this, refresh](bool on) {
        m_state.useWorktree = on;
        refresh();
    };
    handlers.setBranchSlug = [this, refresh](const QString &text) {
        m_state.branchSlug = text;
        // The refusal was about the previous name, so it goes as soon as the name is edited. This
        // must precede the refresh, which would otherwise show it again.
        m_manager->clearWorktreeAddFailure();
        refresh();
    };
    handlers.setCount = [this, refresh](int count) {
        m_state.addCount = count;
        refresh();
    };
    handlers.setKind = [this, refresh](const QString &kind) {
        m_state.addKind = kind;
        refresh();
    };
    handlers.cancel = [this] {
        m_state.pendingAdd.reset();
        closeDialog();
    };
    handlers.add = [this] {
        // Once the pending add is cleared, another click does nothing.
        if (!m_state.pendingAdd)
            return;
        // A copy, because the pending add is reset before this handler ends.
        const CrewInfo team = *m_state.pendingAdd;
        if (team.isAgentGroup) {
            m_manager->addToAgentGroup(team, m_state.addCount);
        } else if (m_state.useWorktree) {
            // The sheet stays open so that the daemon's refusal can show under the field.
            const QString crewId = team.crewId;
            // The answer may arrive after the page is gone.
            QPointer self(this);
            m_manager->addWorkerInWorktree(crewId, m_state.addKind, m_state.branchSlug,
                                           [self, crewId](bool added) {
                                               // By the time of the answer the sheet may be closed
                                               // or belong to another team; then it must not be
                                               // closed from here.
                                               if (!self || !self->m_state.pendingAdd ||
                                                   self->m_state.pendingAdd->crewId != crewId)
                                                   return;
                                               // A recorded refusal keeps the sheet open for
                                               // another name. Success closes it, and so does a
                                               // failure for which no refusal was recorded.
                                               if (!added && self->m_manager->worktreeAddFailure())
                                                   return;
                                               self->m_state.pendingAdd.reset();
                                               self->closeDialog();
                                           });
            // Shows what the call has changed so far, such as the busy state, without waiting for
            // the answer.
            refreshOpenDialog();
            return;
        } else {
            // Unlike a worktree add, this one does not wait for an answer: the sheet closes right
            // after the request.
            m_manager->addWorkers(team.crewId, m_state.addCount, m_state.addKind);
        }
        m_state.pendingAdd.reset();
        closeDialog();
    };

    auto *sheet = new WorktreeMemberAddSheet(values(), std::move(handlers));
    sheet->setProperty("crewId", crew.crewId);
    const auto clear = [this] { m_state.pendingAdd.reset(); };
    showDialog(sheet, clear);
    m_dialog = Dialog::addAgents;
    // While an add runs the host may not dismiss the sheet.
    const QUuid id = *m_dialogId;
    // The refresh function may be called after the sheet is destroyed; it then returns at once.
    QPointer<WorktreeMemberAddSheet> shown(sheet);
    // Remembers across refreshes what the store was last told. It starts true because showDialog()
    // presents the sheet as dismissible, and it is shared so that copies of the function see the
    // same value.
    auto dismissible = std::make_shared<bool>(true);
    m_dialogRefresh = [this, values, shown, id, dismissible, clear] {
        if (!shown)
            return;
        const WorktreeMemberAddSheet::Values now = values();
        shown->apply(now);
        // Presents again only when the state flips. When an add starts, `busy` is true, so false
        // differs from the remembered true and the sheet is presented as not dismissible; further
        // refreshes during that add return here.
        if (*dismissible == !now.busy)
            return;
        *dismissible = !now.busy;
        // The same id and the same widget are given, with a dismiss callback that does the same
        // work as the one from showDialog().
        if (VaskelWindowModalStore *store = VaskelWindowModalStore::of(this))
            store->present({id, std::nullopt, id.toString(), shown.data(), !now.busy, !now.busy,
                            [this, id, clear] {
                                if (m_dialogId != id)
                                    return;
                                m_dialogId.reset();
                                m_dialog = Dialog::none;
                                m_dialogRefresh = nullptr;
                                clear();
                            }});
    };
    // The sheet already has its values, but an add may be running when it opens; this call then
    // takes the dismissal away at once.
    refreshOpenDialog();
}

void CrewControlView::presentRelease()
{
    // Without a target from requestRelease() there is nothing to show.
    if (!m_pendingRelease)
        return;
    // The handlers capture this copy, since the pending target is reset while they run.
    const ReleaseTarget target = *m_pendingRelease;
    auto *sheet = new WorktreeMemberRemovalSheet(
        target.displayName, target.member.branch, m_state.deleteBranch,
        [this](bool on) { m_state.deleteBranch = on; },
        [this] {
            m_pendingRelease.reset();
            closeDialog();
        },
        [this, target] {
            // The branch choice is read at the moment of confirmation, after the checkbox handler
            // above has stored it, while the context is still the one taken at the request.
            m_manager->removeMember(target.context, m_state.deleteBranch);
            m_pendingRelease.reset();
            closeDialog();
        });
    showDialog(sheet, [this] { m_pendingRelease.reset(); });
    m_dialog = Dialog::release;
}

} // namespace VaskelDesktop
