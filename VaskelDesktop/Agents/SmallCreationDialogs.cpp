/*
 * Builds four creation dialogs: a standalone agent, a plain terminal, a guided starter team and
 * the confirmation of a missing directory. In the first three the constructor creates the widgets
 * and connects user input to the controller or the starter store, and `sync` copies the resulting
 * state back into the widgets whenever the controller emits `changed`. State therefore lives
 * outside the dialogs, and text is written back only where it differs, which keeps the cursor in
 * place and ends the round trip. Each of these constructors calls `sync` last, because it touches
 * the widgets created before it. The directory confirmation shows fixed text and needs no `sync`.
 */
#include "Agents/SmallCreationDialogs.h"

#include "Agents/AgentEnablementPanel.h"
#include "Agents/AgentKindPicker.h"
#include "Agents/CreationController.h"
#include "Agents/CreationTexts.h"
#include "CodingAgents/AgentEnablementStore.h"
#include "Crew/CrewNamingRules.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/StatusBanner.h"
#include "SharedUI/LanguageManager.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;
using Kind = VaskelDesktop::CrewControlManager::SpawnState::Kind;

namespace VaskelDesktop {

namespace {

QLineEdit *textField(const QString &name, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setTextMargins(10, 7, 10, 7);
    return field;
}

// Shared by the agent and terminal dialogs. States other than Done and Failed clear the label, and
// an empty label is hidden, so during spawning the submit button alone shows progress. A failure
// without text is hidden too, whereas Done keeps at least its check mark.
void showSpawnState(QLabel *label, const CrewControlManager::SpawnState &state)
{
    if (state.kind == Kind::Done)
        label->setText(u"\u2714 "_s + state.text);
    else if (state.kind == Kind::Failed)
        label->setText(state.text);
    else
        label->clear();
    label->setVisible(!label->text().isEmpty());
}

} // namespace

// `controller` must not be null: its machine name is read while the base class is being built, and
// signals are connected to it below. The click handlers and `sync` use `m_controller` instead and
// check it first.
StandaloneAgentDialog::StandaloneAgentDialog(CreationController *controller, QWidget *parent)
    : CreationDialog(fixedText(u"New Standalone Agent"_s, u"新建独立 Agent"_s),
                     LanguageManager::localized("macos.agents.this_mac_name")
                         .arg(controller->machineName()),
                     600, parent),
      m_controller(controller)
{
    setObjectName(u"create-standalone-dialog"_s);
    // The widget that the body layout is installed on; it becomes the parent of the controls,
    // while Cancel and Submit are children of the dialog itself.
    QWidget *body = bodyLayout()->parentWidget();
    m_grid = new QWidget(body);
    // Constructing the layout with `m_grid` as parent installs it there, so no pointer is kept;
    // `sync` gets it back through `m_grid->layout()`. The tiles are added in `sync`, since they
    // depend on the controller's lists.
    new QGridLayout(m_grid);
    m_grid->layout()->setContentsMargins(0, 0, 0, 0);
    m_grid->layout()->setSpacing(8);
    bodyLayout()->addWidget(m_grid);
    m_more = new QPushButton(body);
    m_more->setObjectName(u"create-standalone-more"_s);
    m_more->setFlat(true);
    bodyLayout()->addWidget(m_more, 0, Qt::AlignLeft);
    // Flips the flag in the controller's state and draws nothing here; the tiles and the arrow
    // change in the next `sync`.
    connect(m_more, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setShowMoreStandaloneAgents(
                !m_controller->state().showMoreStandaloneAgents);
    });
    m_directory = textField(u"create-standalone-directory"_s, QDir::homePath(), body);
    bodyLayout()->addWidget(
        new CreationFormRow(fixedText(u"Directory"_s, u"工作目录"_s), m_directory, body));
    // textEdited is emitted for user input but not for `setText`, so the text that `sync` writes
    // is not sent back to the controller.
    connect(m_directory, &QLineEdit::textEdited, controller,
            &CreationController::setStandaloneAgentRoot);
    m_promptToggle = new QPushButton(body);
    m_promptToggle->setObjectName(u"create-standalone-prompt-toggle"_s);
    m_promptToggle->setFlat(true);
    bodyLayout()->addWidget(m_promptToggle, 0, Qt::AlignLeft);
    connect(m_promptToggle, &QPushButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setShowStandalonePrompt(!m_controller->state().showStandalonePrompt);
    });
    m_prompt = textField(u"create-standalone-prompt"_s,
                         fixedText(u"Optional initial prompt…"_s, u"输入可选的初始任务…"_s), body);
    bodyLayout()->addWidget(m_prompt);
    connect(m_prompt, &QLineEdit::textEdited, controller,
            &CreationController::setStandaloneInitialPrompt);
    m_status = new QLabel(body);
    m_status->setObjectName(u"create-standalone-status"_s);
    m_status->setWordWrap(true);
    bodyLayout()->addWidget(m_status);
    m_readiness = new StatusBanner({StatusBanner::Tone::warning, u"exclamationmark.triangle"_s,
                                    LanguageManager::localized("starter_team.no_ready_agent")},
                                   body);
    m_readiness->setObjectName(u"create-standalone-readiness"_s);
    bodyLayout()->addWidget(m_readiness);

    m_cancel = new GlassButton(LanguageManager::localized("macos.crew_control_view.cancel"),
                               {GlassButton::Kind::quiet}, this);
    m_cancel->setObjectName(u"create-standalone-cancel"_s);
    connect(m_cancel, &GlassButton::clicked, this, [this] {
        if (m_controller)
            m_controller->closeDialog(CreationController::Dialog::StandaloneAgent);
    });
    m_submit = new GlassButton(QString(), {GlassButton::Kind::prominent}, this);
    setReturnButton(m_submit);
    m_submit->setObjectName(u"create-standalone-submit"_s);
    // Connected directly to the controller's slot. Qt drops the connection when either object is
    // destroyed, so no null check is needed as in the lambdas.
    connect(m_submit, &GlassButton::clicked, controller,
            &CreationController::submitStandaloneAgent);
    actionsLayout()->addWidget(m_cancel);
    actionsLayout()->addStretch();
    actionsLayout()->addWidget(m_submit);
    connect(controller, &CreationController::changed, this, &StandaloneAgentDialog::sync);
    sync();
}

