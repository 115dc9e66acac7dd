/*
 * Builds one form that serves both an agent team and an agent group, and keeps it in step with the
 * controller. The constructor creates the rows of both shapes once; sync() then decides which of
 * them show and fills them from the controller's state. Edits travel the other way: a widget calls
 * a controller action, and the controller's changed signal brings sync() back to draw the outcome,
 * so the form's values live in the controller. Drawing must not count as editing: the text fields
 * listen to a signal that only user edits raise, and the checkbox and steppers are blocked while
 * they are set.
 */
#include "Agents/TeamCreationDialog.h"

#include "Agents/AgentEnablementPanel.h"
#include "Agents/AgentKindPicker.h"
#include "Agents/CreationController.h"
#include "Agents/CreationMenuPicker.h"
#include "Agents/CreationTexts.h"
#include "Agents/ScenarioGoalEditor.h"
#include "CodingAgents/AgentEnablementStore.h"
#include "Crew/CrewRecords.h"
#include "GlassChrome/GlassButton.h"
#include "GlassChrome/GlassFormControls.h"
#include "GlassChrome/StatusBanner.h"
#include "SharedUI/LanguageManager.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using TerminalViewerCore::PaneAgentKind;
using TerminalViewerCore::rawValue;

namespace VaskelDesktop {

namespace {

// The field starts out under `parent`; a layout that takes it in later may move it under the
// widget that layout manages, so Qt's parent chain stays its owner.
QLineEdit *textField(const QString &name, const QString &placeholder, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setTextMargins(10, 7, 10, 7);
    return field;
}

// QLineEdit::setText moves the cursor to the end and drops the selection and undo history, so
// equal text is skipped. Typing x between a and b makes the field "axb"; when sync() comes back
// with "axb" nothing is set and the cursor stays after the x.
void setTextKeepingCursor(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}

// Lays the widgets side by side in the order given and makes them children of the new row, so
// hiding the row hides them together. With `stretch` the spare width goes after the last widget,
// which keeps them at the leading edge.
QWidget *rowOf(std::initializer_list<QWidget *> widgets, QWidget *parent, bool stretch = true)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    if (stretch)
        layout->addStretch();
    return row;
}

/// Prominent while `on`, else quiet; an unchanged kind is left alone (a restyle animates).
void restyle(GlassButton *button, bool on)
{
    const GlassButton::Kind kind = on ? GlassButton::Kind::prominent : GlassButton::Kind::quiet;
    if (button->glassStyle().kind != kind)
        button->setStyle({kind});
}

// The colour is set as a palette role and not as a fixed value, so the text follows a palette
// change without being restyled.
QLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// The controller must not be null here: its machine name is read before the body exists, and
// signals are connected to it directly. Only later may it go away, which the QPointer notices.
// Rows for both shapes are created whatever the current state is, and the call to sync() at the
// end hides those that do not apply.
TeamCreationDialog::TeamCreationDialog(CreationController *controller, QWidget *parent)
    : CreationDialog(LanguageManager::localized("Create Team"),
                     LanguageManager::localized("macos.agents.this_mac_name")
                         .arg(controller->machineName()),
                     600, parent),
      m_controller(controller)
{
    setObjectName(u"create-team-dialog"_s);
    // The rows are created under this widget, so sync() can disable the whole form with one call
    // while work is under way.
    QWidget *body = bodyLayout()->parentWidget();

    m_guided = new GlassButton(LanguageManager::localized("starter_team.title"),
                               {GlassButton::Kind::quiet}, body);
    m_guided->setObjectName(u"create-team-guided-starter"_s);
    bodyLayout()->addWidget(m_guided, 0, Qt::AlignLeft);
    // A connection made straight to a controller slot ends with the controller. This lambda has
    // the dialog as its context and can outlive the controller, so it tests the pointer first; the
    // other lambdas here do so for the same reason.
    connect(m_guided, &GlassButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setGuidedStarterShown(true);
    });