// Rebuilds the agent tiles if their list changed, then refreshes selection, text, visibility and
// the busy state from the controller. It can run at any time after construction and does nothing
// once the controller is gone.
void StandaloneAgentDialog::sync()
{
    CreationController *controller = m_controller;
    if (!controller)
        return;
    const AgentsPageState &state = controller->state();
    // Primary kinds come first and the secondary ones follow when expanded, so expanding leaves
    // the order of the primary tiles unchanged.
    QList<PaneAgentKind> kinds = controller->primaryStandaloneAgentKinds();
    const QList<PaneAgentKind> secondary = controller->secondaryStandaloneAgentKinds();
    if (state.showMoreStandaloneAgents)
        kinds += secondary;
    // The object names double as a record of which tiles exist and in what order. Comparing the
    // two name lists tells whether the grid is current without storing the kinds separately.
    QStringList wanted;
    for (const PaneAgentKind kind : kinds)
        wanted.append(u"create-standalone-provider-"_s + TerminalViewerCore::rawValue(kind));
    QStringList shown;
    const QList<QPushButton *> tiles = m_grid->findChildren<QPushButton *>();
    for (QPushButton *tile : tiles)
        shown.append(tile->objectName());
    // An unchanged list keeps its tiles. This also matters for a click on a tile: selecting a kind
    // can lead back here, and a rebuild at that point would delete the button that is still
    // emitting its signal.
    if (shown != wanted) {
        // Deleting a widget also takes it out of its parent's layout, so the grid is empty before
        // it is refilled from row 0.
        qDeleteAll(tiles);
        auto *grid = static_cast<QGridLayout *>(m_grid->layout());
        for (int index = 0; index < kinds.size(); ++index) {
            const PaneAgentKind kind = kinds.at(index);
            auto *tile = new QPushButton(agentKindName(kind), m_grid);
            tile->setObjectName(wanted.at(index));
            tile->setFlat(true);
            tile->setMinimumHeight(40);
            // `kind` is captured by value, as the loop variable is gone by the time the tile is
            // clicked.
            connect(tile, &QPushButton::clicked, this, [this, kind] {
                if (m_controller)
                    m_controller->setStandaloneAgentKind(kind);
            });
            // Four tiles to a row: index 3 is the last in row 0, and index 5 lands in row 1,
            // column 1.
            grid->addWidget(tile, index / 4, index % 4);
        }
    }
    // The children are looked up again because `tiles` holds dangling pointers after a rebuild.
    // This pass runs even without one, since a new selection changes the styling but not the list.
    for (QPushButton *tile : m_grid->findChildren<QPushButton *>()) {
        const bool selected = tile->objectName() ==
                              u"create-standalone-provider-"_s +
                                  TerminalViewerCore::rawValue(state.standaloneAgentKind);
        // Both styles use a border of the same width, transparent when not selected, so changing
        // the selection does not shift the tile's contents.
        tile->setStyleSheet(selected ? u"border-radius: 12px; border: 1.5px solid palette(highlight);"_s
                                     : u"border-radius: 12px; border: 1.5px solid transparent;"_s);
    }
    // With no secondary kinds there is nothing to expand and the button is hidden. With three of
    // them, the collapsed English text reads "More (3)" followed by the arrow.
    m_more->setVisible(!secondary.isEmpty());
    m_more->setText(state.showMoreStandaloneAgents
                        ? fixedText(u"Less"_s, u"收起更多"_s) + u" \u25B4"_s
                        : fixedText(u"More ("_s, u"更多 ("_s) + QString::number(secondary.size()) +
                              u") \u25BE"_s);
    // `setText` moves the cursor to the end and clears the undo history, so it is skipped when the
    // field already holds the state's text.
    if (m_directory->text() != state.standaloneAgentRoot)
        m_directory->setText(state.standaloneAgentRoot);
    m_promptToggle->setText((state.showStandalonePrompt ? u"\u25BE "_s : u"\u25B8 "_s) +
                            fixedText(u"Initial prompt (optional)"_s, u"初始指令（可选）"_s));
    // Collapsing hides the field but does not clear it; the text in the state is still copied
    // below and is there when the section is opened again.
    m_prompt->setVisible(state.showStandalonePrompt);
    if (m_prompt->text() != state.standaloneInitialPrompt)
        m_prompt->setText(state.standaloneInitialPrompt);
    // Without a manager the label keeps what it last showed.
    if (CrewControlManager *manager = controller->manager())
        showSpawnState(m_status, manager->standaloneAgentSpawnState());
    m_readiness->setVisible(controller->gate().failed());
    const bool busy = controller->standaloneBusy();
    // While an agent is being created, neither button can be pressed, so the dialog's own Cancel
    // cannot close it and a second submission cannot be started from Submit.
    m_cancel->setEnabled(!busy);
    m_submit->setEnabled(!busy);
    m_submit->setText(busy ? fixedText(u"Creating…"_s, u"创建中…"_s)
                           : fixedText(u"Create Agent"_s, u"创建 Agent"_s));
    m_submit->setSymbol(busy ? u"progress.indicator"_s : u"plus.circle.fill"_s);
    // Disables the dialog as a whole while the guide is shown. The buttons keep their own enabled
    // flags, so a busy Submit stays disabled when the dialog is enabled again.
    setEnabled(!controller->guideShown());
    // Runs after the tiles, texts and visibility are settled, as these determine the space needed.
    relayout();
}

PlainTerminalDialog::PlainTerminalDialog(CreationController *controller, QWidget *parent)
    : CreationDialog(u"Create a terminal"_s, std::nullopt, 600, parent), m_controller(controller)
{
    setObjectName(u"create-terminal-dialog"_s);
    QWidget *body = bodyLayout()->parentWidget();
    m_label = textField(u"create-terminal-label"_s,
                        LanguageManager::localized("macos.crew_control_view.optional_e_g_scratch"),
                        body);
    setInitialFocus(m_label);
    m_label->setAccessibleName(LanguageManager::localized("macos.local_servers.label_placeholder"));
    bodyLayout()->addWidget(new CreationFormRow(
        LanguageManager::localized("macos.local_servers.label_placeholder"), m_label, body));
    // textChanged, unlike textEdited, is also emitted by the `setText` in `sync`. The controller
    // then receives the label its state already holds, and a nested `sync` would find the texts
    // equal and stop there.
    connect(m_label, &QLineEdit::textChanged, controller,
            &CreationController::setPlainTerminalLabel);
    m_status = new QLabel(body);
    m_status->setObjectName(u"create-terminal-status"_s);
    m_status->setWordWrap(true);
    bodyLayout()->addWidget(m_status);
    m_cancel = new GlassButton(LanguageManager::localized("macos.crew_control_view.cancel"),
                               {GlassButton::Kind::quiet}, this);
    m_cancel->setObjectName(u"create-terminal-cancel"_s);
    connect(m_cancel, &GlassButton::clicked, this, [this] {
        if (m_controller)
            m_controller->closeDialog(CreationController::Dialog::PlainTerminal);
    });
    m_submit = new GlassButton(QString(), {GlassButton::Kind::prominent}, this);
    setReturnButton(m_submit);
    m_submit->setObjectName(u"create-terminal-submit"_s);
    connect(m_submit, &GlassButton::clicked, controller, &CreationController::submitPlainTerminal);
    actionsLayout()->addWidget(m_cancel);
    actionsLayout()->addStretch();
    actionsLayout()->addWidget(m_submit);
    connect(controller, &CreationController::changed, this, &PlainTerminalDialog::sync);
    sync();
}