    // The scenario strip: cards that fill the form from the daemon's templates.
    m_strip = new QWidget(body);
    m_strip->setObjectName(u"create-team-templates"_s);
    auto *stripColumn = new QVBoxLayout(m_strip);
    stripColumn->setContentsMargins(0, 0, 0, 0);
    stripColumn->setSpacing(8);
    m_stripHeading = new QLabel(m_strip);
    stripColumn->addWidget(m_stripHeading);
    m_stripGrid = new QWidget(m_strip);
    auto *grid = new QGridLayout(m_stripGrid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    stripColumn->addWidget(m_stripGrid);
    m_stripHint = secondaryText(QString(), m_strip);
    stripColumn->addWidget(m_stripHint);
    bodyLayout()->addWidget(m_strip);
    m_goal = new ScenarioTeamGoalEditor(body);
    // The goal editor reports through assigned callbacks and not through signals, so nothing
    // disconnects them when the controller is destroyed. The pointer test takes that role.
    m_goal->onChange = [this](const ScenarioTeamGoalPreview &preview) {
        if (m_controller)
            m_controller->setGoalPreview(preview);
    };
    m_goal->onExpandedChange = [this](bool shown) {
        if (m_controller)
            m_controller->setScenarioGoalEditorShown(shown);
    };
    bodyLayout()->addWidget(m_goal);

    m_enablement = new AgentEnablementPanel(body);
    bodyLayout()->addWidget(m_enablement);

    m_project = textField(u"create-team-project"_s,
                          LanguageManager::localized("macos.crew_control_view.e_g_vaskel"), body);
    setInitialFocus(m_project);
    m_projectRow = new CreationFormRow(u"Project"_s, m_project, body);
    bodyLayout()->addWidget(m_projectRow);
    // textEdited is raised by user edits only, unlike textChanged. The setText calls in sync()
    // therefore do not come back to the controller as new input.
    connect(m_project, &QLineEdit::textEdited, controller, &CreationController::setProject);

    // The field and its help line share one column inside the row, so hiding the row for an agent
    // group takes both away.
    auto *directoryColumn = new QWidget(body);
    auto *directoryLayout = new QVBoxLayout(directoryColumn);
    directoryLayout->setContentsMargins(0, 0, 0, 0);
    directoryLayout->setSpacing(4);
    m_directory =
        textField(u"create-team-directory"_s,
                  LanguageManager::localized("macos.crew.create.directory_placeholder"), body);
    m_directory->setAccessibleName(LanguageManager::localized("macos.crew.create.directory_label"));
    directoryLayout->addWidget(m_directory);
    directoryLayout->addWidget(
        secondaryText(LanguageManager::localized("macos.crew.create.directory_help"), body));
    m_directoryRow = new CreationFormRow(
        LanguageManager::localized("macos.crew.create.directory_label"), directoryColumn, body);
    bodyLayout()->addWidget(m_directoryRow);
    connect(m_directory, &QLineEdit::textEdited, controller,
            &CreationController::setProjectDirectory);

    m_shapeText = new QLabel(body);
    m_shapeText->setObjectName(u"create-team-shape"_s);
    m_manager = new QCheckBox(body);
    m_manager->setObjectName(u"create-team-manager"_s);
    m_manager->setAccessibleName(fixedText(u"Include Manager"_s, u"包含 Manager"_s));
    // No member keeps this row because it shows in both shapes: its checkbox is what switches
    // between them.
    bodyLayout()->addWidget(new CreationFormRow(fixedText(u"Include Manager"_s, u"包含 Manager"_s),
                                                rowOf({m_shapeText, m_manager}, body), body));
    // toggled is raised by setChecked too, so sync() has to block this checkbox while it draws;
    // otherwise drawing would call setManagerIncluded.
    connect(m_manager, &QCheckBox::toggled, controller, &CreationController::setManagerIncluded);

    // Agent group rows.
    m_groupSubtitle =
        secondaryText(LanguageManager::localized("crew.new_agent_group.subtitle"), body);
    bodyLayout()->addWidget(m_groupSubtitle);
    m_groupKind = new AgentKindPicker(body);
    m_groupKind->setObjectName(u"create-team-agent"_s);
    m_groupKindRow = new CreationFormRow(LanguageManager::localized("crew.agent_kind"),
                                         rowOf({m_groupKind}, body), body);
    bodyLayout()->addWidget(m_groupKindRow);
    // The group picker and the worker picker further down call the same action and draw the same
    // state.agentKind. A kind chosen for a group is therefore also the worker kind once the form
    // is switched to a team, unless the controller changes it.
    connect(m_groupKind, &AgentKindPicker::chosen, controller,
            &CreationController::selectCreationAgentKind);
    m_groupCount = new GlassStepper(2, 2, 8, 2, body);
    m_groupCount->setObjectName(u"agent-group-count-stepper"_s);
    m_groupCountRow = new CreationFormRow(LanguageManager::localized("macos.agents.add_count"),
                                          rowOf({m_groupCount}, body), body);
    bodyLayout()->addWidget(m_groupCountRow);
    connect(m_groupCount, &GlassStepper::valueChanged, controller,
            &CreationController::setGroupCount);

    // Ordinary team rows.
    m_mixed = new GlassButton(LanguageManager::localized("agent_enablement.mixed"),
                              {GlassButton::Kind::quiet}, body);
    m_mixed->setObjectName(u"create-team-preset-mixed"_s);
    // Created without text because its label names the preset kind, which sync() fills in when
    // there is one.
    m_single = new GlassButton(QString(), {GlassButton::Kind::quiet}, body);
    m_single->setObjectName(u"create-team-preset-single"_s);
    m_presetRow = new CreationFormRow(LanguageManager::localized("agent_enablement.preset"),
                                      rowOf({m_mixed, m_single}, body), body);
    bodyLayout()->addWidget(m_presetRow);
    m_noTeamAgents =
        secondaryText(LanguageManager::localized("agent_enablement.no_team_agents"), body);
    bodyLayout()->addWidget(m_noTeamAgents);
    m_mixedKinds = secondaryText(QString(), body);
    bodyLayout()->addWidget(m_mixedKinds);
    connect(m_mixed, &GlassButton::clicked, controller, &CreationController::selectMixedPreset);
    // The kind is asked for at the moment of the click and not captured when the button is made,
    // so the action matches the controller's current preset. With no preset kind the click does
    // nothing.
    connect(m_single, &GlassButton::clicked, this, [this] {
        if (!m_controller)
            return;
        if (const auto kind = m_controller->presetKind())
            m_controller->selectSingleAgentPreset(*kind);
    });

    m_managerKind = new AgentKindPicker(body);
    m_managerKind->setObjectName(u"create-team-manager-agent"_s);
    m_managerModel = new CreationMenuPicker(fixedText(u"Manager Model"_s, u"Manager 模型"_s), body);
    m_managerModel->setObjectName(u"create-team-manager-model"_s);
    m_managerRow = new CreationFormRow(u"Manager"_s, rowOf({m_managerKind, m_managerModel}, body),
                                       body);
    bodyLayout()->addWidget(m_managerRow);
    connect(m_managerKind, &AgentKindPicker::chosen, controller,
            &CreationController::pickManagerKind);
    connect(m_managerModel, &CreationMenuPicker::activated, controller,
            &CreationController::setManagerModel);

    m_workers = new GlassStepper(3, 1, 11, 1, body);
    m_workers->setObjectName(u"create-team-workers"_s);
    m_composition = secondaryText(QString(), body);
    m_workersRow =
        new CreationFormRow(u"Workers"_s, rowOf({m_workers, m_composition}, body), body);
    bodyLayout()->addWidget(m_workersRow);
    connect(m_workers, &GlassStepper::valueChanged, controller,
            &CreationController::setWorkerCount);

    m_workerKind = new AgentKindPicker(body);
    m_workerKind->setObjectName(u"create-team-agent"_s);
    m_workerModel = new CreationMenuPicker(fixedText(u"Worker Model"_s, u"成员模型"_s), body);
    m_workerModel->setObjectName(u"create-team-model"_s);
    m_workerAgentRow = new CreationFormRow(fixedText(u"Worker Agent"_s, u"成员 Agent"_s),
                                           rowOf({m_workerKind, m_workerModel}, body), body);
    bodyLayout()->addWidget(m_workerAgentRow);
    connect(m_workerKind, &AgentKindPicker::chosen, controller,
            &CreationController::selectCreationAgentKind);
    connect(m_workerModel, &CreationMenuPicker::activated, controller,
            &CreationController::setModel);

    m_firstTask = textField(
        u"create-team-first-task"_s,
        LanguageManager::localized("macos.crew_control_view.optional_seeds_the_manager"), body);
    m_firstTask->setAccessibleName(LanguageManager::localized("macos.creation.first_task"));
    m_firstTaskRow =
        new CreationFormRow(LanguageManager::localized("macos.creation.first_task"), m_firstTask, body);
    bodyLayout()->addWidget(m_firstTaskRow);
    connect(m_firstTask, &QLineEdit::textEdited, controller, &CreationController::setFirstTask);

    m_result = new QLabel(body);
    m_result->setObjectName(u"create-team-result"_s);
    m_result->setWordWrap(true);
    bodyLayout()->addWidget(m_result);

    // The action buttons and the readiness banner are created on the dialog and not on the body.
    // sync() sets their enabled state apart from the body's, so each needs its own line there.
    m_cancel = new GlassButton(LanguageManager::localized("macos.crew_control_view.cancel"),
                               {GlassButton::Kind::quiet}, this);
    m_cancel->setObjectName(u"create-team-cancel"_s);
    connect(m_cancel, &GlassButton::clicked, this, [this] {
        if (m_controller)
            m_controller->closeDialog(CreationController::Dialog::Team);
    });
    m_readiness = new StatusBanner({StatusBanner::Tone::warning, u"exclamationmark.triangle"_s,
                                    LanguageManager::localized("starter_team.no_ready_agent")},
                                   this);
    m_readiness->setObjectName(u"create-team-readiness"_s);
    m_submit = new GlassButton(QString(), {GlassButton::Kind::prominent}, this);
    setReturnButton(m_submit);
    m_submit->setObjectName(u"create-team-submit"_s);
    connect(m_submit, &GlassButton::clicked, controller, &CreationController::submitTeamForm);
    actionsLayout()->addWidget(m_cancel);
    actionsLayout()->addStretch();
    // The stretch factor gives the banner the spare width while it shows. When it is hidden, the
    // plain stretch before it takes that width instead, so the submit button stays at the far edge
    // in both cases.
    actionsLayout()->addWidget(m_readiness, 1);
    actionsLayout()->addWidget(m_submit);

    // From here on each change redraws the form. The direct call fills it for the first time, and
    // must follow the creation of the widgets because sync() uses nearly every one of them.
    connect(controller, &CreationController::changed, this, &TeamCreationDialog::sync);
    sync();
}

// Copies the controller's state into the widgets and reads nothing back from them as input, so it
// can be called at any time and as often as needed. Visibility, values and enabled states are set
// first and the dialog is measured last. A setter that reported its change to the controller from
// here could raise changed again and re-enter this method, hence the blockers below.
void TeamCreationDialog::sync()
{
    // Once the controller is gone the form keeps its last drawing. syncStrip() has no test of its
    // own and relies on this one.
    CreationController *controller = m_controller;
    if (!controller)
        return;
    const AgentsPageState &state = controller->state();
    // Ordinary is the shape with a manager. The flag selects between the team rows and the group
    // rows and also sets the checkbox.
    const bool ordinary = state.creationShape == AgentsPageState::TeamCreationShape::Ordinary;
    const bool remote = controller->isRemote();
    const AgentEnablementStore *enablement = controller->enablement();
    // An absent list and an empty one are treated differently below. Absent makes the group picker
    // fall back to the state's own options and hides the preset row; empty can bring up the
    // enablement panel.
    const auto settingsKinds = controller->settingsAgentKinds();

    // The panel shows only for a local controller that has a store, in two cases: the agents still
    // need confirmation, or the settings are loaded and list no kind. Settings that have not
    // loaded do not count as an empty list, so the second case waits for them.
    const bool enablementShown =
        !remote && enablement &&
        (enablement->needsAgentConfirmation() ||
         (enablement->settings() && settingsKinds && settingsKinds->isEmpty()));
    m_enablement->setVisible(enablementShown);
    m_guided->setVisible(!remote && ordinary && controller->starter());
    syncStrip();
    m_enablement->sync(controller->enablement());

    setTextKeepingCursor(m_project, state.project);
    m_projectRow->setLabelText(ordinary ? u"Project"_s
                                        : LanguageManager::localized("crew.name_optional"));
    // The accessible name is copied from the visible label, which differs between the shapes. It
    // has to come after setLabelText, or it would lag one redraw behind.
    m_project->setAccessibleName(m_projectRow->label()->text());
    m_directoryRow->setVisible(ordinary);
    setTextKeepingCursor(m_directory, state.projectDirectory);
    {
        const QSignalBlocker blocker(m_manager);
        m_manager->setChecked(ordinary);
    }
    {
        // Wide enough for either shape's text, so a switch never waits on a relayout to show
        // all of it.
        const QString team = fixedText(u"Agent Team"_s, u"Agent 团队"_s);
        const QString group = fixedText(u"Agent Group"_s, u"Agent 分组"_s);
        m_shapeText->setText(ordinary ? team : group);
        const QFontMetrics metrics = m_shapeText->fontMetrics();
        const QMargins margins = m_shapeText->contentsMargins();
        // Takes the wider text and adds the label's own margins on both sides. Texts of 70 and 84
        // pixels with a margin of 2 and contents margins of 1 left and right give 84 + 4 + 2 = 90.
        m_shapeText->setMinimumWidth(
            std::max(metrics.horizontalAdvance(team), metrics.horizontalAdvance(group)) +
            2 * m_shapeText->margin() + margins.left() + margins.right());
    }

    m_groupSubtitle->setVisible(!ordinary);
    m_groupKindRow->setVisible(!ordinary);
    m_groupCountRow->setVisible(!ordinary);
    const QList<PaneAgentKind> groupKinds = settingsKinds.value_or(state.agentKindOptions);
    m_groupKind->setChoices(groupKinds, controller->disabledAgentKinds(), state.agentKind, !remote);
    {
        // Setting the value could otherwise raise valueChanged and send the drawn count back to
        // the controller as if the user had picked it. The worker stepper below is blocked for the
        // same reason.
        const QSignalBlocker blocker(m_groupCount);
        m_groupCount->setValue(state.groupCount);
    }
    m_groupCount->setCaption(LanguageManager::localized("crew.agent_count_format")
                                 .arg(state.groupCount));

    const auto preset = controller->presetKind();
    // Presets belong to teams whose settings kinds are known. With a preset kind the buttons show;
    // without one the hint that no agent can be used takes their place, and only once the settings
    // are loaded. The two are never visible together.
    const bool presetShown = ordinary && settingsKinds.has_value();
    m_presetRow->setVisible(presetShown && preset.has_value());
    m_noTeamAgents->setVisible(presetShown && !preset.has_value() && enablement &&
                               enablement->settings().has_value());
    // Without a preset kind the button keeps its previous text, which is not seen because the
    // preset row is hidden in that case.
    if (preset) {
        m_single->setText(LanguageManager::localized("agent_enablement.all").arg(agentKindName(*preset)));
        // "All one kind" holds only if the manager and the workers both use the preset kind and
        // the mixed preset is off. If the user then gives the manager another kind, neither button
        // is prominent, which shows that the choice matches no preset.
        const bool singleOn = !state.mixedPreset && state.agentKind == *preset &&
                              state.managerAgentKind == *preset;
        restyle(m_single, singleOn);
        restyle(m_mixed, state.mixedPreset);
    }
    // Names follow the order of the settings list. A kind without a display label is left out, so
    // the line may name fewer kinds than the list holds.
    QStringList mixedNames;
    for (const PaneAgentKind kind : settingsKinds.value_or(QList<PaneAgentKind>())) {
        if (const auto label = TerminalViewerCore::displayLabel(kind))
            mixedNames.append(*label);
    }
    m_mixedKinds->setText(mixedNames.join(u", "_s));
    m_mixedKinds->setVisible(presetShown && preset && state.mixedPreset);

    m_managerRow->setVisible(ordinary);
    m_managerKind->setChoices(controller->creatableAgentKinds(), controller->disabledAgentKinds(),
                              state.managerAgentKind, !remote);
    m_managerModel->setOptions(controller->managerModelOptions(), state.managerModel);

    // The controller decides whether workers can be set up, and the one answer covers both rows,
    // so the count never shows without the agent choice.
    const bool workers = controller->workerRowsVisible();
    m_workersRow->setVisible(workers);
    m_workerAgentRow->setVisible(workers);
    {
        const QSignalBlocker blocker(m_workers);
        m_workers->setValue(state.workerCount);
    }
    m_workers->setCaption(QString::number(state.workerCount));
    m_composition->setText(CrewInfo::compositionLabel(state.workerCount));
    // A remote machine offers the kinds the controller reports as ready, and the local one those
    // from the settings. Unlike the group picker, this one falls back to an empty list while the
    // settings are unknown.
    m_workerKind->setChoices(remote ? controller->readyAgentKinds()
                                    : settingsKinds.value_or(QList<PaneAgentKind>()),
                             controller->disabledAgentKinds(), state.agentKind, !remote);
    m_workerModel->setOptions(controller->workerModelOptions(), state.model);

    m_firstTaskRow->setVisible(ordinary);
    setTextKeepingCursor(m_firstTask, state.firstTask);

    using Kind = CrewControlManager::SpawnState::Kind;
    // One line serves several outcomes, so the order matters: a refused group name comes before
    // the state of the last spawn and hides it. Only a finished spawn gets the check mark. Any
    // other state clears the line, and an empty line is hidden so that it takes no room.
    const CrewControlManager::SpawnState &spawn = controller->activeSpawnState();
    if (!ordinary && controller->groupNameRefusal())
        m_result->setText(*controller->groupNameRefusal());
    else if (spawn.kind == Kind::Done)
        m_result->setText(u"\u2714 "_s + spawn.text);
    else if (spawn.kind == Kind::Failed)
        m_result->setText(spawn.text);
    else
        m_result->clear();
    m_result->setVisible(!m_result->text().isEmpty());

    // Busy covers the validation before a spawn as well as the spawn itself. During validation the
    // submit button already shows the progress symbol but keeps its usual text; "Creating…" waits
    // for the spawning state.
    const bool busy = controller->isSpawning() || controller->gate().validating();
    bodyLayout()->parentWidget()->setEnabled(!busy);
    m_cancel->setEnabled(!busy);
    m_readiness->setVisible(controller->gate().failed());
    m_submit->setText(spawn.kind == Kind::Spawning ? u"Creating…"_s
                                                   : LanguageManager::localized("Create Team"));
    m_submit->setSymbol(busy ? u"progress.indicator"_s : u"plus.circle.fill"_s);
    m_submit->setEnabled(controller->teamSubmitEnabled());
    // Disables the dialog as a whole while the guide is shown. Qt passes this down to the
    // children, so Cancel is covered too, whatever was set for it above.
    setEnabled(!controller->guideShown());
    // Comes last because the rows shown and the length of their texts decide the size.
    relayout();
}

// Redraws the goal editor and the scenario cards. The cards are rebuilt only when their texts
// differ from the wanted ones, so an ordinary redraw keeps the existing buttons with their focus
// and pressed state. sync() must have checked the controller before calling this.
void TeamCreationDialog::syncStrip()
{
    CreationController *controller = m_controller;
    const QList<ScenarioTeamTemplate> &templates = controller->scenarioTemplates();
    const bool chinese =
        LanguageManager::shared().selectedLanguage() == AppLanguage::ChineseSimplified;
    m_strip->setVisible(!templates.isEmpty());
    const auto &selected = controller->selectedScenarioTemplate();
    m_goal->draw(controller->goalPreview(), controller->state().showsScenarioGoalEditor,
                 selected ? std::optional(ScenarioTeamTemplate::localized(selected->title, chinese))
                          : std::nullopt,
                 chinese);
    m_stripHeading->setText(chinese ? u"从场景开始"_s : u"Start with a scenario"_s);
    m_stripHint->setText(chinese ? u"或自定义下方团队设置"_s : u"Or customize your team below"_s);
    // Title and subtitle together are both the card's text and the key for the comparison below. A
    // language switch changes them and so leads to new cards.
    QStringList wanted;
    for (const ScenarioTeamTemplate &scenario : templates) {
        wanted.append(ScenarioTeamTemplate::localized(scenario.title, chinese) + u'\n' +
                      ScenarioTeamTemplate::localized(scenario.subtitle, chinese));
    }
    // Children are listed in the order they were created, which is template order, so the two text
    // lists can be compared position by position.
    const QList<QPushButton *> cards = m_stripGrid->findChildren<QPushButton *>();
    QStringList shown;
    for (QPushButton *card : cards)
        shown.append(card->text());
    if (shown != wanted) {
        // The old cards are deleted at once and not with deleteLater. They leave the grid
        // immediately, and the second findChildren call below finds only the new ones.
        qDeleteAll(cards);
        auto *grid = static_cast<QGridLayout *>(m_stripGrid->layout());
        for (int index = 0; index < templates.size(); ++index) {
            // The handler captures its own copy of the template, so a click does not depend on the
            // controller's list still being the same. The language is read at the click.
            const ScenarioTeamTemplate scenario = templates.at(index);
            auto *card = new QPushButton(wanted.at(index), m_stripGrid);
            card->setObjectName(u"create-team-template-"_s + scenario.id);
            card->setStyleSheet(u"text-align: left; padding: 8px; border-radius: 12px;"
                                  " border: 1px solid palette(mid);"_s);
            connect(card, &QPushButton::clicked, this, [this, scenario] {
                if (m_controller)
                    m_controller->applyScenarioTemplate(
                        scenario, LanguageManager::shared().selectedLanguage() ==
                                      AppLanguage::ChineseSimplified);
            });
            // Fills two columns row by row: index 3 lands in row 1, column 1.
            grid->addWidget(card, index / 2, index % 2);
            // A child added to a parent that is already visible starts hidden, and layouts skip
            // hidden widgets. Showing it now lets the relayout at the end of sync() count it.
            card->show();
        }
    }
    // The list is fetched again because `cards` may hold deleted buttons by now. This runs on
    // every redraw, not only after a rebuild, since a template can gain or lose its provider while
    // its text stays the same.
    const QList<QPushButton *> current = m_stripGrid->findChildren<QPushButton *>();
    for (int index = 0; index < current.size() && index < templates.size(); ++index)
        current.at(index)->setEnabled(controller->templateProvider(templates.at(index)).has_value());
}

} // namespace VaskelDesktop

#include "moc_TeamCreationDialog.cpp"