// Refreshes the label field, the spawn status and the submit button. Cancel is not touched, so it
// stays usable while a terminal is being created.
void PlainTerminalDialog::sync()
{
    CreationController *controller = m_controller;
    if (!controller)
        return;
    if (m_label->text() != controller->state().plainTerminalLabel)
        m_label->setText(controller->state().plainTerminalLabel);
    // Stays false without a manager, which leaves the submit button enabled with its normal text.
    bool spawning = false;
    if (CrewControlManager *manager = controller->manager()) {
        showSpawnState(m_status, manager->plainTerminalSpawnState());
        spawning = manager->plainTerminalSpawnState().kind == Kind::Spawning;
    }
    m_submit->setEnabled(!spawning);
    m_submit->setText(spawning ? u"Creating…"_s : u"Create Terminal"_s);
    m_submit->setSymbol(spawning ? u"progress.indicator"_s : u"plus.circle.fill"_s);
    relayout();
}

// Unlike the other two input dialogs, this one edits a separate starter store. The controller
// handles showing, submitting and the `changed` signal that leads to `sync`.
GuidedStarterDialog::GuidedStarterDialog(CreationController *controller, QWidget *parent)
    : CreationDialog(LanguageManager::localized("starter_team.title"),
                     LanguageManager::localized("starter_team.subtitle"), 600, parent),
      m_controller(controller)
{
    setObjectName(u"guided-starter-dialog"_s);
    QWidget *body = bodyLayout()->parentWidget();
    // What stands between a new user and a ready agent.
    m_unavailable = new StatusBanner(
        {StatusBanner::Tone::warning, u"exclamationmark.circle"_s,
         LanguageManager::localized("agent_enablement.unavailable"),
         LanguageManager::localized("coding_agents.refresh"),
         [this] {
             if (m_controller && m_controller->enablement())
                 m_controller->enablement()->refresh();
         }},
        body);
    m_unavailable->setObjectName(u"guided-starter-unavailable"_s);
    bodyLayout()->addWidget(m_unavailable);
    m_checking = new QLabel(LanguageManager::localized("coding_agents.checking"), body);
    m_checking->setObjectName(u"guided-starter-checking"_s);
    bodyLayout()->addWidget(m_checking);
    m_enablement = new AgentEnablementPanel(body);
    bodyLayout()->addWidget(m_enablement);
    m_project = textField(u"guided-starter-project"_s,
                          LanguageManager::localized("starter_team.project"), body);
    m_project->setAccessibleName(LanguageManager::localized("starter_team.project_label"));
    bodyLayout()->addWidget(new CreationFormRow(
        LanguageManager::localized("starter_team.project_label"), m_project, body));
    m_sample = new QPushButton(LanguageManager::localized("starter_team.sample"), body);
    m_sample->setObjectName(u"guided-starter-sample"_s);
    m_sample->setCheckable(true);
    m_sample->setFlat(true);
    bodyLayout()->addWidget(m_sample, 0, Qt::AlignLeft);
    m_progress = new QLabel(LanguageManager::localized("starter_team.progress"), body);
    m_progress->setObjectName(u"guided-starter-progress"_s);
    bodyLayout()->addWidget(m_progress);
    // Input is connected only if the store exists at this point, so it has to be available before
    // the dialog is built.
    if (GuidedStarterTeamStore *starter = controller->starter()) {
        connect(m_project, &QLineEdit::textEdited, starter, &GuidedStarterTeamStore::setProject);
        // toggled is emitted for programmatic changes as well as clicks, which is why `sync`
        // blocks signals around `setChecked`.
        connect(m_sample, &QPushButton::toggled, starter,
                &GuidedStarterTeamStore::setIncludeSample);
    }
    m_cancel = new GlassButton(LanguageManager::localized("macos.crew_control_view.cancel"),
                               {GlassButton::Kind::quiet}, this);
    m_cancel->setObjectName(u"guided-starter-cancel"_s);
    connect(m_cancel, &GlassButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setGuidedStarterShown(false);
    });
    m_submit = new GlassButton(QString(), {GlassButton::Kind::prominent}, this);
    setReturnButton(m_submit);
    m_submit->setObjectName(u"guided-starter-submit"_s);
    connect(m_submit, &GlassButton::clicked, controller, &CreationController::submitGuidedStarter);
    actionsLayout()->addWidget(m_cancel);
    actionsLayout()->addStretch();
    actionsLayout()->addWidget(m_submit);
    connect(controller, &CreationController::changed, this, &GuidedStarterDialog::sync);
    sync();
}

// Derives which banner, inputs and buttons apply from the starter store, the enablement store and
// the controller. Without a controller or starter store it returns before touching a widget.
void GuidedStarterDialog::sync()
{
    CreationController *controller = m_controller;
    GuidedStarterTeamStore *starter = controller ? controller->starter() : nullptr;
    if (!starter)
        return;
    // The project name and sample choice can be edited only when the store is loaded, idle and
    // holds no operation. An operation keeps them fixed even after work has stopped, so a retry
    // shows the same input.
    const bool locked = !starter->loaded() || starter->busy() || starter->operation().has_value();
    AgentEnablementStore *settings = controller->enablement();
    const bool pending = starter->operation().has_value();
    // These three flags exclude one another, and their order sets the priority: a pending
    // operation suppresses all of them, then a failed load, then settings that have not arrived,
    // then the agent choice. If loading failed and there are no settings, `failedLoad` wins and
    // "checking" stays hidden. Without an enablement store all three are false.
    const bool failedLoad = !pending && settings && settings->loadFailed();
    const bool checking = !pending && !failedLoad && settings && !settings->settings();
    const bool choose = !pending && !failedLoad && !checking && settings &&
                        (settings->needsAgentConfirmation() ||
                         starter->issue() == u"starter_team.no_ready_agent"_s);
    m_unavailable->setVisible(failedLoad);
    m_checking->setVisible(checking);
    m_enablement->setVisible(choose);
    m_enablement->sync(settings);
    if (m_project->text() != starter->project())
        m_project->setText(starter->project());
    m_project->setEnabled(!locked);
    {
        // Keeps `setChecked` from sending the store's own value back to it through toggled. The
        // block ends with this scope, so later clicks are reported again.
        const QSignalBlocker blocker(m_sample);
        m_sample->setChecked(starter->includeSample());
    }
    m_sample->setText((starter->includeSample() ? u"☑ "_s : u"☐ "_s) +
                      LanguageManager::localized("starter_team.sample"));
    m_sample->setEnabled(!locked);
    m_progress->setVisible(starter->busy());
    // The banner is rebuilt on each pass, because the issue may have changed or gone. Resetting
    // the pointer matters when there is no issue now: otherwise the next pass would delete the
    // same banner twice.
    delete m_issue;
    m_issue = nullptr;
    if (starter->issue()) {
        m_issue = new StatusBanner({StatusBanner::Tone::warning, u"exclamationmark.circle"_s,
                                    LanguageManager::localized(*starter->issue())},
                                   bodyLayout()->parentWidget());
        m_issue->setObjectName(u"guided-starter-issue"_s);
        // Appended at the end of the body, below the progress line.
        bodyLayout()->addWidget(m_issue);
        // A widget created under a parent that is already visible starts out hidden, so it is
        // shown explicitly before the layout is updated.
        m_issue->show();
    }
    m_cancel->setEnabled(!starter->busy());
    // Either a reported issue or an existing operation turns the button into Retry; a first
    // attempt has neither.
    const bool retry = starter->issue() || starter->operation();
    m_submit->setText(retry ? LanguageManager::localized("board.page.retry")
                            : LanguageManager::localized("starter_team.start"));
    const AgentEnablementStore *enablement = controller->enablement();
    // The name is checked without surrounding spaces, so "  demo " is judged as "demo" and a name
    // of spaces alone fails. The validator's result is true when it has an objection, hence the
    // negation.
    const bool nameOk = !starter->project().trimmed().isEmpty() &&
                        !CrewNamingRules::validateWindowName(starter->project().trimmed());
    // Busy disables the button. When the store is loaded with no operation, the agent choice must
    // be confirmed and the name valid. In the remaining cases, such as an operation waiting to be
    // retried, the button stays enabled whatever the name is, as the fields are locked then.
    bool enabled = !starter->busy();
    if (enabled && starter->loaded() && !starter->operation())
        enabled = enablement && enablement->isAgentChoiceConfirmed() && nameOk;
    m_submit->setEnabled(enabled);
    // No input while a team or group is being started or the readiness check runs.
    setEnabled(!controller->guideShown() && !controller->isSpawning() &&
               !controller->gate().validating());
    relayout();
}

// Asks whether to go on with a directory that does not exist. The resolved path is put into the
// text once at construction, so a different path needs a new dialog.
DirectoryConfirmationDialog::DirectoryConfirmationDialog(CreationController *controller,
                                                         const QString &resolvedPath,
                                                         QWidget *parent)
    : CreationDialog(LanguageManager::localized("crew.create.dir_missing.title"),
                     LanguageManager::localized("crew.create.dir_missing.body").arg(resolvedPath),
                     420, parent),
      m_controller(controller)
{
    setObjectName(u"create-team-directory-confirmation"_s);
    // Not kept in a member because nothing changes it later; the dialog owns it as its parent.
    auto *edit = new GlassButton(LanguageManager::localized("crew.create.dir_missing.edit"),
                                 {GlassButton::Kind::quiet}, this);
    edit->setObjectName(u"create-team-directory-edit"_s);
    m_confirm = new GlassButton(LanguageManager::localized("crew.create.dir_missing.confirm"),
                                {GlassButton::Kind::prominent}, this);
    setReturnButton(m_confirm);
    m_confirm->setObjectName(u"create-team-directory-confirm"_s);
    // Both buttons hand the decision to the controller and do not close the dialog themselves.
    // Edit dismisses the question, while Confirm accepts the directory and is also the button
    // registered for Return.
    connect(edit, &GlassButton::clicked, controller,
            &CreationController::dismissDirectoryConfirmation);
    connect(m_confirm, &GlassButton::clicked, controller, &CreationController::confirmDirectory);
    actionsLayout()->addStretch();
    actionsLayout()->addWidget(edit);
    actionsLayout()->addWidget(m_confirm);
}

} // namespace VaskelDesktop

#include "moc_SmallCreationDialogs.cpp"
